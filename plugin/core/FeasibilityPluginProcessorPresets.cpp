#include "core/FeasibilityPluginProcessor.h"
#include "core/ValueCopy.h"

#include "core/PresetComparison.h"
#include "core/PresetLock.h"
#include "foundation/ThreadRoles.h"

#include <algorithm>
#include <utility>

namespace audio_quorvelin
{
namespace
{
RoutingPresetOperationResult failed (const juce::String& message, juce::Uuid uuid = juce::Uuid::null())
{
    return { false, uuid, message, true };
}

RoutingPresetOperationResult succeeded (const juce::String& message, juce::Uuid uuid)
{
    return { true, uuid, message, true };
}

const juce::String nameTakenMessage = "A Zyk preset with that name already exists. Nothing was overwritten.";
} // namespace

bool FeasibilityPluginProcessor::presetLockIsHeldByThisThread() const
{
    return presetLockOwner.load() == std::this_thread::get_id();
}

bool FeasibilityPluginProcessor::ensureRoutingPresetRepository()
{
    // The callers hold the preset lock already (the operations below, a project restore);
    // taking it here again would never return.
    jassert (presetLockIsHeldByThisThread());
    beginOpeningRoutingPresetFolder (PresetFolderAsk::use);
    return takeOpenedRoutingPresetFolder (true);
}

std::optional<RoutingPresetOperationResult> FeasibilityPluginProcessor::refuseWithoutPresetFolder (
    const juce::Uuid& uuid)
{
    if (ensureRoutingPresetRepository())
        return std::nullopt;
    // The refusal says it: the notice would say it a second time.
    const auto notice = std::exchange (presetRepositoryNotice, std::nullopt);
    jassert (notice.has_value());
    return failed (notice.value_or (presetFolderUnopenedNotice ({})), uuid);
}

juce::String FeasibilityPluginProcessor::presetFolderUnopenedNotice (const juce::String& why)
{
    return "The presets folder could not be opened. " + (why.isNotEmpty() ? why + " " : juce::String()) +
        "It is opened again the next time presets are used.";
}

juce::String FeasibilityPluginProcessor::presetFolderOpenedNotice (bool corruptFilesFound, const juce::String& untidied)
{
    juce::StringArray sentences;
    if (corruptFilesFound)
        sentences.add (corruptPresetFilesNotice);
    if (untidied.isNotEmpty())
        sentences.add ("Some files in the presets folder could not be put in order and were left where they are. " +
            untidied + " The presets that could be read are available.");
    return sentences.joinIntoString (" ");
}

void FeasibilityPluginProcessor::beginOpeningRoutingPresetFolder (PresetFolderAsk ask)
{
    jassert (presetLockIsHeldByThisThread());
    if (presetRepository != nullptr || presetFolderOpening != nullptr ||
        (presetFolderOpeningFailed && ask == PresetFolderAsk::look))
        return;
    presetFolderOpeningFailed = false;
    presetFolderOpening =
        std::make_unique<PresetFolderOpening> (presetsFolder, *presetFileCache, [this] { triggerAsyncUpdate(); });
}

void FeasibilityPluginProcessor::handleAsyncUpdate()
{
    // Called from a message loop that an operation holding the preset lock runs (a modal
    // loop), where the lock cannot be taken twice: the folder is taken in at its next use
    // instead (the editor re-reads the list every half second).
    if (presetLockIsHeldByThisThread())
        return;
    bool listChanged = false;
    {
        const PresetLockGuard presets (presetLock, presetLockOwner);
        const bool wasOpen = presetRepository != nullptr;
        if (! takeOpenedRoutingPresetFolder (false))
            return;
        listChanged = ! wasOpen;
        listChanged = takeRelistedRoutingPresets() || listChanged;
    }
    // Told only of a change, so that a listener that lists again (and so starts the next
    // listing) is not told of every listing that found the folder as it was.
    if (listChanged)
        presetListChanged.sendSynchronousChangeMessage();
}

void FeasibilityPluginProcessor::beginRelistingRoutingPresets()
{
    jassert (presetLockIsHeldByThisThread());
    if (presetRepository == nullptr)
        return;
    takeRelistedRoutingPresets(); // one that has ended is taken in first
    if (presetFolderRelisting != nullptr)
        return; // under way: its end is taken in, and begins another if it came too late
    presetFolderRelisting = std::make_unique<PresetFolderRelisting> (
        presetsFolder, *presetFileCache, presetRepository->listingsMade(), [this] { triggerAsyncUpdate(); });
}

bool FeasibilityPluginProcessor::takeRelistedRoutingPresets()
{
    jassert (presetLockIsHeldByThisThread());
    if (presetRepository == nullptr || presetFolderRelisting == nullptr || ! presetFolderRelisting->hasEnded())
        return false;
    const auto relisting = std::move (presetFolderRelisting);
    const bool cameTooLate = ! relisting->isFor (presetRepository->listingsMade());
    const bool changed = relisting->adoptInto (*presetRepository);
    if (changed)
        followRepositoryListing();
    // Begun before the entries were last made, it was dropped: what is still to be read is read
    // again, so that the list is told of it without waiting for the next look.
    if (cameTooLate && ! presetRepository->undecodedEntries().empty())
        beginRelistingRoutingPresets();
    return changed;
}

void FeasibilityPluginProcessor::followRepositoryListing()
{
    jassert (presetLockIsHeldByThisThread());
    presetCache.clear();
    for (const auto& entry : presetRepository->enumerateProfiles())
        if (auto preset = presetRepository->listedProfile (entry.profileUuid))
        {
            // Another instance's change not decoded yet: listed under the name its file has now.
            if (preset->name != entry.name)
            {
                auto renamed = std::make_shared<RoutingPreset> (*preset);
                renamed->name = entry.name;
                preset = std::move (renamed);
            }
            presetCache.push_back (std::move (preset));
        }
}

void FeasibilityPluginProcessor::catchUpWithTheFolder()
{
    jassert (presetLockIsHeldByThisThread());
    if (presetRepository == nullptr || presetRepository->undecodedEntries().empty())
        return;
    std::uint64_t undecodedBytes = 0;
    for (const auto& [uuid, bytes] : presetRepository->undecodedEntries())
        undecodedBytes += bytes;
    // Large: decoded on a thread of its own, the list told when it ends; the message thread does
    // not wait for it.
    if (undecodedBytes > presetDecodingWaitedFor)
        return beginRelistingRoutingPresets();
    // Small: waited for, so that the list shows at once what the folder holds. A listing begun
    // before the entries were last made is stale and dropped; one begun now is taken in.
    for (int attempt = 0; attempt < 2 && ! presetRepository->undecodedEntries().empty(); ++attempt)
    {
        beginRelistingRoutingPresets();
        std::exchange (presetFolderRelisting, nullptr)->adoptInto (*presetRepository);
    }
    followRepositoryListing();
}

void FeasibilityPluginProcessor::addRoutingPresetListListener (juce::ChangeListener* listener)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    presetListChanged.addChangeListener (listener);
}

void FeasibilityPluginProcessor::removeRoutingPresetListListener (juce::ChangeListener* listener)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    presetListChanged.removeChangeListener (listener);
}

bool FeasibilityPluginProcessor::takeOpenedRoutingPresetFolder (bool waitForIt)
{
    jassert (presetLockIsHeldByThisThread());
    if (presetRepository != nullptr)
        return true;
    if (presetFolderOpening == nullptr || (! waitForIt && ! presetFolderOpening->hasEnded()))
        return false;
    // Let go of before it is taken: an opening that failed (a file in the folder's place, no
    // permission, memory that ran out reading a preset) is started again at the next use, not
    // at the next look. It is said here, once, with what is wrong.
    const auto opening = std::move (presetFolderOpening);
    auto opened = opening->take();
    if (! opened.isOpen())
    {
        presetFolderOpeningFailed = true;
        presetRepositoryNotice = presetFolderUnopenedNotice (opened.failure);
        return false;
    }
    // Told once: the valid presets are served, and the corrupt files and those that could not
    // be put in order stay where they are. An earlier failure not yet said is over.
    presetRepositoryNotice.reset();
    if (opened.corruptFilesFound || opened.untidied.isNotEmpty())
        presetRepositoryNotice = presetFolderOpenedNotice (opened.corruptFilesFound, opened.untidied);
    presetRepository = std::move (opened.repository);
    followRepositoryListing();
    return true;
}

void FeasibilityPluginProcessor::setPresetFileCacheForTesting (ProfileFileCache& files)
{
    const PresetLockGuard presets (presetLock, presetLockOwner);
    jassert (presetRepository == nullptr && presetFolderOpening == nullptr);
    presetFileCache = &files;
}

void FeasibilityPluginProcessor::setPresetFolderLockHookForTesting (std::function<void()> hook)
{
    const PresetLockGuard presets (presetLock, presetLockOwner);
    if (ensureRoutingPresetRepository())
        presetRepository->setBeforeLockingForTesting (std::move (hook));
}

bool FeasibilityPluginProcessor::storeRoutingPreset (
    const RoutingPreset& preset, ProfileNameRule names, std::optional<ContentDigest> replacing, juce::String& error)
{
    jassert (presetLockIsHeldByThisThread());
    const auto written = presetRepository->writeProfile (preset.profileUuid, preset, names, replacing);
    // Committed or refused, the repository's entries are the folder as the write left or found
    // it: a name refused as taken is listed.
    followRepositoryListing();
    catchUpWithTheFolder();
    if (written.code != ProfileRepositoryWriteCode::committed)
    {
        error = written.code == ProfileRepositoryWriteCode::nameTaken ? nameTakenMessage : written.message;
        return false;
    }
    return true;
}

std::optional<ProfileAsRead> FeasibilityPluginProcessor::readStoredRoutingPreset (
    const juce::Uuid& uuid, juce::String& error)
{
    jassert (presetLockIsHeldByThisThread());
    // The preset as the folder holds it now, never decoded here: what another instance changed
    // since the last listing is read on a thread of its own (waited for only when small).
    presetRepository->relistHeaders();
    followRepositoryListing();
    catchUpWithTheFolder();
    if (auto stored = presetRepository->listedProfileToChange (uuid))
        return stored;
    error = presetRepository->undecodedEntries().count (uuid) > 0
        ? juce::String (presetStillBeingReadMessage)
        : refusalForAnUnreadablePreset (uuid).value_or (ProfileRepository::removedMessage);
    return std::nullopt;
}

std::optional<juce::String> FeasibilityPluginProcessor::takeRoutingPresetRepositoryNotice()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    const PresetLockGuard presets (presetLock, presetLockOwner);
    beginOpeningRoutingPresetFolder (PresetFolderAsk::look);
    takeOpenedRoutingPresetFolder (false);
    return std::exchange (presetRepositoryNotice, std::nullopt);
}

std::optional<juce::Uuid> FeasibilityPluginProcessor::getCurrentRoutingPresetUuid() const
{
    const std::lock_guard<std::mutex> lock (presetLock);
    return currentPresetUuid;
}

void FeasibilityPluginProcessor::setCurrentRoutingPreset (std::optional<juce::Uuid> uuid)
{
    jassert (presetLockIsHeldByThisThread());
    currentPresetUuid = uuid;
    const std::lock_guard<std::mutex> lock (stateLock);
    projectState.activeRoutingPresetUuid = uuid;
}

RoutingPreset FeasibilityPluginProcessor::makeRoutingPresetFromSnapshot (
    const PluginProjectState& state, juce::String name, bool includeMidi) const
{
    RoutingPreset preset;
    preset.profileUuid = juce::Uuid();
    preset.name = std::move (name);
    preset.createdTimestampMs = preset.modifiedTimestampMs = juce::Time::currentTimeMillis();
    preset.contentKind = RoutingPreset::fullSetup;
    preset.inputSourceMode = state.inputSourceMode;
    preset.selectedDeviceUid = state.selectedDeviceUid;
    const auto acquisition = getAcquisitionSnapshot();
    const auto listed = std::find_if (acquisition.inventory.begin(), acquisition.inventory.end(),
        [&] (const FeasibilityInputDevice& device) { return device.uid == state.selectedDeviceUid; });
    if (listed != acquisition.inventory.end())
        preset.selectedDeviceLastKnownDisplayName = listed->name;
    else
        preset.selectedDeviceLastKnownDisplayName = state.inputSourceMode == InputSourceMode::live
            ? state.liveSelectedDeviceLastKnownDisplayName
            : state.reampSelectedDeviceLastKnownDisplayName;
    preset.physicalChannelIntent = state.physicalChannelIntent;
    preset.routing = state.routing;
    preset.hosted = copyOf (state.hosted);
    preset.hosted.editorBounds.reset();
    if (includeMidi)
        preset.pluginMidiConfiguration = state.midiOutput;
    return preset;
}

std::optional<RoutingPreset> FeasibilityPluginProcessor::captureCurrentRoutingPreset (
    juce::String name, bool includeMidi, juce::String& error)
{
    error.clear();
    std::optional<HostedPluginConfiguration> captured;
    if (hostedPipeline != nullptr && hostedPipeline->hasLoadedProcessor())
    {
        HostedPluginConfiguration configuration;
        if (! hostedPipeline->captureHostedProcessorStateForPreset (configuration, error))
            return std::nullopt;
        configuration.editorBounds.reset();
        captured = std::move (configuration);
    }
    PluginProjectState state;
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        if (captured.has_value())
            projectState.hosted = copyOf (*captured);
        state = copyOf (projectState);
    }
    auto preset = makeRoutingPresetFromSnapshot (state, std::move (name), includeMidi);
    if (const auto validation = preset.validate(); validation.failed())
    {
        error = validation.getErrorMessage();
        return std::nullopt;
    }
    return preset;
}

RoutingPresetListEntry FeasibilityPluginProcessor::describeRoutingPreset (const RoutingPreset& preset) const
{
    RoutingPresetListEntry entry { preset.profileUuid, preset.name, RoutingPresetAvailability::ready, {}, false };
    const bool legacy = preset.contentKind == RoutingPreset::legacyRoutingOnly;
    if (preset.selectedDeviceUid.isNotEmpty())
    {
        const auto devices = getAcquisitionSnapshot().inventory;
        const bool listed = std::any_of (devices.begin(), devices.end(),
            [&] (const FeasibilityInputDevice& device) { return device.uid == preset.selectedDeviceUid; });
        if (! listed)
        {
            entry.availability = RoutingPresetAvailability::inputDeviceNotListed;
            const auto shown = preset.selectedDeviceLastKnownDisplayName.isNotEmpty()
                ? preset.selectedDeviceLastKnownDisplayName
                : preset.selectedDeviceUid;
            entry.detail = "Exact input device unavailable: " + shown +
                ". Refresh devices or reconnect it; no substitute will be used.";
            return entry;
        }
    }
    if (const auto& identity = preset.hosted.identity)
    {
        if (legacy)
        {
            const auto current = getProjectState().hosted.identity;
            const bool loaded = hostedPipeline != nullptr && hostedPipeline->hasLoadedProcessor();
            if (! (current.has_value() && exactHostedIdentityEqual (*current, *identity) && loaded))
            {
                entry.availability = RoutingPresetAvailability::hostedPluginUnavailable;
                entry.detail = "Legacy routing-only preset: load the exact hosted plug-in '" + identity->name +
                    "' before opening it. Its internal state is not stored.";
                return entry;
            }
        }
        else if (pluginScanner == nullptr || ! pluginScanner->findPublishedDescription (*identity).has_value())
        {
            entry.availability = RoutingPresetAvailability::hostedPluginUnavailable;
            entry.detail = "Exact hosted plug-in unavailable: '" + identity->name + "' " +
                juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")) + " " + identity->formatName + " (" +
                identity->identifierString + "). Reinstall or rescan it; no substitute will be used.";
            return entry;
        }
    }
    entry.detail = legacy ? "Legacy routing-only preset ready. Hosted plug-in state will remain unchanged."
                          : "Complete Zyk setup ready to open.";
    return entry;
}

std::vector<RoutingPresetListEntry> FeasibilityPluginProcessor::getRoutingPresetEntries()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    const PresetLockGuard lock (presetLock, presetLockOwner);
    if (ensureRoutingPresetRepository())
    {
        // Asked for by the user: the folder as it is now, whatever another instance did to it,
        // as its files' headers say. What changed is decoded on a thread of its own; a preset
        // changed but not decoded yet is listed under its new name until then.
        presetRepository->relistHeaders();
        followRepositoryListing();
        catchUpWithTheFolder();
    }
    return listRoutingPresets();
}

std::optional<std::vector<RoutingPresetListEntry>> FeasibilityPluginProcessor::getRoutingPresetEntriesIfOpen()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    const PresetLockGuard lock (presetLock, presetLockOwner);
    beginOpeningRoutingPresetFolder (PresetFolderAsk::look);
    if (! takeOpenedRoutingPresetFolder (false))
        return std::nullopt;
    takeRelistedRoutingPresets();
    beginRelistingRoutingPresets();
    return listRoutingPresets();
}

RoutingPresetListEntry FeasibilityPluginProcessor::describeUnreadableRoutingPreset (
    const ProfileUnreadableEntry& unreadable)
{
    RoutingPresetListEntry entry { unreadable.profileUuid, unreadable.name, RoutingPresetAvailability::fileNotReadable,
        {}, false };
    if (entry.name.isEmpty())
        entry.name = "Zyk preset " + unreadable.profileUuid.toString().substring (0, 8);
    switch (unreadable.fault)
    {
        case ProfileFileFault::laterVersion:
            entry.availability = RoutingPresetAvailability::savedByLaterVersion;
            entry.detail = "Saved by a later version of Zyk Quorvelin: open it there. This version keeps its file as "
                           "it is.";
            break;
        case ProfileFileFault::notPermitted:
            entry.detail = "Its file may not be read here (no permission): allow reading it to open it. The file is "
                           "kept as it is.";
            break;
        case ProfileFileFault::none:
        case ProfileFileFault::damaged:
        case ProfileFileFault::notRead:
            entry.detail = "Its file could not be read here. The file is kept as it is.";
            break;
    }
    return entry;
}

std::optional<juce::String> FeasibilityPluginProcessor::refusalForAnUnreadablePreset (const juce::Uuid& uuid) const
{
    jassert (presetLockIsHeldByThisThread());
    if (presetRepository == nullptr)
        return std::nullopt;
    const auto* unreadable = presetRepository->unreadableProfile (uuid);
    if (unreadable == nullptr)
        return std::nullopt;
    const auto entry = describeUnreadableRoutingPreset (*unreadable);
    return "The Zyk preset '" + entry.name + "' cannot be opened or changed here. " + entry.detail +
        " Nothing changed.";
}

std::vector<RoutingPresetListEntry> FeasibilityPluginProcessor::listRoutingPresets() const
{
    jassert (presetLockIsHeldByThisThread());
    std::vector<RoutingPresetListEntry> entries;
    for (const auto& preset : presetCache)
    {
        auto entry = describeRoutingPreset (*preset);
        entry.isCurrent = currentPresetUuid.has_value() && *currentPresetUuid == preset->profileUuid;
        entries.push_back (std::move (entry));
    }
    // The files this version cannot read are the user's saves too: listed, with why.
    if (presetRepository != nullptr)
        for (const auto& unreadable : presetRepository->unreadableProfiles())
        {
            auto entry = describeUnreadableRoutingPreset (unreadable);
            entry.isCurrent = currentPresetUuid.has_value() && *currentPresetUuid == unreadable.profileUuid;
            entries.push_back (std::move (entry));
        }
    std::sort (entries.begin(), entries.end(),
        [] (const auto& a, const auto& b) { return a.name.compareIgnoreCase (b.name) < 0; });
    return entries;
}

bool FeasibilityPluginProcessor::nameIsTakenInTheFolder (const juce::String& name, const juce::Uuid& except)
{
    jassert (presetLockIsHeldByThisThread());
    // The headers tell the names: nothing is decoded. The list then shows the preset that has
    // the name, as far as it can be decoded within what the message thread waits for.
    presetRepository->relistHeaders();
    followRepositoryListing();
    catchUpWithTheFolder();
    return presetRepository->isNameTaken (name, except);
}

RoutingPresetOperationResult FeasibilityPluginProcessor::saveCurrentRoutingPreset (juce::String name, bool includeMidi)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    name = name.trim();
    const PresetLockGuard lock (presetLock, presetLockOwner);
    if (presetRecall->isOpen())
        return failed ("Wait for the current Zyk preset open to finish before saving another preset.");
    if (auto refused = refuseWithoutPresetFolder())
        return *refused;
    // Refused before the setup is captured when the folder has the name. The last listing may
    // be older than another instance's rename or delete, so a name it has is looked for in the
    // folder read anew, which the list then shows. The write checks the name again against the
    // folder itself, which another instance may have saved into since.
    if (presetRepository->isNameTaken (name, juce::Uuid::null()) && nameIsTakenInTheFolder (name, juce::Uuid::null()))
        return failed (nameTakenMessage);
    juce::String error;
    auto preset = captureCurrentRoutingPreset (name, includeMidi, error);
    if (! preset.has_value())
        return failed (error);
    if (! storeRoutingPreset (*preset, ProfileNameRule::unique, std::nullopt, error))
        return failed (error);
    const auto uuid = preset->profileUuid;
    setCurrentRoutingPreset (uuid);
    notifyHost (ProjectChange::userSetup);
    return succeeded ("Saved Zyk preset '" + name + "', including hosted plug-in state when present.", uuid);
}

RoutingPresetOperationResult FeasibilityPluginProcessor::overwriteCurrentRoutingPreset (
    const juce::Uuid& uuid, bool includeMidi)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    const PresetLockGuard lock (presetLock, presetLockOwner);
    if (presetRecall->isOpen())
        return failed ("Wait for the current Zyk preset open to finish before overwriting a preset.", uuid);
    if (auto refused = refuseWithoutPresetFolder (uuid))
        return *refused;
    if (! currentPresetUuid.has_value() || *currentPresetUuid != uuid)
        return failed ("No current Zyk preset is available to overwrite.", uuid);
    juce::String error;
    const auto read = readStoredRoutingPreset (uuid, error);
    if (! read.has_value())
        return failed (error, uuid);
    const auto& stored = read->preset;
    auto preset = captureCurrentRoutingPreset (stored.name, includeMidi, error);
    if (! preset.has_value())
        return failed (error, uuid);
    preset->profileUuid = uuid;
    preset->createdTimestampMs = stored.createdTimestampMs;
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    preset->modifiedTimestampMs = stored.modifiedTimestampMs == largest
        ? largest
        : std::max<std::int64_t> (
              { juce::Time::currentTimeMillis(), stored.modifiedTimestampMs + 1, stored.createdTimestampMs });
    if (const auto validation = preset->validate(); validation.failed())
        return failed (validation.getErrorMessage(), uuid);
    // Written only over the preset as it was read: another instance may have changed it while
    // the setup was captured.
    if (! storeRoutingPreset (*preset, ProfileNameRule::any, read->content, error))
        return failed (error, uuid);
    setCurrentRoutingPreset (uuid);
    return succeeded ("Overwrote Zyk preset '" + preset->name +
            "' with the current complete setup, including hosted plug-in state when present.",
        uuid);
}

RoutingPresetOperationResult FeasibilityPluginProcessor::renameRoutingPreset (const juce::Uuid& uuid, juce::String name)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    name = name.trim();
    const PresetLockGuard lock (presetLock, presetLockOwner);
    if (presetRecall->isOpen())
        return failed ("Wait for the current Zyk preset open to finish before renaming presets.", uuid);
    if (auto refused = refuseWithoutPresetFolder (uuid))
        return *refused;
    // As a save checks its name: the folder read anew decides a name its last listing has.
    if (presetRepository->isNameTaken (name, uuid) && nameIsTakenInTheFolder (name, uuid))
        return failed (nameTakenMessage, uuid);
    juce::String error;
    auto read = readStoredRoutingPreset (uuid, error);
    if (! read.has_value())
        return failed (error, uuid);
    auto& preset = read->preset;
    preset.name = name;
    preset.modifiedTimestampMs = std::max<std::int64_t> (juce::Time::currentTimeMillis(), preset.createdTimestampMs);
    if (! storeRoutingPreset (preset, ProfileNameRule::unique, read->content, error))
        return failed (error, uuid);
    return succeeded ("Renamed Zyk preset to '" + name + "'.", uuid);
}

RoutingPresetOperationResult FeasibilityPluginProcessor::deleteRoutingPreset (const juce::Uuid& uuid)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    const PresetLockGuard lock (presetLock, presetLockOwner);
    if (presetRecall->isOpen())
        return failed ("Wait for the current Zyk preset open to finish before deleting presets.", uuid);
    if (auto refused = refuseWithoutPresetFolder (uuid))
        return *refused;
    juce::String error;
    const auto stored = readStoredRoutingPreset (uuid, error);
    if (! stored.has_value())
        return failed (error, uuid);
    const auto removed = presetRepository->deleteProfile (uuid, stored->content);
    followRepositoryListing();
    catchUpWithTheFolder();
    if (removed.failed())
        return failed (removed.getErrorMessage(), uuid);
    const bool wasCurrent = currentPresetUuid.has_value() && *currentPresetUuid == uuid;
    if (wasCurrent)
    {
        setCurrentRoutingPreset (std::nullopt);
        notifyHost (ProjectChange::userSetup);
    }
    return succeeded ("Deleted Zyk preset '" + stored->preset.name + "'.", uuid);
}

RoutingPresetOperationResult FeasibilityPluginProcessor::clearCurrentRoutingPresetAssociation()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    const PresetLockGuard lock (presetLock, presetLockOwner);
    if (presetRecall->isOpen())
        return failed ("Wait for the current Zyk preset open to finish before clearing the active preset.");
    const auto previous = currentPresetUuid.value_or (juce::Uuid::null());
    setCurrentRoutingPreset (std::nullopt);
    // Clearing an association that was not there changes nothing the project saves.
    notifyHost (previous.isNull() ? ProjectChange::upkeep : ProjectChange::userSetup);
    return succeeded ("Cleared the active Zyk preset association. The current Zyk setup was not changed.", previous);
}

std::optional<RoutingPresetOperationResult> FeasibilityPluginProcessor::takeRoutingPresetCompletion()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    const PresetLockGuard lock (presetLock, presetLockOwner);
    return presetRecall->takeCompletion();
}

} // namespace audio_quorvelin
