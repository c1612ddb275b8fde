# JUCE is compiled exactly once, into zq_juce, which every target links.
find_package(JUCE 7.0.5 CONFIG REQUIRED)

# zq_mend_juce_file(<file below the modules folder> <patch> <folder>): <folder>/<file> becomes
# Debian's file with our patch applied (cmake/patches). It is written only when its content
# changes, so that a configure leaves whatever includes it built; a module update that the
# patch no longer fits stops the configure.
get_target_property(ZQ_JUCE_MODULE_PATH juce::juce_core INTERFACE_JUCE_MODULE_PATH)
find_program(ZQ_PATCH patch REQUIRED)
function(zq_mend_juce_file file patch folder)
    set(staging ${PROJECT_BINARY_DIR}/juce-mending/${file})
    get_filename_component(staging_folder ${staging} DIRECTORY)
    get_filename_component(mended_folder ${folder}/${file} DIRECTORY)
    file(MAKE_DIRECTORY ${staging_folder} ${mended_folder})
    execute_process(
        COMMAND ${ZQ_PATCH} --silent --force -o ${staging} ${ZQ_JUCE_MODULE_PATH}/${file} ${patch}
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${patch} does not apply to ${ZQ_JUCE_MODULE_PATH}/${file}:\n${output}")
    endif()
    file(COPY_FILE ${staging} ${folder}/${file} ONLY_IF_DIFFERENT)
    # patch writes its output readable by its owner only; the copy is read like any source.
    file(CHMOD ${folder}/${file} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        ${patch} ${ZQ_JUCE_MODULE_PATH}/${file})
endfunction()

# JUCE's interprocess connection, which carries the scan worker's replies, mended to bound a
# message's size before allocating it, and its message manager lock, mended so that a taker
# returns only once the message thread has let go of the lock: zq_juce compiles juce_events
# from a copy of the module that holds the mended files (the copy keeps the originals' times,
# so it too is rewritten only when Debian's module changes). The headers every other file sees
# are still Debian's.
set(zq_mended_modules ${PROJECT_BINARY_DIR}/juce-mended-modules)
set(zq_interprocess_file juce_events/interprocess/juce_InterprocessConnection.cpp)
set(zq_message_manager_file juce_events/messages/juce_MessageManager.cpp)
file(COPY ${ZQ_JUCE_MODULE_PATH}/juce_events DESTINATION ${zq_mended_modules}
    PATTERN juce_InterprocessConnection.cpp EXCLUDE
    PATTERN juce_MessageManager.cpp EXCLUDE)
zq_mend_juce_file(${zq_interprocess_file}
    ${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-interprocess-message-size-bound.patch ${zq_mended_modules})
zq_mend_juce_file(${zq_message_manager_file}
    ${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-message-manager-lock-outlives-its-signal.patch ${zq_mended_modules})
get_target_property(zq_events_target juce::juce_events ALIASED_TARGET)
get_target_property(zq_events_sources ${zq_events_target} INTERFACE_SOURCES)
list(TRANSFORM zq_events_sources REPLACE "^${ZQ_JUCE_MODULE_PATH}/juce_events/" "${zq_mended_modules}/juce_events/")
set_target_properties(${zq_events_target} PROPERTIES INTERFACE_SOURCES "${zq_events_sources}")

# JUCE's child processes, mended to gather their arguments before fork() (the child of a
# process with other threads must not allocate before it execs); its XML reader, mended to read
# an attribute value in time linear in its length; its memory blocks' Base64 form, mended to be
# written and read in one pass over the bytes; and its XML writer, mended to write plain text in
# runs rather than a character at a time (a hosted plug-in's state of tens of MB passes through
# these two whenever JUCE's VST3 host saves or restores it): zq_juce compiles juce_core from a copy of
# the module that holds the mended files, as for juce_events above.
set(zq_child_process_file juce_core/native/juce_posix_SharedCode.h)
set(zq_xml_document_file juce_core/xml/juce_XmlDocument.cpp)
set(zq_memory_block_file juce_core/memory/juce_MemoryBlock.cpp)
set(zq_xml_writer_file juce_core/xml/juce_XmlElement.cpp)
file(COPY ${ZQ_JUCE_MODULE_PATH}/juce_core DESTINATION ${zq_mended_modules}
    PATTERN juce_posix_SharedCode.h EXCLUDE
    PATTERN juce_XmlDocument.cpp EXCLUDE
    PATTERN juce_MemoryBlock.cpp EXCLUDE
    PATTERN juce_XmlElement.cpp EXCLUDE)
zq_mend_juce_file(${zq_child_process_file}
    ${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-child-process-arguments-before-fork.patch ${zq_mended_modules})
zq_mend_juce_file(${zq_xml_document_file}
    ${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-xml-document-linear-values.patch ${zq_mended_modules})
zq_mend_juce_file(${zq_memory_block_file}
    ${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-memory-block-base64-in-one-pass.patch ${zq_mended_modules})
zq_mend_juce_file(${zq_xml_writer_file}
    ${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-xml-writer-runs-of-plain-text.patch ${zq_mended_modules})
get_target_property(zq_core_target juce::juce_core ALIASED_TARGET)
get_target_property(zq_core_sources ${zq_core_target} INTERFACE_SOURCES)
list(TRANSFORM zq_core_sources REPLACE "^${ZQ_JUCE_MODULE_PATH}/juce_core/" "${zq_mended_modules}/juce_core/")
set_target_properties(${zq_core_target} PROPERTIES INTERFACE_SOURCES "${zq_core_sources}")

# JUCE's X11 windows, mended to make the window manager's protocol atoms when the server does
# not know them yet (a display without a window manager), instead of sending atom 0, a fatal
# X error for a program with its own main(): zq_juce compiles juce_gui_basics from a copy of the
# module that holds the mended file, as for juce_events above.
set(zq_window_system_file juce_gui_basics/native/x11/juce_linux_XWindowSystem.cpp)
file(COPY ${ZQ_JUCE_MODULE_PATH}/juce_gui_basics DESTINATION ${zq_mended_modules}
    PATTERN juce_linux_XWindowSystem.cpp EXCLUDE)
zq_mend_juce_file(${zq_window_system_file}
    ${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-window-manager-atoms-made-when-missing.patch ${zq_mended_modules})
get_target_property(zq_gui_basics_target juce::juce_gui_basics ALIASED_TARGET)
get_target_property(zq_gui_basics_sources ${zq_gui_basics_target} INTERFACE_SOURCES)
list(TRANSFORM zq_gui_basics_sources
    REPLACE "^${ZQ_JUCE_MODULE_PATH}/juce_gui_basics/" "${zq_mended_modules}/juce_gui_basics/")
set_target_properties(${zq_gui_basics_target} PROPERTIES INTERFACE_SOURCES "${zq_gui_basics_sources}")

add_library(zq_juce STATIC)
target_link_libraries(zq_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_cryptography
        juce::juce_audio_basics
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_audio_processors
        juce::juce_audio_utils
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
        juce::juce_recommended_config_flags)

set(ZQ_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_AU=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STANDALONE_APPLICATION=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
if(ZQ_ASSERTIONS)
    # jassert is compiled in and reports through juce::Logger, where the test
    # programs turn it into a test failure (tests/support/JuceTestMain.cpp).
    list(APPEND ZQ_JUCE_DEFINITIONS JUCE_LOG_ASSERTIONS=1)
endif()
target_compile_definitions(zq_juce PUBLIC ${ZQ_JUCE_DEFINITIONS})

# Users of zq_juce see the module headers and definitions, but not the module
# sources: those are compiled here only.
target_include_directories(zq_juce SYSTEM INTERFACE
    $<TARGET_PROPERTY:zq_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(zq_juce INTERFACE
    $<TARGET_PROPERTY:zq_juce,COMPILE_DEFINITIONS>)

find_package(PkgConfig REQUIRED)
pkg_check_modules(ZQ_JUCE_SYSTEM REQUIRED IMPORTED_TARGET freetype2 fontconfig alsa)
find_package(Threads REQUIRED)
target_link_libraries(zq_juce PUBLIC png jpeg z PkgConfig::ZQ_JUCE_SYSTEM Threads::Threads ${CMAKE_DL_LIBS} rt)
