// Every reader of outside XML given the costliest shapes its bounds let through, at each bound
// and one step past it: read, or refused with the reader's sentence. Sizes stay at a few MB: the
// readers' time at their full size bounds (up to 96 MiB) is the readers benchmark's to show.
#include "StateTestValues.h"
#include "hosting/HostedProcessorStateCheck.h"
#include "hosting/PluginScanner.h"
#include "hosting/ScanWorkerProtocol.h"
#include "state/PresetText.h"
#include "support/CostlyXml.h"
#include "support/HostileHostedStates.h"
#include "support/TemporaryFolder.h"
#include "untrusted/UntrustedXml.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using test::CostlyPluginListShape;
using test::CostlyXmlShape;

// A decimal megabyte (1,000,000 bytes), not a mebibyte, used as the size bound of the hosted-state
// limits below.
constexpr std::size_t megabyte = 1000000;
// The outcome every helper returns when its reader accepts the input, so each case compares a
// single string whether it was read or refused.
const std::string read = "read";
// The hosted-state check's sentence for a value or text past 4,096 references; here 4,097 "&amp;"
// in an attribute and 4,097 references in a text both give it.
const std::string tooManyReferences = "A value of the input holds more character references than allowed.";

// Concatenates piece times times, and gives an empty string when times is 0; the tests use it to
// build runs such as 4,097 "&amp;" references or the nested "<a>" openings and closings.
std::string repeated (const std::string& piece, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// One row of a bound test: a label printed when the expectation fails, the input bytes, and the
// expected outcome string.
struct ReaderCase
{
    const char* what;
    std::string bytes;
    std::string outcome; // read, or the reader's sentence
};

/** What JUCE's VST3 host reads of a hosted plug-in's state, once the state check passed it. */
std::string hostedStateOutcome (const std::string& document)
{
    // The document is first put into the form JUCE's VST3 host hands over, and the state check
    // runs on that, so JUCE's own parser below only ever sees what the check passed.
    const auto state = test::inVst3HostForm (document);
    // An XML fault reports the untrusted-XML reader's own sentence, and any other fault the
    // check's description, so the cases can expect either kind of sentence.
    if (const auto check = checkHostedProcessorState ("VST3", state); ! check.passed())
        return (check.fault == HostedProcessorStateFault::xml ? toString (check.xml.fault) : check.describe())
            .toStdString();
    // getXmlFromBinary gives null when it cannot make an element of the bytes, which is reported
    // apart from the check's sentences.
    return juce::AudioProcessor::getXmlFromBinary (state.data(), static_cast<int> (state.size())) != nullptr
        ? read
        : "JUCE's reader refused it";
}

TEST (CostlyXmlReaders, TheHostedStateAtEachBound)
{
    // At most 4 levels and 64 elements and attributes: JUCE's VST3 host writes 3 in 2 levels.
    const test::CostlyXmlLimits atTheBounds { megabyte, 4, 64, 4096 };
    // Each variant changes one field of atTheBounds (depth 4 to 5, elements 64 to 65), so its case
    // goes past exactly one bound while the others stay at theirs.
    auto oneLevelDeeper = atTheBounds;
    oneLevelDeeper.depth = 5;
    auto oneElementMore = atTheBounds;
    oneElementMore.elements = 65;
    // Each bound appears once at its value, expected to be read, and once one step past it,
    // expected to be refused with the reader's sentence.
    const ReaderCase cases[] = {
        { "values of 4,096 references",
            test::costlyXmlDocument (CostlyXmlShape::referenceDenseValues, atTheBounds, "VST3PluginState"), read },
        { "one element more", test::costlyXmlDocument (CostlyXmlShape::shortValues, oneElementMore, "VST3PluginState"),
            "The input holds more records than allowed." },
        { "texts of 4,096 references",
            test::costlyXmlDocument (CostlyXmlShape::referenceDenseText, atTheBounds, "VST3PluginState"), read },
        { "4,096 references among 4 MB of one attribute value",
            "<VST3PluginState a=\"" + test::referencesAmongText (4096, 1000) + "\"/>", read },
        { "4,097 references in a value", "<VST3PluginState a=\"" + repeated ("&amp;", 4097) + "\"/>",
            tooManyReferences },
        { "4,097 references in a text",
            "<VST3PluginState>" + test::referencesAmongText (4097, 1) + "</VST3PluginState>", tooManyReferences },
        { "nesting at the depth bound",
            test::costlyXmlDocument (CostlyXmlShape::nestingAtDepthBound, atTheBounds, "VST3PluginState"), read },
        { "one level deeper",
            test::costlyXmlDocument (CostlyXmlShape::nestingAtDepthBound, oneLevelDeeper, "VST3PluginState"),
            "The input is nested deeper than allowed." },
    };
    // The label goes into the failure message so a failing row can be told from the rest.
    for (const auto& c : cases)
        EXPECT_EQ (hostedStateOutcome (c.bytes), c.outcome) << c.what;
}

/** The scanner's reading of its cache file at start. */
std::string pluginListOutcome (const std::string& bytes)
{
    // A fresh folder per call keeps one case's cache file from reaching the next case's scanner.
    test::TemporaryFolder folder { "zq-costly-list-" };
    PluginScanner::Settings settings;
    // The pedal file also lives in the temporary folder, so the scanner writes nothing outside it.
    settings.cacheFile = folder.getFile().getChildFile ("hosted-plugin-inventory.xml");
    settings.deadMansPedalFile = folder.getFile().getChildFile ("pedal.txt");
    // The bytes must be in the cache file before the scanner is built, since its reading of the
    // cache at start is what is tested.
    settings.cacheFile.replaceWithData (bytes.data(), bytes.size());
    const auto snapshot = PluginScanner (settings, nullptr).getSnapshot();
    // A refused cache leaves restoredFromCache false, and the status message then carries the
    // refusal sentence.
    return snapshot.restoredFromCache ? read : snapshot.status.message.toStdString();
}

TEST (CostlyXmlReaders, ThePluginListAtEachBound)
{
    // The scanner gives this one sentence whichever bound a cache passes, so every refused case
    // expects it.
    const std::string refused = "The saved plug-in cache is malformed and was retained without being applied.";
    // Root, KNOWNPLUGINS and PLUGIN make three levels, and levels - 3 nested "<a>" elements fill
    // the rest: nested (8) puts 5 "<a>" inside PLUGIN for 8 levels in all, and nested (9) reaches
    // 9.
    const auto nested = [] (int levels) {
        return "<ZYK_QUORVELIN_PLUGIN_CACHE schemaVersion=\"2\"><KNOWNPLUGINS><PLUGIN format=\"VST3\" file=\"/a.vst3\">" +
            repeated ("<a>", static_cast<std::size_t> (levels - 3)) +
            repeated ("</a>", static_cast<std::size_t> (levels - 3)) +
            "</PLUGIN></KNOWNPLUGINS><CANDIDATE_FINGERPRINTS/></ZYK_QUORVELIN_PLUGIN_CACHE>";
    };
    // Each of the three lists is refused at 16,385 entries; 64 plug-ins each named by 4,096
    // references are still read, so the reference bound applies to each value rather than to the
    // whole document.
    const ReaderCase cases[] = {
        { "16,384 plug-ins", test::costlyPluginList (CostlyPluginListShape::plugins, 16384), read },
        { "16,385 plug-ins", test::costlyPluginList (CostlyPluginListShape::plugins, 16385), refused },
        { "16,385 blacklisted files", test::costlyPluginList (CostlyPluginListShape::blacklistedFiles, 16385),
            refused },
        { "16,385 candidates", test::costlyPluginList (CostlyPluginListShape::candidates, 16385), refused },
        { "plug-ins named by 4,096 references", test::costlyPluginList (CostlyPluginListShape::plugins, 64, 4096),
            read },
        { "a plug-in named by 4,097", test::costlyPluginList (CostlyPluginListShape::plugins, 1, 4097), refused },
        { "nesting at the depth bound", nested (8), read },
        { "one level deeper", nested (9), refused },
    };
    for (const auto& c : cases)
        EXPECT_EQ (pluginListOutcome (c.bytes), c.outcome) << c.what;
}

/** As the profile repository reads a preset file. */
std::string presetOutcome (const std::string& bytes)
{
    juce::String error;
    const auto preset =
        deserialiseRoutingPresetFromXml (juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size())), error);
    // An empty optional means refusal, and error then holds the preset reader's sentence.
    return preset.has_value() ? read : error.toStdString();
}

TEST (CostlyXmlReaders, APresetAtEachBound)
{
    // The preset reader's one sentence for every malformed input, whichever bound it passes.
    const std::string refused = "The routing preset XML is malformed.";
    juce::String error;
    auto preset = test::fullPreset();
    // Each "&" is written as "&amp;", so the device name becomes a value of
    // maximumDeviceTextLength references, which the first case names as 4,096.
    preset.selectedDeviceLastKnownDisplayName =
        juce::String::repeatedString ("&", RoutingPreset::maximumDeviceTextLength);
    const auto valid = serialiseRoutingPresetToXml (preset, error)->toStdString();
    // The offset just past ` name="` (7 characters), so an insertion there lands at the start of
    // the first name attribute's value.
    const auto name = valid.find (" name=\"") + 7;
    // The deepest records: preset > hosted setup > topology > bus.
    const auto bus = valid.find ("<inputBus ");
    // Without this assert, busEnd would search from npos and the replacements below would hit the
    // wrong place.
    ASSERT_NE (bus, std::string::npos);
    // busEnd is the first "/>" after the bus, the end of its self-closing tag; replacing those 2
    // characters with "></inputBus>" gives the same tree, while "><a/></inputBus>" adds one child
    // below it.
    const auto busEnd = valid.find ("/>", bus);
    const ReaderCase cases[] = {
        { "a device name of 4,096 references", valid, read },
        { "a name of 4,097 references", std::string (valid).insert (name, repeated ("&amp;", 4097)), refused },
        { "a record one level below the deepest", std::string (valid).replace (busEnd, 2, "><a/></inputBus>"),
            refused },
        { "a record at the deepest level", std::string (valid).replace (busEnd, 2, "></inputBus>"), read },
    };
    for (const auto& c : cases)
        EXPECT_EQ (presetOutcome (c.bytes), c.outcome) << c.what;
}

TEST (CostlyXmlReaders, EmptyCdataSectionsCountAgainstEachBound)
{
    // JUCE's parser makes a text element of every CDATA section, an empty one too: the root and
    // 63 of them reach the hosted state's bound of 64 nodes, and a preset's (1,048,576) is
    // reached in 12 MB. One more never reaches JUCE.
    const auto sections = [] (const std::string& root, std::size_t count) {
        // Each empty "<![CDATA[]]>" becomes a node of its own, so count sections plus the root
        // make count + 1 nodes.
        return "<" + root + ">" + repeated ("<![CDATA[]]>", count) + "</" + root + ">";
    };
    // The root plus 63 sections makes 64 nodes, the bound; 64 sections make 65 and are refused.
    EXPECT_EQ (hostedStateOutcome (sections ("VST3PluginState", 63)), read);
    EXPECT_EQ (hostedStateOutcome (sections ("VST3PluginState", 64)), "The input holds more records than allowed.");

    // The preset's own bounds, so maximumElements - 1 sections plus the root sit exactly at its
    // element bound.
    const auto bounds = presetTextInputBounds();
    EXPECT_TRUE (
        checkUntrustedXml (sections ("zykQuorvelinRoutingPreset", bounds.maximumElements - 1), bounds).passed());
    const auto past = sections ("zykQuorvelinRoutingPreset", bounds.maximumElements);
    // Checking directly shows which bound refused the input; the preset reader itself reports only
    // its general sentence.
    EXPECT_EQ (checkUntrustedXml (past, bounds).fault, UntrustedInputFault::tooManyElements);
    EXPECT_EQ (presetOutcome (past), "The routing preset XML is malformed.");
}

/** The scanner's reading of one reply of its scan worker. */
std::string scanReplyOutcome (const std::string& bytes)
{
    // Only a results message counts as read; every other kind maps to "failed", so the test does
    // not tell those kinds apart.
    return readScanWorkerMessage (juce::MemoryBlock (bytes.data(), bytes.size())).kind ==
            ScanWorkerMessage::Kind::results
        ? read
        : "failed";
}

TEST (CostlyXmlReaders, AScanReplyAtEachBound)
{
    // Must match the string scanReplyOutcome returns for anything other than results.
    const std::string failed = "failed";
    const auto reply = [] (const std::string& descriptions) {
        return "<PLUGIN_SCAN_RESULTS>" + descriptions + "</PLUGIN_SCAN_RESULTS>";
    };
    // The root and 21,845 descriptions of two attributes: 65,536 elements.
    const auto descriptions = [] (std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i)
            out += "<PLUGIN format=\"VST3\" file=\"/" + std::to_string (i) + "\"/>";
        return out;
    };
    const ReaderCase cases[] = {
        { "65,536 elements", reply (descriptions (21845)), read },
        { "one more", reply (descriptions (21845) + "<PLUGIN/>"), failed },
        { "a description named by 4,096 references",
            reply ("<PLUGIN name=\"" + repeated ("&amp;", 4096) + "\" format=\"VST3\"/>"), read },
        { "by 4,097", reply ("<PLUGIN name=\"" + repeated ("&amp;", 4097) + "\" format=\"VST3\"/>"), failed },
    };
    for (const auto& c : cases)
        EXPECT_EQ (scanReplyOutcome (c.bytes), c.outcome) << c.what;
}

} // namespace
} // namespace audio_quorvelin
