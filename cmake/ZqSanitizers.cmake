# Line tables are enough for debugging and for sanitizer reports, and full debug
# information doubles the time JUCE takes to compile.
#
# The AddressSanitizer configuration also keeps assertions on, ours and JUCE's
# (ZQ_ASSERTIONS): a misused JUCE call then fails the test that made it, which a
# release build would let pass in silence.
if(ZQ_SANITIZER STREQUAL "address")
    set(ZQ_ASSERTIONS ON)
else()
    set(ZQ_ASSERTIONS OFF)
endif()

foreach(lang C CXX)
    if(ZQ_SANITIZER STREQUAL "")
        set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
    elseif(ZQ_ASSERTIONS)
        set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O1 -g1")
    else()
        set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
    endif()
endforeach()

# Sanitizer configurations apply to everything, JUCE included, so that
# instrumented and uninstrumented code never mix inside one test binary.
if(ZQ_SANITIZER STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    add_compile_definitions(ZQ_SANITIZED_BUILD=1)
elseif(ZQ_SANITIZER STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
    add_compile_definitions(ZQ_SANITIZED_BUILD=1)
elseif(NOT ZQ_SANITIZER STREQUAL "")
    message(FATAL_ERROR "ZQ_SANITIZER must be empty, 'address' or 'thread'")
endif()
