#pragma once

#include "core/ProductionPluginRuntimeSnapshot.h"
#include "ui/EditorWidgets.h"
#include "ui/FittingLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace audio_quorvelin
{

/** The editor's HOSTED PLUG-IN section: the saved plug-in's name and channels, Browse, Open or
    Close for its editor, Reload after a failed load, and the lists that pick which plug-in
    outputs feed a DAW output narrower than the plug-in. It shows what a snapshot says; the
    buttons call the `on...` functions, which the editor connects. Message thread only. */
class HostedPluginSection : public juce::Component
{
public:
    HostedPluginSection();

    /** What the section shows beside the snapshot. */
    struct Context
    {
        const std::vector<HostedPluginInventoryEntry>& inventory; // the published plug-in list
        int inputChannels = 0; // of the saved plug-in, from its topology or, loaded, from itself
        int outputChannels = 0;
        bool mainView = true; // the editor's main view is showing
    };

    /** Brings texts, colours, enablement and Reload up to date, and lays the section out again
        when Reload comes or goes; true then. */
    bool update (const ProductionPluginRuntimeSnapshot& snapshot, const Context& context);

    /** Reload is offered while the saved plug-in is unavailable or failed to load. */
    bool isReloadOffered() const noexcept { return reloadOffered; }

    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    std::function<void()> onBrowse, onToggleEditor, onReload;
    std::function<void (int destinationChannel)> onOutputChoiceChanged;

    juce::GroupComponent frame;
    SectionHeader header;
    /** A long name is drawn smaller, but never smaller than the status line under it. */
    FittingLabel nameLabel;
    juce::TextButton openEditorButton, browseButton, reloadButton;
    FittingLabel statusLabel;
    juce::ComboBox leftOutputList, rightOutputList; // shown only while the DAW output is narrower

private:
    void configureOutputList (juce::ComboBox& list, int side);

    bool reloadOffered = false;
};

} // namespace audio_quorvelin
