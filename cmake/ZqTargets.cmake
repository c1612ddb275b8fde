# Project-wide warning set for our own code (not JUCE's).
add_library(zq_warnings INTERFACE)
target_compile_options(zq_warnings INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wshadow=local -Wno-missing-field-initializers>
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra>)

# zq_add_library(name SOURCES ... [DEPENDS ...] [UNITY])
# A subsystem library. Its directory's parent (plugin/, platform/, repo root) is
# on the include path, so headers are included as "routing/RoutingEngine.h".
#   UNITY  its files compile in batches (cmake/ZqBuildSpeed.cmake): their file-scope names
#          are distinct across the library.
function(zq_add_library name)
    cmake_parse_arguments(ARG "UNITY" "" "SOURCES;DEPENDS" ${ARGN})
    if(ARG_SOURCES)
        add_library(${name} STATIC ${ARG_SOURCES})
        set(scope PUBLIC)
        target_link_libraries(${name} PRIVATE zq_warnings)
        if(ARG_UNITY)
            zq_use_unity_build(${name})
        endif()
    else()
        add_library(${name} INTERFACE) # headers only, so far
        set(scope INTERFACE)
    endif()
    target_include_directories(${name} ${scope}
        ${PROJECT_SOURCE_DIR}/plugin
        ${PROJECT_SOURCE_DIR}
        ${PROJECT_SOURCE_DIR}/platform)
    target_link_libraries(${name} ${scope} ${ARG_DEPENDS})
endfunction()

# zq_add_gtest(name LABEL <subsystem> SOURCES ... [DEPENDS ...] [THREADS] [JUCE_MAIN] [TIMEOUT s]
#              [TEST_PROPERTIES prop value ...] [SCRIPT_SUITES suite ...])
# One GoogleTest executable registered with CTest under the subsystem's label.
#   THREADS   the tests exercise concurrency: they also run in the ThreadSanitizer pass;
#             other tests are not built in that configuration.
#   JUCE_MAIN the executable's main() starts JUCE's message manager first.
#   TEST_PROPERTIES further CTest properties of every test of the executable.
#   SCRIPT_SUITES the test suites that check a shell script of ours (they run it, and our
#             programs it installs or removes, dozens of times, and open no window): labelled
#             <subsystem>-script, without TEST_PROPERTIES (`ctest -L <subsystem>` still finds
#             them, `ctest -L script` finds them alone). No sanitizer looks into a shell script,
#             so scripts/test.sh runs them in the normal build's tests only.
function(zq_add_gtest name)
    cmake_parse_arguments(ARG "THREADS;JUCE_MAIN" "LABEL;TIMEOUT" "SOURCES;DEPENDS;TEST_PROPERTIES;SCRIPT_SUITES" ${ARGN})
    if(NOT ARG_LABEL)
        message(FATAL_ERROR "zq_add_gtest(${name}) needs a LABEL")
    endif()
    if(ZQ_SANITIZER STREQUAL "thread" AND NOT ARG_THREADS)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    if(ARG_JUCE_MAIN)
        set(main_lib zq_test_juce_main)
    else()
        set(main_lib GTest::gtest_main)
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} zq_test_support ${main_lib} GTest::gtest GTest::gmock zq_warnings)
    zq_use_unity_build(${name})
    if(ARG_THREADS)
        # zq_thread_tests builds every concurrency test program and what it runs: all that the
        # ThreadSanitizer configuration needs to build.
        if(NOT TARGET zq_thread_tests)
            add_custom_target(zq_thread_tests)
        endif()
        add_dependencies(zq_thread_tests ${name})
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    if(NOT ARG_SCRIPT_SUITES)
        gtest_discover_tests(${name}
            DISCOVERY_TIMEOUT 60
            DISCOVERY_MODE PRE_TEST
            PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} ${ARG_TEST_PROPERTIES})
        return()
    endif()
    # A suite's tests, parameterised ones (Instance/Suite.Test/0) included.
    set(script_tests)
    foreach(suite IN LISTS ARG_SCRIPT_SUITES)
        list(APPEND script_tests "${suite}.*" "*/${suite}.*")
    endforeach()
    list(JOIN script_tests ":" script_filter)
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        DISCOVERY_MODE PRE_TEST
        TEST_FILTER "-${script_filter}"
        PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} ${ARG_TEST_PROPERTIES})
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        DISCOVERY_MODE PRE_TEST
        TEST_FILTER "${script_filter}"
        PROPERTIES LABELS ${ARG_LABEL}-script TIMEOUT ${ARG_TIMEOUT})
endfunction()

# zq_add_benchmark(name SOURCES ... [DEPENDS ...] [JUCE_MAIN]): run on demand, never by CTest.
#   JUCE_MAIN the executable's main() starts JUCE's message manager first, and calls the
#             program's set-up around the run where it declares one (bench/support/AroundTheRun.h).
# Each program names itself in a file of ZQ_BENCHMARK_LIST, for the test of every program's
# command line (tests/commands), which is defined before them.
set(ZQ_BENCHMARK_LIST ${PROJECT_BINARY_DIR}/bench/programs)
function(zq_add_benchmark name)
    cmake_parse_arguments(ARG "JUCE_MAIN" "" "SOURCES;DEPENDS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    if(ARG_JUCE_MAIN)
        set(main_lib zq_bench_juce_main)
    else()
        set(main_lib zq_bench_main)
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} ${main_lib} benchmark::benchmark zq_warnings)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/plugin ${PROJECT_SOURCE_DIR})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
    file(GENERATE OUTPUT ${ZQ_BENCHMARK_LIST}/${name} CONTENT "$<TARGET_FILE:${name}>")
endfunction()

# zq_add_routed_gain_benchmark(name source): a benchmark of the whole processor routed into the
# gain fixture (bench/support/RoutedGainProcessor.h); built only where the fixture plug-ins are.
function(zq_add_routed_gain_benchmark name source)
    if(NOT COMMAND zq_use_fixture_plugins)
        return()
    endif()
    zq_add_benchmark(${name} JUCE_MAIN
        SOURCES ${source} ${PROJECT_SOURCE_DIR}/tests/host/ProjectStateRecipes.cpp
        DEPENDS zq_core zq_platform_coreaudio zq_platform_audiocomponent)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    zq_use_fixture_plugins(${name})
endfunction()

# zq_add_subsystem_library(name [DEPENDS ...] [UNITY]): every .cpp of the calling directory
# (recursively) is a source, so adding a file never means editing the build.
function(zq_add_subsystem_library name)
    cmake_parse_arguments(ARG "UNITY" "" "DEPENDS;EXTRA_SOURCES" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    set(unity)
    if(ARG_UNITY)
        set(unity UNITY)
    endif()
    zq_add_library(${name} SOURCES ${sources} ${ARG_EXTRA_SOURCES} DEPENDS ${ARG_DEPENDS} ${unity})
endfunction()

# zq_share_test_helpers(<name> "<programs>" sources...): the shared helpers of a directory's test
# programs compile once, as the object library <name> that every program links, instead of once
# per program (a helper that includes JUCE costs seconds to compile, and a directory has up to
# four programs). The helpers are compiled exactly as the first program's own files are (its
# definitions, include folders and options, with all it links), so the directory's build rules
# for its programs reach them too; the programs of a directory are defined alike. Outside the
# unity batches, so their definitions never meet a test file's local names.
function(zq_share_test_helpers name programs)
    set(sources ${ARGN})
    zq_existing_targets(existing ${programs})
    if(NOT sources OR NOT existing)
        return()
    endif()
    list(GET existing 0 model)
    add_library(${name} OBJECT ${sources})
    target_compile_definitions(${name} PRIVATE $<TARGET_PROPERTY:${model},COMPILE_DEFINITIONS>)
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${model},INCLUDE_DIRECTORIES>)
    target_compile_options(${name} PRIVATE $<TARGET_PROPERTY:${model},COMPILE_OPTIONS>)
    foreach(program IN LISTS existing)
        target_sources(${program} PRIVATE $<TARGET_OBJECTS:${name}>)
    endforeach()
endfunction()

# zq_add_subsystem_tests(LABEL <subsystem> [NAME <name>] [DEPENDS ...] [SCRIPT_SUITES suite ...])
# Every *Test.cpp of the calling directory goes into zq_<name>_tests; every
# *ConcurrencyTest.cpp into zq_<name>_concurrency_tests, which also runs under
# ThreadSanitizer, and every *SerialConcurrencyTest.cpp into
# zq_<name>_serial_concurrency_tests, which does too and runs alone. All start JUCE's
# message manager on the test thread. NAME defaults to the label. SCRIPT_SUITES: the suites of
# zq_<name>_tests that check a shell script of ours (zq_add_gtest).
function(zq_add_subsystem_tests)
    cmake_parse_arguments(ARG "" "LABEL;NAME;TIMEOUT" "DEPENDS;EXTRA_SOURCES;TEST_PROPERTIES;SCRIPT_SUITES" ${ARGN})
    if(NOT ARG_NAME)
        set(ARG_NAME ${ARG_LABEL})
    endif()
    file(GLOB_RECURSE all_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
    file(GLOB_RECURSE helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    set(concurrency_tests ${all_tests})
    list(FILTER concurrency_tests INCLUDE REGEX "ConcurrencyTest\\.cpp$")
    # *SerialConcurrencyTest.cpp hand audio between threads that follow the machine's clock,
    # and assert that nothing is lost: beside other tests' load a loaded machine, not the
    # code, can fail them, so they run alone.
    set(serial_concurrency_tests ${concurrency_tests})
    list(FILTER serial_concurrency_tests INCLUDE REGEX "SerialConcurrencyTest\\.cpp$")
    list(FILTER concurrency_tests EXCLUDE REGEX "SerialConcurrencyTest\\.cpp$")
    # *MeasurementTest.cpp measure time through the whole audio path (latency against the
    # host's clock): they run alone, so other tests' load does not move what they measure.
    set(measurement_tests ${all_tests})
    list(FILTER measurement_tests INCLUDE REGEX "MeasurementTest\\.cpp$")
    # *WindowTest.cpp open real top-level windows: they hold the display, as the GUI labels'
    # tests do, since JUCE queries other clients' windows that a parallel test may be tearing down.
    set(window_tests ${all_tests})
    list(FILTER window_tests INCLUDE REGEX "WindowTest\\.cpp$")
    set(unit_tests ${all_tests})
    list(FILTER unit_tests EXCLUDE REGEX "(Concurrency|Measurement|Window)Test\\.cpp$")
    list(REMOVE_ITEM helpers ${all_tests})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set(programs)
    if(unit_tests)
        zq_add_gtest(zq_${ARG_NAME}_tests LABEL ${ARG_LABEL} JUCE_MAIN TIMEOUT ${ARG_TIMEOUT}
            SOURCES ${unit_tests} DEPENDS ${ARG_DEPENDS}
            TEST_PROPERTIES ${ARG_TEST_PROPERTIES} SCRIPT_SUITES ${ARG_SCRIPT_SUITES})
        list(APPEND programs zq_${ARG_NAME}_tests)
    endif()
    if(window_tests)
        zq_add_gtest(zq_${ARG_NAME}_window_tests LABEL ${ARG_LABEL} JUCE_MAIN TIMEOUT ${ARG_TIMEOUT}
            SOURCES ${window_tests} DEPENDS ${ARG_DEPENDS}
            TEST_PROPERTIES RESOURCE_LOCK x-display ${ARG_TEST_PROPERTIES})
        list(APPEND programs zq_${ARG_NAME}_window_tests)
    endif()
    if(measurement_tests)
        # Labelled <subsystem>-measurement: `ctest -L <subsystem>` still finds them, and
        # `ctest -L measurement` finds them alone (scripts/test.sh runs them first, on a quiet machine).
        zq_add_gtest(zq_${ARG_NAME}_measurement_tests LABEL ${ARG_LABEL}-measurement JUCE_MAIN TIMEOUT ${ARG_TIMEOUT}
            SOURCES ${measurement_tests} DEPENDS ${ARG_DEPENDS}
            TEST_PROPERTIES RUN_SERIAL TRUE ${ARG_TEST_PROPERTIES})
        list(APPEND programs zq_${ARG_NAME}_measurement_tests)
    endif()
    if(concurrency_tests)
        zq_add_gtest(zq_${ARG_NAME}_concurrency_tests LABEL ${ARG_LABEL} JUCE_MAIN THREADS TIMEOUT ${ARG_TIMEOUT}
            SOURCES ${concurrency_tests} DEPENDS ${ARG_DEPENDS}
            TEST_PROPERTIES ${ARG_TEST_PROPERTIES})
        list(APPEND programs zq_${ARG_NAME}_concurrency_tests)
    endif()
    if(serial_concurrency_tests)
        zq_add_gtest(zq_${ARG_NAME}_serial_concurrency_tests LABEL ${ARG_LABEL} JUCE_MAIN THREADS TIMEOUT ${ARG_TIMEOUT}
            SOURCES ${serial_concurrency_tests} DEPENDS ${ARG_DEPENDS}
            TEST_PROPERTIES RUN_SERIAL TRUE ${ARG_TEST_PROPERTIES})
        list(APPEND programs zq_${ARG_NAME}_serial_concurrency_tests)
    endif()
    zq_share_test_helpers(zq_${ARG_NAME}_test_helpers "${programs}" ${helpers} ${ARG_EXTRA_SOURCES})
endfunction()

# zq_existing_targets(out name...): the names among the arguments that are targets,
# so a library can name an optional collaborator that may not be built yet.
function(zq_existing_targets out)
    set(found)
    foreach(t IN LISTS ARGN)
        if(TARGET ${t})
            list(APPEND found ${t})
        endif()
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# Sources named *Avx2.cpp hold code paths chosen at run time on processors with
# AVX2 and FMA; only they are compiled for it.
function(zq_enable_avx2_sources target)
    get_target_property(sources ${target} SOURCES)
    foreach(src IN LISTS sources)
        if(src MATCHES "Avx2\\.cpp$")
            set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma")
        endif()
    endforeach()
endfunction()
