// The Audio Unit format over the registry stand-in, reached as the product reaches it:
// through a format manager filled by addProductionHostedPluginFormats.
#include "audiocomponent/AudioUnitPluginFormat.h"
#include "FixtureProcessors.h"
#include "formats/HostedPluginFormats.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

namespace audio_quorvelin::audiocomponent
{
namespace
{
namespace fixtures = audio_quorvelin::fixtures;
using test::pumpMessagesUntil;

// The constructor fills the manager the way the product does, and TearDown clears the registry
// after each test.
struct AudioUnitFormatTest : ::testing::Test
{
    // This puts the Audio Unit format at index 0, which audioUnitFormat depends on and
    // ProductionFormatsListAudioUnitBeforeVst3 checks.
    AudioUnitFormatTest() { addProductionHostedPluginFormats (manager); }
    void TearDown() override { unregisterAllAudioComponents(); }

    /** Registers a fixture processor as the effect 'aufx' `subtype` of maker 'Zqfx'. */
    static AudioComponent registerFixture (const char (&subtype)[5], std::unique_ptr<juce::AudioProcessor> (*make)(),
        const char* name, UInt32 version = 0x00010000, UInt32 flags = 0)
    {
        // Each instance of the unit gets its processor from `make`, and the description's flags
        // mask is 0.
        return registerAudioComponent ({
            .description = { kAudioUnitType_Effect, fourCharCode (subtype), fourCharCode ("Zqfx"), flags, 0 },
            .version = version,
            .name = name,
            .makeProcessor = make,
        });
    }

    // The result is dereferenced without a check, so the formats must already have been added by
    // the constructor.
    juce::AudioPluginFormat& audioUnitFormat() { return *manager.getFormat (0); }

    std::unique_ptr<juce::PluginDescription> describe (const juce::String& identifier)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        audioUnitFormat().findAllTypesForFile (found, identifier);
        // A copy is returned only when exactly one description is found, so tests can assert
        // nullptr for a unit that isn't registered.
        return found.size() == 1 ? std::make_unique<juce::PluginDescription> (*found[0]) : nullptr;
    }

    /** Asynchronous creation through the manager, completed by the message loop. */
    std::unique_ptr<juce::AudioPluginInstance> create (
        const juce::PluginDescription& description, juce::String* error = nullptr)
    {
        // The callback writes to these locals by reference, so create must wait for it before
        // returning. If the pump gives up, the expectation fails and the function returns whatever
        // instance was set, which may be none.
        std::unique_ptr<juce::AudioPluginInstance> instance;
        bool done = false;
        manager.createPluginInstanceAsync (
            description, 48000.0, 256, [&] (std::unique_ptr<juce::AudioPluginInstance> made, const juce::String& e) {
                instance = std::move (made);
                if (error != nullptr)
                    *error = e;
                done = true;
            });
        EXPECT_TRUE (pumpMessagesUntil ([&] { return done; }));
        return instance;
    }

    juce::AudioPluginFormatManager manager;
};

TEST_F (AudioUnitFormatTest, ProductionFormatsListAudioUnitBeforeVst3)
{
    ASSERT_EQ (manager.getNumFormats(), 2);
    EXPECT_EQ (manager.getFormat (0)->getName(), "AudioUnit");
    EXPECT_EQ (manager.getFormat (1)->getName(), "VST3");
}

// An identifier has the form "AudioUnit:<category>/<type>,<subtype>,<maker>", and the category
// comes from the type: Effects for 'aufx' and Synths for 'aumu'.
TEST_F (AudioUnitFormatTest, IdentifiersFollowJuceAndParseBackToTheirCodes)
{
    const AudioComponentDescription gain { kAudioUnitType_Effect, fourCharCode ("Gain"), fourCharCode ("Zqfx"), 0, 0 };
    EXPECT_EQ (audioUnitIdentifier (gain), "AudioUnit:Effects/aufx,Gain,Zqfx");
    const AudioComponentDescription synth { kAudioUnitType_MusicDevice, fourCharCode ("Syn1"), fourCharCode ("Zqfx"), 0,
        0 };
    EXPECT_EQ (audioUnitIdentifier (synth), "AudioUnit:Synths/aumu,Syn1,Zqfx");

    struct Case
    {
        const char* identifier;
        bool parses;
    };
    // The "AudioUnit:<category>/" prefix is optional. There must be exactly three comma-separated
    // codes, each four bytes long, so "Gai" and "Gainy" fail on length. The non-ASCII subtype
    // parses because it is four bytes once in UTF-8.
    const Case cases[] = {
        { "AudioUnit:Effects/aufx,Gain,Zqfx", true },
        { "aufx,Gain,Zqfx", true },
        { "AudioUnit:Effects/aufx,Gain", false },
        { "AudioUnit:Effects/aufx,Gain,Zqfx,more", false },
        { "AudioUnit:Effects/aufx,Gai,Zqfx", false },
        { "AudioUnit:Effects/aufx,Gainy,Zqfx", false },
        { "AudioUnit:Effects/aufx,G\xc3\xa9n,Zqfx", true }, // four UTF-8 bytes
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (audioUnitCodesFromIdentifier (juce::CharPointer_UTF8 (c.identifier)).has_value(), c.parses)
            << c.identifier;
    const auto parsed = audioUnitCodesFromIdentifier ("AudioUnit:Effects/aufx,Gain,Zqfx");
    ASSERT_TRUE (parsed);
    EXPECT_EQ (parsed->componentType, kAudioUnitType_Effect);
    EXPECT_EQ (parsed->componentSubType, fourCharCode ("Gain"));
    EXPECT_EQ (parsed->componentManufacturer, fourCharCode ("Zqfx"));
}

// The unknown type 'abcd' never shows up in a search. The v3 unit is listed only when the last
// argument allows units that need asynchronous instantiation.
TEST_F (AudioUnitFormatTest, SearchListsRegisteredUnitsOfKnownTypesAndAsynchronousOnesOnlyWhenAllowed)
{
    registerFixture ("Gain", fixtures::makeGainFixture, "ZQ Fixtures: ZQ Gain");
    registerFixture (
        "Asyn", fixtures::makeNoEditorFixture, "ZQ Fixtures: V3", 0x00010000, kAudioComponentFlag_IsV3AudioUnit);
    AudioComponentRegistration unknownType;
    unknownType.description = { fourCharCode ("abcd"), fourCharCode ("Odd1"), fourCharCode ("Zqfx"), 0, 0 };
    registerAudioComponent (unknownType);

    EXPECT_EQ (audioUnitFormat().searchPathsForPlugins ({}, true, false),
        juce::StringArray ("AudioUnit:Effects/aufx,Gain,Zqfx"));
    EXPECT_EQ (audioUnitFormat().searchPathsForPlugins ({}, true, true),
        juce::StringArray ("AudioUnit:Effects/aufx,Gain,Zqfx", "AudioUnit:Effects/aufx,Asyn,Zqfx"));
}

// The registered name is split at its colon into maker and plugin name, and each part is trimmed.
// The version 0x00020103 becomes "2.1.3" from its upper 16 bits and its two lower bytes. uniqueId
// is the XOR of the three codes. The channel counts come from the fixture's processor.
TEST_F (AudioUnitFormatTest, DescribesARegisteredUnitFromTheRegistryAndItsProcessor)
{
    registerFixture ("Gain", fixtures::makeGainFixture, "ZQ Fixtures:  ZQ Gain ", 0x00020103);
    registerFixture ("NoIn", fixtures::makeNoInputFixture, "Plain Name");

    const auto gain = describe ("AudioUnit:Effects/aufx,Gain,Zqfx");
    ASSERT_NE (gain, nullptr);
    EXPECT_EQ (gain->name, "ZQ Gain");
    EXPECT_EQ (gain->manufacturerName, "ZQ Fixtures");
    EXPECT_EQ (gain->version, "2.1.3");
    EXPECT_EQ (gain->pluginFormatName, "AudioUnit");
    EXPECT_EQ (gain->category, "Effects");
    EXPECT_EQ (gain->fileOrIdentifier, "AudioUnit:Effects/aufx,Gain,Zqfx");
    EXPECT_EQ (
        gain->uniqueId, static_cast<int> (kAudioUnitType_Effect ^ fourCharCode ("Gain") ^ fourCharCode ("Zqfx")));
    EXPECT_EQ (gain->numInputChannels, fixtures::gainFixtureChannelCount);
    EXPECT_EQ (gain->numOutputChannels, 2);
    EXPECT_FALSE (gain->isInstrument);

    // This name has no colon, so all of it becomes the plugin name.
    const auto plain = describe ("AudioUnit:Effects/aufx,NoIn,Zqfx");
    ASSERT_NE (plain, nullptr);
    EXPECT_EQ (plain->name, "Plain Name");
    EXPECT_EQ (plain->manufacturerName, "Zqfx") << "without a colon the maker is the manufacturer code";
    EXPECT_EQ (plain->numInputChannels, 0);

    // A subtype that was never registered yields no description.
    EXPECT_EQ (describe ("AudioUnit:Effects/aufx,None,Zqfx"), nullptr);
}

// The first instance silences gain2 and saves its state inside the scope, so it is destroyed
// before a second instance restores that state. This shows that parameters travel in the state
// data.
TEST_F (AudioUnitFormatTest, InstanceRunsTheRegisteredProcessorWithItsParametersStateLatencyAndEditor)
{
    registerFixture ("Gain", fixtures::makeGainFixture, "ZQ Fixtures: ZQ Gain");
    const auto description = describe ("AudioUnit:Effects/aufx,Gain,Zqfx");
    ASSERT_NE (description, nullptr);

    juce::MemoryBlock state;
    {
        auto first = create (*description);
        ASSERT_NE (first, nullptr);
        auto& parameters = first->getParameters();
        ASSERT_EQ (parameters.size(), fixtures::gainFixtureChannelCount);
        EXPECT_EQ (parameters[0]->getName (64), "gain1");
        parameters[1]->setValueNotifyingHost (0.0f); // gain2 (bus 0, right) silenced
        first->getStateInformation (state);
    }

    auto instance = create (*description);
    ASSERT_NE (instance, nullptr);
    instance->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    EXPECT_EQ (instance->getParameters()[1]->getValue(), 0.0f);

    constexpr int block = 128;
    // The latency is read after prepareToPlay, and output samples before it are expected to be
    // silent.
    instance->prepareToPlay (48000.0, block);
    EXPECT_EQ (instance->getLatencySamples(), fixtures::gainFixtureLatencySamples);
    juce::AudioBuffer<float> buffer (fixtures::gainFixtureChannelCount, block);
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), 0.125f, block);
    juce::MidiBuffer midi;
    instance->processBlock (buffer, midi);
    // Four buses at 0.125 each, gain 1 except bus 0's right: left 0.5, right 0.375.
    EXPECT_EQ (buffer.getSample (0, fixtures::gainFixtureLatencySamples - 1), 0.0f);
    // The first delayed sample sits at index latency, holding the summed left value.
    EXPECT_FLOAT_EQ (buffer.getSample (0, fixtures::gainFixtureLatencySamples), 0.5f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, block - 1), 0.375f);
    instance->releaseResources();

    ASSERT_TRUE (instance->hasEditor());
    // The test owns the editor through unique_ptr, and the host hands it back to the instance
    // before deleting it.
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_TRUE (editor->isResizable());
    EXPECT_EQ (editor->getWidth(), 400);
    // Resizing the editor is expected to resize its first child to the same width.
    editor->setSize (640, 300);
    EXPECT_EQ (editor->getChildComponent (0)->getWidth(), 640);
    instance->editorBeingDeleted (editor.get()); // as a host does before deleting an editor
}

TEST_F (AudioUnitFormatTest, InstanceLayoutsGoThroughTheProcessorAndFollowItsRestoredState)
{
    registerFixture ("Pick", fixtures::makePickyLayoutFixture, "ZQ Fixtures: Picky");
    registerFixture ("Rest", fixtures::makeLayoutOnRestoreFixture, "ZQ Fixtures: Restore");
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    // The picky fixture starts with mono in and mono out, and it accepts only layouts whose input
    // matches its output.
    auto picky = create (*describe ("AudioUnit:Effects/aufx,Pick,Zqfx"));
    ASSERT_NE (picky, nullptr);
    auto layout = picky->getBusesLayout();
    EXPECT_EQ (layout.inputBuses[0], mono);
    layout.outputBuses.getReference (0) = stereo; // mono in, stereo out: refused
    EXPECT_FALSE (picky->checkBusesLayoutSupported (layout));
    EXPECT_FALSE (picky->setBusesLayout (layout));
    // The refused layout leaves the output bus as it was, mono.
    EXPECT_EQ (picky->getChannelLayoutOfBus (false, 0), mono);
    layout.inputBuses.getReference (0) = stereo;
    EXPECT_TRUE (picky->setBusesLayout (layout));
    EXPECT_EQ (picky->getTotalNumInputChannels(), 2);
    EXPECT_EQ (picky->getTotalNumOutputChannels(), 2);

    // The saved state records a mono input. The restored instance starts with stereo input and
    // switches to mono on setStateInformation, so the layout is part of the state.
    juce::MemoryBlock monoState;
    {
        auto saved = create (*describe ("AudioUnit:Effects/aufx,Rest,Zqfx"));
        ASSERT_NE (saved, nullptr);
        auto monoLayout = saved->getBusesLayout();
        monoLayout.inputBuses.getReference (0) = mono;
        ASSERT_TRUE (saved->setBusesLayout (monoLayout));
        saved->getStateInformation (monoState);
    }
    auto restored = create (*describe ("AudioUnit:Effects/aufx,Rest,Zqfx"));
    ASSERT_NE (restored, nullptr);
    ASSERT_EQ (restored->getChannelLayoutOfBus (true, 0), stereo);
    restored->setStateInformation (monoState.getData(), static_cast<int> (monoState.getSize()));
    EXPECT_EQ (restored->getChannelLayoutOfBus (true, 0), mono);
}

TEST_F (AudioUnitFormatTest, WhatTheProcessorReportsReachesTheInstancesListeners)
{
    // The processor's own editor turns a knob, or it changes its program or state by itself.
    static juce::AudioProcessor* made = nullptr;
    // The lambda captures nothing, because `made` is a static local, so it can still record which
    // processor the registry built.
    registerAudioComponent ({
        .description = { kAudioUnitType_Effect, fourCharCode ("Tell"), fourCharCode ("Zqfx"), 0, 0 },
        .name = "ZQ Fixtures: Telling Gain",
        .makeProcessor =
            [] {
                auto processor = fixtures::makeGainFixture();
                made = processor.get();
                return processor;
            },
    });
    auto instance = create (*describe ("AudioUnit:Effects/aufx,Tell,Zqfx"));
    ASSERT_NE (instance, nullptr);
    ASSERT_NE (made, nullptr);

    struct Heard final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            parameters.push_back ({ index, value });
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            changes.push_back (details);
        }
        std::vector<std::pair<int, float>> parameters;
        std::vector<ChangeDetails> changes;
    } heard;
    instance->addListener (&heard);
    // The change is made on the underlying processor, not on the instance, so this checks that the
    // instance forwards processor notifications to its own listeners.
    made->getParameters()[2]->setValueNotifyingHost (0.25f);
    made->updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
    instance->removeListener (&heard);

    // Exactly one parameter callback arrives, index 2 with value 0.25, and the instance's own
    // parameter mirrors it.
    ASSERT_EQ (heard.parameters.size(), 1u);
    EXPECT_EQ (heard.parameters[0], (std::pair<int, float> { 2, 0.25f }));
    EXPECT_EQ (instance->getParameters()[2]->getValue(), 0.25f);
    ASSERT_EQ (heard.changes.size(), 1u);
    EXPECT_TRUE (heard.changes[0].programChanged);
    EXPECT_FALSE (heard.changes[0].nonParameterStateChanged);
}

TEST_F (AudioUnitFormatTest, ThrowingProcessorThrowsThroughTheInstance)
{
    registerFixture ("Thrw", fixtures::makeThrowingFixture, "ZQ Fixtures: Throwing");
    auto instance = create (*describe ("AudioUnit:Effects/aufx,Thrw,Zqfx"));
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 32);
    juce::AudioBuffer<float> buffer (2, 32);
    juce::MidiBuffer midi;
    // With parameter 0 at 1.0 the fixture is expected to throw std::runtime_error from
    // processBlock. The exception reaches the caller unchanged.
    instance->getParameters()[0]->setValueNotifyingHost (1.0f);
    EXPECT_THROW (instance->processBlock (buffer, midi), std::runtime_error);
    instance->releaseResources();
}

TEST_F (AudioUnitFormatTest, AnUninstalledUnitNoLongerExistsAndFailsToCreate)
{
    const auto component = registerFixture ("Gain", fixtures::makeGainFixture, "ZQ Fixtures: ZQ Gain");
    const auto description = describe ("AudioUnit:Effects/aufx,Gain,Zqfx");
    ASSERT_NE (description, nullptr);
    EXPECT_TRUE (manager.doesPluginStillExist (*description));
    // After unregistering, both doesPluginStillExist and creation follow the registry. The
    // description kept from before no longer finds the unit, and the error names its identifier.
    unregisterAudioComponent (component);
    EXPECT_FALSE (manager.doesPluginStillExist (*description));
    juce::String error;
    EXPECT_EQ (create (*description, &error), nullptr);
    EXPECT_EQ (error, "No Audio Unit component could be instantiated for AudioUnit:Effects/aufx,Gain,Zqfx.");
}

TEST_F (AudioUnitFormatTest, OnlyAsynchronousUnitsNeedAnUnblockedMessageThread)
{
    registerFixture ("Gain", fixtures::makeGainFixture, "ZQ Fixtures: ZQ Gain");
    registerFixture ("Asyn", fixtures::makeGainFixture, "ZQ Fixtures: Async", 0x00010000,
        kAudioComponentFlag_RequiresAsyncInstantiation);
    juce::PluginDescription description;
    description.fileOrIdentifier = "AudioUnit:Effects/aufx,Gain,Zqfx";
    // The answer is looked up by identifier and depends only on the RequiresAsyncInstantiation
    // flag of the registered unit.
    EXPECT_FALSE (audioUnitFormat().requiresUnblockedMessageThreadDuringCreation (description));
    description.fileOrIdentifier = "AudioUnit:Effects/aufx,Asyn,Zqfx";
    EXPECT_TRUE (audioUnitFormat().requiresUnblockedMessageThreadDuringCreation (description));
}

} // namespace
} // namespace audio_quorvelin::audiocomponent
