/*
 * Tests of the real JUCE MIDI backend on a machine with no ALSA sequencer device; both skip when
 * one exists. The first calls the backend directly and checks its endpoint identity, an empty
 * inventory with no error, and the exact codes and messages for a failed virtual source and an
 * unopenable destination. The second builds a production router around the process backend and
 * checks two things. Its status reports the failure while dispatch keeps running. An event
 * enqueued afterwards is counted as dropped through to panic, poll and shutdown.
 */
#include "MidiRouterTestFixture.h"

#include "midi/FeasibilityProcessMidiEndpoint.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace audio_quorvelin
{
namespace
{
using Code = MidiOutputLifecycleErrorCode;

// The sequencer's device node decides the skip, since an opened sequencer would change every
// expected code below.
bool machineHasMidiSequencer() { return std::filesystem::exists ("/dev/snd/seq"); }

// The build machines have no sound devices: JUCE's ALSA sequencer cannot be opened, and the
// real backend must say so in its codes and messages without throwing.
TEST (JuceMidiOutputBackend, FailsCleanlyWithoutAMidiSystem)
{
    if (machineHasMidiSequencer())
        GTEST_SKIP() << "this machine has an ALSA sequencer";

    const auto backend = makeJuceMidiOutputBackend();
    EXPECT_EQ (backend->processEndpointAuthorityIdentity(), productionProcessEndpointAuthorityIdentity());

    // An empty device list is not an error: the code stays none.
    const auto inventory = backend->enumeratePhysicalOutputs();
    EXPECT_EQ (inventory.code, Code::none);
    EXPECT_TRUE (inventory.endpoints.empty());

    const auto created = backend->createVirtualSource (processMidiSourceName);
    EXPECT_EQ (created.handle, nullptr);
    EXPECT_EQ (created.code, Code::virtualSourceCreationFailed);
    EXPECT_EQ (created.message, "JUCE could not create the requested virtual MIDI source.");

    // The requested identifier is quoted in the failure message.
    const auto opened = backend->openPhysicalOutput ("hw:9");
    EXPECT_EQ (opened.handle, nullptr);
    EXPECT_EQ (opened.code, Code::physicalDestinationOpenFailed);
    EXPECT_EQ (opened.message, "JUCE could not open physical MIDI destination 'hw:9'.");
}

TEST (JuceMidiOutputBackend, TheProductionRouterReportsTheFailureAndKeepsWorking)
{
    if (machineHasMidiSequencer())
        GTEST_SKIP() << "this machine has an ALSA sequencer";

    MidiOutputRouter router (makeFeasibilityProcessMidiOutputBackend (nullptr));
    router.replaceConfiguration (test::withDestination (test::virtualSourceOnly(), "hw:9"));
    router.initialise();

    auto status = router.getStatus();
    // The virtual source ends up failed, with the same code and text the backend returned
    // directly.
    EXPECT_EQ (status.virtualSource.lifecycle, MidiVirtualSourceLifecycle::failed);
    EXPECT_EQ (toString (status.virtualSource.lifecycle), "Failed");
    EXPECT_EQ (status.virtualSource.errorCode, Code::virtualSourceCreationFailed);
    EXPECT_EQ (status.virtualSource.message, "JUCE could not create the requested virtual MIDI source.");
    ASSERT_EQ (status.physicalDestinations.size(), 1u);
    // The configured destination stays unresolved rather than failed, and dispatch keeps running.
    EXPECT_EQ (status.physicalDestinations[0].lifecycle, MidiPhysicalDestinationLifecycle::unresolved);
    EXPECT_EQ (status.dispatch, MidiDispatchLifecycle::running);

    // MIDI still flows into the router and is dropped for want of an output, never thrown.
    router.prepareHostedMidiOutput (5, 1, 48000.0);
    // Only the stream token and sample rate are set. They match what prepareHostedMidiOutput was
    // given, key 5 at 48 kHz.
    AudioInputBlockContext context;
    context.streamToken = 5;
    context.sampleRate = 48000.0;
    router.enqueuePostProcessMidi (test::makeBuffer ({ { 0, test::noteOn (0, 60) } }), context, 1, 128);
    // The single note-on is expected to be counted as dropped. The wait must succeed before panic,
    // poll and shutdown are run.
    ASSERT_TRUE (test::waitUntil ([&] { return router.getStatus().diagnostics.eventsDropped == 1; }));
    router.panicAndRetainEndpoints();
    router.pollDevices();
    router.shutdown();
    // After shutdown the failed source reports stopped.
    EXPECT_EQ (router.getStatus().virtualSource.lifecycle, MidiVirtualSourceLifecycle::stopped);
}

} // namespace
} // namespace audio_quorvelin
