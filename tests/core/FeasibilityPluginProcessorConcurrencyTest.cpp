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
    EXPECT_GT (audio.lastPeak(), 0.05f);
}

} // namespace
} // namespace audio_quorvelin::test
