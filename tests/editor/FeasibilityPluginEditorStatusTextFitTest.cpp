// Every status text the editor can show, set into the label that shows it, is drawn whole and
// legible at both of the editor's sizes, and no headline smaller than the guidance under it. The texts are not listed here: they are collected from
// the presentation and the sections themselves, over snapshots that cross every value of every
// input those rules read, two inputs at a time, so a text added to a rule is checked as well.
#include "EditorRig.h"
#include "core/ProductionPluginStatus.h"
#include "ui/LabelTextFit.h"

#include <algorithm>
#include <set>

namespace audio_quorvelin::test
{
namespace
{
/** A status text squeezed sideways no further than this, and drawn no smaller than this font
    height, still reads easily. */
constexpr float legibleSqueeze = 0.9f;
constexpr float legibleHeight = 11.0f;

// The names the texts carry: this build's own, and the longest a user's setup is likely to hold.
const juce::StringArray deviceNames { "Zyk Instrument Source", "Zyk Quorvelin 8ch", "Studio Interface 18i20 Quad" };
const juce::StringArray pluginNames { "Zyk Quorvelin", "ZQ Gain Fixture", "Vintage Tape Echo Stereo Deluxe" };
const juce::StringArray midiMessages { "", "The exact physical MIDI destination is unavailable.",
    "JUCE could not open physical MIDI destination '-2147483648'.",
    "JUCE threw while opening physical MIDI destination '-2147483648'." };

/** Every value of an enumeration that names its values, from 0 up to the first that repeats a
    name: its last value and the name its toString gives any value past it. */
template <typename Enum>
std::vector<Enum> everyValue()
{
    std::vector<Enum> values;
    std::set<juce::String> names;
    for (int value = 0; value < 64 && names.insert (toString (Enum (value))).second; ++value)
        values.push_back (Enum (value));
    return values;
}

/** Values 0 to count - 1 of an enumeration without names. */
template <typename Enum>
std::vector<Enum> valuesBelow (int count)
{
    std::vector<Enum> values;
    for (int value = 0; value < count; ++value)
        values.push_back (Enum (value));
    return values;
}

/** One state the editor may show: a runtime snapshot and what the sections are told beside it. */
struct Case
{
    ProductionPluginRuntimeSnapshot snapshot;
    RoutingViewCounts routingView { 2 };
    int hostedInputs = 2, hostedOutputs = 2;
    bool savedPluginListed = true;
};

using Change = std::function<void (Case&)>;
using Axis = std::vector<Change>;

template <typename Value, typename Set>
Axis axisOf (const std::vector<Value>& values, Set set)
{
    Axis axis;
    for (const auto& value : values)
        axis.push_back ([value, set] (Case& c) { set (c, value); });
    return axis;
}

FeasibilityInputDevice listedDevice (const juce::String& uid, const juce::String& name, int channels)
{
    FeasibilityInputDevice device;
    device.uid = uid;
    device.name = name;
    device.inputChannelCount = channels;
    device.currentSampleRate = 48000.0;
    device.currentBufferSize = 128;
    return device;
}

/** The chosen device: listed with enough channels, too few for either mode, the product's own
    loopback, gone, or none chosen; each under every device name. */
Axis deviceAxis()
{
    Axis axis;
    for (const auto& name : deviceNames)
    {
        const auto choose = [name] (Case& c, const juce::String& uid, std::vector<FeasibilityInputDevice> listed) {
            auto& project = c.snapshot.project;
            project.selectedDeviceUid = uid;
            project.liveSelectedDeviceLastKnownDisplayName = name;
            project.reampSelectedDeviceLastKnownDisplayName = name;
            c.snapshot.acquisition.inventory = std::move (listed);
        };
        axis.push_back ([=] (Case& c) { choose (c, "device", { listedDevice ("device", name, 8) }); });
        axis.push_back ([=] (Case& c) { choose (c, "device", { listedDevice ("device", name, 4) }); });
        axis.push_back ([=] (Case& c) {
            choose (c, "device", { listedDevice ("device", name, 6) });
            c.snapshot.project.inputSourceMode = InputSourceMode::reampResynth;
        });
        axis.push_back (
            [=] (Case& c) { choose (c, loopbackDeviceUid(), { listedDevice (loopbackDeviceUid(), name, 8) }); });
        axis.push_back ([=] (Case& c) { choose (c, "device", {}); });
        axis.push_back ([=] (Case& c) { choose (c, "device", { listedDevice ("other", "Other", 8) }); });
    }
    axis.push_back ([] (Case& c) { c.snapshot.project.selectedDeviceUid = {}; });
    axis.push_back ([] (Case& c) { c.snapshot.noAcquisitionDeviceSelectedByUser = true; });
    return axis;
}

/** No hosted plug-in, or one under every plug-in name. */
Axis pluginAxis()
{
    Axis axis { [] (Case& c) { c.snapshot.project.hosted.identity.reset(); } };
    for (const auto& name : pluginNames)
        axis.push_back ([name] (Case& c) {
            HostedPluginIdentity identity;
            identity.identifierString = "VST3-" + name;
            identity.formatName = "VST3";
            identity.fileOrIdentifier = "/vst3/" + name + ".vst3";
            identity.name = name;
            identity.manufacturer = name;
            c.snapshot.project.hosted.identity = identity;
        });
    return axis;
}

/** Off, the built-in source in every state, or an external destination in every state with
    every message it can carry. */
Axis midiAxis()
{
    Axis axis { [] (Case& c) { c.snapshot.project.midiOutput = {}; } };
    for (const auto lifecycle : everyValue<MidiVirtualSourceLifecycle>())
        axis.push_back ([lifecycle] (Case& c) {
            c.snapshot.project.midiOutput.kind = PluginMidiConfiguration::builtInVirtual;
            c.snapshot.midiOutput.virtualSource.lifecycle = lifecycle;
        });
    const auto external = [] (Case& c) {
        c.snapshot.project.midiOutput = { PluginMidiConfiguration::externalDestination, "-2147483648",
            deviceNames[deviceNames.size() - 1] };
        c.snapshot.midiOutput.physicalDestinations.clear();
    };
    axis.push_back (external);
    for (const auto lifecycle : everyValue<MidiPhysicalDestinationLifecycle>())
        for (const auto& message : midiMessages)
            axis.push_back ([=] (Case& c) {
                external (c);
                MidiPhysicalDestinationStatus destination;
                destination.persistentIdentifier = "-2147483648";
                destination.lifecycle = lifecycle;
                destination.message = message;
                c.snapshot.midiOutput.physicalDestinations.push_back (destination);
            });
    return axis;
}

/** The routing: two Audio Links fed straight from the device, eight into the hosted plug-in,
    or none; and the counts the routing view adds. */
Axis routingAxis()
{
    Axis axis;
    for (const auto& counts : { RoutingViewCounts { 0 }, RoutingViewCounts { 2 }, RoutingViewCounts { 8 } })
    {
        axis.push_back ([counts] (Case& c) { c.routingView = counts; });
        axis.push_back ([counts] (Case& c) {
            c.routingView = counts;
            c.snapshot.project.routing = {};
        });
        axis.push_back ([counts] (Case& c) {
            c.routingView = counts;
            auto& project = c.snapshot.project;
            project.routing =
                host::makeRoutedProjectState (project.selectedDeviceUid, {}, 8, HostedPluginIdentity {}).routing;
        });
    }
    return axis;
}

std::vector<Axis> everyAxis()
{
    using S = ProductionPluginRuntimeSnapshot;
    const auto flag = [] (bool S::*member) {
        return axisOf (std::vector<bool> { false, true }, [member] (Case& c, bool on) { c.snapshot.*member = on; });
    };
    return {
        deviceAxis(),
        pluginAxis(),
        midiAxis(),
        routingAxis(),
        flag (&S::lastProjectRestoreRejected),
        axisOf (std::vector<RefusedProjectStateRetention> { RefusedProjectStateRetention::none,
                    RefusedProjectStateRetention::kept },
            [] (Case& c, auto v) { c.snapshot.refusedProjectState.retention = v; }),
        flag (&S::lastProjectSaveDegraded),
        flag (&S::automaticStartAwaitsHostReturn),
        flag (&S::bypassed),
        axisOf (everyValue<FeasibilityAcquisitionPhase>(), [] (Case& c, auto v) { c.snapshot.acquisition.phase = v; }),
        axisOf (valuesBelow<FeasibilityAcquisitionStopReason> (8),
            [] (Case& c, auto v) { c.snapshot.acquisition.stopReason = v; }),
        axisOf (everyValue<AudioInputPermissionState>(),
            [] (Case& c, auto v) { c.snapshot.acquisition.permissionState = v; }),
        axisOf (std::vector<bool> { false, true },
            [] (Case& c, bool on) {
                if (on)
                    c.snapshot.acquisition.activeFormat =
                        ActiveInputFormat { 192000.0, 4096, 0, 32, juce::BigInteger (0xffffffffLL) };
                else
                    c.snapshot.acquisition.activeFormat.reset();
            }),
        axisOf (std::vector<bool> { false, true },
            [] (Case& c, bool on) { c.snapshot.project.acquisitionIntentEnabled = on; }),
        axisOf (everyValue<FeasibilityHostedPhase>(), [] (Case& c, auto v) { c.snapshot.pipeline.phase = v; }),
        axisOf (everyValue<FeasibilityAudioFlowMode>(), [] (Case& c, auto v) { c.snapshot.pipeline.flowMode = v; }),
        axisOf (everyValue<FeasibilityAudioRouteState>(), [] (Case& c, auto v) { c.snapshot.pipeline.routeState = v; }),
        axisOf (everyValue<RoutingErrorCode>(), [] (Case& c, auto v) { c.snapshot.routing.error = v; }),
        axisOf (
            std::vector<bool> { false, true }, [] (Case& c, bool on) { c.snapshot.routing.allStringsConnected = on; }),
        axisOf (everyValue<HostedPluginScanStatus>(), [] (Case& c, auto v) { c.snapshot.scan.status.scanStatus = v; }),
        axisOf (std::vector<bool> { false, true },
            [] (Case& c, bool on) {
                c.snapshot.scan.unusableCacheFile =
                    on ? "/home/user/.local/share/Zyk Quorvelin/hosted-plugin-inventory.xml" : "";
                c.snapshot.scan.unusableCacheReason =
                    on ? "It is a named pipe (FIFO), not a regular file, and was not read." : "";
            }),
        axisOf (everyValue<HostedPluginInstanceStatus>(),
            [] (Case& c, auto v) { c.snapshot.hostedStatus.instanceStatus = v; }),
        axisOf (everyValue<HostedPluginProcessingStatus>(),
            [] (Case& c, auto v) { c.snapshot.hostedStatus.processingStatus = v; }),
        axisOf (
            everyValue<HostedPluginStateStatus>(), [] (Case& c, auto v) { c.snapshot.hostedStatus.stateStatus = v; }),
        axisOf (everyValue<HostedPluginErrorCode>(), [] (Case& c, auto v) { c.snapshot.hostedStatus.errorCode = v; }),
        axisOf (valuesBelow<MidiDispatchLifecycle> (3), [] (Case& c, auto v) { c.snapshot.midiOutput.dispatch = v; }),
        axisOf (valuesBelow<BridgeHealth> (3), [] (Case& c, auto v) { c.snapshot.bridgeHealth.health = v; }),
        axisOf (std::vector<std::pair<int, int>> { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 32, 32 } },
            [] (Case& c, auto v) { std::tie (c.hostedInputs, c.hostedOutputs) = v; }),
        axisOf (std::vector<bool> { false, true }, [] (Case& c, bool on) { c.savedPluginListed = on; }),
    };
}

/** A routed device and, with `plugin`, the longest plug-in name hosted: so that the rules that
    need three inputs, one of them a saved plug-in, are reached by pairs of the others. */
Case baseCase (bool plugin)
{
    Case c;
    c.snapshot.project = host::makeRoutedProjectState ("device", deviceNames[0], 2, std::nullopt);
    c.snapshot.acquisition.inventory = { listedDevice ("device", deviceNames[0], 8) };
    c.snapshot.acquisition.phase = FeasibilityAcquisitionPhase::devicesAvailable;
    if (plugin)
        pluginAxis().back() (c);
    return c;
}

/** Calls `visit` with every pair of axes at every pair of their values, over both base cases. */
void forEveryCase (const std::function<void (const Case&)>& visit)
{
    const auto axes = everyAxis();
    for (const bool plugin : { false, true })
    {
        const auto base = baseCase (plugin);
        visit (base);
        for (size_t i = 0; i < axes.size(); ++i)
            for (size_t j = i + 1; j < axes.size(); ++j)
                for (const auto& first : axes[i])
                    for (const auto& second : axes[j])
                    {
                        auto c = base;
                        first (c);
                        second (c);
                        visit (c);
                    }
    }
}

/** The texts of each status label, as the presentation and the sections make them. */
struct StatusTexts
{
    /** The status panel's headlines, each with the guidance shown under it. */
    std::set<std::pair<juce::String, juce::String>> panel;
    std::set<juce::String> inputDevice, midiOutput;
    // Only a saved plug-in can have output lists, which the taller editor shows.
    std::set<juce::String> hostedPlugIn, hostedPlugInSaved;
};

StatusTexts collectStatusTexts()
{
    StatusTexts texts;
    // Sections of their own, never laid out, make the texts; the editor's labels show them.
    InputDeviceSection input;
    HostedPluginSection hosted;
    MidiOutputSection midi;
    const std::vector<juce::String> deviceChoices { {}, "device" };
    forEveryCase ([&] (const Case& c) {
        const auto& snapshot = c.snapshot;
        const auto presentation = makeProductionPluginPresentation (snapshot, c.routingView);
        texts.panel.insert ({ presentation.status, presentation.guidance });
        texts.panel.insert ({ presentation.panel.headline, presentation.panel.guidance });

        input.update (snapshot, presentation, { "Device", deviceChoices, true, true, 128 });
        texts.inputDevice.insert (input.channelsLabel.getText());

        std::vector<HostedPluginInventoryEntry> inventory;
        if (c.savedPluginListed && snapshot.project.hosted.identity.has_value())
        {
            HostedPluginInventoryEntry entry;
            static_cast<HostedPluginIdentity&> (entry) = *snapshot.project.hosted.identity;
            inventory.push_back (entry);
        }
        hosted.update (snapshot, { inventory, c.hostedInputs, c.hostedOutputs, true });
        texts.hostedPlugIn.insert (hosted.statusLabel.getText());
        if (snapshot.project.hosted.identity.has_value())
            texts.hostedPlugInSaved.insert (hosted.statusLabel.getText());

        midi.update (snapshot);
        texts.midiOutput.insert (midi.statusLabel.getText());
    });
    return texts;
}

/** The editor's own headlines over the presentation's: the short-lived answers to a refused action. */
void addTransientFeedback (EditorRig& rig, StatusTexts& texts)
{
    using Kind = FeasibilityPluginEditor::TransientActionFeedbackKind;
    auto& editor = *rig.editor;
    for (const auto kind : { Kind::ActionFailed, Kind::StopAudioInputFirst, Kind::RoutingUpdateFailed })
    {
        editor.setTransientActionFeedback (kind);
        editor.refreshStatus();
        texts.panel.insert ({ editor.headlineLabel.getText(), editor.guidanceLabel.getText() });
        editor.clearTransientActionFeedback();
    }
}

/** A label and the texts it must show whole. */
struct Shown
{
    const char* label;
    juce::Label* target;
    const std::set<juce::String>* texts;
};

/** The narrowest squeeze and the smallest font height seen. */
struct Extremes
{
    float narrowest = 1.0f, smallest = 100.0f;
};

float fontHeightOf (juce::Label& label) { return label.getLookAndFeel().getLabelFont (label).getHeight(); }

/** What is wrong with how a label draws its text: cut, squeezed too far or drawn too small;
    empty when nothing is. */
juce::String drawnFault (const char* name, juce::Label& target, Extremes& extremes)
{
    const auto text = target.getText();
    const auto cut = labelTextCut (target);
    if (cut.isNotEmpty())
        return juce::String (name) + ": " + cut;
    const auto squeeze = labelTextSqueeze (target);
    const auto height = fontHeightOf (target);
    extremes.narrowest = juce::jmin (extremes.narrowest, squeeze);
    extremes.smallest = juce::jmin (extremes.smallest, height);
    if (squeeze < legibleSqueeze - 0.001f || height < legibleHeight)
        return juce::String (name) + ": \"" + text + "\" squeezed to " + juce::String (squeeze, 2) + " at " +
            juce::String (height, 1) + " px";
    return {};
}

/** Sets every text into its label; returns what was cut, squeezed too far or drawn too small. */
juce::StringArray checkEveryText (const std::vector<Shown>& shown, Extremes& extremes)
{
    juce::StringArray faults;
    for (const auto& s : shown)
        for (const auto& text : *s.texts)
        {
            if (text.isEmpty())
                continue;
            s.target->setText (text, juce::dontSendNotification);
            faults.add (drawnFault (s.label, *s.target, extremes));
        }
    faults.removeEmptyStrings();
    return faults;
}

/** Shows every headline with its guidance; returns what was cut, squeezed too far or drawn too
    small, and every headline drawn smaller than the guidance under it. */
juce::StringArray checkStatusPanel (
    FeasibilityPluginEditor& editor, const std::set<std::pair<juce::String, juce::String>>& panel, Extremes& extremes)
{
    juce::StringArray faults;
    for (const auto& [headline, guidance] : panel)
    {
        editor.showStatusTexts (headline, guidance);
        if (headline.isNotEmpty())
            faults.add (drawnFault ("headline", editor.headlineLabel, extremes));
        if (guidance.isNotEmpty())
            faults.add (drawnFault ("guidance", editor.guidanceLabel, extremes));
        if (fontHeightOf (editor.headlineLabel) < fontHeightOf (editor.guidanceLabel))
            faults.add ("headline \"" + headline + "\" drawn at " +
                juce::String (fontHeightOf (editor.headlineLabel), 1) + " px over its guidance at " +
                juce::String (fontHeightOf (editor.guidanceLabel), 1) + " px");
    }
    faults.removeEmptyStrings();
    return faults;
}

/** The ROUTING section's status line, drawn on one line with an ellipsis when too long: every
    state with the largest counts a routing holds. */
juce::StringArray checkRoutingStatus (RoutingSignalFlow& flow)
{
    juce::StringArray faults;
    const auto font = RoutingSignalFlow::statusTextFont();
    for (const auto state : valuesBelow<RoutingSignalFlow::State> (8))
    {
        flow.setState (
            8, 999, 32, 999, state, deviceNames[deviceNames.size() - 1], pluginNames[pluginNames.size() - 1]);
        const auto text = flow.getStateTextForTesting();
        if (font.getStringWidthFloat (text) > (float) flow.getStatusTextArea().getWidth())
            faults.add ("ROUTING status: \"" + text + "\" is cut");
    }
    return faults;
}

TEST (FeasibilityPluginEditorStatusTextFit, EveryStatusTextIsDrawnWholeAndLegibleAtBothEditorSizes)
{
    auto texts = collectStatusTexts();
    EditorRig rig;
    auto& editor = rig.openEditor();
    rig.tick();
    addTransientFeedback (rig, texts);
    // What the rules say must reach the table: the longest names, and a headline of each kind.
    const auto shows = [&texts] (const juce::String& text) {
        return std::any_of (texts.panel.begin(), texts.panel.end(),
            [&text] (const auto& shown) { return shown.first == text || shown.second == text; });
    };
    EXPECT_TRUE (shows ("Audio Input stopped because Zyk Quorvelin is bypassed"));
    EXPECT_TRUE (shows ("Audio Input stopped while Zyk Quorvelin was bypassed"));
    EXPECT_TRUE (shows ("Vintage Tape Echo Stereo Deluxe settings could not be restored"));
    EXPECT_TRUE (shows ("Studio Interface 18i20 Quad has fewer than eight usable input channels"));
    EXPECT_TRUE (shows ("Stop Audio Input first"));
    EXPECT_TRUE (shows ("Sending audio to Vintage Tape Echo Stereo Deluxe"));
    EXPECT_GE (texts.midiOutput.size(), 8u);

    for (const int height :
        { FeasibilityPluginEditor::editorHeight, FeasibilityPluginEditor::editorHeightWithOutputLists })
    {
        SCOPED_TRACE (height);
        // The taller editor is the one that shows the hosted plug-in's output lists.
        const bool tall = height == FeasibilityPluginEditor::editorHeightWithOutputLists;
        editor.hostedSection.leftOutputList.setVisible (tall);
        editor.setSize (FeasibilityPluginEditor::editorWidth, height);
        editor.resized();
        const std::vector<Shown> shown {
            { "INPUT DEVICE status", &editor.inputSection.channelsLabel, &texts.inputDevice },
            { "HOSTED PLUG-IN status", &editor.hostedSection.statusLabel,
                tall ? &texts.hostedPlugInSaved : &texts.hostedPlugIn },
            { "MIDI OUTPUT status", &editor.midiSection.statusLabel, &texts.midiOutput },
        };
        Extremes extremes;
        auto faults = checkStatusPanel (editor, texts.panel, extremes);
        faults.addArray (checkEveryText (shown, extremes));
        faults.addArray (checkRoutingStatus (editor.routingSection.signalFlow));
        EXPECT_TRUE (faults.isEmpty()) << faults.size() << " texts not whole or not legible:\n"
                                       << faults.joinIntoString ("\n");
        ::testing::Test::RecordProperty (
            "narrowestSqueeze" + std::to_string (height), std::to_string (extremes.narrowest));
        ::testing::Test::RecordProperty (
            "smallestHeight" + std::to_string (height), std::to_string (extremes.smallest));
    }
}

} // namespace
} // namespace audio_quorvelin::test
