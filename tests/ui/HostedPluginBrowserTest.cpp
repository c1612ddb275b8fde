/*
 * Exercises HostedPluginBrowser off screen and inside a DesktopWindow. It checks row grouping,
 * search and filters, compatibility evidence per version, recents, favourites kept through
 * UserInterfacePreferences, scan status text and the load, clear and dismiss callbacks. The
 * helpers flatten rows into strings, indenting plug-in rows by two spaces, and find a plug-in's
 * row by name, so expectations read the way the list looks. PreferencesFile gives each test its
 * own file in a temporary folder; several tests share one file between browsers or preferences
 * objects to check merging across instances and processes. A gallery test renders two browser
 * states against a golden image.
 */
#include "ui/HostedPluginBrowser.h"
#include "BrowserFixtures.h"
#include "DesktopWindow.h"
#include "Gallery.h"
#include "support/TemporaryFolder.h"
#include "ui/ProductionLookAndFeel.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using namespace test;
using Browser = HostedPluginBrowser;

std::vector<juce::String> visibleTexts (const Browser& browser)
{
    std::vector<juce::String> texts;
    for (const auto& row : browser.getRows())
        texts.push_back (row.noPlugin   ? juce::String ("<none>")
                : row.entry.has_value() ? "  " + row.entry->name
                                        : row.text);
    return texts;
}

// Returns the index of the first entry row whose plug-in name equals name, or -1 when none does.
// When a plug-in is listed both in Favourites or Recently Used and under its manufacturer, the
// earlier row is the one returned.
int rowOf (const Browser& browser, const juce::String& name)
{
    const auto& rows = browser.getRows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].entry.has_value() && rows[i].entry->name == name)
            return (int) i;
    return -1;
}

/** A preferences file of its own, so that tests never touch the user's. */
struct PreferencesFile
{
    // Declared before path because members are initialised in declaration order, and path is built
    // from this folder.
    TemporaryFolder folder;
    std::filesystem::path path =
        std::filesystem::path (folder.getFile().getFullPathName().toStdString()) / "ui-preferences.txt";
};

// With no preferences and no inventory, the default filters (compatible only, any format) leave
// just the no-plug-in row and a placeholder. Switching to All changes the placeholder to one that
// does not point at the compatibility filter.
TEST (HostedPluginBrowser, AnEmptyInventoryShowsNoPluginAndThePlaceholder)
{
    Browser browser (nullptr);
    EXPECT_EQ (visibleTexts (browser),
        (std::vector<juce::String> { "<none>", "No compatible plug-ins confirmed. Choose All to try one." }));
    EXPECT_TRUE (browser.compatibleButton.getToggleState());
    EXPECT_TRUE (browser.anyFormatButton.getToggleState());
    browser.setCompatibilityFilter (Browser::CompatibilityFilter::All);
    EXPECT_EQ (browser.getRows().back().text, "No matching plug-ins");
}

TEST (HostedPluginBrowser, GroupsFavouritesRecentsAndManufacturers)
{
    PreferencesFile file;
    UserInterfacePreferences preferences (file.path);
    Browser browser (&preferences);
    browser.setCompatibilityFilter (Browser::CompatibilityFilter::All);
    auto duplicate = plugin ("Delay", "acme");
    duplicate.fileOrIdentifier = "/plugins/Delay.vst3"; // the same key as the Delay below
    // Five entries go in, but the duplicate shares its key with the first Delay, so only one Delay
    // row is listed below.
    browser.setInventory ({ plugin ("Reverb", "Zeta"), plugin ("Delay", "acme"), plugin ("Amp", "Acme", "AudioUnit"),
        plugin ("Tuner", ""), duplicate });

    // Letter case sorts together but each change of case starts a group; blank makers come last.
    EXPECT_EQ (visibleTexts (browser),
        (std::vector<juce::String> {
            "<none>", "Acme", "  Amp", "acme", "  Delay", "Zeta", "  Reverb", "Other Manufacturers", "  Tuner" }));

    // Reverb becomes a favourite and Amp a recent. The Favourites rows are checked straight away;
    // the Recently Used header is checked only after an explicit rebuildRows. Its row 3 follows
    // Favourites at 1 and Reverb at 2.
    browser.list.selectRow (rowOf (browser, "Reverb"));
    browser.toggleSelectedFavourite();
    browser.rememberRecent (browser.getRows()[(size_t) rowOf (browser, "Amp")].entry->identity());
    EXPECT_EQ (visibleTexts (browser)[1], "Favourites");
    EXPECT_EQ (visibleTexts (browser)[2], "  Reverb");
    browser.rebuildRows();
    EXPECT_EQ (visibleTexts (browser)[3], "Recently Used");
    // The selection is still on the favourite Reverb, so the button now offers removal.
    EXPECT_EQ (browser.favouriteButton.getButtonText(), "Remove Favourite");

    // Under the Audio Unit filter only Amp passes, listed under Recently Used and under Acme.
    // Favourites is gone because Reverb does not pass the filter.
    browser.setFormatFilter (Browser::FormatFilter::AudioUnit);
    EXPECT_EQ (
        visibleTexts (browser), (std::vector<juce::String> { "<none>", "Recently Used", "  Amp", "Acme", "  Amp" }));
}

TEST (HostedPluginBrowser, EvidenceFollowsTheVersionAndIncompatibleVersionsVanish)
{
    Browser browser (nullptr);
    const auto v1 = plugin ("Amp", "Acme", "VST3", "1.0");
    browser.setInventory ({ v1 });
    browser.recordCompatibilityEvidence (v1, Browser::CompatibilityState::Compatible);
    EXPECT_EQ (visibleTexts (browser), (std::vector<juce::String> { "<none>", "Acme", "  Amp" }));

    // The rebuild counter shows whether setInventory treated the new list as a change. Here a
    // different display name with the same identity leaves it unchanged.
    const auto countBefore = browser.getInventoryRebuildCount();
    auto renamed = v1;
    renamed.name = "Amp Renamed";
    browser.setInventory ({ renamed });
    EXPECT_EQ (browser.getInventoryRebuildCount(), countBefore) << "a new name alone counts as unchanged";

    // Installing version 2.0 drops the evidence for 1.0, so v1 reads Untested. Under the default
    // compatible-only filter, the list falls back to the placeholder.
    const auto v2 = plugin ("Amp", "Acme", "VST3", "2.0");
    browser.setInventory ({ v2 });
    EXPECT_EQ (browser.compatibilityStateFor (v1), Browser::CompatibilityState::Untested);
    EXPECT_EQ (browser.getRows().back().text, "No compatible plug-ins confirmed. Choose All to try one.");

    // Evidence for v1, recorded after v2 replaced it, does not survive the later record for v2.
    browser.recordCompatibilityEvidence (v1, Browser::CompatibilityState::Compatible);
    browser.recordCompatibilityEvidence (v2, Browser::CompatibilityState::Incompatible);
    EXPECT_EQ (browser.compatibilityStateFor (v1), Browser::CompatibilityState::Untested)
        << "one version's evidence at a time";
    // isStrongIncompatibilityError is static and classifies raw error codes; one code is checked
    // on each side.
    EXPECT_TRUE (Browser::isStrongIncompatibilityError (HostedPluginErrorCode (13)));
    EXPECT_FALSE (Browser::isStrongIncompatibilityError (HostedPluginErrorCode (15)));
}

// Recents keep at most eight identity keys, newest first, with no repeats.
TEST (HostedPluginBrowser, ANinthRecentDropsTheOldestAndARepeatMovesToTheFront)
{
    Browser browser (nullptr);
    std::vector<HostedPluginInventoryEntry> nine;
    // P0 to P8 are nine distinct plug-ins from one maker. Remembering all nine leaves P8 at the
    // front and P0 pushed out.
    for (int i = 0; i < 9; ++i)
        nine.push_back (plugin ("P" + juce::String (i), "Acme"));
    for (const auto& p : nine)
        browser.rememberRecent (p);
    ASSERT_EQ (browser.getRecentKeys().size(), 8u);
    EXPECT_EQ (browser.getRecentKeys().front(), Browser::identityKey (nine[8]));
    EXPECT_EQ (
        std::count (browser.getRecentKeys().begin(), browser.getRecentKeys().end(), Browser::identityKey (nine[0])), 0);
    // Remembering P4 again moves it to the front and keeps the size at eight, so no key appears
    // twice.
    browser.rememberRecent (nine[4]);
    EXPECT_EQ (browser.getRecentKeys().front(), Browser::identityKey (nine[4]));
    EXPECT_EQ (browser.getRecentKeys().size(), 8u);
}

// A favourite is saved through the preferences by identity, so a later browser can list it after
// the plug-in has left the inventory.
TEST (HostedPluginBrowser, AFavouriteThatLeftTheInventoryShowsAsUnavailable)
{
    PreferencesFile file;
    UserInterfacePreferences preferences (file.path);
    const auto gone = plugin ("Vintage", "Acme");
    {
        // This browser lives only in the inner scope. It is destroyed before later is built, so
        // later can learn of Vintage only through the preferences.
        Browser first (&preferences);
        first.setCompatibilityFilter (Browser::CompatibilityFilter::All);
        first.setInventory ({ gone });
        first.list.selectRow (rowOf (first, "Vintage"));
        first.toggleSelectedFavourite();
    }
    Browser later (&preferences);
    later.setCompatibilityFilter (Browser::CompatibilityFilter::All);
    // Vintage is missing from the new inventory, yet its row is still built from the saved
    // identity. The row is marked unavailable, and selecting it leaves Load disabled.
    later.setInventory ({ plugin ("Other", "Zeta") });
    ASSERT_GE (rowOf (later, "Vintage"), 0);
    EXPECT_FALSE (later.getRows()[(size_t) rowOf (later, "Vintage")].available);
    later.list.selectRow (rowOf (later, "Vintage"));
    EXPECT_FALSE (later.loadButton.isEnabled());

    // Overwrites the stored favourites with text that is not XML, then builds a third browser on
    // those preferences.
    preferences.set ("favouritePluginIdentities", "not xml");
    Browser third (&preferences);
    third.setCompatibilityFilter (Browser::CompatibilityFilter::All);
    EXPECT_EQ (rowOf (third, "Vintage"), -1) << "without its saved identity the favourite cannot be shown";
}

TEST (HostedPluginBrowser, ScanStatusNamesTheCandidateAndLocksRescanWhileScanning)
{
    Browser browser (nullptr);
    browser.setSize (420, 600);
    browser.setInventory ({ plugin ("Amp", "Acme", "AudioUnit") });
    PluginScanSnapshot scan;
    scan.status.scanStatus = HostedPluginScanStatus::scanning;
    scan.completedCandidates = 3;
    scan.totalCandidates = 10;
    scan.currentCandidate = "/Library/Audio/Plug-Ins/VST3/Delay.vst3";
    browser.setScanSnapshot (scan);
    // The expected text joins progress and candidate with a dash built from its code point.
    const auto dash = juce::String::charToString ((juce::juce_wchar) 0x2014);
    // 3/10 comes from completed and total candidates. The candidate path is reduced to its format
    // and file stem, so a .vst3 path reads "VST3: Delay".
    EXPECT_EQ (browser.getScanStatusText(), "Plug-ins: Scanning 3/10 " + dash + " VST3: Delay");
    // While a scan runs, Rescan and Reset are both disabled; once the status is complete, Rescan
    // is enabled again.
    EXPECT_FALSE (browser.rescanButton.isEnabled());
    EXPECT_FALSE (browser.resetButton.isEnabled());

    scan.status.scanStatus = HostedPluginScanStatus::complete;
    // A .component path is reported as AU.
    scan.currentCandidate = "/plugins/Amp.component";
    browser.setScanSnapshot (scan);
    EXPECT_EQ (browser.getScanStatusText(), "Plug-ins: Complete 3/10 " + dash + " AU: Amp");
    EXPECT_TRUE (browser.rescanButton.isEnabled());

    // This candidate is far wider than the label. The label shows a shortened text ending in the
    // built character, and its tooltip carries the full status text.
    scan.currentCandidate = "AudioUnit:Effects/aufx,dely,Acme and a very long tail that cannot fit in the label at all";
    browser.setScanSnapshot (scan);
    EXPECT_TRUE (browser.scanStatusLabel.getText().endsWith (juce::String::charToString ((juce::juce_wchar) 0x2026)));
    EXPECT_EQ (browser.scanStatusLabel.getTooltip(), browser.getScanStatusText());
}

// Puts a browser with Amp and Chorus from Acme and Reverb from Zeta into a DesktopWindow. It
// records what the callbacks receive: loaded names, clear and dismiss counts. loadAccepted decides
// whether onLoad returns success, which lets a test make a load be refused.
struct BrowserOnScreen : ::testing::Test
{
    ProductionLookAndFeel lookAndFeel;
    PreferencesFile file;
    UserInterfacePreferences preferences { file.path };
    std::unique_ptr<Browser> browser;
    std::unique_ptr<DesktopWindow> window;
    std::vector<juce::String> loads;
    int clears = 0, dismissals = 0;
    bool loadAccepted = true;

    void SetUp() override
    {
        ZQ_REQUIRE_DESKTOP();
        // The browser is held by pointer so that it stays null if SetUp stops before building it;
        // TearDown checks for that.
        browser = std::make_unique<Browser> (&preferences);
        browser->setLookAndFeel (&lookAndFeel);
        browser->setSize (520, 560);
        browser->setInventory ({ plugin ("Amp", "Acme"), plugin ("Chorus", "Acme"), plugin ("Reverb", "Zeta") });
        browser->onLoad = [this] (const HostedPluginIdentity& identity) {
            loads.push_back (identity.name);
            return loadAccepted ? juce::Result::ok() : juce::Result::fail ("no");
        };
        browser->onClear = [this] {
            ++clears;
            return juce::Result::ok();
        };
        browser->onDismiss = [this] { ++dismissals; };
        window = std::make_unique<DesktopWindow> (*browser);
    }

    void TearDown() override
    {
        // The window is destroyed first because it was built around *browser. The look-and-feel is
        // then detached only if a browser was created.
        window.reset();
        if (browser != nullptr)
            browser->setLookAndFeel (nullptr);
    }

    // Converts a row index into window coordinates at the centre of that row in the list, for
    // clicks and double-clicks.
    juce::Point<float> row (int index)
    {
        return window->at (browser->list, browser->list.getRowPosition (index, true).getCentre());
    }
};

TEST_F (BrowserOnScreen, LoadIsEnabledExactlyForAnAvailablePluginWithNoLoadPending)
{
    window->click (window->centreOf (browser->allButton));
    EXPECT_TRUE (browser->allButton.getToggleState());
    EXPECT_FALSE (browser->compatibleButton.getToggleState());
    EXPECT_FALSE (browser->loadButton.isEnabled()) << "nothing selected";

    window->click (row (1)); // the "Acme" header
    EXPECT_FALSE (browser->loadButton.isEnabled());
    EXPECT_FALSE (browser->favouriteButton.isEnabled());

    window->click (row (rowOf (*browser, "Chorus")));
    EXPECT_TRUE (browser->loadButton.isEnabled());
    // Two presses in a row. The first starts a pending load and disables the button, so the second
    // sends nothing to onLoad.
    window->click (window->centreOf (browser->loadButton));
    window->click (window->centreOf (browser->loadButton));
    EXPECT_EQ (loads, (std::vector<juce::String> { "Chorus" })) << "a second press while pending does nothing";
    EXPECT_FALSE (browser->loadButton.isEnabled());
    EXPECT_EQ (browser->loadStatusLabel.getText(), "Loading Chorus...");

    const auto chorus = plugin ("Chorus", "Acme");
    browser->completePendingLoad (plugin ("Amp", "Acme"), true, {}, false); // not the pending one
    EXPECT_TRUE (browser->hasPendingLoadForTesting());
    // Completing the matching load records Compatible evidence, puts Chorus first among the
    // recents and dismisses once.
    browser->completePendingLoad (chorus, true, "ignored", false);
    EXPECT_EQ (browser->loadStatusLabel.getText(), "Loaded Chorus.");
    EXPECT_EQ (dismissals, 1);
    EXPECT_EQ (browser->compatibilityStateFor (chorus), Browser::CompatibilityState::Compatible);
    EXPECT_EQ (browser->getRecentKeys().front(), Browser::identityKey (chorus));

    // Back on Compatible only, Chorus stays because it loaded, while Amp, never tested, is hidden.
    window->click (window->centreOf (browser->compatibleButton));
    EXPECT_GE (rowOf (*browser, "Chorus"), 0) << "a plug-in that loaded is listed as compatible";
    EXPECT_EQ (rowOf (*browser, "Amp"), -1);
}

TEST_F (BrowserOnScreen, AnIncompatibleFailureHidesThePluginAndAPlainFailureKeepsItsEvidence)
{
    browser->setCompatibilityFilter (Browser::CompatibilityFilter::All);
    window->doubleClick (row (rowOf (*browser, "Amp")));
    ASSERT_EQ (loads, (std::vector<juce::String> { "Amp" }));
    // A failed completion with the last argument true marks Amp Incompatible and names the Routing
    // in the status. The Reverb failure below passes false, so its state stays Untested and a
    // generic message shows.
    browser->completePendingLoad (plugin ("Amp", "Acme"), false, {}, true);
    EXPECT_EQ (browser->loadStatusLabel.getText(), "The selected plug-in is not compatible with the current Routing.");
    EXPECT_EQ (browser->compatibilityStateFor (plugin ("Amp", "Acme")), Browser::CompatibilityState::Incompatible);

    window->doubleClick (row (rowOf (*browser, "Reverb")));
    browser->completePendingLoad (plugin ("Reverb", "Zeta"), false, {}, false);
    EXPECT_EQ (browser->loadStatusLabel.getText(), "The selected plug-in could not be loaded.");
    EXPECT_EQ (browser->compatibilityStateFor (plugin ("Reverb", "Zeta")), Browser::CompatibilityState::Untested);

    // When onLoad returns a failed Result, the refusal is handled at once: nothing stays pending
    // and Load is enabled again.
    loadAccepted = false;
    window->doubleClick (row (rowOf (*browser, "Chorus")));
    EXPECT_EQ (browser->loadStatusLabel.getText(), "The selected plug-in could not be loaded.");
    EXPECT_FALSE (browser->hasPendingLoadForTesting());
    EXPECT_TRUE (browser->loadButton.isEnabled()) << "a refused load can be tried again";
}

TEST_F (BrowserOnScreen, NoPluginClearsAndCloses)
{
    // Row 0 is the no-plug-in row. Load relabels itself, calls onClear rather than onLoad, then
    // dismisses.
    window->click (row (0));
    EXPECT_EQ (browser->loadButton.getButtonText(), "Select No Plug-in");
    window->click (window->centreOf (browser->loadButton));
    EXPECT_EQ (clears, 1);
    EXPECT_EQ (browser->loadStatusLabel.getText(), "No hosted plug-in selected.");
    EXPECT_EQ (dismissals, 1);
}

TEST_F (BrowserOnScreen, TypingSearchesAndEscapeOrReturnInTheSearchFieldAct)
{
    browser->setCompatibilityFilter (Browser::CompatibilityFilter::All);
    window->click (window->centreOf (browser->searchEditor));
    ASSERT_TRUE (browser->searchEditor.hasKeyboardFocus (false));
    // Each character of "zeta" is typed into the focused search editor, leaving only Zeta's Reverb
    // under All.
    for (const auto c : juce::String ("zeta"))
        window->key (juce::KeyPress (0, {}, c));
    EXPECT_EQ (visibleTexts (*browser), (std::vector<juce::String> { "<none>", "Zeta", "  Reverb" }));

    // Row 2 is Reverb, after the no-plug-in row and the Zeta header.
    browser->list.selectRow (2);
    window->key (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (loads, (std::vector<juce::String> { "Reverb" }));
    // In the search field, Return loads the selected row and Escape dismisses.
    window->key (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (dismissals, 1);
}

TEST_F (BrowserOnScreen, TheFavouriteButtonTogglesTheSelectedPlugin)
{
    browser->setCompatibilityFilter (Browser::CompatibilityFilter::All);
    window->click (row (rowOf (*browser, "Reverb")));
    EXPECT_EQ (browser->favouriteButton.getButtonText(), "Add Favourite");
    window->click (window->centreOf (browser->favouriteButton));
    EXPECT_EQ (visibleTexts (*browser)[1], "Favourites");
    EXPECT_EQ (browser->favouriteButton.getButtonText(), "Remove Favourite");
    EXPECT_EQ (browser->list.getSelectedRow(), 2) << "the selection moves to the favourite's row";
    window->click (window->centreOf (browser->favouriteButton));
    // Removing the only favourite drops the Favourites group, so row 1 is the Acme header again.
    EXPECT_EQ (visibleTexts (*browser)[1], "Acme");
}

// Two plug-in instances in one host process share the preferences: favourites set in one
// browser must survive the other one closing, in either order.
TEST (HostedPluginBrowser, TwoBrowsersKeepEachOthersFavouritesWhicheverClosesFirst)
{
    // Runs twice, closing the browsers in either order, each time with a fresh preferences file.
    const auto a = plugin ("Amp", "Acme"), b = plugin ("Bass", "Zeta");
    for (const bool firstClosesFirst : { true, false })
    {
        PreferencesFile file;
        {
            UserInterfacePreferences preferences (file.path);
            auto first = std::make_unique<Browser> (&preferences);
            auto second = std::make_unique<Browser> (&preferences);
            for (auto* browser : { first.get(), second.get() })
            {
                browser->setCompatibilityFilter (Browser::CompatibilityFilter::All);
                browser->setInventory ({ a, b });
            }
            first->list.selectRow (rowOf (*first, "Amp"));
            first->toggleSelectedFavourite();
            second->list.selectRow (rowOf (*second, "Bass"));
            second->toggleSelectedFavourite();
            // Recents are remembered b then a, so the reread list is expected to hold a first,
            // then b.
            second->rememberRecent (b);
            first->rememberRecent (a);
            // When firstClosesFirst is false, second is destroyed first and the later
            // first.reset() destroys first.
            if (firstClosesFirst)
                first.reset();
            second.reset();
            first.reset();
        }
        // A fresh preferences object on the same path sees only what reached the file.
        UserInterfacePreferences reread (file.path);
        Browser check (&reread);
        EXPECT_TRUE (check.isFavourite (a)) << firstClosesFirst;
        EXPECT_TRUE (check.isFavourite (b)) << firstClosesFirst;
        EXPECT_EQ (
            check.getRecentKeys(), (std::vector<juce::String> { Browser::identityKey (a), Browser::identityKey (b) }));
    }
}

// Another host process writes the same file: a change re-reads it before merging.
TEST (HostedPluginBrowser, AChangeMergesWithWhatAnotherProcessSaved)
{
    PreferencesFile file;
    const auto a = plugin ("Amp", "Acme"), b = plugin ("Bass", "Zeta");
    // Two preferences objects on one path, each with its own browser, as two host processes would
    // have.
    UserInterfacePreferences thisProcess (file.path), otherProcess (file.path);
    Browser here (&thisProcess), there (&otherProcess);
    for (auto* browser : { &here, &there })
    {
        browser->setCompatibilityFilter (Browser::CompatibilityFilter::All);
        browser->setInventory ({ a, b });
    }
    there.list.selectRow (rowOf (there, "Bass"));
    there.toggleSelectedFavourite();
    here.list.selectRow (rowOf (here, "Amp"));
    // here changes after there has saved. The change re-reads the file before merging, so Bass
    // stays a favourite alongside Amp.
    here.toggleSelectedFavourite();

    EXPECT_TRUE (here.isFavourite (b)) << "the other process's favourite is merged in";
    UserInterfacePreferences reread (file.path);
    Browser check (&reread);
    EXPECT_TRUE (check.isFavourite (a));
    EXPECT_TRUE (check.isFavourite (b));
}

TEST (BrowserGallery, GroupedListWithEveryRowKind)
{
    ProductionLookAndFeel lookAndFeel;
    GalleryBoard board (496);
    board.setLookAndFeel (&lookAndFeel);
    PreferencesFile file;
    UserInterfacePreferences preferences (file.path);

    Browser browser (&preferences);
    browser.setSize (480, 560);
    const auto amp = plugin ("Amp Simulator", "Acme", "AudioUnit");
    browser.setInventory ({ amp, plugin ("Chorus", "Acme"), plugin ("Reverb", "Zeta"), plugin ("Untitled Tool", "") });
    // Amp is Compatible, Chorus Incompatible and the other two Untested, so the All filter shows
    // every compatibility state in one image.
    browser.recordCompatibilityEvidence (amp, Browser::CompatibilityState::Compatible);
    browser.recordCompatibilityEvidence (plugin ("Chorus", "Acme"), Browser::CompatibilityState::Incompatible);
    browser.setCompatibilityFilter (Browser::CompatibilityFilter::All);
    browser.list.selectRow (rowOf (browser, "Reverb"));
    browser.toggleSelectedFavourite();
    // Marks Amp as the loaded plug-in, which the caption says is drawn in green.
    browser.setCurrentIdentity (amp);
    PluginScanSnapshot scan;
    scan.status.scanStatus = HostedPluginScanStatus::complete;
    browser.setScanSnapshot (scan);
    board.add (browser, "Browser: All, a favourite, the loaded plug-in in green, every compatibility state");

    // A second browser sharing the preferences, with no inventory and the default filters.
    Browser empty (&preferences);
    empty.setSize (480, 420);
    board.add (empty, "Browser without compatible plug-ins (default filters)");

    expectMatchesGolden (board, "plugin-browser");
    board.setLookAndFeel (nullptr);
}

} // namespace
} // namespace audio_quorvelin
