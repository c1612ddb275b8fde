#pragma once

// The stand-in device's host-time pulses as they come out of the clock bridge: the device's
// frames of one pulse, interpolated by the bridge's own resampling kernel (host/OutputGaps.h
// takes them out of an output by this shape).

#include "coreaudio_hardware/ScriptedCoreAudioHardware.h"
#include "host/OutputGaps.h"
#include "input/FeasibilityBandlimitedKernel.h"

#include <cmath>
#include <cstdint>
#include <memory>

namespace audio_quorvelin::host
{

/** A pulse of the device's "pulses" of every `periodFrames` at `deviceRate`, as the bridge
    plays it at `outputRate`. The kernel is the one for rates that differ (the bridge's clock
    correction keeps them apart by a little), whose low-pass rings a few frames either side of
    the pulse's own edges: the shape reaches that much further. */
inline KnownPulseShape bridgedPulseShape (std::int64_t periodFrames, double deviceRate, double outputRate)
{
    auto kernel = std::make_shared<FeasibilityBandlimitedKernel>();
    kernel->configure (deviceRate / outputRate * (1.0 + 1.0e-6));
    constexpr int ringing = 12; // device frames beyond the pulse's edges where the kernel rings
    KnownPulseShape shape;
    shape.halfWidth = (coreaudio::ScriptedChannelSignal::pulseHalfWidth + ringing) * outputRate / deviceRate;
    shape.at = [kernel, periodFrames, deviceRate, outputRate] (double frames, double phase) {
        // The output frame `frames` from the pulse's centre reads the device's frames around it,
        // which fall `phase` of a frame before that centre: the kernel's row for where it falls
        // between two of them.
        const auto position = phase + frames * deviceRate / outputRate;
        const auto whole = std::floor (position);
        const auto* row = kernel->row (std::min (FeasibilityBandlimitedKernel::phaseCount - 1,
            int ((position - whole) * FeasibilityBandlimitedKernel::phaseCount)));
        double sum = 0.0;
        for (int tap = 0; tap < kernel->getTaps(); ++tap)
        {
            const auto frame = whole - phase - kernel->getHistory() + tap; // from the pulse's centre
            if (std::abs (frame) <= coreaudio::ScriptedChannelSignal::pulseHalfWidth)
                sum += double (row[tap]) *
                    coreaudio::ScriptedChannelSignal::pulseAt (
                        periodFrames, 1.0f, deviceRate, frame / deviceRate * 1.0e9);
        }
        return sum;
    };
    return shape;
}

} // namespace audio_quorvelin::host
