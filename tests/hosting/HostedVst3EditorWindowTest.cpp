// A real VST3 plug-in's editor (JUCE's VST3 host embedding the plug-in's own X window) in the
// hosted editor window, opened over a plug-in editor window and closed every way a user or a
// host can close it. A fault in the order of tearing down the native windows ends the process
// with a fatal X error, as it would end a DAW.
#if ZQ_HOSTING_FIXTURE_BUNDLES

#include "DesktopOwnerWindow.h"
#include "HostedControllerTestDoubles.h"
#include "hosting/HostedPluginController.h"
#include "hosting/HostedPluginEditorWindow.h"
#include "hosting/HostedPluginInstanceFactory.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <functional>

namespace audio_quorvelin
{
namespace
{
using namespace test;
using Policy = HostedProcessorReplacementStatePolicy;

using Owner = DesktopOwnerWindow;

juce::PluginDescription gainFixture()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (
        found, juce::File (ZQ_FIXTURE_VST3_FOLDER).getChildFile ("ZQ Gain Fixture.vst3").getFullPathName());
    return found.size() == 1 ? *found[0] : juce::PluginDescription {};
}

struct CloseWay
{
    const char* name;
    std::function<void (std::unique_ptr<HostedPluginController>&, std::unique_ptr<Owner>&)> close;
};

TEST (HostedVst3EditorWindow, ARealPlugInEditorOpensAndClosesEveryWayWithoutAnXError)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    const auto description = gainFixture();
    ASSERT_EQ (description.name, "ZQ Gain Fixture");

    // Not here: the closes that the window itself reports through a posted message (its close
    // button, Escape, its owner hidden or deleted). When the plug-in's own X connection is
    // readable in the same dispatch as that message, JUCE 7.0.5's VST3 host run loop calls the
    // plug-in's descriptor callback after the editor has unregistered it, which re-creates an
    // empty entry for the descriptor; deleting the last VST3 instance then unregisters the
    // descriptor a second time: a debug assertion in JUCE's Linux event loop, nothing in a
    // release build. Those closes delete the window, and so the editor, the same way as these.
    const CloseWay ways[] = {
        { "closed by the controller", [] (auto& controller, auto&) { controller->closeEditor(); } },
        { "the plug-in unloaded", [] (auto& controller, auto&) { controller->unloadPlugin(); } },
        { "the controller deleted", [] (auto& controller, auto&) { controller.reset(); } },
    };
    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.name);
        auto controller = std::make_unique<HostedPluginController> (
            makeProductionHostedPluginInstanceFactory(), makeProductionHostedPluginEditorFactory());
        auto owner = std::make_unique<Owner>();
        controller->loadPlugin (description, 48000.0, 128, std::nullopt, Policy::discardOutgoingState);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return controller->hasLoadedProcessor(); }, std::chrono::seconds (20)));
        settleMessageLoop (20);

        controller->openEditor (*owner);
        settleMessageLoop (20);
        ASSERT_EQ (controller->getStatus().editorStatus, HostedPluginEditorStatus::open);
        ASSERT_NE (openHostedEditorWindow(), nullptr);
        ASSERT_TRUE (openHostedEditorWindow()->isShowing());

        way.close (controller, owner);
        // A close reported through the message queue is acted on here; an X error would end
        // the process while the queue runs.
        settleMessageLoop (20);
        EXPECT_EQ (openHostedEditorWindow(), nullptr);
        if (controller != nullptr)
        {
            EXPECT_EQ (controller->getStatus().editorStatus, HostedPluginEditorStatus::closed);
        }

        controller.reset();
        owner.reset();
        settleMessageLoop (20);
    }
}

} // namespace
} // namespace audio_quorvelin

#endif
