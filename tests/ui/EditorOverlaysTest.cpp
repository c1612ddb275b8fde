/*
 * Drives the editor's confirmation overlay, preset menu overlay and popup menus through a real
 * desktop window, checking layout numbers, focus, keys, clicks, and when and how often each
 * callback is answered. EditorWindow lays both overlays, hidden, over an editor-sized component.
 * PopupMenuWindow puts a button in a window, opens EditorPopupMenus on it and waits on the message
 * loop for JUCE's menu windows to appear or answer. Both fixtures skip without an X display. A
 * last test lays the overlays out on a gallery board without a window.
 */
#include "ui/EditorOverlays.h"
#include "DesktopWindow.h"
#include "Gallery.h"
#include "LabelTextFit.h"
#include "ui/EditorPalette.h"
#include "ui/ProductionLookAndFeel.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using namespace test;
using Action = PresetMenuOverlay::Action;

RoutingPresetListEntry preset (int n, const juce::String& name,
    RoutingPresetAvailability availability = RoutingPresetAvailability::ready, bool current = false)
{
    // Each entry gets a distinct UUID from its number: 26 zeros then six digits, so n = 2 gives
    // 00000000000000000000000000000002, the name the delete-button check expects.
    return { juce::Uuid (juce::String::formatted ("00000000000000000000000000%06d", n)), name, availability, {},
        current };
}

/** An editor-sized window with both overlays laid over it, as the editor holds them. */
struct EditorWindow : ::testing::Test
{
    // Declared before editor so it outlives it; TearDown also detaches it before either goes.
    ProductionLookAndFeel lookAndFeel;
    juce::Component editor;
    ConfirmationOverlay confirmation;
    PresetMenuOverlay presets;
    std::unique_ptr<DesktopWindow> window;

    void SetUp() override
    {
        // A skip in SetUp leaves the test body unrun.
        ZQ_REQUIRE_DESKTOP();
        editor.setLookAndFeel (&lookAndFeel);
        editor.setSize (480, 720);
        // Added hidden and covering the whole editor, until a show call.
        for (auto* overlay : { (juce::Component*) &confirmation, (juce::Component*) &presets })
        {
            editor.addChildComponent (overlay);
            overlay->setBounds (editor.getLocalBounds());
        }
        window = std::make_unique<DesktopWindow> (editor);
    }

    void TearDown() override
    {
        // The window goes first, taking the editor off the desktop while its look and feel is
        // still set.
        window.reset();
        editor.setLookAndFeel (nullptr);
    }
};

TEST_F (EditorWindow, OneConfirmationAtATimeWithFocusAndEscape)
{
    std::vector<bool> first, second;
    // The final true gives the destructive style checked below: red accent and a destructive
    // confirm button.
    confirmation.show (
        "Remove Audio Link", "It goes.", "Remove", [&] (bool b) { first.push_back (b); }, true);
    EXPECT_TRUE (confirmation.confirmButton.hasKeyboardFocus (false));
    EXPECT_EQ (confirmation.getAccent(), palette::redColour);
    EXPECT_EQ (confirmation.confirmButton.getProperties()["aqStyle"].toString(), "destructive");
    EXPECT_EQ (confirmation.getPanelBounds().getWidth(), 408);
    EXPECT_EQ (confirmation.cancelButton.getWidth(), 92);
    EXPECT_EQ (confirmation.confirmButton.getWidth(), 198);
    // Confirm sits left of Cancel with an 8-pixel gap.
    EXPECT_EQ (confirmation.confirmButton.getRight() + 8, confirmation.cancelButton.getX());

    confirmation.show (
        "Another", "Later.", "OK", [&] (bool b) { second.push_back (b); }, false);
    EXPECT_EQ (second, (std::vector<bool> { false })) << "the second request is answered at once";
    // The second is answered false while the first stays up, its title unchanged.
    EXPECT_EQ (confirmation.titleLabel.getText(), "Remove Audio Link");

    // Sent through the window's peer, Escape reaches the overlay by keyboard focus; it answers the
    // first request false and hides the overlay.
    window->key (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (first, (std::vector<bool> { false }));
    EXPECT_FALSE (confirmation.isVisible());

    // The overlay takes every click: the editor below gets none while it is open.
    confirmation.show (
        "Again", "Sure?", "Yes", [&] (bool b) { first.push_back (b); }, false);
    EXPECT_EQ (editor.getComponentAt (10, 10), &confirmation);
    // A real click through the peer on Confirm answers true, after the earlier false.
    window->click (window->centreOf (confirmation.confirmButton));
    EXPECT_EQ (first, (std::vector<bool> { false, true }));
}

// Every mode draws its whole message, at its font, inside its panel: a confirmation's panel
// grows with its laid-out text, and a message and a prompt have room for what the editor gives
// them. Each mode's text grows one word at a time, from one word to the longest the editor
// shows in that mode (and the confirmation's to its six-line ceiling), so a line lost at any
// length shows.
TEST_F (EditorWindow, EveryModeDrawsItsWholeMessageAtEveryLength)
{
    using Mode = ConfirmationOverlay::Mode;
    const juce::String prose = "This resets Zyk Quorvelin's discovered plug-in list, scan cache, scan blacklist, and "
                               "saved compatibility results so you can run a clean rescan. It does not delete "
                               "installed plug-ins or change projects or audio devices. This replaces custom "
                               "Routing with the default Input Device -> Audio Link -> Plug-in Input connections. "
                               "Saved unavailable connections are replaced only if you confirm.";
    struct Case
    {
        Mode mode;
        int longest; // characters
    };
    // Per-mode limits in characters: the whole prose for a confirmation, 150 for a message, 80 for
    // a prompt.
    const Case cases[] = { { Mode::confirmation, prose.length() }, { Mode::message, 150 }, { Mode::textPrompt, 80 } };
    juce::StringArray words;
    words.addTokens (prose, " ", {});
    for (const auto& c : cases)
    {
        juce::String message;
        for (const auto& word : words)
        {
            message << (message.isEmpty() ? "" : " ") << word;
            // The message that passes the limit is never shown, so a message's last text is the
            // longest prefix of whole words within 150 characters.
            if (message.length() > c.longest)
                break;
            if (c.mode == Mode::confirmation)
                confirmation.show ("Reset Plug-in List?", message, "Reset", nullptr, false);
            else if (c.mode == Mode::message)
                confirmation.showMessage ("Preset Open Failed", message, "OK", true);
            else
                confirmation.showTextPrompt ("Save Zyk Preset As", message, {}, "Save As", nullptr);
            ASSERT_EQ (confirmation.getMode(), c.mode);
            // labelTextCut is expected to return an empty string; a failure prints the mode's
            // number and the text that was shown.
            EXPECT_EQ (labelTextCut (confirmation.messageLabel), "") << int (c.mode) << ": " << message;
            EXPECT_TRUE (confirmation.getPanelBounds().contains (confirmation.messageLabel.getBounds()));
            // Each is closed before the next show, because a show while one is open is answered at
            // once and leaves the old text up.
            confirmation.resolve (false);
        }
    }

    // Line breaks of their own: the Audio Link removal's cascade.
    confirmation.show ("Remove Audio Link",
        "Removing this Audio Link will also remove 12 referenced routes.\nIt will also be removed from 3 channel "
        "groups.\n\nThis cannot be undone.",
        "Remove Routes and Channel", nullptr, false);
    EXPECT_EQ (labelTextCut (confirmation.messageLabel), "");
}

TEST_F (EditorWindow, ATextPromptDeliversTrimmedTextOnReturnAndNothingOnEscape)
{
    std::vector<juce::String> texts;
    confirmation.showTextPrompt (
        "Save Zyk Preset", "Name it.", "", "Save", [&] (juce::String t) { texts.push_back (t); });
    ASSERT_TRUE (confirmation.nameEditor.hasKeyboardFocus (false));
    // Typed with surrounding spaces; Return answers with them trimmed away.
    confirmation.nameEditor.insertTextAtCaret ("  Clean DI  ");
    window->key (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (texts, (std::vector<juce::String> { "Clean DI" }));

    confirmation.showTextPrompt (
        "Save Zyk Preset", "Name it.", "Draft", "Save", [&] (juce::String t) { texts.push_back (t); });
    // Escape delivers no text at all, so the list keeps its single entry.
    window->key (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (texts.size(), 1u);

    confirmation.showTextPrompt (
        "Save Zyk Preset", "Name it.", "   ", "Save", [&] (juce::String t) { texts.push_back (t); });
    // Confirming text that is only spaces still delivers, as an empty string.
    confirmation.resolve (true);
    EXPECT_EQ (texts.back(), "");

    // A message with that flag gets the amber accent and no Cancel button.
    confirmation.showMessage ("Export failed", "The file could not be written.", "OK", true);
    EXPECT_EQ (confirmation.getAccent(), palette::amberColour);
    EXPECT_FALSE (confirmation.cancelButton.isVisible());
}

TEST_F (EditorWindow, PresetMenuHeightFollowsItsRowsAndCurrentPresetEnablesTheActions)
{
    std::vector<RoutingPresetListEntry> twelve;
    for (int i = 0; i < 12; ++i)
        twelve.push_back (preset (i + 1, "Preset " + juce::String (i + 1)));
    presets.show (twelve, [] (Action, juce::Uuid) {});
    // The panel height is 212 plus 31 per row, up to 460: twelve rows would need 12 * 31 + 212 =
    // 584, so it stops at 460 and the rows scroll in the viewport.
    EXPECT_EQ (presets.getPanelBounds().getHeight(), 460);
    EXPECT_GT (presets.rowsContainer.getHeight(), presets.viewport.getHeight());
    // With no current preset the actions on the current one are off, and focus starts on Save As.
    EXPECT_FALSE (presets.overwriteButton.isEnabled());
    EXPECT_FALSE (presets.noPresetButton.isEnabled());
    EXPECT_TRUE (presets.saveAsButton.hasKeyboardFocus (false));

    presets.show (
        { preset (1, "A"), preset (2, "B", RoutingPresetAvailability::hostedPluginUnavailable, true), preset (3, "C") },
        [] (Action, juce::Uuid) {});
    // Three rows fit: 3 * 31 + 212 = 305.
    EXPECT_EQ (presets.getPanelBounds().getHeight(), 3 * 31 + 212);
    // Row B is current, which enables overwrite even though its plug-in is unavailable.
    EXPECT_TRUE (presets.overwriteButton.isEnabled());
    EXPECT_EQ (presets.rows[1]->statusLabel.getText(), "Hosted plug-in unavailable");
    EXPECT_EQ (presets.rows[1]->statusLabel.getTooltip(), "Hosted plug-in unavailable");
    EXPECT_EQ (presets.rows[1]->deleteButton.getName(), "Delete Zyk preset 00000000000000000000000000000002");
}

// A preset whose file cannot be read here is listed with why, and nothing in its row acts on it.
TEST_F (EditorWindow, ARowWhoseFileCannotBeReadSaysWhyAndOffersNoAction)
{
    // Presets that are ready or only miss a hosted plug-in keep their actions; those saved by a
    // later version or unreadable lose Open, Rename and Delete.
    const struct
    {
        RoutingPresetAvailability availability;
        const char* status;
        bool actions;
    } rows[] = {
        { RoutingPresetAvailability::ready, "", true },
        { RoutingPresetAvailability::hostedPluginUnavailable, "Hosted plug-in unavailable", true },
        { RoutingPresetAvailability::savedByLaterVersion, "Saved by a later version", false },
        { RoutingPresetAvailability::fileNotReadable, "File cannot be read", false },
    };
    std::vector<RoutingPresetListEntry> entries;
    for (const auto& row : rows)
        entries.push_back (preset (static_cast<int> (entries.size()) + 1, "P", row.availability));
    presets.show (entries, [] (Action, juce::Uuid) {});
    for (std::size_t i = 0; i < std::size (rows); ++i)
    {
        // Names each failure by the row's status text.
        SCOPED_TRACE (rows[i].status);
        EXPECT_EQ (presets.rows[i]->statusLabel.getText(), rows[i].status);
        for (const auto* button :
            { &presets.rows[i]->openButton, &presets.rows[i]->renameButton, &presets.rows[i]->deleteButton })
            EXPECT_EQ (button->isEnabled(), rows[i].actions) << button->getButtonText();
    }
}

TEST_F (EditorWindow, ARowActionArrivesAfterItsClickAndOnlyOnce)
{
    std::vector<std::pair<Action, juce::Uuid>> delivered;
    const auto record = [&] (Action a, juce::Uuid u) { delivered.push_back ({ a, u }); };
    presets.show ({ preset (1, "A"), preset (2, "B") }, record);

    presets.rows[0]->renameButton.triggerClick(); // posted, as a click is
    // Queues the same Rename for row 0 directly, with a null UUID for a current row; with the
    // posted click, that makes two requests for one action.
    presets.queueRowAction (Action::Rename, presets.rows[0]->isCurrent ? juce::Uuid() : preset (1, "A").profileUuid);
    EXPECT_TRUE (delivered.empty()) << "nothing is delivered inside the click handler";
    // Running the message loop delivers exactly one Rename, and the menu stays open with its
    // callback.
    window->settle();
    ASSERT_EQ (delivered.size(), 1u);
    EXPECT_EQ (delivered[0].first, Action::Rename);
    EXPECT_TRUE (presets.isVisible());
    EXPECT_TRUE (presets.hasCallback());

    // Open by a real click delivers row B's UUID, then closes the menu and drops its callback.
    window->click (window->centreOf (presets.rows[1]->openButton));
    ASSERT_EQ (delivered.size(), 2u);
    EXPECT_EQ (delivered[1], std::make_pair (Action::Open, preset (2, "B").profileUuid));
    EXPECT_FALSE (presets.isVisible());
    EXPECT_FALSE (presets.hasCallback());
}

TEST_F (EditorWindow, OpeningAPresetWhoseHandlerRebuildsTheMenuIsSafe)
{
    int opened = 0;
    std::function<void (Action, juce::Uuid)> handler;
    // The handler captures itself by reference, so each rebuild installs the same handler and
    // every rebuilt row still reaches it.
    handler = [&] (Action a, juce::Uuid) {
        if (a == Action::Open)
            ++opened;
        presets.show ({ preset (5, "Rebuilt") }, handler); // destroys the clicked row
    };
    presets.show ({ preset (1, "A"), preset (2, "B") }, handler);
    // Renaming rebuilds the menu to one row; the second click must land on that new row's Open.
    window->click (window->centreOf (presets.rows[0]->renameButton));
    EXPECT_EQ (presets.rows.size(), 1u);
    window->click (window->centreOf (presets.rows[0]->openButton));
    EXPECT_EQ (opened, 1);
}

TEST_F (EditorWindow, CloseAndEscapeHideTheMenuWithoutCallingIt)
{
    int calls = 0;
    presets.show ({ preset (1, "A") }, [&] (Action, juce::Uuid) { ++calls; });
    window->click (window->centreOf (presets.closeButton));
    EXPECT_FALSE (presets.isVisible());
    presets.show ({ preset (1, "A") }, [&] (Action, juce::Uuid) { ++calls; });
    window->key (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (presets.isVisible());
    EXPECT_EQ (calls, 0);
}

/** JUCE's popup menus are desktop windows named "menu". */
int openMenuWindows()
{
    auto& desktop = juce::Desktop::getInstance();
    int n = 0;
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->getName() == "menu" && c->isVisible())
            ++n;
    return n;
}

struct PopupMenuWindow : ::testing::Test
{
    ProductionLookAndFeel lookAndFeel;
    // Held by pointer so one test can destroy it while a menu is open.
    std::unique_ptr<juce::Component> editor = std::make_unique<juce::Component>();
    juce::TextButton target { "Support" };
    std::unique_ptr<DesktopWindow> window;
    std::unique_ptr<EditorPopupMenus> menus;

    void SetUp() override
    {
        ZQ_REQUIRE_DESKTOP();
        editor->setSize (480, 400);
        target.setBounds (20, 20, 120, 30);
        editor->addAndMakeVisible (target);
        window = std::make_unique<DesktopWindow> (*editor);
        menus = std::make_unique<EditorPopupMenus> (*editor, lookAndFeel);
    }

    void TearDown() override
    {
        // Menus are dismissed and the loop run once more before menus and window go, so an answer
        // the dismissal posts runs while they still exist.
        juce::PopupMenu::dismissAllActiveMenus();
        DesktopWindow::settle();
        menus.reset();
        window.reset();
    }

    static juce::PopupMenu twoItems()
    {
        juce::PopupMenu menu;
        menu.addItem (1, "Copy Diagnostics");
        menu.addItem (2, "Email Support");
        return menu;
    }
};

TEST_F (PopupMenuWindow, MovingTheEditorWindowDismissesTheMenu)
{
    std::vector<int> results;
    auto menu = twoItems();
    menus->show (menu, target, [&] (int r) { results.push_back (r); });
    // Opening is asynchronous: the loop runs until a menu window appears, bounded by the default
    // timeout.
    ASSERT_TRUE (pumpMessagesUntil ([] { return openMenuWindows() > 0; }));
    EXPECT_TRUE (menus->isMenuOpen());
    EXPECT_TRUE (menus->isWatching());

    editor->setSize (500, 420); // resizing without moving keeps it open
    window->settle();
    EXPECT_EQ (openMenuWindows(), 1);
    EXPECT_TRUE (results.empty());

    // A one-pixel move of the window closes the menu, which answers 0 and stops watching.
    editor->setTopLeftPosition (editor->getX() + 1, editor->getY());
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! results.empty(); }));
    EXPECT_EQ (results, (std::vector<int> { 0 }));
    EXPECT_FALSE (menus->isMenuOpen());
    EXPECT_FALSE (menus->isWatching());
}

TEST_F (PopupMenuWindow, OnlyTheNewestMenuClearsTheOpenFlag)
{
    std::vector<std::pair<int, bool>> closings; // which menu closed, and whether a menu still counted as open
    auto first = twoItems(), second = twoItems();
    menus->show (first, target, [&] (int) { closings.push_back ({ 1, menus->isMenuOpen() }); });
    ASSERT_TRUE (pumpMessagesUntil ([] { return openMenuWindows() > 0; }));

    juce::PopupMenu::dismissAllActiveMenus(); // the first menu's answer is on its way...
    menus->show (second, target, [&] (int) {
        closings.push_back ({ 2, menus->isMenuOpen() });
    }); // ...as the next opens
    // The first menu's answer arrives after the second has opened, so isMenuOpen still reads true
    // inside it.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! closings.empty(); }));
    EXPECT_EQ (closings.front(), std::make_pair (1, true)) << "the older menu's answer leaves the newer one open";
    EXPECT_TRUE (menus->isWatching());

    juce::PopupMenu::dismissAllActiveMenus();
    // Dismissing the second yields its answer, which does clear the flag.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return closings.size() == 2; }));
    EXPECT_FALSE (menus->isMenuOpen());
}

TEST_F (PopupMenuWindow, DestroyingTheEditorWithAMenuOpenLeavesNothingBehind)
{
    int calls = 0;
    auto menu = twoItems();
    menus->show (menu, target, [&] (int) { ++calls; });
    ASSERT_TRUE (pumpMessagesUntil ([] { return openMenuWindows() > 0; }));

    // Menus, window and then the editor holding the button are destroyed in that order, and the
    // test then expects the callback never to run.
    menus.reset();
    window.reset();
    editor.reset(); // target, editor and watcher go while the menu is up
    juce::PopupMenu::dismissAllActiveMenus();
    // The wait's result is not asserted; the count below checks it.
    pumpMessagesUntil ([] { return openMenuWindows() == 0; });
    DesktopWindow::settle();
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (openMenuWindows(), 0);
}

TEST (OverlayGallery, ConfirmationPromptAndPresetMenu)
{
    ProductionLookAndFeel lookAndFeel;
    GalleryBoard board (496);
    board.setLookAndFeel (&lookAndFeel);

    ConfirmationOverlay destructive, warning, prompt;
    PresetMenuOverlay menu;
    destructive.setSize (480, 300);
    warning.setSize (480, 300);
    prompt.setSize (480, 300);
    menu.setSize (480, 400);
    destructive.show (
        "Remove Audio Link", "Removing this Audio Link will also remove 2 referenced routes.\n\nThis cannot be undone.",
        "Remove Routes and Channel", [] (bool) {}, true);
    // Built from UTF-8 bytes so the title's non-ASCII character survives.
    warning.showMessage (juce::String::fromUTF8 ("Preset Loaded \xe2\x80\x94 Audio Stopped"),
        "The preset was loaded, but Audio Input could not be restarted. Check the selected device and start Audio "
        "Input manually.",
        "OK", true);
    prompt.showTextPrompt (
        "Save Zyk Preset", "Name the complete setup.", "Clean DI", "Save Preset", [] (juce::String) {});
    // The menu holds a ready preset, a current one with a long name and a missing plug-in, and one
    // whose input device is not listed.
    menu.show ({ preset (1, "Clean DI"),
                   preset (2, "Crunch with the long studio amp chain",
                       RoutingPresetAvailability::hostedPluginUnavailable, true),
                   preset (3, "Travel rig", RoutingPresetAvailability::inputDeviceNotListed) },
        [] (Action, juce::Uuid) {});
    board.add (destructive, "Destructive confirmation");
    board.add (warning, "Warning message");
    board.add (prompt, "Preset-name prompt");
    board.add (menu, "Zyk Presets menu with a current and two unavailable presets");

    // Compares the board with the golden named editor-overlays.
    expectMatchesGolden (board, "editor-overlays");
    board.setLookAndFeel (nullptr);
}

} // namespace
} // namespace audio_quorvelin
