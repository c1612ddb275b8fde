// The hosted editor window as a real top-level window. Needs an X display: CTest runs these
// under xvfb-run (see this folder's CMakeLists.txt); without a display they are skipped.
#include "hosting/HostedPluginEditorWindow.h"
#include "DesktopOwnerWindow.h"
#include "HostedControllerTestDoubles.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using namespace test;
using Policy = HostedProcessorReplacementStatePolicy;

using Owner = DesktopOwnerWindow;

struct EditorWindowTest : ::testing::Test
{
    void SetUp() override
    {
        // Skipping before the load means no plug-in is created when there is no display.
        if (! haveDisplay())
            GTEST_SKIP() << "no X display";
        // Each test starts from a loaded test plug-in at 48 kHz with 128-sample blocks and no
        // saved configuration.
        controller->loadPlugin (testDescription(), 48000.0, 128, std::nullopt, Policy::discardOutgoingState);
        // Loading completes through the message loop, so the fixture pumps until a processor is
        // adopted; a failed assert here ends SetUp and the test.
        ASSERT_TRUE (pumpMessagesUntil ([this] { return controller->hasLoadedProcessor(); }));
        settle();
    }

    // The controller goes first, while the owner still exists, because an open editor window was
    // handed the owner by reference; settling afterwards lets any posted close run.
    void TearDown() override
    {
        controller.reset();
        owner.reset();
        settle();
    }

    static void settle() { settleMessageLoop (10); }

    // Reads the currently open hosted editor window, which is nullptr once a close has been
    // processed.
    HostedPluginEditorWindow* window() const { return openHostedEditorWindow(); }

    // Every placement check measures against the primary display's user area, not its full bounds.
    juce::Rectangle<int> userArea() const
    {
        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    }

    std::shared_ptr<TestInstanceFactory> factory = std::make_shared<TestInstanceFactory>();
    std::unique_ptr<HostedPluginController> controller =
        std::make_unique<HostedPluginController> (factory, makeProductionHostedPluginEditorFactory());
    std::unique_ptr<Owner> owner = std::make_unique<Owner>();
};

TEST_F (EditorWindowTest, OpensBesideItsOwnerShowingTheEditor)
{
    controller->openEditor (*owner);
    settle();

    ASSERT_EQ (controller->getStatus().editorStatus, HostedPluginEditorStatus::open);
    auto* shown = window();
    ASSERT_NE (shown, nullptr);
    EXPECT_TRUE (shown->isShowing());
    EXPECT_EQ (shown->getName(), "Test Gain");
    EXPECT_TRUE (shown->isUsingNativeTitleBar());
    // Default placement: a 12-pixel gap to the right of the owner, with the top edges aligned.
    EXPECT_EQ (shown->getX(), owner->getScreenBounds().getRight() + 12);
    EXPECT_EQ (shown->getY(), owner->getScreenY());
    EXPECT_EQ (shown->getContentComponent()->getWidth(), 320);

    // What the window shows: the editor's own colour at its centre.
    const auto snapshot = shown->createComponentSnapshot (shown->getLocalBounds());
    // The pixel is sampled at the horizontal centre, a quarter of the way down the window.
    EXPECT_EQ (snapshot.getPixelAt (snapshot.getWidth() / 2, snapshot.getHeight() / 4), juce::Colour (0xff2d5a7b));
    juce::PNGImageFormat png;
    const auto file =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("hosted-editor-window.png");
    // The PNG is deleted first, so a file left by an earlier run can never pass for this one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    EXPECT_TRUE (out.openedOk() && png.writeImageToStream (snapshot, out));
}

TEST_F (EditorWindowTest, SavedBoundsOffScreenOrTooLargeAreBroughtOntoTheScreen)
{
    struct Case
    {
        const char* name;
        HostedPluginEditorBounds saved;
        std::function<juce::Rectangle<int> (juce::Rectangle<int> area, juce::Rectangle<int> owner)> expected;
    };
    // Worked cases: bounds far off screen, or with zero width, fall back to the default spot
    // beside the owner at 320 by 200. Bounds sticking out are shifted until their right and bottom
    // edges meet the area's. Bounds larger than the screen shrink to the whole area.
    const Case cases[] = {
        { "on screen", { 200, 300, 500, 400 },
            [] (juce::Rectangle<int>, juce::Rectangle<int>) {
                return juce::Rectangle<int> { 200, 300, 500, 400 };
            } },
        { "far off screen", { 20000, 20000, 500, 400 },
            [] (juce::Rectangle<int>, juce::Rectangle<int> o) {
                return juce::Rectangle<int> { o.getRight() + 12, o.getY(), 320, 200 };
            } },
        { "sticking out at the bottom right", { 1200, 1000, 500, 400 },
            [] (juce::Rectangle<int> a, juce::Rectangle<int>) {
                return juce::Rectangle<int> { a.getRight() - 500, a.getBottom() - 400, 500, 400 };
            } },
        { "larger than the screen", { 0, 0, 5000, 4000 },
            [] (juce::Rectangle<int> a, juce::Rectangle<int>) { return a; } },
        { "no width", { 200, 300, 0, 400 },
            [] (juce::Rectangle<int>, juce::Rectangle<int> o) {
                return juce::Rectangle<int> { o.getRight() + 12, o.getY(), 320, 200 };
            } },
    };
    TestPlugin processor (TestPlugin::Setup {});
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Generation 1 and id 1 are passed, with a close callback that does nothing, since only
        // placement is checked here.
        HostedPluginEditorWindow shown ("Placed",
            std::make_unique<HostedPluginEditorOwnership> (
                processor, std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditorIfNeeded())),
            *owner, 1, 1, c.saved, [] (std::uint64_t, std::uint64_t) {});
        shown.bringToFront();
        settle();
        // The expected rectangle is computed after settling, so it uses the owner's and the
        // display's final geometry.
        const auto expected = c.expected (userArea(), owner->getScreenBounds());
        EXPECT_EQ (shown.getBounds(), expected);
        EXPECT_TRUE (userArea().contains (shown.getBounds()));
    }
}

TEST_F (EditorWindowTest, ItsCloseIsReportedOnceAndItsBoundsAreKept)
{
    controller->openEditor (*owner);
    settle();
    auto* shown = window();
    ASSERT_NE (shown, nullptr);
    shown->setBounds (300, 250, 360, 240);
    settle();

    // The close button twice and Escape: one close, reported later through the message queue.
    shown->closeButtonPressed();
    shown->closeButtonPressed();
    EXPECT_TRUE (shown->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    // Only Escape is consumed; any other key returns false.
    EXPECT_FALSE (shown->keyPressed (juce::KeyPress ('a')));
    EXPECT_FALSE (shown->isVisible());
    EXPECT_EQ (controller->getStatus().editorStatus, HostedPluginEditorStatus::open);
    settle();
    EXPECT_EQ (controller->getStatus().editorStatus, HostedPluginEditorStatus::closed);
    EXPECT_EQ (window(), nullptr);
    // The bounds set by hand are written back to the configuration on close, and the second open
    // reuses them.
    EXPECT_EQ (controller->getConfiguration().editorBounds, (HostedPluginEditorBounds { 300, 250, 360, 240 }));

    controller->openEditor (*owner);
    settle();
    ASSERT_NE (window(), nullptr);
    EXPECT_EQ (window()->getBounds(), juce::Rectangle<int> (300, 250, 360, 240));
}

TEST_F (EditorWindowTest, OnCloseIsPostedExactlyOnce)
{
    int closes = 0;
    std::uint64_t closedGeneration = 0, closedId = 0;
    // A raw pointer is kept so the processor's active editor can still be checked after the
    // window's scope ends.
    auto* processor = new TestPlugin (TestPlugin::Setup {});
    std::unique_ptr<juce::AudioProcessor> owned (processor);
    {
        HostedPluginEditorWindow shown ("Direct",
            std::make_unique<HostedPluginEditorOwnership> (
                *processor, std::unique_ptr<juce::AudioProcessorEditor> (processor->createEditorIfNeeded())),
            *owner, 7, 3, std::nullopt, [&] (std::uint64_t generation, std::uint64_t id) {
                ++closes;
                closedGeneration = generation;
                closedId = id;
            });
        shown.bringToFront();
        settle();
        EXPECT_TRUE (shown.isShowing());
        // The owner hides: the window closes itself rather than float alone.
        owner->setVisible (false);
        shown.closeButtonPressed();
        settle();
        EXPECT_EQ (closes, 1);
        EXPECT_EQ (closedGeneration, 7u);
        EXPECT_EQ (closedId, 3u);
    }
    EXPECT_EQ (processor->getActiveEditor(), nullptr) << "the window's ownership released the editor";
}

TEST_F (EditorWindowTest, AnEditorThatGrowsBeyondTheScreenIsHeldInsideIt)
{
    controller->openEditor (*owner);
    settle();
    auto* shown = window();
    ASSERT_NE (shown, nullptr);
    auto* editor = shown->getContentComponent();
    // 4000 by 3000 is far larger than any user area, so both the window and the editor must end up
    // clamped inside it.
    editor->setSize (4000, 3000);
    settle();
    EXPECT_TRUE (userArea().contains (shown->getBounds())) << shown->getBounds().toString();
    EXPECT_LE (editor->getWidth(), userArea().getWidth());
    EXPECT_LE (editor->getHeight(), userArea().getHeight());
}

} // namespace
} // namespace audio_quorvelin
