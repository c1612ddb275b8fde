/*
 * Checks the macOS input permission against a scripted AVFoundation authorization. System status
 * codes must map to states and texts. An undecided status must ask the system once and answer on
 * another thread. A decided status must answer at once without asking. The fixture resets the
 * scripted status, answer and request count before and after each test, so nothing carries over
 * between tests.
 */
#include "input/MacAudioInputPermission.h"
#include "avfoundation/AudioCaptureAuthorization.h"

#include <gtest/gtest.h>

#include <future>

namespace audio_quorvelin
{
namespace
{
struct MacAudioInputPermissionTest : ::testing::Test
{
    void SetUp() override { avfoundation::scripted::reset(); }
    void TearDown() override { avfoundation::scripted::reset(); }
};

TEST_F (MacAudioInputPermissionTest, SystemStatusesMapToThisSystemsStatesAndTexts)
{
    struct Case
    {
        int system;
        AudioInputPermissionState state;
        const char* text;
    };
    // Codes outside 0..3, here 4 and -1, must map to unknown.
    const Case cases[] = {
        { 0, AudioInputPermissionState::notDetermined, "not determined" },
        { 1, AudioInputPermissionState::restricted, "restricted" },
        { 2, AudioInputPermissionState::denied, "denied" },
        { 3, AudioInputPermissionState::granted, "granted" },
        { 4, AudioInputPermissionState::unknown, "unknown" },
        { -1, AudioInputPermissionState::unknown, "unknown" },
    };
    auto permission = makeMacAudioInputPermission();
    for (const auto& c : cases)
    {
        avfoundation::scripted::setAuthorizationStatus (c.system);
        EXPECT_EQ (permission->currentState(), c.state) << c.system;
        EXPECT_EQ (toString (permission->currentState()), c.text) << c.system;
    }
    // The state enum numbers restricted as 3 where the system uses 1, so the mapping cannot be a
    // plain cast.
    EXPECT_EQ (int (AudioInputPermissionState::restricted), 3);
    // A value outside the enum still prints as "unknown".
    EXPECT_EQ (toString (static_cast<AudioInputPermissionState> (9)), "unknown");
}

TEST_F (MacAudioInputPermissionTest, UndecidedStateAsksTheSystemAndAnswersFromItsThread)
{
    // Restricted is neither granted nor denied, so the outcome shows whether the state is read
    // again after the request.
    avfoundation::scripted::setRequestAnswer (avfoundation::AVAuthorizationStatusRestricted);
    auto permission = makeMacAudioInputPermission();
    std::promise<std::pair<AudioInputPermissionState, std::thread::id>> answer;
    // The callback runs on another thread; the promise carries its state and thread id back to
    // this one.
    permission->request ([&] (AudioInputPermissionState state) {
        answer.set_value ({ state, std::this_thread::get_id() });
    });
    auto future = answer.get_future();
    // The two-minute wait turns a callback that never comes into a failure instead of a hung test.
    ASSERT_EQ (future.wait_for (std::chrono::minutes (2)), std::future_status::ready); // a bound for a hang
    const auto [state, thread] = future.get();
    EXPECT_EQ (state, AudioInputPermissionState::restricted) << "the status is re-read, not the granted flag";
    EXPECT_NE (thread, std::this_thread::get_id());
    EXPECT_EQ (avfoundation::scripted::requestCount(), 1);
}

TEST_F (MacAudioInputPermissionTest, DecidedStateAnswersAtOnceWithoutAsking)
{
    avfoundation::scripted::setAuthorizationStatus (avfoundation::AVAuthorizationStatusDenied);
    auto permission = makeMacAudioInputPermission();
    int calls = 0;
    AudioInputPermissionState state {};
    permission->request ([&] (AudioInputPermissionState s) {
        state = s;
        ++calls;
    });
    // This is checked straight after request returns, so the callback must have run during the
    // call itself.
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (state, AudioInputPermissionState::denied);
    EXPECT_EQ (avfoundation::scripted::requestCount(), 0);
}
} // namespace

} // namespace audio_quorvelin
