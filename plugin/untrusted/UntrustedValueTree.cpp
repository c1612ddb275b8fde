#include "untrusted/UntrustedValueTree.h"

#include "untrusted/UntrustedInputTally.h"
#include "untrusted/UntrustedTextScan.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace audio_quorvelin
{
namespace
{
// The type markers of juce::var's binary form.
enum ValueMarker : unsigned char
{
    intMarker = 1,
    trueMarker = 2,
    falseMarker = 3,
    doubleMarker = 4,
    stringMarker = 5,
    int64Marker = 6,
    arrayMarker = 7,
    binaryMarker = 8
    // 9, undefined, is written but read back as void: refused, so that whatever passes reads
    // back to the bytes it came from.
};

// The fewest bytes one property (a one-byte name, its NUL, a void value) and one child tree
// (the same, and two zero counts) can take: a count above remaining / these cannot be true.
constexpr std::size_t smallestProperty = 3;
constexpr std::size_t smallestChild = 4;

/** OutputStream::writeDouble: the value's bits, little-endian. JUCE's text form of a double
    (juce::var::toString) casts it to int on the way, which is undefined for NaN, so a value
    that is not finite is refused before any reader can ask for its text. */
bool isFiniteDouble (const unsigned char* bytes) noexcept
{
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | bytes[i];
    double value = 0;
    std::memcpy (&value, &bits, sizeof (value));
    return std::isfinite (value);
}

class BinaryTreeScanner
{
public:
    BinaryTreeScanner (std::string_view bytes, const UntrustedInputBounds& bounds)
        : begin (reinterpret_cast<const unsigned char*> (bytes.data()))
        , p (begin)
        , end (begin + bytes.size())
        , tally (bounds)
    {}

    UntrustedInputCheck scan()
    {
        if (static_cast<std::size_t> (end - begin) > tally.bounds.maximumBytes)
            tally.fail (UntrustedInputFault::tooLarge, tally.bounds.maximumBytes);
        else if (p == end)
            tally.fail (UntrustedInputFault::truncated, 0);
        else if (*p == 0)
            scanInvalidTree();
        else
            scanTree (1);

        if (tally.outcome.passed() && p != end && ! tally.bounds.allowTrailingBytes)
            tally.fail (UntrustedInputFault::trailingBytes, offset());

        return tally.outcome;
    }

private:
    std::size_t offset() const noexcept { return static_cast<std::size_t> (p - begin); }
    std::size_t remaining() const noexcept { return static_cast<std::size_t> (end - p); }
    bool fail (UntrustedInputFault fault) noexcept { return tally.fail (fault, offset()); }

    /** What the writer writes for an invalid tree: an empty type and two zero counts. */
    void scanInvalidTree()
    {
        if (remaining() < 3)
            fail (UntrustedInputFault::truncated);
        else if (p[1] != 0 || p[2] != 0)
            fail (UntrustedInputFault::malformedName);
        else
            p += 3;
    }

    /** OutputStream::writeCompressedInt of a non-negative int: a byte count of 0 to 4, then the
        value's little-endian bytes, the last of them non-zero. */
    bool readCount (std::size_t& into)
    {
        if (p == end)
            return fail (UntrustedInputFault::truncated);

        const std::size_t width = *p;

        if (width > 4)
            return fail (UntrustedInputFault::malformedCount);

        if (remaining() < 1 + width)
            return fail (UntrustedInputFault::truncated);

        std::uint64_t value = 0;

        for (std::size_t i = width; i > 0; --i)
            value = (value << 8) | p[i];

        if ((width > 0 && p[width] == 0) || value > static_cast<std::uint64_t> (std::numeric_limits<int>::max()))
            return fail (UntrustedInputFault::malformedCount);

        p += 1 + width;
        into = static_cast<std::size_t> (value);
        return true;
    }

    /** A count of records that each take at least `smallest` bytes. */
    bool readRecordCount (std::size_t& into, std::size_t smallest)
    {
        const auto at = offset();
        if (! readCount (into))
            return false;
        return into <= remaining() / smallest || tally.fail (UntrustedInputFault::truncated, at);
    }

    /** OutputStream::writeString: UTF-8 and a terminating NUL. */
    bool readName (std::string_view& into)
    {
        if (p == end)
            return fail (UntrustedInputFault::truncated);

        const auto* nul = static_cast<const unsigned char*> (std::memchr (p, 0, remaining()));

        if (nul == nullptr)
            return fail (UntrustedInputFault::truncated);

        into = std::string_view (reinterpret_cast<const char*> (p), static_cast<std::size_t> (nul - p));

        if (into.empty())
            return fail (UntrustedInputFault::malformedName);

        if (const auto bad = findMalformedUtf8 (into); bad != std::string_view::npos)
            return tally.fail (UntrustedInputFault::malformedText, offset() + bad);

        if (! tally.countName (into, offset()))
            return false;

        p = nul + 1;
        return true;
    }

    bool scanTree (int depth)
    {
        if (depth > tally.depthLimit())
            return fail (UntrustedInputFault::tooDeep);

        std::string_view type;
        std::size_t propertyCount = 0;

        if (! (tally.countElement (offset()) && readName (type) && readRecordCount (propertyCount, smallestProperty)))
            return false;

        if (propertyCount > tally.bounds.maximumPropertiesPerRecord)
            return fail (UntrustedInputFault::tooManyProperties);

        const auto propertiesStart = offset();
        std::vector<std::string_view> names (propertyCount);

        for (auto& name : names)
            if (! (tally.countElement (offset()) && readName (name) && scanValue (depth)))
                return false;

        if (! tally.namesDiffer (names, propertiesStart))
            return false;

        std::size_t childCount = 0;

        if (! readRecordCount (childCount, smallestChild))
            return false;

        for (std::size_t i = 0; i < childCount; ++i)
            if (! scanTree (depth + 1))
                return false;

        return true;
    }

    /** juce::var::writeToStream: a size (0 for void), then a type marker and size - 1 bytes. */
    bool scanValue (int depth)
    {
        std::size_t size = 0;

        if (! readCount (size))
            return false;

        if (size == 0)
            return true;

        if (size > remaining())
            return fail (UntrustedInputFault::truncated);

        const auto* const valueEnd = p + size;

        switch (p[0])
        {
            case trueMarker:
            case falseMarker:
                if (size != 1)
                    return fail (UntrustedInputFault::malformedValue);
                break;

            case intMarker:
                if (size != 5)
                    return fail (UntrustedInputFault::malformedValue);
                break;

            case int64Marker:
                if (size != 9)
                    return fail (UntrustedInputFault::malformedValue);
                break;

            case doubleMarker:
                if (size != 9 || ! isFiniteDouble (p + 1))
                    return fail (UntrustedInputFault::malformedValue);
                break;

            case binaryMarker: break;

            case stringMarker:
            {
                // The text's bytes and its NUL; the NUL must be the last byte and the only one.
                if (size < 2 || valueEnd[-1] != 0)
                    return fail (UntrustedInputFault::malformedText);

                const std::string_view text (reinterpret_cast<const char*> (p + 1), size - 2);

                if (const auto bad = findMalformedUtf8 (text); bad != std::string_view::npos)
                    return tally.fail (UntrustedInputFault::malformedText, offset() + 1 + bad);
                break;
            }

            case arrayMarker: return scanArray (depth + 1, valueEnd);

            default: return fail (UntrustedInputFault::malformedValue);
        }

        p = valueEnd;
        return true;
    }

    /** An item count and the items, which must fill the value exactly. */
    bool scanArray (int depth, const unsigned char* valueEnd)
    {
        if (depth > tally.depthLimit())
            return fail (UntrustedInputFault::tooDeep);

        const auto* const outerEnd = end;
        end = valueEnd;
        ++p; // the marker

        std::size_t itemCount = 0;
        auto scanned = readRecordCount (itemCount, 1);

        for (std::size_t i = 0; scanned && i < itemCount; ++i)
            scanned = tally.countElement (offset()) && scanValue (depth);

        if (scanned && p != end)
            scanned = fail (UntrustedInputFault::malformedValue);

        end = outerEnd;
        return scanned;
    }

    const unsigned char* const begin;
    const unsigned char* p;
    const unsigned char* end;
    UntrustedInputTally tally;
};
} // namespace

UntrustedInputCheck checkBinaryValueTree (std::string_view bytes, const UntrustedInputBounds& bounds) noexcept
{
    return scanUntrustedInput<BinaryTreeScanner> (bytes, bounds);
}

std::optional<juce::ValueTree> readUntrustedValueTree (
    std::string_view bytes, const UntrustedInputBounds& bounds, UntrustedInputCheck* outcome)
{
    const auto check = checkBinaryValueTree (bytes, bounds);

    if (outcome != nullptr)
        *outcome = check;

    if (! check.passed())
        return std::nullopt;

    juce::MemoryInputStream input (bytes.data(), bytes.size(), false);
    return juce::ValueTree::readFromStream (input);
}

std::optional<juce::ValueTree> readUntrustedValueTree (
    const void* data, std::size_t size, const UntrustedInputBounds& bounds, UntrustedInputCheck* outcome)
{
    return readUntrustedValueTree (
        std::string_view (static_cast<const char*> (data), data == nullptr ? 0 : size), bounds, outcome);
}

} // namespace audio_quorvelin
