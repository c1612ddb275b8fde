// The preset menu, its prompts, confirmations and result messages, the Support menu and the
// diagnostics export, driven through the editor's overlays and JUCE's own dialogs.
#include "EditorActionsRig.h"
#include "ui/EditorPalette.h"

namespace audio_quorvelin::test
{
namespace
{
using DetailView = FeasibilityPluginEditor::DetailView;

// Returns the open preset menu's row at index. Rows are held by pointer, so the element is
// dereferenced. Indices follow the menu's current order, so they change after a delete.
PresetMenuOverlay::PresetRow& row (FeasibilityPluginEditor& editor, int index)
{
    return *editor.presetMenuOverlay.rows.at (static_cast<std::size_t> (index));
}

// Describes one scripted gesture and the state expected after it. The expected state is the
// overlay's title and message, the processor's preset names in list order, and the current preset.
struct PresetStep
{
    const char* gesture;
    std::function<void (ActionsRig&)> act;
    const char* title; // of the overlay afterwards; empty: none shown
    const char* message;
    std::vector<const char*> presetsAfter; // names in the processor's list
    const char* current; // the current preset's name, empty when none
};

TEST (FeasibilityPluginEditorPresetActions, EveryPresetActionRunsThroughTheOverlaysAndReportsItsOutcome)
{
    ZQ_REQUIRE_DESKTOP();
    ActionsRig rig;
    rig.routeTheDevice();
    rig.show();
    // Clicks the confirmation overlay's confirm button. This dismisses a result message, or
    // answers yes to a question such as the overwrite prompt.
    const auto ok = [] (ActionsRig& r) { r.click (r.editor->confirmationOverlay.confirmButton); };
    // Builds a step that opens the Presets menu, picks Save As, checks the name prompt and types
    // the name. The captured pointer is only ever a string literal, so it outlives the step.
    const auto saveAs = [] (const char* name) {
        return [name] (ActionsRig& r) {
            r.click (r.editor->routingSection.presetsButton);
            r.click (r.editor->presetMenuOverlay.saveAsButton);
            EXPECT_EQ (r.shown().first, "Save Zyk Preset As");
            EXPECT_EQ (r.overlay().confirmButton.getButtonText(), "Save As");
            r.enterName (name);
        };
    };

    // Each step starts from the state the previous one left. For example, "  Main Rig " is trimmed
    // to "Main Rig". The later " main rig" matches that name regardless of case, so the list keeps
    // one name and the amber Not Changed message appears instead of a second preset.
    const std::vector<PresetStep> steps {
        { "Save As with spaces around the name", saveAs ("  Main Rig "), "Zyk Preset Saved", "\"Main Rig\" was saved.",
            { "Main Rig" }, "Main Rig" },
        { "OK", ok, "", "", { "Main Rig" }, "Main Rig" },
        { "Save As under a name taken in other letter case", saveAs (" main rig"), "Zyk Preset Not Changed",
            "A Zyk preset with that name already exists. Nothing was overwritten.", { "Main Rig" }, "Main Rig" },
        { "OK", ok, "", "", { "Main Rig" }, "Main Rig" },
        { "Overwrite Current Preset", [] (ActionsRig& r) { r.click (r.editor->presetMenuOverlay.overwriteButton); },
            "Overwrite Zyk Preset?", "Replace \"Main Rig\" with the current Zyk setup?", { "Main Rig" }, "Main Rig" },
        { "confirm the overwrite", ok, "Zyk Preset Overwritten", "\"Main Rig\" was updated.", { "Main Rig" },
            "Main Rig" },
        { "OK", ok, "", "", { "Main Rig" }, "Main Rig" },
        { "Rename the row",
            [] (ActionsRig& r) {
                // The rename is clicked on the row directly, because the preset menu is still
                // showing after the previous result was dismissed.
                r.click (row (*r.editor, 0).renameButton);
                EXPECT_EQ (r.overlay().nameEditor.getText(), "Main Rig");
                EXPECT_EQ (r.overlay().confirmButton.getButtonText(), "Rename");
                r.enterName ("Stage");
            },
            "Zyk Preset Renamed", "The preset is now named \"Stage\".", { "Stage" }, "Stage" },
        { "OK", ok, "", "", { "Stage" }, "Stage" },
        { "No Preset", [] (ActionsRig& r) { r.click (r.editor->presetMenuOverlay.noPresetButton); }, "", "",
            { "Stage" }, "" },
        { "Open the row", [] (ActionsRig& r) { r.click (row (*r.editor, 0).openButton); }, "Zyk Preset Opened",
            "\"Stage\" was opened. Audio Input remains stopped.", { "Stage" }, "Stage" },
        { "OK", ok, "", "", { "Stage" }, "Stage" },
        { "Delete the row, then Cancel",
            [] (ActionsRig& r) {
                // The Delete gesture opens the Presets menu again before it reaches row 0.
                r.click (r.editor->routingSection.presetsButton);
                r.click (row (*r.editor, 0).deleteButton);
                EXPECT_EQ (r.shown().first, "Delete Zyk Preset?");
                EXPECT_EQ (r.shown().second, "Delete \"Stage\"? This cannot be undone.");
                EXPECT_EQ (r.overlay().getAccent(), palette::redColour) << "a destructive confirmation";
                r.click (r.editor->confirmationOverlay.cancelButton);
            },
            "", "", { "Stage" }, "Stage" },
        { "Delete the row and confirm",
            [] (ActionsRig& r) {
                // After the previous step's Cancel the menu is still open, so the row's Delete is
                // reachable without clicking Presets.
                r.click (row (*r.editor, 0).deleteButton);
                r.click (r.editor->confirmationOverlay.confirmButton);
            },
            "Zyk Preset Deleted", "\"Stage\" was deleted.", {}, "" },
    };

    // Each step is applied and the messages are settled. Then the shown title and message, the
    // processor's names and the current preset are compared with the step, and failures are
    // labelled with step.gesture.
    for (const auto& step : steps)
    {
        step.act (rig);
        // Settling lets queued messages run, so outcomes delivered asynchronously are already
        // shown when they are checked.
        rig.settle();
        EXPECT_EQ (rig.shown().first, step.title) << step.gesture;
        EXPECT_EQ (rig.shown().second, step.message) << step.gesture;
        std::vector<juce::String> names;
        juce::String current;
        for (const auto& entry : rig.processor->getRoutingPresetEntries())
        {
            names.push_back (entry.name);
            if (entry.isCurrent)
                current = entry.name;
        }
        EXPECT_EQ (names, std::vector<juce::String> (step.presetsAfter.begin(), step.presetsAfter.end()))
            << step.gesture;
        EXPECT_EQ (current, step.current) << step.gesture;
        // The accent is checked only when an overlay is expected. Amber marks the Not Changed
        // failure. Red marks the titles ending in "?", which are the overwrite and delete
        // questions. Every other result is purple.
        const auto title = juce::String (step.title);
        if (title.isNotEmpty())
        {
            EXPECT_EQ (rig.overlay().getAccent(),
                title == "Zyk Preset Not Changed" ? palette::amberColour // a failure shows in the warning style
                    : title.endsWith ("?")        ? palette::redColour // overwriting is destructive
                                                  : palette::purpleColour)
                << step.gesture;
        }
    }
}

TEST (FeasibilityPluginEditorPresetActions, TheMenuShowsTheNewListAfterAnEditAndNoPresetNeedsNoDialog)
{
    ZQ_REQUIRE_DESKTOP();
    ActionsRig rig;
    rig.routeTheDevice();
    // Saving "First" through the processor before the editor shows gives the menu exactly one row
    // to begin with.
    ASSERT_TRUE (rig.processor->saveCurrentRoutingPreset ("First", false).succeeded);
    auto& editor = rig.show();

    rig.click (editor.routingSection.presetsButton);
    ASSERT_EQ (editor.presetMenuOverlay.rows.size(), 1u);
    EXPECT_TRUE (editor.presetMenuOverlay.noPresetButton.isEnabled());
    // A successful Save As shows its result overlay and also shows the preset menu again, this
    // time with two rows.
    rig.click (editor.presetMenuOverlay.saveAsButton);
    rig.enterName ("Second");
    EXPECT_EQ (rig.shown().first, "Zyk Preset Saved");
    EXPECT_TRUE (editor.presetMenuOverlay.isVisible());
    EXPECT_EQ (editor.presetMenuOverlay.rows.size(), 2u) << "the menu was shown again with the new list";

    // Dismisses the Saved message. No Preset then clears the current preset without a dialog, and
    // the visible menu disables Overwrite.
    rig.click (editor.confirmationOverlay.confirmButton);
    rig.click (editor.presetMenuOverlay.noPresetButton);
    EXPECT_FALSE (rig.overlay().isVisible()) << "a successful No Preset shows no dialog";
    EXPECT_TRUE (editor.presetMenuOverlay.isVisible());
    EXPECT_FALSE (editor.presetMenuOverlay.overwriteButton.isEnabled()) << "the visible menu was updated";
    EXPECT_EQ (editor.routingSection.presetNameLabel.getText(), "No Preset Loaded");
    EXPECT_FALSE (rig.processor->getCurrentRoutingPresetUuid().has_value());

    // A prompt that is cancelled saves nothing.
    rig.click (editor.presetMenuOverlay.saveAsButton);
    // Escape on the name prompt cancels it. The count stays at 2, which shows nothing was saved.
    rig.window->key (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (rig.processor->getRoutingPresetEntries().size(), 2u);
}

TEST (FeasibilityPluginEditorPresetActions, AnOpenThatLoadsItsPlugInReportsWhenTheLoadHasSettled)
{
    ZQ_REQUIRE_DESKTOP();
    ActionsRig rig;
    rig.routeTheDevice();
    ASSERT_TRUE (rig.publishGainFixture());
    auto& editor = rig.show();
    // The first inventory entry is the gain fixture just published. Its identity is what the
    // preset will record.
    const auto identity = rig.processor->getHostedProcessorInventory().front().identity();
    ASSERT_TRUE (editor.pluginBrowser.onLoad (identity).wasOk());
    // Waits until the project names the plug-in and no load is pending, so the preset saved next
    // includes the loaded plug-in.
    ASSERT_TRUE (pumpMessagesUntil (
        [&] {
            return rig.processor->getProjectState().hosted.identity == std::optional<HostedPluginIdentity> (identity) &&
                ! rig.processor->getHostedPipeline()->hasPendingProcessorLoad();
        },
        processorWait));
    ASSERT_TRUE (rig.processor->saveCurrentRoutingPreset ("With Gain", true).succeeded);
    // Clearing the hosted plug-in makes the later Open load it again, so there is a real load
    // whose outcome must be reported.
    ASSERT_TRUE (editor.clearHostedProcessorFromUser().wasOk());

    // Without the editor's timer the outcome stays with the processor, however soon it is ready.
    editor.stopTimer();
    rig.click (editor.routingSection.presetsButton);
    rig.click (row (editor, 0).openButton);
    ASSERT_TRUE (pumpMessagesUntil (
        [&] { return ! rig.processor->getHostedPipeline()->hasPendingProcessorLoad(); }, processorWait));
    // The load has finished and 200 ms of messages have run. The overlay is still hidden, because
    // the outcome waits for the editor's timer.
    rig.settle (200);
    EXPECT_FALSE (rig.overlay().isVisible()) << "the open itself shows no dialog";
    // Restarting the timer at 10 Hz lets the editor collect the outcome the processor is holding.
    editor.startTimerHz (10);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return rig.overlay().isVisible(); }, processorWait));
    EXPECT_EQ (rig.shown().first, "Zyk Preset Opened");
    EXPECT_EQ (rig.shown().second, "\"With Gain\" was opened. Audio Input remains stopped.");
    EXPECT_EQ (rig.processor->getProjectState().hosted.identity, std::optional<HostedPluginIdentity> (identity));
}

TEST (FeasibilityPluginEditorPresetActions, AnOpenThatFinishesUnderAConfirmationIsReportedOnceItCloses)
{
    ZQ_REQUIRE_DESKTOP();
    ActionsRig rig (true); // a plug-in instance arrives on a later message-loop turn
    rig.routeTheDevice();
    ASSERT_TRUE (rig.publishGainFixture());
    auto& editor = rig.show();
    auto& pipeline = *rig.processor->getHostedPipeline();
    const auto identity = rig.processor->getHostedProcessorInventory().front().identity();
    ASSERT_TRUE (editor.pluginBrowser.onLoad (identity).wasOk());
    ASSERT_TRUE (pumpMessagesUntil (
        [&] { return pipeline.hasLoadedProcessor() && ! pipeline.hasPendingProcessorLoad(); }, processorWait));
    ASSERT_TRUE (rig.processor->saveCurrentRoutingPreset ("With Gain", true).succeeded);

    // Runs twice. The first pass opens a confirmation while the load is still pending. The second
    // opens nothing else. Both expect a single Opened message.
    for (const bool confirmationOpen : { true, false })
    {
        SCOPED_TRACE (confirmationOpen ? "a confirmation is open when the open finishes" : "nothing else is open");
        // Each pass clears the hosted plug-in first, so the row's Open has something to load.
        ASSERT_TRUE (editor.clearHostedProcessorFromUser().wasOk());
        rig.click (editor.routingSection.presetsButton);
        // The row's Open runs on the next turn; the confirmation opens on the turn after it,
        // while the preset's plug-in is still on its way.
        const auto at = rig.window->centreOf (row (editor, 0).openButton);
        // Mouse events delivered through the window reach the button from the message loop, so
        // Open is queued rather than run inside this call.
        rig.window->move (at);
        rig.window->press (at);
        rig.window->release (at);
        bool openWasPending = false;
        juce::String confirmationTitle;
        // callAsync queues the confirmation behind the row's Open, so it appears after the load
        // has begun. openWasPending records whether the load was still under way at that moment.
        if (confirmationOpen)
            juce::MessageManager::callAsync ([&] {
                openWasPending = pipeline.hasPendingProcessorLoad();
                editor.resetHostedProcessorListWithConfirmation();
                confirmationTitle = rig.shown().first;
            });
        // Waits for the load to finish with the preset's plug-in in place. describe() explains a
        // timeout.
        ASSERT_TRUE (pumpMessagesUntil (
            [&] {
                return pipeline.hasLoadedProcessor() && ! pipeline.hasPendingProcessorLoad() &&
                    rig.processor->getProjectState().hosted.identity == std::optional<HostedPluginIdentity> (identity);
            },
            processorWait))
            << rig.describe();

        if (confirmationOpen)
        {
            ASSERT_TRUE (openWasPending) << "the confirmation opened before the open finished";
            ASSERT_TRUE (confirmationTitle.isNotEmpty());
            rig.settle (300); // the editor's timer runs several times meanwhile
            EXPECT_EQ (rig.shown().first, confirmationTitle) << "the confirmation stays until it is answered";
            rig.click (editor.confirmationOverlay.cancelButton);
        }
        // The Opened outcome must appear within 3 seconds. When a confirmation was open, it must
        // appear only after that confirmation is cancelled.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return rig.overlay().isVisible(); }, std::chrono::milliseconds (3000)))
            << "the outcome was lost";
        EXPECT_EQ (rig.shown().first, "Zyk Preset Opened");
        EXPECT_EQ (rig.shown().second, "\"With Gain\" was opened. Audio Input remains stopped.");
        // Dismissing the result leaves no overlay, which shows the outcome was queued once and not
        // repeated by later timer runs.
        rig.click (editor.confirmationOverlay.confirmButton);
        EXPECT_FALSE (rig.overlay().isVisible()) << "the outcome is shown once";
    }
}

TEST (FeasibilityPluginEditorPresetActions, DeferredAnswersDoNothingOnceTheEditorIsGone)
{
    ZQ_REQUIRE_DESKTOP();
    ActionsRig rig;
    rig.routeTheDevice();
    ASSERT_TRUE (rig.processor->saveCurrentRoutingPreset ("Keep", false).succeeded);

    // A row's Delete is delivered after its click handler returns; the editor closes in between.
    auto& editor = rig.show();
    rig.click (editor.routingSection.presetsButton);
    // The reference is used only to find the button's centre, which happens before the editor
    // closes.
    auto& deleteButton = row (editor, 0).deleteButton;
    const auto at = rig.window->centreOf (deleteButton);
    rig.window->move (at);
    rig.window->press (at);
    rig.window->release (at);
    // The editor closes between the release and the queued Delete. The count still being 1
    // afterwards shows the deferred Delete did nothing.
    rig.closeEditor();
    rig.settle (100);
    EXPECT_EQ (rig.processor->getRoutingPresetEntries().size(), 1u);

    // A confirmation left open when the editor closes is never answered.
    rig.show();
    rig.click (rig.editor->routingSection.presetsButton);
    rig.click (row (*rig.editor, 0).deleteButton);
    ASSERT_EQ (rig.shown().first, "Delete Zyk Preset?");
    // Closing with the Delete question unanswered must neither delete the preset nor answer the
    // question later.
    rig.closeEditor();
    rig.settle (100);
    EXPECT_EQ (rig.processor->getRoutingPresetEntries().size(), 1u);

    // An export dialog left open goes with the editor.
    rig.show();
    // Switches to the Diagnostics view, where the export button is.
    rig.editor->showDetail (DetailView::Diagnostics);
    rig.click (rig.editor->exportButton);
    // Waits until ActionsRig::openMenu reports something open after the export click, then closes
    // the editor under it.
    ASSERT_TRUE (pumpMessagesUntil ([] { return ActionsRig::openMenu() != nullptr; }));
    rig.closeEditor();
    rig.settle (100);
    // No modal component may be left after the editor that opened the dialog is gone.
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

// Support and diagnostics ---------------------------------------------------------------------------

TEST (FeasibilityPluginEditorPresetActions, SupportMenuOpensDiagnosticsAndCopyPutsTheReportOnTheClipboard)
{
    ZQ_REQUIRE_DESKTOP();
    ActionsRig rig;
    auto& editor = rig.show();

    rig.click (editor.supportButton);
    // Picks item ID 2 of the Support menu, and the view must switch to Diagnostics. The streamed
    // text names the item for a failure.
    ASSERT_TRUE (ActionsRig::chooseMenuItem (2)) << "Diagnostics...";
    rig.settle();
    EXPECT_EQ (editor.getDetailView(), DetailView::Diagnostics);

    rig.click (editor.supportButton);
    ASSERT_TRUE (pumpMessagesUntil ([] { return ActionsRig::openMenu() != nullptr; }));
    // Escape dismisses the menu without a choice, so the detail view must stay as it was.
    rig.window->key (juce::KeyPress (juce::KeyPress::escapeKey));
    rig.settle();
    EXPECT_EQ (editor.getDetailView(), DetailView::Diagnostics) << "a dismissed menu does nothing";

    ASSERT_TRUE (editor.diagnosticsView.content.text.isNotEmpty());
    // Putting other text on the clipboard first means the later equality can only come from Copy.
    juce::SystemClipboard::copyTextToClipboard ("something else");
    rig.click (editor.copyButton);
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), editor.diagnosticsView.content.text);

    // Back returns the editor from the Diagnostics detail to the main view.
    rig.click (editor.backButton);
    EXPECT_EQ (editor.getDetailView(), DetailView::Main);
}

/** JUCE's own save dialog (no native one on this platform): the chooser the export opened. */
juce::FileChooserDialogBox* exportDialog()
{
    // Scans the desktop's top-level components and returns the first FileChooserDialogBox, or
    // null. Null is how the tests tell that the dialog has closed.
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (juce::Desktop::getInstance().getComponent (i)))
            return box;
    return nullptr;
}

// Searches every descendant of parent depth first and returns the first Child that match accepts.
// An empty match accepts any Child. A matching component is returned before its own children are
// searched.
template <typename Child>
Child* findChild (juce::Component& parent, const std::function<bool (Child&)>& match = {})
{
    for (auto* child : parent.getChildren())
    {
        if (auto* typed = dynamic_cast<Child*> (child); typed != nullptr && (! match || match (*typed)))
            return typed;
        if (auto* found = findChild<Child> (*child, match))
            return found;
    }
    return nullptr;
}

struct ExportCase
{
    const char* what;
    juce::String typedName; // relative to the temporary folder; empty: the user cancels
    juce::String writtenFile; // relative to the temporary folder; empty: nothing written
    juce::String message; // the failure shown; empty: none
};

TEST (FeasibilityPluginEditorPresetActions, ExportIsCancelledSavedOrReportedFailed)
{
    ZQ_REQUIRE_DESKTOP();
    ActionsRig rig;
    auto& editor = rig.show();
    editor.showDetail (DetailView::Diagnostics);
    // Exports go to a folder inside the rig's home, so the files written can be counted at the
    // end.
    const auto folder = rig.home.getFile().getChildFile ("Exports");
    folder.createDirectory();

    // Four cases. Cancelling writes nothing. "report" gets ".txt" added. "notes.log" has its
    // extension replaced, giving "notes.txt". "gone/report.txt" names a folder that doesn't exist
    // and must show the amber failure.
    const ExportCase cases[] = {
        { "cancelled", {}, {}, {} },
        { "saved, with the extension added", "report", "report.txt", {} },
        { "saved over a file with another extension", "notes.log", "notes.txt", {} },
        { "into a folder that has vanished", "gone/report.txt", {},
            "The selected folder is unavailable. Choose another location." },
    };
    for (const auto& c : cases)
    {
        rig.click (editor.exportButton);
        // Waits for the chooser to exist and be showing before reaching into it.
        ASSERT_TRUE (pumpMessagesUntil ([] { return exportDialog() != nullptr && exportDialog()->isShowing(); }))
            << c.what;
        auto* dialog = exportDialog();
        EXPECT_EQ (dialog->getName(), "Export Zyk Quorvelin Diagnostics");
        auto* browser = findChild<juce::FileBrowserComponent> (*dialog);
        ASSERT_NE (browser, nullptr);
        // The export's chooser must be in save mode and must propose a name with the diagnostics
        // prefix.
        EXPECT_TRUE (browser->isSaveMode());
        EXPECT_TRUE (browser->getSelectedFile (0).getFileName().startsWith ("Zyk Quorvelin Diagnostics - "))
            << "the proposed name";

        // The cancel case presses Cancel. Every other case types a full path under folder and
        // presses Save. Button text is matched ignoring case.
        const auto buttonText = c.typedName.isEmpty() ? "Cancel" : "Save";
        if (c.typedName.isNotEmpty())
            browser->setFileName (folder.getChildFile (c.typedName).getFullPathName());
        auto* button = findChild<juce::TextButton> (
            *dialog, [&] (juce::TextButton& b) { return b.getButtonText().equalsIgnoreCase (buttonText); });
        ASSERT_NE (button, nullptr) << c.what;
        button->triggerClick();
        // Waits for the dialog to go away, then settles so that any failure overlay is up before
        // the checks.
        ASSERT_TRUE (pumpMessagesUntil ([] { return exportDialog() == nullptr; })) << c.what;
        rig.settle();

        if (c.writtenFile.isNotEmpty())
        {
            // A written file must hold exactly the text the Diagnostics view shows.
            EXPECT_EQ (folder.getChildFile (c.writtenFile).loadFileAsString(), editor.diagnosticsView.content.text)
                << c.what;
        }
        // A title is expected only for the failing case. Otherwise the overlay must show nothing.
        EXPECT_EQ (rig.shown().first, c.message.isEmpty() ? juce::String() : "Could Not Export Diagnostics") << c.what;
        EXPECT_EQ (rig.shown().second, c.message) << c.what;
        // Dismisses the failure overlay so the next case starts with none showing.
        if (rig.overlay().isVisible())
        {
            EXPECT_EQ (rig.overlay().getAccent(), palette::amberColour);
            rig.click (editor.confirmationOverlay.confirmButton);
        }
    }
    // The failed export into "gone" must not have created that folder.
    EXPECT_FALSE (folder.getChildFile ("gone").exists());
    juce::Array<juce::File> written;
    folder.findChildFiles (written, juce::File::findFiles, false);
    // Only report.txt and notes.txt may exist in the folder.
    EXPECT_EQ (written.size(), 2) << "nothing else, and no temporary left behind";
}

} // namespace
} // namespace audio_quorvelin::test
