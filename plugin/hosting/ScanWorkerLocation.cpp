#include "hosting/ScanWorkerLocation.h"

#include "hosting/ScanWorkerProtocol.h"

#include <dlfcn.h>

namespace audio_quorvelin
{
namespace
{
// An address in this module's own code: internal linkage, so no other module's copy of
// this file can stand in for it.
void moduleAnchor() {}
} // namespace

juce::File scanWorkerExecutableInThisBundle()
{
    Dl_info info {};
    if (::dladdr (reinterpret_cast<const void*> (&moduleAnchor), &info) == 0 || info.dli_fname == nullptr ||
        *info.dli_fname == 0)
        return {};

    // The main program is named as it was started (argv[0], perhaps relative); the kernel
    // knows its full path.
    const juce::String name (juce::CharPointer_UTF8 (info.dli_fname));
    const auto binary =
        juce::File::isAbsolutePath (name) ? juce::File (name) : juce::File ("/proc/self/exe").getLinkedTarget();
    if (! juce::File::isAbsolutePath (binary.getFullPathName()))
        return {};
    return binary.getParentDirectory().getParentDirectory().getChildFile ("Helpers").getChildFile (
        scanWorkerExecutableName);
}

} // namespace audio_quorvelin
