# JUCE is compiled exactly once, into zq_juce, which every target links.
find_package(JUCE 7.0.5 CONFIG REQUIRED)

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
