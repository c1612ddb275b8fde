#pragma once

#include "hosting/HostedPluginIdentity.h"
#include "hosting/HostedPluginStatus.h"
#include "hosting/PluginScanner.h"
#include "state/UserInterfacePreferences.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

namespace audio_quorvelin
{

/** The detail view in which the user picks the hosted plug-in: the scanner's inventory grouped
    into Favourites, Recently Used and one group per manufacturer, with a search, a format filter
    and a compatibility filter, and the load flow that asks the owner to load or clear a plug-in.

    Favourites, recents and the remembered compatibility evidence live in the process-wide
    user-interface preferences. Every change is saved when it happens, as a change merged into
    the stored value (re-read under the preferences' lock), so browsers of several plug-in
    instances never erase each other's changes. Message thread only. */
class HostedPluginBrowser : public juce::Component,
                            public juce::ListBoxModel,
                            public juce::TextEditor::Listener,
                            public juce::KeyListener
{
public:
    enum class CompatibilityState
    {
        Untested = 0,
        Compatible = 1,
        Incompatible = 2
    };

    struct CompatibilityEvidence
    {
        HostedPluginIdentity identity;
        CompatibilityState state = CompatibilityState::Untested;
    };

    enum class FormatFilter
    {
        AnyFormat = 0,
        AudioUnit = 1,
        Vst3 = 2
    };

    enum class CompatibilityFilter
    {
        CompatibleOnly = 0,
        All = 1
    };

    struct Row
    {
        juce::String text;
        std::optional<HostedPluginInventoryEntry> entry;
        bool available = true;
        bool noPlugin = false;
        bool placeholder = false;
    };

    HostedPluginBrowser();
    explicit HostedPluginBrowser (UserInterfacePreferences* preferences);
    ~HostedPluginBrowser() override;

    static juce::String identityKey (const HostedPluginIdentity& identity);
    static juce::String compatibilityKey (const HostedPluginIdentity& identity);
    static bool isStrongIncompatibilityError (HostedPluginErrorCode code);

    // The model
    void setInventory (std::vector<HostedPluginInventoryEntry> entries);
    void rebuildRows();
    void setFormatFilter (FormatFilter filter);
    void setCompatibilityFilter (CompatibilityFilter filter);
    bool isFavourite (const HostedPluginIdentity& identity) const;
    void toggleSelectedFavourite();
    void rememberRecent (const HostedPluginIdentity& identity);
    void recordCompatibilityEvidence (const HostedPluginIdentity& identity, CompatibilityState state);
    void clearCompatibilityEvidence();
    CompatibilityState compatibilityStateFor (const HostedPluginIdentity& identity) const;
    void loadPreferences();

    // The component
    void setScanSnapshot (const PluginScanSnapshot& snapshot);
    void setCurrentIdentity (std::optional<HostedPluginIdentity> identity);
    bool hasPendingLoadForTesting() const noexcept { return pendingLoad.has_value(); }
    /** The identity whose load the browser waits for, if any. */
    const std::optional<HostedPluginIdentity>& getPendingLoad() const noexcept { return pendingLoad; }
    void completePendingLoad (
        const HostedPluginIdentity& identity, bool succeeded, juce::String message, bool incompatible);
    void loadSelected();
    void activateRow (int row);
    bool handleKeyPress (const juce::KeyPress& key);
    bool selectedRowIsNoPlugin() const;
    std::optional<HostedPluginInventoryEntry> selectedPlugin() const;
    bool selectedRowIsAvailable() const;

    const std::vector<Row>& getRows() const noexcept { return rows; }
    const std::vector<juce::String>& getRecentKeys() const noexcept { return recentKeys; }
    int getInventoryRebuildCount() const noexcept { return inventoryRebuildCount; }
    juce::String getScanStatusText() const { return scanStatusText; }

    bool keyPressed (const juce::KeyPress& key) override;
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;
    void resized() override;
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    void textEditorTextChanged (juce::TextEditor&) override;

    std::function<juce::Result (const HostedPluginIdentity&)> onLoad;
    std::function<juce::Result()> onClear;
    std::function<void()> onRescan, onReset, onDismiss;

    juce::Label titleLabel { {}, "Select Hosted Plug-in" };
    juce::TextEditor searchEditor { "Hosted plug-in search" };
    juce::TextButton allButton { "All" }, compatibleButton { "Compatible" }, anyFormatButton { "Any Format" },
        auButton { "AU" }, vst3Button { "VST3" };
    juce::ListBox list { "Hosted plug-in browser", this };
    juce::TextButton favouriteButton { "Add Favourite" }, loadButton { "Load Plug-in" },
        rescanButton { "Rescan Plug-ins" }, resetButton { "Reset Plug-in List..." };
    juce::Label scanStatusLabel, loadStatusLabel;

private:
    bool passes (const HostedPluginInventoryEntry& entry) const;
    void updateButtons();
    void updateScanStatusText();
    void showLoadStatus (const juce::String& text, juce::Colour colour);
    void syncFilterButtons();
    void saveFavourites (const juce::String& key, const std::optional<HostedPluginIdentity>& added);
    void saveEvidence();
    const Row* selectedRow() const;

    UserInterfacePreferences* preferences = nullptr;
    std::vector<HostedPluginInventoryEntry> inventory;
    std::vector<Row> rows;
    std::vector<juce::String> favouriteKeys;
    std::vector<HostedPluginIdentity> favouriteIdentities;
    std::vector<juce::String> recentKeys;
    std::vector<CompatibilityEvidence> compatibilityEvidence;
    std::optional<HostedPluginIdentity> selectedIdentity;
    FormatFilter formatFilter = FormatFilter::AnyFormat;
    CompatibilityFilter compatibilityFilter = CompatibilityFilter::CompatibleOnly;
    int inventoryRebuildCount = 0;
    std::optional<HostedPluginIdentity> currentIdentity;
    std::optional<HostedPluginIdentity> pendingLoad;
    juce::String scanStatusText;
};

} // namespace audio_quorvelin
