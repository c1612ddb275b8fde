#include "coreaudio_hardware/SessionTimeline.h"

#include <dlfcn.h>

#include <algorithm>

namespace audio_quorvelin::coreaudio
{

SessionTimeline* SessionTimeline::ofThisProcess()
{
    // Once per module: the host's program defines it before anything runs, or never.
    static SessionTimeline* const found = [] {
        auto* symbol = static_cast<SessionTimeline*> (::dlsym (RTLD_DEFAULT, sessionTimelineSymbol));
        return symbol != nullptr && symbol->mark == expectedMark && symbol->size == sizeof (SessionTimeline) ? symbol
                                                                                                             : nullptr;
    }();
    return found;
}

void SessionTimeline::noteEventFrom (DeviceEvent event, std::int64_t fromNanoseconds) noexcept
{
    std::int64_t none = 0;
    spans[size_t (event)].from.compare_exchange_strong (none, fromNanoseconds, std::memory_order_acq_rel);
}

void SessionTimeline::noteEventTo (DeviceEvent event, std::int64_t toNanoseconds) noexcept
{
    std::int64_t none = 0;
    spans[size_t (event)].to.compare_exchange_strong (none, toNanoseconds, std::memory_order_acq_rel);
}

void SessionTimeline::noteLateWakeup (std::int64_t dueNanoseconds, std::int64_t lateMicroseconds) noexcept
{
    if (lateMicroseconds <= lateMicrosecondsNoted)
        return;
    const auto slot = lateWakeupsTaken.fetch_add (1, std::memory_order_relaxed);
    if (slot >= lateWakeupCapacity)
        return;
    auto& entry = wakeups[size_t (slot)];
    entry.dueNanoseconds.store (dueNanoseconds, std::memory_order_relaxed);
    entry.lateMicroseconds.store (lateMicroseconds, std::memory_order_relaxed);
    entry.written.store (true, std::memory_order_release);
}

SessionTimeline::Span SessionTimeline::span (DeviceEvent event) const noexcept
{
    const auto& noted = spans[size_t (event)];
    return { noted.from.load (std::memory_order_acquire), noted.to.load (std::memory_order_acquire) };
}

std::vector<SessionTimeline::LateWakeup> SessionTimeline::lateWakeups() const
{
    const auto taken = std::min (lateWakeupsTaken.load (std::memory_order_acquire), lateWakeupCapacity);
    std::vector<LateWakeup> noted;
    for (int i = 0; i < taken; ++i)
        if (const auto& entry = wakeups[size_t (i)]; entry.written.load (std::memory_order_acquire))
            noted.push_back ({ entry.dueNanoseconds.load (std::memory_order_relaxed),
                entry.lateMicroseconds.load (std::memory_order_relaxed) });
    return noted;
}

} // namespace audio_quorvelin::coreaudio
