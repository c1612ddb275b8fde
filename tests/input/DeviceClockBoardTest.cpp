#include "input/DeviceClockBoard.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using Read = DeviceClockBoard::Read;

// The host's thread reads the last whole publication, or learns that one is under way: it never
// takes a half-written clock for a whole one, and never waits for the writer.
TEST (DeviceClockBoard, ReadsTheLastWholePublicationOrSaysOneIsUnderWay)
{
    DeviceClockBoard board;
    DeviceClockBoard::State state;
    EXPECT_EQ (board.read (state), Read::none) << "nothing published yet";

    board.publish ({ 3, 48000, 12.5, 1.0 / 48000.0, true });
    ASSERT_EQ (board.read (state), Read::consistent);
    EXPECT_EQ (state.streamGeneration, 3u);
    EXPECT_EQ (state.position, 48000);
    EXPECT_EQ (state.time, 12.5);
    EXPECT_TRUE (state.stamped);

    // A writer preempted between a publication's halves.
    board.openWrite();
    DeviceClockBoard::State during;
    EXPECT_EQ (board.read (during), Read::beingWritten);
    board.closeWrite();
    EXPECT_EQ (board.read (during), Read::consistent);
    EXPECT_EQ (during.position, 48000);

    board.publish ({ 4, 0, 0.0, 0.0, false });
    EXPECT_EQ (board.read (state), Read::none) << "a lock without a period yet";
}

} // namespace
} // namespace audio_quorvelin
