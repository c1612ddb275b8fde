/*
 * Tests the editor's shell: its fixed size, timer and title when it opens, how the processor
 * creates it, how Escape closes things from the top down, how focus comes back after a detail
 * view, and what closing the editor tears down. Each test builds its own EditorRig. The tests that
 * need real windows call ZQ_REQUIRE_DESKTOP first. They then pump messages until the
 * modal-component count shows that a menu has opened or closed, because menus appear and disappear
 * asynchronously.
 */
#include "EditorRig.h"

namespace audio_quorvelin::test
{
namespace
{
using DetailView = FeasibilityPluginEditor::DetailView;

TEST (FeasibilityPluginEditorShell, AFreshEditorIsTheFixedMainViewWithItsTimerRunning)
{
    EditorRig rig;
    auto& editor = rig.openEditor();
    EXPECT_EQ (editor.getWidth(), 480);
    EXPECT_EQ (editor.getHeight(), 748);
    EXPECT_EQ (editor.getDetailView(), DetailView::Main);
    EXPECT_TRUE (editor.isTimerRunning());
    // JUCE reports the timer interval in milliseconds, so the editor refreshes every 100 ms while
    // it is open.
    EXPECT_EQ (editor.getTimerInterval(), 100);
    EXPECT_FALSE (editor.isResizable());
    EXPECT_TRUE (editor.isOpaque());
    // Comparing addresses shows that the title label uses the editor's look-and-feel object rather
    // than one of its own.
    EXPECT_EQ (&editor.getLookAndFeel(), &editor.titleLabel.getLookAndFeel());
    EXPECT_EQ (editor.titleLabel.getText(), "Zyk Quorvelin");
}

TEST (FeasibilityPluginEditorShell, TheProcessorOpensItsEditor)
{
    EditorRig rig;
    ASSERT_TRUE (rig.processor->hasEditor());
    // The test owns the editor through unique_ptr, so it must call editorBeingDeleted before the
    // pointer goes out of scope. That call clears the processor's record of its active editor.
    std::unique_ptr<juce::AudioProcessorEditor> editor (rig.processor->createEditorIfNeeded());
    ASSERT_NE (dynamic_cast<FeasibilityPluginEditor*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 480, 748));
    rig.processor->editorBeingDeleted (editor.get());
}

} // namespace
} // namespace audio_quorvelin::test

namespace audio_quorvelin::test
{
namespace
{
using DetailView = FeasibilityPluginEditor::DetailView;

// Popup menus register with JUCE's modal manager, so this count is how the tests see that a menu
// has opened or closed.
int openModalComponents() { return juce::ModalComponentManager::getInstance()->getNumModalComponents(); }

TEST (FeasibilityPluginEditorShell, EscapeClosesTheTopmostThingOnly)
{
    ZQ_REQUIRE_DESKTOP();
    EditorRig rig;
    auto& editor = rig.showOnDesktop();
    const auto escape = juce::KeyPress (juce::KeyPress::escapeKey);

    // Escape is consumed even when there is nothing to close.
    EXPECT_TRUE (editor.keyPressed (escape)) << "Escape on the main view is consumed";
    EXPECT_EQ (editor.getDetailView(), DetailView::Main);

    // A popup menu over a detail view: the first Escape closes the menu, the second the view.
    editor.showDetail (DetailView::Diagnostics);
    juce::PopupMenu menu;
    menu.addItem (1, "One");
    int result = -1;
    // The menu opens asynchronously, which is why the test waits for a modal component to appear.
    editor.showEditorPopupMenu (menu, editor.supportButton, [&] (int id) { result = id; });
    ASSERT_TRUE (pumpMessagesUntil ([] { return openModalComponents() > 0; }));
    // This first Escape closes only the menu, and the Diagnostics view stays shown.
    EXPECT_TRUE (editor.keyPressed (escape));
    EXPECT_TRUE (pumpMessagesUntil ([] { return openModalComponents() == 0; }));
    EXPECT_FALSE (editor.isPopupMenuOpen());
    EXPECT_EQ (editor.getDetailView(), DetailView::Diagnostics);
    EXPECT_TRUE (editor.keyPressed (escape));
    EXPECT_EQ (editor.getDetailView(), DetailView::Main);

    // The preset menu closes without running its callback.
    bool presetActionRan = false;
    // The overlay is dismissed through the rig rather than by calling keyPressed directly.
    editor.presetMenuOverlay.show ({}, [&] (auto, auto) { presetActionRan = true; });
    EXPECT_TRUE (rig.key (escape));
    EXPECT_FALSE (editor.presetMenuOverlay.isVisible());
    EXPECT_FALSE (presetActionRan);

    // A confirmation is declined.
    std::optional<bool> answer;
    editor.confirmationOverlay.show (
        "Title", "Message", "Do It", [&] (bool confirmed) { answer = confirmed; }, false);
    EXPECT_TRUE (editor.keyPressed (escape));
    EXPECT_FALSE (editor.confirmationOverlay.isVisible());
    EXPECT_EQ (answer, std::optional<bool> (false));
    // Keys other than Escape return false, so they keep travelling to other handlers.
    EXPECT_FALSE (editor.keyPressed (juce::KeyPress ('a'))) << "other keys are not the editor's";
}

TEST (FeasibilityPluginEditorShell, ClosingTheEditorWithAPopupMenuOpenDismissesTheMenuFirst)
{
    // The menu draws with the editor's look-and-feel: left open, it would paint with a dead one.
    ZQ_REQUIRE_DESKTOP();
    EditorRig rig;
    rig.showOnDesktop();
    bool called = false;
    {
        // The menu object is destroyed before it appears on screen, so the editor must keep its
        // own copy of whatever it shows.
        juce::PopupMenu menu; // as a handler's menu, gone once it is shown
        menu.addItem (1, "Email Support...");
        menu.addItem (2, "Diagnostics...");
        rig.editor->showEditorPopupMenu (menu, rig.editor->supportButton, [&] (int) { called = true; });
    }
    ASSERT_TRUE (pumpMessagesUntil ([] { return openModalComponents() > 0; }));
    // The editor closes while its menu is still modal, and the wait that follows checks that the
    // menu was dismissed as part of the close.
    rig.closeEditor();
    EXPECT_TRUE (pumpMessagesUntil ([] { return openModalComponents() == 0; }));
    EditorRig::pump (200); // the menu window would repaint here
    EXPECT_FALSE (called) << "nothing reaches a closed editor";
}

TEST (FeasibilityPluginEditorShell, LeavingADetailViewReturnsFocusWhereItWas)
{
    ZQ_REQUIRE_DESKTOP();
    EditorRig rig;
    rig.showOnDesktop();
    auto& editor = *rig.editor;
    // Focus is placed before the detail view opens, so the editor has a control to restore focus
    // to.
    editor.hostedSection.browseButton.grabKeyboardFocus();
    ASSERT_TRUE (editor.hostedSection.browseButton.hasKeyboardFocus (false));

    editor.showDetail (DetailView::PluginBrowser);
    // The detail view hides the main controls, including the one that held focus.
    EXPECT_FALSE (editor.hostedSection.browseButton.isShowing());
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_TRUE (editor.hostedSection.browseButton.hasKeyboardFocus (false))
        << "Browse had the focus and is still enabled";

    editor.showDetail (DetailView::PluginBrowser);
    // Disabling the control while the detail view is shown leaves the remembered focus target
    // unable to take focus back.
    editor.hostedSection.browseButton.setEnabled (false);
    // Calling showDetail with Main leaves the detail view by the same route that Escape takes.
    editor.showDetail (DetailView::Main);
    EXPECT_TRUE (editor.hasKeyboardFocus (false)) << "a disabled control does not get it back: the editor does";
}

TEST (FeasibilityPluginEditorShell, ClosingTheEditorClosesTheHostedPlugInsWindow)
{
    ZQ_REQUIRE_DESKTOP();
    EditorRig rig;
    rig.restoreRoutedProject (true, FixtureFormat::inProcessAudioUnit);
    rig.showOnDesktop();
    ASSERT_TRUE (rig.processor->openHostedProcessorEditorFromUser (*rig.editor)) << rig.describe();
    // The lambda reads a fresh snapshot on each call, so the check before closing and the check
    // after each see the current state.
    const auto editorStatus = [&] {
        return rig.processor->getProductionRuntimeSnapshot (false).hostedStatus.editorStatus;
    };
    ASSERT_EQ (editorStatus(), HostedPluginEditorStatus::open);
    // Closing the editor must also close the hosted plug-in's window that it opened.
    rig.closeEditor();
    EXPECT_EQ (editorStatus(), HostedPluginEditorStatus::closed);
}

TEST (FeasibilityPluginEditorShell, TheDiagnosticsViewIsActiveOnlyWhileShown)
{
    EditorRig rig;
    auto& editor = rig.openEditor();
    editor.showDetail (DetailView::Diagnostics);
    EXPECT_TRUE (editor.diagnosticsView.active);
    EXPECT_EQ (editor.detailTitleLabel.getText(), "Diagnostics");
    // The report is filled in as soon as the view is shown, without waiting for a timer tick.
    EXPECT_TRUE (editor.diagnosticsView.content.text.isNotEmpty()) << "the report is there at once";
    // Switching straight from one detail view to another is enough to deactivate Diagnostics.
    editor.showDetail (DetailView::RoutingWorkspace);
    EXPECT_FALSE (editor.diagnosticsView.active);
    EXPECT_EQ (editor.detailTitleLabel.getText(), "Routing Editor");
    EXPECT_TRUE (editor.routingWorkspace.isVisible());
    EXPECT_TRUE (editor.repairRoutingButton.isVisible());
    EXPECT_FALSE (editor.copyButton.isVisible());
}

} // namespace
} // namespace audio_quorvelin::test
