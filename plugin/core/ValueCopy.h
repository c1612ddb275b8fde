#pragma once

namespace audio_quorvelin
{

/** A fresh copy to assign from, so that assignment moves. Values holding a juce::MemoryBlock
    (hosted configurations, project states) are assigned this way: JUCE 7.0.5's MemoryBlock
    copy assignment hands memcpy a null pointer when the source block is empty, which is
    undefined behaviour (the sanitizer build reports it). */
template <typename Value>
Value copyOf (const Value& value)
{
    return value;
}

} // namespace audio_quorvelin
