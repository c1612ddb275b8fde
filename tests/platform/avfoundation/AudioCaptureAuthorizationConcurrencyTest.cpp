/*
 * Tests audio capture authorization against answers scripted through scripted::, which is reset
 * before and after each test. requestAccessForAudio delivers its answer to the callback on a
 * thread other than the caller's, and that answer then becomes the status. Once the status is
 * decided, a later request doesn't ask again.
 */
#include "avfoundation/AudioCaptureAuthorization.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace audio_quorvelin::avfoundation
{
namespace
{
struct AudioCaptureAuthorizationTest : ::testing::Test
{
    void SetUp() override { scripted::reset(); }
    void TearDown() override { scripted::reset(); }
};

TEST_F (AudioCaptureAuthorizationTest, RequestIsAnsweredOnAnotherThreadAndDecidesTheStatus)
{
    scripted::setRequestAnswer (AVAuthorizationStatusDenied);
    std::promise<std::pair<bool, std::thread::id>> answered;
    requestAccessForAudio ([&] (bool granted) { answered.set_value ({ granted, std::this_thread::get_id() }); });

    auto future = answered.get_future();
    ASSERT_EQ (future.wait_for (std::chrono::minutes (2)), std::future_status::ready); // a bound for a hang
    const auto [granted, thread] = future.get();
    EXPECT_FALSE (granted);
    EXPECT_NE (thread, std::this_thread::get_id());
    EXPECT_EQ (authorizationStatusForAudio(), AVAuthorizationStatusDenied);
    EXPECT_EQ (scripted::requestCount(), 1);
}

TEST_F (AudioCaptureAuthorizationTest, HeldAnswerWaitsAndADecidedStatusIsNotAskedAgain)
{
    scripted::holdAnswers (true);
    std::atomic<int> calls { 0 };
    // A grant adds 1 and a denial adds 100, so the total shows both how many answers came and
    // which kind.
    requestAccessForAudio ([&] (bool granted) { calls += granted ? 1 : 100; });
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_EQ (calls.load(), 0);
    EXPECT_EQ (authorizationStatusForAudio(), AVAuthorizationStatusNotDetermined);

    scripted::releaseHeldAnswers();
    scripted::reset(); // joins the answer thread
    EXPECT_EQ (calls.load(), 1);

    // The status is already Restricted, so the request answers false without asking, even though
    // the scripted answer is Authorized. That adds 100, for a total of 101.
    scripted::setAuthorizationStatus (AVAuthorizationStatusRestricted);
    scripted::setRequestAnswer (AVAuthorizationStatusAuthorized);
    requestAccessForAudio ([&] (bool granted) { calls += granted ? 1 : 100; });
    scripted::reset();
    EXPECT_EQ (calls.load(), 101);
}
} // namespace

} // namespace audio_quorvelin::avfoundation
