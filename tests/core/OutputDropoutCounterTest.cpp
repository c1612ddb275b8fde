// The plug-in's own dropout count: blocks by cause once the output has started, runs of
// such blocks as dropouts, and nothing while the output primes or after a deliberate stop.
#include "core/OutputDropoutCounter.h"

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using Cause = OutputDropoutCause;

TEST (OutputDropoutCounter, CountsBlocksByCauseAndRunsAsDropoutsOnlyAfterTheOutputStarted)
{
    OutputDropoutCounter counter;
    {
        test::RealtimeGuard::Scope realtime ("the counter on the audio thread");
        counter.noteSilentBlock (Cause::notPrepared); // priming: expected silence
        counter.notePlayedBlock (0.0f); // played, but nothing audible yet
        counter.noteSilentBlock (Cause::bridgeUnderrun);
        counter.notePlayedBlock (0.5f); // the output starts
        counter.noteSilentBlock (Cause::bridgeUnderrun); // dropout 1: two blocks
        counter.noteSilentBlock (Cause::bridgeUnderrun);
        counter.notePlayedBlock (0.5f);
        counter.noteSilentBlock (Cause::routingRefused); // dropout 2: two causes in one run
        counter.noteSilentBlock (Cause::notPrepared);
        counter.notePlayedBlock (0.0f); // a quiet played block still ends the run
        counter.noteSilentBlock (Cause::hostedHandOff); // dropout 3
    }
    const auto counts = counter.read();
    EXPECT_EQ (counts.dropouts, 3u);
    EXPECT_EQ (counts.blocksFor (Cause::bridgeUnderrun), 2u);
    EXPECT_EQ (counts.blocksFor (Cause::routingRefused), 1u);
    EXPECT_EQ (counts.blocksFor (Cause::hostedHandOff), 1u);
    EXPECT_EQ (counts.blocksFor (Cause::notPrepared), 1u);
    EXPECT_EQ (counts.totalBlocks(), 5u);
}

TEST (OutputDropoutCounter, ABlockThatPlaysItsStartEndsTheGapBeforeItAndStartsANewOne)
{
    // Two blocks in a row that each fall short are two gaps with audio between them, as a
    // listener hears them; a fully silent block after one extends its gap, and a block that
    // starts silent and then plays ends it (a partly silent block, counted with the gap).
    OutputDropoutCounter counter;
    {
        test::RealtimeGuard::Scope realtime ("the counter on the audio thread");
        counter.notePlayedBlock (0.5f);
        counter.noteBlockEndingInGap (Cause::bridgeUnderrun, 0.5f); // gap 1 starts in this block
        counter.noteBlockEndingInGap (Cause::bridgeUnderrun, 0.3f); // its start plays: gap 2
        counter.noteSilentBlock (Cause::bridgeUnderrun); // gap 2 goes on
        counter.noteBlockEndingInGap (Cause::bridgeUnderrun, 0.3f); // gap 3
        counter.noteBlockResumingFromGap (Cause::bridgeUnderrun, 0.5f); // gap 3 ends in this block
        counter.notePlayedBlock (0.5f);
        counter.noteBlockEndingInGap (Cause::bridgeUnderrun, 0.5f); // gap 4
        counter.noteBlockResumingFromGap (Cause::bridgeUnderrun, 0.5f); // gap 4 ends, the block plays on
        counter.noteBlockEndingInGap (Cause::bridgeUnderrun, 0.5f); // gap 5
    }
    EXPECT_EQ (counter.read().dropouts, 5u);
    EXPECT_EQ (counter.read().blocksFor (Cause::bridgeUnderrun), 8u);

    OutputDropoutCounter priming; // before anything was heard, a short block is no dropout
    priming.noteBlockEndingInGap (Cause::bridgeUnderrun, 0.0f);
    EXPECT_EQ (priming.read().dropouts, 0u);
    priming.noteBlockEndingInGap (Cause::bridgeUnderrun, 0.5f); // heard, then a gap
    EXPECT_EQ (priming.read().dropouts, 1u);
}

TEST (OutputDropoutCounter, ADeliberateStopIsNoDropoutAndTheCountsStay)
{
    OutputDropoutCounter counter;
    counter.notePlayedBlock (0.5f);
    counter.noteSilentBlock (Cause::bridgeUnderrun);
    counter.forgetOutputStart();
    counter.noteSilentBlock (Cause::notPrepared);
    counter.noteSilentBlock (Cause::notPrepared);
    EXPECT_EQ (counter.read().dropouts, 1u);
    EXPECT_EQ (counter.read().totalBlocks(), 1u);

    counter.notePlayedBlock (0.5f); // playing again: silence counts again, as a new dropout
    counter.noteSilentBlock (Cause::notPrepared);
    EXPECT_EQ (counter.read().dropouts, 2u);
    EXPECT_EQ (counter.read().blocksFor (Cause::notPrepared), 1u);
}

} // namespace
} // namespace audio_quorvelin
