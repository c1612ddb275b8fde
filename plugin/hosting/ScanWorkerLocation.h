#pragma once

#include <juce_core/juce_core.h>

namespace audio_quorvelin
{

/** Where the scan worker of the plug-in bundle that holds this code lives:
    <bundle>/Contents/Helpers/<scanWorkerExecutableName>. The plug-in's own binary is
    <bundle>/Contents/<platform folder>/<binary>, found from the loaded module that holds this
    function (dladdr), whichever program loaded it. The worker may be missing: a scan then
    fails to launch it. Empty when the module's file cannot be found. */
juce::File scanWorkerExecutableInThisBundle();

} // namespace audio_quorvelin
