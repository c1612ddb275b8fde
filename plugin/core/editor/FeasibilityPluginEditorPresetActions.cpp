// The editor's preset menu with its name prompts, confirmations and result messages, the Support
// menu, and the diagnostics export. Everything that answers later (overlay completions, menu
// results, the file chooser) holds the editor weakly and does nothing once it is gone.
#include "core/DiagnosticsExport.h"
#include "core/editor/FeasibilityPluginEditor.h"

namespace audio_quorvelin
{
namespace
{
using Action = PresetMenuOverlay::Action;
using Operation = FeasibilityPluginEditor::PresetOperation;
using NamePrompt = FeasibilityPluginEditor::PresetNamePrompt;

// Used both for the mailto link and in the fallback message when no mail application opens.
constexpr const char* supportAddress = "support@drennwiltome.com";

juce::String quoted (const juce::String& name) { return "\"" + name + "\""; }

// Returns a pointer into entries for the first match, or nullptr. It stays valid only while that
// vector is unchanged.
const RoutingPresetListEntry* findEntry (const std::vector<RoutingPresetListEntry>& entries,
    const std::function<bool (const RoutingPresetListEntry&)>& match)
{
    const auto found = std::find_if (entries.begin(), entries.end(), match);
    return found == entries.end() ? nullptr : &*found;
}

// Matches on the preset's profile UUID.
const RoutingPresetListEntry* findEntry (const std::vector<RoutingPresetListEntry>& entries, const juce::Uuid& uuid)
{
    return findEntry (entries, [&] (const RoutingPresetListEntry& e) { return e.profileUuid == uuid; });
}

struct PresetMessage
{
    juce::String title, message;
};

/** The title and message of a finished preset operation, by its result and operation. */
PresetMessage presetResultMessage (
    const RoutingPresetOperationResult& result, Operation operation, const juce::String& name)
{
    const bool recall = operation == Operation::Recall;
    if (! result.succeeded)
    {
        // Only a failed open whose audio input could not be restarted gets its own text. Every
        // other failure shows the processor's message.
        if (recall && result.audioInputRestart == AudioInputRestart::failedNotRestarted)
            return { "Preset Open Failed", "The previous setup was restored, but Audio Input could not be restarted." };
        return { "Zyk Preset Not Changed", result.message };
    }
    switch (operation)
    {
        case Operation::Save: return { "Zyk Preset Saved", quoted (name) + " was saved." };
        case Operation::Overwrite: return { "Zyk Preset Overwritten", quoted (name) + " was updated." };
        case Operation::Recall:
            // An open applied without the restart has its own title and message. Otherwise the
            // open reports that Audio Input stays stopped.
            if (result.audioInputRestart == AudioInputRestart::appliedNotRestarted)
                return { juce::String::fromUTF8 ("Preset Loaded \xe2\x80\x94 Audio Stopped"),
                    "The preset was loaded, but Audio Input could not be restarted. Check the selected device and "
                    "start Audio Input manually." };
            return { "Zyk Preset Opened", quoted (name) + " was opened. Audio Input remains stopped." };
        case Operation::Delete: return { "Zyk Preset Deleted", quoted (name) + " was deleted." };
        case Operation::Rename: return { "Zyk Preset Renamed", "The preset is now named " + quoted (name) + "." };
        // Clear has no success text of its own and falls to the generic title with the processor's
        // message.
        case Operation::Clear: break;
    }
    return { "Zyk Preset", result.message };
}

struct NamePromptTexts
{
    const char* title;
    const char* button;
};

/** Each name question's title and the button that confirms it. */
NamePromptTexts namePromptTexts (NamePrompt prompt)
{
    // Every prompt other than Rename gets the save-as texts.
    if (prompt == NamePrompt::Rename)
        return { "Rename Zyk Preset", "Rename" };
    return { "Save Zyk Preset As", "Save As" };
}
} // namespace

// Presets -----------------------------------------------------------------------------------------

void FeasibilityPluginEditor::showRoutingPresetMenu()
{
    // Asked for by the user: shows every preset, waiting for the folder's opening if need be.
    showRoutingPresetEntries (processor.getRoutingPresetEntries());
    // The preset list is re-read first, so the rows shown come from the fresh list.
    showRoutingPresetMenuRows();
}

void FeasibilityPluginEditor::showRoutingPresetMenuRows()
{
    // A SafePointer becomes null once the editor is deleted, so a late menu answer is ignored.
    juce::Component::SafePointer<FeasibilityPluginEditor> safe (this);
    // The callback answers from the list the menu showed, not from a later re-read.
    presetMenuOverlay.show (
        routingPresetEntries, [safe, entries = routingPresetEntries] (Action action, juce::Uuid uuid) {
            if (auto* editor = safe.getComponent())
                editor->performRoutingPresetAction (action, uuid, entries);
        });
}

void FeasibilityPluginEditor::performRoutingPresetAction (
    PresetMenuOverlay::Action action, const juce::Uuid& uuid, const std::vector<RoutingPresetListEntry>& entries)
{
    // Shared by every deferred completion below. Each checks it before touching the editor or its
    // processor.
    juce::Component::SafePointer<FeasibilityPluginEditor> safe (this);
    switch (action)
    {
        case Action::SaveAs:
            // A save-as starts from an empty name. The name typed is also the one shown in the
            // result.
            promptForRoutingPresetName (NamePrompt::SaveAs, {}, [safe] (juce::String name) {
                if (safe != nullptr)
                    safe->showRoutingPresetResult (
                        safe->processor.saveCurrentRoutingPreset (name, true), Operation::Save, name);
            });
            break;

        case Action::OverwriteCurrent:
            // Overwrite targets the entry flagged current in the list the menu showed; with none,
            // nothing happens. The entry is captured by value so the confirmation still has it
            // after the list is replaced.
            if (const auto* current = findEntry (entries, [] (const RoutingPresetListEntry& e) { return e.isCurrent; }))
                showConfirmation (
                    "Overwrite Zyk Preset?", "Replace " + quoted (current->name) + " with the current Zyk setup?",
                    "Overwrite",
                    [safe, target = *current] (bool confirmed) {
                        if (confirmed && safe != nullptr)
                            safe->showRoutingPresetResult (
                                safe->processor.overwriteCurrentRoutingPreset (target.profileUuid, true),
                                Operation::Overwrite, target.name);
                    },
                    true);
            break;

        case Action::NoPreset:
        {
            // A clear that succeeds shows no dialog, only the updated button and menu; a refusal
            // refreshes them on its way to the message.
            const auto result = processor.clearCurrentRoutingPresetAssociation();
            if (! result.succeeded)
                showRoutingPresetResult (result, Operation::Clear, {});
            else if (presetMenuOverlay.isVisible())
                showRoutingPresetMenu(); // refreshes the button first
            else
                refreshRoutingPresetButton();
            break;
        }

        case Action::Open:
            // A UUID missing from the shown list does nothing. Otherwise the name for the message
            // comes from that list.
            if (const auto* entry = findEntry (entries, uuid))
                showRoutingPresetResult (processor.recallRoutingPreset (uuid), Operation::Recall, entry->name);
            break;

        case Action::Rename:
            if (const auto* entry = findEntry (entries, uuid))
                promptForRoutingPresetName (NamePrompt::Rename, entry->name, [safe, uuid] (juce::String name) {
                    if (safe != nullptr)
                        safe->showRoutingPresetResult (
                            safe->processor.renameRoutingPreset (uuid, name), Operation::Rename, name);
                });
            break;

        case Action::Delete:
            // The confirmation captures a copy of the entry because the list may be rebuilt while
            // the question is open.
            if (const auto* entry = findEntry (entries, uuid))
                showConfirmation (
                    "Delete Zyk Preset?", "Delete " + quoted (entry->name) + "? This cannot be undone.", "Delete",
                    [safe, target = *entry] (bool confirmed) {
                        if (confirmed && safe != nullptr)
                            safe->showRoutingPresetResult (safe->processor.deleteRoutingPreset (target.profileUuid),
                                Operation::Delete, target.name);
                    },
                    true);
            break;

        case Action::Close: break;
    }
}

void FeasibilityPluginEditor::promptForRoutingPresetName (
    PresetNamePrompt prompt, juce::String initialText, std::function<void (juce::String)> completion)
{
    const auto texts = namePromptTexts (prompt);
    confirmationOverlay.showTextPrompt (texts.title,
        "Enter a unique Zyk preset name. Existing presets are never overwritten.", std::move (initialText),
        texts.button, std::move (completion));
}

void FeasibilityPluginEditor::showRoutingPresetResult (
    const RoutingPresetOperationResult& result, PresetOperation operation, const juce::String& presetName)
{
    // Copied first: the caller's name may live in the preset list that the refresh replaces.
    auto name = presetName;
    // The button is refreshed before the menu, and for every operation, so both show the state
    // after the change.
    refreshRoutingPresetButton();
    const bool recall = operation == PresetOperation::Recall;
    // A recall leaves the menu's rows as they were. Other operations rebuild a visible menu from
    // the new list.
    if (! recall && presetMenuOverlay.isVisible())
        showRoutingPresetMenu(); // its rows show the new list
    // An open still restoring its plug-in reports later, through the timer.
    if (! result.finished ||
        (recall && result.succeeded && result.audioInputRestart == AudioInputRestart::appliedRestartRequested))
        return;

    // An empty name, as from a clear or a completion whose preset was not in the list, is looked
    // up by UUID in the just-refreshed list.
    if (name.isEmpty() && ! result.profileUuid.isNull())
        if (const auto* entry = findEntry (routingPresetEntries, result.profileUuid))
            name = entry->name;
    const auto shown = presetResultMessage (result, operation, name);
    // The last argument is whether the operation failed.
    confirmationOverlay.showMessage (shown.title, shown.message, "OK", ! result.succeeded);
}

// Support -----------------------------------------------------------------------------------------

void FeasibilityPluginEditor::showSupportMenu()
{
    juce::PopupMenu menu;
    // Item IDs 1 and 2 are what performSupportAction tests. A dismissed menu yields 0, which
    // matches neither.
    menu.addItem (1, "Email Support...");
    menu.addItem (2, "Diagnostics...");
    juce::Component::SafePointer<FeasibilityPluginEditor> safe (this);
    showEditorPopupMenu (menu, supportButton, [safe] (int chosen) {
        if (safe != nullptr)
            safe->performSupportAction (chosen);
    });
}

void FeasibilityPluginEditor::performSupportAction (int itemId)
{
    if (itemId == 2)
        showDetail (DetailView::Diagnostics);
    else if (itemId == 1)
    {
        // The subject is already URL-encoded, with %20 for spaces.
        const juce::URL mail (juce::String ("mailto:") + supportAddress + "?subject=Zyk%20Quorvelin%20Support");
        // Without a mail handler the user still learns where to write.
        if (! mail.launchInDefaultBrowser())
            confirmationOverlay.showMessage ("Email Support",
                juce::String ("No mail application could be opened. Write to ") + supportAddress + ".", "OK", false);
    }
}

// Diagnostics export ------------------------------------------------------------------------------

void FeasibilityPluginEditor::beginDiagnosticsExport()
{
    // The report text is copied now, so the file holds what the view showed when the export began.
    const auto report = diagnosticsView.content.text;
    // The editor owns the chooser through fileChooser, which keeps it alive while the asynchronous
    // dialog is open.
    fileChooser = std::make_unique<juce::FileChooser> (
        "Export Zyk Quorvelin Diagnostics", diagnosticsDefaultExportFile (juce::Time::getCurrentTime()), "*.txt", true);
    juce::Component::SafePointer<FeasibilityPluginEditor> safe (this);
    const int flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
        juce::FileBrowserComponent::warnAboutOverwriting;
    fileChooser->launchAsync (flags, [safe, report] (const juce::FileChooser& chooser) {
        if (safe == nullptr)
            return;
        // The result is read before the chooser is reset.
        const auto chosen = chooser.getResult();
        safe->fileChooser.reset(); // the chooser calls this from a copy of the callback, so it may go now
        // A cancelled or empty choice writes nothing and says nothing.
        const auto result = writeDiagnosticsReport (diagnosticsExportTarget (chosen), report);
        // Only a failure is reported. A successful write shows nothing.
        if (result.outcome == DiagnosticsExportOutcome::failed)
            safe->confirmationOverlay.showMessage ("Could Not Export Diagnostics", result.message, "OK", true);
    });
}

} // namespace audio_quorvelin
