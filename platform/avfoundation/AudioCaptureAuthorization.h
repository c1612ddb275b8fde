#pragma once

// Capture authorisation for audio input, as this build sees it. On macOS these are the
// AVCaptureDevice class methods for the audio media type; elsewhere an in-process
// stand-in whose state tests set and whose answer to a request arrives on a thread of
// its own, as the system's does.

#include <functional>
#include <thread>

namespace audio_quorvelin::avfoundation
{
/** The system's authorisation states for capture. */
enum AVAuthorizationStatus : int
{
    AVAuthorizationStatusNotDetermined = 0,
    AVAuthorizationStatusRestricted = 1,
    AVAuthorizationStatusDenied = 2,
    AVAuthorizationStatusAuthorized = 3
};

/** authorizationStatusForMediaType: with the audio media type. */
int authorizationStatusForAudio();

/** requestAccessForMediaType:completionHandler: with the audio media type. The handler is
    called once, later, on another thread. */
void requestAccessForAudio (std::function<void (bool granted)> completionHandler);

namespace scripted
{
/** Status not determined, answers "authorized" at once, no request seen; waits for every
    answer thread (held answers are released first). */
void reset();

/** The current status the system reports (any integer, to test unknown values). */
void setAuthorizationStatus (int status);

/** The status a pending request turns into when the user answers. */
void setRequestAnswer (int statusAfterAnswer);

/** While held, answers wait until releaseHeldAnswers(). */
void holdAnswers (bool hold);
void releaseHeldAnswers();

/** Requests made so far. */
int requestCount();

/** The thread that delivered the last answer. */
std::thread::id lastAnswerThread();
} // namespace scripted
} // namespace audio_quorvelin::avfoundation
