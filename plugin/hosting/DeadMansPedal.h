#pragma once

#include <juce_core/juce_core.h>

namespace audio_quorvelin
{

/** The dead-man's pedal lists the candidates whose scan is under way, one file or identifier a
    line, so that a candidate that takes the host down with it is blacklisted next time.

    The file is UTF-16 little-endian text with a byte-order mark, lines separated by CR LF and
    no line end after the last one; plain UTF-8 is read as well. Characters beyond U+FFFF are
    written as surrogate pairs and read back whole. Lines are trimmed, never empty
    and never repeated (case-sensitive), in the order first written. It is replaced through a
    flushed temporary and a rename, so a crash while writing it never loses the lines that were
    there. Failures are silent. */

/** Writes `lines` (trimmed, without empty or repeated lines). An empty file path writes
    nothing; an empty list writes a file holding only the byte-order mark. */
void writeDeadMansPedal (const juce::File& file, const juce::StringArray& lines);

/** Adds `fileOrIdentifier` (trimmed) to the pedal unless it is there already, and rewrites the
    pedal cleaned; a blank entry adds nothing. */
void addDeadMansPedalEntry (const juce::File& file, const juce::String& fileOrIdentifier);

/** Rewrites the pedal without every line equal to `fileOrIdentifier` (and trimmed, without
    empty or repeated lines), even when the entry was not there. A missing file reads as no
    lines. */
void removeDeadMansPedalEntry (const juce::File& file, const juce::String& fileOrIdentifier);

/** The pedal's lines, trimmed, without empty or repeated lines; none for a missing file. */
juce::StringArray readDeadMansPedal (const juce::File& file);

} // namespace audio_quorvelin
