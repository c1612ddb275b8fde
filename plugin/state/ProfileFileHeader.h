#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace audio_quorvelin
{

/** What a profile file says of its preset in its first element's start tag, read without
    decoding the file: enough to check a name against the folder, or to list an entry, where the
    file must not be decoded (under the folder's lock, on the message thread). A file whose
    header reads may still turn out not to be a valid preset when it is decoded. */
struct ProfileFileHeader
{
    juce::Uuid profileUuid;
    juce::String name;
    std::int64_t modifiedTimestampMs = 0;

    bool operator== (const ProfileFileHeader&) const = default;
};

/** How reading a header from a file's first bytes ended. */
enum class ProfileHeaderReading
{
    read,
    incomplete, // the start tag goes on past the bytes given: read more of the file
    notAPreset // the bytes cannot begin a preset the repository would read
};

struct ProfileHeaderRead
{
    ProfileHeaderReading reading = ProfileHeaderReading::notAPreset;
    ProfileFileHeader header; // when read
};

/** How many bytes of a file its header is looked for in: the root element's start tag of any
    preset the repository writes ends within them, with its name and both device texts at their
    longest and every character written as a numeric reference. Before it, a file may have what
    the preset reader allows there (a byte-order mark, an XML declaration, white space and
    comments); one that goes on past these bytes has no header that can be read. */
constexpr std::size_t profileHeaderBytes = 98304;

/** The header in `beginning`, the first bytes of a profile file (all of them, or at least the
    first profileHeaderBytes). The start tag of the root element "zykQuorvelinRoutingPreset" is
    read as the preset reader reads it: attributes quoted with either quote, in any order, no
    attribute twice, the references &amp; &lt; &gt; &quot; &apos; and numeric ones of a Unicode
    scalar value other than U+0000, and every value well-formed UTF-8. It must carry
    "profileUuid" (32 lower-case base-16 digits of a non-null UUID), "name" and
    "modifiedTimestampMs" (a whole decimal number). Linear in the bytes given, reads no further
    than the start tag. */
ProfileHeaderRead readProfileFileHeader (std::string_view beginning);

} // namespace audio_quorvelin
