#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace audio_quorvelin
{

/** The seam through which hosted plug-ins are created. */
class HostedPluginInstanceFactory
{
public:
    using CreationCallback = std::function<void (std::unique_ptr<juce::AudioPluginInstance>, const juce::String&)>;

    virtual ~HostedPluginInstanceFactory() = default;

    /** Starts creating the described plug-in. The callback runs exactly once, on the message
        thread, with the new instance, or with null and an error text. May throw. */
    virtual void createPluginInstanceAsync (
        const juce::PluginDescription& description, double sampleRate, int blockSize, CreationCallback callback) = 0;

    /** Identifies the format manager behind the factory; only ever compared. */
    virtual const void* formatManagerIdentity() const = 0;
};

/** Creates plug-ins through a format manager that holds every production hosting format. */
std::shared_ptr<HostedPluginInstanceFactory> makeProductionHostedPluginInstanceFactory();

} // namespace audio_quorvelin
