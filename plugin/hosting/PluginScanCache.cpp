// The scanner's persistent cache: read once at construction, written after every completed
// scan. The file is outside input: it goes through the untrusted-input guard before JUCE's
// XML parser sees it, and is replaced atomically.
#include "files/AtomicFileReplacement.h"
#include "hosting/DeadMansPedalClaim.h"
#include "hosting/PluginScanner.h"
#include "untrusted/UntrustedText.h"
#include "untrusted/UntrustedXml.h"

#include <set>
#include <utility>

namespace audio_quorvelin
{
namespace
{
const juce::String rootTag = "ZYK_QUORVELIN_PLUGIN_CACHE";
const juce::String listTag = "KNOWNPLUGINS";
const juce::String fingerprintsTag = "CANDIDATE_FINGERPRINTS";
const juce::String candidateTag = "CANDIDATE";
constexpr int cacheSchemaVersion = 2;
constexpr std::int64_t maximumCacheBytes = 16 * 1024 * 1024;
/** The most plug-ins, blacklisted files and fingerprinted candidates a cache holds, each: far
    more than any machine's plug-ins (shells of hundreds included), and few enough that restoring
    the fullest cache on the message thread takes a fraction of a second. */
constexpr std::size_t maximumCacheEntries = 16384;

UntrustedInputBounds cacheBounds()
{
    UntrustedInputBounds bounds;
    bounds.maximumBytes = static_cast<std::size_t> (maximumCacheBytes);
    bounds.maximumDepth = 8; // root, list, description; JUCE nests no deeper
    bounds.maximumElements = 1u << 20;
    return bounds;
}

std::optional<PluginScanner::CandidateCacheRecord> readRecord (const juce::XmlElement& e)
{
    PluginScanner::CandidateCacheRecord record;
    record.formatName = record.fingerprint.formatName = e.getStringAttribute ("format");
    record.fileOrIdentifier = e.getStringAttribute ("identifier");
    record.fingerprint.version = e.getIntAttribute ("fingerprintVersion", 0);
    record.fingerprint.identity = e.getStringAttribute ("identity");
    record.fingerprint.path = e.getStringAttribute ("path");
    record.fingerprint.size = e.getStringAttribute ("size").getLargeIntValue();
    record.fingerprint.modified = e.getStringAttribute ("modified").getLargeIntValue();
    record.fingerprint.bundleMetadata = e.getStringAttribute ("bundleMetadata");
    record.fingerprint.binaryMetadata = e.getStringAttribute ("binaryMetadata");
    record.fingerprint.architecture = e.getStringAttribute ("architecture");
    const auto disposition = e.getStringAttribute ("disposition");
    if (disposition != "valid" && disposition != "blacklisted")
        return std::nullopt;
    record.blacklisted = disposition == "blacklisted";
    if (record.fileOrIdentifier.isEmpty() || ! record.fingerprint.isUsable())
        return std::nullopt;
    return record;
}

/** The fingerprinted candidates of the cache, the first record of each candidate only; nothing
    when there are more than a cache holds. */
std::optional<std::vector<PluginScanner::CandidateCacheRecord>> readRecords (const juce::XmlElement* fingerprints)
{
    std::vector<PluginScanner::CandidateCacheRecord> records;
    std::set<std::string> keys;
    std::size_t candidates = 0;
    if (fingerprints != nullptr)
        for (const auto* child : fingerprints->getChildWithTagNameIterator (candidateTag))
        {
            if (++candidates > maximumCacheEntries)
                return std::nullopt;
            if (const auto record = readRecord (*child))
                if (keys.insert (record->candidate().key().toStdString()).second)
                    records.push_back (*record);
        }
    return records;
}

struct ListEntries
{
    std::vector<juce::PluginDescription> types;
    juce::StringArray blacklistedFiles;
};

/** What juce::KnownPluginList::recreateFromXml reads of a saved list, in order; nothing when a
    child is neither a plug-in nor a blacklisted file that names one, or when there are more of
    either than a cache holds. */
std::optional<ListEntries> readListEntries (const juce::XmlElement& list)
{
    ListEntries entries;
    for (const auto* child : list.getChildIterator())
    {
        juce::PluginDescription description;
        if (child->hasTagName ("BLACKLISTED"))
        {
            if (child->getStringAttribute ("id").isEmpty())
                return std::nullopt;
            entries.blacklistedFiles.add (child->getStringAttribute ("id"));
        }
        else if (description.loadFromXml (*child))
            entries.types.push_back (std::move (description));
        else
            return std::nullopt;

        if (entries.types.size() > maximumCacheEntries ||
            static_cast<std::size_t> (entries.blacklistedFiles.size()) > maximumCacheEntries)
            return std::nullopt;
    }
    return entries;
}
} // namespace

void PluginScanner::restorePersistentCacheIfPresent()
{
    if (settings.cacheFile == juce::File())
        return;
    // A link to a regular file is followed; a folder, pipe or device at the path (or behind a
    // link) is refused before it is opened, and nothing past the bound is read.
    std::string bytes;
    const auto read = readFileSafely (settings.cacheFile.getFullPathName().toStdString(),
        { static_cast<std::uint64_t> (maximumCacheBytes), SymbolicLinks::follow }, bytes);
    if (read.outcome() == FileReadOutcome::missing)
        return;
    // Too large a file is read as empty text, which is malformed, like text that is not
    // well-formed UTF-8, which JUCE would decode without checking: a later scan replaces it.
    if (read.wasRead() || read.refusal == FileReadRefusal::tooLarge)
        return restoreCache (stringFromUntrustedUtf8 (bytes).value_or (juce::String()));

    // Not a file of ours to replace (a pipe, a device, a folder, no permission): it is kept as
    // it is, and no scan writes over it.
    const juce::String reason (read.describe());
    cacheFileProblem = "The saved plug-in cache " + settings.cacheFile.getFullPathName() +
        " was retained without being applied and will not be replaced. " + reason;
    refuseCache (cacheFileProblem);
    const std::lock_guard<std::mutex> guard (stateLock);
    snapshot.unusableCacheFile = settings.cacheFile.getFullPathName();
    snapshot.unusableCacheReason = reason;
}

void PluginScanner::refuseCache (const juce::String& message)
{
    published = PublishedPluginList::afterAdding ({}, readDeadMansPedalLines (settings.deadMansPedalFile).crashed);
    records.clear();
    setCacheDecodeFailure (message);
}

void PluginScanner::restoreCache (const juce::String& text)
{
    if (isScanRunning())
        return;
    const auto malformed = [this] {
        refuseCache ("The saved plug-in cache is malformed and was retained without being applied.");
    };

    const auto root = parseUntrustedXmlText (text, cacheBounds());
    if (root == nullptr)
        return malformed();

    const juce::XmlElement* list = nullptr;
    const juce::XmlElement* fingerprints = nullptr;
    int schema = 1;
    if (root->hasTagName (listTag))
        list = root.get();
    else
    {
        if (! root->hasTagName (rootTag) || root->getIntAttribute ("schemaVersion", 0) != cacheSchemaVersion)
            return malformed();
        list = root->getChildByName (listTag);
        fingerprints = root->getChildByName (fingerprintsTag);
        if (list == nullptr || fingerprints == nullptr)
            return malformed();
        schema = cacheSchemaVersion;
    }
    auto entries = readListEntries (*list);
    auto restoredRecords = readRecords (fingerprints);
    if (! entries.has_value() || ! restoredRecords.has_value())
        return malformed();
    // Only the pedal's crash records: a candidate that another process is describing now is
    // restored as the cache has it.
    const auto pedal = readDeadMansPedalLines (settings.deadMansPedalFile);
    entries->blacklistedFiles.addArray (pedal.crashed);
    const auto working = PublishedPluginList::afterAdding (std::move (entries->types), entries->blacklistedFiles);

    const auto workingBlacklist = blacklistedFileSet (working.getBlacklistedFiles());
    std::vector<juce::PluginDescription> publishable;
    for (const auto& type : working.getTypes())
        if (shouldPublish (type, workingBlacklist, false))
            publishable.push_back (type);
    published = PublishedPluginList::afterAdding (std::move (publishable), working.getBlacklistedFiles());
    records = std::move (*restoredRecords);

    const std::lock_guard<std::mutex> guard (stateLock);
    inventory = makeInventory (published.getTypes(), published.getBlacklistedFiles());
    snapshot = {};
    snapshot.status.scanStatus = HostedPluginScanStatus::restored;
    snapshot.restoredFromCache = true;
    snapshot.status.publishedPluginCount = static_cast<std::int32_t> (inventory.size());
    snapshot.status.blacklistedPluginCount = published.getBlacklistedFiles().size();
    snapshot.cacheSchemaVersion = schema;
    snapshot.status.message = pedal.problem;
    statusBeforeScan = HostedPluginScanStatus::restored;
}

void PluginScanner::setCacheDecodeFailure (const juce::String& message)
{
    records.clear();
    const std::lock_guard<std::mutex> guard (stateLock);
    inventory.clear();
    snapshot = {};
    snapshot.status.scanStatus = HostedPluginScanStatus::notScanned;
    snapshot.status.errorCode = HostedPluginErrorCode::pluginCacheDecodeFailed;
    snapshot.status.message = message;
    snapshot.status.blacklistedPluginCount = published.getBlacklistedFiles().size();
    snapshot.cacheSchemaVersion = 0;
    statusBeforeScan = HostedPluginScanStatus::notScanned;
}

std::unique_ptr<juce::XmlElement> PluginScanner::makeCacheTree() const
{
    auto root = std::make_unique<juce::XmlElement> (rootTag);
    root->setAttribute ("schemaVersion", cacheSchemaVersion);
    root->addChildElement (published.createXml().release());
    auto* fingerprints = root->createNewChildElement (fingerprintsTag);
    for (const auto& record : records)
    {
        if (! record.fingerprint.isUsable())
            continue;
        auto* e = fingerprints->createNewChildElement (candidateTag);
        e->setAttribute ("format", record.formatName);
        e->setAttribute ("identifier", record.fileOrIdentifier);
        e->setAttribute ("disposition", record.blacklisted ? "blacklisted" : "valid");
        e->setAttribute ("fingerprintVersion", record.fingerprint.version);
        e->setAttribute ("identity", record.fingerprint.identity);
        e->setAttribute ("path", record.fingerprint.path);
        e->setAttribute ("size", juce::String (record.fingerprint.size));
        e->setAttribute ("modified", juce::String (record.fingerprint.modified));
        e->setAttribute ("bundleMetadata", record.fingerprint.bundleMetadata);
        e->setAttribute ("binaryMetadata", record.fingerprint.binaryMetadata);
        e->setAttribute ("architecture", record.fingerprint.architecture);
    }
    return root;
}

bool PluginScanner::persistPublishedCache() const
{
    if (settings.cacheFile == juce::File())
        return true;
    if (cacheFileProblem.isNotEmpty())
        return false;
    const auto text = makeCacheTree()->toString().replace ("\r\n", "\n");
    // Another process's scan may write the cache too. This one is put in place only over the
    // cache as it was when this write began: a cache another wrote meanwhile (while this write
    // stalled) is the newer one and stays.
    bool asked = false;
    return updateFileAtomically (settings.cacheFile.getFullPathName().toStdString(), {},
               [&] (const std::optional<std::string>&) {
                   if (std::exchange (asked, true))
                       return FileRevision {};
                   return FileRevision { FileRevision::Kind::write,
                       std::string (text.toRawUTF8(), text.getNumBytesAsUTF8()) };
               },
               { .createMissingFolders = true, .readsContents = false })
               .outcome == FileUpdateOutcome::changed;
}

} // namespace audio_quorvelin
