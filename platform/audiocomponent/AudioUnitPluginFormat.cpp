#include "AudioUnitPluginFormat.h"

namespace audio_quorvelin::audiocomponent
{
namespace
{
const juce::String identifierPrefix = "AudioUnit:";

bool requiresAsynchronousCreation (UInt32 flags) noexcept
{
    return (flags & (kAudioComponentFlag_IsV3AudioUnit | kAudioComponentFlag_RequiresAsyncInstantiation)) != 0;
}

juce::String typeFolder (OSType type)
{
    if (type == kAudioUnitType_MusicDevice)
        return "Synths/";
    if (type == kAudioUnitType_MusicEffect || type == kAudioUnitType_Effect)
        return "Effects/";
    if (type == kAudioUnitType_Generator)
        return "Generators/";
    if (type == kAudioUnitType_Panner)
        return "Panners/";
    if (type == kAudioUnitType_Mixer)
        return "Mixers/";
    if (type == kAudioUnitType_MIDIProcessor)
        return "MidiEffects/";
    return {};
}

juce::String copyName (AudioComponent component)
{
    CFStringRef name = nullptr;
    if (AudioComponentCopyName (component, &name) != noErr || name == nullptr)
        return {};
    const juce::String text = juce::CharPointer_UTF8 (CFStringGetCStringPtr (name, kCFStringEncodingUTF8));
    CFRelease (name);
    return text;
}

/** What the registry says of one component, as a host shows it. */
struct ComponentFacts
{
    juce::String identifier, name, manufacturer, version, category;
    int uniqueId = 0;
    bool isInstrument = false;
    bool asynchronous = false;
};

std::optional<ComponentFacts> factsOf (AudioComponent component)
{
    AudioComponentDescription description;
    UInt32 version = 0;
    if (AudioComponentGetDescription (component, &description) != noErr ||
        AudioComponentGetVersion (component, &version) != noErr)
        return std::nullopt;
    ComponentFacts facts;
    facts.identifier = audioUnitIdentifier (description);
    const auto fullName = copyName (component);
    facts.name = fullName.fromFirstOccurrenceOf (":", false, false).trim();
    facts.manufacturer = fullName.upToFirstOccurrenceOf (":", false, false).trim();
    if (! fullName.containsChar (':'))
    {
        facts.name = fullName;
        facts.manufacturer = fourCharCodeText (description.componentManufacturer);
    }
    if (facts.name.isEmpty())
        facts.name = "<Unknown>";
    facts.version =
        juce::String (version >> 16) + "." + juce::String ((version >> 8) & 0xff) + "." + juce::String (version & 0xff);
    facts.category = typeFolder (description.componentType).trimCharactersAtEnd ("/");
    facts.uniqueId =
        static_cast<int> (description.componentType ^ description.componentSubType ^ description.componentManufacturer);
    facts.isInstrument = description.componentType == kAudioUnitType_MusicDevice;
    facts.asynchronous = requiresAsynchronousCreation (description.componentFlags);
    return facts;
}

/** A parameter of the hosted processor, seen through the instance. */
class ForwardingParameter final : public juce::HostedAudioProcessorParameter
{
public:
    ForwardingParameter (juce::AudioProcessorParameter& p, int index)
        : inner (p)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (&p);
        id = withId != nullptr ? withId->paramID : juce::String (index);
    }

    juce::String getParameterID() const override { return id; }
    float getValue() const override { return inner.getValue(); }
    void setValue (float v) override { inner.setValue (v); }
    float getDefaultValue() const override { return inner.getDefaultValue(); }
    juce::String getName (int maximumLength) const override { return inner.getName (maximumLength); }
    juce::String getLabel() const override { return inner.getLabel(); }
    int getNumSteps() const override { return inner.getNumSteps(); }
    bool isDiscrete() const override { return inner.isDiscrete(); }
    bool isBoolean() const override { return inner.isBoolean(); }
    juce::String getText (float v, int maximumLength) const override { return inner.getText (v, maximumLength); }
    float getValueForText (const juce::String& text) const override { return inner.getValueForText (text); }

private:
    juce::AudioProcessorParameter& inner;
    juce::String id;
};

/** The processor's editor inside an editor of the instance, which follows its size. */
class ForwardingEditor final : public juce::AudioProcessorEditor
{
public:
    ForwardingEditor (juce::AudioProcessor& instance, juce::AudioProcessorEditor* editor)
        : AudioProcessorEditor (instance)
        , inner (editor)
    {
        const auto size = inner->getBounds().withZeroOrigin();
        if (auto* limits = inner->getConstrainer())
            setResizeLimits (limits->getMinimumWidth(), limits->getMinimumHeight(), limits->getMaximumWidth(),
                limits->getMaximumHeight());
        setResizable (inner->isResizable(), false);
        setSize (size.getWidth(), size.getHeight());
        addAndMakeVisible (*inner);
        inner->setBounds (size);
    }

    void resized() override { inner->setBounds (getLocalBounds()); }

    void childBoundsChanged (juce::Component* child) override
    {
        if (child == inner.get())
            setSize (inner->getWidth(), inner->getHeight());
    }

private:
    std::unique_ptr<juce::AudioProcessorEditor> inner;
};

/** One registered component's processor, hosted in process. Its buses mirror the
    processor's: a layout is applied to the processor first and kept only if taken,
    and a layout that the processor changes by itself (when its state is restored) is
    taken over. */
class AudioUnitPluginInstance final : public juce::AudioPluginInstance
{
public:
    AudioUnitPluginInstance (std::unique_ptr<juce::AudioProcessor> processor, ComponentFacts componentFacts)
        : AudioPluginInstance (busesOf (*processor))
        , inner (std::move (processor))
        , facts (std::move (componentFacts))
    {
        followProcessorLayout();
        int index = 0;
        for (auto* parameter : inner->getParameters())
            addHostedParameter (std::make_unique<ForwardingParameter> (*parameter, index++));
        setLatencySamples (inner->getLatencySamples());
    }

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = d.descriptiveName = facts.name;
        d.pluginFormatName = "AudioUnit";
        d.category = facts.category;
        d.manufacturerName = facts.manufacturer;
        d.version = facts.version;
        d.fileOrIdentifier = facts.identifier;
        d.lastFileModTime = juce::Time();
        d.lastInfoUpdateTime = juce::Time::getCurrentTime();
        d.uniqueId = d.deprecatedUid = facts.uniqueId;
        d.isInstrument = facts.isInstrument;
        d.numInputChannels = getTotalNumInputChannels();
        d.numOutputChannels = getTotalNumOutputChannels();
        d.hasSharedContainer = false;
        d.hasARAExtension = false;
    }

    const juce::String getName() const override { return facts.name; }

    void prepareToPlay (double sampleRate, int blockSize) override
    {
        inner->setProcessingPrecision (getProcessingPrecision());
        inner->setNonRealtime (isNonRealtime());
        inner->setRateAndBufferSizeDetails (sampleRate, blockSize);
        inner->prepareToPlay (sampleRate, blockSize);
        setLatencySamples (inner->getLatencySamples());
    }

    void releaseResources() override { inner->releaseResources(); }
    void reset() override { inner->reset(); }
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        inner->processBlock (buffer, midi);
    }

    double getTailLengthSeconds() const override { return inner->getTailLengthSeconds(); }
    bool acceptsMidi() const override { return inner->acceptsMidi(); }
    bool producesMidi() const override { return inner->producesMidi(); }
    bool isMidiEffect() const override { return inner->isMidiEffect(); }

    bool hasEditor() const override { return inner->hasEditor(); }
    juce::AudioProcessorEditor* createEditor() override
    {
        auto* editor = inner->hasEditor() ? inner->createEditorIfNeeded() : nullptr;
        return editor != nullptr ? new ForwardingEditor (*this, editor) : nullptr;
    }

    int getNumPrograms() override { return inner->getNumPrograms(); }
    int getCurrentProgram() override { return inner->getCurrentProgram(); }
    void setCurrentProgram (int index) override { inner->setCurrentProgram (index); }
    const juce::String getProgramName (int index) override { return inner->getProgramName (index); }
    void changeProgramName (int index, const juce::String& name) override { inner->changeProgramName (index, name); }

    void getStateInformation (juce::MemoryBlock& destination) override { inner->getStateInformation (destination); }
    void setStateInformation (const void* data, int size) override
    {
        inner->setStateInformation (data, size);
        followProcessorLayout();
    }

protected:
    bool isBusesLayoutSupported (const BusesLayout& layout) const override
    {
        return inner->checkBusesLayoutSupported (layout);
    }

    bool canApplyBusesLayout (const BusesLayout& layout) const override { return inner->setBusesLayout (layout); }

    void processorLayoutsChanged() override { followProcessorLayout(); }

private:
    static BusesProperties busesOf (juce::AudioProcessor& processor)
    {
        BusesProperties buses;
        for (const auto isInput : { true, false })
            for (int index = 0; index < processor.getBusCount (isInput); ++index)
                if (const auto* bus = processor.getBus (isInput, index))
                    buses.addBus (isInput, bus->getName(), bus->getDefaultLayout(), bus->isEnabledByDefault());
        return buses;
    }

    void followProcessorLayout()
    {
        const auto layout = inner->getBusesLayout();
        if (following || layout == getBusesLayout())
            return;
        const juce::ScopedValueSetter<bool> guard (following, true);
        AudioProcessor::setBusesLayout (layout);
    }

    std::unique_ptr<juce::AudioProcessor> inner;
    ComponentFacts facts;
    bool following = false;
};
} // namespace

juce::String fourCharCodeText (OSType code)
{
    const char text[] = { static_cast<char> (code >> 24), static_cast<char> (code >> 16), static_cast<char> (code >> 8),
        static_cast<char> (code), 0 };
    return juce::String (juce::CharPointer_UTF8 (text));
}

juce::String audioUnitIdentifier (const AudioComponentDescription& d)
{
    return identifierPrefix + typeFolder (d.componentType) + fourCharCodeText (d.componentType) + "," +
        fourCharCodeText (d.componentSubType) + "," + fourCharCodeText (d.componentManufacturer);
}

std::optional<AudioComponentDescription> audioUnitCodesFromIdentifier (const juce::String& fileOrIdentifier)
{
    const auto codes =
        juce::StringArray::fromTokens (fileOrIdentifier.fromLastOccurrenceOf ("/", false, false), ",", {});
    if (codes.size() != 3)
        return std::nullopt;
    OSType values[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        const auto utf8 = codes[i].toStdString();
        if (utf8.size() != 4)
            return std::nullopt;
        for (const auto byte : utf8)
            values[i] = (values[i] << 8) | static_cast<std::uint8_t> (byte);
        if (values[i] == 0)
            return std::nullopt;
    }
    AudioComponentDescription description;
    description.componentType = values[0];
    description.componentSubType = values[1];
    description.componentManufacturer = values[2];
    return description;
}

AudioComponent findAudioUnitComponent (const juce::String& fileOrIdentifier)
{
    const auto codes = audioUnitCodesFromIdentifier (fileOrIdentifier);
    return codes ? AudioComponentFindNext (nullptr, &*codes) : nullptr;
}

void AudioUnitPluginFormat::findAllTypesForFile (
    juce::OwnedArray<juce::PluginDescription>& results, const juce::String& fileOrIdentifier)
{
    const auto component = findAudioUnitComponent (fileOrIdentifier);
    auto facts = component != nullptr ? factsOf (component) : std::nullopt;
    auto processor = facts ? instantiateAudioComponent (component) : nullptr;
    if (processor == nullptr)
        return;
    AudioUnitPluginInstance instance (std::move (processor), std::move (*facts));
    instance.fillInPluginDescription (*results.add (new juce::PluginDescription()));
}

bool AudioUnitPluginFormat::fileMightContainThisPluginType (const juce::String& fileOrIdentifier)
{
    return fileOrIdentifier.startsWith (identifierPrefix);
}

juce::String AudioUnitPluginFormat::getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier)
{
    const auto component = findAudioUnitComponent (fileOrIdentifier);
    const auto facts = component != nullptr ? factsOf (component) : std::nullopt;
    return facts ? facts->name : fileOrIdentifier;
}

bool AudioUnitPluginFormat::doesPluginStillExist (const juce::PluginDescription& description)
{
    return findAudioUnitComponent (description.fileOrIdentifier) != nullptr;
}

juce::StringArray AudioUnitPluginFormat::searchPathsForPlugins (
    const juce::FileSearchPath&, bool, bool allowPluginsWhichRequireAsynchronousInstantiation)
{
    juce::StringArray identifiers;
    const AudioComponentDescription any;
    for (auto component = AudioComponentFindNext (nullptr, &any); component != nullptr;
         component = AudioComponentFindNext (component, &any))
    {
        AudioComponentDescription description;
        if (AudioComponentGetDescription (component, &description) != noErr ||
            typeFolder (description.componentType).isEmpty())
            continue;
        if (allowPluginsWhichRequireAsynchronousInstantiation ||
            ! requiresAsynchronousCreation (description.componentFlags))
            identifiers.add (audioUnitIdentifier (description));
    }
    return identifiers;
}

bool AudioUnitPluginFormat::requiresUnblockedMessageThreadDuringCreation (
    const juce::PluginDescription& description) const
{
    AudioComponentDescription registered;
    const auto component = findAudioUnitComponent (description.fileOrIdentifier);
    return component != nullptr && AudioComponentGetDescription (component, &registered) == noErr &&
        requiresAsynchronousCreation (registered.componentFlags);
}

void AudioUnitPluginFormat::createPluginInstance (const juce::PluginDescription& description, double initialSampleRate,
    int initialBufferSize, PluginCreationCallback callback)
{
    const auto component = findAudioUnitComponent (description.fileOrIdentifier);
    auto facts = component != nullptr ? factsOf (component) : std::nullopt;
    auto processor = facts ? instantiateAudioComponent (component) : nullptr;
    if (processor == nullptr)
    {
        callback (nullptr, "No Audio Unit component could be instantiated for " + description.fileOrIdentifier + ".");
        return;
    }
    auto instance = std::make_unique<AudioUnitPluginInstance> (std::move (processor), std::move (*facts));
    instance->setRateAndBufferSizeDetails (initialSampleRate, initialBufferSize);
    callback (std::move (instance), {});
}

} // namespace audio_quorvelin::audiocomponent
