#pragma once

#include "files/AtomicFileReplacement.h"
#include "files/FolderLock.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace audio_quorvelin
{

/** The dead-man's pedal lists the candidates whose scan is under way, one file or identifier a
    line, so that a candidate that takes the host down with it is blacklisted next time.

    The file is UTF-16 little-endian text with a byte-order mark, lines separated by CR LF and
    no line end after the last one; plain UTF-8 is read as well. Characters beyond U+FFFF are
    written as surrogate pairs and read back whole. Lines are trimmed, never empty
    and never repeated (case-sensitive), in the order first written. It is replaced through a
    flushed temporary and a rename, so a crash while writing it never loses the lines that were
    there, and each change is made from the pedal as it is when the change is put in place
    (changeDeadMansPedal).

    A pedal that exists but cannot be read (no permission, another owner, UTF-8 that is not
    well-formed) is never written over: adding or removing an entry then leaves it untouched and
    reports false. Reading and writing take time linear in the pedal's size.

    Several processes of one user share the pedal (two hosts, a host and the Standalone), so
    every change of it, and every reading that tells its crash records from the scans still
    under way (DeadMansPedalClaim.h), holds the pedal's lock: a change that read the lines
    before another process wrote its own would otherwise write them over.

    The file operations are replaceable so that tests can make the read fail. */

/** The lock on the pedal shared by every process of the user: the pedal folder's FolderLock,
    held from construction to destruction, only while the pedal or its claims are read or
    changed, never while a candidate is described. Where the folder is missing (and not to be
    made) or offers no locks, nothing is held and nobody waits. A holder that keeps it past
    `patience` is stuck (stopped in a debugger mid-change): the caller then goes on without it,
    as before the pedal had a lock, rather than stall a host that is loading. Blocks: never on a
    realtime thread. */
class DeadMansPedalLock
{
public:
    /** Far longer than any holder keeps it (a read and a flushed write of the pedal, a look at
        its claims), even with a score of processes queueing on a loaded machine. */
    static constexpr std::chrono::milliseconds patience { 3000 };

    /** `makeFolder`: a writer makes the pedal's folder first, so that it has a folder to lock. */
    DeadMansPedalLock (const juce::File& pedal, bool makeFolder);

    /** False where nothing is held: no folder, no locks, or a holder stuck past `patience`. */
    bool isHeld() const noexcept { return lock.isHeld(); }
    /** Whether it still holds the others off now: held, and the folder's lock file not removed
        or replaced since (FolderLock::standing). */
    bool stillHeld() const { return lock.stillHeld(); }

private:
    FolderLock lock;
};

/** Writes `lines` (trimmed, without empty or repeated lines), making the pedal's folder when
    it is missing; true when the pedal now holds them. An empty file path writes nothing; an empty list writes a file holding only the
    byte-order mark. */
bool writeDeadMansPedal (const juce::File& file, const juce::StringArray& lines,
    FileReplacementOperations& operations = FileReplacementOperations::standard());

/** Adds `fileOrIdentifier` (trimmed) to the pedal unless it is there already, and rewrites the
    pedal cleaned; a blank entry adds nothing. False, with the pedal untouched, when it exists
    but cannot be read; false too when it cannot be written. Takes the pedal's lock. */
bool addDeadMansPedalEntry (const juce::File& file, const juce::String& fileOrIdentifier,
    FileReplacementOperations& operations = FileReplacementOperations::standard());

/** Rewrites the pedal without every line equal to `fileOrIdentifier` trimmed (and trimmed, without
    empty or repeated lines), even when the entry was not there. A missing file reads as no
    lines. False, with the pedal untouched, when it exists but cannot be read. Takes the pedal's
    lock. */
bool removeDeadMansPedalEntry (const juce::File& file, const juce::String& fileOrIdentifier,
    FileReplacementOperations& operations = FileReplacementOperations::standard());

/** What a change that leaves the pedal without lines does with its file. */
enum class PedalWithoutLines
{
    kept, // a file holding only the byte-order mark
    removed
};

/** One change of the pedal's lines, for a caller that holds the pedal's lock (it is not
    reentrant): `change` is given the lines as the pedal holds them (trimmed, without empty or
    repeated lines), and the pedal becomes what it leaves, cleaned again.

    A read-modify-write of a file the user's processes share, and one of them may have gone on
    without the lock (its holder stalled past the lock's patience): the change is made from the
    pedal as it is right before it is put in place, and made again from what is there when
    another changed it meanwhile (updateFileAtomically), so a writer that stalled, inside its
    rename too, never puts back a line another took out. False, with the pedal untouched, when
    it exists but cannot be read or is not well-formed text; false too when it cannot be
    written. */
bool changeDeadMansPedal (const DeadMansPedalLock& held, const juce::File& file,
    const std::function<void (juce::StringArray&)>& change, PedalWithoutLines withoutLines,
    FileReplacementOperations& operations = FileReplacementOperations::standard());

/** The two above, for a caller that holds the pedal's lock already (it is not reentrant). */
bool addDeadMansPedalEntry (const DeadMansPedalLock& held, const juce::File& file, const juce::String& fileOrIdentifier,
    FileReplacementOperations& operations = FileReplacementOperations::standard());
bool removeDeadMansPedalEntry (const DeadMansPedalLock& held, const juce::File& file,
    const juce::String& fileOrIdentifier,
    FileReplacementOperations& operations = FileReplacementOperations::standard());

/** What reading the pedal found: its lines, or no value and a sentence saying why the pedal
    that is there cannot be used (a pipe, a folder, too large, not well-formed text, ...). */
struct DeadMansPedalContents
{
    std::optional<juce::StringArray> lines;
    juce::String problem; // empty when lines has a value
};

/** The pedal read under its bound (8 MiB); a link is followed only to a regular file. */
DeadMansPedalContents readDeadMansPedalContents (
    const juce::File& file, FileReplacementOperations& operations = FileReplacementOperations::standard());

/** The pedal's lines, trimmed, without empty or repeated lines; none for a missing file (or an
    empty path); no value for a pedal that exists but cannot be read. */
std::optional<juce::StringArray> tryReadDeadMansPedal (
    const juce::File& file, FileReplacementOperations& operations = FileReplacementOperations::standard());

/** tryReadDeadMansPedal's lines, or none when the pedal cannot be read. */
juce::StringArray readDeadMansPedal (
    const juce::File& file, FileReplacementOperations& operations = FileReplacementOperations::standard());

} // namespace audio_quorvelin
