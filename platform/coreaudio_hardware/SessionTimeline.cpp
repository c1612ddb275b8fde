/*
 * Finds the time line a host program exports and records, for each device event, when it took
 * effect and when it was over. ofThisProcess looks the symbol up once per module and accepts it
 * only when its mark and size match this build's layout. The note methods set each end of a span
 * only while it is still 0, and span reads both ends back.
 */
#include "coreaudio_hardware/SessionTimeline.h"

#include <dlfcn.h>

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
    // The store happens only while the end is still 0, so the first time noted stays and any later
    // or racing call leaves it as it is; a time of 0 reads as not noted.
    spans[size_t (event)].from.compare_exchange_strong (none, fromNanoseconds, std::memory_order_acq_rel);
}

void SessionTimeline::noteEventTo (DeviceEvent event, std::int64_t toNanoseconds) noexcept
{
    std::int64_t none = 0;
    spans[size_t (event)].to.compare_exchange_strong (none, toNanoseconds, std::memory_order_acq_rel);
}

SessionTimeline::Span SessionTimeline::span (DeviceEvent event) const noexcept
{
    const auto& noted = spans[size_t (event)];
    return { noted.from.load (std::memory_order_acquire), noted.to.load (std::memory_order_acquire) };
}

} // namespace audio_quorvelin::coreaudio
