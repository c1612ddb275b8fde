/*
 * Keeps the hosted plug-in inventory, favourites, recents and compatibility evidence, and turns
 * them, with the search text and the format and compatibility filters, into the flat list of rows
 * the browser shows. Favourites, recents and evidence live both in memory and in the preferences:
 * keys as one line each, identities and evidence as small XML trees that are read back through the
 * untrusted-input guard. Every change to a saved list goes through changeAndSave, which repeats
 * the change on the saved value under the preferences' lock and then re-reads it. A change that
 * alters what is shown calls rebuildRows, which emits a leading row with no entry, then
 * Favourites, Recently Used and one group per manufacturer, and a message row when no plug-in row
 * remains. Plug-ins are matched by identityKey, while evidence is matched by compatibilityKey,
 * which also covers the version and ids.
 */
#include "ui/HostedPluginBrowserModel.h"

#include "formats/HostedPluginFormatNames.h"
#include "foundation/ThreadRoles.h"
#include "untrusted/UntrustedXml.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace audio_quorvelin
{
namespace
{
using State = HostedPluginBrowserModel::CompatibilityState;
using Evidence = HostedPluginBrowserModel::CompatibilityEvidence;

// The identities and evidence keys also name the XML root types, so text saved under one key is
// rejected when read as the other.
const char* const favouriteKeysKey = "favouritePluginKeys";
const char* const favouriteIdentitiesKey = "favouritePluginIdentities";
const char* const recentKeysKey = "recentPluginKeys";
const char* const evidenceKey = "hostedPluginCompatibilityEvidence";
// rememberRecent keeps at most this many keys and drops the oldest.
constexpr size_t maximumRecents = 8;

// ---- saved forms ----------------------------------------------------------------------------

std::vector<juce::String> readKeys (const juce::String& text)
{
    std::vector<juce::String> keys;
    // Lines that are blank after trimming are skipped, and a repeated line is kept once, at its
    // first position; lines are kept untrimmed, so " k" and "k" are different keys.
    std::set<juce::String> seen; // the text comes from the preferences file: its lines may be many
    for (const auto& line : juce::StringArray::fromLines (text))
        if (line.trim().isNotEmpty() && seen.insert (line).second)
            keys.push_back (line);
    return keys;
}

// The reverse of readKeys: one key per line. An empty list gives an empty string, which readKeys
// reads back as an empty list.
juce::String writeKeys (const std::vector<juce::String>& keys)
{
    juce::StringArray lines;
    for (const auto& key : keys)
        lines.add (key);
    return lines.joinIntoString ("\n");
}

juce::ValueTree pluginElement (const HostedPluginIdentity& identity)
{
    juce::ValueTree plugin ("plugin");
    plugin.setProperty ("identifier", identity.identifierString, nullptr);
    plugin.setProperty ("format", identity.formatName, nullptr);
    plugin.setProperty ("file", identity.fileOrIdentifier, nullptr);
    plugin.setProperty ("name", identity.name, nullptr);
    plugin.setProperty ("manufacturer", identity.manufacturer, nullptr);
    plugin.setProperty ("version", identity.version, nullptr);
    plugin.setProperty ("category", identity.category, nullptr);
    plugin.setProperty ("uniqueId", (int) identity.uniqueId, nullptr);
    plugin.setProperty ("deprecatedUid", (int) identity.deprecatedUid, nullptr);
    return plugin;
}

// A missing property reads as an empty string or 0, so the isValid check in the readers decides
// whether the element is used.
HostedPluginIdentity identityFrom (const juce::ValueTree& plugin)
{
    HostedPluginIdentity identity;
    identity.identifierString = plugin["identifier"].toString();
    identity.formatName = plugin["format"].toString();
    identity.fileOrIdentifier = plugin["file"].toString();
    identity.name = plugin["name"].toString();
    identity.manufacturer = plugin["manufacturer"].toString();
    identity.version = plugin["version"].toString();
    identity.category = plugin["category"].toString();
    identity.uniqueId = plugin["uniqueId"].toString().getIntValue();
    identity.deprecatedUid = plugin["deprecatedUid"].toString().getIntValue();
    return identity;
}

/** The "plugin" children of a saved list, or nothing when the text is not that list. */
std::vector<juce::ValueTree> pluginElements (const juce::String& text, const char* rootType)
{
    // The text comes from the preferences file: outside input, read through the guard.
    std::vector<juce::ValueTree> found;
    // The bounds allow only a root with "plugin" children (depth 2), so deeper or larger text
    // yields no tree.
    const auto tree = readUntrustedValueTreeFromXml (
        std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8()), savedPluginListInputBounds());
    // Text that fails to parse or has another root gives an empty list, so a damaged preference
    // behaves like no saved items.
    if (! tree.has_value() || ! tree->hasType (rootType))
        return found;
    for (const auto& child : *tree)
        if (child.hasType ("plugin"))
            found.push_back (child);
    return found;
}

std::vector<HostedPluginIdentity> readIdentities (const juce::String& text)
{
    std::vector<HostedPluginIdentity> identities;
    for (const auto& plugin : pluginElements (text, favouriteIdentitiesKey))
        if (auto identity = identityFrom (plugin); identity.isValid())
            identities.push_back (std::move (identity));
    return identities;
}

juce::String writeIdentities (const std::vector<HostedPluginIdentity>& identities)
{
    juce::ValueTree root (favouriteIdentitiesKey);
    for (const auto& identity : identities)
        root.appendChild (pluginElement (identity), nullptr);
    return root.toXmlString();
}

std::vector<Evidence> readEvidence (const juce::String& text)
{
    std::vector<Evidence> evidence;
    for (const auto& plugin : pluginElements (text, evidenceKey))
    {
        const auto state = plugin["state"].toString();
        // Any spelling other than the two known states becomes Untested, and those elements are
        // dropped, so only Compatible and Incompatible are ever loaded.
        const auto parsed = state == "compatible" ? State::Compatible
            : state == "incompatible"             ? State::Incompatible
                                                  : State::Untested;
        if (auto identity = identityFrom (plugin); identity.isValid() && parsed != State::Untested)
            evidence.push_back ({ std::move (identity), parsed });
    }
    return evidence;
}

juce::String writeEvidence (const std::vector<Evidence>& evidence)
{
    juce::ValueTree root (evidenceKey);
    for (const auto& e : evidence)
    {
        auto plugin = pluginElement (e.identity);
        // Only Compatible and Incompatible reach here, because recordCompatibilityEvidence and
        // readEvidence never keep Untested.
        plugin.setProperty ("state", e.state == State::Compatible ? "compatible" : "incompatible", nullptr);
        root.appendChild (plugin, nullptr);
    }
    return root.toXmlString();
}

/** A list kept in the preferences under one key, and how it is read and written. */
template <typename Item>
struct SavedList
{
    // The preferences key, and the pair of functions that convert between the stored text and the
    // list.
    const char* key;
    std::vector<Item> (*read) (const juce::String&);
    juce::String (*write) (const std::vector<Item>&);

    std::vector<Item> load (const UserInterfacePreferences& preferences) const { return read (preferences.get (key)); }
};

// The two key lists share readKeys and writeKeys; identities and evidence each have their own XML
// form.
const SavedList<juce::String> savedFavouriteKeys { favouriteKeysKey, readKeys, writeKeys };
const SavedList<HostedPluginIdentity> savedFavouriteIdentities { favouriteIdentitiesKey, readIdentities,
    writeIdentities };
const SavedList<juce::String> savedRecentKeys { recentKeysKey, readKeys, writeKeys };
const SavedList<Evidence> savedEvidence { evidenceKey, readEvidence, writeEvidence };

/** Applies a change to the list in memory and the same change to the saved list, re-read under the
    preferences' lock, so that what another browser saved meanwhile is kept; the list in memory then
    holds that merged result. Without preferences only the list in memory changes. */
template <typename Item, typename Change>
void changeAndSave (
    UserInterfacePreferences* preferences, const SavedList<Item>& saved, std::vector<Item>& list, Change change)
{
    // The change runs twice, once here and once on the saved value, so it must depend only on the
    // list it is given. For example, adding k to [x] in memory while another browser has saved [a]
    // gives [x,k] here, [a,k] in the file, and then [a,k] here as well.
    list = change (list);
    if (preferences == nullptr)
        return;
    preferences->update (saved.key,
        [&] (const std::string& current) { return saved.write (change (saved.read (current))).toStdString(); });
    // Reloading makes the list in memory match the merged value that was just saved.
    list = saved.load (*preferences);
}

// ---- list order and matching ----------------------------------------------------------------

int compareNaturalIgnoringCase (const juce::String& a, const juce::String& b) { return a.compareNatural (b, false); }

// Orders by trimmed manufacturer, then name, then format, all compared naturally without regard to
// case (so "Synth 2" comes before "Synth 10"). The identifier string breaks ties, compared
// case-sensitively.
bool inventoryOrder (const HostedPluginInventoryEntry& a, const HostedPluginInventoryEntry& b)
{
    const auto ma = a.manufacturer.trim(), mb = b.manufacturer.trim();
    // When only one manufacturer is empty, the named entry comes first, so plug-ins with no
    // manufacturer sort to the end.
    if (ma.isEmpty() != mb.isEmpty())
        return mb.isEmpty();
    if (const auto c = compareNaturalIgnoringCase (ma, mb); c != 0)
        return c < 0;
    if (const auto c = compareNaturalIgnoringCase (a.name, b.name); c != 0)
        return c < 0;
    if (const auto c = compareNaturalIgnoringCase (a.formatName, b.formatName); c != 0)
        return c < 0;
    return a.identifierString < b.identifierString;
}

// Accepts the full Audio Unit format name, its short name, or any name starting with "Audio Unit"
// in any case. The VST3 filter in passes uses an exact comparison instead.
bool isAudioUnitFormat (const juce::String& format)
{
    const auto f = format.trim();
    return f == audioUnitFormatName || f == shortFormatName (audioUnitFormatName) ||
        f.startsWithIgnoreCase ("Audio Unit");
}

// Builds an inventory entry from a saved favourite identity so that it can go through passes and
// be shown; favouriteGroup still adds it as unavailable.
HostedPluginInventoryEntry entryFromIdentity (const HostedPluginIdentity& identity)
{
    HostedPluginInventoryEntry entry;
    static_cast<HostedPluginIdentity&> (entry) = identity;
    entry.descriptiveName = identity.name;
    entry.available = true;
    return entry;
}

// Returns whether anything was removed.
template <typename List, typename Predicate>
bool eraseIf (List& list, Predicate p)
{
    const auto before = list.size();
    list.erase (std::remove_if (list.begin(), list.end(), p), list.end());
    return list.size() != before;
}

} // namespace

// Depth 2 is the root and its "plugin" children; up to 2^18 = 262144 elements.
UntrustedInputBounds savedPluginListInputBounds()
{
    UntrustedInputBounds bounds;
    bounds.maximumDepth = 2;
    bounds.maximumElements = std::size_t { 1 } << 18;
    return bounds;
}

// ---- keys -------------------------------------------------------------------------------------

juce::String HostedPluginBrowserModel::identityKey (const HostedPluginIdentity& identity)
{
    // Format, identifier and file are joined and Base64-encoded, so the key holds no newline and
    // fits readKeys' one-key-per-line form. The version is not part of the key, so a favourite
    // survives a plug-in update.
    const auto text = identity.formatName + "\n" + identity.identifierString + "\n" + identity.fileOrIdentifier;
    const auto utf8 = text.toRawUTF8();
    return juce::Base64::toBase64 (utf8, std::strlen (utf8));
}

juce::String HostedPluginBrowserModel::compatibilityKey (const HostedPluginIdentity& identity)
{
    // Adds the version and both ids, so evidence for version 1.0 does not answer for 1.1. This key
    // contains newlines; it is only compared in memory and never stored as a line.
    return identityKey (identity) + "\n" + identity.version + "\n" + juce::String (identity.uniqueId) + "\n" +
        juce::String (identity.deprecatedUid);
}

bool HostedPluginBrowserModel::isStrongIncompatibilityError (HostedPluginErrorCode code)
{
    // Only these bus-layout and mapping errors count as strong incompatibility; every other code
    // returns false.
    switch (code)
    {
        case HostedPluginErrorCode::unsupportedInputBusCount:
        case HostedPluginErrorCode::busLayoutNegotiationFailed:
        case HostedPluginErrorCode::busLayoutRestoreFailed:
        case HostedPluginErrorCode::directMappingInvalid:
        case HostedPluginErrorCode::directMappingUnconfirmed: return true;
        default: return false;
    }
}

// ---- preferences ------------------------------------------------------------------------------

HostedPluginBrowserModel::HostedPluginBrowserModel (UserInterfacePreferences* preferencesToUse)
    : preferences (preferencesToUse)
{
    // The saved lists are loaded before the first rows are built, so favourites and recents appear
    // at once; without preferences the rows start from empty lists.
    loadPreferences();
    rebuildRows();
}

void HostedPluginBrowserModel::loadPreferences()
{
    // The lists in memory are replaced by the saved ones. The rows are not rebuilt here; they show
    // the reloaded lists only after the next rebuildRows.
    if (preferences == nullptr)
        return;
    favouriteKeys = savedFavouriteKeys.load (*preferences);
    favouriteIdentities = savedFavouriteIdentities.load (*preferences);
    recentKeys = savedRecentKeys.load (*preferences);
    compatibilityEvidence = savedEvidence.load (*preferences);
}

// ---- favourites and recents -------------------------------------------------------------------

bool HostedPluginBrowserModel::isFavourite (const HostedPluginIdentity& identity) const
{
    const auto key = identityKey (identity);
    return std::find (favouriteKeys.begin(), favouriteKeys.end(), key) != favouriteKeys.end();
}

void HostedPluginBrowserModel::toggleFavourite (const HostedPluginIdentity& identity)
{
    const auto key = identityKey (identity);
    // Whether to add is decided from memory. The change removes the key before it appends it, so a
    // key that another browser added meanwhile is not duplicated.
    const bool adding = ! isFavourite (identity);
    changeAndSave (preferences, savedFavouriteKeys, favouriteKeys, [&] (std::vector<juce::String> keys) {
        eraseIf (keys, [&] (const juce::String& k) { return k == key; });
        if (adding)
            keys.push_back (key);
        return keys;
    });
    // The identity is saved next to the key so that the favourite can still be shown after it
    // leaves the inventory.
    changeAndSave (
        preferences, savedFavouriteIdentities, favouriteIdentities, [&] (std::vector<HostedPluginIdentity> identities) {
            eraseIf (identities, [&] (const HostedPluginIdentity& i) { return identityKey (i) == key; });
            if (adding)
                identities.push_back (identity);
            return identities;
        });
    rebuildRows();
}

void HostedPluginBrowserModel::rememberRecent (const HostedPluginIdentity& identity)
{
    const auto key = identityKey (identity);
    changeAndSave (preferences, savedRecentKeys, recentKeys, [&] (std::vector<juce::String> keys) {
        eraseIf (keys, [&] (const juce::String& k) { return k == key; });
        // The key moves to the front: [a,b,c] becomes [c,a,b] when c is remembered. Rows are not
        // rebuilt, so Recently Used changes only at the next rebuild.
        keys.insert (keys.begin(), key);
        if (keys.size() > maximumRecents)
            keys.resize (maximumRecents);
        return keys;
    });
}

// ---- compatibility evidence -------------------------------------------------------------------

HostedPluginBrowserModel::CompatibilityState HostedPluginBrowserModel::compatibilityStateFor (
    const HostedPluginIdentity& identity) const
{
    // Evidence is matched on the full compatibility key, so a new version reads as Untested; the
    // first match wins.
    const auto key = compatibilityKey (identity);
    for (const auto& e : compatibilityEvidence)
        if (compatibilityKey (e.identity) == key)
            return e.state;
    return CompatibilityState::Untested;
}

bool HostedPluginBrowserModel::recordCompatibilityEvidence (
    const HostedPluginIdentity& identity, CompatibilityState state)
{
    const auto compatKey = compatibilityKey (identity);
    // Recording the state already held for this exact version returns false and saves nothing.
    for (const auto& e : compatibilityEvidence)
        if (compatibilityKey (e.identity) == compatKey && e.state == state)
            return false;
    const auto key = identityKey (identity);
    changeAndSave (preferences, savedEvidence, compatibilityEvidence, [&] (std::vector<Evidence> evidence) {
        // Removal is by identityKey, so evidence for every version of the plug-in goes and at most
        // one record per plug-in remains. Recording Untested therefore only removes.
        eraseIf (evidence, [&] (const Evidence& e) { return identityKey (e.identity) == key; });
        if (state != CompatibilityState::Untested)
            evidence.push_back ({ identity, state });
        return evidence;
    });
    rebuildRows();
    return true;
}

bool HostedPluginBrowserModel::clearCompatibilityEvidence()
{
    // With no evidence this returns false without saving or rebuilding.
    if (compatibilityEvidence.empty())
        return false;
    changeAndSave (
        preferences, savedEvidence, compatibilityEvidence, [] (const auto&) { return std::vector<Evidence>(); });
    rebuildRows();
    return true;
}

// ---- inventory --------------------------------------------------------------------------------

bool HostedPluginBrowserModel::setInventory (std::vector<HostedPluginInventoryEntry> entries)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    // Sorting first makes the scanner's order irrelevant to the comparison. A matching
    // compatibility key is also required, so a new version counts as a change.
    std::sort (entries.begin(), entries.end(), inventoryOrder);
    if (entries.size() == inventory.size() &&
        std::equal (entries.begin(), entries.end(), inventory.begin(),
            [] (const auto& a, const auto& b) { return a == b && compatibilityKey (a) == compatibilityKey (b); }))
        return false;
    // An unchanged inventory returns early above, so inventoryRebuildCount counts only inventories
    // that were accepted.
    inventory = std::move (entries);
    // Stale evidence is dropped and favourite identities recorded before the rows are built from
    // the new inventory.
    dropStaleEvidence();
    rememberFavouriteIdentities();
    ++inventoryRebuildCount;
    rebuildRows();
    return true;
}

/** Evidence of another version of a listed plug-in is stale. */
bool HostedPluginBrowserModel::dropStaleEvidence()
{
    // Evidence is stale when the same plug-in, by identityKey, is listed with a different
    // compatibility key; evidence for plug-ins that are not listed is kept.
    const auto dropStale = [this] (std::vector<Evidence> evidence) {
        eraseIf (evidence, [this] (const Evidence& e) {
            const auto key = identityKey (e.identity);
            const auto listed = std::find_if (inventory.begin(), inventory.end(),
                [&] (const HostedPluginInventoryEntry& entry) { return identityKey (entry) == key; });
            return listed != inventory.end() && compatibilityKey (*listed) != compatibilityKey (e.identity);
        });
        return evidence;
    };
    // A dry run on a copy avoids writing the preferences when nothing is stale.
    if (dropStale (compatibilityEvidence).size() == compatibilityEvidence.size())
        return false;
    changeAndSave (preferences, savedEvidence, compatibilityEvidence, dropStale);
    return true;
}

/** A favourite keeps the identity it was listed with, so it can be shown once it is gone. */
bool HostedPluginBrowserModel::rememberFavouriteIdentities()
{
    // Appends the identity of each listed favourite that has no saved identity yet; an identity
    // already saved is not replaced by a newer version.
    const auto appendMissing = [this] (std::vector<HostedPluginIdentity> identities) {
        for (const auto& entry : inventory)
        {
            const auto key = identityKey (entry);
            const bool favourite = std::find (favouriteKeys.begin(), favouriteKeys.end(), key) != favouriteKeys.end();
            const bool known = std::any_of (identities.begin(), identities.end(),
                [&] (const HostedPluginIdentity& i) { return identityKey (i) == key; });
            if (favourite && ! known)
                identities.push_back (entry.identity());
        }
        return identities;
    };
    // A dry run on a copy, as in dropStaleEvidence, skips the save when nothing is missing.
    if (appendMissing (favouriteIdentities).size() == favouriteIdentities.size())
        return false;
    changeAndSave (preferences, savedFavouriteIdentities, favouriteIdentities, appendMissing);
    return true;
}

// ---- filters ----------------------------------------------------------------------------------

void HostedPluginBrowserModel::setSearchText (const juce::String& text)
{
    // The text is trimmed, and the rows are rebuilt even when it did not change.
    searchText = text.trim();
    rebuildRows();
}

bool HostedPluginBrowserModel::setFormatFilter (FormatFilter filter)
{
    // An unchanged filter returns false without rebuilding.
    if (filter == formatFilter)
        return false;
    formatFilter = filter;
    rebuildRows();
    return true;
}

bool HostedPluginBrowserModel::setCompatibilityFilter (CompatibilityFilter filter)
{
    if (filter == compatibilityFilter)
        return false;
    compatibilityFilter = filter;
    rebuildRows();
    return true;
}

bool HostedPluginBrowserModel::passes (const HostedPluginInventoryEntry& entry) const
{
    // The search is a case-insensitive substring match on name, manufacturer or format, so "vst"
    // matches every VST3 entry.
    if (searchText.isNotEmpty() && ! entry.name.containsIgnoreCase (searchText) &&
        ! entry.manufacturer.containsIgnoreCase (searchText) && ! entry.formatName.containsIgnoreCase (searchText))
        return false;
    if (formatFilter == FormatFilter::AudioUnit && ! isAudioUnitFormat (entry.formatName))
        return false;
    if (formatFilter == FormatFilter::Vst3 && entry.formatName.trim() != vst3FormatName)
        return false;
    // The Compatible filter keeps only entries with Compatible evidence for this exact version;
    // Untested and Incompatible are hidden.
    return compatibilityFilter == CompatibilityFilter::All ||
        compatibilityStateFor (entry) == CompatibilityState::Compatible;
}

// ---- rows -------------------------------------------------------------------------------------

void HostedPluginBrowserModel::rebuildRows()
{
    rows.clear();
    // The leading row has no title and no entry; its fourth flag sets it apart from group headers.
    rows.push_back ({ {}, std::nullopt, true, true, false });
    addGroup ("Favourites", favouriteGroup());
    addGroup ("Recently Used", recentGroup());
    addManufacturerGroups();
    // If no row carries an entry, one message row (fifth flag set) is added, worded by the
    // compatibility filter.
    if (std::none_of (rows.begin(), rows.end(), [] (const Row& r) { return r.entry.has_value(); }))
        rows.push_back ({ compatibilityFilter == CompatibilityFilter::All
                ? juce::String ("No matching plug-ins")
                : juce::String ("No compatible plug-ins confirmed. Choose All to try one."),
            std::nullopt, true, false, true });
}

int HostedPluginBrowserModel::firstRowOf (const HostedPluginIdentity& identity) const
{
    // Favourites come first, so a favourite is found in that group before its manufacturer group;
    // -1 when no row matches.
    const auto key = identityKey (identity);
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].entry.has_value() && identityKey (*rows[i].entry) == key)
            return (int) i;
    return -1;
}

void HostedPluginBrowserModel::addGroup (const juce::String& title, const Group& entries)
{
    // An empty group adds no header.
    if (entries.empty())
        return;
    // The header has no entry; each plug-in row repeats the group title.
    rows.push_back ({ title, std::nullopt, true, false, false });
    for (const auto& [entry, available] : entries)
        rows.push_back ({ title, entry, available, false, false });
}

const HostedPluginInventoryEntry* HostedPluginBrowserModel::firstListed (const juce::String& key) const
{
    // The first inventory entry with this key that passes the filters, or null when none does.
    for (const auto& entry : inventory)
        if (identityKey (entry) == key && passes (entry))
            return &entry;
    return nullptr;
}

/** Listed favourites as the inventory has them, the others from their saved identity (unavailable),
    all in inventory order. */
HostedPluginBrowserModel::Group HostedPluginBrowserModel::favouriteGroup() const
{
    Group favourites;
    for (const auto& key : favouriteKeys)
    {
        if (const auto* listed = firstListed (key))
        {
            favourites.push_back ({ *listed, listed->available });
            continue;
        }
        // A favourite that is not listed, or whose listed entry is filtered out, falls back to its
        // saved identity and is shown unavailable if it passes.
        const auto saved = std::find_if (favouriteIdentities.begin(), favouriteIdentities.end(),
            [&] (const HostedPluginIdentity& i) { return identityKey (i) == key; });
        if (saved == favouriteIdentities.end())
            continue;
        const auto entry = entryFromIdentity (*saved);
        if (passes (entry))
            favourites.push_back ({ entry, false });
    }
    // A stable sort puts favourites in inventory order, and ties keep their order in
    // favouriteKeys.
    std::stable_sort (favourites.begin(), favourites.end(),
        [] (const auto& a, const auto& b) { return inventoryOrder (a.first, b.first); });
    return favourites;
}

/** Listed recents, most recent first; a recent that left the inventory is not shown. */
HostedPluginBrowserModel::Group HostedPluginBrowserModel::recentGroup() const
{
    Group recents;
    // Follows recentKeys, so the most recent comes first; recents that are not listed or are
    // filtered out are skipped.
    for (const auto& key : recentKeys)
        if (const auto* listed = firstListed (key))
            recents.push_back ({ *listed, listed->available });
    return recents;
}

/** One group per manufacturer as spelled (the inventory is in list order), each plug-in once. */
void HostedPluginBrowserModel::addManufacturerGroups()
{
    // Taken keys show a plug-in listed twice under one identityKey once, as its first entry in
    // inventory order.
    std::vector<juce::String> taken;
    Group group;
    juce::String groupManufacturer;
    const auto closeGroup = [&] {
        // An empty trimmed manufacturer gets "Other Manufacturers"; those entries sort last, so
        // this group comes last.
        addGroup (groupManufacturer.isEmpty() ? juce::String ("Other Manufacturers") : groupManufacturer, group);
        group.clear();
    };
    for (const auto& entry : inventory)
    {
        if (! passes (entry))
            continue;
        const auto key = identityKey (entry);
        if (std::find (taken.begin(), taken.end(), key) != taken.end())
            continue;
        taken.push_back (key);
        const auto manufacturer = entry.manufacturer.trim();
        // A group ends whenever the trimmed manufacturer differs exactly, so spellings that differ
        // only in case sort together but form separate groups.
        if (! group.empty() && manufacturer != groupManufacturer)
            closeGroup();
        group.push_back ({ entry, entry.available });
        groupManufacturer = manufacturer;
    }
    // Closes the last group; if no entry passed, the group is empty and addGroup adds nothing.
    closeGroup();
}

} // namespace audio_quorvelin
