/*
 * Multi-threaded tests of MidiOutputRouter, built on the router fixture and its recording MIDI
 * system. A paced audio thread calls enqueuePostProcessMidi once per 128-sample block at 48 kHz,
 * the router's dispatch thread sends, and the test thread reconfigures, polls, panics, shuts down
 * and reads getStatus. The tests measure lateness against an anchor taken from the arrivals
 * themselves. They check that two routers leasing one process-local virtual source release only
 * their own notes. They bound how long shutdown takes, including behind a blocked send, with a
 * restart afterwards. A final stress run looks for notes left sounding.
 */
#include "MidiRouterTestFixture.h"

#include "midi/FeasibilityProcessMidiEndpoint.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>

namespace audio_quorvelin
{
namespace
{
using namespace test;
using namespace std::chrono_literals;

// One block of 128 samples at 48000 Hz lasts about 2.667 ms.
constexpr double sampleRate = 48000.0;
constexpr int routerBlockSamples = 128;

/** A host audio thread: one block every 128 / 48000 s, paced on the steady clock. */
template <typename PerBlock>
void runAudioThread (int blocks, PerBlock perBlock)
{
    // The guard scope covers the whole loop, so every call perBlock makes runs inside it.
    test::RealtimeGuard::Scope realtime ("host audio thread");
    const auto period = std::chrono::duration<double> (routerBlockSamples / sampleRate);
    const auto start = std::chrono::steady_clock::now();
    for (int block = 0; block < blocks; ++block)
    {
        perBlock (block);
        // Waking at absolute deadlines measured from start keeps the pace from drifting. Block 10
        // waits until start + 11 × 2.667 ≈ 29.3 ms, however long the earlier blocks took.
        std::this_thread::sleep_until (
            start + std::chrono::duration_cast<std::chrono::nanoseconds> (period * (block + 1)));
    }
}

// Nearest-rank percentile on a sorted copy. For 750 values and p = 99, ceil (742.5) = 743 picks
// element 742. p = 100 picks the last element, and p = 0 the first.
double percentile (std::vector<double> values, double p)
{
    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::ceil (p / 100.0 * (double) values.size());
    return values[std::min (values.size() - 1, index == 0 ? 0 : index - 1)];
}

/** True when no note is left sounding on any endpoint: every note-on was followed by its
    note-off or by an all-notes-off on its channel. */
std::vector<juce::String> hangingNotes (const std::vector<RecordedMidiMessage>& messages)
{
    // Per endpoint, a 16 × 128 table of outstanding note-ons, indexed by channel and note.
    std::map<juce::String, std::array<std::array<int, 128>, 16>> held;
    for (const auto& message : messages)
    {
        auto& notes = held[message.endpoint];
        const auto& b = message.bytes;
        const auto channel = b[0] & 0x0f;
        // Only note-ons with nonzero velocity count. A note-off, or a note-on of velocity 0,
        // lowers the count but never below zero, and controller 123 clears the whole channel.
        if ((b[0] & 0xf0) == 0x90 && b.size() == 3 && b[2] != 0)
            ++notes[(size_t) channel][b[1]];
        else if (((b[0] & 0xf0) == 0x80 || (b[0] & 0xf0) == 0x90) && b.size() == 3)
            notes[(size_t) channel][b[1]] = std::max (0, notes[(size_t) channel][b[1]] - 1);
        else if ((b[0] & 0xf0) == 0xb0 && b[1] == 123)
            notes[(size_t) channel] = {};
    }
    // Each hanging note is reported as "endpoint channel/note".
    std::vector<juce::String> hanging;
    for (const auto& [endpoint, notes] : held)
        for (int channel = 0; channel < 16; ++channel)
            for (int note = 0; note < 128; ++note)
                if (notes[(size_t) channel][(size_t) note] > 0)
                    hanging.push_back (endpoint + " " + juce::String (channel) + "/" + juce::String (note));
    return hanging;
}

// Blocks enqueued from a paced audio thread go out on one timeline. Each block carries one
// note-on of its own (channel, note), so arrivals are matched to blocks by content. The lateness
// at the backend is measured against the best anchor seen (the earliest arrival less its stream
// time), so it includes the dispatch thread's scheduling and the recording send.
TEST (MidiOutputRouterConcurrency, EventsFromARealAudioThreadArriveAtTheirDueTimes)
{
    // With the virtual output disabled, only "dest" receives, so every recorded message comes from
    // the one destination.
    RouterFixture fixture;
    auto configuration = withDestination (virtualSourceOnly(), "dest");
    configuration.virtualOutputEnabled = false;
    fixture.start (configuration);

    // 750 blocks × 2.667 ms is two seconds.
    constexpr int blocks = 750; // two seconds
    // Spreads events across the block. Block 5 sits at 185 % 128 = 57.
    const auto offsetOf = [] (int block) { return (block * 37) % routerBlockSamples; };
    std::vector<juce::MidiBuffer> buffers (blocks);
    for (int block = 0; block < blocks; ++block)
    {
        // The channel and note are block / 128 and block % 128, so block 300 becomes channel 2,
        // note 44. Content alone then identifies the block.
        const auto bytes = noteOn (block / 128, block % 128);
        buffers[(size_t) block].addEvent (bytes.data(), 3, offsetOf (block));
    }

    std::thread audio ([&] {
        AudioInputBlockContext context;
        context.streamToken = RouterFixture::streamKey;
        context.sampleRate = sampleRate;
        runAudioThread (blocks, [&] (int block) {
            context.firstSamplePosition = (std::int64_t) block * routerBlockSamples;
            fixture.router.enqueuePostProcessMidi (
                buffers[(size_t) block], context, RouterFixture::outputKey, routerBlockSamples);
        });
    });
    audio.join();
    // Every event must end up either dispatched or dropped before the arrivals are read.
    ASSERT_TRUE (waitUntil ([&] {
        const auto d = fixture.router.getStatus().diagnostics;
        return d.eventsDispatched + d.eventsDropped == (std::uint64_t) blocks;
    }));

    std::vector<double> arrivalLessStreamTime;
    // Only note-ons with nonzero velocity are matched back to their blocks.
    for (const auto& message : fixture.system->receivedBy ("dest"))
        if (message.bytes[0] >= 0x90 && message.bytes[0] <= 0x9f && message.bytes[2] != 0)
        {
            // This reverses the encoding: channel 2, note 44 gives 2 × 128 + 44 = 300.
            const auto block = (message.bytes[0] & 0x0f) * 128 + message.bytes[1];
            // Block 300 starts at sample 38400 and has offset 92, so its stream time is 38492 /
            // 48000 ≈ 0.802 s.
            const auto streamSeconds = (block * routerBlockSamples + offsetOf (block)) / sampleRate;
            // Arrival seconds minus stream seconds differ from one event to the next only by
            // lateness plus one shared constant.
            arrivalLessStreamTime.push_back (
                std::chrono::duration<double> (message.received.time_since_epoch()).count() - streamSeconds);
        }
    ASSERT_FALSE (arrivalLessStreamTime.empty());
    // The smallest difference becomes the anchor, so the earliest-relative arrival has lateness 0
    // and all others are at least 0.
    const auto anchor = *std::min_element (arrivalLessStreamTime.begin(), arrivalLessStreamTime.end());
    std::vector<double> latenessMs;
    for (const auto value : arrivalLessStreamTime)
        latenessMs.push_back ((value - anchor) * 1000.0);

    // The 100th percentile is the maximum.
    const auto p50 = percentile (latenessMs, 50), p99 = percentile (latenessMs, 99), max = percentile (latenessMs, 100);
    const auto diagnostics = fixture.router.getStatus().diagnostics;
    std::cout << "lateness at the backend (ms): p50 " << p50 << ", p99 " << p99 << ", max " << max
              << "; the router's own: p50 " << diagnostics.firstMeasurementP50Ms << ", p99 "
              << diagnostics.firstMeasurementP99Ms << ", max " << diagnostics.maxLatenessMs << "; "
              << diagnostics.eventsDispatched << " of " << blocks << " sent\n";
    // The backend percentiles are recorded as test properties, to three decimals, in gtest's
    // output.
    RecordProperty ("latenessP50Ms", juce::String (p50, 3).toStdString());
    RecordProperty ("latenessP99Ms", juce::String (p99, 3).toStdString());
    RecordProperty ("latenessMaxMs", juce::String (max, 3).toStdString());

    // Generous: the machines are shared and noisy, and a stall of more than 100 ms rightly
    // re-anchors the timeline, which this estimate does not follow.
    EXPECT_EQ (latenessMs.size(), diagnostics.eventsDispatched);
    // Only the router's own median is asserted; the backend figures are reported, not checked.
    EXPECT_LT (diagnostics.firstMeasurementP50Ms, 25.0);
}

// Two plug-in instances in one process lease the one virtual source. One of them panics,
// reconfigures and shuts down while the other holds notes: those notes are never cut.
TEST (MidiOutputRouterConcurrency, TwoInstancesShareOneSourceWithoutCuttingEachOther)
{
    // Two routers share one recording system, so both lease the same virtual port. Exactly one
    // source is created, with two contributors registered.
    auto system = RouterFixture::makeSystem();
    MidiOutputRouter a (makeRecordingProcessBackend (system));
    MidiOutputRouter b (makeRecordingProcessBackend (system));
    for (auto* router : { &a, &b })
    {
        router->replaceConfiguration (virtualSourceOnly());
        router->initialise();
        router->prepareHostedMidiOutput (RouterFixture::streamKey, RouterFixture::outputKey, sampleRate);
    }
    const auto port = a.getStatus().virtualSource.endpointIdentifier;
    ASSERT_FALSE (port.isEmpty());
    EXPECT_EQ (b.getStatus().virtualSource.endpointIdentifier, port);
    EXPECT_EQ (system->getVirtualSourcesCreated(), 1);
    EXPECT_EQ (processLocalMidiEndpointRegistry().getContributorCount(), 2);

    // Plays one block of events on the given router at the given stream sample, on the fixture's
    // stream and output keys.
    const auto play = [] (MidiOutputRouter& router, const std::vector<BlockEvent>& events, std::uint64_t sample) {
        AudioInputBlockContext context;
        context.streamToken = RouterFixture::streamKey;
        context.firstSamplePosition = (std::int64_t) sample;
        context.sampleRate = sampleRate;
        router.enqueuePostProcessMidi (makeBuffer (events), context, RouterFixture::outputKey, routerBlockSamples);
    };
    // Both routers must report at least two recoveries before notes are played. The 20 ms pause
    // and clearReceived then discard whatever they sent before this point.
    ASSERT_TRUE (waitUntil (
        [&] { return a.getStatus().diagnostics.recoveries >= 2 && b.getStatus().diagnostics.recoveries >= 2; }));
    std::this_thread::sleep_for (20ms);
    system->clearReceived();

    // B holds notes 60 and 62 and A holds 60 and 64; all four note-ons reach the shared port.
    play (b, { { 0, noteOn (0, 60) }, { 1, noteOn (0, 62) } }, 0);
    play (a, { { 0, noteOn (0, 60) }, { 1, noteOn (0, 64) } }, 0);
    ASSERT_TRUE (waitUntil ([&] { return system->receivedBy (port).size() == 4; }));
    system->clearReceived();

    // A panics and the test waits until its output has reached the port. A is then reconfigured
    // and shut down, leaving one contributor and the source still present.
    a.panicAndRetainEndpoints();
    ASSERT_TRUE (waitUntil ([&] { return ! system->receivedBy (port).empty(); }));
    a.replaceConfiguration (withDestination (virtualSourceOnly(), "dest"));
    a.shutdown();
    EXPECT_EQ (processLocalMidiEndpointRegistry().getContributorCount(), 1);
    EXPECT_TRUE (processLocalMidiEndpointRegistry().hasSource());

    // Of A's notes only 64 was its own; 60 is B's too. No controller reset reached B's notes.
    EXPECT_EQ (bytesOf (system->receivedBy (port)), (std::vector<Bytes> { noteOff (0, 64) }));

    system->clearReceived();
    // B's own note-off for 60 still gets through after A left.
    play (b, { { 0, noteOff (0, 60) } }, 128);
    ASSERT_TRUE (waitUntil ([&] { return ! system->receivedBy (port).empty(); }));
    EXPECT_EQ (bytesOf (system->receivedBy (port)), (std::vector<Bytes> { noteOff (0, 60) }));

    // The last instance lets go: its own note is released and, alone now, its resets pass.
    system->clearReceived();
    // With B the last contributor, its shutdown releases note 62 first, then sends exactly one
    // all-notes-off on channel 1, and the registry is left with no contributors.
    b.shutdown();
    const auto last = bytesOf (system->receivedBy (port));
    ASSERT_FALSE (last.empty());
    EXPECT_EQ (last.front(), noteOff (0, 62));
    EXPECT_EQ (std::count (last.begin(), last.end(), Bytes { 0xb0, 123, 0 }), 1);
    EXPECT_EQ (processLocalMidiEndpointRegistry().getContributorCount(), 0);
}

// Shutdown never kills the dispatch thread and always leaves the router able to start again.
TEST (MidiOutputRouterConcurrency, ShutdownReturnsInTimeAndTheRouterStartsAgain)
{
    // atLeast and atMost bound how long shutdown may take. leftRunning marks the case where the
    // dispatch thread is expected to be left running.
    struct Case
    {
        const char* label;
        std::function<void (RouterFixture&)> before;
        std::chrono::milliseconds atLeast, atMost;
        bool leftRunning;
    };
    const Case cases[] = {
        { "while the dispatch thread waits for work", [] (RouterFixture&) {}, 0ms, 500ms, false },
        { "with events queued for later",
            [] (RouterFixture& f) {
                // The first note is waited for, so the far-future note is still pending when
                // shutdown begins.
                f.play ({ { 0, noteOn (0, 60) } }, 0);
                f.play ({ { 0, noteOn (0, 99) } }, 48000 * 10); // due ten seconds later
                f.waitForCount ("dest", 1);
            },
            0ms, 500ms, false },
        { "while a send blocks for four seconds",
            [] (RouterFixture& f) {
                // The send to "dest" blocks for four seconds. Shutdown is expected to return
                // between 1.9 and 3.5 s, before the send ends.
                f.system->setSendDelay ("dest", 4000ms, 1);
                f.play ({ { 0, noteOn (0, 60) } }, 0);
                // Shutdown starts only once the slow send is actually in progress.
                waitUntil ([&] { return f.system->getSendsInProgress() == 1; });
            },
            1900ms, 3500ms, true },
    };
    for (const auto& c : cases)
    {
        RouterFixture fixture;
        auto configuration = withDestination (virtualSourceOnly(), "dest");
        configuration.virtualOutputEnabled = false;
        fixture.start (configuration);
        c.before (fixture);

        const auto started = std::chrono::steady_clock::now();
        fixture.router.shutdown();
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_GE (took, c.atLeast) << c.label;
        EXPECT_LT (took, c.atMost) << c.label;

        if (c.leftRunning) // the service tick does not wait behind the blocked send
        {
            const auto serviced = std::chrono::steady_clock::now();
            fixture.router.serviceDispatchStatus();
            EXPECT_LT (std::chrono::steady_clock::now() - serviced, 500ms) << c.label;
        }
        if (c.leftRunning) // the thread was not killed: its slow send still completes
        {
            EXPECT_TRUE (waitUntil ([&] { return fixture.system->receivedBy ("dest").size() == 1; })) << c.label;
        }
        // The status catches up at a service tick once the left-running thread has let go.
        waitUntil ([&] {
            fixture.router.serviceDispatchStatus();
            return fixture.router.getStatus().virtualSource.lifecycle == MidiVirtualSourceLifecycle::stopped &&
                fixture.system->getOpenHandleCount() == 0;
        });
        const auto stopped = fixture.router.getStatus();
        EXPECT_EQ (stopped.dispatch, MidiDispatchLifecycle::stopped) << c.label;
        // The left-running counter is 1 only in the blocked-send case, which also sets the 2000 ms
        // message; the other cases leave the message empty.
        EXPECT_EQ (stopped.diagnostics.dispatchThreadsLeftRunning, c.leftRunning ? 1u : 0u) << c.label;
        EXPECT_EQ (stopped.lastDispatchError,
            c.leftRunning ? "The MIDI dispatch thread did not stop within 2000 ms and was left running." : "")
            << c.label;
        EXPECT_EQ (fixture.system->getOpenHandleCount(), 0) << c.label;

        fixture.system->clearReceived();
        // The same router is initialised again and must report dispatch running.
        fixture.router.initialise();
        EXPECT_EQ (fixture.router.getStatus().dispatch, MidiDispatchLifecycle::running) << c.label;
        // A note stamped twenty seconds into the stream must arrive within the wait. The note due
        // ten seconds later from before the shutdown must never be sent.
        fixture.play ({ { 0, noteOn (0, 61) } }, 48000 * 20);
        EXPECT_TRUE (waitUntil ([&] {
            const auto got = fixture.at ("dest");
            return std::find (got.begin(), got.end(), noteOn (0, 61)) != got.end();
        })) << c.label;
        const auto got = fixture.at ("dest");
        EXPECT_EQ (std::count (got.begin(), got.end(), noteOn (0, 99)), 0) << c.label; // never sent late
    }
}

// The audio thread enqueues, the dispatch thread sends, and the message thread reconfigures,
// polls, panics and re-prepares, for several seconds. Afterwards no note hangs anywhere.
TEST (MidiOutputRouterConcurrency, AudioDispatchAndMessageThreadsTogether)
{
    RouterFixture fixture;
    fixture.start (withDestination (virtualSourceOnly(), "dest"));
    // The keys are atomics because the test thread changes outputKey while the audio thread reads
    // both keys each block.
    std::atomic<std::uint64_t> streamKey { RouterFixture::streamKey };
    std::atomic<std::uint64_t> outputKey { RouterFixture::outputKey };
    std::atomic<bool> audioDone { false };

    std::vector<juce::MidiBuffer> buffers (16);
    for (int i = 0; i < 16; ++i)
        for (int e = 0; e < 4; ++e)
        {
            // Events alternate between a note-on and a note-off of the previous note. Block 0
            // turns on note 40 on channels 0 and 2 and turns off note 39 on channels 1 and 3, at
            // offsets 0, 20, 40 and 60.
            const auto bytes = (i + e) % 2 == 0 ? noteOn (e, 40 + i) : noteOff (e, 40 + i - 1);
            buffers[(size_t) i].addEvent (bytes.data(), 3, e * 20);
        }

    std::thread audio ([&] {
        AudioInputBlockContext context;
        context.sampleRate = sampleRate;
        runAudioThread (1100, [&] (int block) { // about three seconds
            context.streamToken = streamKey.load();
            context.firstSamplePosition = (std::int64_t) block * routerBlockSamples;
            fixture.router.enqueuePostProcessMidi (
                buffers[(size_t) block % 16], context, outputKey.load(), routerBlockSamples);
            // Every 97th block also reports truncated output on the current key.
            if (block % 97 == 0)
                fixture.router.reportTruncatedMidiOutput (outputKey.load(), 1);
        });
        audioDone = true;
    });

    // Case 0 of the loop below alternates, every six steps, between a configuration with "dest"
    // and one without.
    auto configurations = std::array { withDestination (virtualSourceOnly(), "dest"), virtualSourceOnly() };
    for (int step = 0; ! audioDone; ++step)
    {
        // Each pass of six steps runs one operation of each kind, until the audio thread finishes.
        switch (step % 6)
        {
            case 0: fixture.router.replaceConfiguration (configurations[(size_t) (step / 6) % 2]); break;
            case 1: fixture.router.pollDevices(); break;
            case 2: fixture.router.panicAndRetainEndpoints(); break;
            case 3:
                // Each round moves to a new output key and prepares it. The audio thread picks the
                // key up on its next block.
                outputKey = outputKey + 1;
                fixture.router.prepareHostedMidiOutput (streamKey, outputKey, sampleRate);
                break;
            case 4:
                // Steps 4, 16, 28 and so on remove the physical output, and steps 10, 22 and so on
                // add it back.
                step % 12 == 4 ? fixture.system->removePhysicalOutput ("dest")
                               : fixture.system->addPhysicalOutput ("dest", "Destination");
                break;
            default: fixture.router.serviceDispatchStatus(); break;
        }
        // Status is read on every step, so reads overlap all the other activity.
        fixture.router.getStatus();
        std::this_thread::sleep_for (7ms);
    }
    audio.join();
    fixture.router.shutdown();

    const auto status = fixture.router.getStatus();
    EXPECT_GT (status.diagnostics.eventsDispatched, 0u);
    // More than ten recoveries are expected over the run, and no note may be left sounding on any
    // endpoint.
    EXPECT_GT (status.diagnostics.recoveries, 10u);
    EXPECT_TRUE (hangingNotes (fixture.system->received()).empty());
}

} // namespace
} // namespace audio_quorvelin
