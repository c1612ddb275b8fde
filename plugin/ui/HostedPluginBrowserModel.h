#pragma once

#include "hosting/HostedPluginIdentity.h"
#include "hosting/HostedPluginStatus.h"
#include "hosting/PluginScanner.h"
#include "state/UserInterfacePreferences.h"
#include "untrusted/UntrustedInputCheck.h"

#include <optional>
#include <vector>

namespace audio_quorvelin
{

/** What the plug-in browser shows, without the view: the scanner's inventory, the filters, the
    favourites, the recently used plug-ins and the remembered compatibility evidence, and the
    rows they make: "No Plug-in" first, then Favourites, Recently Used and one group per
    manufacturer, or a placeholder when nothing matches.

    Every change that alters what is listed rebuilds the rows before it returns; the owner of a
    view refreshes it when a change says so.

    Favourites, recents and the evidence live in the process-wide user-interface preferences.
    Every change is saved when it happens, as a change merged into the stored value (re-read
    under the preferences' lock), so models of several plug-in instances never erase each
    other's changes. Nothing is saved on destruction. Message thread only. */
class HostedPluginBrowserModel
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

    /** One line of the list: the "No Plug-in" row, a group header (text, no entry), a plug-in
        (text is its group's title) or the placeholder that says why nothing is listed. */
    struct Row
    {
        juce::String text;
        std::optional<HostedPluginInventoryEntry> entry;
        bool available = true;
        bool noPlugin = false;
        bool placeholder = false;
    };

    /** Reads the favourites, recents and evidence saved in the preferences (none when null). */
    explicit HostedPluginBrowserModel (UserInterfacePreferences* preferences);

    /** Which plug-in: the same key for every version of it. */
    static juce::String identityKey (const HostedPluginIdentity& identity);
    /** Which version of which plug-in: evidence holds for one version only. */
    static juce::String compatibilityKey (const HostedPluginIdentity& identity);
    /** The load failures that prove the plug-in cannot run in this host, not just this time. */
    static bool isStrongIncompatibilityError (HostedPluginErrorCode code);

    /** Takes the scanner's inventory in list order. Evidence of another version of a listed
        plug-in is dropped. False, and nothing rebuilt, when only descriptive fields changed. */
    bool setInventory (std::vector<HostedPluginInventoryEntry> entries);
    /** The search matches a name, a manufacturer or a format, ignoring case and outer spaces. */
    void setSearchText (const juce::String& text);
    /** False when the filter was already set. */
    bool setFormatFilter (FormatFilter filter);
    /** False when the filter was already set. */
    bool setCompatibilityFilter (CompatibilityFilter filter);
    FormatFilter getFormatFilter() const noexcept { return formatFilter; }
    CompatibilityFilter getCompatibilityFilter() const noexcept { return compatibilityFilter; }

    /** Whether the search and both filters let this plug-in be listed. */
    bool passes (const HostedPluginInventoryEntry& entry) const;
    void rebuildRows();

    bool isFavourite (const HostedPluginIdentity& identity) const;
    void toggleFavourite (const HostedPluginIdentity& identity);
    /** Moves the plug-in to the front of the recents, keeping the last eight. The rows are not
        rebuilt: the list keeps its order while the user is working in it. */
    void rememberRecent (const HostedPluginIdentity& identity);

    /** False, and nothing rebuilt, when this version already has that state. */
    bool recordCompatibilityEvidence (const HostedPluginIdentity& identity, CompatibilityState state);
    /** False when there was no evidence to clear. */
    bool clearCompatibilityEvidence();
    CompatibilityState compatibilityStateFor (const HostedPluginIdentity& identity) const;

    /** Replaces the favourites, recents and evidence with the saved ones; rows are not rebuilt. */
    void loadPreferences();

    const std::vector<Row>& getRows() const noexcept { return rows; }
    /** The first plug-in row of this plug-in (any version), or -1. */
    int firstRowOf (const HostedPluginIdentity& identity) const;
    const std::vector<HostedPluginInventoryEntry>& getInventory() const noexcept { return inventory; }
    const std::vector<juce::String>& getRecentKeys() const noexcept { return recentKeys; }
    int getInventoryRebuildCount() const noexcept { return inventoryRebuildCount; }

private:
    using Group = std::vector<std::pair<HostedPluginInventoryEntry, bool>>;

    const HostedPluginInventoryEntry* firstListed (const juce::String& key) const;
    Group favouriteGroup() const;
    Group recentGroup() const;
    void addGroup (const juce::String& title, const Group& entries);
    void addManufacturerGroups();
    bool dropStaleEvidence();
    bool rememberFavouriteIdentities();

    UserInterfacePreferences* preferences = nullptr;
    std::vector<HostedPluginInventoryEntry> inventory;
    std::vector<Row> rows;
    std::vector<juce::String> favouriteKeys;
    std::vector<HostedPluginIdentity> favouriteIdentities;
    std::vector<juce::String> recentKeys;
    std::vector<CompatibilityEvidence> compatibilityEvidence;
    juce::String searchText;
    FormatFilter formatFilter = FormatFilter::AnyFormat;
    CompatibilityFilter compatibilityFilter = CompatibilityFilter::CompatibleOnly;
    int inventoryRebuildCount = 0;
};

/** What a list of plug-ins kept in the preferences (the favourites, the compatibility evidence)
    holds at most when it is read back: the list, then one record of ten properties per
    plug-in, for more plug-ins than the scanner's cache keeps. */
UntrustedInputBounds savedPluginListInputBounds();

} // namespace audio_quorvelin
