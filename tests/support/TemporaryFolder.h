#pragma once

#include <juce_core/juce_core.h>

#include <stdlib.h>

namespace audio_quorvelin::test
{

/** A fresh folder under the system's temporary folder, removed with everything in
    it when this object goes. Its name is made by mkdtemp, so test processes that
    ctest runs side by side never share one. */
class TemporaryFolder
{
public:
    explicit TemporaryFolder (const char* prefix = "zq-test-")
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile (juce::String (prefix) + "XXXXXX")
                           .getFullPathName()
                           .toStdString();
        if (::mkdtemp (pattern.data()) != nullptr)
            folder = juce::File (pattern);
    }

    ~TemporaryFolder()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }

    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    /** The folder; juce::File() if it could not be made. */
    const juce::File& getFile() const noexcept { return folder; }

private:
    juce::File folder;
};

} // namespace audio_quorvelin::test
