#pragma once

#include "hosting/HostedPluginConfiguration.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace audio_quorvelin
{

/** Holds the hosted processor's editor while a window shows it. Going away with an editor
    still held tells the processor first, then deletes the editor. Message thread. */
class HostedPluginEditorOwnership
{
public:
    HostedPluginEditorOwnership (juce::AudioProcessor& processor, std::unique_ptr<juce::AudioProcessorEditor> editor);
    ~HostedPluginEditorOwnership();

    HostedPluginEditorOwnership (const HostedPluginEditorOwnership&) = delete;
    HostedPluginEditorOwnership& operator= (const HostedPluginEditorOwnership&) = delete;

    juce::AudioProcessor& getProcessor() const noexcept { return processor; }
    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }

    /** The editor was deleted by someone else: forget it without deleting it again. */
    void forgetEditor() noexcept { juce::ignoreUnused (editor.release()); }

private:
    juce::AudioProcessor& processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

/** How the controller steers the window that shows the hosted editor. */
class HostedPluginEditorHost
{
public:
    virtual ~HostedPluginEditorHost() = default;
    virtual void bringToFront() = 0;
    virtual bool hasLiveEditor() const = 0;
    /** The window's bounds on the desktop, for the configuration. */
    virtual HostedPluginEditorBounds getSavedBounds() const = 0;
    virtual std::uint64_t getProcessorGeneration() const = 0;
    virtual std::uint64_t getEditorInstanceId() const = 0;
};

/** Makes the window for a hosted editor. */
class HostedPluginEditorFactory
{
public:
    /** Called with (processor generation, editor instance id) once the user closed the window. */
    using CloseCallback = std::function<void (std::uint64_t, std::uint64_t)>;

    virtual ~HostedPluginEditorFactory() = default;
    virtual std::unique_ptr<HostedPluginEditorHost> create (const juce::String& title,
        std::unique_ptr<HostedPluginEditorOwnership> ownership, juce::Component& owner,
        std::uint64_t processorGeneration, std::uint64_t editorInstanceId,
        std::optional<HostedPluginEditorBounds> savedBounds, CloseCallback onClose) = 0;
};

/** Makes HostedPluginEditorWindows. */
std::shared_ptr<HostedPluginEditorFactory> makeProductionHostedPluginEditorFactory();

} // namespace audio_quorvelin
