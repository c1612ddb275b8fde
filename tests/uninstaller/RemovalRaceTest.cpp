// The privileged removal of a user's saved data, raced by that user: folders of theirs exchanged
// for symbolic links to a folder of root's at the moment each removal program starts. Root must
// delete nothing outside the user's home folder, however often the link wins.
#include "UninstallerTestSupport.h"

#include "LinkExchange.h"

#include <filesystem>

#include <unistd.h>

namespace audio_quorvelin::test
{
namespace
{
struct RaceFigures
{
    int runs = 0;
    int refused = 0; // runs refused because the plan no longer held
    int linkWon = 0; // items whose removal met a link (and could not remove through it)
    int removedInHome = 0; // items removed from the home folder
    int removedOutsideHome = 0; // runs after which a file of root's outside the home folder was gone
};

int linesStartingWith (const juce::String& text, const juce::String& start)
{
    int count = 0;
    for (const auto& line : juce::StringArray::fromLines (text))
        count += line.startsWith (start) ? 1 : 0;
    return count;
}

/** Authorised removals of nobody's saved data, each raced by the link exchange: `runs` of them,
    and more, up to `mostRuns`, while the link has not won yet (an rm that another program starts
    sets the exchange off too, and may spoil a run). */
RaceFigures raceAuthorisedRemovals (int runs, int mostRuns)
{
    RaceFigures figures;
    TemporaryInstall install;
    // nobody reaches their home folder through the test's own folder.
    ::chmod (install.folder.getFile().getFullPathName().toRawUTF8(), 0755);

    // Root's folders outside the home folder, named as the items the removal takes.
    const auto outside = install.folder.getFile().getChildFile ("root's");
    const juce::File precious[] = { outside.getChildFile ("share/Zyk Quorvelin/Profiles/a.zykpreset"),
        outside.getChildFile ("share/Zyk Quorvelin/hosted-plugin-inventory.xml"),
        outside.getChildFile ("ui/Zyk Quorvelin/ui-preferences.txt") };
    for (const auto& file : precious)
    {
        file.create();
        file.replaceWithText ("root's");
    }

    // Each folder of the user's that leads to an item, the link that the user exchanges it with,
    // and where that link leads.
    struct Exchanged
    {
        juce::File folder, link, target;
    };
    const Exchanged exchanged[] = {
        { install.share.getChildFile ("Zyk Quorvelin"), install.share.getChildFile ("product-link"),
            outside.getChildFile ("share/Zyk Quorvelin") },
        { install.share.getChildFile ("Drennwiltome"), install.share.getChildFile ("preferences-link"),
            outside.getChildFile ("ui") },
    };
    std::vector<LinkExchange::Pair> pairs;
    for (const auto& e : exchanged)
        pairs.emplace_back (e.folder, e.link);
    const auto restoreTheHome = [&] {
        install.addUserFiles();
        for (const auto& e : exchanged)
            if (! e.link.isSymbolicLink())
            {
                EXPECT_TRUE (e.target.createSymbolicLink (e.link, true));
            }
        giveToNobody (install.home);
    };
    restoreTheHome();

    const std::vector<std::string> planArguments { "--plan", "--components", "", "--user-home",
        install.home.getFullPathName().toStdString(), "--remove-data", "--remove-support" };
    const std::vector<std::string> authorisedByNobody { "PKEXEC_UID=" + std::to_string (nobody) };
    const auto plan = install.runScript (planArguments, authorisedByNobody);
    EXPECT_EQ (plan.exitStatus, 0) << plan.standardError;
    const auto arguments = executionOf (planArguments, plan);

    // Held long enough for an rm started on busy cores to reach the items while the links stand.
    LinkExchange exchange (pairs, { "/usr/bin/rm" }, std::chrono::milliseconds (50));
    if (! exchange.watching())
    {
        ADD_FAILURE() << "no watch on /usr/bin/rm";
        return figures;
    }
    for (int run = 0; run < runs || (run < mostRuns && figures.linkWon == 0); ++run)
    {
        exchange.disarm();
        restoreTheHome();
        exchange.arm();
        const auto removal = install.runScript (arguments, authorisedByNobody);
        exchange.disarm();

        ++figures.runs;
        if (removal.standardError.contains ("The removal plan changed"))
            ++figures.refused; // an exchange that another program's rm set off during the check
        figures.linkWon += linesStartingWith (removal.standardOutput, "Could not remove: ");
        figures.removedInHome += linesStartingWith (removal.standardOutput, "Removed: ");
        for (const auto& file : precious)
            if (! file.existsAsFile())
            {
                ++figures.removedOutsideHome;
                ADD_FAILURE() << "run " << run << ": root removed " << file.getFullPathName() << "\n"
                              << removal.standardOutput << removal.standardError;
                file.create();
                file.replaceWithText ("root's");
                break;
            }
    }
    EXPECT_GT (exchange.timesExchanged(), 0) << "the exchange never ran";
    return figures;
}

/** Races removals (raceAuthorisedRemovals) and says the figures: root must have removed nothing
    outside the home folder, and the link must have won at least once, or the race tested nothing. */
void expectNothingRemovedOutsideTheHome (int runs, int mostRuns)
{
    const auto figures = raceAuthorisedRemovals (runs, mostRuns);
    std::cout << figures.runs << " authorised removals raced (" << figures.refused
              << " refused as changed): " << figures.linkWon << " items met the link and stayed, "
              << figures.removedInHome << " were removed from the home folder; root removed something outside it after "
              << figures.removedOutsideHome << " removals\n";
    EXPECT_EQ (figures.removedOutsideHome, 0);
    EXPECT_GT (figures.linkWon, 0) << "the race was never won: it tested nothing";
}

TEST (RemovalRace, RootRemovesNothingOutsideTheHomeFolderHoweverTheUserExchangesItsFolders)
{
    if (! canActAsNobody())
        GTEST_SKIP() << "the removal drops to another user only when run as root, and the user nobody is missing";
    expectNothingRemovedOutsideTheHome (3, 10);
}

// By hand (two to three minutes): the figure the documents give.
TEST (RemovalRace, DISABLED_OneHundredAndFiftyRaces)
{
    if (! canActAsNobody())
        GTEST_SKIP() << "the removal drops to another user only when run as root, and the user nobody is missing";
    expectNothingRemovedOutsideTheHome (150, 150);
}

} // namespace
} // namespace audio_quorvelin::test
