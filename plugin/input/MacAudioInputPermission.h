#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace audio_quorvelin
{

/** The user's permission for audio input. */
enum class AudioInputPermissionState : std::int32_t
{
    unknown = 0,
    notDetermined = 1,
    denied = 2,
    restricted = 3,
    granted = 4
};

/** "unknown" for 0 and for any value outside 1..4. */
juce::String toString (AudioInputPermissionState state);

/** The system's capture authorisation status for audio, in this system's terms. */
AudioInputPermissionState mapAudioCaptureAuthorizationStatus (int systemStatus);

class AudioInputPermission
{
public:
    virtual ~AudioInputPermission() = default;

    virtual AudioInputPermissionState currentState() const = 0;

    /** Asks the user when the state is not yet decided, otherwise answers at once on the
        calling thread. The completion, which must not be empty, is called exactly once,
        possibly later and on a thread of the system's choosing. */
    virtual void request (std::function<void (AudioInputPermissionState)> completion) = 0;
};

/** The production permission: the system's capture authorisation for audio. Stateless. */
class MacAudioInputPermission final : public AudioInputPermission
{
public:
    AudioInputPermissionState currentState() const override;
    void request (std::function<void (AudioInputPermissionState)> completion) override;
};

std::unique_ptr<AudioInputPermission> makeMacAudioInputPermission();

} // namespace audio_quorvelin
