/*
 * Tests the two comparisons used when a preset is opened. exactHostedIdentityEqual must tell two
 * identities apart by any one of nine fields. hostedSetupRestoredExactly takes the loaded setup
 * first and the saved one second. It must hold only when identity, state bytes and bus topology
 * match, and ignore values a plug-in reports after loading. Each table case changes one field of a
 * fresh copy of a shared fixture, so any failure names a single field.
 */
#include "core/PresetComparison.h"
#include "hosting/HostedPluginTestValues.h"

#include <gtest/gtest.h>

#include <functional>

namespace audio_quorvelin
{
namespace
{

struct IdentityFieldCase
{
    const char* field;
    std::function<void (HostedPluginIdentity&)> change;
};

// Each lambda sets a value the test expects to differ from echoIdentity, so an unequal result can
// come only from that field.
const IdentityFieldCase identityFieldCases[] = {
    { "identifierString", [] (auto& i) { i.identifierString = "VST3-Echo-ffffffff-5e6f7a8b"; } },
    { "formatName", [] (auto& i) { i.formatName = "AudioUnit"; } },
    { "fileOrIdentifier", [] (auto& i) { i.fileOrIdentifier = "/plugins/Echo 2.vst3"; } },
    { "name", [] (auto& i) { i.name = "Echo 2"; } },
    { "manufacturer", [] (auto& i) { i.manufacturer = "Other Maker"; } },
    { "version", [] (auto& i) { i.version = "1.2.1"; } },
    { "category", [] (auto& i) { i.category = "Fx"; } },
    { "uniqueId", [] (auto& i) { i.uniqueId = 43; } },
    { "deprecatedUid", [] (auto& i) { i.deprecatedUid = 7; } },
};

TEST (PresetComparison, EveryOneOfTheNineIdentityFieldsCounts)
{
    const auto saved = test::echoIdentity();
    EXPECT_TRUE (exactHostedIdentityEqual (saved, test::echoIdentity()));
    for (const auto& c : identityFieldCases)
    {
        auto loaded = saved;
        c.change (loaded);
        EXPECT_FALSE (exactHostedIdentityEqual (loaded, saved)) << c.field;
    }
}

struct SetupCase
{
    const char* what;
    std::function<void (HostedPluginConfiguration&)> change;
    bool restoredExactly;
};

// Changes to the identity, the state bytes or the topology must break exactness. Changes to the
// mappings, the editor bounds or the negotiated input count must not.
const SetupCase setupCases[] = {
    { "the same setup", [] (auto&) {}, true },
    { "no plug-in loaded", [] (auto& c) { c.identity.reset(); }, false },
    { "another version", [] (auto& c) { c.identity->version = "2.0.0"; }, false },
    { "one state byte differs",
        [] (auto& c) {
            auto bytes = c.processorState.toMemoryBlock();
            // Needs a state of at least five bytes; the fixture's state is assumed to hold a
            // different value at index 4.
            bytes[4] = 9;
            c.processorState = std::move (bytes);
        },
        false },
    { "a state byte more",
        [] (auto& c) {
            auto bytes = c.processorState.toMemoryBlock();
            // The empty literal's terminating zero is the one byte appended, so the state grows by
            // exactly one.
            bytes.append ("", 1);
            c.processorState = std::move (bytes);
        },
        false },
    { "an input bus of another channel set", [] (auto& c) { c.topology.inputBuses[0].channelSet = "C"; }, false },
    { "the output bus disabled", [] (auto& c) { c.topology.outputBuses[0].enabled = false; }, false },
    { "an output bus fewer", [] (auto& c) { c.topology.outputBuses.pop_back(); }, false },
    { "the input and output buses swapped", [] (auto& c) { std::swap (c.topology.inputBuses, c.topology.outputBuses); },
        false },
    // What a plug-in reports after loading the state, not the state itself.
    { "other output mappings", [] (auto& c) { c.outputMappings.pop_back(); }, true },
    { "another editor position", [] (auto& c) { c.editorBounds->x = 300; }, true },
    { "another negotiated input count", [] (auto& c) { c.lastNegotiatedInputCount = 1; }, true },
};

TEST (PresetComparison, ASetupIsRestoredExactlyWhenIdentityStateAndTopologyAreTheSaved)
{
    const auto saved = test::fullConfiguration();
    for (const auto& c : setupCases)
    {
        auto loaded = test::fullConfiguration();
        c.change (loaded);
        EXPECT_EQ (hostedSetupRestoredExactly (loaded, saved), c.restoredExactly) << c.what;
    }

    // With the saved identity reset, even a full loaded setup is not exact: a saved setup without
    // a plug-in restores nothing.
    auto unsaved = saved;
    unsaved.identity.reset();
    EXPECT_FALSE (hostedSetupRestoredExactly (saved, unsaved)) << "nothing saved: nothing restored";
}

} // namespace
} // namespace audio_quorvelin
