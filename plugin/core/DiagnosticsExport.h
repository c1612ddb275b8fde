#pragma once

#include "files/AtomicFileReplacement.h"

#include <juce_core/juce_core.h>

namespace audio_quorvelin
{

/** "Zyk Quorvelin Diagnostics - 2026-03-03 14-05-09.txt" for that local time. */
juce::String diagnosticsExportFilename (juce::Time time);

/** The file of that name on the user's Desktop: what the export proposes. */
juce::File diagnosticsDefaultExportFile (juce::Time time);

/** The chosen file with the extension ".txt" (an existing other extension is replaced); a file
    that already ends in ".txt" in any case, or an empty choice, is returned unchanged. */
juce::File diagnosticsExportTarget (const juce::File& chosen);

enum class DiagnosticsExportOutcome
{
    saved = 0,
    cancelled, // no file was chosen: nothing was written, and nothing failed
    failed
};

struct DiagnosticsExportResult
{
    DiagnosticsExportOutcome outcome = DiagnosticsExportOutcome::saved;
    juce::String message; // empty when saved; one sentence otherwise

    bool wasSaved() const noexcept { return outcome == DiagnosticsExportOutcome::saved; }
};

/** Saves the report as UTF-8 without a byte-order mark, every line ending a single line feed,
    through an atomic replacement: the target ends up holding either the whole report or what it
    held before, and no temporary is left behind. An empty target (the file choice was
    cancelled) writes nothing and reports a cancel, never a saved file. Message thread; blocks on
    disk I/O. `operations` lets tests fail a chosen step. */
DiagnosticsExportResult writeDiagnosticsReport (const juce::File& target, const juce::String& report,
    FileReplacementOperations& operations = FileReplacementOperations::standard());

} // namespace audio_quorvelin
