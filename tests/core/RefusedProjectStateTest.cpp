// A project state the plug-in cannot restore is what the host's project holds of it: a save
// must hand it back as it came, not the running fallback, until the user changes the setup.

#include "core/ProcessorTestSupport.h"
#include "core/ProductionPluginStatus.h"
#include "core/ValueCopy.h"
#include "state/LegacyFeasibilityHostedState.h"

#include <cstring>
#include <set>

#include <gtest/gtest.h>

namespace audio_quorvelin::test
{
namespace
{

// Serialises the tree with writeToStream into a fresh block, which is the form a project save
// takes, so each refused state can be built from a real encoding and then bent in one place.
juce::MemoryBlock written (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

/** A project state that a host holds and the plug-in refuses, with the decoder's sentence. */
struct RefusedState
{
    // Label handed to SCOPED_TRACE, so a failing round names the refused state it was testing.
    const char* what;
    // Exactly what the host passes to setStateInformation, and exactly what every save must hand
    // back while the refusal is kept.
    juce::MemoryBlock bytes;
    // The decoder's sentence, expected in the diagnostics report after the fixed "Restore message"
    // prefix.
    juce::String refusal;
};

/** A project whose hosted plug-in's state is one byte over the 64 MiB bound. The reader refuses
    it on the declared size before it looks at the encoding, as it refuses one written in full;
    the full one (about 90 MB of base64) costs seconds to build and restore, not a plain test's
    time, so the encoding here is a short one. */
juce::MemoryBlock withOversizedHostedState (PluginProjectState state)
{
    state.hosted.identity = makeLegacyFeasibilityHostedIdentity();
    // Three zero bytes stand in for the hosted plug-in's state, so the encoding stays small
    // however large the declared size is.
    state.hosted.processorState = juce::MemoryBlock (3, true);
    auto tree = state.toValueTree();
    auto hosted = tree.getChildWithName ("hostedPluginConfiguration");
    // Only the declared processorStateSize is raised to one over the bound; the payload stays
    // three bytes, so the refusal must come from the declared size alone.
    hosted.setProperty ("processorStateSize",
        juce::String (static_cast<juce::uint64> (HostedPluginConfiguration::maximumProcessorStateSize + 1)), nullptr);
    return written (tree);
}

// Order matters: later tests pick entry 1 (the unsupported schema) and entry 3 (the foreign
// container) by index.
std::vector<RefusedState> refusedStates (const PluginProjectState& valid)
{
    const auto tree = valid.toValueTree();
    // A copy is edited so that the unmodified tree can still be written in full for the truncated
    // case below.
    auto later = tree.createCopy();
    // The test treats schema 11 as a version the decoder does not support.
    later.setProperty ("schemaVersion", 11, nullptr);
    juce::ValueTree otherRoot ("someOtherPlugInState");
    otherRoot.setProperty ("schemaVersion", 1, nullptr);
    // The full valid encoding; the damaged-bytes case drops its last 16 bytes, so the decoder
    // meets a truncated payload.
    const auto whole = written (tree);
    return {
        { "a hosted plug-in state one byte over its bound", withOversizedHostedState (valid),
            "The project hosted child is invalid: The saved processor state exceeds the 64 MiB limit." },
        { "a later version's schema", written (later), "The project state uses an unsupported schema." },
        { "bytes damaged on disk", juce::MemoryBlock (whole.getData(), whole.getSize() - 16),
            "The project-state payload is truncated, corrupt, or has trailing data." },
        { "another container", written (otherRoot), "The project-state container type is unsupported." },
    };
}

/** Counts the processor's notices to the host that its state changed. */
struct HostNotices : juce::AudioProcessorListener
{
    // Parameter changes are ignored; only non-parameter state changes are counted, since those
    // tell the host its saved project is out of date.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++count;
    }
    int count = 0;
};

// What a host would store on a project save at this moment.
juce::MemoryBlock saved (FeasibilityPluginProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// The decoder's error text is discarded; the result is empty on failure, so a test can tell a kept
// refused state, which fails to decode, from the current setup, which decodes.
std::optional<PluginProjectState> decoded (const juce::MemoryBlock& block)
{
    juce::String error;
    const auto decoding = decodePluginProjectState (block.getData(), block.getSize(), juce::Uuid(), error);
    return decoding.has_value() ? std::optional<PluginProjectState> (decoding->state) : std::nullopt;
}

// The diagnostics report text that the plug-in's presentation builds from the runtime snapshot.
juce::String report (FeasibilityPluginProcessor& processor)
{
    return makeProductionPluginPresentation (processor.getProductionRuntimeSnapshot (false)).diagnosticsReport;
}

// Serves as the typical user change. front() assumes the routing has at least one logical channel,
// and the result is true only when the edit was applied.
bool renameFirstAudioLink (FeasibilityPluginProcessor& processor, const juce::String& name)
{
    const auto link = processor.getProjectState().routing.logicalChannels.front().uuid;
    return processor.applyRoutingEditFromUser (RenameLogicalChannelEdit { link, name }).outcome ==
        RoutingChangeOutcome::applied;
}

// All four refused states run against one processor. From the second round on, the running state
// carries the rename that released the previous refusal.
TEST (RefusedProjectState, IsSavedBackUnchangedUntilTheUserChangesTheSetup)
{
    ProcessorRig rig;
    auto& processor = *rig.processor;
    rig.restoreRoutedProject (false);
    HostNotices notices;
    processor.addListener (&notices);

    for (const auto& refused : refusedStates (processor.getProjectState()))
    {
        SCOPED_TRACE (refused.what);
        // Taken before the restore, so the check below proves the refused bytes never replaced the
        // running intent.
        const auto running = processor.getProjectState();
        // Baseline for this round, since earlier rounds' renames already raised the count.
        const int noticesBefore = notices.count;
        processor.setStateInformation (refused.bytes.getData(), int (refused.bytes.getSize()));

        // Each state reached the decoder, which names what refused it.
        const auto text = report (processor);
        EXPECT_TRUE (text.contains (
            "Restore message: Project state was rejected; the prior valid intent was retained. " + refused.refusal))
            << text;
        EXPECT_TRUE (text.contains ("Refused project state: kept, " + juce::String (refused.bytes.getSize()) +
            " bytes; every project save hands it back unchanged until the setup is changed."));
        EXPECT_TRUE (processor.getProjectState() == running) << "the prior intent still runs";
        EXPECT_EQ (notices.count, noticesBefore) << "the host holds what the next save hands back";

        // Right after the refusal, a save must return the host's bytes byte for byte.
        EXPECT_TRUE (saved (processor) == refused.bytes) << "saved back at once";
        // A service tick on its own must not release the refusal.
        processor.timerCallback();
        EXPECT_TRUE (saved (processor) == refused.bytes) << "and after the service tick";

        // The rename is the user's change; the name includes the round's label, so each round sets
        // a new name.
        ASSERT_TRUE (renameFirstAudioLink (processor, juce::String ("Renamed after ") + refused.what));
        EXPECT_GT (notices.count, noticesBefore) << "the host learns that the project changed";
        const auto afterChange = saved (processor);
        const auto setup = decoded (afterChange);
        ASSERT_TRUE (setup.has_value()) << "the user's setup is saved";
        // The released save is the whole running setup, not just the renamed channel.
        EXPECT_TRUE (*setup == processor.getProjectState());
        EXPECT_EQ (setup->routing.logicalChannels.front().name, juce::String ("Renamed after ") + refused.what);
        EXPECT_TRUE (report (processor).contains (
            "Refused project state: released because the setup was changed; project saves write the current setup."));
    }
    processor.removeListener (&notices);
}

// Setup for the table below: a preset named "Kept" is saved and then detached, so "No Preset"
// finds none current and "open a preset" has one to recall.
TEST (RefusedProjectState, OnlyAChangeOfTheSetupByTheUserReleasesIt)
{
    ProcessorRig rig;
    auto& processor = *rig.processor;
    rig.restoreRoutedProject (false);
    // Entry 1 of the list, the unsupported-schema refusal.
    const auto refused = refusedStates (processor.getProjectState())[1].bytes;
    ASSERT_TRUE (rig.controller->refreshDevices (rig.device.uid));
    const auto preset = processor.saveCurrentRoutingPreset ("Kept", false);
    ASSERT_TRUE (preset.succeeded) << preset.message;
    ASSERT_TRUE (processor.clearCurrentRoutingPresetAssociation().succeeded);

    struct Operation
    {
        const char* what;
        // The row is skipped as a failed assertion, not judged on what it saved, when run reports
        // false.
        std::function<bool (FeasibilityPluginProcessor&)> run; // true once it did what it was asked
        // Decides whether the save must be the decodable current setup or the refused bytes
        // unchanged.
        bool changesTheSetup;
    };
    // Shared through the reference captures, so each rename or preset save uses a fresh name and
    // is a real change every time.
    int round = 0;
    const Operation operations[] = {
        { "refresh the devices", [] (auto& p) { return p.refreshAcquisitionDevices(); }, false },
        { "start and stop Audio Input",
            [] (auto& p) {
                // True only when both the start and the stop requests succeed.
                return p.requestAcquisitionEnabledFromUser (true) && p.requestAcquisitionEnabledFromUser (false);
            },
            false },
        { "No Preset while none is current",
            [] (auto& p) { return p.clearCurrentRoutingPresetAssociation().succeeded; }, false },
        { "choose no input device", [] (auto& p) { return p.selectNoAcquisitionDeviceFromUser(); }, false },
        { "rename an Audio Link", [&] (auto& p) { return renameFirstAudioLink (p, "Round " + juce::String (++round)); },
            true },
        { "turn the automatic start over",
            [] (auto& p) {
                // Flips the flag from whatever it is now, so each call is a change; it reports
                // success without checking.
                p.setAutoAcquisitionEnabledFromUser (! p.getProjectState().autoAcquisitionEnabled);
                return true;
            },
            true },
        { "save a preset",
            [&] (auto& p) { return p.saveCurrentRoutingPreset ("Round " + juce::String (++round), false).succeeded; },
            true },
        { "open a preset",
            [&] (auto& p) {
                const auto opened = p.recallRoutingPreset (preset.profileUuid);
                // Requires that the recall both succeeded and finished, not just that it started.
                return opened.succeeded && opened.finished;
            },
            true },
        { "switch the input mode",
            [] (auto& p) {
                const auto mode = p.getProjectState().inputSourceMode;
                // Toggles between live and re-amp, so the mode changes whatever it was before.
                return p.setInputSourceModeFromUser (
                    mode == InputSourceMode::live ? InputSourceMode::reampResynth : InputSourceMode::live);
            },
            true },
    };
    for (const auto& operation : operations)
    {
        SCOPED_TRACE (operation.what);
        // The refusal is restored again each round, because an earlier row that changed the setup
        // has already released it.
        processor.setStateInformation (refused.getData(), int (refused.getSize()));
        ASSERT_TRUE (processor.getProductionRuntimeSnapshot (false).lastProjectRestoreRejected);
        // On failure the controller's status message is shown.
        ASSERT_TRUE (operation.run (processor)) << rig.controller->getSnapshot().statusMessage;

        const auto afterwards = saved (processor);
        if (operation.changesTheSetup)
        {
            const auto setup = decoded (afterwards);
            ASSERT_TRUE (setup.has_value());
            EXPECT_TRUE (*setup == processor.getProjectState());
        }
        else
            EXPECT_TRUE (afterwards == refused);
    }
}

/** A stereo plug-in with one knob, hosted in process, that the test reaches as the plug-in's
    own editor would: to turn the knob. Its state is the knob's value; restoring it reports the
    knob to the host, as JUCE's VST3 host does for every parameter. */
class TweakableProcessor final : public StereoTestProcessor
{
public:
    // Each live instance registers here, so the test can reach the copy that the processor's host
    // created.
    static inline std::set<TweakableProcessor*> alive; // message thread

    TweakableProcessor()
    {
        // Range 0 to 1 with a default of 0.5; addParameter below hands ownership to the
        // AudioProcessor.
        knob = new juce::AudioParameterFloat (juce::ParameterID { "knob", 1 }, "Knob", 0.0f, 1.0f, 0.5f);
        addParameter (knob);
        alive.insert (this);
    }
    // Removing the entry on destruction keeps hostedTweakable from returning a destroyed instance.
    ~TweakableProcessor() override { alive.erase (this); }

    static juce::PluginDescription description()
    {
        // The factory builds a new instance on each load, and every instance joins alive.
        return inProcessFixtureDescription (
            "Zqtw", "ZQ Tweakable", [] { return std::make_unique<TweakableProcessor>(); });
    }
    // The state is the raw bytes of one float, the same layout getStateInformation writes.
    static juce::MemoryBlock stateWithKnob (float value) { return juce::MemoryBlock (&value, sizeof (value)); }
    static float knobIn (const SharedBytes& state)
    {
        // Stays -1, outside the knob's 0 to 1 range, for any size other than one float, so a wrong
        // state shows up as a mismatch.
        float value = -1.0f;
        if (state.getSize() == sizeof (value))
            std::memcpy (&value, state.getData(), sizeof (value));
        return value;
    }

    // Goes through setValueNotifyingHost, the same path an editor's knob would take.
    void turnKnob (float value) { knob->setValueNotifyingHost (value); }
    float knobValue() const { return knob->get(); }

    const juce::String getName() const override { return "ZQ Tweakable"; }
    void getStateInformation (juce::MemoryBlock& destination) override
    {
        const float value = knob->get();
        destination.replaceAll (&value, sizeof (value));
    }
    void setStateInformation (const void* data, int size) override
    {
        // Other sizes are ignored. Restoring goes through turnKnob, so a restore notifies the host
        // just as a user's turn would.
        if (size == sizeof (float))
            turnKnob (knobIn (SharedBytes (data, sizeof (float))));
    }

private:
    juce::AudioParameterFloat* knob = nullptr;
};

/** The one plug-in the processor hosts. */
TweakableProcessor* hostedTweakable()
{
    // Null when no instance or more than one is alive.
    return TweakableProcessor::alive.size() == 1 ? *TweakableProcessor::alive.begin() : nullptr;
}

// The closing guidance sentence while a refused state is kept.
const juce::String keptGuidance =
    "Until you change a setting here or in the hosted plug-in, saving keeps the project as it was.";

juce::String guidance (FeasibilityPluginProcessor& processor)
{
    return makeProductionPluginPresentation (processor.getProductionRuntimeSnapshot (false)).guidance;
}

TEST (RefusedProjectState, AChangeMadeInTheHostedPlugInIsSavedAndOurOwnCallsIntoItAreNot)
{
    ProcessorRig rig;
    auto& processor = *rig.processor;
    const auto description = TweakableProcessor::description();
    auto project =
        host::makeRoutedProjectState (rig.device.uid, rig.device.name, 2, makeHostedPluginIdentity (description));
    // The hosted state saved with the project sets the knob to 0.25, which differs from the
    // default 0.5.
    project.hosted.processorState = copyOf (TweakableProcessor::stateWithKnob (0.25f));
    ASSERT_TRUE (rig.restoreAndLoad (project, description));
    auto* plugin = hostedTweakable();
    ASSERT_NE (plugin, nullptr);

    const auto refused = refusedStates (processor.getProjectState())[1].bytes;
    processor.setStateInformation (refused.getData(), int (refused.getSize()));
    // Guidance from the moment of refusal, checked again after our own calls below.
    EXPECT_TRUE (guidance (processor).endsWith (keptGuidance)) << guidance (processor);

    // Our own calls into the plug-in: the host prepares us, audio input starts, the plug-in is
    // prepared and its saved state restored into it (it reports its knob), input stops.
    processor.prepareToPlay (rate, block);
    {
        HostAudioThread audio (processor, block, rate);
        ASSERT_TRUE (processor.refreshAcquisitionDevices());
        ASSERT_TRUE (processor.requestAcquisitionEnabledFromUser (true));
        auto& pipeline = *processor.getHostedPipeline();
        // Waits until the saved state has been restored into the hosted plug-in and reported as
        // clean.
        ASSERT_TRUE (pumpMessagesUntil (
            [&] { return pipeline.getHostedControllerStatus().stateStatus == HostedPluginStateStatus::clean; },
            processorWait))
            << "the saved state was restored into the plug-in";
        ASSERT_TRUE (processor.requestAcquisitionEnabledFromUser (false));
        // A service tick after the restore-time knob report must still not count that report as
        // the user's change.
        processor.timerCallback();
        audio.stop();
    }
    processor.releaseResources();
    // The same instance survived preparing and releasing, so the knob read below is the restored
    // one.
    ASSERT_EQ (hostedTweakable(), plugin);
    EXPECT_EQ (plugin->knobValue(), 0.25f) << "the saved state was restored into the plug-in";
    EXPECT_TRUE (saved (processor) == refused) << "our own calls are not the user's change";
    EXPECT_TRUE (guidance (processor).endsWith (keptGuidance));

    // The user turns the knob in the plug-in's editor and saves, before any service tick.
    plugin->turnKnob (0.75f);
    // No tick runs between the turn and the save, so the release must happen on the save itself.
    const auto afterTweak = decoded (saved (processor));
    ASSERT_TRUE (afterTweak.has_value()) << "the current setup is saved, not the refused bytes";
    EXPECT_EQ (TweakableProcessor::knobIn (afterTweak->hosted.processorState), 0.75f);
    EXPECT_TRUE (report (processor).contains (
        "Refused project state: released because the setup was changed; project saves write the current setup."));
    // After the tick, the guidance too stops saying the project is kept.
    processor.timerCallback();
    EXPECT_FALSE (guidance (processor).contains (keptGuidance)) << guidance (processor);
    EXPECT_TRUE (guidance (processor).startsWith ("The previous settings are still in use."));
}

TEST (RefusedProjectState, WhatTheHostedPlugInReportedBeforeTheRefusalDoesNotReleaseIt)
{
    ProcessorRig rig;
    auto& processor = *rig.processor;
    const auto description = TweakableProcessor::description();
    const auto project =
        host::makeRoutedProjectState (rig.device.uid, rig.device.name, 2, makeHostedPluginIdentity (description));
    ASSERT_TRUE (rig.restoreAndLoad (project, description));
    ASSERT_NE (hostedTweakable(), nullptr);
    // A knob turned before the host restores a project the plug-in refuses, with no service
    // tick between: it belongs to the setup the refused project replaces.
    hostedTweakable()->turnKnob (0.75f);
    const auto refused = refusedStates (processor.getProjectState())[1].bytes;
    processor.setStateInformation (refused.getData(), int (refused.getSize()));
    // The tick after the refusal sees that earlier knob report; it must still save the refused
    // bytes.
    processor.timerCallback();
    EXPECT_TRUE (saved (processor) == refused);
}

TEST (RefusedProjectState, ALaterRestoreReplacesIt)
{
    ProcessorRig rig;
    auto& processor = *rig.processor;
    rig.restoreRoutedProject (false);
    const auto refused = refusedStates (processor.getProjectState());
    HostNotices notices;
    processor.addListener (&notices);

    // The schema refusal and then the foreign-container refusal; only the newer one is kept.
    processor.setStateInformation (refused[1].bytes.getData(), int (refused[1].bytes.getSize()));
    processor.setStateInformation (refused[3].bytes.getData(), int (refused[3].bytes.getSize()));
    EXPECT_TRUE (saved (processor) == refused[3].bytes) << "the newer refused state is the host's";

    // Four channels and no hosted plug-in, so the accepted state differs visibly from the routed
    // project.
    auto other = host::makeRoutedProjectState (rig.device.uid, rig.device.name, 4, std::nullopt);
    const auto accepted = rig.encode (other);
    processor.setStateInformation (accepted.getData(), int (accepted.getSize()));
    const auto afterAccepted = decoded (saved (processor));
    ASSERT_TRUE (afterAccepted.has_value());
    EXPECT_EQ (afterAccepted->instanceUuid, other.instanceUuid);
    EXPECT_EQ (afterAccepted->routing.logicalChannels.size(), 4u);
    EXPECT_FALSE (report (processor).contains ("Refused project state"));
    // Neither the refused restores nor the accepted one count as a change the host must hear of.
    EXPECT_EQ (notices.count, 0) << "no restore tells the host of a change";
    processor.removeListener (&notices);
}

TEST (RefusedProjectState, AStateOverTheSizeBoundIsNotKeptAndTheReportSaysWhy)
{
    ProcessorRig rig;
    auto& processor = *rig.processor;
    rig.restoreRoutedProject (false);
    const auto running = processor.getProjectState();
    // One byte over the encoded-size bound, all zeros.
    juce::MemoryBlock oversized (PluginProjectState::maximumEncodedSize + 1, true);
    processor.setStateInformation (oversized.getData(), int (oversized.getSize()));

    const auto text = report (processor);
    EXPECT_TRUE (text.contains ("Restore message: Project state was rejected; the prior valid intent was retained. "
                                "The project-state payload size is invalid."))
        << text;
    // The report quotes the size and the bound: 93672793 is maximumEncodedSize plus one and
    // 93672792 is the bound, so this text must follow that constant.
    EXPECT_TRUE (text.contains ("Refused project state: not kept, its 93672793 bytes exceed the 93672792-byte bound; "
                                "project saves write the current setup."))
        << text;
    // A state that is not kept cannot be handed back, so the save writes the unchanged running
    // setup.
    const auto setup = decoded (saved (processor));
    ASSERT_TRUE (setup.has_value());
    EXPECT_TRUE (*setup == running);
}

} // namespace
} // namespace audio_quorvelin::test
