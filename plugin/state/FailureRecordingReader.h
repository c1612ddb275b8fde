#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace audio_quorvelin
{

/** What every reader of saved state shares: a step that fails leaves its one sentence in the
    caller's error text and answers false, or nothing, so that the read stops at the first
    failure and nothing partial is returned. */
class FailureRecordingReader
{
protected:
    explicit FailureRecordingReader (juce::String& errorText)
        : error (errorText)
    {}

    std::nullopt_t fail (const juce::String& message)
    {
        failed (message);
        return std::nullopt;
    }

    bool failed (const juce::String& message)
    {
        error = message;
        return false;
    }

    juce::String& error;
};

} // namespace audio_quorvelin
