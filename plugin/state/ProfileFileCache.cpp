#include "state/ProfileFileCache.h"

#include "state/ProfileRepository.h"
#include "untrusted/UntrustedText.h"

namespace audio_quorvelin
{
namespace
{
/** A profile file's bytes: never through a link (the repository's files are its own), never
    from a pipe, device or folder, and never more than the size limit allows. */
constexpr FileReadRules profileFileRules { static_cast<std::uint64_t> (ProfileRepository::sizeLimit - 1),
    SymbolicLinks::refuse };

/** What a refusal to read a file says of it: a file there that this user may not read, or whose
    read failed, is no damage. */
ProfileFileFault faultOf (const FileReadResult& read)
{
    switch (read.refusal)
    {
        case FileReadRefusal::none: return ProfileFileFault::none;
        case FileReadRefusal::cannotOpen:
            return read.errorNumber == EACCES || read.errorNumber == EPERM ? ProfileFileFault::notPermitted
                                                                           : ProfileFileFault::notRead;
        case FileReadRefusal::readFailed: return ProfileFileFault::notRead;
        case FileReadRefusal::missing:
        case FileReadRefusal::symbolicLink:
        case FileReadRefusal::notRegularFile:
        case FileReadRefusal::tooLarge: break;
    }
    return ProfileFileFault::damaged;
}

/** The sentence for a file that was not read whole. */
juce::String refusalSentence (const FileReadResult& read)
{
    switch (read.refusal)
    {
        case FileReadRefusal::none: break;
        case FileReadRefusal::missing:
        case FileReadRefusal::symbolicLink: return "The profile file is missing or is a symbolic link.";
        case FileReadRefusal::tooLarge: return "The encoded profile exceeds the profile size limit.";
        case FileReadRefusal::notRegularFile:
        case FileReadRefusal::cannotOpen:
        case FileReadRefusal::readFailed: break;
    }
    return "The profile file could not be read completely. " + juce::String (read.describe());
}

std::int64_t nanosecondsSince1970 (std::chrono::system_clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (time.time_since_epoch()).count();
}
} // namespace

ProfileFileCache::ProfileFileCache (FileReplacementOperations& operationsToUse, Clock clockToUse)
    : operations (operationsToUse)
    , clock (clockToUse != nullptr ? std::move (clockToUse) : Clock (&std::chrono::system_clock::now))
{}

ProfileFileCache& ProfileFileCache::shared()
{
    static ProfileFileCache cache;
    return cache;
}

ProfileFileRead ProfileFileCache::readAnew (const juce::File& file)
{
    std::string bytes;
    const auto read = operations.readWholeFile (file.getFullPathName().toStdString(), profileFileRules, bytes);
    if (! read.wasRead())
        return { nullptr, std::nullopt, refusalSentence (read), {}, {}, faultOf (read) };
    const auto content = ContentDigest::of (bytes);
    return decoded (std::move (bytes), read.identity, content);
}

/** The bytes are released as soon as their text is made, so that a large file is not held twice
    while its XML is read. */
ProfileFileRead ProfileFileCache::decoded (
    std::string bytes, const FileIdentity& identity, const ContentDigest& content)
{
    decodes.fetch_add (1);
    auto text = stringFromUntrustedUtf8 (bytes);
    std::string().swap (bytes);
    if (! text.has_value())
        return { nullptr, std::nullopt, "The routing preset XML is malformed.", identity, content,
            ProfileFileFault::damaged };

    juce::String error;
    auto preset = deserialiseRoutingPresetFromXml (*text, error);
    text.reset();
    if (! preset.has_value())
        return { nullptr, std::nullopt, error, identity, content,
            error == RoutingPreset::laterVersionMessage ? ProfileFileFault::laterVersion : ProfileFileFault::damaged };

    const auto uuid = preset->profileUuid;
    return { std::make_shared<const RoutingPreset> (std::move (*preset)), uuid, {}, identity, content };
}

ProfileFileCache::ReadingClaim::ReadingClaim (ProfileFileCache& cacheToUse, const std::string& pathToClaim)
    : cache (cacheToUse)
    , path (pathToClaim)
{
    std::unique_lock<std::mutex> guard (cache.lock);
    cache.readEnded.wait (guard, [&] { return cache.beingRead.count (path) == 0; });
    cache.beingRead.insert (path);
}

ProfileFileCache::ReadingClaim::~ReadingClaim()
{
    {
        const std::lock_guard<std::mutex> guard (cache.lock);
        cache.beingRead.erase (path);
    }
    cache.readEnded.notify_all();
}

ProfileFileRead ProfileFileCache::read (const juce::File& file, ProfileFileNeed need)
{
    const auto path = file.getFullPathName().toStdString();
    // Claimed before the file is looked at, so that a thread that waited here sees what the
    // read it waited for recorded, and the file as it is now.
    const ReadingClaim claim (*this, path);
    const auto identity = identityOfRegularFile (path);
    if (! identity.has_value())
    {
        // Nothing to record: the read gives the sentence for what is there instead.
        forget (file);
        return readAnew (file);
    }

    if (auto known = recorded (path, *identity, need))
        return *known;

    // Recorded with the identity the open descriptor showed before the first byte was read: a
    // file changed while it was read (or since) shows another one at the next look.
    const auto readBegan = clock();
    auto result = sameBytesAsRecorded (path, *identity, need);
    if (! result.has_value())
        result = readWhole (path, need);
    if (result->identity.has_value())
        record (path, *result, readBegan);
    else
        forget (file);
    return *result;
}

std::optional<ContentDigest> ProfileFileCache::contentOf (const juce::File& file)
{
    // No reading claim: a digest is never held up by another thread decoding the file.
    const auto path = file.getFullPathName().toStdString();
    if (const auto identity = identityOfRegularFile (path))
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (const auto found = records.find (path); found != records.end() && found->second.trusted &&
            found->second.identity == *identity && found->second.content.has_value())
            return found->second.content;
    }
    const auto readBegan = clock();
    ContentDigest digest;
    const auto looked = operations.digestWholeFile (path, profileFileRules, digest);
    if (! looked.wasRead())
        return std::nullopt;
    // The bytes recorded, found again once the file has settled: its identity is trusted from now on.
    const std::lock_guard<std::mutex> guard (lock);
    if (const auto found = records.find (path); found != records.end() && found->second.identity == looked.identity &&
        found->second.content == digest && settled (looked.identity, readBegan))
        found->second.trusted = true;
    return digest;
}

ProfileFileLook ProfileFileCache::look (const juce::File& file) { return look (file.getFullPathName().toStdString()); }

ProfileFileLook ProfileFileCache::look (const std::string& path)
{
    const auto identity = identityOfRegularFile (path);
    if (! identity.has_value())
        return {};
    ProfileFileLook found { std::nullopt, std::nullopt, identity->size };
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto known = records.find (path);
        if (known != records.end() && known->second.identity == *identity)
        {
            const auto& record = known->second;
            if (record.content.has_value())
                if (auto preset = record.preset.lock())
                    found.held = HeldProfile { std::move (preset), *record.content };
            if (record.trusted && record.decoded && ! record.profileUuid.has_value())
            {
                found.fault = record.fault;
                return found; // decoded, and no preset
            }
            if (record.trusted || record.headerTrusted)
                found.header = record.header;
        }
    }
    if (! found.header.has_value())
        found.header = readHeader (path, found.fault);
    return found;
}

std::optional<ProfileFileHeader> ProfileFileCache::readHeader (const std::string& path, ProfileFileFault& fault)
{
    fault = ProfileFileFault::damaged;
    // Most headers end within the first few KB; only a start tag that goes on past them (long
    // device texts) is read up to the header's bound.
    constexpr std::size_t firstLook = 4096;
    const auto readBegan = clock();
    std::string bytes;
    auto looked = operations.readFileBeginning (path, profileFileRules, firstLook, bytes);
    if (! looked.wasRead())
    {
        fault = faultOf (looked);
        return std::nullopt;
    }
    auto header = readProfileFileHeader (bytes);
    if (header.reading == ProfileHeaderReading::incomplete && looked.size > bytes.size())
    {
        looked = operations.readFileBeginning (path, profileFileRules, profileHeaderBytes, bytes);
        if (! looked.wasRead())
        {
            fault = faultOf (looked);
            return std::nullopt;
        }
        header = readProfileFileHeader (bytes);
    }
    if (header.reading != ProfileHeaderReading::read)
        return std::nullopt;
    fault = ProfileFileFault::none;

    const std::lock_guard<std::mutex> guard (lock);
    auto& known = records[path];
    if (! (known.identity == looked.identity))
        known = Record { looked.identity, settled (looked.identity, readBegan), {}, false, {}, {}, {}, {}, {}, false };
    // Read now, it is the file's header whatever else is recorded of this identity; read once
    // the identity has settled, no later change can leave the identity as it is.
    known.header = header.header;
    known.headerTrusted = known.headerTrusted || settled (looked.identity, readBegan);
    return header.header;
}

bool ProfileFileCache::settled (const FileIdentity& identity, std::chrono::system_clock::time_point readBegan) const
{
    return identity.changedNanoseconds < nanosecondsSince1970 (readBegan - settleTime);
}

std::optional<ProfileFileRead> ProfileFileCache::sameBytesAsRecorded (
    const std::string& path, const FileIdentity& identity, ProfileFileNeed need)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto found = records.find (path);
        if (found == records.end() || ! (found->second.identity == identity) ||
            ! handedBack (found->second, identity, need).has_value())
            return std::nullopt;
    }
    // The identity has not settled: only the bytes tell. They are digested as they are read,
    // never held whole, so that a large file costs a read and no memory.
    ContentDigest digest;
    const auto looked = operations.digestWholeFile (path, profileFileRules, digest);
    if (! looked.wasRead())
        return std::nullopt;
    return recordedWithContent (path, { nullptr, std::nullopt, {}, looked.identity, digest }, need);
}

ProfileFileRead ProfileFileCache::readWhole (const std::string& path, ProfileFileNeed need)
{
    std::string bytes;
    const auto read = operations.readWholeFile (path, profileFileRules, bytes);
    if (! read.wasRead())
        return { nullptr, std::nullopt, refusalSentence (read), {}, {}, faultOf (read) };
    const ProfileFileRead looked { nullptr, std::nullopt, {}, read.identity, ContentDigest::of (bytes) };
    if (auto same = recordedWithContent (path, looked, need))
        return *same;
    return decoded (std::move (bytes), read.identity, *looked.content);
}

std::optional<ProfileFileRead> ProfileFileCache::recorded (
    const std::string& path, const FileIdentity& identity, ProfileFileNeed need)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = records.find (path);
    if (found == records.end() || ! (found->second.identity == identity) || ! found->second.trusted)
        return std::nullopt;
    return handedBack (found->second, identity, need);
}

std::optional<ProfileFileRead> ProfileFileCache::recordedWithContent (
    const std::string& path, const ProfileFileRead& read, ProfileFileNeed need)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = records.find (path);
    if (found == records.end() || ! found->second.content.has_value() || ! (found->second.content == read.content))
        return std::nullopt;
    return handedBack (found->second, *read.identity, need);
}

std::optional<ProfileFileRead> ProfileFileCache::handedBack (
    const Record& known, const FileIdentity& identity, ProfileFileNeed need)
{
    if (! known.decoded || ! known.content.has_value())
        return std::nullopt; // only its header is known
    if (! known.profileUuid.has_value())
        return ProfileFileRead { nullptr, std::nullopt, known.error, identity, known.content, known.fault };

    auto preset = known.preset.lock();
    if (preset == nullptr && need != ProfileFileNeed::verdict)
        return std::nullopt; // no longer held by anyone: decoded again
    return ProfileFileRead { std::move (preset), known.profileUuid, {}, identity, known.content };
}

void ProfileFileCache::record (
    const std::string& path, ProfileFileRead& read, std::chrono::system_clock::time_point readBegan)
{
    std::shared_ptr<const RoutingPreset> held;
    std::optional<ProfileFileHeader> header;
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (const auto found = records.find (path); found != records.end())
        {
            held = found->second.preset.lock();
            // A verdict handed back for the bytes recorded keeps what they say.
            if (found->second.content == read.content && read.profileUuid.has_value())
                header = found->second.header;
        }
    }
    // The same preset decoded from other bytes (a file rewritten with other times only) stays
    // the one already held, so that its hosted state is not held twice.
    if (held != nullptr && read.preset != nullptr && read.preset != held && *held == *read.preset)
        read.preset = held;

    if (read.preset != nullptr)
        header = ProfileFileHeader { read.preset->profileUuid, read.preset->name, read.preset->modifiedTimestampMs };
    const std::lock_guard<std::mutex> guard (lock);
    const auto trusted = settled (*read.identity, readBegan);
    records[path] = { *read.identity, trusted, *read.content, true, read.profileUuid, read.error, read.fault,
        read.preset, header, trusted };
}

void ProfileFileCache::noteWritten (
    const juce::File& file, std::shared_ptr<const RoutingPreset> preset, const ContentDigest& content)
{
    const auto path = file.getFullPathName().toStdString();
    const auto identity = identityOfRegularFile (path);
    if (! identity.has_value() || preset == nullptr)
        return forget (file);
    ProfileFileHeader header { preset->profileUuid, preset->name, preset->modifiedTimestampMs };
    const std::lock_guard<std::mutex> guard (lock);
    records[path] = { *identity, false, content, true, preset->profileUuid, {}, ProfileFileFault::none,
        std::move (preset), std::move (header), false };
}

void ProfileFileCache::forget (const juce::File& file)
{
    const std::lock_guard<std::mutex> guard (lock);
    records.erase (file.getFullPathName().toStdString());
}

} // namespace audio_quorvelin
