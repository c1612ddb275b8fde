/*
 * Opens and closes the editor 200 times while a simulated host audio thread keeps processing, then
 * checks that the audio guard stayed clean. It first waits until acquisition is active and the
 * audio thread reports a peak above 0.05, so the loop runs against live audio. Some rounds close
 * the editor while a popup menu, a confirmation or the preset menu is still open. Afterwards it
 * checks four things: no modal component is left, a modal really appeared in each menu round, the
 * host kept calling, and the plug-in kept sounding.
 */
#include "EditorRig.h"

namespace audio_quorvelin::test
{
namespace
{

TEST (FeasibilityPluginEditorLifetime, OpeningAndClosingTheEditorWhileAudioRunsNeverTouchesTheAudioThread)
{
    ZQ_REQUIRE_DESKTOP();
    // The fixture runs in process: JUCE's VST3 hosting takes its own locks on the audio thread.
    EditorRig rig;
    rig.restoreRoutedProject (true, FixtureFormat::inProcessAudioUnit);
    rig.processor->prepareToPlay (48000.0, 256);
    HostAudioThread audio (*rig.processor, 256, 48000.0);
    ASSERT_TRUE (pumpMessagesUntil (
        [&] {
            return rig.processor->getAcquisitionSnapshot().phase == FeasibilityAcquisitionPhase::active &&
                audio.lastPeak() > 0.05f;
        },
        processorWait))
        << rig.describe();

    // The guard and the block count both start here, so the later checks cover only the open/close
    // loop and not the startup.
    audio.beginGuard();
    const auto blocksBefore = audio.blocksDone();
    int menusClosed = 0;
    for (int round = 0; round < 200; ++round)
    {
        // Rounds 0, 10, 20 … 190 show the editor on the desktop, where a popup menu can become
        // modal. That is 20 rounds, which is where the expected menusClosed of 20 comes from.
        auto& editor = round % 10 == 0 ? rig.showOnDesktop() : rig.openEditor();
        if (round % 10 == 0)
        {
            juce::PopupMenu menu;
            menu.addItem (1, "Email Support...");
            editor.showEditorPopupMenu (menu, editor.supportButton, [] (int) {});
            // A round counts only if a modal component actually appeared. If the menu never
            // opened, the editor would not be closing over it.
            menusClosed += pumpMessagesUntil (
                               [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; })
                ? 1
                : 0;
        }
        else if (round % 10 == 3)
            editor.confirmationOverlay.show (
                "Rebuild Default Routing?", "Replace it?", "Rebuild", [] (bool) {}, false);
        else if (round % 10 == 6)
            editor.presetMenuOverlay.show (rig.processor->getRoutingPresetEntries(), [] (auto, auto) {});
        EditorRig::pump (round % 4 == 0 ? 110 : 5); // now and then the editor's timer runs
        rig.closeEditor();
    }
    // Closing the editor over a menu must not leave any modal component behind.
    EXPECT_TRUE (
        pumpMessagesUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));
    const auto seen = audio.endGuard();
    EXPECT_TRUE (seen.clean()) << seen.describe();
    EXPECT_EQ (menusClosed, 20) << "every tenth editor closed over an open menu";
    // Only blocks processed during the loop are counted, because blocksBefore was taken when the
    // guard began.
    EXPECT_GT (audio.blocksDone() - blocksBefore, 200) << "the host kept calling throughout";
    EXPECT_TRUE (audio.soundsAbove (0.05f)) << "and the plug-in kept sounding";
    EXPECT_EQ (rig.processor->getAcquisitionSnapshot().phase, FeasibilityAcquisitionPhase::active);
    audio.stop();
}

} // namespace
} // namespace audio_quorvelin::test
