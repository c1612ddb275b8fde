// The window and the removal plan with long paths: an install below a 200-character prefix and a
// 1,500-character home folder. Every line is shown whole, wrapped or scrolled, never cut at an
// edge; the images are compared with reviewed goldens (tests/uninstaller/golden).
#include "UninstallerTestSupport.h"

#include "ui/Gallery.h"
#include "uninstaller/MessageDialog.h"
#include "uninstaller/UninstallerDelegate.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audio_quorvelin::test
{
namespace
{
/** One fixed folder, so that the paths in the images are the same on every run: held under a
    lock that makes another test program wanting it wait, and emptied first and last. */
class FixedFolder
{
public:
    explicit FixedFolder (const juce::String& path)
        : folder (path)
        , lock (::open ((path + ".lock").toRawUTF8(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644))
    {
        if (lock >= 0)
            ::flock (lock, LOCK_EX);
        folder.deleteRecursively();
        folder.createDirectory();
        ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    }

    ~FixedFolder()
    {
        folder.deleteRecursively();
        if (lock >= 0)
            ::close (lock);
    }

    const juce::File folder;

private:
    const int lock;
};

/** A path below `base` exactly `length` characters long, in folders of at most 100 characters
    whose names hold no space: the text can only be broken inside them. */
juce::String pathOfLength (const juce::File& base, int length, const juce::String& stem)
{
    auto path = base.getFullPathName();
    for (int folder = 1; path.length() < length; ++folder)
    {
        auto name = stem + "-" + juce::String (folder).paddedLeft ('0', 2) + "-";
        while (name.length() < 100)
            name << "abcdefghijklmnopqrstuvwxyz";
        const int room = length - path.length() - 1;
        path << "/" << name.substring (0, juce::jmin (100, room));
    }
    return path;
}

constexpr int prefixLength = 200;
constexpr int homeLength = 1500;

struct LongPathsInstall
{
    FixedFolder fixed { "/tmp/zyk-quorvelin-long-paths" };
    juce::String rootPath = pathOfLength (fixed.folder, prefixLength, "install-prefix");
    TemporaryInstall install { fixed.folder,
        rootPath.fromFirstOccurrenceOf (fixed.folder.getFullPathName() + "/", false, false),
        pathOfLength (fixed.folder.getChildFile ("home"), homeLength, "home-folder")
            .fromFirstOccurrenceOf (fixed.folder.getFullPathName() + "/", false, false) };
};

bool imagesAreComparable()
{
    // The texts name the install's owner and say whether sudo is needed: the goldens are root's.
    return ::getuid() == 0;
}

TEST (UninstallerLongPaths, ThePlanShowsEveryLineWholeWrappedAndScrolled)
{
    LongPathsInstall paths;
    auto& install = paths.install;
    ASSERT_EQ (install.root.getFullPathName().length(), prefixLength);
    ASSERT_EQ (install.home.getFullPathName().length(), homeLength);
    install.addUserFiles();

    const auto plan = install.runScript ({ "--plan", "--components", "vst3,hal", "--user-home",
        install.home.getFullPathName().toStdString(), "--remove-data", "--remove-support" });
    ASSERT_EQ (plan.exitStatus, 0) << plan.standardError;
    ASSERT_TRUE (plan.standardOutput.contains ("Remove saved data: " + install.presets.getFullPathName()));

    MessageDialog dialog ("Review exact removal plan", plan.standardOutput, { "Remove Selected Items", "Cancel" });
    auto& box = dialog.getTextBox();
    EXPECT_EQ (box.getText(), plan.standardOutput);
    // Wrapped at the box's width, the longest path too: nothing reaches past its right edge...
    EXPECT_LE (box.getTextWidth(), box.getWidth());
    // ...and what the box cannot hold scrolls.
    EXPECT_GT (box.getTextHeight(), box.getHeight());
    EXPECT_LE (box.getHeight(), MessageDialog::mostTextHeight);

    if (! imagesAreComparable())
        GTEST_SKIP() << "the images are root's";
    expectMatchesGolden (dialog, "plan-long-paths-start");
    auto* scrolled = dynamic_cast<juce::Viewport*> (box.getChildComponent (0));
    ASSERT_NE (scrolled, nullptr);
    scrolled->setViewPosition (0, box.getTextHeight());
    expectMatchesGolden (dialog, "plan-long-paths-end");
}

TEST (UninstallerLongPaths, TheStatusShowsTheWholeCommandThatRemovesByHand)
{
    LongPathsInstall paths;
    auto& install = paths.install;
    // A folder above the install that its group may write: the uninstaller will not remove it.
    ASSERT_EQ (::chmod (paths.fixed.folder.getFullPathName().toRawUTF8(), 0775), 0);

    UninstallerServices services;
    services.application = install.uninstaller;
    services.removalScript = install.script;
    services.userHome = install.home.getFullPathName();
    services.run = [] (const juce::File& program, const std::vector<std::string>& arguments) {
        return runProgram (program.getFullPathName().toStdString(), arguments);
    };
    services.privilegedRunner = juce::File ("/bin/sh");
    UninstallerDelegate delegate (std::move (services));
    delegate.launch ({});
    auto& view = delegate.getView();

    const auto status = view.status.getText();
    ASSERT_TRUE (status.startsWith ("The uninstaller will not remove this install: ")) << status;
    ASSERT_TRUE (status.endsWith (install.byHand (status.contains ("sudo rm"), status.contains ("sudo rm")))) << status;
    // Every line within the column, and the whole text shown: the window grew to hold it.
    EXPECT_LE (view.status.measure ((float) UninstallerView::columnWidth).width, (float) UninstallerView::columnWidth);
    EXPECT_EQ (view.status.getWidth(), UninstallerView::columnWidth);
    EXPECT_EQ (view.statusFrame.getHeight(), view.status.getHeight());
    EXPECT_GT (view.getHeight(), UninstallerView::contentHeight);
    EXPECT_GE (view.remove.getY(), view.statusFrame.getBottom());
    EXPECT_LE (view.remove.getBottom(), view.getHeight());
    EXPECT_FALSE (view.remove.isEnabled());

    if (! imagesAreComparable())
        GTEST_SKIP() << "the images are root's";
    expectMatchesGolden (*delegate.getWindow(), "window-refused-long-paths");
}

// A status too tall for the screen scrolls inside its frame, and the button stays in the window.
TEST (UninstallerLongPaths, AStatusTallerThanTheScreenAllowsScrolls)
{
    UninstallerView view;
    view.setMaximumHeight (600);
    juce::String text;
    for (int i = 0; i < 200; ++i)
        text << "/a/folder/with/a/long/name/" << i << " ";
    view.status.setText (text);
    EXPECT_EQ (view.getHeight(), 600);
    EXPECT_LT (view.statusFrame.getHeight(), view.status.getHeight());
    EXPECT_EQ (view.status.getWidth(), UninstallerView::columnWidth - view.statusFrame.getScrollBarThickness());
    EXPECT_LE (view.remove.getBottom(), view.getHeight());
}

} // namespace
} // namespace audio_quorvelin::test
