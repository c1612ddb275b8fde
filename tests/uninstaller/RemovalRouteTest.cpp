// With whose rights the uninstaller removes an install, decided from who could change the path
// to its removal script: every folder from "/" down, each examined without following links.
#include "UninstallerTestSupport.h"

#include "uninstaller/RemovalRoute.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace audio_quorvelin::test
{
namespace
{
// Owns a folder in two cases; the refusal text expected for it names only the bare uid 4242, with
// no user name beside it.
constexpr uid_t withoutAccount = 4242;

/** A removal script in its installed place below `above`, a folder of the test's own. */
struct RouteLayout
{
    // Members are initialised in declaration order, each from the one above, so `above`, `root`,
    // `product`, `script` and `vst3` form one chain below the test's folder.
    TemporaryFolder folder { "zq-route-" };
    juce::File above = folder.getFile().getChildFile ("above");
    juce::File root = above.getChildFile ("it's a root");
    juce::File product = root.getChildFile ("usr/local/lib/zyk-quorvelin");
    juce::File script = product.getChildFile ("uninstall_zyk_quorvelin_plugins.sh");
    juce::File vst3 = root.getChildFile ("usr/local/lib/vst3/Zyk Quorvelin.vst3");

    // The test's folder is opened to 0755 so that the route check, which examines every folder
    // from "/" down, meets no folder that blocks or mis-owns the path; the script is made 0755 so
    // only its owner may write it.
    RouteLayout()
    {
        ::chmod (folder.getFile().getFullPathName().toRawUTF8(), 0755);
        product.createDirectory();
        script.replaceWithText ("#!/bin/sh\n");
        ::chmod (script.getFullPathName().toRawUTF8(), 0755);
    }

    /** Gives `from` and everything below it to `owner`. */
    void give (const juce::File& from, uid_t owner) const
    {
        // Walks up from the script to `from` inclusive, stopping at `from`'s parent: give(above,
        // nobody) changes the script, product, lib, local, usr, root and above. lchown changes a
        // link itself, not what it leads to.
        for (auto f = script; f != from.getParentDirectory(); f = f.getParentDirectory())
            EXPECT_EQ (::lchown (f.getFullPathName().toRawUTF8(), owner, owner), 0) << f.getFullPathName();
    }

    juce::String byHand (bool sudo, bool checkFirst) const { return byHandCommand (product, vst3, sudo, checkFirst); }
};

// One layout case: `arrange` changes owners or modes after the layout is built, then
// routeForRemoval is asked on behalf of `user` and must answer `rights`.
struct RouteCase
{
    const char* name;
    std::function<void (const RouteLayout&)> arrange;
    uid_t user;
    RemovalRights rights;
    /** For a refusal: the sentence before its by-hand command; `above` stands for that folder. */
    juce::String problem;
    bool sudo = true;
    /** The by-hand command says to check its way first: someone other than root could change it. */
    bool checkFirst = false;
};

// Builds the start of a refusal for a path others could change; `trusted` lists whose ownership
// was accepted, so a user's own install below a foreign folder names "root and nobody (uid
// 65534)".
juce::String refusedBecause (const juce::String& what, const juce::String& trusted = "root")
{
    return "The uninstaller will not remove this install: " + what + ", so a user other than " + trusted +
        " could exchange what the removal reaches. To remove by hand: ";
}

class RemovalRouteLayouts : public ::testing::TestWithParam<RouteCase>
{};

TEST_P (RemovalRouteLayouts, FollowsWhoCouldChangeThePathToTheScript)
{
    // Every arrangement that chowns needs root; run as another user, the untouched layout is
    // skipped as well.
    if (::getuid() != 0)
        GTEST_SKIP() << "the layouts give folders to other users";
    const auto& c = GetParam();
    RouteLayout layout;
    c.arrange (layout);

    const auto route = routeForRemoval (layout.script, c.user);
    EXPECT_EQ (route.rights, c.rights) << route.problem;
    // Holds for refusals too: the route always reports the resolved script path.
    EXPECT_EQ (route.script, layout.script) << "the real path, every link resolved";
    // `{above}` and `{script}` are swapped for this run's real paths, and the by-hand command from
    // the same layout is appended, so the whole message must match exactly.
    if (c.rights == RemovalRights::refused)
        EXPECT_EQ (route.problem,
            c.problem.replace ("{above}", layout.above.getFullPathName())
                    .replace ("{script}", layout.script.getFullPathName()) +
                layout.byHand (c.sudo, c.checkFirst));
    else
        EXPECT_TRUE (route.problem.isEmpty()) << route.problem;
}

// The cases separate modes: a group-writable folder (0775) is refused, while one writable by
// everyone but sticky (01777) still allows administrator removal.
INSTANTIATE_TEST_SUITE_P (Layouts, RemovalRouteLayouts,
    ::testing::Values (RouteCase { "RootsFolders", [] (auto&) {}, 0, RemovalRights::administrator, {} },
        RouteCase { "RootsFoldersForAnotherUser", [] (auto&) {}, nobody, RemovalRights::administrator, {} },
        RouteCase { "AFolderAboveBelongsToAUser",
            [] (auto& l) { ASSERT_EQ (::chown (l.above.getFullPathName().toRawUTF8(), nobody, nobody), 0); }, nobody,
            RemovalRights::refused, refusedBecause ("{above} belongs to nobody (uid 65534)"), true, true },
        RouteCase { "AFolderAboveBelongsToAUidWithoutAnAccount",
            [] (auto& l) {
                ASSERT_EQ (::chown (l.above.getFullPathName().toRawUTF8(), withoutAccount, withoutAccount), 0);
            },
            0, RemovalRights::refused, refusedBecause ("{above} belongs to uid 4242"), true, true },
        RouteCase { "AFolderAboveIsWritableByItsGroup",
            [] (auto& l) { ASSERT_EQ (::chmod (l.above.getFullPathName().toRawUTF8(), 0775), 0); }, 0,
            RemovalRights::refused, refusedBecause ("{above} may be written by users other than its owner"), true,
            true },
        RouteCase { "AFolderAboveIsWritableByEveryoneAndSticky",
            [] (auto& l) { ASSERT_EQ (::chmod (l.above.getFullPathName().toRawUTF8(), 01777), 0); }, 0,
            RemovalRights::administrator, {} },
        RouteCase { "TheScriptIsWritableByItsGroup",
            [] (auto& l) { ASSERT_EQ (::chmod (l.script.getFullPathName().toRawUTF8(), 0775), 0); }, 0,
            RemovalRights::refused, refusedBecause ("{script} may be written by users other than its owner") },
        RouteCase { "TheScriptIsNotARegularFile",
            [] (auto& l) {
                ASSERT_TRUE (l.script.deleteFile());
                ASSERT_TRUE (l.script.createDirectory());
            },
            0, RemovalRights::refused, refusedBecause ("{script} is not a regular file") },
        RouteCase { "TheUsersOwnInstall", [] (auto& l) { l.give (l.above, nobody); }, nobody, RemovalRights::ownRights,
            {}, false },
        RouteCase { "AnotherUsersInstall", [] (auto& l) { l.give (l.above, nobody); }, 0, RemovalRights::refused,
            "This install belongs to nobody (uid 65534): only that user removes it, with their own rights. To remove "
            "by hand: ",
            true, true },
        RouteCase { "TheUsersOwnInstallBelowAFolderOfAnotherUser",
            [] (auto& l) {
                // The user owns everything from `root` down, but `above` belongs to a third uid,
                // so the user's own install is still refused and the by-hand command omits sudo.
                l.give (l.root, nobody);
                ASSERT_EQ (::chown (l.above.getFullPathName().toRawUTF8(), withoutAccount, withoutAccount), 0);
            },
            nobody, RemovalRights::refused,
            refusedBecause ("{above} belongs to uid 4242", "root and nobody (uid 65534)"), false }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// The path that pkexec gets is the real one: a link on the way is resolved, and what it leads
// through is what is checked.
TEST (RemovalRoute, ChecksTheRealPathThatALinkLeadsTo)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "the layout gives a folder to another user";
    RouteLayout layout;
    // The link sits in the test's folder, beside `above`, and leads to `root`, so the path asked
    // about passes through it.
    const auto link = layout.folder.getFile().getChildFile ("link");
    ASSERT_TRUE (layout.root.createSymbolicLink (link, true));
    const auto throughLink = link.getChildFile ("usr/local/lib/zyk-quorvelin/uninstall_zyk_quorvelin_plugins.sh");

    auto route = routeForRemoval (throughLink, 0);
    EXPECT_EQ (route.rights, RemovalRights::administrator) << route.problem;
    EXPECT_EQ (route.script, layout.script);

    // Only `above` changes owner; the link stays, yet the answer flips to refused, because the
    // resolved path through `above` is what gets checked.
    ASSERT_EQ (::chown (layout.above.getFullPathName().toRawUTF8(), nobody, nobody), 0);
    route = routeForRemoval (throughLink, 0);
    EXPECT_EQ (route.rights, RemovalRights::refused);
    EXPECT_TRUE (route.problem.contains (layout.above.getFullPathName() + " belongs to nobody")) << route.problem;
}

// Needs no root: nothing is chowned, and a script that does not exist is refused before any
// ownership is weighed.
TEST (RemovalRoute, AMissingScriptIsRefused)
{
    RouteLayout layout;
    const auto missing = layout.product.getChildFile ("missing.sh");
    const auto route = routeForRemoval (missing, ::getuid());
    EXPECT_EQ (route.rights, RemovalRights::refused);
    EXPECT_TRUE (route.problem.startsWith ("The removal script " + missing.getFullPathName() + " cannot be found."))
        << route.problem;
}

} // namespace
} // namespace audio_quorvelin::test
