// Writes the seed corpus of every fuzz target from our own writers:
//   zq_fuzz_seeds <folder>   (the repository keeps its output in fuzz/corpus)
#include "FuzzSupport.h"
#include "hosting/DeadMansPedal.h"
#include "hosting/HostedPluginConfiguration.h"
#include "routing/RoutingConfiguration.h"
#include "state/PluginProjectState.h"
#include "state/RoutingPreset.h"
#include "state/UserInterfacePreferences.h"
#include "tests/state/StateFixtureTrees.h"
#include "tests/support/CostlyXml.h"
#include "tests/support/HostileHostedStates.h"
#include "tests/support/HostileJson.h"

#include <iostream>

namespace
{
using namespace audio_quorvelin;

// Builds a fixed UUID from n by padding the hex of 0x10000000 + n with zeros to 32 digits, so
// every run writes the same seeds. For n = 1 the hex is "10000001", which becomes 24 zeros and
// then those 8 digits; the offset keeps the hex at eight digits for every small n.
juce::Uuid uuidOf (int n) { return juce::Uuid (juce::String::toHexString (0x10000000 + n).paddedLeft ('0', 32)); }

// A routing with two logical channels, one group, one processor slot and three connections, whose
// UUIDs refer to one another, so the routing seeds start from a state the strict reader accepts.
RoutingConfiguration sampleRouting()
{
    RoutingConfiguration routing;
    // The first channel has a label in its last field; the second has a non-ASCII UTF-8 name and
    // std::nullopt there, so the seed holds both the present and the absent case.
    routing.logicalChannels.push_back ({ uuidOf (1), "Low E", true, 0, juce::String ("String 6") });
    routing.logicalChannels.push_back (
        { uuidOf (2), juce::String (juce::CharPointer_UTF8 ("DI \xc3\xa9 \xf0\x9f\x8e\xb8")), false, 1, std::nullopt });
    // The group lists channels 1 and 2 by the UUIDs given to them above; a UUID that matched no
    // channel would make the group name nothing.
    routing.channelGroups.push_back ({ uuidOf (11), "Strings", 0, { uuidOf (1), uuidOf (2) } });
    // Slot 50 is the one that the hosted endpoint below and the output mappings in sampleHosted
    // both name.
    routing.processorSlots.push_back (uuidOf (50));

    HostedProcessorInputEndpoint hosted;
    hosted.processorSlotUuid = uuidOf (50);
    hosted.busIndex = 0;
    hosted.channelIndex = 1;
    hosted.lastKnownBusLabel = "Main In";

    // Two connections come from channels 0 and 1 of the same physical device and go into logical
    // channel 1, with their last two fields differing.
    routing.connections.push_back ({ uuidOf (101), PhysicalInputEndpoint { "AppleUSBAudioEngine:Zyk:1", 0 },
        LogicalChannelInputEndpoint { uuidOf (1) }, true, 0 });
    routing.connections.push_back ({ uuidOf (102), PhysicalInputEndpoint { "AppleUSBAudioEngine:Zyk:1", 1 },
        LogicalChannelInputEndpoint { uuidOf (1) }, false, 1 });
    // The third connection runs from logical channel 1's output into the hosted slot, so the
    // routing uses physical, logical and hosted endpoints.
    routing.connections.push_back ({ uuidOf (103), LogicalChannelOutputEndpoint { uuidOf (1) }, hosted, true, 2 });
    return routing;
}

// Fills every identity field and each optional part of the configuration, so its seed holds as
// many of the writer's fields as it can.
HostedPluginConfiguration sampleHosted()
{
    HostedPluginConfiguration configuration;
    HostedPluginIdentity identity;
    identity.identifierString = "VST3-Echo-1a2b3c4d-5e6f7a8b";
    identity.formatName = "VST3";
    // The literal is split so that "cho" does not continue the \x89 escape, since a hex escape
    // takes every hex digit after it and "c" is one.
    identity.fileOrIdentifier = juce::String (juce::CharPointer_UTF8 ("/plugins/\xc3\x89"
                                                                      "cho.vst3"));
    identity.name = "Echo";
    identity.manufacturer = "Maker";
    identity.version = "1.2.0";
    identity.category = "Fx|Delay";
    identity.uniqueId = 42;
    // The negative value covers signed numbers in the binary tree form.
    identity.deprecatedUid = -7;
    configuration.identity = identity;
    // The state starts with a zero byte, so the saved state holds binary data and not only text.
    const char state[] = { 0, 1, 2, 3, 4 };
    configuration.processorState = juce::MemoryBlock (state, sizeof (state));
    configuration.lastNegotiatedInputCount = 2;
    configuration.lastNegotiatedLayoutKind = HostedPluginInputLayoutKind::discrete;
    configuration.topology.inputBuses = { { 0, true, "L R", 2 } };
    // The second output bus has an empty name and zeros, the empty case of a bus.
    configuration.topology.outputBuses = { { 0, true, "L R", 2 }, { 1, false, "", 0 } };
    // One mapping per channel: channels 0 and 1 of slot 50 go to destination channels 0 and 1.
    for (int channel = 0; channel < 2; ++channel)
    {
        HostedPluginOutputMapping mapping;
        mapping.source.processorSlotUuid = uuidOf (50);
        mapping.source.channelIndex = channel;
        mapping.destinationChannelIndex = channel;
        configuration.outputMappings.push_back (mapping);
    }
    // One of the bounds is negative.
    configuration.editorBounds = HostedPluginEditorBounds { 10, -20, 640, 480 };
    return configuration;
}

/** A VST3 plug-in's state as JUCE's VST3 host saves it: its component's and its controller's
    states, base64 as juce::MemoryBlock writes it, in a document in the binary XML form. */
std::string vst3HostState()
{
    // The root and child names are the ones the hosted-state fuzzer looks up with getChildByName.
    juce::XmlElement state ("VST3PluginState");
    // The component's bytes include a zero byte, which base64 carries through the text.
    const char component[] = { 'Z', 'Q', 0, 1, 2 };
    state.createNewChildElement ("IComponent")
        ->addTextElement (juce::MemoryBlock (component, sizeof (component)).toBase64Encoding());
    state.createNewChildElement ("IEditController")->addTextElement (juce::MemoryBlock ("\x7f", 1).toBase64Encoding());
    // Written on a single line, so no white space falls among the base64 texts before
    // test::inVst3HostForm wraps the document.
    return test::inVst3HostForm (state.toString (juce::XmlElement::TextFormat().singleLine()).toStdString());
}

/** A project in which every part of the state is in use: input from a device, the routing
    through a hosted VST3 plug-in that keeps a state of its own, and MIDI to an outside port. */
PluginProjectState sampleProjectState()
{
    PluginProjectState state;
    state.instanceUuid = uuidOf (900);
    state.selectedDeviceUid = "AppleUSBAudioEngine:Zyk:1";
    state.liveSelectedDeviceUid = state.selectedDeviceUid;
    state.liveSelectedDeviceLastKnownDisplayName = "Zyk Interface";
    // The re-amp device is the loopback device, and the live device is the selected one, so both
    // device fields are set.
    state.reampSelectedDeviceUid = loopbackDeviceUid();
    state.reampSelectedDeviceLastKnownDisplayName = loopbackDeviceDisplayName();
    state.physicalChannelIntent = { PhysicalChannelIntentKind::explicitSelection, { 0, 1 } };
    state.acquisitionIntentEnabled = true;
    state.autoAcquisitionEnabled = true;
    state.requestedPhysicalSampleRate = 48000.0;
    state.requestedPhysicalBufferSize = 256;
    state.routing = sampleRouting();
    // The inactive routing uses UUID 3, which no channel of the active routing uses.
    state.inactiveSourceRouting.logicalChannels.push_back ({ uuidOf (3), "Re-amp", true, 0, std::nullopt });
    state.hosted = sampleHosted();
    // The five-byte state from sampleHosted is replaced by a whole VST3 host state, so the project
    // seed carries a hosted state in the form vst3HostState writes.
    const auto hostState = vst3HostState();
    state.hosted.processorState = juce::MemoryBlock (hostState.data(), hostState.size());
    state.midiOutput = { PluginMidiConfiguration::externalDestination, "midi-id", "Desk MIDI" };
    // UUID 70 is the profile UUID that samplePreset gives its preset.
    state.activeRoutingPresetUuid = uuidOf (70);
    return state;
}

// A writer refusal ends the run through require instead of leaving an empty seed.
std::string projectStateBytes (const PluginProjectState& state)
{
    juce::MemoryBlock bytes;
    juce::String error;
    fuzz::require (encodePluginProjectState (state, bytes, error), "the sample project state is saved");
    return { static_cast<const char*> (bytes.getData()), bytes.getSize() };
}

/** A complete setup as the user saves it from the sample project. */
RoutingPreset samplePreset()
{
    const auto project = sampleProjectState();
    RoutingPreset preset;
    preset.profileUuid = uuidOf (70);
    // The name holds an ampersand, quotes, angle brackets and non-ASCII text, each of which the
    // XML writer must escape or encode.
    preset.name = "Clean & \"bright\" <tone> \xc3\xa9";
    // The modified time is 5,000 ms after the created time.
    preset.createdTimestampMs = 1700000000000;
    preset.modifiedTimestampMs = 1700000005000;
    preset.selectedDeviceUid = project.selectedDeviceUid;
    preset.selectedDeviceLastKnownDisplayName = project.liveSelectedDeviceLastKnownDisplayName;
    preset.physicalChannelIntent = project.physicalChannelIntent;
    preset.routing = project.routing;
    preset.hosted = project.hosted;
    // The preset carries no editor bounds, unlike the project it is made from.
    preset.hosted.editorBounds.reset();
    preset.pluginMidiConfiguration = PluginMidiConfiguration { PluginMidiConfiguration::builtInVirtual, {}, {} };
    return preset;
}

std::string presetText (const RoutingPreset& preset)
{
    juce::String error;
    const auto text = serialiseRoutingPresetToXml (preset, error);
    fuzz::require (text.has_value(), "the sample preset is written");
    return text->toStdString();
}

// Looks only in the folder itself, not below it, and sorts the result, so each fixture's seed
// number follows file name order and not the order the folder lists them in.
juce::Array<juce::File> sortedFiles (const juce::File& folder, const char* pattern)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, pattern);
    files.sort();
    return files;
}

// Creates the target's folder when it is missing; a seed of the same target and number already
// there is overwritten.
void writeSeed (const std::filesystem::path& folder, const char* target, int n, std::string_view bytes)
{
    std::filesystem::create_directories (folder / target);
    fuzz::writeFile (folder / target / ("seed-" + std::to_string (n)), bytes);
}

// The bytes are the ones writeDeadMansPedal puts on disk, read back through a scratch file.
std::string pedalBytes (const juce::StringArray& lines)
{
    const auto file = fuzz::scratchFile ("pedal-seed.txt");
    writeDeadMansPedal (juce::File (file.string()), lines);
    return fuzz::readFile (file);
}

std::string preferencesBytes()
{
    const auto file = fuzz::scratchFile ("preferences-seed.txt");
    // Removing the file first means the records come only from the set calls below, not from an
    // earlier run.
    std::filesystem::remove (file);
    UserInterfacePreferences preferences (file);
    // The values hold a newline, quotes, a backslash and non-ASCII text, and one key holds a
    // quote, so the file's escaping is all in the seed.
    preferences.set ("favourites", "VST3\n/plugins/Echo.vst3");
    preferences.set ("quote\"key", "say \"hi\" \\ back");
    preferences.set ("utf8 \xc3\xa9", "\xf0\x9f\x8e\xb8");
    preferences.setInputActivitySemanticLabels (
        "AppleUSBAudioEngine:Zyk:1", { "L", "R", "1", "2", "3", "4", "5", "6" });
    return fuzz::readFile (file);
}
/** A script of every key the stand-in hardware's reader knows. */
std::string deviceScript()
{
    // One device with sample rates, buffer sizes, offsets and four channels, each with a different
    // signal.
    return R"({ "devices": [ {
        "uid": "my-interface", "name": "My Interface",
        "sampleRates": [44100, 48000], "sampleRate": 48000,
        "bufferSizes": [64, 512], "bufferSize": 128,
        "latencyFrames": 0, "safetyOffsetFrames": 0, "ppmOffset": 50,
        "channels": [
            { "name": "String 1", "signal": "sine", "frequency": 82.41, "level": 0.25 },
            { "signal": "silence" },
            { "signal": "clicks", "periodFrames": 48000, "level": 1.0 },
            { "signal": "pulses", "periodFrames": 4800, "level": 1.0 } ] } ] }
)";
}
} // namespace

int main (int argc, char** argv)
{
    // With no folder, or more than one argument, it prints its usage and exits with 2.
    if (argc != 2)
    {
        std::cerr << "usage: zq_fuzz_seeds <corpus folder>\n";
        return 2;
    }
    const std::filesystem::path folder (argv[1]);

    const auto routing = sampleRouting().toValueTree();
    fuzz::require (routing.isValid(), "the sample routing validates");
    // Seed 2 of each tree target is the default, empty configuration.
    writeSeed (folder, "fuzz_routing_tree_binary", 1, fuzz::binaryBytes (routing));
    writeSeed (folder, "fuzz_routing_tree_binary", 2, fuzz::binaryBytes (RoutingConfiguration().toValueTree()));
    writeSeed (folder, "fuzz_routing_tree_xml", 1, routing.toXmlString().toStdString());
    // The same routing written again on one line and without the XML header.
    writeSeed (folder, "fuzz_routing_tree_xml", 2,
        routing.toXmlString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString());
    auto costly = routing.createCopy();
    std::string ampersands;
    // 4,096 runs of 125 "x" and one "&" come to 516,096 characters, 532,480 once each "&" is
    // escaped.
    for (int i = 0; i < 4096; ++i)
        ampersands += std::string (125, 'x') + "&";
    costly.setProperty ("note", juce::String (ampersands), nullptr); // written as 4,096 "&amp;"
    writeSeed (folder, "fuzz_routing_tree_xml", 3,
        costly.toXmlString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString());
    // 1u << 16 is 65,536 bytes.
    writeSeed (folder, "fuzz_routing_tree_xml", 4,
        test::costlyXmlDocument (test::CostlyXmlShape::referenceDenseValues, { .bytes = 1u << 16 }, "routing"));

    const auto hosted = sampleHosted().toValueTree();
    fuzz::require (hosted.isValid(), "the sample hosted configuration validates");
    writeSeed (folder, "fuzz_hosted_configuration", 1, fuzz::binaryBytes (hosted));
    writeSeed (folder, "fuzz_hosted_configuration", 2, fuzz::binaryBytes (HostedPluginConfiguration().toValueTree()));

    writeSeed (folder, "fuzz_hosted_processor_state", 1, vst3HostState());
    writeSeed (folder, "fuzz_hosted_processor_state", 2,
        test::inVst3HostForm ("<!DOCTYPE a [<!ENTITY e \"ab;&c\">]><a>&e;</a>"));
    writeSeed (folder, "fuzz_hosted_processor_state", 3, test::inVst3HostForm (test::nestedXmlDocument (40)));
    // The values and texts that cost a reader most within the guard's bounds: 4,096 references
    // among text (which JUCE's reader, unmended, read in minutes), and many values of as many.
    writeSeed (folder, "fuzz_hosted_processor_state", 4,
        test::inVst3HostForm ("<VST3PluginState a=\"" + test::referencesAmongText (4096, 250) + "\"/>"));
    writeSeed (folder, "fuzz_hosted_processor_state", 5,
        test::inVst3HostForm (test::costlyXmlDocument (
            test::CostlyXmlShape::referenceDenseText, { .bytes = 1u << 16 }, "VST3PluginState")));
    writeSeed (folder, "fuzz_hosted_processor_state", 6,
        test::inVst3HostForm (test::costlyXmlDocument (
            test::CostlyXmlShape::referenceDenseValues, { .bytes = 1u << 16 }, "VST3PluginState")));

    // The states JUCE's VST3 host does not apply as they are written, many CDATA sections (each a
    // node JUCE builds), and texts in the pieces JUCE joins.
    const auto unapplied = test::unappliedVst3States (vst3HostState());
    // Seeds take numbers from 7; with seed 12 written next, more than five of these states would
    // have their later ones overwritten.
    for (std::size_t i = 0; i < unapplied.size(); ++i)
        writeSeed (folder, "fuzz_hosted_processor_state", 7 + static_cast<int> (i), unapplied[i].state);
    // 100 sections are more than the 64 nodes that the hosted-state fuzzer lets JUCE build from a
    // state that passes the check.
    writeSeed (folder, "fuzz_hosted_processor_state", 12,
        test::inVst3HostForm ("<VST3PluginState>" + test::repeatedText ("<![CDATA[]]>", 100) + "</VST3PluginState>"));
    // The IEditController here holds a child element among white space instead of text alone.
    writeSeed (folder, "fuzz_hosted_processor_state", 13,
        test::inVst3HostForm ("<VST3PluginState><IComponent>&#53;.<![CDATA[AHv]]>.D<!-- c -->T.</IComponent>"
                              "<IEditController>\n <a>0.</a>\n</IEditController></VST3PluginState>"));
    // The same costly shapes small, so that a short run mutates them many times over, not only
    // the megabyte above a few dozen times.
    writeSeed (folder, "fuzz_hosted_processor_state", 15,
        test::inVst3HostForm ("<VST3PluginState a=\"" + test::referencesAmongText (16, 250) + "\"/>"));
    // 1u << 12 is 4,096 bytes, with 64 references in each value.
    writeSeed (folder, "fuzz_hosted_processor_state", 16,
        test::inVst3HostForm (test::costlyXmlDocument (test::CostlyXmlShape::referenceDenseText,
            { .bytes = 1u << 12, .referencesPerValue = 64 }, "VST3PluginState")));
    writeSeed (folder, "fuzz_hosted_processor_state", 17,
        test::inVst3HostForm (test::costlyXmlDocument (test::CostlyXmlShape::referenceDenseValues,
            { .bytes = 1u << 12, .referencesPerValue = 64 }, "VST3PluginState")));

    // A pretty-printed or hand-edited state: white space where JUCE's host skips it, and where it
    // does not (inside the size).
    const auto text = juce::MemoryBlock ("ZQ\0\1\2", 5).toBase64Encoding().toStdString(); // "5." and 7 characters
    // The base64 text is broken by a newline after its first five characters, and the second
    // IEditController is never reached by getChildByName, which returns the first child of that
    // name.
    writeSeed (folder, "fuzz_hosted_processor_state", 14,
        test::inVst3HostForm ("<VST3PluginState>\n  <IComponent>\n    " + text.substr (0, 5) + "\n" + text.substr (5) +
            "\r\n  </IComponent>\n  <IEditController>\t1 .vA\v</IEditController>\n"
            "  <IEditController>1 0.</IEditController>\n</VST3PluginState>\n"));
    // The document holds text content, so an accepted form of it is one the tree reader must
    // refuse for that text alone.
    writeSeed (folder, "fuzz_routing_tree_xml", 5,
        "<a>x<!-- c --><b/>&#32;\r\n<![CDATA[]]>\v<c d='&#x3000;'>&#x3000;</c></a>");

    const juce::StringArray pedalLines { "/plugins/Echo.vst3", "AudioUnit:Effects/aufx,echo,Mkr1",
        juce::String (juce::CharPointer_UTF8 ("/plug-ins/\xf0\x9f\x8e\xb8 \xc3\xa9.vst3")) };
    // Here the UTF-16 seed takes the bytes as the pedal writer wrote them.
    writeSeed (folder, "fuzz_dead_mans_pedal_utf16", 1, pedalBytes (pedalLines).substr (2)); // the target adds the mark
    writeSeed (folder, "fuzz_dead_mans_pedal_utf8", 1, pedalLines.joinIntoString ("\n").toStdString());
    // A byte order mark and CRLF line endings, which the UTF-8 target must take as they are.
    writeSeed (folder, "fuzz_dead_mans_pedal_utf8", 2, "\xef\xbb\xbf/plugins/Echo.vst3\r\n/plugins/Delay.vst3");

    // The first byte picks the format by its lowest bit: 0x01 gives VST3 and 0x00 gives AudioUnit.
    writeSeed (folder, "fuzz_scan_identity", 1, "\x01/plugins/Echo.vst3");
    // The length is given because the leading zero byte would end the literal: 1 zero byte, 2
    // spaces and 32 characters make 35, and the spaces test trimming.
    writeSeed (folder, "fuzz_scan_identity", 2, std::string ("\x00 AudioUnit:Effects/aufx,echo,Mkr1 ", 35));
    writeSeed (folder, "fuzz_scan_identity", 3,
        "\x01relative/\xc3\x89"
        "cho.vst3");

    writeSeed (folder, "fuzz_preferences", 1, preferencesBytes());

    // Device scripts: every key the reader knows, a driver folder, every kind of JSON value and
    // escape, and the bounds' edges; then the shapes JUCE's parser reads otherwise than the
    // grammar (small: the repeats alone make them hostile), and numbers that overflow it.
    // Project states: from the writer, and every saved schema, legacy ones included, as the
    // hand-written fixtures render them.
    writeSeed (folder, "fuzz_project_state", 1, projectStateBytes (sampleProjectState()));
    // A default project with only its instance UUID set, the least the writer saves.
    auto plain = PluginProjectState();
    plain.instanceUuid = uuidOf (901);
    writeSeed (folder, "fuzz_project_state", 2, projectStateBytes (plain));
    const auto stateFixtures = juce::File (ZQ_STATE_FIXTURES);
    // Fixture seeds are numbered from 3, after the two writer seeds.
    int n = 3;
    for (const auto& file : sortedFiles (stateFixtures, "project-state-*.xml"))
    {
        // Project fixtures are hand-written XML, turned into the binary form that the decoder
        // reads.
        const auto bytes = test::binaryOfFixtureXml (file.loadFileAsString());
        fuzz::require (! bytes.isEmpty(), "a project-state fixture parses");
        writeSeed (folder, "fuzz_project_state", n++, { static_cast<const char*> (bytes.getData()), bytes.getSize() });
    }

    // Presets: from the writer, a plain routing one, and the stored files of every schema.
    writeSeed (folder, "fuzz_routing_preset", 1, presetText (samplePreset()));
    // A preset with no hosted plug-in and no MIDI configuration, only the routing.
    auto routingOnly = samplePreset();
    routingOnly.hosted = {};
    routingOnly.pluginMidiConfiguration.reset();
    writeSeed (folder, "fuzz_routing_preset", 2, presetText (routingOnly));
    n = 3;
    for (const auto& file : sortedFiles (stateFixtures, "preset-*.xml"))
    {
        juce::MemoryBlock bytes;
        // Preset fixtures are taken as stored, since the preset target reads text.
        fuzz::require (file.loadFileAsData (bytes), "a preset fixture is read");
        writeSeed (folder, "fuzz_routing_preset", n++, { static_cast<const char*> (bytes.getData()), bytes.getSize() });
    }

    using Shapes = test::HostileJsonShapes;
    writeSeed (folder, "fuzz_device_script", 1, deviceScript());
    writeSeed (folder, "fuzz_device_script", 2,
        R"({ "devices": [], "driverFolder": "/opt/root/usr/local/lib/zyk-quorvelin/HAL" })");
    // Numbers of every shape, one too large for 64-bit integers and one whose exponent overflows a
    // double, and each JSON escape.
    writeSeed (folder, "fuzz_device_script", 3,
        "[0, -0, 12.5, -3e2, 1E+2, 0.5e-7, 999999999999999999, 1e999999999, true, false, null, {}, [], "
        R"("\"\\\/\b\f\n\r\t\u00e9\u001F\uFFFF", "caf\u00e9 )"
        "\xc3\xa9 \xf0\x9f\x8e\xb8"
        R"(", {"\u0061": {"b": 1}}])");
    // An empty key, an escaped zero character and an escaped surrogate pair.
    writeSeed (folder, "fuzz_device_script", 11, R"([{"": 1}, "\u0000", "\uD83C\uDFB8"])");
    writeSeed (folder, "fuzz_device_script", 4,
        test::repeatedJson ("{\"a\":[", 8) + "1" + test::repeatedJson ("]}", 8)); // 16 levels
    // 64 members, each of a different name, in one object.
    writeSeed (folder, "fuzz_device_script", 5, "[{" + test::distinctJsonMembers (64) + "}]");
    // The counts keep these shapes small; the repeats alone make them costly to read.
    writeSeed (folder, "fuzz_device_script", 6, Shapes::minusBeforeClosingBracket (1000));
    writeSeed (folder, "fuzz_device_script", 7, Shapes::minusBeforeQuote (4096));
    writeSeed (folder, "fuzz_device_script", 8, Shapes::minusBeforeClosingBrace (1000));
    writeSeed (folder, "fuzz_device_script", 9, Shapes::longInteger (40));
    writeSeed (folder, "fuzz_device_script", 10, Shapes::longExponent (12));
    return 0;
}
