/*
 * Reads a saved hosted plug-in tree back into a configuration strictly: the root needs the
 * expected type and schema, only known properties and records, and every value in its exact text
 * form. Any deviation ends reading with one fixed sentence. A Reader object keeps the first
 * failure, and its read methods return a default after failing, so read() checks failed() before
 * it relies on values. fromValueTree runs the Reader and then validate(), so a tree is accepted
 * only if it both parses and meets the configuration's cross-field rules.
 */
#include "hosting/HostedPluginConfiguration.h"

#include "foundation/StandardBase64.h"
#include "hosting/HostedPluginConfigurationKeys.h"
#include "untrusted/UntrustedText.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace audio_quorvelin
{
namespace key = hosted_configuration_keys;

namespace
{
namespace text
{
// The sentences are fixed texts. Reader keeps a pointer to one of them, and fromValueTree copies
// it into the caller's string.
const char* const invalidRoot = "The saved hosted plug-in settings have an invalid root.";
const char* const unsupportedSchema = "The saved hosted plug-in settings use an unsupported schema.";
const char* const unknownRecord = "The saved hosted plug-in settings contain an unknown record.";
const char* const unknownProperty = "The saved hosted plug-in settings contain an unknown property.";
const char* const dataWithoutProcessor = "Hosted plug-in data exists without a saved processor.";
const char* const layoutKindMalformed = "The saved hosted plug-in layout kind is malformed.";
const char* const boundsWithoutFlag = "Editor bounds exist without the saved-bounds flag.";
const char* const topologyMalformed = "The saved hosted plug-in topology is malformed.";
const char* const topologyUnknownRecord = "The saved hosted plug-in topology contains an unknown record.";
const char* const mappingUuidMalformed = "A saved hosted output processor UUID is malformed.";
const char* const mappingMalformed = "A saved hosted output mapping record is malformed.";
const char* const stringMalformed = "A required saved hosted plug-in setting is missing or malformed.";
const char* const integerMalformed = "A saved hosted plug-in integer is missing or malformed.";
const char* const countMalformed = "A saved hosted plug-in count is missing or malformed.";
const char* const flagMissing = "A required saved hosted plug-in flag is missing.";
const char* const flagMalformed = "A saved hosted plug-in flag is malformed.";
const char* const sizeMalformed = "The saved processor-state size is missing or malformed.";
const char* const stateTooLarge = "The saved processor state exceeds the 64 MiB limit.";
const char* const sizeMismatch = "The saved processor-state size does not match its encoding.";
const char* const stateNotBase64 = "The saved processor state is not valid base64.";
const char* const busMalformed = "A saved hosted plug-in bus topology is malformed.";
} // namespace text

// Empty text fails, so a lone "-" or an empty property is no number.
bool isDecimalDigits (juce::String::CharPointerType p)
{
    if (p.isEmpty())
        return false;
    for (; ! p.isEmpty(); ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

/** A property's text form; a present property of any type has one. A text that is not
    well-formed UTF-8 has none: nothing may step through it. */
std::optional<juce::String> textOf (const juce::ValueTree& tree, const juce::Identifier& name)
{
    if (! tree.hasProperty (name))
        return std::nullopt;
    // toString also gives a number's text, so a value stored as the int 5 and one stored as the
    // text "5" both parse.
    auto form = tree.getProperty (name).toString();
    if (! isWellFormedString (form))
        return std::nullopt;
    return form;
}

/** A complete decimal int32: an optional "-" and digits only, in range. */
std::optional<std::int32_t> parseInt32 (const juce::String& textForm)
{
    // For example, "-12" sets negative, steps past the sign, reads 1 then 2 to get 12 and returns
    // -12. A leading "+" or any space is refused.
    auto p = textForm.getCharPointer();
    const bool negative = *p == '-';
    if (negative)
        ++p;
    if (! isDecimalDigits (p))
        return std::nullopt;

    std::int64_t value = 0;
    for (; ! p.isEmpty(); ++p)
    {
        value = value * 10 + (*p - '0');
        // The cap sits one above the int32 maximum so that "-2147483648" can reach 2147483648
        // before the sign is applied. Checking after each digit also stops a long digit string
        // before the int64 could overflow. "2147483648" without a sign passes the loop but fails
        // the range check below.
        if (value > static_cast<std::int64_t> (std::numeric_limits<std::int32_t>::max()) + 1)
            return std::nullopt;
    }
    value = negative ? -value : value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t> (value);
}

std::optional<HostedPluginInputLayoutKind> layoutKindFromWord (const juce::String& word)
{
    // Compares against toSavedWord, so exactly the words the writer produces are accepted,
    // case-sensitively.
    for (const auto kind : { HostedPluginInputLayoutKind::none, HostedPluginInputLayoutKind::current,
             HostedPluginInputLayoutKind::discrete, HostedPluginInputLayoutKind::canonical })
        if (word == toSavedWord (kind))
            return kind;
    return std::nullopt;
}

/** Exactly 32 base-16 digits, either case. */
bool isUuidText (const juce::String& uuidText)
{
    // A length of exactly 32 leaves no room for dashes or braces.
    if (uuidText.length() != 32)
        return false;
    for (auto p = uuidText.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (! ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

/** Reads one saved tree. The first failure's text is kept and ends the reading: each step
    checks `failed()` before the next one looks at further values. */
class Reader
{
public:
    // Null while reading succeeds; otherwise it points to one of the text sentences.
    const char* failure = nullptr;

    bool failed() const noexcept { return failure != nullptr; }

    void fail (const char* message) noexcept
    {
        // Only the first failure is kept, because reads that run after it must not replace its
        // sentence.
        if (failure == nullptr)
            failure = message;
    }

    juce::String readString (const juce::ValueTree& tree, const juce::Identifier& name)
    {
        // The property must be stored as a string: a number where text is expected is refused,
        // even though it has a text form.
        if (! tree.hasProperty (name) || ! tree.getProperty (name).isString())
            return fail (text::stringMalformed), juce::String();
        auto value = tree.getProperty (name).toString();
        if (! isWellFormedString (value))
            return fail (text::stringMalformed), juce::String();
        return value;
    }

    std::int32_t readInteger (const juce::ValueTree& tree, const juce::Identifier& name)
    {
        const auto form = textOf (tree, name);
        const auto value = form ? parseInt32 (*form) : std::nullopt;
        // Signed, used for identity numbers and editor position. readCount below refuses
        // negatives.
        if (! value)
            return fail (text::integerMalformed), 0;
        return *value;
    }

    std::int32_t readCount (const juce::ValueTree& tree, const juce::Identifier& name)
    {
        const auto form = textOf (tree, name);
        const auto value = form ? parseInt32 (*form) : std::nullopt;
        if (! value || *value < 0)
            return fail (text::countMalformed), 0;
        return *value;
    }

    bool readFlag (const juce::ValueTree& tree, const juce::Identifier& name)
    {
        if (! tree.hasProperty (name))
            return fail (text::flagMissing), false;
        const auto form = textOf (tree, name);
        if (! form || (*form != "0" && *form != "1"))
            return fail (text::flagMalformed), false;
        return *form == "1";
    }

    std::uint64_t readSize (const juce::ValueTree& tree, const juce::Identifier& name)
    {
        const auto form = textOf (tree, name);
        if (! form || ! isDecimalDigits (form->getCharPointer()))
            return fail (text::sizeMalformed), 0;

        std::uint64_t value = 0;
        for (auto p = form->getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto digit = static_cast<std::uint64_t> (*p - '0');
            // The check comes before the multiplication: if value exceeds (max - digit) / 10, then
            // value * 10 + digit would pass the uint64 maximum. The 64 MiB limit is checked later,
            // so a large but representable size reports stateTooLarge rather than sizeMalformed.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                return fail (text::sizeMalformed), 0;
            value = value * 10 + digit;
        }
        return value;
    }

    /** Only the canonical encoding of exactly `size` bytes is accepted, so one state has one
        text. */
    juce::MemoryBlock decodeProcessorState (std::uint64_t size, const juce::String& encoded)
    {
        // The limit is checked first, so the size_t casts below only see sizes up to 64 MiB.
        if (size > HostedPluginConfiguration::maximumProcessorStateSize)
            return fail (text::stateTooLarge), juce::MemoryBlock();

        // juce::String counts characters and UTF-8 bytes one character at a time (an eighth of
        // reading a preset with a 64 MiB state), so the bytes are counted with strlen and the
        // characters only to name the fault of a text that is refused.
        const auto expectedLength = StandardBase64::encodedLength (static_cast<std::size_t> (size));
        const auto* bytes = encoded.toRawUTF8();
        const auto byteCount = std::strlen (bytes);
        // Picks the sentence: if the character count differs from the expected length, the size
        // and the text disagree. If the characters match but the bytes do not (non-ASCII
        // characters) or decoding fails, the text is not base64.
        const auto refuse = [&] {
            const auto characterCount = static_cast<std::size_t> (encoded.length());
            return fail (characterCount != expectedLength ? text::sizeMismatch : text::stateNotBase64),
                   juce::MemoryBlock();
        };

        // The byte length is compared before any decoding is attempted.
        if (byteCount != expectedLength)
            return refuse();

        auto decoded = StandardBase64::decodeCanonical ({ bytes, byteCount }, static_cast<std::size_t> (size));
        if (! decoded.has_value())
            return refuse();

        return std::move (*decoded);
    }

    HostedPluginBusTopology readBus (const juce::ValueTree& record)
    {
        HostedPluginBusTopology bus;
        // Four properties, combined with the four required reads below, leave no room for an extra
        // property: a record with one more either has five or lacks a required one.
        if (record.getNumProperties() != 4 || record.getNumChildren() != 0)
            return fail (text::busMalformed), bus;

        // All four fields are read even after a failure, since fail() keeps only the first
        // sentence. Reading busIndex as a count refuses negatives, and validate() later checks
        // that it matches the bus's position.
        bus.busIndex = readCount (record, key::busIndex);
        bus.enabled = readFlag (record, key::enabled);
        bus.channelSet = readString (record, key::channelSet);
        bus.channelCount = readCount (record, key::channelCount);
        // Consistency is judged only once every field parsed, so a disabled bus with channels, or
        // a set text that disagrees with its count, gives busMalformed.
        if (! failed() && ! bus.isConsistent())
            fail (text::busMalformed);
        return bus;
    }

    void readTopology (const juce::ValueTree& record, HostedPluginTopology& topology)
    {
        if (record.getNumProperties() != 0)
            return fail (text::topologyMalformed);

        // Input and output children may interleave. Each list keeps its own order of appearance,
        // which validate() requires to match busIndex 0, 1, 2 and so on.
        for (const auto& child : record)
        {
            if (child.hasType (key::inputBus))
                topology.inputBuses.push_back (readBus (child));
            else if (child.hasType (key::outputBus))
                topology.outputBuses.push_back (readBus (child));
            else
                fail (text::topologyUnknownRecord);

            // Stops at the first bad child, so no later record is appended.
            if (failed())
                return;
        }
    }

    HostedPluginOutputMapping readMapping (const juce::ValueTree& record)
    {
        HostedPluginOutputMapping mapping;
        if (record.getNumProperties() != 4 || record.getNumChildren() != 0)
            return fail (text::mappingMalformed), mapping;

        const auto uuidText = readString (record, key::sourceProcessorSlotUuid);
        mapping.source.busIndex = readCount (record, key::sourceBusIndex);
        mapping.source.channelIndex = readCount (record, key::sourceChannelIndex);
        mapping.destinationChannelIndex = readCount (record, key::destinationChannelIndex);
        // The UUID form is checked only when all four reads succeeded, so a missing field's
        // sentence comes first.
        if (! failed() && ! isUuidText (uuidText))
            fail (text::mappingUuidMalformed);
        if (! failed())
            mapping.source.processorSlotUuid = juce::Uuid (uuidText);
        return mapping;
    }

    std::optional<HostedPluginConfiguration> read (const juce::ValueTree& tree);
};

std::optional<HostedPluginConfiguration> Reader::read (const juce::ValueTree& tree)
{
    // An invalid tree, such as the one toValueTree returns for a failing configuration, ends here.
    if (! tree.isValid() || ! tree.hasType (key::root))
        return fail (text::invalidRoot), std::nullopt;

    // Read through textOf, so the schema may be stored as a number or as text.
    const auto schemaText = textOf (tree, key::schemaVersion);
    const auto schema = schemaText ? parseInt32 (*schemaText) : std::nullopt;
    if (! schema || (*schema != 1 && *schema != 2))
        return fail (text::unsupportedSchema), std::nullopt;

    // A schema 1 tree may not hold child records; topology and output mappings are read only under
    // schema 2.
    if (*schema == 1 && tree.getNumChildren() != 0)
        return fail (text::unknownRecord), std::nullopt;

    // Every root property name is checked against the known list before any value is read.
    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (std::find (key::rootProperties.begin(), key::rootProperties.end(), tree.getPropertyName (i)) ==
            key::rootProperties.end())
            return fail (text::unknownProperty), std::nullopt;

    HostedPluginConfiguration configuration;
    const auto hasProcessor = readFlag (tree, key::hasSavedProcessor);
    if (failed())
        return std::nullopt;
    if (! hasProcessor)
    {
        // Exactly two properties, which can only be schemaVersion and hasSavedProcessor, since
        // both were just read.
        if (tree.getNumProperties() != 2 || tree.getNumChildren() != 0)
            return fail (text::dataWithoutProcessor), std::nullopt;
        return configuration;
    }

    HostedPluginIdentity identity;
    // All identity fields are read before one shared check. The first missing or malformed one
    // decides the sentence.
    identity.identifierString = readString (tree, key::identifierString);
    identity.formatName = readString (tree, key::formatName);
    identity.fileOrIdentifier = readString (tree, key::fileOrIdentifier);
    identity.name = readString (tree, key::name);
    identity.manufacturer = readString (tree, key::manufacturer);
    identity.version = readString (tree, key::version);
    identity.category = readString (tree, key::category);
    identity.uniqueId = readInteger (tree, key::uniqueId);
    identity.deprecatedUid = readInteger (tree, key::deprecatedUid);
    if (failed())
        return std::nullopt;
    configuration.identity = identity;

    // The size and the encoded text are both read before decoding, which compares one against the
    // other.
    const auto stateSize = readSize (tree, key::processorStateSize);
    const auto encodedState = readString (tree, key::processorStateBase64);
    if (failed())
        return std::nullopt;
    configuration.processorState = decodeProcessorState (stateSize, encodedState);
    if (failed())
        return std::nullopt;

    configuration.lastNegotiatedInputCount = readCount (tree, key::lastNegotiatedInputCount);
    if (failed())
        return std::nullopt;
    const auto word = readString (tree, key::lastNegotiatedLayoutKind);
    if (failed())
        return std::nullopt;
    const auto kind = layoutKindFromWord (word);
    // An unknown word is refused, unlike the mismatched halves handled just below.
    if (! kind)
        return fail (text::layoutKindMalformed), std::nullopt;
    configuration.lastNegotiatedLayoutKind = *kind;

    // A hint of which only one half survived is dropped rather than refused: the next
    // negotiation simply starts without it.
    if ((configuration.lastNegotiatedInputCount == 0) != (*kind == HostedPluginInputLayoutKind::none))
    {
        // For example, a saved count of 2 with the word "none" becomes count 0 and kind none, and
        // validate() then passes this rule.
        configuration.lastNegotiatedInputCount = 0;
        configuration.lastNegotiatedLayoutKind = HostedPluginInputLayoutKind::none;
    }

    const auto hasBounds = readFlag (tree, key::hasEditorBounds);
    if (failed())
        return std::nullopt;
    // Width and height may be read as any integer here; validate() refuses a width or height that
    // is not positive.
    if (hasBounds)
    {
        HostedPluginEditorBounds bounds;
        bounds.x = readInteger (tree, key::editorX);
        bounds.y = readInteger (tree, key::editorY);
        bounds.width = readInteger (tree, key::editorWidth);
        bounds.height = readInteger (tree, key::editorHeight);
        if (failed())
            return std::nullopt;
        configuration.editorBounds = bounds;
    }
    else
    {
        // Without the flag, no bounds property may appear at all.
        for (const auto* boundsKey : { &key::editorX, &key::editorY, &key::editorWidth, &key::editorHeight })
            if (tree.hasProperty (*boundsKey))
                return fail (text::boundsWithoutFlag), std::nullopt;
    }

    bool topologySeen = false;
    for (const auto& child : tree)
    {
        if (child.hasType (key::topology))
        {
            // A second topology record is refused rather than read, since readTopology would
            // append its buses to the ones already read.
            if (topologySeen)
                fail (text::topologyMalformed);
            else
                readTopology (child, configuration.topology);
            topologySeen = true;
        }
        else if (child.hasType (key::outputMapping))
        {
            // Mappings are kept in record order. Duplicate destinations and sources that refer to
            // missing buses are refused later by validate().
            configuration.outputMappings.push_back (readMapping (child));
        }
        else
        {
            fail (text::unknownRecord);
        }

        if (failed())
            return std::nullopt;
    }

    // Not yet validated: fromValueTree applies validate() to this result.
    return configuration;
}
} // namespace

std::optional<HostedPluginConfiguration> HostedPluginConfiguration::fromValueTree (
    const juce::ValueTree& tree, juce::String& error)
{
    // Cleared first, so a successful read never leaves an earlier sentence in the caller's string.
    error.clear();

    Reader reader;
    auto configuration = reader.read (tree);
    // Every failure path in read() returns no value, so checking failed() here guards the
    // dereference below.
    if (reader.failed())
    {
        error = reader.failure;
        return std::nullopt;
    }

    // validate() adds the cross-field rules the reader does not check: identity completeness, bus
    // indexes in order, input and output lists both empty or both not, mapping sources on enabled
    // buses, unique destinations and a positive editor size.
    if (const auto validation = configuration->validate(); validation.failed())
    {
        error = validation.getErrorMessage();
        return std::nullopt;
    }

    return configuration;
}

} // namespace audio_quorvelin
