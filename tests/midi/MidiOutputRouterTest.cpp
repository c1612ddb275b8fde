/*
 * Drives MidiOutputRouter through RouterFixture and a recording MIDI system, then checks what the
 * router reports and what each endpoint received. Each test configures the router, may inject
 * failures or send delays into the recording system, and feeds it hosted MIDI blocks. It then
 * reads back getStatus(), getInventory() and the recorded bytes. The usual order is
 * replaceConfiguration, then initialise (or fixture.start), then play blocks, then wait. Sending
 * happens on a dispatch thread, so results arrive later and the tests poll with waitUntil or
 * waitForCount rather than checking at once.
 */
#include "MidiRouterTestFixture.h"

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using namespace test;
using Code = MidiOutputLifecycleErrorCode;
using Outcome = MidiOutputConfigurationResult::Outcome;

// The steps run in order against one router, so each expected epoch depends on the steps before
// it. The first acceptance gives epoch 1. The repeat and both rejections leave it at 1. Adding a
// destination is a real change and moves it to 2.
TEST (MidiOutputRouter, ConfigurationResults)
{
    RouterFixture fixture;
    auto& router = fixture.router;
    auto badName = virtualSourceOnly();
    // The leading space is what makes the name fail the safe-character rule quoted in the expected
    // message.
    badName.virtualOutputName = " padded";
    // Both calls use the identity "dest". The second also passes an enabled flag and an order of
    // 1, but the identities still collide, so validation rejects the configuration.
    auto duplicate = withDestination (withDestination (virtualSourceOnly(), "dest"), "dest", true, 1);

    struct Step
    {
        const char* label;
        MidiOutputConfiguration configuration;
        int outcome;
        MidiOutputConfigurationErrorCode code;
        std::uint64_t epoch;
        juce::String message;
    };
    using V = MidiOutputConfigurationErrorCode;
    const Step steps[] = {
        { "a first configuration", virtualSourceOnly(), Outcome::accepted, V::none, 1,
            "The MIDI output configuration was accepted." },
        { "the same again", virtualSourceOnly(), Outcome::alreadyActive, V::none, 1,
            "The MIDI output configuration is already active." },
        { "an unsafe name", badName, Outcome::rejected, V::invalidVirtualSourceName, 1,
            "The virtual MIDI source name must contain 1 to 128 safe characters." },
        { "a duplicate destination", duplicate, Outcome::rejected, V::duplicateDestinationIdentity, 1,
            "The MIDI output configuration contains a duplicate destination identity." },
        { "a destination added", withDestination (virtualSourceOnly(), "dest"), Outcome::accepted, V::none, 2,
            "The MIDI output configuration was accepted." },
    };
    for (const auto& step : steps)
    {
        // No fixture is rebuilt between steps, so a rejected configuration must leave the
        // previously accepted one in place.
        const auto result = router.replaceConfiguration (step.configuration);
        EXPECT_EQ (result.outcome, step.outcome) << step.label;
        // succeeded() is expected true for both accepted and alreadyActive, and false only for
        // rejected.
        EXPECT_EQ (result.succeeded(), step.outcome != Outcome::rejected) << step.label;
        EXPECT_EQ (result.validationCode, step.code) << step.label;
        EXPECT_EQ (result.configurationEpoch, step.epoch) << step.label;
        EXPECT_EQ (result.message, step.message) << step.label;
    }
    // The final configuration is the last accepted one; the two rejected steps never replaced it.
    EXPECT_EQ (router.getStatus().configuration, withDestination (virtualSourceOnly(), "dest"));
}

// Each case restores into a fresh fixture. A flagged or invalid saved configuration is replaced by
// allOutputsDisabled() and reported as persistedStateInvalid. A message from the caller, when
// given, becomes the status message; otherwise a generic text is used. When validation fails, the
// validator's own text is reported.
TEST (MidiOutputRouter, RestoredConfigurations)
{
    const auto invalidText = "Saved MIDI output settings were invalid and were not applied.";
    auto unsafe = virtualSourceOnly();
    // An empty name breaks the 1 to 128 character rule, so this case fails validation without
    // being flagged.
    unsafe.virtualOutputName = "";
    struct Case
    {
        const char* label;
        MidiOutputConfiguration configuration;
        bool flagged;
        juce::String message;
        MidiOutputConfigurationValidity validity;
        juce::String statusMessage;
        MidiOutputConfiguration adopted;
    };
    using Validity = MidiOutputConfigurationValidity;
    const auto disabled = MidiOutputConfiguration::allOutputsDisabled();
    const Case cases[] = {
        { "valid", virtualSourceOnly(), false, {}, Validity::valid, {}, virtualSourceOnly() },
        { "flagged, no message", virtualSourceOnly(), true, {}, Validity::persistedStateInvalid, invalidText,
            disabled },
        { "flagged with a message", virtualSourceOnly(), true, "Broken tree.", Validity::persistedStateInvalid,
            "Broken tree.", disabled },
        { "failing validation", unsafe, false, {}, Validity::persistedStateInvalid,
            "The virtual MIDI source name must contain 1 to 128 safe characters.", disabled },
    };
    for (const auto& c : cases)
    {
        RouterFixture fixture;
        // The second argument marks the saved state as already known to be bad; the third is an
        // optional message to report with it.
        fixture.router.restoreConfiguration (c.configuration, c.flagged, c.message);
        const auto status = fixture.router.getStatus();
        EXPECT_EQ (status.validity, c.validity) << c.label;
        EXPECT_EQ (status.message, c.statusMessage) << c.label;
        // The lifecycle error code follows the validity: none only when valid, otherwise
        // persistedStateInvalid.
        EXPECT_EQ (status.errorCode, c.validity == Validity::valid ? Code::none : Code::persistedStateInvalid)
            << c.label;
        EXPECT_EQ (fixture.router.getConfiguration(), c.adopted) << c.label;
        // Restoring before initialise only records the configuration, so no backend handle may be
        // open afterwards, even in the valid case.
        EXPECT_EQ (fixture.system->getOpenHandleCount(), 0) << c.label; // nothing opened
    }

    // Once the router is running, restoreConfiguration is expected to leave the live configuration
    // alone.
    RouterFixture initialised;
    initialised.start (virtualSourceOnly());
    initialised.router.restoreConfiguration (withDestination (virtualSourceOnly(), "dest"), false, {});
    EXPECT_EQ (initialised.router.getConfiguration(), virtualSourceOnly()); // ignored once running
}

// Each case sets the recording system up, starts the router and reads one status.
TEST (MidiOutputRouter, StatusOfTheVirtualSourceAndTheDestinations)
{
    using Life = MidiVirtualSourceLifecycle;
    using Dest = MidiPhysicalDestinationLifecycle;
    struct Case
    {
        const char* label;
        // setUp runs on the recording system before configuration and initialise, so any injected
        // failure is in force when initialise opens endpoints.
        std::function<void (RecordingMidiSystem&)> setUp;
        MidiOutputConfiguration configuration;
        Life virtualLifecycle;
        Code virtualCode;
        juce::String virtualMessage;
        // Each pair holds the expected destination lifecycle and its message.
        std::vector<std::pair<Dest, juce::String>> destinations; // lifecycle and message, sorted by order
        Code overallCode;
        // This is the expected unresolvedDestinationCount: destinations named in the configuration
        // but absent from the inventory.
        int unresolved;
    };
    const auto nothing = [] (RecordingMidiSystem&) {};
    // The false flag disables the destination; together with the disabled virtual output, both
    // endpoints should report disabled and no error.
    auto disabled = withDestination (virtualSourceOnly(), "dest", false);
    disabled.virtualOutputEnabled = false;
    auto renamed = virtualSourceOnly();
    // Any name other than the one the shared process-wide source requires is refused at creation,
    // with the stable-name message.
    renamed.virtualOutputName = "Zyk Quorvelin";
    const auto unavailable = "The exact physical MIDI destination is unavailable.";
    const Case cases[] = {
        { "active, destination open", nothing, withDestination (virtualSourceOnly(), "dest"), Life::active, Code::none,
            {}, { { Dest::open, {} } }, Code::none, 0 },
        { "both disabled", nothing, disabled, Life::disabled, Code::none, {}, { { Dest::disabled, {} } }, Code::none,
            0 },
        { "destination refuses to open", [] (auto& s) { s.setOpenFailure ("dest", "Busy."); },
            withDestination (virtualSourceOnly(), "dest"), Life::active, Code::none, {}, { { Dest::failed, "Busy." } },
            Code::physicalDestinationOpenFailed, 0 },
        { "destination missing, listed after the open one by order", nothing,
            withDestination (withDestination (virtualSourceOnly(), "gone", true, 2), "dest", true, 1), Life::active,
            Code::none, {}, { { Dest::open, {} }, { Dest::unresolved, unavailable } }, Code::none, 1 },
        { "a name other than the shared source's", nothing, renamed, Life::failed, Code::virtualSourceCreationFailed,
            "The Zyk Quorvelin process MIDI endpoint requires its stable generic name.", {},
            Code::virtualSourceCreationFailed, 0 },
        { "name collision", [] (auto& s) { s.setVirtualSourceFailure (Code::virtualNameCollision, "Taken."); },
            virtualSourceOnly(), Life::failed, Code::virtualNameCollision, "Taken.", {}, Code::virtualNameCollision,
            0 },
        { "destination opens another identity", [] (auto& s) { s.setOpenedIdentityOverride ("dest", "other"); },
            withDestination (virtualSourceOnly(), "dest"), Life::active, Code::none, {},
            { { Dest::failed, "The MIDI backend opened a different destination identity." } },
            Code::physicalDestinationOpenFailed, 0 },
        { "inventory failure comes before the virtual error",
            [] (auto& s) {
                // Both failures are injected at once. The virtual source keeps its own code and
                // message, while the overall errorCode reports inventoryFailed, showing that the
                // inventory failure takes precedence.
                s.setInventoryFailure (true);
                s.setVirtualSourceFailure (Code::virtualSourceCreationFailed, "No.");
            },
            virtualSourceOnly(), Life::failed, Code::virtualSourceCreationFailed, "No.", {}, Code::inventoryFailed, 0 },
    };
    for (const auto& c : cases)
    {
        RouterFixture fixture;
        c.setUp (*fixture.system);
        // Replacing the configuration alone must not create the source; the next check expects
        // notInitialised until initialise runs.
        fixture.router.replaceConfiguration (c.configuration);
        EXPECT_EQ (fixture.router.getStatus().virtualSource.lifecycle, Life::notInitialised) << c.label;
        fixture.router.initialise();

        const auto status = fixture.router.getStatus();
        EXPECT_EQ (status.virtualSource.lifecycle, c.virtualLifecycle) << c.label;
        EXPECT_EQ (status.virtualSource.errorCode, c.virtualCode) << c.label;
        EXPECT_EQ (status.virtualSource.message, c.virtualMessage) << c.label;
        // The source identity is fixed regardless of the configured name, including in the renamed
        // and failed cases.
        EXPECT_EQ (status.virtualSource.identity, "zyk-quorvelin.virtual-midi-source") << c.label;
        // An endpoint identifier exists only while the source is active; a failed or disabled
        // source has an empty one.
        EXPECT_EQ (status.virtualSource.endpointIdentifier.isNotEmpty(), c.virtualLifecycle == Life::active) << c.label;
        // ASSERT rather than EXPECT, so the loop below never indexes past the shorter vector.
        ASSERT_EQ (status.physicalDestinations.size(), c.destinations.size()) << c.label;
        // Destinations come back sorted by their order value. In the "gone" case, dest (order 1)
        // is listed before gone (order 2), even though gone was added first.
        for (size_t i = 0; i < c.destinations.size(); ++i)
        {
            EXPECT_EQ (status.physicalDestinations[i].lifecycle, c.destinations[i].first) << c.label << i;
            EXPECT_EQ (status.physicalDestinations[i].message, c.destinations[i].second) << c.label << i;
        }
        // A missing destination raises only the unresolved count and not the overall code, as in
        // the "gone" case, where the code is none and the count is 1.
        EXPECT_EQ (status.errorCode, c.overallCode) << c.label;
        EXPECT_EQ (status.unresolvedDestinationCount, c.unresolved) << c.label;
        EXPECT_EQ (status.dispatch, MidiDispatchLifecycle::running) << c.label;
        // Once initialise has finished, the applied epoch has caught up with the configuration
        // epoch.
        EXPECT_EQ (status.appliedEpoch, status.configurationEpoch) << c.label;

        // Shutdown must stop both the virtual source and the dispatch thread.
        fixture.router.shutdown();
        EXPECT_EQ (fixture.router.getStatus().virtualSource.lifecycle, Life::stopped) << c.label;
        EXPECT_EQ (fixture.router.getStatus().dispatch, MidiDispatchLifecycle::stopped) << c.label;
    }
}

// Without the process-wide wrapper the router checks the backend's endpoint itself.
TEST (MidiOutputRouter, AVirtualEndpointOfTheWrongKindIsRefused)
{
    // The router is built directly on a bare RecordingMidiBackend, so the backend's endpoint
    // reaches the router unchecked and the router must validate it itself.
    auto system = RouterFixture::makeSystem();
    // The backend answers the virtual-source request with a physicalOutput descriptor, which the
    // router must refuse.
    system->setVirtualEndpointOverride (
        MidiEndpointDescriptor { MidiEndpointKind::physicalOutput, "v", "Zyk Quorvelin MIDI", {} });
    MidiOutputRouter router (std::make_unique<RecordingMidiBackend> (system));
    router.replaceConfiguration (virtualSourceOnly());
    router.initialise();
    const auto status = router.getStatus();
    EXPECT_EQ (status.virtualSource.lifecycle, MidiVirtualSourceLifecycle::failed);
    EXPECT_EQ (status.virtualSource.errorCode, Code::virtualSourceCreationFailed);
    EXPECT_EQ (status.virtualSource.message, "The virtual MIDI backend returned an invalid endpoint identity.");
    // The refused endpoint must not leave a handle open.
    EXPECT_EQ (system->getOpenHandleCount(), 0);
}

// Checks that the router filters and sorts the reported outputs, and that the inventory generation
// moves only when the inventory really changes.
TEST (MidiOutputRouter, InventoryIsFilteredSortedAndCountedOnlyWhenItChanges)
{
    RouterFixture fixture;
    auto& system = *fixture.system;
    system.addPhysicalOutput ("b", "Bee");
    // An output with an empty identifier is expected to be filtered out of the inventory.
    system.addPhysicalOutput ("", "Nameless");
    system.addPhysicalOutput ("a", "Ay");
    // A second entry with the identifier "b" is dropped; only the first, "Bee", survives.
    system.addPhysicalOutput ("b", "Bee again");
    fixture.router.replaceConfiguration (virtualSourceOnly());
    fixture.router.initialise();

    std::vector<juce::String> listed;
    for (const auto& endpoint : fixture.router.getInventory())
        listed.push_back (endpoint.identifier + "=" + endpoint.displayName);
    // Entries are sorted by identifier; "dest" is already present in the fixture's system.
    EXPECT_EQ (listed, (std::vector<juce::String> { "a=Ay", "b=Bee", "dest=Destination" }));
    const auto generation = fixture.router.getStatus().inventoryGeneration;

    // Polling an unchanged inventory must leave the generation as it was.
    fixture.router.pollDevices();
    EXPECT_EQ (fixture.router.getStatus().inventoryGeneration, generation);

    system.removePhysicalOutput ("a");
    // Removing "a" is a real change, so one refresh increments the generation by exactly one.
    fixture.router.refreshDevices();
    EXPECT_EQ (fixture.router.getStatus().inventoryGeneration, generation + 1);

    // When listing fails, the router keeps the last good inventory ("b" and "dest", hence 2) and
    // reports inventoryFailed.
    system.setInventoryFailure (true);
    fixture.router.pollDevices();
    EXPECT_EQ (fixture.router.getInventory().size(), 2u); // kept
    EXPECT_EQ (fixture.router.getStatus().errorCode, Code::inventoryFailed);
}

TEST (MidiOutputRouter, NineNoteOnsThenAPanicGiveEightNoteOffsAndTheResets)
{
    RouterFixture fixture;
    auto configuration = withDestination (virtualSourceOnly(), "dest");
    // With the virtual output disabled, the destination is the only enabled endpoint, so all
    // output lands in "dest".
    configuration.virtualOutputEnabled = false;
    fixture.start (configuration);

    std::vector<BlockEvent> nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back ({ i, noteOn (5, 70) });
    fixture.play (nine, 0);
    ASSERT_TRUE (fixture.waitForCount ("dest", 9));

    fixture.router.panicAndRetainEndpoints();
    const auto resets = channelResets();
    // Waits for the nine note-ons, the eight note-offs the expected list holds, and the channel
    // resets.
    ASSERT_TRUE (fixture.waitForCount ("dest", 9 + 8 + resets.size()));

    auto expected = std::vector<Bytes> (9, noteOn (5, 70));
    expected.insert (expected.end(), 8, noteOff (5, 70));
    expected.insert (expected.end(), resets.begin(), resets.end());
    EXPECT_EQ (fixture.at ("dest"), expected);
    // panicAndRetainEndpoints silences notes but keeps the destination open.
    EXPECT_EQ (
        fixture.router.getStatus().physicalDestinations.at (0).lifecycle, MidiPhysicalDestinationLifecycle::open);
}

// Every trigger: a note sounds, the trigger comes, then a newer note. The destination must get
// the exact note-off, then the channel resets, before the newer note; nothing of a dropped
// block is ever sent.
TEST (MidiOutputRouter, EveryRecoveryTriggerReleasesHeldNotesBeforeAnythingNewer)
{
    // Any appearance of this note-on in the output means a block that should have been dropped was
    // sent.
    const auto marker = noteOn (0, 99); // sent only in blocks that must be dropped
    struct Case
    {
        const char* label;
        std::function<void (RouterFixture&)> triggerThenPlayNewer;
        std::vector<Bytes> noteOffs;
    };
    // Plays the newer note 62 as a one-event block at the given sample position and rate, 48 kHz
    // by default.
    const auto newer = [] (RouterFixture& f, std::uint64_t sample, double rate = 48000.0) {
        f.play ({ { 0, noteOn (0, 62) } }, sample, rate);
    };
    const Case cases[] = {
        { "new stream",
            [&] (auto& f) {
                // Preparing stream 8 with output 4 replaces the fixture's stream, which is the
                // recovery trigger here. The following play uses the same keys so its block
                // belongs to the new stream.
                f.router.prepareHostedMidiOutput (8, 4, 48000.0);
                f.play ({ { 0, noteOn (0, 62) } }, 0, 48000.0, 128, 8, 4);
            },
            { noteOff (0, 60) } },
        { "released stream",
            [&] (auto& f) {
                // After the output is released, the marker block at sample 256 has no prepared
                // stream and must be dropped; preparing again with output 9 then starts the newer
                // stream.
                f.router.releaseHostedMidiOutput (RouterFixture::outputKey);
                f.play ({ { 0, marker } }, 256);
                f.router.prepareHostedMidiOutput (RouterFixture::streamKey, 9, 48000.0);
                f.play ({ { 0, noteOn (0, 62) } }, 384, 48000.0, 128, RouterFixture::streamKey, 9);
            },
            { noteOff (0, 60) } },
        { "panic",
            [&] (auto& f) {
                f.router.panicAndRetainEndpoints();
                // The panic is followed by a re-prepare with the fixture's own keys, so the newer
                // note plays on the usual stream.
                f.router.prepareHostedMidiOutput (RouterFixture::streamKey, RouterFixture::outputKey, 48000.0);
                newer (f, 256);
            },
            { noteOff (0, 60) } },
        { "block refused by the queue",
            [&] (auto& f) {
                // Because the offset of 200 lies outside the block, the whole block is refused,
                // marker included; its own note-off is never sent either.
                f.play ({ { 0, marker }, { 200, noteOff (0, 60) } }, 256); // 200 is past the block's end
                newer (f, 384);
            },
            { noteOff (0, 60) } },
        { "block of another stream",
            [&] (auto& f) {
                // Stream token 99 does not match the prepared stream, so this block is dropped as
                // belonging to another stream.
                f.play ({ { 0, marker } }, 256, 48000.0, 128, 99);
                newer (f, 384);
            },
            { noteOff (0, 60) } },
        { "configuration change",
            [&] (auto& f) {
                // Adding a second destination changes the configuration, which must release held
                // notes before the next block.
                f.router.replaceConfiguration (
                    withDestination (withDestination (virtualSourceOnly(), "dest"), "x", true, 1));
                newer (f, 256);
            },
            { noteOff (0, 60) } },
        { "sample rate moved by 1 Hz", [&] (auto& f) { newer (f, 256, 48001.0); }, { noteOff (0, 60) } },
        { "truncated block",
            [&] (auto& f) {
                // The truncation report comes first, so the note 64 played right after goes out
                // before the recovery. Both 60 and 64 are then held, and both need note-offs.
                f.router.reportTruncatedMidiOutput (RouterFixture::outputKey, 3);
                f.play ({ { 0, noteOn (0, 64) } }, 256);
                newer (f, 384);
            },
            { noteOff (0, 60), noteOff (0, 64) } },
    };
    const auto resets = channelResets();
    for (const auto& c : cases)
    {
        RouterFixture fixture;
        fixture.start (withDestination (virtualSourceOnly(), "dest"));
        // Every case begins with note 60 on channel 0 sounding on the destination.
        fixture.play ({ { 0, noteOn (0, 60) } }, 0);
        ASSERT_TRUE (fixture.waitForCount ("dest", 1)) << c.label;

        c.triggerThenPlayNewer (fixture);
        // The newer note arriving last marks the point after which every byte can be checked.
        ASSERT_TRUE (waitUntil ([&] {
            const auto got = fixture.at ("dest");
            return ! got.empty() && got.back() == noteOn (0, 62);
        })) << c.label;

        const auto got = fixture.at ("dest");
        // At minimum: the original note-on, the expected note-offs, the resets, and the newer
        // note.
        ASSERT_GE (got.size(), 1 + c.noteOffs.size() + resets.size() + 1) << c.label;
        // Index 0 is the original note-on 60. The loop below skips past the truncated block's
        // note-on 64 when it is present, so the note-offs are read from the right place.
        size_t at = 1;
        for (const auto& held : got)
            if (held == noteOn (0, 64))
                ++at; // the truncated block's own note went out before the recovery
        for (const auto& off : c.noteOffs)
            EXPECT_EQ (got[at++], off) << c.label;
        EXPECT_EQ (
            std::vector<Bytes> (got.begin() + (std::ptrdiff_t) at, got.begin() + (std::ptrdiff_t) (at + resets.size())),
            resets)
            << c.label;
        // Between the first resets and the newer note, only further reset bytes may appear; a
        // trigger is allowed to cause more than one recovery.
        for (size_t i = at + resets.size(); i + 1 < got.size(); ++i) // further recoveries only
            EXPECT_NE (std::find (resets.begin(), resets.end(), got[i]), resets.end()) << c.label;
        // A count of zero proves that no byte of a dropped block reached the destination.
        EXPECT_EQ (std::count (got.begin(), got.end(), marker), 0) << c.label;
        EXPECT_GE (fixture.router.getStatus().diagnostics.recoveries, 1u) << c.label;
    }
}

TEST (MidiOutputRouter, APanicDuringALongWaitDropsTheWaitingBlockAndKeepsOutputsOpen)
{
    RouterFixture fixture;
    fixture.start (withDestination (virtualSourceOnly(), "dest"));
    fixture.play ({ { 0, noteOn (0, 60) } }, 0);
    ASSERT_TRUE (fixture.waitForCount ("dest", 1));

    // 240000 samples at 48 kHz puts this event five seconds after the timeline start.
    fixture.play ({ { 0, noteOn (0, 99) } }, 48000 * 5); // due five seconds later
    // The short sleep lets the dispatch thread pick up the block and start waiting for its due
    // time before the panic arrives.
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    const auto before = fixture.router.getStatus().diagnostics;
    const auto panicked = std::chrono::steady_clock::now();
    fixture.router.panicAndRetainEndpoints();

    ASSERT_TRUE (
        waitUntil ([&] { return fixture.router.getStatus().diagnostics.staleBlocks == before.staleBlocks + 1; }));
    // The panic must interrupt the wait rather than let it run out its five seconds.
    EXPECT_LT (std::chrono::steady_clock::now() - panicked, std::chrono::milliseconds (500)); // about 2 ms when idle
    // Two means the note-on 60 and its note-off, followed by the channel resets.
    ASSERT_TRUE (waitUntil ([&] { return fixture.at ("dest").size() >= 2 + channelResets().size(); }));
    const auto status = fixture.router.getStatus();
    // The only dropped event is the note-on 99 from the waiting block.
    EXPECT_EQ (status.diagnostics.eventsDropped, before.eventsDropped + 1);
    const auto got = fixture.at ("dest");
    EXPECT_EQ (std::count (got.begin(), got.end(), noteOn (0, 99)), 0);
    EXPECT_EQ (status.virtualSource.lifecycle, MidiVirtualSourceLifecycle::active);
    EXPECT_EQ (status.physicalDestinations.at (0).lifecycle, MidiPhysicalDestinationLifecycle::open);
}

// Lower bounds are exact (nothing goes out before it is due); upper bounds are generous.
TEST (MidiOutputRouter, ConsecutiveBlocksShareOneTimeline)
{
    // Checks that a second block is timed on the same timeline as the first, with no fresh anchor.
    RouterFixture fixture;
    fixture.start (withDestination (virtualSourceOnly(), "dest"));
    const auto enqueued = std::chrono::steady_clock::now();
    // The first block starts at sample 1000 and is 960 samples long, so the next block starts at
    // 1960.
    fixture.play ({ { 0, noteOn (0, 60) } }, 1000, 48000.0, 960);
    // The event at offset 480 of the block at 1960 sits at sample 2440, which is 1440 samples, or
    // 30 ms at 48 kHz, after the first event. Adding the 2 ms anchor gives the 32 ms bound below.
    fixture.play ({ { 480, noteOff (0, 60) } }, 1960, 48000.0, 960);
    ASSERT_TRUE (fixture.waitForCount ("dest", 2));

    const auto got = fixture.system->receivedBy ("dest");
    using std::chrono::milliseconds;
    // The anchor lies 2 ms after the first block was taken up; the second event is 1440 samples later.
    EXPECT_GE (got[0].received - enqueued, milliseconds (2));
    EXPECT_GE (got[1].received - enqueued, milliseconds (32));
    EXPECT_LT (got[1].received - enqueued, milliseconds (32 + 250));
}

// Checks how far the rate can drift before it counts as a change.
TEST (MidiOutputRouter, ASmallRateDriftKeepsTheAnchor)
{
    struct Case
    {
        double rate;
        bool recovers;
    };
    // A drift of 0.4 Hz keeps the anchor, while a 1 Hz change counts as a new rate and triggers
    // exactly one recovery.
    for (const auto& c : { Case { 48000.4, false }, Case { 48001.0, true } })
    {
        RouterFixture fixture;
        fixture.start (withDestination (virtualSourceOnly(), "dest"));
        fixture.play ({ { 0, noteOn (0, 60) } }, 0);
        ASSERT_TRUE (fixture.waitForCount ("dest", 1));
        const auto recoveries = fixture.router.getStatus().diagnostics.recoveries;
        // The following block at sample 128 carries the changed rate.
        fixture.play ({ { 0, noteOff (0, 60) } }, 128, c.rate);
        ASSERT_TRUE (waitUntil ([&] { return fixture.at ("dest").back() == noteOff (0, 60); })) << c.rate;
        EXPECT_EQ (fixture.router.getStatus().diagnostics.recoveries, recoveries + (c.recovers ? 1 : 0)) << c.rate;
    }
}

// The destination's first send blocks, so the block's second event (due 1 ms later) is late.
TEST (MidiOutputRouter, OnlyAnEventMoreThan100MsLateRecoversAndReanchors)
{
    // Checks that an event is re-anchored only when it is more than 100 ms late.
    struct Case
    {
        int delayMs;
        bool recovers;
    };
    for (const auto& c : { Case { 50, false }, Case { 150, true } })
    {
        RouterFixture fixture;
        auto configuration = withDestination (virtualSourceOnly(), "dest");
        configuration.virtualOutputEnabled = false;
        fixture.start (configuration);
        // Only the destination's first send is delayed, by delayMs; later sends are unaffected.
        fixture.system->setSendDelay ("dest", std::chrono::milliseconds (c.delayMs), 1);
        // The second event at offset 48 is due 1 ms after the first, so it waits behind the
        // delayed send and becomes late by roughly the delay.
        fixture.play ({ { 0, noteOn (0, 60) }, { 48, noteOn (0, 61) } }, 0);
        // Sample 528 is 11 ms from the start, 10 ms after the second event.
        fixture.play ({ { 0, noteOn (0, 62) } }, 480 + 48, 48000.0, 128); // 10 ms after the second event
        ASSERT_TRUE (waitUntil ([&] {
            return ! fixture.at ("dest").empty() && fixture.at ("dest").back() == noteOn (0, 62);
        })) << c.delayMs;

        const auto got = fixture.system->receivedBy ("dest");
        const auto status = fixture.router.getStatus();
        EXPECT_GE (status.diagnostics.lateEvents, 1u) << c.delayMs;
        // The late event was due 1 ms after the blocked one, so its lateness is a little under
        // delayMs; the 2 ms margin absorbs that and timer jitter.
        EXPECT_GE (status.diagnostics.maxLatenessMs, c.delayMs - 2.0) << c.delayMs;
        if (c.recovers)
        {
            // Note-on 60, its note-off, the resets, then the late note-on 61 and the note-on 62.
            ASSERT_EQ (got.size(), 2 + 1 + channelResets().size() + 1) << c.delayMs;
            EXPECT_EQ (got[1].bytes, noteOff (0, 60));
            // The late event is not discarded; it is sent after the recovery, just before the
            // newer note.
            EXPECT_EQ (got[got.size() - 2].bytes, noteOn (0, 61));
            // Timed from the late event (10 ms after it), not from the old anchor, which would send it
            // at once; 5 ms leaves room for a loaded machine.
            EXPECT_GE (got.back().received - got[got.size() - 2].received, std::chrono::milliseconds (5));
        }
        else
        {
            // At 50 ms late there is no recovery, so only the three note-ons arrive, in order.
            EXPECT_EQ (bytesOf (got), (std::vector<Bytes> { noteOn (0, 60), noteOn (0, 61), noteOn (0, 62) }));
        }
    }
}

// Checks that a send failure on one destination closes only that destination.
TEST (MidiOutputRouter, AFailingSendClosesOnlyThatOutput)
{
    RouterFixture fixture;
    fixture.start (withDestination (virtualSourceOnly(), "dest"));
    const auto virtualId = fixture.virtualEndpoint();
    fixture.system->setSendFailure ("dest", "Unplugged.");
    fixture.play ({ { 0, noteOn (0, 60) } }, 0);
    // The destination's sends fail, so the virtual source is the endpoint that shows the block was
    // dispatched.
    ASSERT_TRUE (fixture.waitForCount (virtualId, 1));
    // Failures raised on the dispatch thread reach the status only after serviceDispatchStatus, so
    // the checks come after this call.
    fixture.router.serviceDispatchStatus();

    auto status = fixture.router.getStatus();
    EXPECT_EQ (status.physicalDestinations.at (0).lifecycle, MidiPhysicalDestinationLifecycle::failed);
    EXPECT_EQ (status.physicalDestinations.at (0).errorCode, Code::physicalDestinationSendFailed);
    EXPECT_EQ (status.physicalDestinations.at (0).message, "Unplugged.");
    EXPECT_EQ (status.errorCode, Code::physicalDestinationSendFailed);
    EXPECT_EQ (status.lastDispatchError, "Unplugged.");
    EXPECT_EQ (status.diagnostics.outputFailures, 1u);
    EXPECT_EQ (status.virtualSource.lifecycle, MidiVirtualSourceLifecycle::active);

    fixture.system->clearSendFailure ("dest");
    // Once sends work again, the next pollDevices reconciliation reopens the failed destination.
    fixture.router.pollDevices(); // reopened at the next reconciliation
    EXPECT_EQ (
        fixture.router.getStatus().physicalDestinations.at (0).lifecycle, MidiPhysicalDestinationLifecycle::open);
}

// Checks that a send failure on the virtual source closes only the source, until the next
// reconciliation.
TEST (MidiOutputRouter, AFailingVirtualSendDropsTheSourceUntilTheNextReconciliation)
{
    RouterFixture fixture;
    fixture.start (withDestination (virtualSourceOnly(), "dest"));
    const auto virtualId = fixture.virtualEndpoint();
    fixture.system->setSendFailure (virtualId, "The port vanished.");
    fixture.play ({ { 0, noteOn (0, 60) } }, 0);
    ASSERT_TRUE (fixture.waitForCount ("dest", 1));
    fixture.router.serviceDispatchStatus();

    auto status = fixture.router.getStatus();
    EXPECT_EQ (status.virtualSource.lifecycle, MidiVirtualSourceLifecycle::failed);
    EXPECT_EQ (status.virtualSource.errorCode, Code::virtualSourceSendFailed);
    EXPECT_EQ (status.virtualSource.message, "The port vanished.");
    // Unlike the destination failure above, the virtual failure leaves the physical destination
    // open.
    EXPECT_EQ (status.physicalDestinations.at (0).lifecycle, MidiPhysicalDestinationLifecycle::open);

    // Reconciliation creates a new source rather than reviving the failed one, so the identifier
    // changes.
    fixture.router.pollDevices();
    status = fixture.router.getStatus();
    EXPECT_EQ (status.virtualSource.lifecycle, MidiVirtualSourceLifecycle::active);
    EXPECT_NE (status.virtualSource.endpointIdentifier, virtualId); // a freshly created source
}

TEST (MidiOutputRouter, ShutdownOfANeverInitialisedRouterDoesNothing)
{
    RouterFixture fixture;
    fixture.router.replaceConfiguration (virtualSourceOnly());
    const auto before = fixture.router.getStatus();
    fixture.router.shutdown();
    // Shutdown before initialise must leave the whole status unchanged, change counter included.
    EXPECT_EQ (fixture.router.getStatus(), before);
    EXPECT_EQ (before.virtualSource.lifecycle, MidiVirtualSourceLifecycle::notInitialised);
}

// Checks that the change counter moves only when the status itself changes.
TEST (MidiOutputRouter, TheStatusChangeCounterMovesOnlyWithTheStatus)
{
    RouterFixture fixture;
    fixture.router.replaceConfiguration (virtualSourceOnly());
    const auto first = fixture.router.getStatus().changeCounter;
    // Repeating the same configuration and servicing with nothing pending must not count as a
    // change.
    fixture.router.replaceConfiguration (virtualSourceOnly());
    fixture.router.serviceDispatchStatus();
    EXPECT_EQ (fixture.router.getStatus().changeCounter, first);
    fixture.router.initialise();
    EXPECT_GT (fixture.router.getStatus().changeCounter, first);
}

TEST (MidiOutputRouter, TheAudioThreadPathNeitherLocksNorAllocates)
{
    RouterFixture fixture;
    fixture.start (withDestination (virtualSourceOnly(), "dest"));
    std::vector<BlockEvent> events;
    for (int i = 0; i < 64; ++i)
        events.push_back ({ i, noteOn (i % 16, 40 + i) });
    const auto buffer = makeBuffer (events);
    const juce::MidiBuffer empty;
    AudioInputBlockContext current, stale;
    current.streamToken = RouterFixture::streamKey;
    current.sampleRate = stale.sampleRate = 48000.0;
    // The stale context's token does not match the prepared stream, so every block sent with it is
    // refused as another stream.
    stale.streamToken = 99;

    // Every router call inside the guard, including refused, empty and stale blocks and truncation
    // reports, must run without locking or allocating.
    ZQ_EXPECT_REALTIME_SAFE ({
        for (int block = 0; block < 40; ++block) // more than the queue holds: refusals too
        {
            // Blocks follow each other every 128 samples; over 40 blocks that is 5120 samples of
            // stream.
            current.firstSamplePosition = block * 128;
            fixture.router.enqueuePostProcessMidi (buffer, current, RouterFixture::outputKey, 128);
            fixture.router.enqueuePostProcessMidi (empty, current, RouterFixture::outputKey, 128);
            fixture.router.enqueuePostProcessMidi (buffer, stale, RouterFixture::outputKey, 128);
            fixture.router.reportTruncatedMidiOutput (RouterFixture::outputKey, 2);
        }
    });
    // 40 blocks of 64 events, spread over 107 ms of stream, arrive at once: the ring refuses some.
    const auto diagnostics = fixture.router.getStatus().diagnostics;
    // Some blocks are accepted, but the dispatch thread cannot drain 40 full blocks before they
    // all arrive, so at least one refusal must occur.
    EXPECT_GT (diagnostics.blocksEnqueued, 0u);
    EXPECT_GE (diagnostics.queueFullRefusals, 1u);
    // Each refused full block drops all 64 of its events, which sets the lower bound on
    // eventsDropped.
    EXPECT_GE (diagnostics.eventsDropped, 64u * diagnostics.queueFullRefusals);
}

// The controller may report a truncation after it handed the block on; the next callback's
// enqueue (made for every block, empty or not) then asks for the recovery after that block.
TEST (MidiOutputRouter, ATruncationReportedAfterItsBlockIsRecoveredAfterThatBlock)
{
    RouterFixture fixture;
    fixture.start (withDestination (virtualSourceOnly(), "dest"));
    fixture.play ({ { 0, noteOn (0, 60) }, { 1, noteOn (0, 64) } }, 0);
    // The truncation of 5 events is reported after the block was played, so the router cannot
    // attach it to that block directly.
    fixture.router.reportTruncatedMidiOutput (RouterFixture::outputKey, 5);
    // The empty block still goes through enqueue, and that enqueue carries the recovery request.
    // Notes 60 and 64 from the first block are therefore released after it.
    fixture.play ({}, 128);

    const auto resets = channelResets();
    ASSERT_TRUE (fixture.waitForCount ("dest", 4 + resets.size()));
    // Both held notes get note-offs in the order they were struck, followed by the channel resets.
    auto expected = std::vector<Bytes> { noteOn (0, 60), noteOn (0, 64), noteOff (0, 60), noteOff (0, 64) };
    expected.insert (expected.end(), resets.begin(), resets.end());
    EXPECT_EQ (fixture.at ("dest"), expected);
    // eventsDropped equals the reported truncation count of 5; the empty block adds nothing.
    EXPECT_EQ (fixture.router.getStatus().diagnostics.eventsDropped, 5u);
}

// Without the process-wide wrapper any name may be used: a rename closes the old source, with
// its notes released, before the new one is asked for.
TEST (MidiOutputRouter, RenamingTheVirtualSourceReleasesTheOldOneFirst)
{
    auto system = RouterFixture::makeSystem();
    // Built on a bare backend so that a name other than the shared one is allowed.
    MidiOutputRouter router (std::make_unique<RecordingMidiBackend> (system));
    router.replaceConfiguration (virtualSourceOnly());
    router.initialise();
    // Preparing the stream sends the channel resets to the current source, which the wait below
    // counts.
    router.prepareHostedMidiOutput (RouterFixture::streamKey, RouterFixture::outputKey, 48000.0);
    const auto oldSource = router.getStatus().virtualSource.endpointIdentifier;
    ASSERT_TRUE (waitUntil ([&] { return system->receivedBy (oldSource).size() == channelResets().size(); }));
    router.getStatus();
    // Clearing the record so that the indexes checked at the end cover only what follows.
    system->clearReceived();

    AudioInputBlockContext context;
    context.streamToken = RouterFixture::streamKey;
    context.sampleRate = 48000.0;
    router.enqueuePostProcessMidi (makeBuffer ({ { 0, noteOn (1, 50) } }), context, RouterFixture::outputKey, 128);
    ASSERT_TRUE (waitUntil ([&] { return system->receivedBy (oldSource).size() == 1; }));

    auto renamed = virtualSourceOnly();
    renamed.virtualOutputName = "Other Name";
    // The router is initialised, so the rename is applied at once inside replaceConfiguration.
    router.replaceConfiguration (renamed);
    const auto status = router.getStatus();
    EXPECT_EQ (status.virtualSource.lifecycle, MidiVirtualSourceLifecycle::active);
    EXPECT_NE (status.virtualSource.endpointIdentifier, oldSource);
    EXPECT_EQ (system->getVirtualSourcesCreated(), 2);
    // Only the new source remains open once the rename has finished.
    EXPECT_EQ (system->getOpenHandleCount(), 1); // the old source is closed
    const auto old = bytesOf (system->receivedBy (oldSource));
    ASSERT_FALSE (old.empty());
    // Index 0 is the note-on 50; the next byte on the old source must be its note-off, sent before
    // that source was closed.
    EXPECT_EQ (old[1], noteOff (1, 50));
}

} // namespace
} // namespace audio_quorvelin
