/*
 * Checks that the user's open and close of the hosted plug-in's editor window depend on a plug-in
 * being loaded. With none, opening fails and closing does nothing. With one, the window opens, a
 * repeated open still succeeds, a close leaves the status other than open, and the window can be
 * opened again.
 */
#include "core/ProcessorTestSupport.h"

#include <gtest/gtest.h>

namespace audio_quorvelin::test
{
namespace
{

TEST (ProcessorHostedUserOperations, TheEditorWindowOpensOnlyForALoadedPlugin)
{
    juce::Component owner;
    owner.setSize (400, 300);
    {
        ProcessorRig rig;
        rig.restoreRoutedProject (false);
        EXPECT_FALSE (rig.processor->openHostedProcessorEditorFromUser (owner)) << "no plug-in is loaded";
        rig.processor->closeHostedProcessorEditorFromUser(); // nothing to close
    }
    ProcessorRig rig;
    rig.restoreRoutedProject (true);
    auto& processor = *rig.processor;
    // Reads the status afresh at each call, so each check sees what the open or close just before
    // it left.
    const auto editorStatus = [&] { return processor.getHostedPipeline()->getHostedControllerStatus().editorStatus; };
    ASSERT_TRUE (processor.openHostedProcessorEditorFromUser (owner));
    EXPECT_EQ (editorStatus(), HostedPluginEditorStatus::open);
    EXPECT_TRUE (processor.openHostedProcessorEditorFromUser (owner)) << "a second open brings the same window forward";
    processor.closeHostedProcessorEditorFromUser();
    EXPECT_NE (editorStatus(), HostedPluginEditorStatus::open);
    ASSERT_TRUE (processor.openHostedProcessorEditorFromUser (owner)) << "and it opens again";
    processor.closeHostedProcessorEditorFromUser();
}

} // namespace
} // namespace audio_quorvelin::test
