#pragma once

#include "midi/MidiOutputRouter.h"

#include <vector>

namespace audio_quorvelin
{

/** The router's dispatch thread: takes blocks from the queue, turns each event's sample position
    into a steady-clock due time, waits for it and sends the event.

    Its timeline (the anchor) and the count of recovery requests it has served are its own, so a
    thread that a shutdown had to leave running never shares them with its successor. After any
    call that may have blocked, it checks whether it should exit before it touches the queue
    again, so a left-running thread never consumes alongside the new one. */
class MidiOutputRouter::DispatchThread final : public juce::Thread
{
public:
    explicit DispatchThread (MidiOutputRouter& owner);

    /** Before start: a fresh timeline, and every recovery requested so far counts as served. */
    void prepareToStart (std::uint64_t recoveryRequests) noexcept;

    void run() override;

    /** One step: a pending recovery, or one whole block; false when there was nothing to do. */
    bool dispatchOne();

private:
    struct Anchor
    {
        bool valid = false;
        std::uint64_t sample = 0;
        std::uint64_t streamKey = 0;
        std::uint64_t outputKey = 0;
        double sampleRate = 0.0;
        std::int64_t timeNanoseconds = 0; // steady clock
    };

    bool serveRecovery();
    bool recoveryPending() const noexcept;
    void recoverUnderLock();
    bool anchorFits (const HostedMidiEventBlock& block) const noexcept;
    std::int64_t dueTime (std::uint64_t streamSample) const noexcept;
    void recordLateness (std::int64_t latenessNanoseconds) noexcept;
    void recordQueueWait (const HostedMidiEventBlock& block) noexcept;
    void discardRest (const HostedMidiEventBlock& block, std::uint32_t fromEvent) noexcept;

    MidiOutputRouter& router;
    Anchor anchor;
    std::uint64_t servedRecoveryRequests = 0;
    std::vector<juce::uint8> scratch; // one event's bytes, so a send never reads the queue's slot
};

std::int64_t steadyNowNanoseconds() noexcept;

} // namespace audio_quorvelin
