# What a cold build of this tree spends its time on, and what is done about it.
#
# Parsing JUCE's module headers (and GoogleTest's) is most of a file's compile time: a typical
# test file takes about 24 CPU-seconds, 16 of them to -fsyntax-only, and almost all of that is
# the same headers again. Test programs, and the libraries marked UNITY, are therefore unity
# builds: CMake compiles their files in batches, each batch as one translation unit that
# includes them in turn, and the headers are parsed once per batch (the editor's twelve test
# files parse in 19 CPU-seconds together, against 190 one by one; eight core test files compile
# in 32 against about 190). The files of one target then share a translation unit: names at
# file scope, anonymous namespaces included, must be distinct across the target's files, which
# the compiler enforces. ZQ_UNITY_BUILD=OFF compiles each file on its own. (A precompiled header
# of JUCE's modules was tried and is slower here: loading its 360 MB costs GCC 12 about 8
# CPU-seconds a file, more than a small file takes to parse what it needs.)
#
# Linking a test program against the JUCE library with GNU ld takes seconds; mold takes a
# fraction of that, and is used when it is installed.

option(ZQ_UNITY_BUILD "Compile the files of test programs and UNITY libraries in batches" ON)
set(ZQ_UNITY_BATCH_SIZE 8 CACHE STRING "Files per translation unit of a unity build")

find_program(ZQ_MOLD mold)
if(ZQ_MOLD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_link_options(-fuse-ld=mold)
endif()

# zq_use_unity_build(target): the target's files compile in batches when ZQ_UNITY_BUILD is on.
function(zq_use_unity_build target)
    if(ZQ_UNITY_BUILD)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZQ_UNITY_BATCH_SIZE})
    endif()
endfunction()
