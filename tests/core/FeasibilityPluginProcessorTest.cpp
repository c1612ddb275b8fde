/*
 * Checks the processor's host-facing behaviour through a fresh ProcessorRig per test, or per loop
 * pass in the last test. It covers which bus layouts it accepts, its fixed name, program and
 * bypass parameter, and that blocks come out silent and empty of MIDI whether bypassed or not. It
 * also covers that bad state data is rejected while the prior project state is kept, and that
 * saved state restores the same intent in another rig. The last test checks that a bypass toggled
 * while input is stopped leaves no stop behind, so a later Start holds.
 */
#include "core/ProcessorTestSupport.h"
#include "core/ProductionPluginStatus.h"

#include <gtest/gtest.h>

namespace audio_quorvelin::test
{
namespace
{

using Set = juce::AudioChannelSet;

// Adds the buses in list order, so an empty list gives that side no bus at all, as the "no input
// bus" case needs.
juce::AudioProcessor::BusesLayout layout (std::vector<Set> ins, std::vector<Set> outs)
{
    juce::AudioProcessor::BusesLayout result;
    for (const auto& s : ins)
        result.inputBuses.add (s);
    for (const auto& s : outs)
        result.outputBuses.add (s);
    return result;
}

TEST (FeasibilityPluginProcessor, AcceptsMonoToMonoStereoToStereoAndMonoToStereoOnly)
{
    ProcessorRig rig;
    // Only the first three cases are expected to be accepted: one bus each way, with a mono or
    // stereo input feeding an output at least as wide.
    const struct
    {
        const char* name;
        juce::AudioProcessor::BusesLayout layout;
        bool supported;
    } cases[] = {
        { "mono -> mono", layout ({ Set::mono() }, { Set::mono() }), true },
        { "stereo -> stereo", layout ({ Set::stereo() }, { Set::stereo() }), true },
        { "mono -> stereo", layout ({ Set::mono() }, { Set::stereo() }), true },
        { "stereo -> mono", layout ({ Set::stereo() }, { Set::mono() }), false },
        { "disabled input", layout ({ Set::disabled() }, { Set::stereo() }), false },
        { "disabled output", layout ({ Set::stereo() }, { Set::disabled() }), false },
        { "quad", layout ({ Set::quadraphonic() }, { Set::quadraphonic() }), false },
        { "5.1 -> stereo", layout ({ Set::create5point1() }, { Set::stereo() }), false },
        { "no input bus", layout ({}, { Set::stereo() }), false },
        { "two input buses", layout ({ Set::mono(), Set::mono() }, { Set::stereo() }), false },
        { "two output buses", layout ({ Set::stereo() }, { Set::stereo(), Set::stereo() }), false },
    };
    // EXPECT rather than ASSERT, so every case runs and each failure carries its case's name.
    for (const auto& c : cases)
        EXPECT_EQ (rig.processor->isBusesLayoutSupported (c.layout), c.supported) << c.name;
}

TEST (FeasibilityPluginProcessor, AnswersAsAnEffectThatTakesMidiAndHasOneProgram)
{
    ProcessorRig rig;
    auto& p = *rig.processor;
    EXPECT_EQ (p.getName(), "Zyk Quorvelin");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // Three is past the only program; the current program must stay 0 rather than follow the
    // request.
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), juce::String());
    // The cast fails to null if the bypass is not a boolean parameter; ASSERT_NE stops the test
    // before it is dereferenced.
    auto* bypass = dynamic_cast<juce::AudioParameterBool*> (p.getBypassParameter());
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getParameterID(), "feasibilityBypass");
    EXPECT_EQ (bypass->getName (32), "Bypass");
    EXPECT_FALSE (bypass->get());
    // Two channels on each side match the stereo-to-stereo layout accepted above.
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

TEST (FeasibilityPluginProcessor, BlocksAreSilentAndNeverSendMidiToTheHostAndCallsOfNoSamplesAreNoBlocks)
{
    ProcessorRig rig;
    auto& p = *rig.processor;
    // The prepared block size equals the buffer length below, so each call is one full block.
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // Two passes: the bypass parameter is set to 0.0, then to 1.0.
    for (int bypassed = 0; bypassed < 2; ++bypassed)
    {
        buffer.clear();
        // Only channel 0 carries 0.5, so a magnitude of zero proves the processor cleared the
        // input rather than passed it through.
        for (int n = 0; n < 256; ++n)
            buffer.setSample (0, n, 0.5f);
        // A note-on at sample 0 on each pass; the block must leave the buffer empty, so no MIDI
        // reaches the host.
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
        p.getBypassParameter()->setValueNotifyingHost (float (bypassed));
        p.processBlock (buffer, midi);
        EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f) << "bypassed " << bypassed;
        EXPECT_TRUE (midi.isEmpty()) << "bypassed " << bypassed;

        // A call of no samples, as a VST3 host flushes parameters with, is no block.
        juce::AudioBuffer<float> none (2, 0);
        // Queued before the zero-sample calls, so the empty buffer afterwards shows that those
        // calls also drop MIDI.
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
        p.processBlock (none, midi);
        p.processBlockBypassed (none, midi);
        EXPECT_TRUE (midi.isEmpty()) << "bypassed " << bypassed;
    }
    // Each pass makes one 256-sample call and two zero-sample calls. Only the two full calls
    // count, and only the one made with the parameter at 1.0 counts as bypassed, even though it
    // went through processBlock.
    const auto snapshot = p.getProductionRuntimeSnapshot (false);
    EXPECT_EQ (snapshot.hostProcessCount, 2) << "calls of no samples are not counted";
    EXPECT_EQ (snapshot.hostBypassedProcessCount, 1) << "bypass set on the parameter is honoured in processBlock";
}

TEST (FeasibilityPluginProcessor, AHostileStateIsRejectedAndThePriorStateKept)
{
    ProcessorRig rig;
    auto& p = *rig.processor;
    // Restores a project routed to the rig's device, so the state that must survive is not the
    // empty default.
    rig.restoreRoutedProject (false);
    const auto before = p.getProjectState();
    ASSERT_EQ (before.selectedDeviceUid, rig.device.uid);

    juce::MemoryBlock valid = rig.encode (before);
    // Half of a valid encoding: it starts like a real state but cannot be decoded whole.
    juce::MemoryBlock truncated (valid.getData(), valid.getSize() / 2);
    const juce::String garbage = "definitely not a project state";
    const struct
    {
        const char* name;
        const void* data;
        int size;
    } cases[] = {
        { "empty", nullptr, 0 },
        { "negative size", valid.getData(), -5 },
        { "garbage", garbage.toRawUTF8(), int (garbage.getNumBytesAsUTF8()) },
        { "truncated", truncated.getData(), int (truncated.getSize()) },
    };
    // Incremented inside each comparison, so the nth case expects n rejections in all. A case that
    // is accepted, or counted twice, shifts every later expectation.
    std::int64_t rejected = 0;
    for (const auto& c : cases)
    {
        p.setStateInformation (c.data, c.size);
        const auto snapshot = p.getProductionRuntimeSnapshot (false);
        EXPECT_EQ (snapshot.projectRestoresRejected, ++rejected) << c.name;
        EXPECT_TRUE (snapshot.lastProjectRestoreRejected) << c.name;
        EXPECT_TRUE (snapshot.projectRestoreMessage.startsWith (
            "Project state was rejected; the prior valid intent was retained. "))
            << c.name;
        // The project state after each rejection must equal the one taken before any of them.
        EXPECT_TRUE (p.getProjectState() == before) << c.name;
    }
}

TEST (FeasibilityPluginProcessor, SavedStateRestoresToTheSameIntent)
{
    ProcessorRig rig;
    rig.restoreRoutedProject (false);
    juce::MemoryBlock saved;
    rig.processor->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);

    ProcessorRig other;
    // A separate rig that never had the project, so equality can only come from the saved bytes.
    other.processor->setStateInformation (saved.getData(), int (saved.getSize()));
    EXPECT_TRUE (other.processor->getProjectState() == rig.processor->getProjectState());
    EXPECT_EQ (other.processor->getProductionRuntimeSnapshot (false).projectRestoreMessage,
        "Project intent restored inertly. Refresh and Start Audio Input remain explicit.");
}

// Bypass turned on and off while input is stopped, the service tick polling in between or not:
// the status says bypassed only while bypass is on, the input is not left suspended by a bypass
// (whose device list the editor stops refreshing), and a Start right after it holds.
TEST (FeasibilityPluginProcessor, ABypassOnAndOffWhileInputIsStoppedLeavesNoStopBehind)
{
    const juce::String bypassedStatus = "Audio Input stopped because Zyk Quorvelin is bypassed";
    // The same scenario runs once with the service timer called after each bypass change and once
    // without, since the outcome must not depend on a poll in between.
    for (const bool tickBetween : { true, false })
    {
        SCOPED_TRACE (tickBetween ? "ticks between" : "no tick between");
        ProcessorRig rig;
        rig.restoreRoutedProject (false);
        auto& processor = *rig.processor;
        processor.setAutoAcquisitionEnabledFromUser (false); // input starts at the user's Start alone
        processor.prepareToPlay (rate, block);
        ASSERT_TRUE (processor.refreshAcquisitionDevices());
        const auto ticks = [&] {
            if (tickBetween)
                processor.timerCallback();
        };
        // Reads the status through the presentation built from the runtime snapshot.
        const auto status = [&] {
            return makeProductionPluginPresentation (processor.getProductionRuntimeSnapshot (false)).status;
        };
        auto& bypass = *processor.getBypassParameter();

        bypass.setValueNotifyingHost (1.0f);
        ticks();
        EXPECT_EQ (status(), bypassedStatus);
        bypass.setValueNotifyingHost (0.0f);
        ticks();
        // Once bypass is off, the bypassed status must be gone even without a tick.
        EXPECT_NE (status(), bypassedStatus);
        const auto stopped = processor.getAcquisitionSnapshot();
        EXPECT_FALSE (holdsInputDevice (stopped.phase)) << toString (stopped.phase);
        EXPECT_NE (stopped.phase, FeasibilityAcquisitionPhase::suspended);
        EXPECT_EQ (stopped.stopReason, FeasibilityAcquisitionStopReason::none);

        // The Start must be accepted. The first pump waits up to processorWait for input to become
        // active. The second expects it to stay active: it returns false only if "not active"
        // never held within 300 ms.
        ASSERT_TRUE (processor.requestAcquisitionEnabledFromUser (true));
        EXPECT_TRUE (pumpMessagesUntil ([&] { return acquisitionActive (processor); }, processorWait))
            << processor.getAcquisitionSnapshot().statusMessage;
        EXPECT_FALSE (
            pumpMessagesUntil ([&] { return ! acquisitionActive (processor); }, std::chrono::milliseconds (300)))
            << "the start holds: " << processor.getAcquisitionSnapshot().statusMessage;
    }
}

} // namespace
} // namespace audio_quorvelin::test
