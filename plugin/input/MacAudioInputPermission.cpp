/*
 * Reads and requests the user's audio-capture permission through the system's authorisation calls
 * and translates the system's status numbers into AudioInputPermissionState. currentState reads
 * the status on each call. request answers at once when the status is already decided; otherwise
 * it asks the system and reads the status again once the system replies. The class holds no state,
 * so each call goes back to the system.
 */
#include "input/MacAudioInputPermission.h"

#include "avfoundation/AudioCaptureAuthorization.h"

namespace audio_quorvelin
{
// Any value outside the named states, unknown included, falls to the default and reads as unknown.
juce::String toString (AudioInputPermissionState state)
{
    switch (state)
    {
        case AudioInputPermissionState::notDetermined: return "not determined";
        case AudioInputPermissionState::denied: return "denied";
        case AudioInputPermissionState::restricted: return "restricted";
        case AudioInputPermissionState::granted: return "granted";
        case AudioInputPermissionState::unknown:
        default: return "unknown";
    }
}

AudioInputPermissionState mapAudioCaptureAuthorizationStatus (int systemStatus)
{
    // The system numbers its states differently: restricted is 1 there, denied 2.
    switch (systemStatus)
    {
        case avfoundation::AVAuthorizationStatusNotDetermined: return AudioInputPermissionState::notDetermined;
        case avfoundation::AVAuthorizationStatusRestricted: return AudioInputPermissionState::restricted;
        case avfoundation::AVAuthorizationStatusDenied: return AudioInputPermissionState::denied;
        case avfoundation::AVAuthorizationStatusAuthorized: return AudioInputPermissionState::granted;
        default: return AudioInputPermissionState::unknown;
    }
}

AudioInputPermissionState MacAudioInputPermission::currentState() const
{
    return mapAudioCaptureAuthorizationStatus (avfoundation::authorizationStatusForAudio());
}

void MacAudioInputPermission::request (std::function<void (AudioInputPermissionState)> completion)
{
    jassert (completion != nullptr);
    // In a build where the assertion is off, an empty completion is dropped and the request does
    // nothing.
    if (! completion)
        return;

    const auto status = avfoundation::authorizationStatusForAudio();
    if (status != avfoundation::AVAuthorizationStatusNotDetermined)
    {
        completion (mapAudioCaptureAuthorizationStatus (status));
        return;
    }
    // The answer's granted flag is not used: the status read afterwards tells denied
    // and restricted apart.
    avfoundation::requestAccessForAudio ([completion = std::move (completion)] (bool) {
        // This runs on whatever thread the system replies on, so the completion moved in must cope
        // with that thread.
        completion (mapAudioCaptureAuthorizationStatus (avfoundation::authorizationStatusForAudio()));
    });
}

std::unique_ptr<AudioInputPermission> makeMacAudioInputPermission()
{
    return std::make_unique<MacAudioInputPermission>();
}
} // namespace audio_quorvelin
