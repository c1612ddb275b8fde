#pragma once

#include "foundation/SharedBytes.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace audio_quorvelin
{

/** What a change of the saved project intent was, as the processor tells the host about it. */
enum class ProjectChange : std::int32_t
{
    /** The user changed the setup the project saves: device, input mode, physical requests,
        automatic start, routing, hosted plug-in, output mapping, MIDI output, the preset
        association, a preset that was opened, or the hosted plug-in's own settings (a
        parameter, one of its own presets, a change of its state it reported by itself). */
    userSetup = 0,
    /** Anything else: the plug-in kept the intent in step by itself (a device's new name, a
        legacy routing migration, a generated default routing), Audio Input started or stopped,
        or nothing the project saves changed. */
    upkeep = 1
};

/** What became of the last project state the host handed over that the plug-in refused. */
enum class RefusedProjectStateRetention : std::int32_t
{
    none = 0, // nothing refused since the last accepted restore
    kept = 1, // every project save hands the refused bytes back unchanged
    released = 2, // the user changed the setup since: project saves write the current setup
    empty = 3, // the host handed over no bytes: there was nothing to keep
    tooLarge = 4 // larger than any project state can be: not kept
};

struct RefusedProjectStateStatus
{
    RefusedProjectStateRetention retention = RefusedProjectStateRetention::none;
    std::size_t bytes = 0; // the refused state's size
};

/** A project state the host restored that the plug-in refused: damaged, written by a later
    version, or over one of its bounds. The host's project holds nothing else of the plug-in,
    so a save that wrote the running setup in its place would lose all of it. The refused
    bytes are kept as they came and handed back by every project save until the user changes
    the setup (intentChanged with ProjectChange::userSetup); from then on the project saves the
    user's setup. A later restore replaces the whole record.

    The bytes are shared and never change (SharedBytes): a save hands out the same bytes, and
    nothing else copies them. Not thread-safe: the processor keeps it under its state lock and changes it on
    the message thread only. */
class RefusedProjectState
{
public:
    /** The largest state kept: no project state the plug-in reads is larger. */
    static const std::size_t maximumKeptBytes;

    RefusedProjectState() = default;

    /** The record of a refused state: a copy of its bytes, unless it is empty or too large. */
    static RefusedProjectState of (const void* data, std::size_t size);

    /** The one rule for when a refused state stops being what the project saves: a change of
        the setup by the user. The plug-in's own upkeep keeps it. */
    void intentChanged (ProjectChange change) noexcept;

    /** The bytes a project save hands back, or none when it saves the current setup. */
    SharedBytes bytesToSave() const { return bytes; }

    RefusedProjectStateStatus status() const noexcept { return current; }

private:
    SharedBytes bytes;
    RefusedProjectStateStatus current;
};

} // namespace audio_quorvelin
