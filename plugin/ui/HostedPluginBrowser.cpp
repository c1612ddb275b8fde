#include "ui/HostedPluginBrowser.h"

#include "untrusted/UntrustedXml.h"

#include "ui/UiTypography.h"
#include "routing/ThreadRoles.h"

#include <algorithm>

namespace audio_quorvelin
{
namespace
{
using Weight = UiTypography::Weight;
using State = HostedPluginBrowser::CompatibilityState;
using Evidence = HostedPluginBrowser::CompatibilityEvidence;

const char* const favouriteKeysKey = "favouritePluginKeys";
const char* const favouriteIdentitiesKey = "favouritePluginIdentities";
const char* const recentKeysKey = "recentPluginKeys";
const char* const evidenceKey = "hostedPluginCompatibilityEvidence";
constexpr size_t maximumRecents = 8;
constexpr int compatibilityGroup = 7301;
constexpr int formatGroup = 7302;

const juce::Colour loadedGreen (0xff63d77d);
const juce::Colour unavailableAmber (0xffffcf83);
const juce::Colour headerPurple (0xffa86cff);

// ---- saved forms ----------------------------------------------------------------------------

std::vector<juce::String> readKeys (const juce::String& text)
{
    std::vector<juce::String> keys;
    for (const auto& line : juce::StringArray::fromLines (text))
        if (line.trim().isNotEmpty() && std::find (keys.begin(), keys.end(), line) == keys.end())
            keys.push_back (line);
    return keys;
}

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
    const auto tree = readUntrustedValueTreeFromXml (std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8()));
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
        plugin.setProperty ("state", e.state == State::Compatible ? "compatible" : "incompatible", nullptr);
        root.appendChild (plugin, nullptr);
    }
    return root.toXmlString();
}

// ---- list order and matching ----------------------------------------------------------------

int compareNaturalIgnoringCase (const juce::String& a, const juce::String& b) { return a.compareNatural (b, false); }

bool inventoryOrder (const HostedPluginInventoryEntry& a, const HostedPluginInventoryEntry& b)
{
    const auto ma = a.manufacturer.trim(), mb = b.manufacturer.trim();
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

bool isAudioUnitFormat (const juce::String& format)
{
    const auto f = format.trim();
    return f == "AudioUnit" || f == "AU" || f.startsWithIgnoreCase ("Audio Unit");
}

juce::String shortFormat (const juce::String& format) { return format == "AudioUnit" ? juce::String ("AU") : format; }

HostedPluginInventoryEntry entryFromIdentity (const HostedPluginIdentity& identity)
{
    HostedPluginInventoryEntry entry;
    static_cast<HostedPluginIdentity&> (entry) = identity;
    entry.descriptiveName = identity.name;
    entry.available = true;
    return entry;
}

template <typename List, typename Predicate>
bool eraseIf (List& list, Predicate p)
{
    const auto before = list.size();
    list.erase (std::remove_if (list.begin(), list.end(), p), list.end());
    return list.size() != before;
}

} // namespace

// ---- keys -------------------------------------------------------------------------------------

juce::String HostedPluginBrowser::identityKey (const HostedPluginIdentity& identity)
{
    const auto text = identity.formatName + "\n" + identity.identifierString + "\n" + identity.fileOrIdentifier;
    const auto utf8 = text.toRawUTF8();
    return juce::Base64::toBase64 (utf8, std::strlen (utf8));
}

juce::String HostedPluginBrowser::compatibilityKey (const HostedPluginIdentity& identity)
{
    return identityKey (identity) + "\n" + identity.version + "\n" + juce::String (identity.uniqueId) + "\n" +
        juce::String (identity.deprecatedUid);
}

bool HostedPluginBrowser::isStrongIncompatibilityError (HostedPluginErrorCode code)
{
    switch ((int) code)
    {
        case 12:
        case 13:
        case 14:
        case 16:
        case 17: return true;
        default: return false;
    }
}

// ---- construction -----------------------------------------------------------------------------

HostedPluginBrowser::HostedPluginBrowser()
    : HostedPluginBrowser (&UserInterfacePreferences::instance())
{}

HostedPluginBrowser::HostedPluginBrowser (UserInterfacePreferences* preferencesToUse)
    : preferences (preferencesToUse)
{
    titleLabel.setFont (UiTypography::font (18.0f, Weight::SemiBold));
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (titleLabel);

    searchEditor.setMultiLine (false);
    searchEditor.setTextToShowWhenEmpty ("Search plug-ins or manufacturers...", juce::Colours::grey);
    searchEditor.setFont (UiTypography::restyle (searchEditor.getFont(), Weight::Medium));
    searchEditor.addListener (this);
    searchEditor.addKeyListener (this);
    addAndMakeVisible (searchEditor);

    const std::tuple<juce::TextButton*, const char*, int> filters[] = {
        { &allButton, "Show all hosted plug-in compatibility states", compatibilityGroup },
        { &compatibleButton, "Show confirmed compatible hosted plug-ins", compatibilityGroup },
        { &anyFormatButton, "Show all hosted plug-in formats", formatGroup },
        { &auButton, "Show Audio Unit hosted plug-ins", formatGroup },
        { &vst3Button, "Show VST3 hosted plug-ins", formatGroup },
    };
    for (const auto& [button, name, group] : filters)
    {
        button->setName (name);
        button->setClickingTogglesState (true);
        button->setRadioGroupId (group, juce::dontSendNotification);
        button->getProperties().set ("aqStyle", "sourceModeSegment");
        addAndMakeVisible (*button);
    }
    compatibleButton.setToggleState (true, juce::dontSendNotification);
    anyFormatButton.setToggleState (true, juce::dontSendNotification);
    const auto onFilter = [this] (juce::TextButton& button, auto apply) {
        button.onClick = [this, &button, apply] {
            if (button.getToggleState())
                apply();
        };
    };
    onFilter (allButton, [this] { setCompatibilityFilter (CompatibilityFilter::All); });
    onFilter (compatibleButton, [this] { setCompatibilityFilter (CompatibilityFilter::CompatibleOnly); });
    onFilter (anyFormatButton, [this] { setFormatFilter (FormatFilter::AnyFormat); });
    onFilter (auButton, [this] { setFormatFilter (FormatFilter::AudioUnit); });
    onFilter (vst3Button, [this] { setFormatFilter (FormatFilter::Vst3); });

    list.setRowHeight (20);
    list.setColour (juce::ListBox::backgroundColourId, juce::Colour (0xff11151a));
    list.addKeyListener (this);
    addAndMakeVisible (list);

    favouriteButton.onClick = [this] { toggleSelectedFavourite(); };
    loadButton.onClick = [this] { loadSelected(); };
    rescanButton.onClick = [this] {
        if (onRescan)
            onRescan();
    };
    resetButton.onClick = [this] {
        if (onReset)
            onReset();
    };
    for (auto* b : { &favouriteButton, &loadButton, &rescanButton, &resetButton })
        addAndMakeVisible (b);
    for (auto* label : { &scanStatusLabel, &loadStatusLabel })
    {
        label->setJustificationType (juce::Justification::centredLeft);
        label->setColour (juce::Label::textColourId, juce::Colours::lightgrey);
        addAndMakeVisible (label);
    }

    loadPreferences();
    rebuildRows();
}

HostedPluginBrowser::~HostedPluginBrowser()
{
    // Nothing is saved here: every change was merged into the preferences when it was made, and
    // saving this browser's whole lists now would erase what other browsers changed since.
    list.removeKeyListener (this);
    searchEditor.removeKeyListener (this);
    searchEditor.removeListener (this);
}

// ---- preferences ------------------------------------------------------------------------------

void HostedPluginBrowser::loadPreferences()
{
    if (preferences == nullptr)
        return;
    favouriteKeys = readKeys (preferences->get (favouriteKeysKey));
    favouriteIdentities = readIdentities (preferences->get (favouriteIdentitiesKey));
    recentKeys = readKeys (preferences->get (recentKeysKey));
    compatibilityEvidence = readEvidence (preferences->get (evidenceKey));
}

void HostedPluginBrowser::saveFavourites (const juce::String& key, const std::optional<HostedPluginIdentity>& added)
{
    if (preferences == nullptr)
        return;
    preferences->update (favouriteKeysKey, [&] (const std::string& current) {
        auto keys = readKeys (current);
        eraseIf (keys, [&] (const juce::String& k) { return k == key; });
        if (added.has_value())
            keys.push_back (key);
        return writeKeys (keys).toStdString();
    });
    preferences->update (favouriteIdentitiesKey, [&] (const std::string& current) {
        auto identities = readIdentities (current);
        eraseIf (identities, [&] (const HostedPluginIdentity& i) { return identityKey (i) == key; });
        if (added.has_value())
            identities.push_back (*added);
        return writeIdentities (identities).toStdString();
    });
    favouriteKeys = readKeys (preferences->get (favouriteKeysKey));
    favouriteIdentities = readIdentities (preferences->get (favouriteIdentitiesKey));
}

bool HostedPluginBrowser::isFavourite (const HostedPluginIdentity& identity) const
{
    const auto key = identityKey (identity);
    return std::find (favouriteKeys.begin(), favouriteKeys.end(), key) != favouriteKeys.end();
}

void HostedPluginBrowser::toggleSelectedFavourite()
{
    const auto* row = selectedRow();
    if (row == nullptr || ! row->entry.has_value())
        return;
    const HostedPluginIdentity identity = row->entry->identity();
    const auto key = identityKey (identity);
    const bool adding = ! isFavourite (identity);
    eraseIf (favouriteKeys, [&] (const juce::String& k) { return k == key; });
    eraseIf (favouriteIdentities, [&] (const HostedPluginIdentity& i) { return identityKey (i) == key; });
    if (adding)
    {
        favouriteKeys.push_back (key);
        favouriteIdentities.push_back (identity);
    }
    saveFavourites (key, adding ? std::optional<HostedPluginIdentity> (identity) : std::nullopt);
    rebuildRows();
}

void HostedPluginBrowser::rememberRecent (const HostedPluginIdentity& identity)
{
    const auto key = identityKey (identity);
    const auto remember = [&] (std::vector<juce::String> keys) {
        eraseIf (keys, [&] (const juce::String& k) { return k == key; });
        keys.insert (keys.begin(), key);
        if (keys.size() > maximumRecents)
            keys.resize (maximumRecents);
        return keys;
    };
    recentKeys = remember (recentKeys);
    if (preferences == nullptr)
        return;
    preferences->update (recentKeysKey,
        [&] (const std::string& current) { return writeKeys (remember (readKeys (current))).toStdString(); });
    recentKeys = readKeys (preferences->get (recentKeysKey));
}

HostedPluginBrowser::CompatibilityState HostedPluginBrowser::compatibilityStateFor (
    const HostedPluginIdentity& identity) const
{
    const auto key = compatibilityKey (identity);
    for (const auto& e : compatibilityEvidence)
        if (compatibilityKey (e.identity) == key)
            return e.state;
    return CompatibilityState::Untested;
}

void HostedPluginBrowser::recordCompatibilityEvidence (const HostedPluginIdentity& identity, CompatibilityState state)
{
    const auto compatKey = compatibilityKey (identity);
    for (const auto& e : compatibilityEvidence)
        if (compatibilityKey (e.identity) == compatKey && e.state == state)
            return;
    const auto key = identityKey (identity);
    const auto record = [&] (std::vector<Evidence> evidence) {
        eraseIf (evidence, [&] (const Evidence& e) { return identityKey (e.identity) == key; });
        if (state != CompatibilityState::Untested)
            evidence.push_back ({ identity, state });
        return evidence;
    };
    compatibilityEvidence = record (compatibilityEvidence);
    if (preferences != nullptr)
    {
        preferences->update (evidenceKey,
            [&] (const std::string& current) { return writeEvidence (record (readEvidence (current))).toStdString(); });
        compatibilityEvidence = readEvidence (preferences->get (evidenceKey));
    }
    rebuildRows();
}

void HostedPluginBrowser::clearCompatibilityEvidence()
{
    if (compatibilityEvidence.empty())
        return;
    compatibilityEvidence.clear();
    if (preferences != nullptr)
        preferences->update (evidenceKey, [] (const std::string&) { return writeEvidence ({}).toStdString(); });
    rebuildRows();
}

// ---- inventory and rows -----------------------------------------------------------------------

void HostedPluginBrowser::setInventory (std::vector<HostedPluginInventoryEntry> entries)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    std::sort (entries.begin(), entries.end(), inventoryOrder);
    if (entries.size() == inventory.size() &&
        std::equal (entries.begin(), entries.end(), inventory.begin(),
            [] (const auto& a, const auto& b) { return a == b && compatibilityKey (a) == compatibilityKey (b); }))
        return;
    inventory = std::move (entries);

    // Evidence of another version of a listed plug-in is stale.
    const auto dropStale = [this] (std::vector<Evidence> evidence) {
        eraseIf (evidence, [this] (const Evidence& e) {
            const auto key = identityKey (e.identity);
            const auto listed = std::find_if (inventory.begin(), inventory.end(),
                [&] (const HostedPluginInventoryEntry& entry) { return identityKey (entry) == key; });
            return listed != inventory.end() && compatibilityKey (*listed) != compatibilityKey (e.identity);
        });
        return evidence;
    };
    const auto before = compatibilityEvidence.size();
    compatibilityEvidence = dropStale (compatibilityEvidence);
    const bool dropped = compatibilityEvidence.size() != before;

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
    const auto identitiesBefore = favouriteIdentities.size();
    favouriteIdentities = appendMissing (favouriteIdentities);
    const bool appended = favouriteIdentities.size() != identitiesBefore;

    if (preferences != nullptr)
    {
        if (dropped)
        {
            preferences->update (evidenceKey,
                [&] (const std::string& c) { return writeEvidence (dropStale (readEvidence (c))).toStdString(); });
            compatibilityEvidence = readEvidence (preferences->get (evidenceKey));
        }
        if (appended)
        {
            preferences->update (favouriteIdentitiesKey, [&] (const std::string& c) {
                return writeIdentities (appendMissing (readIdentities (c))).toStdString();
            });
            favouriteIdentities = readIdentities (preferences->get (favouriteIdentitiesKey));
        }
    }
    ++inventoryRebuildCount;
    rebuildRows();
}

bool HostedPluginBrowser::passes (const HostedPluginInventoryEntry& entry) const
{
    const auto search = searchEditor.getText().trim();
    if (search.isNotEmpty() && ! entry.name.containsIgnoreCase (search) &&
        ! entry.manufacturer.containsIgnoreCase (search) && ! entry.formatName.containsIgnoreCase (search))
        return false;
    if (formatFilter == FormatFilter::AudioUnit && ! isAudioUnitFormat (entry.formatName))
        return false;
    if (formatFilter == FormatFilter::Vst3 && entry.formatName.trim() != "VST3")
        return false;
    return compatibilityFilter == CompatibilityFilter::All ||
        compatibilityStateFor (entry) == CompatibilityState::Compatible;
}

const HostedPluginBrowser::Row* HostedPluginBrowser::selectedRow() const
{
    const auto index = list.getSelectedRow();
    return index >= 0 && (size_t) index < rows.size() ? &rows[(size_t) index] : nullptr;
}

void HostedPluginBrowser::rebuildRows()
{
    const auto* current = selectedRow();
    const bool noPluginWasSelected = current != nullptr && current->noPlugin;
    if (current != nullptr && current->entry.has_value())
        selectedIdentity = current->entry->identity();
    const auto selectionKey = selectedIdentity.has_value() ? identityKey (*selectedIdentity) : juce::String();

    rows.clear();
    rows.push_back ({ {}, std::nullopt, true, true, false });

    const auto addGroup = [this] (const juce::String& title,
                              const std::vector<std::pair<HostedPluginInventoryEntry, bool>>& entries) {
        if (entries.empty())
            return;
        rows.push_back ({ title, std::nullopt, true, false, false });
        for (const auto& [entry, available] : entries)
            rows.push_back ({ title, entry, available, false, false });
    };
    const auto firstListed = [this] (const juce::String& key) -> const HostedPluginInventoryEntry* {
        for (const auto& entry : inventory)
            if (identityKey (entry) == key && passes (entry))
                return &entry;
        return nullptr;
    };

    std::vector<std::pair<HostedPluginInventoryEntry, bool>> favourites;
    for (const auto& key : favouriteKeys)
    {
        if (const auto* listed = firstListed (key))
        {
            favourites.push_back ({ *listed, listed->available });
            continue;
        }
        const auto saved = std::find_if (favouriteIdentities.begin(), favouriteIdentities.end(),
            [&] (const HostedPluginIdentity& i) { return identityKey (i) == key; });
        if (saved == favouriteIdentities.end())
            continue;
        const auto entry = entryFromIdentity (*saved);
        if (passes (entry))
            favourites.push_back ({ entry, false });
    }
    std::stable_sort (favourites.begin(), favourites.end(),
        [] (const auto& a, const auto& b) { return inventoryOrder (a.first, b.first); });
    addGroup ("Favourites", favourites);

    std::vector<std::pair<HostedPluginInventoryEntry, bool>> recents;
    for (const auto& key : recentKeys)
        if (const auto* listed = firstListed (key))
            recents.push_back ({ *listed, listed->available });
    addGroup ("Recently Used", recents);

    std::vector<juce::String> taken;
    std::vector<std::pair<HostedPluginInventoryEntry, bool>> group;
    juce::String groupManufacturer;
    const auto closeGroup = [&] {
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
        if (! group.empty() && manufacturer != groupManufacturer)
            closeGroup();
        group.push_back ({ entry, entry.available });
        groupManufacturer = manufacturer;
    }
    closeGroup();

    if (std::none_of (rows.begin(), rows.end(), [] (const Row& r) { return r.entry.has_value(); }))
        rows.push_back ({ compatibilityFilter == CompatibilityFilter::All
                ? juce::String ("No matching plug-ins")
                : juce::String ("No compatible plug-ins confirmed. Choose All to try one."),
            std::nullopt, true, false, true });

    list.updateContent();
    int reselect = -1;
    if (noPluginWasSelected)
        reselect = 0;
    else if (selectionKey.isNotEmpty())
        for (size_t i = 0; i < rows.size() && reselect < 0; ++i)
            if (rows[i].entry.has_value() && identityKey (*rows[i].entry) == selectionKey)
                reselect = (int) i;
    if (reselect >= 0)
    {
        list.selectRow (reselect, false, true);
        list.scrollToEnsureRowIsOnscreen (reselect);
    }
    else
    {
        list.deselectAllRows();
        selectedIdentity.reset();
    }
    selectedRowsChanged (list.getSelectedRow());
}

void HostedPluginBrowser::syncFilterButtons()
{
    allButton.setToggleState (compatibilityFilter == CompatibilityFilter::All, juce::dontSendNotification);
    compatibleButton.setToggleState (
        compatibilityFilter == CompatibilityFilter::CompatibleOnly, juce::dontSendNotification);
    anyFormatButton.setToggleState (formatFilter == FormatFilter::AnyFormat, juce::dontSendNotification);
    auButton.setToggleState (formatFilter == FormatFilter::AudioUnit, juce::dontSendNotification);
    vst3Button.setToggleState (formatFilter == FormatFilter::Vst3, juce::dontSendNotification);
}

void HostedPluginBrowser::setFormatFilter (FormatFilter filter)
{
    if (filter == formatFilter)
        return;
    formatFilter = filter;
    syncFilterButtons();
    rebuildRows();
}

void HostedPluginBrowser::setCompatibilityFilter (CompatibilityFilter filter)
{
    if (filter == compatibilityFilter)
        return;
    compatibilityFilter = filter;
    syncFilterButtons();
    rebuildRows();
}

void HostedPluginBrowser::textEditorTextChanged (juce::TextEditor&) { rebuildRows(); }

// ---- selection and loading --------------------------------------------------------------------

bool HostedPluginBrowser::selectedRowIsNoPlugin() const
{
    const auto* row = selectedRow();
    return row != nullptr && row->noPlugin;
}

std::optional<HostedPluginInventoryEntry> HostedPluginBrowser::selectedPlugin() const
{
    const auto* row = selectedRow();
    return row != nullptr ? row->entry : std::nullopt;
}

bool HostedPluginBrowser::selectedRowIsAvailable() const
{
    const auto* row = selectedRow();
    return row != nullptr && row->entry.has_value() && row->available;
}

void HostedPluginBrowser::selectedRowsChanged (int)
{
    const auto* row = selectedRow();
    if (row != nullptr && row->entry.has_value())
        selectedIdentity = row->entry->identity();
    updateButtons();
}

void HostedPluginBrowser::updateButtons()
{
    const auto* row = selectedRow();
    const bool pending = pendingLoad.has_value();
    if (row != nullptr && row->noPlugin)
    {
        loadButton.setButtonText ("Select No Plug-in");
        loadButton.setEnabled (! pending);
        favouriteButton.setEnabled (false);
        favouriteButton.setButtonText ("Add Favourite");
    }
    else if (row != nullptr && row->entry.has_value())
    {
        loadButton.setButtonText ("Load Plug-in");
        loadButton.setEnabled (row->available && ! pending);
        favouriteButton.setEnabled (true);
        favouriteButton.setButtonText (isFavourite (*row->entry) ? "Remove Favourite" : "Add Favourite");
    }
    else
    {
        loadButton.setButtonText ("Load Plug-in");
        loadButton.setEnabled (false);
        favouriteButton.setEnabled (false);
        favouriteButton.setButtonText ("Add Favourite");
    }
}

void HostedPluginBrowser::showLoadStatus (const juce::String& text, juce::Colour colour)
{
    loadStatusLabel.setText (text, juce::dontSendNotification);
    loadStatusLabel.setColour (juce::Label::textColourId, colour);
}

void HostedPluginBrowser::loadSelected()
{
    const auto* row = selectedRow();
    if (row == nullptr)
        return;
    if (row->noPlugin)
    {
        if (! onClear || pendingLoad.has_value())
            return;
        if (onClear().failed())
            return showLoadStatus ("The plug-in selection could not be changed.", juce::Colours::salmon);
        currentIdentity.reset();
        selectedIdentity.reset();
        showLoadStatus ("No hosted plug-in selected.", loadedGreen);
        list.repaint();
        if (onDismiss)
            onDismiss();
        return;
    }
    if (! row->entry.has_value() || ! row->available || pendingLoad.has_value() || ! onLoad)
        return;
    const HostedPluginIdentity identity = row->entry->identity();
    if (onLoad (identity).failed())
        showLoadStatus ("The selected plug-in could not be loaded.", juce::Colours::salmon);
    else
    {
        pendingLoad = identity;
        showLoadStatus ("Loading " + identity.name + "...", juce::Colours::lightgrey);
    }
    updateButtons();
}

void HostedPluginBrowser::completePendingLoad (
    const HostedPluginIdentity& identity, bool succeeded, juce::String, bool incompatible)
{
    if (! pendingLoad.has_value() || *pendingLoad != identity)
        return;
    pendingLoad.reset();
    if (succeeded)
    {
        recordCompatibilityEvidence (identity, CompatibilityState::Compatible);
        rememberRecent (identity);
        currentIdentity = identity;
        showLoadStatus ("Loaded " + identity.name + ".", loadedGreen);
        if (onDismiss)
            onDismiss();
    }
    else if (incompatible)
    {
        recordCompatibilityEvidence (identity, CompatibilityState::Incompatible);
        showLoadStatus ("The selected plug-in is not compatible with the current Routing.", juce::Colours::salmon);
    }
    else
        showLoadStatus ("The selected plug-in could not be loaded.", juce::Colours::salmon);
    updateButtons();
    list.repaint();
}

void HostedPluginBrowser::setCurrentIdentity (std::optional<HostedPluginIdentity> identity)
{
    currentIdentity = std::move (identity);
    list.repaint();
}

void HostedPluginBrowser::activateRow (int row)
{
    if (row < 0 || (size_t) row >= rows.size() ||
        (! rows[(size_t) row].noPlugin && ! rows[(size_t) row].entry.has_value()))
        return;
    list.selectRow (row);
    list.scrollToEnsureRowIsOnscreen (row);
    loadSelected();
}

void HostedPluginBrowser::listBoxItemDoubleClicked (int row, const juce::MouseEvent&) { activateRow (row); }

bool HostedPluginBrowser::handleKeyPress (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        if (onDismiss)
            onDismiss();
        return true;
    }
    if (key == juce::KeyPress::returnKey)
    {
        loadSelected();
        return true;
    }
    return false;
}

bool HostedPluginBrowser::keyPressed (const juce::KeyPress& key) { return handleKeyPress (key); }

bool HostedPluginBrowser::keyPressed (const juce::KeyPress& key, juce::Component*) { return handleKeyPress (key); }

// ---- scan status ------------------------------------------------------------------------------

void HostedPluginBrowser::setScanSnapshot (const PluginScanSnapshot& snapshot)
{
    auto text = "Plug-ins: " + toString (snapshot.status.scanStatus);
    if (snapshot.totalCandidates > 0)
        text << " " << snapshot.completedCandidates << "/" << snapshot.totalCandidates;
    if (snapshot.currentCandidate.isNotEmpty())
    {
        const auto& candidate = snapshot.currentCandidate;
        juce::String description;
        for (const auto& entry : inventory)
            if (entry.fileOrIdentifier == candidate || entry.identifierString == candidate)
            {
                description = shortFormat (entry.formatName) + ": " + entry.name;
                break;
            }
        if (description.isEmpty())
        {
            auto rest = candidate.trim();
            rest = rest.substring (juce::jmax (rest.lastIndexOfChar ('/'), rest.lastIndexOfChar ('\\')) + 1);
            juce::String prefix;
            if (rest.endsWithIgnoreCase (".vst3"))
            {
                prefix = "VST3";
                rest = rest.dropLastCharacters (5);
            }
            else if (rest.endsWithIgnoreCase (".component"))
            {
                prefix = "AU";
                rest = rest.dropLastCharacters (10);
            }
            else if (candidate.startsWithIgnoreCase ("AudioUnit:"))
                prefix = "AU";
            description = prefix.isEmpty() ? rest : prefix + ": " + rest;
        }
        text << " " << juce::String::charToString ((juce::juce_wchar) 0x2014) << " " << description;
    }
    scanStatusText = text;
    updateScanStatusText();
    const bool busy = snapshot.status.scanStatus == HostedPluginScanStatus::scanning ||
        snapshot.status.scanStatus == HostedPluginScanStatus::cancelling;
    rescanButton.setEnabled (! busy);
    resetButton.setEnabled (! busy);
}

void HostedPluginBrowser::updateScanStatusText()
{
    scanStatusLabel.setTooltip (scanStatusText);
    const auto font = getLookAndFeel().getLabelFont (scanStatusLabel);
    const auto width = (float) scanStatusLabel.getWidth();
    if (width < 1.0f || font.getStringWidthFloat (scanStatusText) <= width)
        return scanStatusLabel.setText (scanStatusText, juce::dontSendNotification);
    const auto ellipsis = juce::String::charToString ((juce::juce_wchar) 0x2026);
    auto text = scanStatusText;
    while (text.isNotEmpty() && font.getStringWidthFloat (text + ellipsis) > width)
        text = text.dropLastCharacters (1);
    scanStatusLabel.setText (text + ellipsis, juce::dontSendNotification);
}

// ---- painting and layout ----------------------------------------------------------------------

int HostedPluginBrowser::getNumRows() { return (int) rows.size(); }

void HostedPluginBrowser::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool selected)
{
    if (rowNumber < 0 || (size_t) rowNumber >= rows.size())
        return;
    const auto& row = rows[(size_t) rowNumber];
    const juce::Rectangle<int> box (8, 2, juce::jmax (0, width - 16), juce::jmax (0, height - 4));
    if (selected && (row.noPlugin || row.entry.has_value()))
    {
        g.setColour (juce::Colour (0xff33204c));
        g.fillRoundedRectangle (box.toFloat(), 5.0f);
    }

    if (row.noPlugin)
    {
        g.setColour (currentIdentity.has_value() ? juce::Colours::white : loadedGreen);
        g.setFont (UiTypography::font (14.0f, Weight::Medium));
        g.drawFittedText ("No Plug-in", box, juce::Justification::centredLeft, 1);
        return;
    }
    if (row.placeholder)
    {
        g.setColour (juce::Colours::lightgrey.withAlpha (0.72f));
        g.setFont (UiTypography::font (13.5f, Weight::Regular));
        g.drawFittedText (row.text, box, juce::Justification::centred, 1);
        return;
    }
    if (! row.entry.has_value())
    {
        g.setColour (headerPurple);
        g.setFont (UiTypography::font (12.5f, Weight::SemiBold));
        g.drawFittedText (row.text, box, juce::Justification::centredLeft, 1);
        return;
    }

    const auto& entry = *row.entry;
    const auto nameWidth = juce::jmin (width > 410 ? width - 230 : 180, box.getWidth());
    auto left = (isFavourite (entry) ? juce::String ("*  ") : juce::String()) + entry.name;
    if (! row.available)
        left << "  [Unavailable]";
    const bool isCurrent = currentIdentity.has_value() && *currentIdentity == entry.identity();
    g.setColour (! row.available ? unavailableAmber : isCurrent ? loadedGreen : juce::Colours::white);
    g.setFont (UiTypography::font (14.0f, Weight::Medium));
    g.drawFittedText (left, box.withWidth (nameWidth), juce::Justification::centredLeft, 1);

    const auto state = compatibilityStateFor (entry);
    const auto right = entry.manufacturer + "  -  " + shortFormat (entry.formatName) +
        (state == CompatibilityState::Compatible            ? "  -  Compatible"
                : state == CompatibilityState::Incompatible ? "  -  Incompatible"
                                                            : "  -  Untested");
    g.setColour (row.available ? juce::Colours::lightgrey : unavailableAmber);
    g.setFont (UiTypography::font (12.0f, Weight::Regular));
    g.drawFittedText (right, box.withTrimmedLeft (nameWidth), juce::Justification::centredRight, 1);
}

void HostedPluginBrowser::resized()
{
    auto area = getLocalBounds().reduced (12);
    area.setSize (juce::jmax (0, area.getWidth()), juce::jmax (0, area.getHeight()));
    const auto w = area.getWidth();

    titleLabel.setBounds (area.removeFromTop (32));
    area.removeFromTop (8);
    searchEditor.setBounds (area.removeFromTop (32));
    area.removeFromTop (8);
    auto compatibilityRow = area.removeFromTop (30);
    allButton.setBounds (compatibilityRow.removeFromLeft (w / 2));
    compatibleButton.setBounds (compatibilityRow);
    area.removeFromTop (8);
    auto formatRow = area.removeFromTop (30);
    anyFormatButton.setBounds (formatRow.removeFromLeft (w / 3));
    auButton.setBounds (formatRow.removeFromLeft (juce::jmin (w / 3, w - w / 3)));
    vst3Button.setBounds (formatRow);
    area.removeFromTop (8);

    auto block = area.removeFromBottom (130);
    loadStatusLabel.setBounds (block.removeFromTop (22));
    scanStatusLabel.setBounds (block.removeFromTop (28));
    const auto f = juce::jmin (w, w / 2 - 4);
    const auto gap = juce::jmin (8, w - f);
    auto scanRow = block.removeFromTop (36);
    rescanButton.setBounds (scanRow.removeFromLeft (f));
    scanRow.removeFromLeft (gap);
    resetButton.setBounds (scanRow);
    block.removeFromTop (8);
    auto loadRow = block.removeFromTop (36);
    favouriteButton.setBounds (loadRow.removeFromLeft (f));
    loadRow.removeFromLeft (gap);
    loadButton.setBounds (loadRow);

    list.setBounds (area);
    updateScanStatusText();
}

} // namespace audio_quorvelin
