// Every reader of outside XML, given the costliest documents its bounds let through, at 1 MB
// and at its size bound: the time per MB must stay flat, and the whole read well under a second.
// The last two shapes go past the bounds, and are refused before JUCE's parser sees them: one
// value of too many references, and empty CDATA sections (each a text element JUCE builds,
// which took 1.3 s and 840 MB for a 64 MiB hosted state, 2 s and 1.25 GB for a 96 MiB preset).
//   the hosted plug-in's saved state (64 MiB), as the guard checks it and JUCE's VST3 host reads it
//   the plug-in list (hosted-plugin-inventory.xml, 16 MiB), as the scanner restores it
//   a routing preset (96 MiB), as the profile repository reads it
//   a plug-in list kept in the preferences file (8 MiB), as the plug-in browser reads it
//   a scan worker's reply (4 MiB), as the scanner reads it
// and JUCE's XML parser alone on one attribute value of nothing but references, which it read
// in time in the square of their number until it was mended; and the stand-in hardware's device
// script (1 MiB of JSON) at its bound. Figures in the README.
//   zq_readers_bench --benchmark_filter='Xml|Json'

#include "coreaudio_hardware/DeviceScript.h"
#include "hosting/HostedProcessorStateCheck.h"
#include "hosting/PluginScanner.h"
#include "hosting/ScanWorkerProtocol.h"
#include "state/RoutingPreset.h"
#include "support/CostlyXml.h"
#include "support/HostileHostedStates.h"
#include "support/TemporaryFolder.h"
#include "ui/HostedPluginBrowserModel.h"
#include "untrusted/UntrustedText.h"
#include "untrusted/UntrustedXml.h"

#include <benchmark/benchmark.h>

#include <functional>

namespace
{
using namespace audio_quorvelin;
using test::CostlyPluginListShape;
using test::CostlyXmlLimits;
using test::CostlyXmlShape;

constexpr std::size_t megabyte = 1000000;

/** The whole read of one input, true when it was taken; made once before it is timed. */
using Read = std::function<bool()>;

/** One reader: its bounds as the guard applies them, the root its documents have, how its
    bytes come to be (a document inside its envelope) and its read of them. */
struct XmlReader
{
    const char* name;
    CostlyXmlLimits limits;
    std::string root;
    std::function<std::string (const std::string& document)> envelope;
    std::function<Read (const std::string& bytes)> prepare;
};

std::string asIs (const std::string& document) { return document; }

Read readHostedState (const std::string& state)
{
    return [&state] {
        if (! checkHostedProcessorState ("VST3", state).passed())
            return false;
        // What JUCE's VST3 host does with a state it is handed.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.data(), static_cast<int> (state.size()));
        juce::MemoryBlock component;
        if (const auto* child = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr)
            component.fromBase64Encoding (child->getAllSubText());
        return xml != nullptr;
    };
}

/** The scanner made on a cache file of these bytes: it restores the cache. */
Read readPluginList (const std::string& bytes)
{
    static test::TemporaryFolder folder { "zq-readers-bench-" };
    PluginScanner::Settings settings;
    settings.cacheFile = folder.getFile().getChildFile ("hosted-plugin-inventory.xml");
    settings.deadMansPedalFile = folder.getFile().getChildFile ("pedal.txt");
    settings.cacheFile.replaceWithData (bytes.data(), bytes.size());
    return [settings] { return PluginScanner (settings, nullptr).getSnapshot().restoredFromCache; };
}

/** As the profile repository reads a preset file's bytes. */
Read readPreset (const std::string& bytes)
{
    return [&bytes] {
        juce::String error;
        const auto text = stringFromUntrustedUtf8 (bytes);
        return text.has_value() && deserialiseRoutingPresetFromXml (*text, error).has_value();
    };
}

/** As the plug-in browser reads a list it keeps in the preferences. */
Read readPreferencesList (const std::string& bytes)
{
    return [&bytes] { return readUntrustedValueTreeFromXml (bytes, savedPluginListInputBounds()).has_value(); };
}

Read readScanReply (const std::string& bytes)
{
    return [&bytes] {
        return readScanWorkerMessage (juce::MemoryBlock (bytes.data(), bytes.size())).kind ==
            ScanWorkerMessage::Kind::results;
    };
}

const std::vector<XmlReader>& readers()
{
    static const std::vector<XmlReader> all {
        { "hosted state", { 64u << 20, 4, 64 }, "VST3PluginState",
            [] (const std::string& document) { return test::inVst3HostForm (document); }, readHostedState },
        { "plug-in list", { 16u << 20, 8, 1u << 20 }, "KNOWNPLUGINS", asIs, readPluginList },
        { "preset", { 96u << 20, 4, 1u << 20 }, "zykQuorvelinRoutingPreset", asIs, readPreset },
        { "preferences list", { 8u << 20, 2, 1u << 18 }, "favourites", asIs, readPreferencesList },
        { "scan reply", { 4u << 20, 4, 1u << 16 }, "PLUGIN_SCAN_RESULTS", asIs, readScanReply },
    };
    return all;
}

/** The reader's bytes for a document of `shape` filling `bytes` (the envelope included). */
std::string inputFor (const XmlReader& reader, CostlyXmlShape shape, std::size_t bytes)
{
    auto limits = reader.limits;
    limits.bytes = bytes - (reader.envelope ("").size());
    return reader.envelope (test::costlyXmlDocument (shape, limits, reader.root));
}

void runRead (
    benchmark::State& state, const std::function<Read (const std::string&)>& prepare, const std::string& bytes)
{
    const auto read = prepare (bytes);
    bool taken = false;
    for (auto _ : state)
        benchmark::DoNotOptimize (taken = read());
    const auto megabytes = static_cast<double> (bytes.size()) / megabyte;
    state.counters["MB"] = megabytes;
    state.counters["s_per_MB"] =
        benchmark::Counter (megabytes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel (taken ? "read" : "refused");
}

const bool registeredReaders = [] {
    for (const auto& reader : readers())
        for (const auto shape : { CostlyXmlShape::referenceDenseValues, CostlyXmlShape::referenceDenseText,
                 CostlyXmlShape::shortValues, CostlyXmlShape::nestingAtDepthBound, CostlyXmlShape::referencesAmongText,
                 CostlyXmlShape::oneReferenceDenseValue, CostlyXmlShape::emptyCdataSections })
            for (const auto bytes : { megabyte, reader.limits.bytes })
            {
                const auto name = std::string ("Xml/") + reader.name + "/" + describe (shape) + "/" +
                    (bytes == megabyte ? "1 MB" : "bound");
                benchmark::RegisterBenchmark (name.c_str(), [&reader, shape, bytes] (benchmark::State& state) {
                    runRead (state, reader.prepare, inputFor (reader, shape, bytes));
                })->Unit (benchmark::kMillisecond);
            }
    return true;
}();

const bool registeredPluginListShapes = [] {
    for (const auto shape : { CostlyPluginListShape::plugins, CostlyPluginListShape::pluginsSharingAPrefix,
             CostlyPluginListShape::blacklistedFiles, CostlyPluginListShape::candidates })
        for (const std::size_t count : { 4096, 16384, 16385 })
        {
            const auto name = std::string ("Xml/plug-in list/") + describe (shape) + "/" + std::to_string (count);
            benchmark::RegisterBenchmark (name.c_str(), [shape, count] (benchmark::State& state) {
                runRead (state, readPluginList, test::costlyPluginList (shape, count));
            })->Unit (benchmark::kMillisecond);
        }
    return true;
}();

/** The stand-in hardware's device script (1 MiB) at its bound, as JUCE's JSON parser would
    have read it: nested lists (100,000 overflowed its stack), one object of many keys, many
    different keys (each took time in the square of their number). */
std::string costlyDeviceScript (int shape)
{
    constexpr std::size_t bound = 1u << 20;
    if (shape == 0)
        return std::string (bound / 2, '[') + std::string (bound / 2, ']');
    std::string json = shape == 1 ? "{" : "[";
    for (int i = 0; json.size() + 16 < bound; ++i)
        json += shape == 1 ? (i > 0 ? ",\"k" : "\"k") + std::to_string (i) + "\":0"
                           : (i > 0 ? ",{\"k" : "{\"k") + std::to_string (i) + "\":0}";
    return json + (shape == 1 ? "}" : "]");
}

const bool registeredDeviceScripts = [] {
    const char* const names[] = { "nested lists", "keys of one object", "different keys" };
    for (int shape = 0; shape < 3; ++shape)
        benchmark::RegisterBenchmark ((std::string ("Json/device script/") + names[shape]).c_str(),
            [shape] (benchmark::State& state) {
                runRead (
                    state,
                    [] (const std::string& bytes) -> Read {
                        return [&bytes] {
                            juce::String error;
                            return ! coreaudio::parseDeviceScript (bytes, error).empty();
                        };
                    },
                    costlyDeviceScript (shape));
            })
            ->Unit (benchmark::kMillisecond);
    return true;
}();

/** JUCE's parser alone, as the plug-in's readers call it, on one attribute value of nothing but
    "&amp;": bytes / 5 references. */
void parseOneReferenceDenseValue (benchmark::State& state)
{
    const auto bytes = static_cast<std::size_t> (state.range (0));
    const juce::String text (test::costlyXmlDocument (CostlyXmlShape::oneReferenceDenseValue, { bytes }, "a"));
    runRead (
        state, [&text] (const std::string&) -> Read { return [&text] { return juce::parseXML (text) != nullptr; }; },
        std::string (bytes, ' '));
}
BENCHMARK (parseOneReferenceDenseValue)
    ->Name ("Xml/JUCE's parser alone/one reference-dense value")
    ->Arg (megabyte)
    ->Arg (2 * megabyte)
    ->Arg (4 * megabyte)
    ->Arg (64 << 20)
    ->Unit (benchmark::kMillisecond);

} // namespace
