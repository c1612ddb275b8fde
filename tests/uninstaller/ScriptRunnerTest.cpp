/*
 * Checks the program runner and the UTF-8 decoder that the uninstaller uses. Output on both
 * streams must be read while the child still runs. Arguments must reach the child unchanged, and
 * the streams must stay separate. A program that cannot start must throw, and a death by signal
 * must map to an exit status. Each invalid byte must be replaced one for one while valid text
 * stays.
 */
#include "UninstallerTestSupport.h"

namespace audio_quorvelin::test
{
namespace
{
TEST (ScriptRunner, DrainsBothPipesWhileTheProgramRunsSoLargeOutputNeverBlocks)
{
    // 1 MiB on each stream is far more than a pipe holds: a runner that read only after the
    // exit would wait for ever.
    const auto result = runProgram ("/bin/sh",
        { "-c",
            "head -c 1048576 /dev/zero | tr '\\0' a; "
            "head -c 1048576 /dev/zero | tr '\\0' b >&2; exit 3" });
    EXPECT_EQ (result.exitStatus, 3);
    EXPECT_EQ (result.standardOutputBytes.size(), 1048576u);
    EXPECT_EQ (result.standardError.length(), 1048576);
    EXPECT_TRUE (result.standardError.containsOnly ("b"));
}

TEST (ScriptRunner, KeepsTheStreamsApartAndPassesArgumentsUnchanged)
{
    // The arguments after the script text become $1 and onward, with "sh" as $0, so the quote, the
    // space and the literal $HOME must come back exactly; the extra environment entry must not
    // change the run.
    const auto result = runProgram (
        "/bin/sh", { "-c", "printf '%s|' \"$@\"; echo oops >&2", "sh", "it's", "a b", "$HOME" }, { "ZQ_EXTRA=1" });
    EXPECT_EQ (result.exitStatus, 0);
    EXPECT_EQ (result.standardOutput, "it's|a b|$HOME|");
    EXPECT_EQ (result.standardError, "oops\n");
}

TEST (ScriptRunner, ThrowsWhenTheProgramCannotStart)
{
    EXPECT_THROW (runProgram ("/nonexistent/program", {}), ScriptLaunchError);
}

TEST (ScriptRunner, ReportsADeathBySignal)
{
    // kill -9 makes the shell die of signal 9, which the runner reports as 128 plus the signal
    // number: 137.
    EXPECT_EQ (runProgram ("/bin/sh", { "-c", "kill -9 $$" }).exitStatus, 128 + 9);
}

TEST (Utf8Decoding, ReplacesEachInvalidByteAndKeepsValidText)
{
    struct Case
    {
        std::string bytes;
        const char* expected; // UTF-8
    };
    const Case cases[] = {
        { "plain", "plain" },
        { "caf\xc3\xa9", "caf\xc3\xa9" },
        { "Low E\xc3", "Low E\xef\xbf\xbd" }, // cut-off sequence
        { "Lo\x80w", "Lo\xef\xbf\xbdw" }, // stray continuation byte
        { "\xc0\x80", "\xef\xbf\xbd\xef\xbf\xbd" }, // overlong NUL
        { "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" }, // surrogate
        { std::string ("a\0b", 3),
            "a\xef\xbf\xbd"
            "b" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (decodeUtf8Replacing (c.bytes), juce::String::fromUTF8 (c.expected)) << c.expected;
}

} // namespace
} // namespace audio_quorvelin::test
