#include "core/ProcessorTestSupport.h"

#include <gtest/gtest.h>

namespace audio_quorvelin::test
{
namespace
{

// Host audio thread, device IO thread, message thread (timer, pipeline, hosted plug-in) and a
// host thread saving and restoring state all at once.
TEST (FeasibilityPluginProcessorConcurrency, StateCallsFromAHostThreadWhileAudioRuns)
{
    ProcessorRig rig;
    rig.restoreRoutedProject (true, FixtureFormat::inProcessAudioUnit);
    rig.processor->prepareToPlay (48000.0, 256);
    HostAudioThread audio (*rig.processor, 256, 48000.0);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return audio.lastPeak() > 0.05f; }, processorWait));

    std::atomic<bool> done { false };
    std::thread host ([&] {
        for (int i = 0; i < 20; ++i)
        {
            juce::MemoryBlock saved;
            rig.processor->getStateInformation (saved);
            if (i % 5 == 4)
            {
                const juce::String garbage = "not a state";
                rig.processor->setStateInformation (garbage.toRawUTF8(), int (garbage.getNumBytesAsUTF8()));
            }
        }
        done = true;
    });
    EXPECT_TRUE (pumpMessagesUntil ([&] { return done.load(); }, std::chrono::seconds (30)));
    host.join();
    const auto snapshot = rig.processor->getProductionRuntimeSnapshot (false);
    EXPECT_EQ (snapshot.projectRestoresRejected, 4);
    EXPECT_EQ (snapshot.acquisition.phase, FeasibilityAcquisitionPhase::active) << "rejected states leave input alone";
    EXPECT_TRUE (audio.soundsAbove (0.05f));
}

// JUCE's VST3 client on Linux deletes the processor on the host's thread while that thread holds
// the message manager's lock (the message thread waits meanwhile): the teardown runs right there,
// and every message-thread step of it (the MIDI router's panic and shutdown among them) must
// accept a lock holder as the message thread. With assertions on, one that does not fails here.
TEST (FeasibilityPluginProcessorConcurrency, HostThreadHoldingTheMessageLockDestroysARunningProcessor)
{
    ProcessorRig rig;
    rig.restoreRoutedProject (true, FixtureFormat::inProcessAudioUnit);
    rig.processor->prepareToPlay (48000.0, 256);
    {
        HostAudioThread audio (*rig.processor, 256, 48000.0);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return audio.lastPeak() > 0.05f; }, processorWait));
        audio.stop();
    }
    rig.processor->releaseResources();

    std::atomic<bool> destroyed { false };
    std::atomic<bool> lockHeld { false };
    std::thread host ([&] {
        const juce::MessageManagerLock lock;
        lockHeld = lock.lockWasGained();
        rig.processor.reset();
        destroyed = true;
    });
    EXPECT_TRUE (pumpMessagesUntil ([&] { return destroyed.load(); }, processorWait));
    host.join();
    EXPECT_TRUE (lockHeld.load());
    EXPECT_FALSE (holdsInputDevice (rig.controller->getSnapshot().phase)) << "the teardown ran on the lock holder";
}

} // namespace
} // namespace audio_quorvelin::test
