// The command lines of the built application (run without a display: help and refusals need
// none) and of the removal script (run from the source tree: help needs no install).
#include "uninstaller/ScriptRunner.h"

#include "uninstaller/UninstallerCommandLine.h"

#include <gtest/gtest.h>

namespace audio_quorvelin::test
{
namespace
{
struct CommandLineCase
{
    std::vector<std::string> arguments;
    int status;
    const char* firstErrorLine; // empty: the usage on standard output, nothing on standard error
};

TEST (UninstallerCommandLine, AnswersHelpWithItsUsageAndRefusesAnythingElseWithIt)
{
    const auto usage = uninstallerUsage();
    ASSERT_TRUE (usage.startsWith ("Usage: \"Uninstall Zyk Quorvelin\"")) << usage;
    for (const auto& c : { CommandLineCase { { "--help" }, 0, "" }, CommandLineCase { { "-h" }, 0, "" },
             CommandLineCase { { "--force", "--help" }, 0, "" },
             CommandLineCase { { "--force" }, 2, "Unknown argument: --force" },
             CommandLineCase { { "--prefix", "/opt" }, 2, "Unknown argument: --prefix" },
             CommandLineCase { { "--lifecycle-probe" }, 2, "--lifecycle-probe needs one file." },
             CommandLineCase { { "--lifecycle-probe", "a", "b" }, 2, "--lifecycle-probe needs one file." } })
    {
        const auto run = runProgram (ZQ_UNINSTALLER_APP, c.arguments, { "DISPLAY=/nonexistent/x-socket:0" });
        SCOPED_TRACE (c.arguments.front() + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
        EXPECT_EQ (run.exitStatus, c.status) << run.standardError;
        if (c.status == 0)
        {
            EXPECT_EQ (run.standardOutput, usage);
            EXPECT_TRUE (run.standardError.isEmpty()) << run.standardError;
        }
        else
        {
            EXPECT_EQ (run.standardError, juce::String (c.firstErrorLine) + "\n\n" + usage);
            EXPECT_TRUE (run.standardOutput.isEmpty()) << run.standardOutput;
        }
    }
}

TEST (RemovalScriptCommandLine, AnswersHelpWithItsUsageAndRefusesAnUnknownArgumentWithIt)
{
    const auto script = ZQ_SOURCE_DIR "/uninstaller/uninstall_zyk_quorvelin_plugins.sh";
    const auto help = runProgram ("/bin/bash", { script, "--help" });
    EXPECT_EQ (help.exitStatus, 0);
    EXPECT_TRUE (help.standardOutput.startsWith ("Usage: uninstall_zyk_quorvelin_plugins.sh --inventory"))
        << help.standardOutput;
    EXPECT_TRUE (help.standardError.isEmpty()) << help.standardError;
    EXPECT_EQ (runProgram ("/bin/bash", { script, "--inventory", "-h" }).standardOutput, help.standardOutput);

    const auto unknown = runProgram ("/bin/bash", { script, "--force" });
    EXPECT_EQ (unknown.exitStatus, 2);
    EXPECT_EQ (unknown.standardError, "Unknown argument: --force\n\n" + help.standardOutput);
    EXPECT_TRUE (unknown.standardOutput.isEmpty());
}

} // namespace
} // namespace audio_quorvelin::test
