#pragma once

#include "untrusted/UntrustedInputCheck.h"
#include "untrusted/UntrustedTextScan.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <vector>

// Shared by the guard's own checks; not part of its interface.
namespace audio_quorvelin
{

/** Counts what one input holds against the caller's bounds, and keeps the first fault. */
class UntrustedInputTally
{
public:
    explicit UntrustedInputTally (const UntrustedInputBounds& boundsToUse) noexcept
        : bounds (boundsToUse)
    {}

    /** False, keeping only the first fault. */
    bool fail (UntrustedInputFault fault, std::size_t offset) noexcept
    {
        if (outcome.passed())
            outcome = { fault, offset };
        return false;
    }

    /** What a scan of a text checks first: its size, then that it is well-formed UTF-8. */
    bool acceptsText (std::string_view text) noexcept
    {
        if (text.size() > bounds.maximumBytes)
            return fail (UntrustedInputFault::tooLarge, bounds.maximumBytes);
        if (const auto bad = findMalformedUtf8 (text); bad != std::string_view::npos)
            return fail (UntrustedInputFault::malformedText, bad);
        return true;
    }

    bool countElement (std::size_t offset) noexcept
    {
        return ++elements <= bounds.maximumElements || fail (UntrustedInputFault::tooManyElements, offset);
    }

    /** Every name becomes a pooled juce::Identifier, which JUCE keeps in a sorted array: many
        distinct names would make reading quadratic, so their number is bounded. */
    bool countName (std::string_view name, std::size_t offset)
    {
        if (names.insert (name).second && names.size() > bounds.maximumDistinctNames)
            return fail (UntrustedInputFault::tooManyElements, offset);
        return true;
    }

    /** The names of one record must differ; sorted, so n log n however many there are. */
    bool namesDiffer (std::vector<std::string_view>& recordNames, std::size_t offset)
    {
        std::sort (recordNames.begin(), recordNames.end());
        return std::adjacent_find (recordNames.begin(), recordNames.end()) == recordNames.end() ||
            fail (UntrustedInputFault::malformedName, offset);
    }

    int depthLimit() const noexcept { return std::clamp (bounds.maximumDepth, 0, 256); }

    const UntrustedInputBounds& bounds;
    UntrustedInputCheck outcome;

private:
    std::size_t elements = 0;
    std::unordered_set<std::string_view> names;
};

/** Runs one scanner over the input, made with whatever else it is given. Only allocation can
    throw inside a scan, and input too large to check is too large to read. */
template <typename Scanner, typename... Context>
UntrustedInputCheck scanUntrustedInput (
    std::string_view bytes, const UntrustedInputBounds& bounds, Context... context) noexcept
{
    try
    {
        return Scanner (bytes, bounds, context...).scan();
    }
    catch (...)
    {
        return { UntrustedInputFault::tooLarge, 0 };
    }
}

} // namespace audio_quorvelin
