#include "hosting/HostedProcessorStateCheck.h"

#include "formats/HostedPluginFormatNames.h"
#include "hosting/HostedPluginConfiguration.h"
#include "untrusted/UntrustedXml.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

namespace audio_quorvelin
{
namespace
{
using Fault = HostedProcessorStateFault;
using Text = HostedProcessorStateText;

/** The name JUCE's VST3 host gives the text in its document. */
const char* tagOf (Text text) noexcept { return text == Text::component ? "IComponent" : "IEditController"; }

/** Each character's six bits in JUCE's Base64, -1 for a character it never writes. Taken from
    juce::MemoryBlock::toBase64Encoding itself (a block whose six-bit groups count 0 to 63), so
    that it is the alphabet JUCE writes, whatever it is. */
const std::array<std::int8_t, 256>& juceBase64Values() noexcept
{
    static const auto values = [] {
        juce::MemoryBlock counting (48, true);
        for (int group = 0; group < 64; ++group)
            counting.setBitRange (static_cast<std::size_t> (group) * 6, 6, group);
        const auto encoded = counting.toBase64Encoding(); // "48." and the 64 characters
        std::array<std::int8_t, 256> table {};
        table.fill (-1);
        for (int group = 0; group < 64; ++group)
            table[static_cast<unsigned char> (encoded[3 + group])] = static_cast<std::int8_t> (group);
        return table;
    }();
    return values;
}

/** White space as JUCE reads the size of a text: String::getIntValue, which is the C library's
    atoi, skips these before the digits and stops at the first character after them; its Base64
    decoder skips every character below '+', these among them. */
bool isSkippedWhiteSpace (char c) noexcept { return juce::CharacterFunctions::isWhitespace (c); }

/** A text's bytes, decoded as its Base64 characters are read, as
    juce::MemoryBlock::fromBase64Encoding decodes them: each character's six bits follow the
    bits before, from the lowest bit of the first byte up. Only a text the check passes is
    decoded whole; of any other the bytes are left unused. */
class Base64Decoding
{
public:
    Base64Decoding() = default;

    /** Decodes into `destination`, whose size is set once the text's size is read; a size above
        `largestSize` (more than the document's characters can hold, so the text fails the check)
        is not made room for. */
    Base64Decoding (juce::MemoryBlock& destination, std::uint64_t largestSize) noexcept
        : block (&destination)
        , largest (largestSize)
    {}

    void begin (std::uint64_t size) noexcept
    {
        if (block == nullptr || size > largest)
        {
            block = nullptr;
            return;
        }
        try
        {
            block->setSize (static_cast<std::size_t> (size));
            bytes = static_cast<std::uint8_t*> (block->getData());
            room = static_cast<std::size_t> (size);
        }
        catch (const std::bad_alloc&)
        {
            block = nullptr;
            outOfMemory = true;
        }
    }

    /** A run of Base64 characters, each of whose six bits `values` holds. */
    void take (std::string_view run, const std::array<std::int8_t, 256>& values) noexcept
    {
        if (bytes == nullptr)
            return;
        const auto valueAt = [&] (std::size_t i) {
            return static_cast<std::uint32_t> (values[static_cast<unsigned char> (run[i])]);
        };
        std::size_t i = 0;
        for (; i < run.size() && pendingBits != 0; ++i)
            takeOne (valueAt (i));
        // Where no bits wait, four characters make three bytes.
        for (; i + 4 <= run.size() && room - written >= 3; i += 4)
        {
            const auto group = valueAt (i) | valueAt (i + 1) << 6 | valueAt (i + 2) << 12 | valueAt (i + 3) << 18;
            bytes[written++] = static_cast<std::uint8_t> (group);
            bytes[written++] = static_cast<std::uint8_t> (group >> 8);
            bytes[written++] = static_cast<std::uint8_t> (group >> 16);
        }
        for (; i < run.size(); ++i)
            takeOne (valueAt (i));
    }

    /** No room could be had for the bytes of a text of the size it gave. */
    bool ranOutOfMemory() const noexcept { return outOfMemory; }

private:
    void takeOne (std::uint32_t sixBits) noexcept
    {
        pending |= sixBits << pendingBits;
        pendingBits += 6;
        if (pendingBits >= 8)
        {
            if (written < room)
                bytes[written++] = static_cast<std::uint8_t> (pending);
            pending >>= 8;
            pendingBits -= 8;
        }
    }

    juce::MemoryBlock* block = nullptr;
    std::uint64_t largest = 0;
    std::uint8_t* bytes = nullptr;
    std::size_t room = 0, written = 0;
    std::uint32_t pending = 0;
    int pendingBits = 0;
    bool outOfMemory = false;
};

/** One text of the state, read as juce::MemoryBlock::fromBase64Encoding reads it and held to
    what toBase64Encoding writes: "<size>.<Base64>", with white space (a pretty-printed or
    hand-edited project's) where JUCE skips it: before the size, between the size and the '.',
    and anywhere among the Base64 characters. JUCE applies the same bytes with it as without.

    Its characters come in the pieces JUCE's parser reads them in; a run JUCE drops holds only
    white space, so it is told apart from a kept one only when it ends: a character outside the
    form, or white space that ends the size, counts only once its run is kept. */
class Vst3StateText
{
public:
    Vst3StateText() = default;

    /** A text whose bytes also go into `destination` as they are read (Base64Decoding). */
    explicit Vst3StateText (Base64Decoding decodingInto) noexcept
        : decoding (decodingInto)
    {}

    void take (std::string_view piece) noexcept
    {
        std::size_t i = 0;
        for (; i < piece.size() && inSize && fault == Fault::none; ++i)
            takeSizeCharacter (piece[i]);
        if (fault != Fault::none)
            return;

        // The Base64 may be 64 MiB long: one lookup a character, in runs between white space,
        // and one more where it is decoded. Past a character outside the form, the rest of the
        // piece cannot change the outcome (see foreign).
        const auto& values = juceBase64Values();
        while (i < piece.size())
        {
            const auto run = i;
            while (i < piece.size() && values[static_cast<unsigned char> (piece[i])] >= 0)
                ++i;
            if (i > run)
            {
                characters += i - run;
                lastValue = static_cast<std::uint32_t> (values[static_cast<unsigned char> (piece[i - 1])]);
                decoding.take (piece.substr (run, i - run), values);
            }
            if (i < piece.size() && ! isSkippedWhiteSpace (piece[i]))
            {
                foreign (Fault::textBase64);
                break;
            }
            ++i;
        }
    }

    void runEnded (bool kept) noexcept
    {
        if (kept && foreignFault.has_value() && fault == Fault::none)
            fault = *foreignFault;
        foreignFault.reset();
        sizeEnded = sizeEnded || (kept && sizeEndedInRun);
        sizeEndedInRun = false;
    }

    bool ranOutOfMemory() const noexcept { return decoding.ranOutOfMemory(); }

    Fault finish() noexcept
    {
        if (fault != Fault::none)
            return fault;
        if (inSize)
            return Fault::textWithoutSize;
        // JUCE writes the bits of the bytes from the lowest up, six to a character; the last
        // character's top bits lie past the last byte, and JUCE writes them as zero.
        const auto bits = size * 8;
        if (characters != (bits + 5) / 6)
            return Fault::textSize;
        const auto bitsPastTheEnd = characters * 6 - bits;
        if (bitsPastTheEnd > 0 && (lastValue >> (6 - bitsPastTheEnd)) != 0)
            return Fault::textBase64;
        return Fault::none;
    }

private:
    void takeSizeCharacter (char c) noexcept
    {
        if (isSkippedWhiteSpace (c))
        {
            sizeEndedInRun = sizeEndedInRun || digits > 0; // JUCE reads no digit after it
        }
        else if (c >= '0' && c <= '9')
        {
            // A run that holds a digit is kept, and so is white space before it in the run.
            if ((digits > 0 && size == 0) || sizeEnded || sizeEndedInRun)
                fault = Fault::textWithoutSize; // a leading zero, which JUCE never writes, or a size in pieces
            // Larger than any state may be, it can never match its characters: no need to read on.
            size =
                std::min<std::uint64_t> (size * 10 + static_cast<std::uint64_t> (c - '0'), std::uint64_t { 1 } << 40);
            ++digits;
        }
        else if (c == '.' && digits > 0)
        {
            inSize = false;
            decoding.begin (size);
        }
        else
        {
            foreign (Fault::textWithoutSize);
        }
    }

    /** A character outside the form: a fault, unless the run it is in is white space that JUCE
        drops. */
    void foreign (Fault faultIfKept) noexcept
    {
        if (! foreignFault.has_value())
            foreignFault = faultIfKept;
    }

    bool inSize = true;
    bool sizeEnded = false; // by white space after its digits, in a kept run
    bool sizeEndedInRun = false; // the same in the run being read
    std::uint64_t size = 0;
    int digits = 0;
    std::uint64_t characters = 0;
    std::uint32_t lastValue = 0;
    std::optional<Fault> foreignFault; // of the run being read
    Fault fault = Fault::none;
    Base64Decoding decoding;
};

/** Follows the document as JUCE's parser builds it and reads the texts JUCE's VST3 host takes:
    those of the root's first child named "IComponent" and its first named "IEditController"
    (juce::XmlElement::getChildByName, which matches regardless of case; getAllSubText, which
    joins every text element inside the child). */
class Vst3StateTexts final : public UntrustedXmlContentObserver
{
public:
    Vst3StateTexts() = default;

    /** Also decodes the component's text into `componentBytes`, made when the text is met, as
        long as its size is no more than `largestSize`. */
    Vst3StateTexts (std::optional<juce::MemoryBlock>& componentBytes, std::uint64_t largestSize) noexcept
        : component (&componentBytes)
        , largestComponent (largestSize)
    {}

    void elementOpened (std::string_view name, int depth) override
    {
        currentDepth = depth;
        if (depth != 2 || reading.has_value())
            return;
        for (const auto text : { Text::component, Text::controller })
            if (! seen[index (text)] && namesMatch (name, tagOf (text)))
            {
                seen[index (text)] = true;
                reading = text;
                current = text == Text::component && component != nullptr
                    ? Vst3StateText (Base64Decoding (component->emplace(), largestComponent))
                    : Vst3StateText();
            }
    }

    void elementClosed() override
    {
        if (currentDepth-- == 2 && reading.has_value())
        {
            if (const auto fault = current.finish(); fault != Fault::none && ! firstFault.has_value())
                firstFault = HostedProcessorStateCheck { fault, *reading, {} };
            componentOutOfMemory = componentOutOfMemory || current.ranOutOfMemory();
            reading.reset();
        }
    }

    void textPiece (std::string_view utf8) override
    {
        if (reading.has_value())
            current.take (utf8);
    }

    void textEnded (bool built) override
    {
        if (reading.has_value())
            current.runEnded (built);
    }

    std::optional<HostedProcessorStateCheck> firstFault;
    bool componentOutOfMemory = false;

private:
    static std::size_t index (Text text) noexcept { return text == Text::component ? 0 : 1; }

    /** As juce::XmlElement::hasTagName compares; the guard allows only ASCII names. */
    static bool namesMatch (std::string_view name, const char* tag) noexcept
    {
        const auto length = static_cast<int> (std::strlen (tag));
        return name.size() == static_cast<std::size_t> (length) &&
            juce::CharacterFunctions::compareIgnoreCaseUpTo (
                juce::CharPointer_UTF8 (name.data()), juce::CharPointer_ASCII (tag), length) == 0;
    }

    std::optional<juce::MemoryBlock>* component = nullptr;
    std::uint64_t largestComponent = 0;
    int currentDepth = 0;
    std::array<bool, 2> seen {};
    std::optional<Text> reading;
    Vst3StateText current;
};

HostedProcessorStateCheck checkVst3State (
    std::string_view state, std::size_t maximumDocumentBytes, Vst3StateTexts& texts) noexcept
{
    const auto header = readBinaryXmlHeader (state);
    if (! header.hasMagicNumber)
        return { Fault::header };
    if (! header.length.has_value() || *header.length <= 0 ||
        static_cast<std::size_t> (*header.length) > state.size() - BinaryXmlHeader::bytes)
        return { Fault::length };

    UntrustedInputBounds bounds;
    bounds.maximumBytes = maximumDocumentBytes;
    // JUCE's VST3 host writes a root and two texts in two elements: a little room, no more.
    bounds.maximumDepth = 4;
    bounds.maximumElements = 64;
    if (const auto xml = checkUntrustedXmlFromBinary (state, bounds, &texts); ! xml.passed())
        return { Fault::xml, Text::component, xml, maximumDocumentBytes };
    return texts.firstFault.value_or (HostedProcessorStateCheck {});
}
} // namespace

juce::String HostedProcessorStateCheck::describe() const
{
    const juce::String textName = tagOf (text);
    switch (fault)
    {
        case Fault::none: return "The state is one the hosted plug-in's format applies as it is.";
        case Fault::header: return "The state does not begin with the header \"VC2!\".";
        case Fault::length: return "The state's length field is not a positive count within its bytes.";
        case Fault::xml:
            return xml.fault == UntrustedInputFault::tooLarge
                ? "The state's XML document is larger than the " + juce::String (maximumDocumentBytes) +
                    " bytes it may hold."
                : "The state's XML document is malformed or exceeds its bounds.";
        case Fault::textWithoutSize:
            return "The state's " + textName + " text does not begin with a size in decimal digits and a '.'.";
        case Fault::textSize:
            return "The state's " + textName + " text gives a size other than the one its Base64 holds.";
        case Fault::textBase64:
            return "The state's " + textName + " text holds a character outside Base64, or bits past its last byte.";
    }
    return "The state has an unknown fault.";
}

HostedProcessorStateCheck checkHostedProcessorState (const juce::String& formatName, std::string_view state) noexcept
{
    if (formatName != vst3FormatName)
        return {};
    Vst3StateTexts texts;
    return checkVst3State (state, HostedPluginConfiguration::maximumProcessorStateSize, texts);
}

Vst3HostStateReading readVst3HostState (std::string_view state, std::size_t maximumDocumentBytes)
{
    Vst3HostStateReading reading;
    // Base64 holds three bytes in four characters: a text giving a larger size than the state's
    // characters can hold fails the check, and no room is made for it.
    const auto characters = std::min (state.size(), maximumDocumentBytes);
    Vst3StateTexts texts (reading.component, std::uint64_t { characters } / 4 * 3 + 3);
    reading.check = checkVst3State (state, maximumDocumentBytes, texts);
    if (texts.componentOutOfMemory && reading.check.passed())
        throw std::bad_alloc();
    if (! reading.check.passed())
        reading.component.reset();
    return reading;
}

} // namespace audio_quorvelin
