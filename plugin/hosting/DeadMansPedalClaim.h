#pragma once

#include "hosting/DeadMansPedal.h"

#include <juce_core/juce_core.h>

#include <filesystem>
#include <functional>

namespace audio_quorvelin
{

/** The moments of a claim's making and ending, in the order they come: where a test holds a
    process to show what the others read between two of them. */
enum class DeadMansPedalClaimStep
{
    temporaryMade, // the claim's file made under a name readings pass over, not yet locked
    temporaryLocked, // that file locked and holding the line
    claimInPlace, // the locked file under its claim name
    lineAdded, // the line in the pedal: the claim is made
    lineTakenOut, // the line out of the pedal (or kept for another claim on it), the claim still held
    claimFileRemoved, // the claim's file gone, its lock still held through the open descriptor
    claimReleased // the lock let go
};

/** One candidate's scan under way in this process, as every process of the user sees it.

    The pedal names the candidates whose scan is under way, and a line that outlives its scan
    names a candidate that took the worker or the host down. Several processes share the pedal,
    so a line alone cannot say which it is: while one process describes a candidate, another
    that reads the pedal must not take the line for a crash. A claim says it. Beside the pedal
    the claim keeps a small file of its own, "<pedal's name>.<process>-<n>.claim", holding the
    candidate's line (UTF-8), and holds an exclusive flock(2) on it for as long as the scan of
    the candidate is under way. The system lets go of the lock when the process ends however it
    ends, so:

    - a line with a locked claim is under way in a live process;
    - any other line is a crash record: its scan ended without taking it out, because the worker
      crashed, hung or was killed (the claim was left as a crash record), or because the process
      holding the claim died. A line without any claim file (an earlier version's, a planted one)
      is one too, as it always was.

    The one guarantee: a claim's line is in the pedal only while the claim is held, or as a
    crash record. So a claim is made locked before its line goes in (its file is written and
    locked under a temporary name, "<claim's name>.new", that readings pass over, and only then
    given its claim name, never over another's), and it ends by taking its line out first and
    letting go of its lock last (the file is removed while still locked). Every reader, at every
    moment, finds a claim file it sees locked unless it is a crash record, and the claim of a
    line it sees held until the line is gone.

    A claim that ends leaves no file behind, but for one case: while another scan of the same
    candidate is still under way, a claim left as a crash record keeps its file, unlocked, so
    that the other scan's end leaves the line too. A process that dies leaves its unlocked file
    until the next reading under the pedal's lock removes it. A claim is made and ended under the pedal's lock
    (DeadMansPedalLock), and every reading of the pedal that tells its lines apart holds it too.
    A reading that went on without that lock (its holder stuck past the lock's patience) reads
    the pedal and the claims as they were at one moment, reading again while the pedal changes
    under it, and removes nothing.
    The pedal's file and form stay as they were: an earlier version reads every line as a crash
    record, as it always did. The claim's descriptor is closed on exec, so a scan worker started
    meanwhile never holds the lock after its host is gone. Where the file system offers no locks
    the claim holds nothing and its line reads as a crash record, as before claims existed.

    Blocks on disk I/O and on the pedal's lock: the scan thread's, never a realtime thread. */
class DeadMansPedalClaim
{
public:
    /** Claims `fileOrIdentifier` (trimmed) and puts it into the pedal unless it is there, under
        the pedal's lock. An empty pedal path does nothing. `afterStep` (a test seam) is called
        after each step of the claim's making and ending. */
    DeadMansPedalClaim (const juce::File& pedal, const juce::String& fileOrIdentifier,
        FileReplacementOperations& operations = FileReplacementOperations::standard(),
        std::function<void (DeadMansPedalClaimStep)> afterStep = {});
    /** A claim ended neither way is left as a crash record (an exception ended the scan). */
    ~DeadMansPedalClaim();

    DeadMansPedalClaim (const DeadMansPedalClaim&) = delete;
    DeadMansPedalClaim& operator= (const DeadMansPedalClaim&) = delete;

    /** The candidate's scan ended with an answer, or did not reach the worker: its line leaves
        the pedal, unless another claim names it still, under way in another process or left
        there as a crash record (that record is kept), and the claim's file goes. False when
        the pedal could not be rewritten. The claim is let go only once its line is out. */
    bool takeOut();

    /** The candidate's scan ended without an answer (the worker crashed, hung or was killed):
        its line stays and from now on reads as a crash record, under the pedal's lock. */
    void leaveAsCrashRecord();

    /** Whether the claim holds its lock (false once ended, and where no lock could be had). */
    bool isHeld() const noexcept { return descriptor >= 0; }

private:
    juce::File pedal;
    juce::String line;
    FileReplacementOperations& operations;
    std::function<void (DeadMansPedalClaimStep)> afterStep;
    std::filesystem::path claimFile;
    int descriptor = -1;
    bool ended = false;
};

/** The pedal's lines sorted by what they are now. */
struct DeadMansPedalLines
{
    juce::StringArray crashed; // their scan ended without taking them out: blacklisted
    juce::StringArray underWay; // claimed by a scan under way in a live process, and by no crash record
    juce::String problem; // why a pedal that is there cannot be read (then both lists are empty)
};

/** Reads the pedal under its lock and sorts its lines by their claims. Claim files that no longer
    serve (unlocked ones that no scan under way shares a line with) are removed on the way, and
    so are temporaries a dead process left. Without the lock (its holder stuck) nothing is
    removed, and a pedal that keeps changing under the reading has every line read as under way:
    a reading that cannot tell takes no scan for a crash. */
DeadMansPedalLines readDeadMansPedalLines (
    const juce::File& pedal, FileReplacementOperations& operations = FileReplacementOperations::standard());

/** Forgets the pedal's crash records, under its lock: the lines of scans under way in live
    processes stay (so that a host that dies during one is still caught), every other line and
    every unlocked claim file goes. The pedal file is deleted when no line stays. False when the
    pedal cannot be deleted or rewritten. */
bool resetDeadMansPedal (
    const juce::File& pedal, FileReplacementOperations& operations = FileReplacementOperations::standard());

} // namespace audio_quorvelin
