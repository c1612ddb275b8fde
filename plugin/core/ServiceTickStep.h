#pragma once

#include <cstdint>

namespace audio_quorvelin
{

/** How often the processor's service tick runs (per second) whenever it has work to follow. */
inline constexpr int serviceTickHz = 20;

/** The steps of the processor's 20 Hz service tick, in the order one tick runs them. Each step
    reads what the steps before it left: the pipeline step sees the acquisition just polled, a
    completed preset open or user load is synchronised and stored in the same tick, and the
    watchdog judges the tick's own acquisition snapshot. */
enum class ServiceTickStep : std::int32_t
{
    noticeHostSuspension,
    pollAcquisition,
    serviceAutomaticAcquisition,
    updateBridgeHealth,
    pollPipeline,
    completePresetOpen,
    completeHostedUserLoad,
    reopenRestoredHostedPlugin,
    synchronizeRoutedStream,
    storeLoadedHostedConfiguration, // then the processor slot and a legacy routing migration
    publishLatency,
    notifyAcquisitionIntent,
    hostStallWatchdog
};

} // namespace audio_quorvelin
