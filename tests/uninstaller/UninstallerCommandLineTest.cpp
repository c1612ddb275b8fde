// The command lines of the built application (run without a display: help and refusals need
// none) and of the removal script (run from the source tree: help needs no install).
#include "uninstaller/ScriptRunner.h"

#include "uninstaller/UninstallerCommandLine.h"

#include <gtest/gtest.h>

namespace audio_quorvelin::test
{
namespace
{
// One expected outcome: the arguments, the exit status, and the first line of standard error,
// which must be followed by a blank line and then the whole usage.
struct CommandLineCase
{
    std::vector<std::string> arguments;
    int status;
    const char* firstErrorLine; // empty: the usage on standard output, nothing on standard error
};

TEST (UninstallerCommandLine, AnswersHelpWithItsUsageAndRefusesAnythingElseWithIt)
{
    const auto usage = uninstallerUsage();
    // Only the start of the usage is fixed here; every later comparison uses whatever this call
    // returns, so the usage text can change without touching the cases.
    ASSERT_TRUE (usage.startsWith ("Usage: \"Uninstall Zyk Quorvelin\"")) << usage;
    // Help given after an otherwise refused option still answers with status 0, so help wins.
    // Every refusal, including a probe path outside the allowed temporary folder pattern, is
    // status 2.
    for (const auto& c : { CommandLineCase { { "--help" }, 0, "" }, CommandLineCase { { "-h" }, 0, "" },
             CommandLineCase { { "--force", "--help" }, 0, "" },
             CommandLineCase { { "--force" }, 2, "Unknown argument: --force" },
             CommandLineCase { { "--prefix", "/opt" }, 2, "Unknown argument: --prefix" },
             CommandLineCase { { "--lifecycle-probe" }, 2, "--lifecycle-probe needs one file." },
             CommandLineCase { { "--lifecycle-probe", "a", "b" }, 2, "--lifecycle-probe needs one file." },
             CommandLineCase { { "--lifecycle-probe", "/tmp/result.txt" }, 2,
                 "--lifecycle-probe cannot write its result to \"/tmp/result.txt\": it writes only a new file named "
                 "lifecycle-result.txt in an existing folder /tmp/zyk-quorvelin-uninstaller-lifecycle.* that it may "
                 "write." } })
    {
        // DISPLAY names a socket that does not exist, so a passing run shows that help and
        // refusals are answered without any display.
        const auto run = runProgram (ZQ_UNINSTALLER_APP, c.arguments, { "DISPLAY=/nonexistent/x-socket:0" });
        // The cases have no names, so failures are labelled with the first one or two arguments.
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
    // The script is run by path through bash from the source tree, so it needs neither an install
    // nor an execute bit.
    const auto script = ZQ_SOURCE_DIR "/uninstaller/uninstall_zyk_quorvelin_plugins.sh";
    const auto help = runProgram ("/bin/bash", { script, "--help" });
    EXPECT_EQ (help.exitStatus, 0);
    EXPECT_TRUE (help.standardOutput.startsWith ("Usage: uninstall_zyk_quorvelin_plugins.sh --inventory"))
        << help.standardOutput;
    EXPECT_TRUE (help.standardError.isEmpty()) << help.standardError;
    // -h after a valid mode gives the same usage as --help, so help wins over --inventory as well.
    EXPECT_EQ (runProgram ("/bin/bash", { script, "--inventory", "-h" }).standardOutput, help.standardOutput);

    const auto unknown = runProgram ("/bin/bash", { script, "--force" });
    EXPECT_EQ (unknown.exitStatus, 2);
    EXPECT_EQ (unknown.standardError, "Unknown argument: --force\n\n" + help.standardOutput);
    EXPECT_TRUE (unknown.standardOutput.isEmpty());

    // Read as every command reads its options: each once, a value after "=" or as the next
    // argument, and never an option taken as a value.
    struct Refusal
    {
        std::vector<std::string> arguments;
        const char* problem;
    };
    for (const auto& refusal :
        { Refusal { { "--inventory", "--user-home", "/a", "--user-home", "/b" }, "--user-home is given twice." },
            Refusal { { "--plan", "--remove-data", "--remove-data" }, "--remove-data is given twice." },
            Refusal { { "--plan", "--plan" }, "--plan is given twice." },
            Refusal { { "--user-home", "--inventory" }, "--user-home needs a value." },
            Refusal { { "--inventory", "--user-home" }, "--user-home needs a value." },
            Refusal { { "--plan", "--remove-data=yes" }, "--remove-data takes no value." },
            Refusal {
                { "--plan", "--inventory" }, "Only one of --inventory, --plan and --execute-authorized may be given." },
            Refusal { { "--execute-authorized", "--components=", "--user-home=/a", "--plan-digest=abc" },
                "--execute-authorized needs the reviewed plan's --plan-digest." } })
    {
        std::vector<std::string> arguments { script };
        arguments.insert (arguments.end(), refusal.arguments.begin(), refusal.arguments.end());
        // Each refusal exits with 2 and prints its problem, a blank line and the same usage as
        // --help, whatever order the arguments come in.
        const auto run = runProgram ("/bin/bash", arguments);
        EXPECT_EQ (run.exitStatus, 2) << refusal.problem;
        EXPECT_EQ (run.standardError, juce::String (refusal.problem) + "\n\n" + help.standardOutput);
    }

    // A value after "=" reads as the next argument does: on to where the script looks for its
    // install, which the source tree is not.
    const auto joined = runProgram ("/bin/bash", { script, "--plan", "--components=hal", "--user-home=/home" });
    const auto apart = runProgram ("/bin/bash", { script, "--plan", "--components", "hal", "--user-home", "/home" });
    EXPECT_EQ (joined.exitStatus, 1);
    EXPECT_TRUE (joined.standardError.startsWith ("The removal script is not in its installed place"))
        << joined.standardError;
    EXPECT_EQ (joined.standardError, apart.standardError);
}

} // namespace
} // namespace audio_quorvelin::test
