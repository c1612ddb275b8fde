/*
 * Holds checkHostedProcessorState and readVst3HostState to the reading of JUCE's own VST3 host.
 * States are written with JUCE's copyXmlToBinary or by hand in the host's form, and
 * appliedByJucesVst3Host decodes each one as JUCE's setStateInformation would.
 * expectReadAsTheCheckAndJucesHostRead links the two functions: the reading's fault must equal the
 * check's, and on a pass its component bytes must equal JUCE's. The tests require that the check
 * passes genuine and tolerated states, refuses the rest with a set fault, text and sentence, and
 * treats white space as JUCE's host does. They also cover the largest allowed state and the
 * document bound a reading is given.
 */
#include "hosting/HostedProcessorStateCheck.h"
#include "hosting/HostedPluginConfiguration.h"
#include "support/HostileHostedStates.h"

#include "FixtureProcessors.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using Fault = HostedProcessorStateFault;
using Text = HostedProcessorStateText;

std::string bytesOf (const juce::MemoryBlock& block)
{
    // The length is passed explicitly, so the copy keeps embedded NUL bytes.
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

/** `size` bytes counting up from `first`. */
juce::MemoryBlock countingBytes (std::size_t size, int first = 1)
{
    juce::MemoryBlock block (size);
    for (std::size_t i = 0; i < size; ++i)
        block[i] = static_cast<char> (first + static_cast<int> (i) * 37);
    return block;
}

/** A state as JUCE's VST3 host writes it (juce::AudioProcessor::copyXmlToBinary), with these
    component and controller bytes. */
std::string writtenByJuce (const juce::MemoryBlock& component, const std::optional<juce::MemoryBlock>& controller = {})
{
    juce::XmlElement state ("VST3PluginState");
    // IComponent is always written; IEditController is written only when controller bytes are
    // given, so a call without them yields a one-child state.
    state.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    if (controller.has_value())
        state.createNewChildElement ("IEditController")->addTextElement (controller->toBase64Encoding());
    juce::MemoryBlock written;
    // JUCE frames the XML in binary form; later tests rely on that framing being 8 bytes of header
    // before the document and one NUL after it.
    juce::AudioProcessor::copyXmlToBinary (state, written);
    return bytesOf (written);
}

/** A document with this inside its root, in the VST3 host's form. */
std::string withInside (const std::string& inside)
{
    return test::inVst3HostForm (test::withJucesXmlHeader ("<VST3PluginState>" + inside + "</VST3PluginState>"));
}

std::string component (const std::string& text) { return withInside ("<IComponent>" + text + "</IComponent>"); }

std::string withLengthField (std::string state, std::uint32_t length)
{
    // Writes the length little-endian into bytes 4 to 7, just after the four-byte magic; a length
    // of 0x0102 becomes 02 01 00 00.
    for (std::size_t i = 0; i < 4; ++i)
        state[4 + i] = static_cast<char> ((length >> (8 * i)) & 0xff);
    return state;
}

/** What JUCE's VST3 host hands the plug-in as its component's state (setStateInformation:
    getXmlFromBinary, the first child named "IComponent", fromBase64Encoding of all its text), or
    nothing when it hands over none. */
std::optional<juce::MemoryBlock> appliedByJucesVst3Host (const std::string& state)
{
    // A null document, a missing IComponent child and text that fromBase64Encoding rejects all
    // give nullopt, meaning the host applies nothing.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.data(), static_cast<int> (state.size()));
    const auto* child = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock applied;
    if (child == nullptr || ! applied.fromBase64Encoding (child->getAllSubText()))
        return std::nullopt;
    return applied;
}

/** The reading of a hosted plug-in's state under its bound: passed as the check passes it, and
    with the component's bytes JUCE's VST3 host applies. */
void expectReadAsTheCheckAndJucesHostRead (const std::string& state)
{
    // The reading is bound by the configuration's largest state size, the bound the check is
    // expected to apply itself, so the two faults must agree.
    const auto reading = readVst3HostState (state, HostedPluginConfiguration::maximumProcessorStateSize);
    const auto check = checkHostedProcessorState ("VST3", state);
    EXPECT_EQ (reading.check.fault, check.fault);
    // A refused state must yield no component bytes from the reading.
    if (! check.passed())
    {
        EXPECT_FALSE (reading.component.has_value());
        return;
    }
    // Compared as bytes: JUCE's MemoryBlock::operator== hands memcmp the null data of an empty block.
    const auto bytes = [] (const std::optional<juce::MemoryBlock>& block) -> std::optional<std::string> {
        if (! block.has_value())
            return std::nullopt;
        if (block->isEmpty())
            return std::string();
        return std::string (static_cast<const char*> (block->getData()), block->getSize());
    };
    // On a pass the reading must produce exactly what JUCE's host would apply, absence included.
    EXPECT_EQ (bytes (reading.component), bytes (appliedByJucesVst3Host (state)))
        << "the bytes JUCE's VST3 host applies";
}

TEST (HostedProcessorStateCheck, PassesEveryStateJucesVst3HostWritesAndWhatItReadsAlike)
{
    struct Case
    {
        const char* what;
        std::string state;
    };
    std::vector<Case> cases;
    // Every length of the last group of Base64 characters, both texts.
    for (std::size_t size = 0; size <= 7; ++size)
        cases.push_back ({ "JUCE's writer", writtenByJuce (countingBytes (size), countingBytes (7 - size, 200)) });
    // A 1000-byte sample makes a genuine state much larger than the others in this list.
    const auto fixture = fixtures::juceVst3HostStateOf (fixtures::gainFixtureStateWithSample (countingBytes (1000)));
    const auto five = countingBytes (5).toBase64Encoding().toStdString(); // "5." and 7 characters
    // These are the seven Base64 characters after "5.", cut into pieces below so the text is
    // spread over several nodes.
    const auto characters = five.substr (2);
    cases.insert (cases.end(),
        {
            { "the gain fixture's state with a sample", bytesOf (fixture) },
            { "a plug-in that saves no state", withInside ("") },
            { "the text in pieces JUCE joins (CDATA, a comment, references)",
                component ("&#53;.<![CDATA[" + characters.substr (0, 3) + "]]>" + characters.substr (3, 2) +
                    "<!-- c -->" + characters.substr (5)) },
            { "the text inside elements, with white space JUCE drops",
                component ("\n  <a>5.</a>\n  <b>" + characters + "</b>\n") },
            { "other children and attributes, which JUCE's host ignores",
                test::inVst3HostForm (
                    "<Other a=\"1\"><IComponent>" + five + "</IComponent><IComponent>x</IComponent><x/></Other>") },
            { "bytes after the document, which JUCE's reader ignores", component (five) + "trailing" },
            { "no NUL after the document", component (five).substr (0, component (five).size() - 1) },
            { "64 nodes, CDATA sections included",
                withInside ("<IComponent>" + five + "</IComponent>" + test::repeatedText ("<![CDATA[]]>", 61)) },
        });
    // Every case must pass the check, and its reading must also agree with what JUCE's host
    // applies.
    for (const auto& c : cases)
    {
        const auto check = checkHostedProcessorState ("VST3", c.state);
        EXPECT_TRUE (check.passed()) << c.what << ": " << check.describe();
        // The trace covers the reading comparison below; the expectation above already names the
        // case in its message.
        SCOPED_TRACE (c.what);
        expectReadAsTheCheckAndJucesHostRead (c.state);
    }
}

TEST (HostedProcessorStateCheck, RefusesEachPartJucesVst3HostDoesNotApplyAsWrittenWithItsSentence)
{
    struct Case
    {
        const char* what;
        std::string state;
        Fault fault;
        Text text = Text::component;
    };
    const auto five = countingBytes (5).toBase64Encoding().toStdString();
    const auto genuine = writtenByJuce (countingBytes (5));
    // Drops the 8-byte header and the trailing NUL, leaving the bare XML, which must fail on its
    // header.
    const auto document = genuine.substr (8, genuine.size() - 9);
    const auto cdata = test::repeatedText ("<![CDATA[]]>", 61); // with the root, the text and its element: 64 nodes
    // The length cases are counted from the header: after its 8 bytes a state has size - 8 bytes
    // left, so a 100-byte state allows at most 92 and size - 7, here 93, is one past. 0xfffffff0,
    // read as a signed count, is -16.
    const Case cases[] = {
        { "three bytes", "VC2", Fault::header },
        { "another magic number", "VC3!" + genuine.substr (4), Fault::header },
        { "the document alone", document, Fault::header },
        { "a length field cut off", genuine.substr (0, 7), Fault::length },
        { "no byte after the length field", genuine.substr (0, 8), Fault::length },
        { "a length of 0", withLengthField (genuine, 0), Fault::length },
        { "a negative length", withLengthField (genuine, 0xfffffff0u), Fault::length },
        { "a length one past the bytes", withLengthField (genuine, static_cast<std::uint32_t> (genuine.size() - 7)),
            Fault::length },
        { "a document JUCE's parser must not see", test::hostileVst3States()[0].state, Fault::xml },
        { "65 nodes, CDATA sections included",
            withInside ("<IComponent>" + five + "</IComponent>" + cdata + "<![CDATA[]]>"), Fault::xml },
        { "2000000000.", component ("2000000000."), Fault::textSize },
        { "-2.", component ("-2."), Fault::textWithoutSize },
        { "no '.'", component (five.substr (2)), Fault::textWithoutSize },
        { "no text", withInside ("<IComponent/>"), Fault::textWithoutSize },
        { "a leading zero", component ("0" + five), Fault::textWithoutSize },
        { "white space after a leading zero", component (" 0" + five), Fault::textWithoutSize },
        { "a character too few", component (five.substr (0, five.size() - 1)), Fault::textSize },
        { "a character too many", component (five + "A"), Fault::textSize },
        { "RFC 4648 Base64 with its padding", component ("5.AQIDBAU="), Fault::textBase64 },
        { "a character outside JUCE's alphabet", component ("5./" + five.substr (3)), Fault::textBase64 },
        { "bits past the last byte", component ("5." + five.substr (2, 6) + "+"), Fault::textBase64 },
        { "the text JUCE reads first, named in another case",
            withInside ("<icomponent>5.</icomponent><IComponent>" + five + "</IComponent>"), Fault::textSize },
        { "the controller's text",
            withInside ("<IComponent>" + five + "</IComponent><IEditController>2000000000.</IEditController>"),
            Fault::textSize, Text::controller },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto check = checkHostedProcessorState ("VST3", c.state);
        EXPECT_EQ (check.fault, c.fault) << check.describe();
        // Header, length and XML faults concern the state as a whole, so the text field is
        // compared only for faults in a component or controller text.
        if (c.fault != Fault::xml && c.fault != Fault::header && c.fault != Fault::length)
        {
            EXPECT_EQ (check.text, c.text);
        }
        // The same bytes must pass under "AudioUnit", so every refusal above is specific to VST3.
        EXPECT_TRUE (checkHostedProcessorState ("AudioUnit", c.state).passed()) << "its host code parses nothing";
        expectReadAsTheCheckAndJucesHostRead (c.state);
    }

    // Builds a check by hand, so each fault's sentence is fixed without needing a state that
    // produces it.
    const auto sentenceOf = [] (Fault fault, Text text = Text::component) {
        HostedProcessorStateCheck check;
        check.fault = fault;
        check.text = text;
        return check.describe();
    };
    EXPECT_EQ (sentenceOf (Fault::header), "The state does not begin with the header \"VC2!\".");
    EXPECT_EQ (sentenceOf (Fault::length), "The state's length field is not a positive count within its bytes.");
    EXPECT_EQ (sentenceOf (Fault::xml), "The state's XML document is malformed or exceeds its bounds.");
    // The text field picks the element name in the sentence: IEditController here, IComponent by
    // default.
    EXPECT_EQ (sentenceOf (Fault::textWithoutSize, Text::controller),
        "The state's IEditController text does not begin with a size in decimal digits and a '.'.");
    EXPECT_EQ (
        sentenceOf (Fault::textSize), "The state's IComponent text gives a size other than the one its Base64 holds.");
    EXPECT_EQ (sentenceOf (Fault::textBase64),
        "The state's IComponent text holds a character outside Base64, or bits past its last byte.");
}

TEST (HostedProcessorStateCheck, PassesWhiteSpaceExactlyWhereJucesVst3HostSkipsIt)
{
    struct Case
    {
        const char* what;
        std::string text; // of the component; "<size>" and "<chars>" stand for the ten bytes' own
        bool passes;
        bool jucesHostAppliesTheBytes;
    };
    // Ten counting bytes give a size of two digits, so the cases can put white space between the
    // digits as well as around them.
    const auto bytes = countingBytes (10);
    const auto written = bytes.toBase64Encoding().toStdString(); // "10." and 14 characters
    const auto chars = written.substr (3);
    // Each case records whether the check passes and whether JUCE's host applies the ten bytes.
    // The last four are applied by JUCE but refused, because JUCE never writes them. No case
    // passes the check unless JUCE applies its bytes.
    const Case cases[] = {
        { "as JUCE writes it", written, true, true },
        { "a leading space", " " + written, true, true },
        { "a trailing line feed", written + "\n", true, true },
        { "pretty-printed: on a line of its own, indented", "\n    " + written + "\n  ", true, true },
        { "a carriage return and a line feed after", written + "\r\n", true, true },
        { "each white space character before the size", "\t\n\v\f\r 10." + chars, true, true },
        { "white space between the size and the '.'", "10 \t." + chars, true, true },
        { "the Base64 broken into lines", "10.\n" + chars.substr (0, 8) + "\n  " + chars.substr (8) + "\n", true,
            true },
        { "white space in every piece JUCE joins",
            " 1<!-- c -->0 .<![CDATA[ " + chars.substr (0, 4) + "\t]]>" + chars.substr (4) + "&#10;", true, true },
        // White space in a text JUCE's parser drops is no white space of the text.
        { "the size in two elements and white space JUCE drops between them", "<a>1</a>\n <b>0." + chars + "</b>", true,
            true },
        { "white space inside the size", "1 0." + chars, false, false },
        { "white space inside the size, in a text JUCE keeps", "<a>1</a><b> 0." + chars + "</b>", false, false },
        { "a no-break space before the size", "\xc2\xa0" + written, false, false },
        { "white space with no size", " ." + chars, false, false },
        { "white space before a signed size (JUCE's host throws std::bad_alloc for a negative one)", " -0." + chars,
            false, false },
        { "a no-break space among the characters, which is no white space of the size either",
            "10." + chars.substr (0, 4) + "\xc2\xa0" + chars.substr (4), false, true },
        { "a '+' before the size, which JUCE reads alike but never writes", "+" + written, false, true },
        { "a '!' among the characters, which JUCE skips but never writes",
            "10." + chars.substr (0, 4) + "!" + chars.substr (4), false, true },
        { "white space and a character too many, which JUCE reads alike but never writes", " " + written + "A\n", false,
            true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Every case text becomes the body of the IComponent element in an otherwise genuine
        // state.
        const auto state = component (c.text);
        const auto check = checkHostedProcessorState ("VST3", state);
        EXPECT_EQ (check.passed(), c.passes) << check.describe();
        const auto applied = appliedByJucesVst3Host (state);
        // The bytes JUCE applies must equal the ten exactly; the host decoding something else
        // counts as not applying them.
        EXPECT_EQ (applied.has_value() && *applied == bytes, c.jucesHostAppliesTheBytes);
        expectReadAsTheCheckAndJucesHostRead (state);
    }
}

TEST (HostedProcessorStateCheck, UnappliedStatesAreRefusedWithTheirSentences)
{
    // A genuine state built from an empty sample, which must itself pass before its altered forms
    // are tried.
    const auto genuine = bytesOf (fixtures::juceVst3HostStateOf (fixtures::gainFixtureStateWithSample ({})));
    ASSERT_TRUE (checkHostedProcessorState ("VST3", genuine).passed());
    // Each altered state comes with the exact sentence its refusal must give.
    for (const auto& hostile : test::unappliedVst3States (genuine))
        EXPECT_EQ (checkHostedProcessorState ("VST3", hostile.state).describe(), juce::String (hostile.refusal))
            << hostile.what;
    // The first altered state must be 119 bytes long, as the state JUCE writes is.
    EXPECT_EQ (test::unappliedVst3States (genuine).front().state.size(), 119u) << "as the state JUCE writes";
}

/** A VST3 state as JUCE's host writes it, of exactly `bytes` bytes: its component's text as long
    as the room allows, and a comment filling what is left. */
std::string vst3StateOfExactly (std::size_t bytes)
{
    const std::string open = "<VST3PluginState><!--", middle = "--><IComponent>",
                      close = "</IComponent></VST3PluginState>";
    // The room is what the root, the comment markers and the IComponent tags leave of the
    // requested size.
    const auto room = bytes - test::inVst3HostForm (open + middle + close).size();
    // The zero-filled payload is three quarters of the room, less 32 bytes; room 1000 gives 718
    // bytes. Its Base64 text runs about four characters to three bytes, and with its size prefix
    // it fits the room.
    const auto text = juce::MemoryBlock (room / 4 * 3 - 32, true).toBase64Encoding().toStdString();
    // Filling the comment with 'x' makes up the exact size.
    return test::inVst3HostForm (open + std::string (room - text.size(), 'x') + middle + text + close);
}

TEST (HostedProcessorStateCheck, AVst3StateOfTheLargestSizeAStateMayHaveIsCheckedAndPasses)
{
    // The check bounds the document inside the state by the state's own bound, so no state
    // that a configuration may hold is refused for its size; one byte more never reaches it,
    // since the configuration refuses that state first.
    constexpr auto largest = HostedPluginConfiguration::maximumProcessorStateSize;
    const auto state = vst3StateOfExactly (largest);
    // The helper's arithmetic must land on the exact size, or the test below would check a
    // different state.
    ASSERT_EQ (state.size(), largest);
    const auto check = checkHostedProcessorState ("VST3", state);
    EXPECT_TRUE (check.passed()) << check.describe();
    // One byte past the largest size is refused by the configuration, so the check never meets it.
    EXPECT_FALSE (HostedPluginConfiguration::isProcessorStateSizeAllowed (largest + 1));
}

TEST (HostedProcessorStateCheck, AReadingHoldsTheDocumentToTheBoundItIsGivenAndSaysWhichWhenItIsLarger)
{
    const auto state = writtenByJuce (countingBytes (1000));
    const auto document = state.size() - 9; // less the header and the NUL
    // A bound equal to the document's size passes, and one byte less must refuse.
    for (const auto bound : { document, document - 1 })
    {
        const auto reading = readVst3HostState (state, bound);
        EXPECT_EQ (reading.check.passed(), bound == document) << bound;
        EXPECT_EQ (reading.component.has_value(), bound == document);
        if (bound < document)
        {
            // The refusal sentence names the bound it was given, here one byte short of the
            // document.
            EXPECT_EQ (reading.check.describe(),
                "The state's XML document is larger than the " + juce::String (bound) + " bytes it may hold.");
        }
    }
}

} // namespace
} // namespace audio_quorvelin
