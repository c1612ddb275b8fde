#pragma once

#include "ui/HostedPluginBrowserModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

namespace audio_quorvelin
{

/** The detail view in which the user picks the hosted plug-in: the rows of a
    HostedPluginBrowserModel (the scanner's inventory grouped into Favourites, Recently Used and
    one group per manufacturer) in a list, with a search, a format filter and a compatibility
    filter, and the load flow that asks the owner to load or clear a plug-in.

    The model holds the data and saves favourites, recents and evidence; the browser keeps the
    selection on the same plug-in when the model's rows change. The model's operations are
    offered here as well, so that the owner drives one object. Message thread only. */
class HostedPluginBrowser : public juce::Component,
                            public juce::ListBoxModel,
                            public juce::TextEditor::Listener,
                            public juce::KeyListener
{
public:
    using CompatibilityState = HostedPluginBrowserModel::CompatibilityState;
    using CompatibilityEvidence = HostedPluginBrowserModel::CompatibilityEvidence;
    using FormatFilter = HostedPluginBrowserModel::FormatFilter;
    using CompatibilityFilter = HostedPluginBrowserModel::CompatibilityFilter;
    using Row = HostedPluginBrowserModel::Row;

    HostedPluginBrowser();
    explicit HostedPluginBrowser (UserInterfacePreferences* preferences);
    ~HostedPluginBrowser() override;

    static juce::String identityKey (const HostedPluginIdentity& identity)
    {
        return HostedPluginBrowserModel::identityKey (identity);
    }
    static juce::String compatibilityKey (const HostedPluginIdentity& identity)
    {
        return HostedPluginBrowserModel::compatibilityKey (identity);
    }
    static bool isStrongIncompatibilityError (HostedPluginErrorCode code)
    {
        return HostedPluginBrowserModel::isStrongIncompatibilityError (code);
    }

    // The model's operations; a change that alters the rows refreshes the list
    void setInventory (std::vector<HostedPluginInventoryEntry> entries);
    void rebuildRows();
    void setFormatFilter (FormatFilter filter);
    void setCompatibilityFilter (CompatibilityFilter filter);
    bool isFavourite (const HostedPluginIdentity& identity) const { return model.isFavourite (identity); }
    void toggleSelectedFavourite();
    void rememberRecent (const HostedPluginIdentity& identity) { model.rememberRecent (identity); }
    void recordCompatibilityEvidence (const HostedPluginIdentity& identity, CompatibilityState state);
    void clearCompatibilityEvidence();
    CompatibilityState compatibilityStateFor (const HostedPluginIdentity& identity) const
    {
        return model.compatibilityStateFor (identity);
    }
    void loadPreferences() { model.loadPreferences(); }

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

    const std::vector<Row>& getRows() const noexcept { return model.getRows(); }
    const std::vector<juce::String>& getRecentKeys() const noexcept { return model.getRecentKeys(); }
    int getInventoryRebuildCount() const noexcept { return model.getInventoryRebuildCount(); }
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
    /** What was selected before the rows changed, to select the same plug-in afterwards. */
    struct Selection
    {
        bool noPlugin = false;
        std::optional<HostedPluginIdentity> identity;
    };

    Selection currentSelection() const;
    void showRows (const Selection& before);
    /** Applies a change to the model (true when it rebuilt the rows) and refreshes the list. */
    template <typename Change>
    bool changeRows (Change change);
    void updateButtons();
    void updateScanStatusText();
    void showLoadStatus (const juce::String& text, juce::Colour colour);
    void syncFilterButtons();
    const Row* selectedRow() const;

    HostedPluginBrowserModel model;
    std::optional<HostedPluginIdentity> selectedIdentity;
    std::optional<HostedPluginIdentity> currentIdentity;
    std::optional<HostedPluginIdentity> pendingLoad;
    juce::String scanStatusText;
};

} // namespace audio_quorvelin
