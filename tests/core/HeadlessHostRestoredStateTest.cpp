// The state the headless host restores: read no further than the largest state the plug-in
// saves, checked before JUCE's VST3 host parses it, the plug-in's own bytes taken out of it in
// the same pass, and the plug-in's verdict on it found out.

#include "host/HeadlessHostCommandLine.h"
#include "host/ProjectStateRecipes.h"
#include "host/RestoredState.h"
#include "support/HostileHostedStates.h"
#include "support/TemporaryFolder.h"

#include "FixtureProcessors.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace audio_quorvelin::test
{
namespace
{
using Form = host::Vst3HostStateForm;

// A view, not a copy: it is valid only while the block lives. This is why the tests keep the
// blocks they view, such as own and inVst3Form, in the enclosing scope.
std::string_view viewOf (const juce::MemoryBlock& block)
{
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

/** `size` bytes counting up. */
juce::MemoryBlock countingBytes (std::size_t size)
{
    // Bytes of i * 37 + 1 truncated to eight bits vary from one to the next, so a dropped or
    // shifted byte changes any comparison. For example, byte 7 is 260, which truncates to 4.
    juce::MemoryBlock block (size);
    auto* bytes = static_cast<std::uint8_t*> (block.getData());
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t> (i * 37 + 1);
    return block;
}

/** What the plug-in's VST3 wrapper saves of the plug-in's `own` bytes (JuceVST3Component): them,
    a 64-bit zero, `privateData`, its size as a 64-bit count and "JUCEPrivateData". */
juce::MemoryBlock savedByTheWrapper (const juce::MemoryBlock& own, const juce::MemoryBlock& privateData = {})
{
    // The layout built here: own bytes, eight zero bytes, the private data, its size as eight
    // bytes, then the identifier text. Writing a MemoryBlock to the stream writes its raw bytes,
    // and JUCE writes the int64s little-endian.
    juce::MemoryOutputStream saved;
    saved << own;
    saved.writeInt64 (0);
    saved << privateData;
    saved.writeInt64 (static_cast<juce::int64> (privateData.getSize()));
    saved << Form::privateDataIdentifier.data();
    return saved.getMemoryBlock();
}

/** The plug-in's own bytes of a valid project state. */
juce::MemoryBlock projectBytes()
{
    // A failed encoding fails the test through EXPECT_TRUE, but whatever bytes holds is still
    // returned and the caller goes on.
    juce::MemoryBlock bytes;
    juce::String error;
    EXPECT_TRUE (encodePluginProjectState (
        host::makeRoutedProjectState ("scripted-interface", "Scripted Interface", 8, std::nullopt), bytes, error))
        << error;
    return bytes;
}

TEST (HeadlessHostRestoredState, TheLargestStateThePlugInSavesIsTakenWholeAndOneOwnByteMoreIsRefused)
{
    // Exactly maximumEncodedSize own bytes: the largest state the plug-in saves. The same block
    // grows by one byte below.
    auto own = countingBytes (PluginProjectState::maximumEncodedSize);
    {
        // As JUCE's VST3 host keeps it: the form's bound is what its writer makes of the largest
        // state, and the room around the text.
        const auto state = fixtures::juceVst3HostStateOf (savedByTheWrapper (own));
        // Pins the form's bound: the host form of the largest state plus roomAroundTheText must
        // equal largestBytes exactly.
        EXPECT_EQ (state.getSize() + Form::roomAroundTheText, Form::largestBytes);
        juce::String why;
        const auto taken = host::pluginBytesOfVst3State (viewOf (state), why);
        ASSERT_TRUE (taken.has_value()) << why;
        EXPECT_TRUE (*taken == own);
    }
    // One own byte past the bound: the refusal names the taken count, exactly one more than the
    // bound, and reads nothing back.
    own.append ("x", 1);
    const auto state = fixtures::juceVst3HostStateOf (savedByTheWrapper (own));
    juce::String why;
    EXPECT_FALSE (host::pluginBytesOfVst3State (viewOf (state), why).has_value());
    EXPECT_EQ (why,
        "The state's IComponent text holds 93672793 bytes of the plug-in's own, more than the 93672792 bytes of the "
        "largest state it saves.");
}

TEST (HeadlessHostRestoredState, ThePlugInsOwnBytesAreWhatItsWrapperHandsItOrTheStateIsRefusedWithWhatIsWrong)
{
    // countingBytes (40) equals the first 40 of these bytes, so private data cannot be told from
    // own bytes by content. Only the wrapper's size field separates them.
    const auto own = countingBytes (1000);
    // Wraps bytes as JUCE's VST3 host keeps them, copied into a std::string so each case owns its
    // state.
    const auto component = [] (const juce::MemoryBlock& bytes) {
        return std::string (viewOf (fixtures::juceVst3HostStateOf (bytes)));
    };
    auto pastTheText = savedByTheWrapper ({});
    // With own bytes and private data both empty, bytes 0 to 7 are the zero and bytes 8 to 15 the
    // size. Setting byte 8 to 1 makes the little-endian size 1 while no private byte follows.
    pastTheText[8] = 1; // a private-data size past the zero before it
    struct Case
    {
        const char* what;
        std::string state;
        std::optional<juce::MemoryBlock> own; // or the refusal's sentence below
        juce::String refusal = {};
    };
    // A state without the wrapper's trailer is taken whole as own bytes. Every malformed case is
    // refused with one specific sentence and no bytes.
    const Case cases[] = {
        { "as the plug-in's wrapper saves them", component (savedByTheWrapper (own)), own },
        { "with private data, which the wrapper takes off", component (savedByTheWrapper (own, countingBytes (40))),
            own },
        { "without the wrapper's private data: all of them", component (own), own },
        { "the plug-in's own bytes alone", std::string (viewOf (own)), std::nullopt,
            "The state does not begin with the header \"VC2!\"." },
        { "no component text",
            test::inVst3HostForm (test::withJucesXmlHeader ("<VST3PluginState><IEditController>0.</IEditController>"
                                                            "</VST3PluginState>")),
            std::nullopt, "The state holds no IComponent text." },
        { "nothing before the private data", component (savedByTheWrapper ({})), std::nullopt,
            "The state's IComponent text holds nothing of the plug-in's own." },
        { "a private-data size past the text", component (pastTheText), std::nullopt,
            "The state's IComponent text ends in JUCE's private data with a size past the text." },
    };
    // refusal defaults to empty, so a taken state must also leave why empty.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String why;
        const auto taken = host::pluginBytesOfVst3State (c.state, why);
        EXPECT_EQ (taken.has_value(), c.own.has_value()) << why;
        if (taken.has_value() && c.own.has_value())
        {
            EXPECT_TRUE (*taken == *c.own);
        }
        EXPECT_EQ (why, c.refusal);
    }
}

/** A folder of state files. */
struct StateFiles
{
    // The bytes are written as given, with no terminator or header added, and the file is returned
    // for the case tables.
    juce::File write (const juce::String& name, std::string_view bytes) const
    {
        const auto file = folder.getFile().getChildFile (name);
        file.replaceWithData (bytes.data(), bytes.size());
        return file;
    }

    // The files last as long as this folder, and go with it.
    TemporaryFolder folder;
};

TEST (HeadlessHostRestoredState, AFileIsHandedOverInTheFormOfTheWayThePlugInIsReached)
{
    const StateFiles files;
    const auto own = projectBytes();
    // Built from a real project state, so the verdict has decodable own bytes to read.
    const auto inVst3Form = fixtures::juceVst3HostStateOf (savedByTheWrapper (own));
    const auto ownFile = files.write ("own.state", viewOf (own));
    const auto vst3File = files.write ("vst3.state", viewOf (inVst3Form));
    struct Case
    {
        const char* what;
        juce::File file;
        bool inProcess;
        // A string_view of a block that lives in this test's scope; the empty view marks a refused
        // file.
        std::string_view handedOver; // empty: refused with the sentence
        juce::String refusal = {};
    };
    // The cross-VST3 refusal puts the path in front of the same sentence pluginBytesOfVst3State
    // gives for bytes without the header.
    const Case cases[] = {
        { "across VST3, the form JUCE's VST3 host keeps, as it is", vst3File, false, viewOf (inVst3Form) },
        { "in process, the plug-in's own bytes, as they are", ownFile, true, viewOf (own) },
        { "in process, the form JUCE's VST3 host keeps: the bytes its wrapper hands over", vst3File, true,
            viewOf (own) },
        { "across VST3, the plug-in's own bytes", ownFile, false, {},
            "The state in " + ownFile.getFullPathName() +
                " is not one JUCE's VST3 host hands to a plug-in, and nothing of it would reach the plug-in: The "
                "state does not begin with the header \"VC2!\"." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String why;
        const auto state = host::StateToRestore::fromFile (c.file, c.inProcess, why);
        EXPECT_EQ (why, c.refusal);
        ASSERT_EQ (state.has_value(), ! c.handedOver.empty());
        if (! state.has_value())
            continue;
        // Across VST3 the whole host form is handed over; in process only the own bytes are.
        // pluginBytes is the own bytes in every taken case.
        EXPECT_EQ (state->handedOver(), c.handedOver);
        EXPECT_EQ (state->pluginBytes(), viewOf (own)) << "the verdict is read from the plug-in's own bytes";
    }
}

// The command line found the file small enough; it is replaced by one far larger before the
// session reads it (sparse: it takes no disk). The read refuses it without reading a byte of it.
TEST (HeadlessHostRestoredState, AFileReplacedByALargerOneAfterTheCommandLineIsRefusedUnread)
{
    const StateFiles files;
    // A seven-byte file, small enough for the command line's check.
    const auto file = files.write ("state", "a state");
    const auto reading = host::readCommandLine ({ "--in-process", "--state-in=" + file.getFullPathName() });
    ASSERT_EQ (reading.request, host::CommandLineRequest::run) << reading.error;

    const auto larger = files.folder.getFile().getChildFile ("larger");
    larger.create();
    // 1 << 30 is 1073741824 bytes, the size named in the expected sentence. truncate extends the
    // file sparsely, and moveFileTo replaces the checked file, so only the read's own size check
    // stands.
    ASSERT_EQ (::truncate (larger.getFullPathName().toRawUTF8(), off_t (1) << 30), 0);
    ASSERT_TRUE (larger.moveFileTo (file));
    // Both ways of reaching the plug-in must refuse the file with the same sentence.
    for (const bool inProcess : { true, false })
    {
        juce::String why;
        EXPECT_FALSE (host::StateToRestore::fromFile (file, inProcess, why).has_value());
        EXPECT_EQ (why,
            "The state could not be read from " + file.getFullPathName() + ": It is 1073741824 bytes, more than the " +
                juce::String (host::largestStateFileBytes) + " bytes allowed, and was not read.");
    }
}

TEST (HeadlessHostRestoredState, ThePlugInRefusedAStateWhenItsDecoderDoesAndItHandsItBackUnchanged)
{
    const auto taken = projectBytes();
    const std::string refused = "not a project state";
    juce::String decoderSaid;
    // The decoder's words are captured once, so the unchanged-hand-back case compares against
    // exactly them.
    ASSERT_FALSE (decodePluginProjectState (refused.data(), refused.size(), juce::Uuid(), decoderSaid).has_value());
    struct Case
    {
        const char* what;
        std::string handedOver;
        std::optional<juce::MemoryBlock> handedBack; // nothing: it cannot be read back
        juce::String verdict;
        bool readBack = true;
    };
    // A state the decoder takes gets an empty verdict without a read-back. A refused state handed
    // back unchanged gets the decoder's words. A different state handed back gets an empty
    // verdict. A failed read-back gets whyRefused's sentence with the callback's reason after it.
    const Case cases[] = {
        { "a state its decoder takes, found out without reading it back", std::string (viewOf (taken)), taken, {},
            false },
        { "a state its decoder refuses, handed back unchanged", refused,
            juce::MemoryBlock (refused.data(), refused.size()), decoderSaid },
        { "a state its decoder refuses, and another handed back: a plug-in that takes more", refused, taken, {} },
        { "a state its decoder refuses that cannot be read back", refused, std::nullopt,
            "its state could not be read back to find out whether it took it: the plug-in saved nothing" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        bool readBack = false;
        // The callback stands in for reading the state back from the plug-in. It records that it
        // ran, and sets why only when there is nothing to hand back.
        const auto verdict = host::whyRefused (c.handedOver, [&] (juce::String& why) {
            readBack = true;
            if (! c.handedBack.has_value())
                why = "the plug-in saved nothing";
            return c.handedBack;
        });
        EXPECT_EQ (verdict, c.verdict);
        EXPECT_EQ (readBack, c.readBack);
    }
}

} // namespace
} // namespace audio_quorvelin::test
