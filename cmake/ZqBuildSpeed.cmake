# What a cold build of this tree spends its time on, and what is done about it.
#
# Parsing JUCE's module headers (and GoogleTest's) is most of a test file's compile time: a
# typical test file takes about 24 CPU-seconds, 16 of them to -fsyntax-only, and almost all of
# that is the same headers again. Test programs are therefore unity builds: CMake compiles their
# files in batches, each batch as one translation unit that includes them in turn, and the
# headers are parsed once per batch (the editor's twelve test files parse in 19 CPU-seconds
# together, against 190 one by one). The files of one program then share a translation unit:
# names at file scope, anonymous namespaces included, must be distinct across the program's
# files, which the compiler enforces. ZQ_UNITY_TESTS=OFF compiles each file on its own.
#
# Linking a test program against the JUCE library with GNU ld takes seconds; mold takes a
# fraction of that, and is used when it is installed.

option(ZQ_UNITY_TESTS "Compile each test program's files in batches (unity build)" ON)
set(ZQ_UNITY_BATCH_SIZE 8 CACHE STRING "Files per translation unit of a unity build")

find_program(ZQ_MOLD mold)
if(ZQ_MOLD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_link_options(-fuse-ld=mold)
endif()

# zq_use_unity_build(target): the target's files compile in batches when ZQ_UNITY_TESTS is on.
function(zq_use_unity_build target)
    if(ZQ_UNITY_TESTS)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZQ_UNITY_BATCH_SIZE})
    endif()
endfunction()
