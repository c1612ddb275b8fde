#pragma once

#include "core/FeasibilityPluginProcessor.h"
#include "core/ProductionPluginPresentation.h"
#include "core/RoutingPresetOperationResult.h"
#include "core/editor/HostedPluginSection.h"
#include "core/editor/InputDeviceSection.h"
#include "core/editor/MidiOutputSection.h"
#include "core/editor/RoutingSection.h"
#include "hosting/HostedPluginIdentity.h"
#include "input/AudioDeviceController.h"
#include "input/EngineConfiguration.h"
#include "routing/RoutingChangeNotification.h"
#include "routing/RoutingEdit.h"
#include "routing/RoutingEndpoint.h"
#include "state/RoutingPresetListEntry.h"
#include "state/StateValueTypes.h"
#include "state/UserInterfacePreferences.h"
#include "ui/EditorOverlays.h"
#include "ui/EditorWidgets.h"
#include "ui/FittingLabel.h"
#include "ui/HostedPluginBrowser.h"
#include "ui/ProductionLookAndFeel.h"
#include "ui/RoutingPanel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace audio_quorvelin
{

/** The plug-in's editor: a fixed 480-wide panel (748 high, 764 while the hosted plug-in's output
    lists are shown) with a status panel and four section components on its main view (input
    device, hosted plug-in, MIDI output, routing), and three detail views (plug-in browser,
    routing workspace, diagnostics). It holds no live state: a 10 Hz timer reads the processor's
    snapshots, lets the presentation decide what they mean, and has the status panel and each
    section bring its controls up to date; every control calls one processor operation.

    Message thread only. The controls and sections are public so that tests can drive and
    inspect them as a person would; nothing else reaches into them. */
class FeasibilityPluginEditor : public juce::AudioProcessorEditor, public juce::Timer, private juce::ChangeListener
{
public:
    enum class DetailView
    {
        Main = 0,
        PluginBrowser = 1,
        RoutingWorkspace = 2,
        Diagnostics = 3
    };

    enum class TransientActionFeedbackKind
    {
        None = 0,
        ActionFailed = 1,
        StopAudioInputFirst = 2,
        RoutingUpdateFailed = 3
    };

    /** The preset operation whose result showRoutingPresetResult reports. */
    enum class PresetOperation
    {
        Save = 0,
        Overwrite = 1,
        Clear = 2,
        Recall = 3,
        Rename = 4,
        Delete = 5
    };

    /** The two questions for a preset name; each has its own title and confirming button. */
    enum class PresetNamePrompt
    {
        SaveAs = 0,
        Rename = 1
    };

    static constexpr int editorWidth = 480;
    static constexpr int editorHeight = 748;
    static constexpr int editorHeightWithOutputLists = 764;

    /** A null `preferences` means the process-wide preferences. */
    FeasibilityPluginEditor (FeasibilityPluginProcessor& processor, UserInterfacePreferences* preferences);
    ~FeasibilityPluginEditor() override;

    // Shell: views, painting and keys -------------------------------------------------------------

    void showDetail (DetailView view);
    DetailView getDetailView() const noexcept { return detailView; }

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void mouseDown (const juce::MouseEvent&) override;

    // Periodic refresh and choice lists -----------------------------------------------------------

    void timerCallback() override;
    void rebuildDeviceChoices();
    void rebuildSampleRateChoices();
    void rebuildBufferChoices();
    void rebuildHostedProcessorChoices();
    void rebuildMidiOutputChoices();
    void rebuildHostedOutputChoices (const ProductionPluginRuntimeSnapshot& snapshot);
    /** Shows the processor's preset list, empty until the presets folder is open; never waits
        for its opening, whose end refreshes it again (changeListenerCallback). */
    void refreshRoutingPresetButton();
    void showRoutingPresetEntries (std::vector<RoutingPresetListEntry> entries);
    void refreshRoutingPresentation();
    std::vector<AudioDeviceSnapshot> makeRoutingDeviceSnapshots (const ProductionPluginRuntimeSnapshot& snapshot) const;
    EngineConfiguration makeRoutingEngineConfiguration (const ProductionPluginRuntimeSnapshot& snapshot) const;
    void refreshInputActivitySemanticLabels (const juce::String& deviceUid);
    void persistInputActivitySemanticLabels();
    void setInputActivityLabelsExpanded (bool expanded);
    void updateInputActivityLabelConfigurationVisibility();

    // Status display ------------------------------------------------------------------------------

    void refreshStatus();
    /** Shows a headline and its guidance in the status panel, sharing its text column so that
        the headline is never drawn smaller than the guidance (see HeadlineLayout). */
    void showStatusTexts (const juce::String& headline, const juce::String& guidance);
    void setTransientActionFeedback (TransientActionFeedbackKind kind);
    void clearTransientActionFeedback();
    juce::String selectedDeviceDisplayName (const ProductionPluginRuntimeSnapshot& snapshot) const;

    /** Opens the menu anchored at `target` in the editor's look; `onResult` gets the chosen id (0
        when dismissed) and is never called once the editor is gone. */
    void showEditorPopupMenu (juce::PopupMenu& menu, juce::Component& target, std::function<void (int)> onResult);
    bool isPopupMenuOpen() const noexcept { return popupMenus.isMenuOpen(); }

    // User actions --------------------------------------------------------------------------------

    void showConfirmation (juce::String title, juce::String message, juce::String confirmText,
        std::function<void (bool)> completion, bool destructive);
    bool selectInputSourceModeFromUser (InputSourceMode mode);
    void repairRouting();
    void openRoutingTarget (RoutingSignalFlow::Target target);
    juce::Result clearHostedProcessorFromUser();
    void removeStaleDevicesWithConfirmation (std::vector<juce::String> deviceUids);
    void rebuildDefaultRoutingWithConfirmation();
    /** Shows the preset menu with the folder as it is now (PresetMenuOverlay), never waiting
        for another instance's large preset to be read: the visible menu follows the list when
        it has been (changeListenerCallback). */
    void showRoutingPresetMenu();
    /** Shows the menu overlay with routingPresetEntries. */
    void showRoutingPresetMenuRows();
    void promptForRoutingPresetName (
        PresetNamePrompt prompt, juce::String initialText, std::function<void (juce::String)> completion);
    void showRoutingPresetResult (
        const RoutingPresetOperationResult& result, PresetOperation operation, const juce::String& presetName);
    void showSupportMenu();
    void performSupportAction (int itemId);
    void beginDiagnosticsExport();

    // The handlers the constructor installs on the controls and panels ---------------------------

    void handleRoutingChange (const RoutingChangeNotification& notification);
    void toggleInputActivityLabels();
    void assignInputChannelLabel (int channel);
    void deviceChoiceChanged();
    void showDeviceMenu();
    void startOrStopAudioInput();
    void autoAcquisitionToggled();
    void sampleRateChoiceChanged();
    void bufferChoiceChanged();
    void showFormatMenu();
    void retryHostedProcessor();
    void toggleHostedEditor();
    void browseHostedProcessors();
    void hostedOutputChoiceChanged (int destinationChannel);
    void midiChoiceChanged();
    void showMidiMenu();
    void returnToMainView();
    void copyDiagnostics();
    void addLogicalChannelFromPanel (juce::String name, bool enabled, std::optional<juce::String> semanticRole);
    void applyRoutingEditFromPanel (const RoutingEditVariant& edit);
    void confirmAudioLinkRemoval (juce::String title, juce::String message, std::function<void (bool)> completion);
    juce::Result loadHostedProcessorFromBrowser (const HostedPluginIdentity& identity);
    void rescanHostedProcessors();
    void resetHostedProcessorListWithConfirmation();
    void clearUnresolvedRoutingWithConfirmation();

    // For tests -----------------------------------------------------------------------------------

    /** How many times each choice list was rebuilt since construction (device, rate, buffer,
        hosted, MIDI together). */
    int getChoiceRebuildCountForTesting() const noexcept { return choiceRebuildCount; }
    int getDeviceRefreshCountForTesting() const noexcept { return deviceRefreshCount; }
    TransientActionFeedbackKind getTransientFeedbackKind() const noexcept { return transientFeedbackKind; }
    const std::vector<juce::String>& getDeviceChoiceUids() const noexcept { return deviceChoiceUids; }
    const std::vector<double>& getSampleRateChoices() const noexcept { return sampleRateChoices; }
    const std::vector<HostedProcessorOutputEndpoint>& getHostedOutputEndpoints() const noexcept
    {
        return hostedOutputEndpoints;
    }
    const std::optional<HostedPluginIdentity>& getLastHostedIdentity() const noexcept { return lastHostedIdentity; }
    bool isHostedReloadVisible() const noexcept { return hostedSection.isReloadOffered(); }
    bool isInputActivityLabelsExpanded() const noexcept { return inputSection.labelsExpanded; }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    FeasibilityPluginProcessor& processor;
    UserInterfacePreferences* preferences;
    ProductionLookAndFeel lookAndFeel;
    EditorPopupMenus popupMenus; // the popup watcher and whether a menu is open
    DetailView detailView = DetailView::Main;
    juce::Rectangle<int> statusTextColumn; // left of the Start button, empty on a detail view
    double nextDeviceRefreshMilliseconds = 0.0;
    double nextPresetRefreshMilliseconds = 0.0;
    std::vector<RoutingPresetListEntry> routingPresetEntries;

public:
    // Header and bottom strip
    juce::Label titleLabel;
    juce::TextButton supportButton;

    // Status panel
    juce::GroupComponent statusFrame;
    StatusIndicator statusIndicator;
    FittingLabel headlineLabel, guidanceLabel;
    juce::TextButton startButton;
    juce::ToggleButton autoToggle;

    // INPUT DEVICE
    InputDeviceSection inputSection;

    // HOSTED PLUG-IN
    HostedPluginSection hostedSection;

    // MIDI OUTPUT
    MidiOutputSection midiSection;

    // ROUTING
    RoutingSection routingSection;

    // Detail views
    juce::TextButton backButton;
    juce::Label detailTitleLabel;
    juce::TextButton copyButton, exportButton, repairRoutingButton, rebuildDefaultRoutingButton;
    HostedPluginBrowser pluginBrowser;
    RoutingWorkspacePanel routingWorkspace;
    DiagnosticsView diagnosticsView;

    PresetMenuOverlay presetMenuOverlay;
    ConfirmationOverlay confirmationOverlay;

private:
    void configureHeaderAndStatusControls();
    void connectInputDeviceSection();
    void configureDetailControls();
    void installPanelCallbacks();

    /** One action of the preset menu, answered from the list that the menu showed. */
    void performRoutingPresetAction (
        PresetMenuOverlay::Action action, const juce::Uuid& uuid, const std::vector<RoutingPresetListEntry>& entries);

    void layoutFrame (juce::Rectangle<int>& content);
    void layoutStatusPanel (juce::Rectangle<int>& content);
    void layoutStatusTexts();
    void layoutDetailView (juce::Rectangle<int> content);
    void applyEditorHeight (int height);
    void completeBrowserLoadIfSettled (const ProductionPluginRuntimeSnapshot& snapshot);

    // The sections' parts of refreshStatus, in the order it runs them.
    void refreshStatusPanel (const ProductionPluginRuntimeSnapshot& snapshot,
        const ProductionPluginPresentation& presentation, double nowMilliseconds);
    std::pair<int, int> hostedChannelCounts (const ProductionPluginRuntimeSnapshot& snapshot) const;
    void takePresetCompletionIfShowable();

    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::Image productIcon;
    TransientActionFeedbackKind transientFeedbackKind = TransientActionFeedbackKind::None;
    juce::String transientFeedbackText;
    double transientFeedbackUntilMilliseconds = 0.0;
    bool pendingModeChangeActive = false;
    juce::WeakReference<juce::Component> focusToRestore;
    juce::String pendingModeChangeHeadline, pendingModeChangeGuidance;
    juce::Colour pendingModeChangeColour = juce::Colours::transparentBlack;

    std::vector<juce::String> deviceChoiceUids;
    std::vector<HostedPluginIdentity> hostedChoiceIdentities;
    std::vector<HostedPluginInventoryEntry> hostedInventory;
    std::vector<HostedProcessorOutputEndpoint> hostedOutputEndpoints;
    std::optional<HostedPluginIdentity> lastHostedIdentity;
    std::vector<int> bufferChoices;
    std::vector<double> sampleRateChoices;
    juce::String inputActivityLabelsDeviceUid;
    std::uint64_t lastDeviceGeneration = 0;
    std::uint64_t lastScanGeneration = 0;
    std::uint64_t lastMidiGeneration = 0;
    int lastScanStatus = 0;

    int choiceRebuildCount = 0;
    int deviceRefreshCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FeasibilityPluginEditor)
};

} // namespace audio_quorvelin
