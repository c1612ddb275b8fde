/*
 * Supports a self-test of the uninstaller's window. lifecycleProbeDestination accepts a result
 * path only under narrow conditions, so the command line can refuse a bad one early.
 * probeLifecycle reads the delegate, the window and the status line's layout after a fresh layout
 * pass, and builds one PASS or FAIL line; formatProbeNumber prints the measured figures in it.
 * writeLifecycleResult stores the line by atomic replacement.
 */
#include "uninstaller/LifecycleProbe.h"

#include "files/AtomicFileReplacement.h"
#include "uninstaller/UninstallerDelegate.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <unistd.h>

namespace audio_quorvelin
{

std::optional<juce::File> lifecycleProbeDestination (const juce::String& path)
{
    if (! juce::File::isAbsolutePath (path))
        return std::nullopt;

    const juce::File given (path);
    if (given.getFileName() != "lifecycle-result.txt")
        return std::nullopt;

    std::error_code error;
    // Resolving links in the parent keeps a link from redirecting the write outside the required
    // temporary folder. Both "/tmp/" and "/private/tmp/" are accepted because the resolved path
    // may begin with either.
    const auto parent = std::filesystem::canonical (given.getParentDirectory().getFullPathName().toStdString(), error);
    if (error || ! std::filesystem::is_directory (parent, error))
        return std::nullopt;

    const juce::String parentPath (parent.string());
    if (! juce::File (parentPath).getFileName().startsWith ("zyk-quorvelin-uninstaller-lifecycle."))
        return std::nullopt;
    if (! parentPath.startsWith ("/tmp/") && ! parentPath.startsWith ("/private/tmp/"))
        return std::nullopt;

    // A folder the probe may not write would leave its window open with nothing to close it.
    if (::access (parent.c_str(), W_OK | X_OK) != 0)
        return std::nullopt;

    const auto destination = juce::File (parentPath).getChildFile ("lifecycle-result.txt");
    // symlink_status does not follow links, so a dangling link also counts as an existing file and
    // the path is refused.
    if (std::filesystem::exists (std::filesystem::symlink_status (destination.getFullPathName().toStdString(), error)))
        return std::nullopt;
    return destination;
}

juce::String formatProbeNumber (double value)
{
    char buffer[64];
    // to_chars with no format gives the shortest text that reads back to the same double. 3.0
    // gives "3", which becomes "3.0". 1e20 gives "1e+20", which is left alone. Infinity and NaN
    // get no suffix.
    const auto end = std::to_chars (buffer, buffer + sizeof (buffer), value).ptr;
    std::string text (buffer, end);
    if (std::isfinite (value) && text.find_first_of (".e") == std::string::npos)
        text += ".0";
    return text;
}

juce::String probeLifecycle (UninstallerDelegate& delegate)
{
    const bool isDelegate = UninstallerDelegate::current() == &delegate;
    const bool running = ! juce::MessageManager::getInstance()->hasStopMessageBeenSent();
    auto* window = delegate.getWindow();
    const bool visible = window != nullptr && window->isShowing();
    const bool key = window != nullptr && window->isActiveWindow();
    const bool hasWindowNumber =
        window != nullptr && window->getPeer() != nullptr && window->getWindowHandle() != nullptr;

    auto& view = delegate.getView();
    // Lays the view out first, so that the status widths and heights measured below reflect the
    // current bounds rather than stale ones.
    view.resized();
    auto& status = view.status;
    const double layoutWidth = status.getWidth();
    const auto text = status.measure (static_cast<float> (UninstallerView::columnWidth));
    const double fieldHeight = status.getHeight();

    // The field must be no more than half a unit shorter than the measured text, which allows for
    // rounding.
    const bool statusWidth = layoutWidth <= 514.5 && text.width <= 514.5 && fieldHeight + 0.5 >= text.height;
    const bool statusWrap = status.wordWrap() == juce::AttributedString::byWord && status.maximumLines() == 0;

    // PASS requires all seven conditions. Only the FAIL line carries the measurements, for
    // diagnosis.
    if (isDelegate && running && window != nullptr && visible && key && hasWindowNumber && statusWidth && statusWrap)
        return "UNINSTALLER_LIFECYCLE_PASS delegate=1 running=1 visible=1 key=1 windowNumber=1 statusWidth=1 statusWrap=1\n";

    auto flag = [] (bool b) { return b ? "1" : "0"; };
    juce::String line ("UNINSTALLER_LIFECYCLE_FAIL delegate=");
    line << flag (isDelegate) << " running=" << flag (running) << " visible=" << flag (visible) << " key=" << flag (key)
         << " windowNumber=" << flag (hasWindowNumber) << " statusWidth=" << flag (statusWidth)
         << " statusWrap=" << flag (statusWrap) << " statusLayoutWidth=" << formatProbeNumber (layoutWidth)
         << " statusTextWidth=" << formatProbeNumber (text.width)
         << " statusTextHeight=" << formatProbeNumber (text.height)
         << " statusFieldHeight=" << formatProbeNumber (fieldHeight) << "\n";
    return line;
}

void writeLifecycleResult (const juce::File& destination, const juce::String& line)
{
    replaceFileAtomically (destination.getFullPathName().toStdString(), line.toStdString());
}

} // namespace audio_quorvelin
