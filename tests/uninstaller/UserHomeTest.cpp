// The user's home folder as the removal script gets it: a symbolic link on the way is followed as
// the system follows it, and only where no one but root and the user could lead it elsewhere.
#include "UninstallerTestSupport.h"

#include "uninstaller/UserHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audio_quorvelin::test
{
namespace
{
// Used as a uid that has no account. The refused cases expect this number to appear in their risk
// text, and the second test expects no password entry for it, so accountHome falls back to HOME.
constexpr uid_t withoutAccount = 4242;

/** The user nobody's real home folder, and root's folder of links to home folders beside it. */
struct HomeLayout
{
    // Members are initialised in declaration order. The temporary folder must therefore come
    // first, because `top` and every path below it are derived from it. Each case builds its own
    // layout, so no case sees another's permission changes.
    TemporaryFolder folder { "zq-home-" };
    juce::File top = folder.getFile();
    // The space in "real homes" is deliberate: the relative-link case has to name this folder
    // through it.
    juce::File realHomes = top.getChildFile ("real homes");
    juce::File real = realHomes.getChildFile ("nobody's home");
    juce::File homes = top.getChildFile ("homes");
    juce::File link = homes.getChildFile ("nobody");

    // `top` is set to 0755, so only its owner may write it and `top` itself never raises a risk
    // that a case does not expect. The real home is then given to `nobody`, so the resolved folder
    // belongs to the user being checked.
    HomeLayout()
    {
        ::chmod (top.getFullPathName().toRawUTF8(), 0755);
        real.createDirectory();
        homes.createDirectory();
        EXPECT_EQ (::chown (real.getFullPathName().toRawUTF8(), nobody, nobody), 0);
    }

    /** The home folder as a link in `homes` to the real one. */
    juce::File linkedHome() const
    {
        // The link holds the absolute path of the real folder; the relative-link case writes its
        // own target instead.
        linkTo (link, real.getFullPathName().toRawUTF8());
        return link;
    }

    /** Makes `at` a symbolic link to `target`, as it is written. */
    static void linkTo (const juce::File& at, const char* target)
    {
        // ASSERT_EQ inside a void helper returns only from linkTo, not from the test. The message
        // carries the path, so a failed symlink can be traced to its layout.
        ASSERT_EQ (::symlink (target, at.getFullPathName().toRawUTF8()), 0) << at.getFullPathName();
    }
};

struct HomeCase
{
    const char* name;
    /** Lays the layout out; the home folder the account names. */
    std::function<juce::File (const HomeLayout&)> arrange;
    UserHomeRoute route;
    /** For refused: the folder named (relative to the layout's top) and why. */
    const char* place = "";
    const char* risk = "";
};

TEST (UserHome, FollowsALinkOnlyWhereNoOneButRootAndTheUserCouldLeadItElsewhere)
{
    // The layouts hand folders to `nobody` and to uid 4242 with chown, so without that ability the
    // whole table is skipped.
    if (! canActAsNobody())
        GTEST_SKIP() << "the layouts give folders to other users";
    const HomeCase cases[] = {
        { "a real folder", [] (auto& l) { return l.real; }, UserHomeRoute::asGiven },
        { "a real folder below a folder that others may write, which the script judges",
            [] (auto& l) {
                // Even with its parent writable by all, a real folder reached without following
                // any link is returned asGiven; the case name leaves that judgement to the script.
                EXPECT_EQ (::chmod (l.realHomes.getFullPathName().toRawUTF8(), 0777), 0);
                return l.real;
            },
            UserHomeRoute::asGiven },
        { "a link in root's folder", [] (auto& l) { return l.linkedHome(); }, UserHomeRoute::resolved },
        { "a relative link that climbs",
            [] (auto& l) {
                // A relative target is resolved from the link's own folder, `homes`: ".." climbs
                // to `top`, "./" changes nothing, and the path ends at the real home.
                HomeLayout::linkTo (l.link, "../real homes/./nobody's home");
                return l.link;
            },
            UserHomeRoute::resolved },
        { "below a folder that is itself a link",
            [] (auto& l) {
                // Here the link is a folder in the middle of the given path, not the last part,
                // and it must still be followed to reach the real folder.
                HomeLayout::linkTo (l.top.getChildFile ("home"), "real homes");
                return l.top.getChildFile ("home/nobody's home");
            },
            UserHomeRoute::resolved },
        { "a link in the user's own folder",
            [] (auto& l) {
                EXPECT_EQ (::chown (l.homes.getFullPathName().toRawUTF8(), nobody, nobody), 0);
                return l.linkedHome();
            },
            UserHomeRoute::resolved },
        { "a link in a sticky folder open to all, as /tmp is",
            [] (auto& l) {
                // Mode 01777 lets anyone create entries, but the sticky bit stops users from
                // removing or renaming entries they do not own, so the link is still followed.
                EXPECT_EQ (::chmod (l.homes.getFullPathName().toRawUTF8(), 01777), 0);
                return l.linkedHome();
            },
            UserHomeRoute::resolved },
        { "a link in a folder of another user's",
            [] (auto& l) {
                EXPECT_EQ (::chown (l.homes.getFullPathName().toRawUTF8(), withoutAccount, withoutAccount), 0);
                return l.linkedHome();
            },
            UserHomeRoute::refused, "homes", "belongs to uid 4242" },
        { "a link in a folder that its group may write",
            [] (auto& l) {
                EXPECT_EQ (::chmod (l.homes.getFullPathName().toRawUTF8(), 0775), 0);
                return l.linkedHome();
            },
            UserHomeRoute::refused, "homes", "may be written by users other than its owner" },
        { "a link below a folder that others may write, above the link's own",
            [] (auto& l) {
                // The link's own folder `inner` is fine, but `homes` above it becomes writable by
                // all. The risk is therefore reported at `homes`, which shows that folders above
                // the link are checked too.
                const auto inner = l.homes.getChildFile ("inner");
                EXPECT_TRUE (inner.createDirectory());
                HomeLayout::linkTo (inner.getChildFile ("nobody"), l.real.getFullPathName().toRawUTF8());
                EXPECT_EQ (::chmod (l.homes.getFullPathName().toRawUTF8(), 0777), 0);
                return inner.getChildFile ("nobody");
            },
            UserHomeRoute::refused, "homes", "may be written by users other than its owner" },
        { "a safe link to a real folder that another user's folder holds",
            [] (auto& l) {
                // The link and its folder are safe, but the target's parent belongs to uid 4242.
                // Folders on the way to the real home are judged as well, so the risk is reported
                // at "real homes".
                EXPECT_EQ (::chown (l.realHomes.getFullPathName().toRawUTF8(), withoutAccount, withoutAccount), 0);
                return l.linkedHome();
            },
            UserHomeRoute::refused, "real homes", "belongs to uid 4242" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const HomeLayout layout;
        const auto given = c.arrange (layout);
        // Every case resolves the given path for the uid `nobody`; `given` must come back
        // unchanged whatever the route.
        const auto home = resolveUserHome (given.getFullPathName(), nobody);
        EXPECT_EQ (home.route, c.route);
        EXPECT_EQ (home.given, given.getFullPathName());
        switch (c.route)
        {
            case UserHomeRoute::asGiven: EXPECT_EQ (home.folder, given.getFullPathName()); break;
            // A resolved home must equal the real folder's full path, however the link was
            // written: absolute, relative or through a linked parent folder.
            case UserHomeRoute::resolved: EXPECT_EQ (home.folder, layout.real.getFullPathName()); break;
            case UserHomeRoute::refused:
                // A refused home has no folder. The risk names the full path of the offending
                // folder and the reason, and both are compared with the case's `place` under `top`
                // and its `risk`.
                EXPECT_TRUE (home.folder.isEmpty()) << home.folder;
                EXPECT_EQ (home.risk.place, layout.top.getChildFile (c.place).getFullPathName());
                EXPECT_EQ (home.risk.risk, c.risk);
                break;
        }
    }
}

// The home folder is the one the password database names, as for pkexec and a login, whatever
// the environment says.
TEST (UserHome, TheAccountsHomeFolderComesFromThePasswordDatabase)
{
    const auto* account = ::getpwuid (::getuid());
    if (account == nullptr)
        GTEST_SKIP() << "this test's user has no account";
    // pw_dir is copied at once, because getpwuid returns storage that a later lookup, possibly one
    // inside accountHome, may overwrite.
    const std::string home = account->pw_dir;
    const auto* before = std::getenv ("HOME");
    // HOME may be unset, so the test records whether it existed, so it can be restored to exactly
    // that state afterwards.
    const std::optional<std::string> saved = before != nullptr ? std::optional<std::string> (before) : std::nullopt;
    ::setenv ("HOME", "/nowhere/else", 1);
    EXPECT_EQ (accountHome (::getuid()), juce::String (home));
    // EXPECT_EQ does not end the test when it fails, so the restoring lines below always run and
    // HOME is never left pointing at "/nowhere/else".
    EXPECT_EQ (accountHome (withoutAccount), "/nowhere/else") << "without an account, the environment's";
    if (saved.has_value())
        ::setenv ("HOME", saved->c_str(), 1);
    else
        ::unsetenv ("HOME");
}

} // namespace
} // namespace audio_quorvelin::test
