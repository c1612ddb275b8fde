/*
 * Builds the proposed name and Desktop location for a diagnostics report, forces a ".txt"
 * extension onto the user's choice, and writes the report through replaceFileAtomically. The
 * outcome comes back as a saved result, a cancel, or one of two failure sentences. An empty target
 * is treated as a cancel and is checked before anything touches the disk.
 */
#include "core/DiagnosticsExport.h"

namespace audio_quorvelin
{
namespace
{
DiagnosticsExportResult failure (const char* message) { return { DiagnosticsExportOutcome::failed, message }; }

juce::String withLineFeedsOnly (const juce::String& text)
{
    // Pairs are replaced before lone carriage returns: "a\r\nb\rc" becomes "a\nb\nc". Done the
    // other way round, each "\r\n" would turn into two line feeds.
    return text.replace ("\r\n", "\n").replaceCharacter ('\r', '\n');
}
} // namespace

juce::String diagnosticsExportFilename (juce::Time time)
{
    return "Zyk Quorvelin Diagnostics - " + time.formatted ("%Y-%m-%d %H-%M-%S") + ".txt";
}

juce::File diagnosticsDefaultExportFile (juce::Time time)
{
    return juce::File::getSpecialLocation (juce::File::userDesktopDirectory)
        .getChildFile (diagnosticsExportFilename (time));
}

juce::File diagnosticsExportTarget (const juce::File& chosen)
{
    // An empty path passes through unchanged, so that writeDiagnosticsReport can still see it and
    // report a cancel.
    if (chosen.getFullPathName().isEmpty() || chosen.hasFileExtension ("txt"))
        return chosen;
    return chosen.withFileExtension ("txt");
}

DiagnosticsExportResult writeDiagnosticsReport (
    const juce::File& target, const juce::String& report, FileReplacementOperations& operations)
{
    if (target.getFullPathName().isEmpty())
        return { DiagnosticsExportOutcome::cancelled, "No file was chosen. The diagnostics report was not exported." };
    if (! target.getParentDirectory().isDirectory())
        return failure ("The selected folder is unavailable. Choose another location.");

    const auto text = withLineFeedsOnly (report).toStdString();
    const auto result = replaceFileAtomically (target.getFullPathName().toStdString(), text, {}, operations);
    // A default result is a saved outcome with an empty message.
    if (result.replaced())
        return {};
    // Only a failed rename gets the "saved" sentence; every other failed step gets the "written"
    // one.
    if (result.failedStep == FileReplacementStep::rename)
        return failure ("The diagnostics file could not be saved. Choose another location.");
    return failure ("The diagnostics file could not be written. Choose another location.");
}

} // namespace audio_quorvelin
