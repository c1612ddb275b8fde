/*
 * These tests exercise the process-wide MIDI source that makeFeasibilityProcessMidiOutputBackend
 * builds over an inner recording backend and a ProcessLocalMidiEndpointRegistry. Several backends
 * sharing one registry lease handles to a single virtual source, and the port sees one merged
 * stream. Note-ons and note-offs are counted per channel and note across leases, so a note-off
 * reaches the port only when no other holder is left. The tests also cover refusal of wrong names
 * or endpoints, panics bracketed by recovery, note-offs sent when a lease is released, failures
 * that drop the source until every lease is gone, replacement of an abandoned source, and lease
 * ids that wrap past zero.
 */
#include "RecordingMidiBackend.h"

#include "midi/FeasibilityProcessMidiEndpoint.h"

#include <gtest/gtest.h>

#include <limits>

namespace audio_quorvelin
{
namespace
{
using test::noteOff;
using test::noteOn;
using Bytes = std::vector<juce::uint8>;

/** Two instances over one recording system, leasing from a registry of the test's own. */
struct TwoInstances
{
    // Members are initialised in declaration order, so system and registry must stay above the
    // backends that makeBackend builds from them, and the backends above the handles leased from
    // them; destruction runs the other way, releasing both leases before the registry goes.
    std::shared_ptr<test::RecordingMidiSystem> system = std::make_shared<test::RecordingMidiSystem>();
    ProcessLocalMidiEndpointRegistry registry;
    std::unique_ptr<MidiOutputBackend> backendA = makeBackend();
    std::unique_ptr<MidiOutputBackend> backendB = makeBackend();
    std::unique_ptr<MidiOutputHandle> a = lease (*backendA);
    std::unique_ptr<MidiOutputHandle> b = lease (*backendB);

    std::unique_ptr<MidiOutputBackend> makeBackend()
    {
        return makeFeasibilityProcessMidiOutputBackend (
            std::make_unique<test::RecordingMidiBackend> (system), registry);
    }

    // A failed lease records a test failure but does not stop the test; the handle, null in that
    // case, is moved out of the result.
    static std::unique_ptr<MidiOutputHandle> lease (MidiOutputBackend& backend)
    {
        auto result = backend.createVirtualSource (processMidiSourceName);
        EXPECT_NE (result.handle, nullptr) << result.message;
        return std::move (result.handle);
    }

    // The error text is dropped; only whether the send succeeded is returned.
    static bool send (MidiOutputHandle& handle, const Bytes& bytes)
    {
        juce::String error;
        return handle.sendMessage (bytes.data(), (int) bytes.size(), error);
    }

    // Every message the recording system received since the last clearReceived, as byte vectors in
    // arrival order.
    std::vector<Bytes> port() const { return test::bytesOf (system->received()); }
};

TEST (ProcessMidiEndpoint, LeasingRefusesOtherNamesAndInvalidSources)
{
    const auto invalidEndpoint = "The process MIDI backend returned an invalid generic endpoint.";
    const auto wrongName = "The Zyk Quorvelin process MIDI endpoint requires its stable generic name.";
    struct Case
    {
        const char* label;
        juce::String name;
        std::optional<MidiEndpointDescriptor> endpoint;
        MidiOutputLifecycleErrorCode innerCode;
        juce::String expectedMessage;
    };
    using Kind = MidiEndpointKind;
    const auto none = MidiOutputLifecycleErrorCode::none;
    // Only processMidiSourceName is accepted; an inner endpoint of physical kind, with an empty
    // identifier or with another display name is refused as invalid; an inner failure keeps its
    // own code and message, while every other refusal reports virtualSourceCreationFailed.
    const Case cases[] = {
        { "the per-instance default name", "Zyk Quorvelin", std::nullopt, none, wrongName },
        { "a trailing blank", "Zyk Quorvelin MIDI ", std::nullopt, none, wrongName },
        { "empty", "", std::nullopt, none, wrongName },
        { "physical kind", processMidiSourceName,
            MidiEndpointDescriptor { Kind::physicalOutput, "v", processMidiSourceName, {} }, none, invalidEndpoint },
        { "empty identifier", processMidiSourceName,
            MidiEndpointDescriptor { Kind::applicationVirtualSource, "", processMidiSourceName, {} }, none,
            invalidEndpoint },
        { "other display name", processMidiSourceName,
            MidiEndpointDescriptor { Kind::applicationVirtualSource, "v", "Zyk Quorvelin", {} }, none,
            invalidEndpoint },
        { "inner collision", processMidiSourceName, std::nullopt, MidiOutputLifecycleErrorCode::virtualNameCollision,
            "taken" },
    };
    for (const auto& c : cases)
    {
        auto system = std::make_shared<test::RecordingMidiSystem>();
        system->setVirtualEndpointOverride (c.endpoint);
        if (c.innerCode != none)
            system->setVirtualSourceFailure (c.innerCode, c.expectedMessage);
        ProcessLocalMidiEndpointRegistry registry;
        auto backend =
            makeFeasibilityProcessMidiOutputBackend (std::make_unique<test::RecordingMidiBackend> (system), registry);

        const auto result = backend->createVirtualSource (c.name);
        EXPECT_EQ (result.handle, nullptr) << c.label;
        EXPECT_EQ (
            result.code, c.innerCode != none ? c.innerCode : MidiOutputLifecycleErrorCode::virtualSourceCreationFailed)
            << c.label;
        EXPECT_EQ (result.message, c.expectedMessage) << c.label;
        // A refusal must leave the registry with no source and no contributor.
        EXPECT_FALSE (registry.hasSource()) << c.label;
        EXPECT_EQ (registry.getContributorCount(), 0) << c.label;
        EXPECT_EQ (system->getOpenHandleCount(), 0) << c.label; // a refused source is closed again
    }
}

// Each case: messages sent by instance A or B, and what must reach the one port.
TEST (ProcessMidiEndpoint, NoteArbitrationBetweenInstances)
{
    struct Step
    {
        char instance;
        Bytes bytes;
    };
    struct Case
    {
        const char* label;
        std::vector<Step> steps;
        std::vector<Bytes> port;
    };
    // Both note-ons of a shared note reach the port, but only the note-off that leaves no holder
    // does: in the first case A's note-off is swallowed because B still holds note 60 on channel
    // 0.
    const Case cases[] = {
        { "a shared note ends with the last holder's note-off",
            { { 'A', noteOn (0, 60) }, { 'B', noteOn (0, 60) }, { 'A', noteOff (0, 60) }, { 'B', noteOff (0, 60) } },
            { noteOn (0, 60), noteOn (0, 60), noteOff (0, 60) } },
        { "a note-off nobody holds passes", { { 'A', noteOff (3, 10) } }, { noteOff (3, 10) } },
        { "a note-off from a non-holder is swallowed while another holds it",
            { { 'A', noteOn (1, 64) }, { 'B', noteOff (1, 64) } }, { noteOn (1, 64) } },
        { "velocity 0 counts as a note-off",
            { { 'A', noteOn (0, 60) }, { 'B', noteOn (0, 60) }, { 'A', noteOn (0, 60, 0) },
                { 'B', noteOn (0, 60, 0) } },
            { noteOn (0, 60), noteOn (0, 60), noteOn (0, 60, 0) } },
        { "other messages pass unchanged", { { 'A', { 0xb0, 7, 100 } }, { 'B', { 0xc2, 5 } } },
            { { 0xb0, 7, 100 }, { 0xc2, 5 } } },
        { "channels are separate", { { 'A', noteOn (0, 60) }, { 'B', noteOn (1, 60) }, { 'A', noteOff (0, 60) } },
            { noteOn (0, 60), noteOn (1, 60), noteOff (0, 60) } },
    };
    // Each case starts from a fresh pair of instances, so no held counts carry over between cases.
    for (const auto& c : cases)
    {
        TwoInstances instances;
        for (const auto& step : c.steps)
            EXPECT_TRUE (TwoInstances::send (step.instance == 'A' ? *instances.a : *instances.b, step.bytes))
                << c.label;
        EXPECT_EQ (instances.port(), c.port) << c.label;
    }
}

// The router's panic: note-offs, then the channel resets inside the recovery bracket.
void panic (MidiOutputHandle& handle, const std::vector<Bytes>& noteOffs)
{
    for (const auto& message : noteOffs)
        TwoInstances::send (handle, message);
    // The channel resets are sent inside beginRecovery and endRecovery; the two panic tests show
    // they reach the port only when the panicking lease is the only one.
    handle.beginRecovery();
    for (const auto& reset : test::channelResets())
        TwoInstances::send (handle, reset);
    handle.endRecovery();
}

TEST (ProcessMidiEndpoint, ALonePanicReachesThePortWhole)
{
    TwoInstances instances;
    // Releasing B leaves A as the only lease, which is what makes this a lone panic.
    instances.b.reset();
    TwoInstances::send (*instances.a, noteOn (0, 60));
    TwoInstances::send (*instances.a, noteOn (0, 62));
    TwoInstances::send (*instances.a, noteOn (0, 62)); // held twice; say the router knew of one
    // Cleared so only what the panic sends is compared.
    instances.system->clearReceived();

    panic (*instances.a, { noteOff (0, 60), noteOff (0, 62) });

    // Note 60 is released at once; A held 62 twice, so its single note-off only lowers that count
    // to one and nothing for 62 reaches the port before the resets.
    auto expected = std::vector<Bytes> { noteOff (0, 60) };
    for (const auto& reset : test::channelResets())
        expected.push_back (reset);
    EXPECT_EQ (instances.port(), expected);

    // The resets silenced the second count: a later note-on and note-off pair is plain again.
    instances.system->clearReceived();
    // Had the second count of 62 survived, this note-off would lower it to one and be swallowed
    // instead of reaching the port.
    TwoInstances::send (*instances.a, noteOn (0, 62));
    TwoInstances::send (*instances.a, noteOff (0, 62));
    EXPECT_EQ (instances.port(), (std::vector<Bytes> { noteOn (0, 62), noteOff (0, 62) }));
}

TEST (ProcessMidiEndpoint, ASharedPanicReleasesOnlyItsOwnNotesAndNoResets)
{
    TwoInstances instances;
    TwoInstances::send (*instances.a, noteOn (0, 60)); // A alone
    TwoInstances::send (*instances.a, noteOn (0, 62)); // A and B
    TwoInstances::send (*instances.b, noteOn (0, 62));
    TwoInstances::send (*instances.a, noteOn (0, 64)); // A, twice; its router tracked one
    TwoInstances::send (*instances.a, noteOn (0, 64));
    instances.system->clearReceived();

    // Note 60 is held by A alone, 62 by A and B, and 64 twice by A, while the router sends one
    // note-off for each.
    panic (*instances.a, { noteOff (0, 60), noteOff (0, 62), noteOff (0, 64) });

    // 60 goes at once; 62 is B's too; 64's last count goes in the flush; no controller resets.
    EXPECT_EQ (instances.port(), (std::vector<Bytes> { noteOff (0, 60), noteOff (0, 64) }));

    instances.system->clearReceived();
    // A let go of 62 in its panic, so B is now its only holder and its note-off passes.
    TwoInstances::send (*instances.b, noteOff (0, 62));
    EXPECT_EQ (instances.port(), (std::vector<Bytes> { noteOff (0, 62) }));
}

TEST (ProcessMidiEndpoint, ReleasingALeaseCutsOnlyUnsharedNotesAndKeepsTheSource)
{
    TwoInstances instances;
    TwoInstances::send (*instances.a, noteOn (2, 40));
    TwoInstances::send (*instances.a, noteOn (2, 41));
    TwoInstances::send (*instances.b, noteOn (2, 41));
    instances.system->clearReceived();

    // Releasing A's lease sends a note-off only for 40, which A alone held; 41 is still held by B
    // until B's lease goes.
    instances.a.reset();
    EXPECT_EQ (instances.port(), (std::vector<Bytes> { noteOff (2, 40) }));
    instances.b.reset();
    EXPECT_EQ (instances.port(), (std::vector<Bytes> { noteOff (2, 40), noteOff (2, 41) }));

    // The source stays open with no contributors, so a new lease joins it rather than creating
    // another.
    EXPECT_TRUE (instances.registry.hasSource());
    EXPECT_EQ (instances.registry.getContributorCount(), 0);
    auto again = TwoInstances::lease (*instances.backendA);
    EXPECT_EQ (instances.system->getVirtualSourcesCreated(), 1); // joined, not created anew
}

TEST (ProcessMidiEndpoint, AFailedSendLosesTheSourceUntilEveryLeaseIsReleased)
{
    TwoInstances instances;
    const auto portId = instances.a->getEndpoint().identifier;
    // The failure is set on the shared port, so both leases meet it.
    instances.system->setSendFailure (portId, "The port vanished.");

    juce::String error;
    const auto bytes = noteOn (0, 60);
    EXPECT_FALSE (instances.a->sendMessage (bytes.data(), 3, error));
    EXPECT_EQ (error, "The port vanished.");
    EXPECT_FALSE (instances.b->sendMessage (bytes.data(), 3, error));
    EXPECT_EQ (error, "The port vanished.");

    // While leases remain, a new lease is refused and reports the reason the source was lost.
    auto refused = instances.backendA->createVirtualSource (processMidiSourceName);
    EXPECT_EQ (refused.handle, nullptr);
    EXPECT_EQ (refused.code, MidiOutputLifecycleErrorCode::virtualSourceCreationFailed);
    EXPECT_EQ (refused.message, "The port vanished.");

    instances.system->clearSendFailure (portId);
    instances.a.reset();
    instances.b.reset();
    // With no lease left, the next lease creates a second source on the same system, and sending
    // works again.
    auto fresh = TwoInstances::lease (*instances.backendA);
    ASSERT_NE (fresh, nullptr);
    EXPECT_EQ (instances.system->getVirtualSourcesCreated(), 2);
    EXPECT_TRUE (TwoInstances::send (*fresh, bytes));
}

TEST (ProcessMidiEndpoint, AnAbandonedSourceOfAnotherAuthorityIsReplaced)
{
    // One registry over two recording systems, so the process-wide source can belong to either
    // system.
    ProcessLocalMidiEndpointRegistry registry;
    auto first = std::make_shared<test::RecordingMidiSystem>();
    auto second = std::make_shared<test::RecordingMidiSystem>();
    auto backendOne =
        makeFeasibilityProcessMidiOutputBackend (std::make_unique<test::RecordingMidiBackend> (first), registry);
    auto backendTwo =
        makeFeasibilityProcessMidiOutputBackend (std::make_unique<test::RecordingMidiBackend> (second), registry);

    auto leaseOne = TwoInstances::lease (*backendOne);
    auto joined = TwoInstances::lease (*backendTwo); // contributors present: joins the first system's source
    EXPECT_EQ (second->getVirtualSourcesCreated(), 0);
    leaseOne.reset();
    joined.reset();

    // With no contributors left, the first system's source is abandoned: backendTwo creates a
    // source on its own system, and the old one is closed.
    auto replaced = TwoInstances::lease (*backendTwo);
    EXPECT_EQ (second->getVirtualSourcesCreated(), 1);
    EXPECT_EQ (first->getOpenHandleCount(), 0); // the old source is closed
}

TEST (ProcessMidiEndpoint, LeaseIdZeroIsNeverIssued)
{
    auto system = std::make_shared<test::RecordingMidiSystem>();
    test::RecordingMidiBackend inner (system);
    // Starting the counter at the largest id shows how it wraps: max, then 1 and 2, with 0
    // skipped.
    ProcessLocalMidiEndpointRegistry registry (std::numeric_limits<std::uint64_t>::max());
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back (registry.lease (inner, processMidiSourceName).leaseId);
    EXPECT_EQ (ids, (std::vector<std::uint64_t> { std::numeric_limits<std::uint64_t>::max(), 1, 2 }));
    // Each lease is released again so the registry ends with no contributors.
    for (const auto id : ids)
        registry.release (id);
}

} // namespace
} // namespace audio_quorvelin

namespace audio_quorvelin
{
namespace
{
TEST (ProcessMidiEndpoint, SendFailureTexts)
{
    struct Case
    {
        const char* label;
        std::function<bool (TwoInstances&, juce::String&)> send;
        juce::String error;
        bool sourceLost;
    };
    const auto noteBytes = noteOn (0, 60);
    // An empty payload and an unknown lease id fail without touching the source; a platform
    // failure with no reason of its own gets a generic text and drops the source.
    const Case cases[] = {
        { "empty payload", [] (auto& i, auto& error) { return i.a->sendMessage (nullptr, 0, error); },
            "The shared MIDI message payload is empty.", false },
        { "no such lease", [&] (auto& i, auto& error) { return i.registry.send (999, noteBytes.data(), 3, {}, error); },
            "The process MIDI endpoint is unavailable.", false },
        { "platform failure without a reason",
            [&] (auto& i, auto& error) {
                i.system->setSendFailure (i.a->getEndpoint().identifier, {});
                return i.a->sendMessage (noteBytes.data(), 3, error);
            },
            "The process MIDI endpoint failed while sending.", true },
    };
    for (const auto& c : cases)
    {
        TwoInstances instances;
        // Starts with other text, so each case shows the error is overwritten on failure and not
        // left as it was.
        juce::String error = "stale text";
        EXPECT_FALSE (c.send (instances, error)) << c.label;
        EXPECT_EQ (error, c.error) << c.label;
        // The source is lost only in the case whose send failed on the platform.
        EXPECT_EQ (instances.registry.hasSource(), ! c.sourceLost) << c.label;
    }
}
} // namespace
} // namespace audio_quorvelin
