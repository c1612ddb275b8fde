/*
 * Implements a JUCE plug-in format over the component registry. Identifiers of the form
 * "AudioUnit:<folder><type>,<subtype>,<manufacturer>" are parsed back to codes and looked up with
 * AudioComponentFindNext. The component is read into facts (name, manufacturer, version text,
 * category, unique id) and, when the registry can instantiate it, wrapped in an
 * AudioUnitPluginInstance. Scanning lists each readable component whose type has a folder,
 * skipping those that need asynchronous creation unless they are allowed. The instance forwards
 * processing, programs, state, parameters and the editor to the processor it owns, keeps its bus
 * layout in step with it, and relays the processor's listener callbacks to its own listeners.
 */
#include "AudioUnitPluginFormat.h"

namespace audio_quorvelin::audiocomponent
{
namespace
{
// Both fileMightContainThisPluginType and audioUnitIdentifier depend on this prefix.
const juce::String identifierPrefix = "AudioUnit:";

bool requiresAsynchronousCreation (UInt32 flags) noexcept
{
    // Either bit is enough: flags 4, 8 or 12 give true, while flags 2 alone gives false.
    return (flags & (kAudioComponentFlag_IsV3AudioUnit | kAudioComponentFlag_RequiresAsyncInstantiation)) != 0;
}

juce::String typeFolder (OSType type)
{
    // Only these seven types get a folder, with effects and music effects sharing one. Any other
    // type yields empty text, which makes searchPathsForPlugins skip the component and leaves its
    // category empty.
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

/** What the registry says of one component, as a host shows it. */
struct ComponentFacts
{
    // category is the folder without its slash, for example "Effects".
    juce::String identifier, name, manufacturer, version, category;
    int uniqueId = 0;
    bool isInstrument = false;
    bool asynchronous = false;
};

std::optional<ComponentFacts> factsOf (AudioComponent component)
{
    const auto read = readAudioUnitComponentFacts (component);
    if (! read)
        return std::nullopt;
    const auto type = read->description.componentType;
    // An instrument is exactly a MusicDevice: type "aumu" gives category "Synths" and isInstrument
    // true.
    return ComponentFacts { read->identifier, read->name, read->manufacturer, read->version,
        typeFolder (type).trimCharactersAtEnd ("/"), read->uniqueId, type == kAudioUnitType_MusicDevice,
        requiresAsynchronousCreation (read->description.componentFlags) };
}

/** A parameter of the hosted processor, seen through the instance. */
class ForwardingParameter final : public juce::HostedAudioProcessorParameter
{
public:
    // Takes the ID from the parameter when it carries one; otherwise the index becomes the ID, so
    // a third parameter without an ID is "2".
    ForwardingParameter (juce::AudioProcessorParameter& p, int index)
        : inner (p)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (&p);
        id = withId != nullptr ? withId->paramID : juce::String (index);
    }

    juce::String getParameterID() const override { return id; }
    // Value, text and step queries pass straight to the processor's parameter, so both sides see
    // the same value without a copy being kept.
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
    // A parameter owned by the hosted processor.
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
        // Read before anything else changes, so the outer editor starts at the inner editor's
        // current size.
        const auto size = inner->getBounds().withZeroOrigin();
        if (auto* limits = inner->getConstrainer())
            setResizeLimits (limits->getMinimumWidth(), limits->getMinimumHeight(), limits->getMaximumWidth(),
                limits->getMaximumHeight());
        // Resizability mirrors the inner editor; the second argument leaves the outer editor
        // without a corner resizer of its own.
        setResizable (inner->isResizable(), false);
        setSize (size.getWidth(), size.getHeight());
        addAndMakeVisible (*inner);
        // The inner editor sits at the origin and fills the outer editor.
        inner->setBounds (size);
    }

    ~ForwardingEditor() override
    {
        // The inner editor is its processor's active editor: tell the processor it goes, as a
        // plug-in wrapper does, before deleting it.
        inner->processor.editorBeingDeleted (inner.get());
        inner.reset();
    }

    // Size flows both ways. Resizing the outer editor resizes the inner one, and when the inner
    // one resizes itself the outer follows; the setSize below triggers resized, which sets the
    // same bounds again.
    void resized() override { inner->setBounds (getLocalBounds()); }

    void childBoundsChanged (juce::Component* child) override
    {
        if (child == inner.get())
            setSize (inner->getWidth(), inner->getHeight());
    }

private:
    // Owned here: the processor creates it through createEditorIfNeeded, and this editor's
    // destructor deletes it.
    std::unique_ptr<juce::AudioProcessorEditor> inner;
};

/** One registered component's processor, hosted in process. Its buses mirror the
    processor's: a layout is applied to the processor first and kept only if taken,
    and a layout that the processor changes by itself (when its state is restored) is
    taken over. What the processor reports to its host (a parameter's new value, a
    change of its program or state) reaches the instance's listeners, on the thread it
    was reported on, as an Audio Unit's parameter and property notifications reach its
    host's. */
class AudioUnitPluginInstance final : public juce::AudioPluginInstance, private juce::AudioProcessorListener
{
public:
    // Buses are copied from the processor argument before inner is set, because the base class
    // needs them when it is constructed; busesOf is static for this reason.
    AudioUnitPluginInstance (std::unique_ptr<juce::AudioProcessor> processor, ComponentFacts componentFacts)
        : AudioPluginInstance (busesOf (*processor))
        , inner (std::move (processor))
        , facts (std::move (componentFacts))
    {
        // Adopts the processor's current layout if it differs from the defaults built from its
        // buses.
        followProcessorLayout();
        int index = 0;
        // Indices follow the processor's parameter order, which audioProcessorParameterChanged
        // relies on.
        for (auto* parameter : inner->getParameters())
            addHostedParameter (std::make_unique<ForwardingParameter> (*parameter, index++));
        setLatencySamples (inner->getLatencySamples());
        // Added last, so no notification arrives before the parameters exist; the destructor
        // removes it while inner is still alive.
        inner->addListener (this);
    }

    ~AudioUnitPluginInstance() override { inner->removeListener (this); }

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = d.descriptiveName = facts.name;
        d.pluginFormatName = "AudioUnit";
        d.category = facts.category;
        d.manufacturerName = facts.manufacturer;
        d.version = facts.version;
        d.fileOrIdentifier = facts.identifier;
        // A component has no file, so the modification time is left at the default Time.
        d.lastFileModTime = juce::Time();
        d.lastInfoUpdateTime = juce::Time::getCurrentTime();
        // Both ids get the XOR of the three codes computed in readAudioUnitComponentFacts.
        d.uniqueId = d.deprecatedUid = facts.uniqueId;
        d.isInstrument = facts.isInstrument;
        // Channel counts come from the instance's current layout, which mirrors the processor's.
        d.numInputChannels = getTotalNumInputChannels();
        d.numOutputChannels = getTotalNumOutputChannels();
        d.hasSharedContainer = false;
        d.hasARAExtension = false;
    }

    const juce::String getName() const override { return facts.name; }

    void prepareToPlay (double sampleRate, int blockSize) override
    {
        // Precision, realtime mode, rate and block size are passed on before prepareToPlay, so the
        // processor prepares with the instance's settings; latency is read again afterwards
        // because preparing may change it.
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
        // Going through createEditorIfNeeded makes the editor the processor's active editor, which
        // the ForwardingEditor destructor then reports as deleted.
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
        // Restoring state may change the processor's buses on its own; this brings the instance's
        // layout in line.
        followProcessorLayout();
    }

protected:
    bool isBusesLayoutSupported (const BusesLayout& layout) const override
    {
        return inner->checkBusesLayoutSupported (layout);
    }

    // This applies the layout to the processor. JUCE's setBusesLayout calls it before changing the
    // instance's buses, so the instance changes only when the processor has accepted the layout.
    bool canApplyBusesLayout (const BusesLayout& layout) const override { return inner->setBusesLayout (layout); }

    // Called after the instance's own layout changes; usually the two layouts already agree and
    // followProcessorLayout returns at once.
    void processorLayoutsChanged() override { followProcessorLayout(); }

private:
    // The instance's parameters are the processor's, index for index.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        // Out-of-range indices give null from the array and are ignored. Listeners get the
        // processor's value on the reporting thread, and the value is not set again.
        if (auto* parameter = getParameters()[index])
            parameter->sendValueChangedMessageToListeners (value);
    }

    void audioProcessorChanged (
        juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails& details) override
    {
        // The processor's change details are passed on unchanged.
        updateHostDisplay (details);
    }

    static BusesProperties busesOf (juce::AudioProcessor& processor)
    {
        BusesProperties buses;
        // Inputs come first, then outputs, each bus keeping its name, default layout and
        // default-enabled state.
        for (const auto isInput : { true, false })
            for (int index = 0; index < processor.getBusCount (isInput); ++index)
                if (const auto* bus = processor.getBus (isInput, index))
                    buses.addBus (isInput, bus->getName(), bus->getDefaultLayout(), bus->isEnabledByDefault());
        return buses;
    }

    void followProcessorLayout()
    {
        const auto layout = inner->getBusesLayout();
        // following stops re-entry: the base setBusesLayout calls canApplyBusesLayout, which
        // pushes the layout back to the processor, and then processorLayoutsChanged, which returns
        // here.
        if (following || layout == getBusesLayout())
            return;
        const juce::ScopedValueSetter<bool> guard (following, true);
        // Qualified call to the base class; if the processor rejects the layout in
        // canApplyBusesLayout, the instance keeps its old one.
        AudioProcessor::setBusesLayout (layout);
    }

    std::unique_ptr<juce::AudioProcessor> inner;
    ComponentFacts facts;
    bool following = false;
};
} // namespace

std::optional<AudioUnitComponentFacts> readAudioUnitComponentFacts (AudioComponent component)
{
    AudioUnitComponentFacts facts;
    // Description and version must both be readable; a missing name is not fatal.
    if (AudioComponentGetDescription (component, &facts.description) != noErr ||
        AudioComponentGetVersion (component, &facts.versionNumber) != noErr)
        return std::nullopt;
    const auto& d = facts.description;
    facts.identifier = audioUnitIdentifier (d);
    CFStringRef registryName = nullptr;
    juce::String fullName;
    if (AudioComponentCopyName (component, &registryName) == noErr && registryName != nullptr)
    {
        // Records that the registry supplied a name, even an empty one.
        facts.nameRead = true;
        fullName = juce::CharPointer_UTF8 (CFStringGetCStringPtr (registryName, kCFStringEncodingUTF8));
        // The name was returned by a Copy call, so it is released here once its text is in a
        // juce::String.
        CFRelease (registryName);
    }
    facts.name = fullName;
    // "Manu: Gain Pro" splits at the first colon into manufacturer "Manu" and name "Gain Pro";
    // with no colon the whole text is the name.
    if (fullName.containsChar (':'))
    {
        facts.manufacturer = fullName.upToFirstOccurrenceOf (":", false, false).trim();
        facts.name = fullName.fromFirstOccurrenceOf (":", false, false).trim();
    }
    if (facts.name.isEmpty())
        facts.name = "<Unknown>";
    if (facts.manufacturer.isEmpty())
        facts.manufacturer = fourCharCodeText (d.componentManufacturer);
    const auto v = facts.versionNumber;
    // The high 16 bits come first, then two single bytes: 0x00010203 gives "1.2.3", and the
    // default 0x00010000 gives "1.0.0".
    facts.version = juce::String (v >> 16) + "." + juce::String ((v >> 8) & 0xff) + "." + juce::String (v & 0xff);
    // Different code triples can produce the same XOR.
    facts.uniqueId = static_cast<int> (d.componentType ^ d.componentSubType ^ d.componentManufacturer);
    return facts;
}

juce::String fourCharCodeText (OSType code)
{
    // Most significant byte first, the order fourCharCode packs them in, followed by a terminator.
    const char text[] = { static_cast<char> (code >> 24), static_cast<char> (code >> 16), static_cast<char> (code >> 8),
        static_cast<char> (code), 0 };
    return juce::String (juce::CharPointer_UTF8 (text));
}

juce::String audioUnitIdentifier (const AudioComponentDescription& d)
{
    // Type "aufx" gives the "Effects/" folder, so the result reads
    // "AudioUnit:Effects/aufx,<subtype>,<manufacturer>".
    return identifierPrefix + typeFolder (d.componentType) + fourCharCodeText (d.componentType) + "," +
        fourCharCodeText (d.componentSubType) + "," + fourCharCodeText (d.componentManufacturer);
}

std::optional<AudioComponentDescription> audioUnitCodesFromIdentifier (const juce::String& fileOrIdentifier)
{
    // Only the text after the last slash counts, so "AudioUnit:Effects/aufx,Gain,Manu" and
    // "aufx,Gain,Manu" give the same codes.
    const auto codes =
        juce::StringArray::fromTokens (fileOrIdentifier.fromLastOccurrenceOf ("/", false, false), ",", {});
    if (codes.size() != 3)
        return std::nullopt;
    OSType values[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        const auto utf8 = codes[i].toStdString();
        // Length is counted in UTF-8 bytes, so a code containing a multi-byte character passes
        // only if its total is four bytes.
        if (utf8.size() != 4)
            return std::nullopt;
        for (const auto byte : utf8)
            values[i] = (values[i] << 8) | static_cast<std::uint8_t> (byte);
        // A zero code is refused because AudioComponentFindNext would treat it as a wildcard.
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
    // The parsed description has zero flags and mask, so flags do not affect the lookup, and the
    // first matching registration wins.
    return codes ? AudioComponentFindNext (nullptr, &*codes) : nullptr;
}

void AudioUnitPluginFormat::findAllTypesForFile (
    juce::OwnedArray<juce::PluginDescription>& results, const juce::String& fileOrIdentifier)
{
    const auto component = findAudioUnitComponent (fileOrIdentifier);
    auto facts = component != nullptr ? factsOf (component) : std::nullopt;
    // Stops if the component is missing, its facts cannot be read or it makes no processor.
    auto processor = facts ? instantiateAudioComponent (component) : nullptr;
    if (processor == nullptr)
        return;
    // A temporary instance fills the description, so channel counts reflect the processor's buses;
    // the instance and processor are destroyed on return.
    AudioUnitPluginInstance instance (std::move (processor), std::move (*facts));
    instance.fillInPluginDescription (*results.add (new juce::PluginDescription()));
}

bool AudioUnitPluginFormat::fileMightContainThisPluginType (const juce::String& fileOrIdentifier)
{
    // Checks only the prefix, without looking the component up.
    return fileOrIdentifier.startsWith (identifierPrefix);
}

juce::String AudioUnitPluginFormat::getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier)
{
    const auto component = findAudioUnitComponent (fileOrIdentifier);
    const auto facts = component != nullptr ? factsOf (component) : std::nullopt;
    // Falls back to the identifier text when the component cannot be found or read.
    return facts ? facts->name : fileOrIdentifier;
}

bool AudioUnitPluginFormat::doesPluginStillExist (const juce::PluginDescription& description)
{
    // Unregistered components are skipped by the search, so they count as gone.
    return findAudioUnitComponent (description.fileOrIdentifier) != nullptr;
}

juce::StringArray AudioUnitPluginFormat::searchPathsForPlugins (
    const juce::FileSearchPath&, bool, bool allowPluginsWhichRequireAsynchronousInstantiation)
{
    juce::StringArray identifiers;
    // A default description has all-zero codes and mask, so it matches every registered component.
    const AudioComponentDescription any;
    for (auto component = AudioComponentFindNext (nullptr, &any); component != nullptr;
         component = AudioComponentFindNext (component, &any))
    {
        AudioComponentDescription description;
        // Components whose description is unreadable, or whose type has no folder, are left out.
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
    // Decides from the registered flags, not from the description passed in.
    return component != nullptr && AudioComponentGetDescription (component, &registered) == noErr &&
        requiresAsynchronousCreation (registered.componentFlags);
}

void AudioUnitPluginFormat::createPluginInstance (const juce::PluginDescription& description, double initialSampleRate,
    int initialBufferSize, PluginCreationCallback callback)
{
    const auto component = findAudioUnitComponent (description.fileOrIdentifier);
    auto facts = component != nullptr ? factsOf (component) : std::nullopt;
    // The same chain as findAllTypesForFile: a component, its facts, then a processor.
    auto processor = facts ? instantiateAudioComponent (component) : nullptr;
    if (processor == nullptr)
    {
        callback (nullptr, "No Audio Unit component could be instantiated for " + description.fileOrIdentifier + ".");
        return;
    }
    auto instance = std::make_unique<AudioUnitPluginInstance> (std::move (processor), std::move (*facts));
    // Rate and block size are stored, but the processor is not prepared here.
    instance->setRateAndBufferSizeDetails (initialSampleRate, initialBufferSize);
    callback (std::move (instance), {});
}

} // namespace audio_quorvelin::audiocomponent
