/*
 * Test doubles for the hosted plug-in controller: an in-process gain plug-in, a factory that hands
 * it out, an editor factory that records requests, and a MIDI sink. The controller asks
 * TestInstanceFactory for an instance; completions either run from the message queue or wait in
 * pending until a test calls complete, and a created plug-in goes to the callback while
 * lastCreated keeps a raw pointer to it. Each throwOn flag makes one TestPlugin callback throw,
 * with its counter and hook run first so tests can still observe the call. The plug-in's state is
 * its eight gains, which stateOf and gainsIn convert to and from the form a format's host keeps.
 */
#include "HostedControllerTestDoubles.h"

#include "FixtureProcessors.h"

#include <stdexcept>

namespace audio_quorvelin::test
{
namespace
{
/** A plain editor that the screenshot can tell apart: a dark panel with a name and a border. */
class TestEditor final : public juce::AudioProcessorEditor
{
public:
    explicit TestEditor (juce::AudioProcessor& processor)
        : juce::AudioProcessorEditor (processor)
    {
        // The host may resize the editor, but no corner resizer is added.
        setResizable (true, false);
        setResizeLimits (120, 80, 4000, 3000);
        setSize (320, 200);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff2d5a7b));
        g.setColour (juce::Colours::white);
        g.drawRect (getLocalBounds(), 3);
        g.setFont (20.0f);
        // The plug-in's name is drawn in the centre, so a screenshot shows which processor the
        // editor belongs to.
        g.drawText (processor.getName(), getLocalBounds(), juce::Justification::centred);
    }
};
} // namespace

// Goes up in each constructor and down in each destructor, so a nonzero value after a test means
// plug-ins are still alive.
std::atomic<int> TestPlugin::liveCount { 0 };
std::atomic<int> TestPlugin::destroyedOffTheMessageThread { 0 };

// Makes one enabled bus for each entry in the Setup, named "In 1", "Out 1" and so on. It is static
// because it must run before the base class exists.
TestPlugin::BusesProperties TestPlugin::busesFor (const Setup& setup)
{
    BusesProperties properties;
    for (size_t i = 0; i < setup.inputs.size(); ++i)
        properties = properties.withInput ("In " + juce::String (i + 1), setup.inputs[i], true);
    for (size_t i = 0; i < setup.outputs.size(); ++i)
        properties = properties.withOutput ("Out " + juce::String (i + 1), setup.outputs[i], true);
    return properties;
}

TestPlugin::TestPlugin (Setup setupToUse)
    : juce::AudioPluginInstance (busesFor (setupToUse))
    , setup (std::move (setupToUse))
{
    ++liveCount;
    for (size_t i = 0; i < gains.size(); ++i)
    {
        auto parameter = std::make_unique<GainParameter> (static_cast<int> (i));
        gains[i] = parameter.get();
        // The processor takes ownership of the parameter, while the raw pointer is kept so
        // processBlock can read gains without a lock.
        addHostedParameter (std::move (parameter));
    }
    setLatencySamples (setup.latency);
}

TestPlugin::~TestPlugin() { --liveCount; }

void TestPlugin::fillInPluginDescription (juce::PluginDescription& description) const
{
    // The throw comes before any field is filled in, so the caller gets no partial description.
    if (throwOnDescription)
        throw std::runtime_error ("description");
    description.name = setup.name;
    description.descriptiveName = setup.name;
    description.pluginFormatName = setup.formatName;
    description.category = "Fx";
    description.manufacturerName = "Zyk Test";
    description.version = "1.0.0";
    description.fileOrIdentifier = setup.fileOrIdentifier;
    description.uniqueId = setup.uniqueId;
    description.deprecatedUid = setup.uniqueId;
    description.isInstrument = false;
    // Channel counts come from the current bus layout, not from the Setup.
    description.numInputChannels = getTotalNumInputChannels();
    description.numOutputChannels = getTotalNumOutputChannels();
}

void TestPlugin::prepareToPlay (double, int)
{
    ++prepareCalls;
    // The count and the hook run before the throw, so a failed prepare still counts as a call.
    if (onPrepare)
        onPrepare();
    if (throwOnPrepare)
        throw std::runtime_error ("prepare");
}

void TestPlugin::releaseResources()
{
    ++releaseCalls;
    if (throwOnRelease)
        throw std::runtime_error ("release");
}

bool TestPlugin::acceptsMidi() const
{
    if (throwOnAcceptsMidi)
        throw std::runtime_error ("accepts MIDI");
    return setup.acceptsMidi;
}

void TestPlugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processCalls.fetch_add (1);
    if (throwOnProcess.load())
        throw std::runtime_error ("process");

    // At most eight inputs are mixed, one per gain; input channels beyond the eighth are ignored.
    const auto inputs = juce::jmin (getTotalNumInputChannels(), static_cast<int> (gains.size()));
    const auto outputs = getTotalNumOutputChannels();
    auto* const* channels = buffer.getArrayOfWritePointers();
    for (int s = 0; s < buffer.getNumSamples(); ++s)
    {
        float mix = 0.0f;
        for (int i = 0; i < inputs; ++i)
            mix += gains[static_cast<size_t> (i)]->gain() * channels[i][s];
        for (int o = 0; o < outputs; ++o)
            channels[o][s] = mix;
    }

    // Host MIDI is dropped unless pass-through is on; the emitPerBlock messages are then added,
    // using each timestamp as a sample offset in the block.
    if (! passHostMidiThrough)
        midi.clear();
    for (const auto& message : emitPerBlock)
        midi.addEvent (message, static_cast<int> (message.getTimeStamp()));
}

juce::AudioProcessorEditor* TestPlugin::createEditor()
{
    if (onCreateEditor)
        onCreateEditor();
    if (throwOnCreateEditor)
        throw std::runtime_error ("editor");
    return setup.hasEditor ? new TestEditor (*this) : nullptr;
}

void TestPlugin::getStateInformation (juce::MemoryBlock& destination)
{
    ++getStateCalls;
    if (onGetState)
        onGetState();
    if (throwOnGetState)
        throw std::runtime_error ("get state");
    // Returns a zero-filled block of that size in place of the gains; gainsIn rejects it, since
    // its size is not eight floats.
    if (stateSizeOverride != 0)
    {
        destination.setSize (stateSizeOverride, true);
        return;
    }
    std::array<float, 8> values {};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = gains[i]->gain();
    destination = stateOf (values, setup.formatName);
}

juce::MemoryBlock TestPlugin::stateOf (const std::array<float, 8>& gains, const juce::String& formatName)
{
    const juce::MemoryBlock bytes (gains.data(), sizeof (gains));
    // For "VST3" the raw gain bytes are wrapped by the fixture helper; for any other format the
    // bytes are the state itself.
    return formatName == "VST3" ? fixtures::juceVst3HostStateOf (bytes) : bytes;
}

std::optional<std::array<float, 8>> TestPlugin::gainsIn (const SharedBytes& state, const juce::String& formatName)
{
    juce::MemoryBlock bytes (state.getData(), state.getSize());
    if (formatName == "VST3")
    {
        // As JUCE's VST3 host reads a state, for the plug-in's component.
        const auto document =
            juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
        const auto* component = document != nullptr ? document->getChildByName ("IComponent") : nullptr;
        if (component == nullptr || ! bytes.fromBase64Encoding (component->getAllSubText()))
            return std::nullopt;
    }
    std::array<float, 8> gains {};
    // The state must be exactly eight floats long; anything shorter or longer holds no gains.
    if (bytes.getSize() != sizeof (gains))
        return std::nullopt;
    bytes.copyTo (gains.data(), 0, sizeof (gains));
    return gains;
}

void TestPlugin::setStateInformation (const void* data, int size)
{
    ++setStateCalls;
    if (onSetState)
        onSetState (data, size);
    if (throwOnSetState)
        throw std::runtime_error ("set state");
    const auto values = gainsIn (SharedBytes (data, static_cast<std::size_t> (size)), setup.formatName);
    // A state that holds no gains leaves the parameters unchanged, though the counter and hook
    // have already run.
    if (! values.has_value())
        return;
    for (size_t i = 0; i < values->size(); ++i)
        gains[i]->setValueNotifyingHost ((*values)[i] / GainParameter::maximumGain);
}

bool TestPlugin::isBusesLayoutSupported (const BusesLayout& layout) const
{
    return ! setup.accepts || setup.accepts (layout);
}

bool TestPlugin::canApplyBusesLayout (const BusesLayout& layout) const { return isBusesLayoutSupported (layout); }

void TestPlugin::processorLayoutsChanged()
{
    // Takes a layout, then reports another one: what a plug-in that reorders channels does.
    if (reporting || ! reportInstead)
        return;
    if (const auto instead = reportInstead (getBusesLayout()))
    {
        const juce::ScopedValueSetter<bool> guard (reporting, true);
        setBusesLayout (*instead);
    }
}

juce::PluginDescription testDescription (TestPlugin::Setup setup)
{
    // A throwaway plug-in is built so the description matches what a created instance reports;
    // liveCount returns to its value when it goes out of scope.
    TestPlugin plugin (std::move (setup));
    return plugin.getPluginDescription();
}

void TestInstanceFactory::createPluginInstanceAsync (
    const juce::PluginDescription& description, double sampleRate, int blockSize, CreationCallback callback)
{
    // Throws before anything is recorded, so a refused request leaves pending unchanged.
    if (throwOnCreate)
        throw std::runtime_error ("factory");
    pending.push_back ({ description, sampleRate, blockSize, std::move (callback) });
    if (! deferred)
    {
        const auto index = pending.size() - 1;
        // The posted completion holds a weak pointer, so it does nothing if the factory has been
        // destroyed by the time it runs.
        juce::MessageManager::callAsync ([weak = weak_from_this(), index] {
            if (auto self = weak.lock())
                self->complete (index);
        });
    }
}

void TestInstanceFactory::complete (size_t index, bool withInstance)
{
    // The callback is moved out but the entry stays in pending, so the indices of later requests
    // keep their positions.
    auto callback = std::move (pending.at (index).callback);
    std::unique_ptr<juce::AudioPluginInstance> instance;
    if (withInstance && failure.isEmpty())
    {
        // makeFor, when set, takes priority and receives the description that was asked for.
        auto plugin = makeFor ? makeFor (pending.at (index).description) : make();
        lastCreated = plugin.get();
        instance = std::move (plugin);
    }
    // The failure text is passed in both cases; with text set, no instance is made.
    callback (std::move (instance), failure);
}

std::unique_ptr<HostedPluginEditorHost> RecordingEditorFactory::create (const juce::String& title,
    std::unique_ptr<HostedPluginEditorOwnership> ownership, juce::Component&, std::uint64_t processorGeneration,
    std::uint64_t editorInstanceId, std::optional<HostedPluginEditorBounds> savedBounds, CloseCallback onClose)
{
    // Title, bounds and close callback are recorded even for a refused request, so tests can
    // inspect what was asked.
    lastTitle = title;
    lastSavedBounds = savedBounds;
    lastOnClose = std::move (onClose);
    if (refuse)
        return nullptr;
    // created counts only accepted requests; last points into a host whose ownership passes to the
    // caller.
    ++created;
    auto host = std::make_unique<Host>();
    host->ownership = std::move (ownership);
    host->generation = processorGeneration;
    host->instanceId = editorInstanceId;
    last = host.get();
    return host;
}

void RecordingMidiSink::prepareHostedMidiOutput (std::uint64_t streamKey, std::uint64_t outputKey, double)
{
    lastStreamKey = streamKey;
    prepared.push_back (outputKey);
}

void RecordingMidiSink::releaseHostedMidiOutput (std::uint64_t outputKey) { released.push_back (outputKey); }

void RecordingMidiSink::enqueuePostProcessMidi (
    const juce::MidiBuffer& midi, const AudioInputBlockContext& context, std::uint64_t outputKey, int) noexcept
{
    blocks.fetch_add (1);
    lastOutputKey.store (outputKey);
    // Events go into a preallocated array, so nothing is allocated on the audio thread. Only the
    // first three bytes of each event are kept, and events past capacity are dropped without any
    // report.
    for (const auto event : midi)
    {
        const auto index = eventCount.load();
        if (index >= capacity)
            return;
        auto& record = events[static_cast<size_t> (index)];
        record.size = juce::jmin (event.numBytes, 3);
        std::memcpy (record.bytes, event.data, static_cast<size_t> (record.size));
        record.samplePosition = event.samplePosition;
        record.blockStart = context.firstSamplePosition;
        // The count is stored after the record is filled, so a reader that loads eventCount sees
        // only complete records.
        eventCount.store (index + 1);
    }
}

void RecordingMidiSink::reportTruncatedMidiOutput (std::uint64_t, int droppedEventCount) noexcept
{
    truncations.fetch_add (1);
    // Counts truncation reports and sums the events they dropped.
    droppedReported.fetch_add (droppedEventCount);
}

AudioInputStreamFacts runningStream (std::uint64_t token, int bufferSize, int channels)
{
    AudioInputStreamFacts facts;
    facts.deviceUid = "device-uid";
    facts.deviceInputChannelCount = channels;
    // Every device channel is active: for channels = 2 the indices are {0, 1} and mask bits 0 and
    // 1 are set.
    for (int i = 0; i < channels; ++i)
        facts.activeChannelIndices.push_back (i);
    facts.activeChannelMask.setRange (0, channels, true);
    facts.sampleRate = 48000.0;
    facts.bufferSize = bufferSize;
    facts.streamToken = token;
    return facts;
}

} // namespace audio_quorvelin::test
