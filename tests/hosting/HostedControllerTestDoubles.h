#pragma once

#include "hosting/HostedPluginController.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace audio_quorvelin::test
{

/** An in-process plug-in: input bus 0..n-1 summed with per-channel gains (its parameters and
    its state) into every output channel, in place. It can refuse layouts, report a layout other
    than the one it was given, throw where asked, emit MIDI and pass host MIDI through. Its
    processBlock allocates nothing. Its state is in the form its format's host keeps one (see
    stateOf). */
class TestPlugin final : public juce::AudioPluginInstance
{
public:
    struct Setup
    {
        juce::String name = "Test Gain";
        juce::String fileOrIdentifier = "/fixtures/TestGain.vst3";
        juce::String formatName = "VST3";
        int uniqueId = 1234;
        std::vector<juce::AudioChannelSet> inputs { juce::AudioChannelSet::stereo() };
        std::vector<juce::AudioChannelSet> outputs { juce::AudioChannelSet::stereo() };
        std::function<bool (const BusesLayout&)> accepts; // null: every layout
        bool hasEditor = true;
        bool acceptsMidi = true;
        bool producesMidi = true;
        int latency = 0;
    };

    explicit TestPlugin (Setup setup);
    ~TestPlugin() override;

    /** Its saved state with these gains: for "VST3" as JUCE's VST3 host keeps a plug-in's state
        (the gains' bytes as the IComponent text of its document), for any other format the
        gains' bytes themselves. */
    static juce::MemoryBlock stateOf (const std::array<float, 8>& gains, const juce::String& formatName = "VST3");
    /** The gains such a state holds; none when it holds none. */
    static std::optional<std::array<float, 8>> gainsIn (
        const SharedBytes& state, const juce::String& formatName = "VST3");

    static std::atomic<int> liveCount;
    static std::atomic<int> destroyedOffTheMessageThread;

    // Knobs a test turns.
    std::atomic<bool> throwOnProcess { false };
    bool throwOnSetState = false;
    bool throwOnGetState = false;
    bool throwOnPrepare = false;
    bool throwOnDescription = false;
    bool throwOnRelease = false;
    bool throwOnCreateEditor = false;
    bool throwOnAcceptsMidi = false;
    std::size_t stateSizeOverride = 0; // a captured state of exactly this size, when not 0
    bool passHostMidiThrough = false;
    std::vector<juce::MidiMessage> emitPerBlock; // added to the output of each block
    std::function<void (const void* data, int size)> onSetState; // runs inside setStateInformation
    std::function<void()> onGetState;
    std::function<void()> onPrepare;
    std::function<void()> onCreateEditor; // runs inside createEditor
    /** Given the layout just applied, the layout the plug-in moves to instead, if any. */
    std::function<std::optional<BusesLayout> (const BusesLayout&)> reportInstead;

    int getStateCalls = 0;
    int setStateCalls = 0;
    int prepareCalls = 0;
    int releaseCalls = 0;
    std::atomic<int> processCalls { 0 };
    float gain (int channel) const { return gains[static_cast<size_t> (channel)]->gain(); }
    void setGain (int channel, float value)
    {
        gains[static_cast<size_t> (channel)]->setValueNotifyingHost (value / GainParameter::maximumGain);
    }

    void fillInPluginDescription (juce::PluginDescription& description) const override;
    const juce::String getName() const override { return setup.name; }
    void prepareToPlay (double, int) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioPluginInstance::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override;
    bool producesMidi() const override { return setup.producesMidi; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return setup.hasEditor; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int size) override;

protected:
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;
    bool canApplyBusesLayout (const BusesLayout& layout) const override;
    bool canAddBus (bool) const override { return false; }
    void processorLayoutsChanged() override;

private:
    /** A gain from 0 to 2, read on the audio thread without a lock. */
    class GainParameter final : public HostedParameter
    {
    public:
        static constexpr float maximumGain = 2.0f;
        explicit GainParameter (int index)
            : index (index)
        {}
        float gain() const noexcept { return value.load() * maximumGain; }
        float getValue() const override { return value.load(); }
        void setValue (float newValue) override { value.store (newValue); }
        float getDefaultValue() const override { return 0.5f; }
        juce::String getName (int) const override { return "Gain " + juce::String (index + 1); }
        juce::String getLabel() const override { return {}; }
        float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }
        juce::String getParameterID() const override { return "gain" + juce::String (index); }

    private:
        int index;
        std::atomic<float> value { 0.5f };
    };

    static BusesProperties busesFor (const Setup& setup);

    Setup setup;
    std::array<GainParameter*, 8> gains {};
    bool reporting = false;
};

/** Creates TestPlugins. Completions are posted to the message queue, or, when deferred, held
    until the test completes them in an order of its choosing. */
class TestInstanceFactory final : public HostedPluginInstanceFactory,
                                  public std::enable_shared_from_this<TestInstanceFactory>
{
public:
    struct Pending
    {
        juce::PluginDescription description;
        double sampleRate = 0.0;
        int blockSize = 0;
        CreationCallback callback;
    };

    std::function<std::unique_ptr<TestPlugin>()> make = [] {
        return std::make_unique<TestPlugin> (TestPlugin::Setup {});
    };
    /** When set, used instead of make, with the description asked for. */
    std::function<std::unique_ptr<TestPlugin> (const juce::PluginDescription&)> makeFor;
    bool deferred = false;
    bool throwOnCreate = false;
    juce::String failure; // when set, creation yields no instance and this text
    std::vector<Pending> pending;
    TestPlugin* lastCreated = nullptr;

    void createPluginInstanceAsync (const juce::PluginDescription& description, double sampleRate, int blockSize,
        CreationCallback callback) override;
    const void* formatManagerIdentity() const override { return this; }

    /** Completes the held creation at `index` with a new instance (or with none). */
    void complete (size_t index, bool withInstance = true);
};

/** Description of the default TestPlugin. */
juce::PluginDescription testDescription (TestPlugin::Setup setup = {});

/** Editor windows that are plain objects: tests read what was asked of them and close them. */
class RecordingEditorFactory final : public HostedPluginEditorFactory
{
public:
    struct Host final : HostedPluginEditorHost
    {
        std::unique_ptr<HostedPluginEditorOwnership> ownership;
        std::uint64_t generation = 0, instanceId = 0;
        HostedPluginEditorBounds bounds { 30, 40, 300, 200 };
        int frontCalls = 0;
        void bringToFront() override { ++frontCalls; }
        bool hasLiveEditor() const override { return ownership != nullptr && ownership->getEditor() != nullptr; }
        HostedPluginEditorBounds getSavedBounds() const override { return bounds; }
        std::uint64_t getProcessorGeneration() const override { return generation; }
        std::uint64_t getEditorInstanceId() const override { return instanceId; }
    };

    std::unique_ptr<HostedPluginEditorHost> create (const juce::String& title,
        std::unique_ptr<HostedPluginEditorOwnership> ownership, juce::Component& owner,
        std::uint64_t processorGeneration, std::uint64_t editorInstanceId,
        std::optional<HostedPluginEditorBounds> savedBounds, CloseCallback onClose) override;

    bool refuse = false;
    int created = 0;
    Host* last = nullptr;
    juce::String lastTitle;
    std::optional<HostedPluginEditorBounds> lastSavedBounds;
    CloseCallback lastOnClose;
};

/** Keeps the sink's contract: records on the audio thread into preallocated storage. */
class RecordingMidiSink final : public HostedMidiOutputSink
{
public:
    static constexpr int capacity = 4096;
    struct Event
    {
        std::uint8_t bytes[3] {};
        int size = 0;
        int samplePosition = 0;
        std::int64_t blockStart = 0;
    };

    void prepareHostedMidiOutput (std::uint64_t streamKey, std::uint64_t outputKey, double sampleRate) override;
    void releaseHostedMidiOutput (std::uint64_t outputKey) override;
    void enqueuePostProcessMidi (const juce::MidiBuffer& events, const AudioInputBlockContext& context,
        std::uint64_t outputKey, int numSamples) noexcept override;
    void reportTruncatedMidiOutput (std::uint64_t outputKey, int droppedEventCount) noexcept override;

    std::vector<std::uint64_t> prepared, released; // output keys, message thread
    std::uint64_t lastStreamKey = 0;
    std::array<Event, capacity> events {};
    std::atomic<int> eventCount { 0 };
    std::atomic<int> blocks { 0 };
    std::atomic<std::uint64_t> lastOutputKey { 0 };
    std::atomic<int> truncations { 0 };
    std::atomic<int> droppedReported { 0 };
};

/** The stream facts of a running stream of `channels` device channels. */
AudioInputStreamFacts runningStream (std::uint64_t token = 7, int bufferSize = 128, int channels = 2);

} // namespace audio_quorvelin::test
