# JUCE 7.0.5's VST3 client allocates on the audio thread (it copies a vector per input bus
# on every process call). The plug-in wrappers built here include a mended copy of that one
# header, made at configure time from Debian's modules and the patch kept in cmake/patches.
set(ZQ_MENDED_JUCE_HEADERS ${PROJECT_BINARY_DIR}/juce-mended-client-headers)
zq_mend_juce_file(juce_audio_processors/format_types/juce_VST3Common.h
    ${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-vst3-client-bus-mapping-by-reference.patch
    ${ZQ_MENDED_JUCE_HEADERS})

# zq_add_juce_plugin(target PRODUCT_NAME <name> PLUGIN_CODE <code> SOURCES ...
#                    [FORMATS <format>...] [OUTPUT_DIRECTORY <dir>] [DEPENDS ...]
#                    [<juce_add_plugin options>...])
# A plug-in built with juce_add_plugin in the given formats (VST3 when none is named).
# JUCE itself comes from zq_juce: the only JUCE sources compiled for the target are the
# plug-in client's small utility file and each format's wrapper. zq_juce hosts VST3 as
# well, so it already holds the VST3 SDK's implementation; the wrapper then includes the
# SDK's headers only, and no SDK symbol is defined twice. Every symbol that comes from a
# static library stays inside a bundle, so two bundles, or a bundle and the program that
# loads it, never bind to each other's JUCE. Without OUTPUT_DIRECTORY the artefacts go
# where JUCE puts them (<binary dir>/<target>_artefacts/<config>/<format>/).
# Remaining arguments (IS_SYNTH, NEEDS_MIDI_INPUT, COMPANY_NAME, ...) go to juce_add_plugin.
function(zq_add_juce_plugin target)
    cmake_parse_arguments(ARG "" "PRODUCT_NAME;PLUGIN_CODE;OUTPUT_DIRECTORY" "SOURCES;DEPENDS;FORMATS" ${ARGN})
    if(NOT ARG_PRODUCT_NAME OR NOT ARG_PLUGIN_CODE)
        message(FATAL_ERROR "zq_add_juce_plugin(${target}) needs PRODUCT_NAME and PLUGIN_CODE")
    endif()
    if(NOT ARG_FORMATS)
        set(ARG_FORMATS VST3)
    endif()

    juce_add_plugin(${target}
        FORMATS ${ARG_FORMATS}
        PRODUCT_NAME "${ARG_PRODUCT_NAME}"
        PLUGIN_NAME "${ARG_PRODUCT_NAME}"
        PLUGIN_CODE ${ARG_PLUGIN_CODE}
        COPY_PLUGIN_AFTER_BUILD FALSE
        ${ARG_UNPARSED_ARGUMENTS})
    target_sources(${target} PRIVATE ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_DEPENDS} zq_juce zq_warnings)
    target_compile_definitions(${target} PUBLIC JUCE_VST3_CAN_REPLACE_VST2=0)

    # zq_juce already says JUCE_STANDALONE_APPLICATION=0; juce_add_plugin says it again
    # in another spelling, and the compiler would warn about the redefinition.
    foreach(property COMPILE_DEFINITIONS INTERFACE_COMPILE_DEFINITIONS)
        get_target_property(definitions ${target} ${property})
        if(definitions)
            list(FILTER definitions EXCLUDE REGEX "^JUCE_STANDALONE_APPLICATION=")
            set_target_properties(${target} PROPERTIES ${property} "${definitions}")
        endif()
    endforeach()

    if(ARG_OUTPUT_DIRECTORY)
        set_target_properties(${target} PROPERTIES
            LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
            RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
            ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${target}_archive)
    endif()

    foreach(format IN LISTS ARG_FORMATS)
        # The wrapper reads JUCE's module settings from compile definitions, which a static
        # library does not pass on to what links it; the mended header comes first.
        target_include_directories(${target}_${format} BEFORE PRIVATE ${ZQ_MENDED_JUCE_HEADERS})
        target_link_libraries(${target}_${format} PRIVATE zq_juce)
        target_link_options(${target}_${format} PRIVATE "LINKER:--exclude-libs,ALL")
    endforeach()
endfunction()

# zq_add_vst3_plugin(target PRODUCT_NAME <name> PLUGIN_CODE <code> SOURCES ...
#                    [OUTPUT_DIRECTORY <dir>] [DEPENDS ...] [<juce_add_plugin options>...])
# A VST3 bundle, <dir>/VST3/<name>.vst3/Contents/x86_64-linux/<name>.so (dir defaults to
# the calling directory's binary folder).
function(zq_add_vst3_plugin target)
    cmake_parse_arguments(ARG "" "OUTPUT_DIRECTORY" "" ${ARGN})
    if(NOT ARG_OUTPUT_DIRECTORY)
        set(ARG_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    zq_add_juce_plugin(${target} FORMATS VST3 OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY} ${ARG_UNPARSED_ARGUMENTS})
endfunction()
