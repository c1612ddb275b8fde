/*
 * Emulates the Core Audio property API in-process. One Hardware singleton holds the device list,
 * the listener list and the scripted failures behind `lock`, and each AudioObject* entry point
 * takes that lock, checks its arguments and answers from the devices' ScriptedDevice descriptions.
 * The scripted functions change that model and post notifications: post() collects the matching
 * listener blocks under `lock` and moves them to a queue, guarded by `queueLock`, which a lazily
 * started thread drains, calling each block with no lock held. Writes of rate or buffer size on a
 * device with a backend bypass the scripted model and go to the backend outside `lock`. Tests wait
 * for the queue to drain through waitIdle().
 */
#include "coreaudio_hardware/ScriptedCoreAudioHardware.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace audio_quorvelin::coreaudio
{
// The object behind an AudioStringRef: each string property read allocates one, and whoever
// receives the reference releases it with audioStringRelease.
struct AudioStringObject
{
    juce::String text;
};

// A null reference gives an empty string; the object is read, not released.
juce::String audioStringToJuce (AudioStringRef string) { return string != nullptr ? string->text : juce::String(); }

// Frees a string from a property read; null does nothing, as delete of a null pointer is a no-op.
void audioStringRelease (AudioStringRef string) noexcept { delete string; }

namespace
{
struct DeviceEntry
{
    AudioObjectID id = kAudioObjectUnknown;
    ScriptedDevice description;
    // Object ids of the device's input streams, one per entry of streamChannels(), allocated right
    // after the device's own id.
    std::vector<AudioObjectID> inputStreams;
    // Run state handed out by scripted::runtime(); its alive flag is kept equal to the
    // description's by addDevice and updateDevice, and reset and removeDevice clear it.
    std::shared_ptr<scripted::DeviceRuntime> runtime;
    // Set by a buffer-size write while bufferFrameSizeApplyDelayReads is non-zero; the value waits
    // in pendingBufferSize until pendingReadsLeft consuming reads have passed.
    bool hasPendingBufferSize = false;
    std::uint32_t pendingBufferSize = 0;
    // Counts down on each consuming read; -1 keeps the pending size from ever applying.
    int pendingReadsLeft = 0;
};

// One registered listener: a notification reaches it only when the object and all three address
// fields match exactly.
struct ListenerEntry
{
    AudioObjectID object = kAudioObjectUnknown;
    AudioObjectPropertyAddress address;
    AudioObjectPropertyListenerBlock block;
};

// A queued call of one listener block with the address that changed; the block is stored in the
// entry, so delivery does not read the listener list.
struct Notification
{
    AudioObjectPropertyListenerBlock block;
    AudioObjectPropertyAddress address;
};

using PropertyKey = std::pair<AudioObjectID, AudioObjectPropertySelector>;

// Compares selector, scope and element exactly; no wildcard value matches anything else.
bool sameAddress (const AudioObjectPropertyAddress& a, const AudioObjectPropertyAddress& b)
{
    return a.mSelector == b.mSelector && a.mScope == b.mScope && a.mElement == b.mElement;
}

bool isInputOrOutput (AudioObjectPropertyScope scope)
{
    return scope == kAudioObjectPropertyScopeInput || scope == kAudioObjectPropertyScopeOutput;
}

// Copies count values of T into a byte vector, the form every property read returns; count 0 gives
// an empty vector and never passes memcpy the data() of an empty array.
template <typename T>
std::vector<std::byte> bytesOf (const T* values, size_t count)
{
    std::vector<std::byte> bytes (sizeof (T) * count);
    if (count > 0)
        std::memcpy (bytes.data(), values, bytes.size());
    return bytes;
}

template <typename T>
std::vector<std::byte> bytesOf (const T& value)
{
    return bytesOf (&value, 1);
}

// The single process-wide model behind every entry point. `lock` guards the devices, listeners,
// failures and counts; `queueLock` guards the queue, busy, quit and the thread. Where both are
// held, `lock` is taken first, as post() calls ensureThread() under it.
class Hardware
{
public:
    static Hardware& get()
    {
        // A function-local static: built on first use and destroyed at process exit, when the
        // destructor stops the notification thread.
        static Hardware hardware;
        return hardware;
    }

    // quit makes run() return even while notifications are still queued; those are dropped.
    ~Hardware()
    {
        {
            const std::lock_guard<std::mutex> guard (queueLock);
            quit = true;
        }
        queueCondition.notify_all();
        if (thread.joinable())
            thread.join();
    }

    // ---- property model (called with `lock` held) ----

    DeviceEntry* findDevice (AudioObjectID id)
    {
        // Linear search by id; ids come from nextId, which only grows, so no two entries share
        // one.
        for (auto& d : devices)
            if (d.id == id)
                return &d;
        return nullptr;
    }

    // Finds the device owning a stream id and the stream's position in its inputStreams, which
    // indexes inputStreamLatencies.
    std::pair<DeviceEntry*, int> findStream (AudioObjectID id)
    {
        for (auto& d : devices)
            for (size_t i = 0; i < d.inputStreams.size(); ++i)
                if (d.inputStreams[i] == id)
                    return { &d, int (i) };
        return { nullptr, -1 };
    }

    bool objectExists (AudioObjectID id)
    {
        // Streams count as objects even though they answer only the latency property.
        return id == kAudioObjectSystemObject || findDevice (id) != nullptr || findStream (id).first != nullptr;
    }

    // inputStreamChannels when given, else one stream of all input channels: {} with inputChannels
    // 4 gives {4}, and inputChannels 0 gives no stream.
    static std::vector<int> streamChannels (const ScriptedDevice& d)
    {
        if (! d.inputStreamChannels.empty())
            return d.inputStreamChannels;
        if (d.inputChannels > 0)
            return { d.inputChannels };
        return {};
    }

    // The system object answers only the device list and a stream only its latency, in any scope;
    // device properties depend on the selector below.
    bool has (AudioObjectID object, const AudioObjectPropertyAddress& a)
    {
        if (object == kAudioObjectSystemObject)
            return a.mSelector == kAudioHardwarePropertyDevices;

        if (auto [stream, index] = findStream (object); stream != nullptr)
            return a.mSelector == kAudioStreamPropertyLatency;

        auto* entry = findDevice (object);
        if (entry == nullptr)
            return false;
        const auto& d = entry->description;

        switch (a.mSelector)
        {
            case kAudioObjectPropertyName:
            case kAudioDevicePropertyDeviceUID:
            case kAudioDevicePropertyNominalSampleRate:
            case kAudioDevicePropertyAvailableNominalSampleRates:
            case kAudioDevicePropertyBufferFrameSize:
            case kAudioDevicePropertyHogMode:
            case kAudioDevicePropertyDeviceIsRunningSomewhere: return true;
            // A device whose bufferFrameSizeRange is unset lacks the property altogether.
            case kAudioDevicePropertyBufferFrameSizeRange: return d.bufferFrameSizeRange.has_value();
            case kAudioDevicePropertyDeviceIsAlive: return d.hasAliveProperty;
            case kAudioDevicePropertyStreamConfiguration:
            case kAudioDevicePropertyLatency:
            case kAudioDevicePropertySafetyOffset:
            // These answer only in input or output scope; in global scope they are reported
            // missing.
            case kAudioDevicePropertyStreams: return isInputOrOutput (a.mScope);
            case kAudioObjectPropertyElementName:
                // Elements are 1-based channel numbers: with inputChannelNames {"L", ""} element 1
                // exists, while element 2 (empty name), element 3 (no entry) and element 0 do not.
                return a.mScope == kAudioObjectPropertyScopeInput && a.mElement >= 1 &&
                    a.mElement <= d.inputChannelNames.size() && d.inputChannelNames[a.mElement - 1].isNotEmpty();
            default: return false;
        }
    }

    // Produces a property's bytes for both get and get-size; consumeRead is true only for a get.
    // Checks run in order: missing object, scripted read failure, missing property, so a scripted
    // failure is returned even for a selector the object lacks.
    OSStatus read (
        AudioObjectID object, const AudioObjectPropertyAddress& a, bool consumeRead, std::vector<std::byte>& out)
    {
        if (! objectExists (object))
            return kAudioHardwareBadObjectError;
        if (auto failure = readFailures.find ({ object, a.mSelector }); failure != readFailures.end())
            return failure->second;
        if (! has (object, a))
            return kAudioHardwareUnknownPropertyError;

        if (object == kAudioObjectSystemObject)
        {
            // Every device id in list order; stream ids are not listed.
            std::vector<AudioObjectID> ids;
            for (auto& d : devices)
                ids.push_back (d.id);
            out = bytesOf (ids.data(), ids.size());
            return noErr;
        }

        if (auto [stream, index] = findStream (object); stream != nullptr)
        {
            const auto& latencies = stream->description.inputStreamLatencies;
            // A stream beyond the scripted latencies reads 0.
            const std::uint32_t latency = size_t (index) < latencies.size() ? latencies[size_t (index)] : 0u;
            out = bytesOf (latency);
            return noErr;
        }

        auto& entry = *findDevice (object);
        const auto& d = entry.description;
        const bool input = a.mScope == kAudioObjectPropertyScopeInput;

        switch (a.mSelector)
        {
            case kAudioObjectPropertyName:
                // Each string read allocates a new object whose pointer becomes the value; the
                // receiver owns it.
                out = bytesOf (static_cast<AudioStringRef> (new AudioStringObject { d.name }));
                return noErr;
            case kAudioDevicePropertyDeviceUID:
                out = bytesOf (static_cast<AudioStringRef> (new AudioStringObject { d.uid }));
                return noErr;
            case kAudioObjectPropertyElementName:
                out = bytesOf (
                    static_cast<AudioStringRef> (new AudioStringObject { d.inputChannelNames[a.mElement - 1] }));
                return noErr;
            case kAudioDevicePropertyStreamConfiguration:
            {
                // Input scope gives one buffer per stream, output scope one buffer of all output
                // channels or none without outputs; inputStreamChannels {2, 2} gives two buffers
                // of 2 channels.
                std::vector<int> channels = input ? streamChannels (d) : std::vector<int> {};
                if (! input && d.outputChannels > 0)
                    channels = { d.outputChannels };
                // The storage first holds at least a full AudioBufferList (header plus one
                // AudioBuffer), so the cast refers to an object that fits; resize then trims it to
                // the header plus one AudioBuffer per stream, so zero streams give just the header
                // with mNumberBuffers 0.
                out.assign (
                    offsetof (AudioBufferList, mBuffers) + sizeof (AudioBuffer) * std::max<size_t> (1, channels.size()),
                    std::byte {});
                auto* list = reinterpret_cast<AudioBufferList*> (out.data());
                list->mNumberBuffers = std::uint32_t (channels.size());
                for (size_t i = 0; i < channels.size(); ++i)
                    list->mBuffers[i].mNumberChannels = std::uint32_t (channels[i]);
                out.resize (offsetof (AudioBufferList, mBuffers) + sizeof (AudioBuffer) * channels.size());
                return noErr;
            }
            case kAudioDevicePropertyNominalSampleRate: out = bytesOf (d.nominalSampleRate); return noErr;
            case kAudioDevicePropertyAvailableNominalSampleRates:
                out = bytesOf (d.sampleRateRanges.data(), d.sampleRateRanges.size());
                return noErr;
            case kAudioDevicePropertyBufferFrameSizeRange: out = bytesOf (*d.bufferFrameSizeRange); return noErr;
            case kAudioDevicePropertyBufferFrameSize:
                // With a delay of 2, the first two consuming reads take pendingReadsLeft to 1 and
                // 0 and report the old size; the third applies the pending size and reports it. A
                // count of -1 never applies.
                if (consumeRead && entry.hasPendingBufferSize && entry.pendingReadsLeft >= 0)
                {
                    if (entry.pendingReadsLeft == 0)
                    {
                        entry.description.bufferFrameSize = entry.pendingBufferSize;
                        entry.hasPendingBufferSize = false;
                    }
                    else
                    {
                        --entry.pendingReadsLeft;
                    }
                }
                out = bytesOf (entry.description.bufferFrameSize);
                return noErr;
            // Latency and safety offset are scripted for input only; output scope reads 0.
            case kAudioDevicePropertyLatency: out = bytesOf (input ? d.latencyFrames : 0u); return noErr;
            case kAudioDevicePropertySafetyOffset: out = bytesOf (input ? d.safetyOffsetFrames : 0u); return noErr;
            case kAudioDevicePropertyStreams:
                out =
                    input ? bytesOf (entry.inputStreams.data(), entry.inputStreams.size()) : std::vector<std::byte> {};
                return noErr;
            case kAudioDevicePropertyHogMode: out = bytesOf (d.hogModeOwnerPid); return noErr;
            case kAudioDevicePropertyDeviceIsRunningSomewhere:
                out = bytesOf (std::uint32_t (d.runningSomewhere ? 1 : 0));
                return noErr;
            case kAudioDevicePropertyDeviceIsAlive: out = bytesOf (std::uint32_t (d.alive ? 1 : 0)); return noErr;
            default: return kAudioHardwareUnknownPropertyError;
        }
    }

    // ---- notifications ----

    /** Queues a notification for every listener of the address; `lock` held. */
    void post (AudioObjectID object, const AudioObjectPropertyAddress& address)
    {
        // Matches are gathered under `lock` and only then moved into the queue under queueLock;
        // the thread starts on the first post that finds a listener, and a post with no match
        // queues nothing.
        std::vector<Notification> matched;
        for (auto& l : listeners)
            if (l.object == object && sameAddress (l.address, address))
                matched.push_back ({ l.block, address });
        if (matched.empty())
            return;
        ensureThread();
        {
            const std::lock_guard<std::mutex> guard (queueLock);
            for (auto& n : matched)
                queue.push_back (std::move (n));
        }
        queueCondition.notify_all();
    }

    void postDeviceList()
    {
        // Only listeners of the system object at global scope, element 0, hear of device-list
        // changes.
        post (kAudioObjectSystemObject, { kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0 });
    }

    void postAlive (AudioObjectID device)
    {
        post (device, { kAudioDevicePropertyDeviceIsAlive, kAudioObjectPropertyScopeGlobal, 0 });
    }

    // Starts the thread once; later calls find it joinable and return. threadId is written under
    // queueLock, under which notificationThreadId() reads it.
    void ensureThread()
    {
        const std::lock_guard<std::mutex> guard (queueLock);
        if (thread.joinable())
            return;
        thread = std::thread ([this] { run(); });
        threadId = thread.get_id();
    }

    void run()
    {
        std::unique_lock<std::mutex> guard (queueLock);
        for (;;)
        {
            queueCondition.wait (guard, [this] { return quit || ! queue.empty(); });
            if (quit)
                return;
            auto next = std::move (queue.front());
            queue.pop_front();
            busy = true;
            guard.unlock();
            (*next.block) (1, &next.address);
            // The block is dropped before queueLock is taken again, so whatever it holds is
            // released with no lock held.
            next.block.reset();
            guard.lock();
            busy = false;
            idleCondition.notify_all();
        }
    }

    // Returns at once if nothing is queued or running, including before the thread exists; it does
    // not wait for notifications posted after it returns. Callers hold no `lock`, which a listener
    // being called may take.
    void waitIdle()
    {
        std::unique_lock<std::mutex> guard (queueLock);
        idleCondition.wait (guard, [this] { return queue.empty() && ! busy; });
    }

    std::mutex lock;
    std::vector<DeviceEntry> devices;
    // Ids start at 100 and only grow, across reset() too; a first device with two streams is 100
    // with streams 101 and 102, and the next device is 103.
    AudioObjectID nextId = 100;
    std::vector<ListenerEntry> listeners;
    std::map<PropertyKey, OSStatus> readFailures, writeFailures, settableFailures;
    // Successful writes by object and selector, counted on both the scripted and the driver path.
    std::map<PropertyKey, int> writeCounts;
    // Failures of every listener add or remove, whatever the object; noErr lets them succeed.
    OSStatus addFailure = noErr, removeFailure = noErr;

    std::mutex queueLock;
    std::condition_variable queueCondition, idleCondition;
    std::deque<Notification> queue;
    // True while run() is calling a block with queueLock released.
    bool busy = false;
    bool quit = false;
    std::thread thread;
    std::thread::id threadId;
};
} // namespace

//==============================================================================
namespace
{
/** The backend of a driver's device for a selector that the driver sets, or null (scripted
    devices, injected write failures and other selectors take the scripted path). */
std::shared_ptr<DeviceBackend> driverBackendFor (AudioObjectID object, AudioObjectPropertySelector selector)
{
    // Only nominal rate and buffer size go to a driver. A scripted write failure on the pair keeps
    // the write on the scripted path, which then returns that failure.
    if (selector != kAudioDevicePropertyNominalSampleRate && selector != kAudioDevicePropertyBufferFrameSize)
        return nullptr;
    auto& hw = Hardware::get();
    const std::lock_guard<std::mutex> guard (hw.lock);
    auto* device = hw.findDevice (object);
    if (device == nullptr || hw.writeFailures.count ({ object, selector }) > 0)
        return nullptr;
    // The shared_ptr is copied out, so the backend stays alive after `lock` is released even if
    // the device is removed meanwhile.
    return device->description.backend;
}

/** Outside the stand-in's lock: the driver's change pauses IO and updates the description. */
OSStatus setThroughDriver (DeviceBackend& backend, AudioObjectID object, AudioObjectPropertySelector selector,
    std::uint32_t dataSize, const void* data)
{
    // The data size is checked before the value is read; memcpy makes no assumption about the
    // data's alignment.
    OSStatus status;
    if (selector == kAudioDevicePropertyNominalSampleRate)
    {
        if (dataSize != sizeof (double))
            return kAudioHardwareBadPropertySizeError;
        double rate;
        std::memcpy (&rate, data, sizeof (rate));
        status = backend.setNominalSampleRate (rate);
    }
    else
    {
        if (dataSize != sizeof (std::uint32_t))
            return kAudioHardwareBadPropertySizeError;
        std::uint32_t frames;
        std::memcpy (&frames, data, sizeof (frames));
        status = backend.setBufferFrameSize (frames);
    }
    // Only an accepted change counts as a write, under `lock` taken after the backend has
    // returned.
    if (status == noErr)
    {
        auto& hw = Hardware::get();
        const std::lock_guard<std::mutex> guard (hw.lock);
        ++hw.writeCounts[{ object, selector }];
    }
    return status;
}
} // namespace

bool AudioObjectHasProperty (AudioObjectID object, const AudioObjectPropertyAddress* address)
{
    // A null address answers that the property is missing rather than failing.
    if (address == nullptr)
        return false;
    auto& hw = Hardware::get();
    const std::lock_guard<std::mutex> guard (hw.lock);
    return hw.has (object, *address);
}

OSStatus AudioObjectIsPropertySettable (
    AudioObjectID object, const AudioObjectPropertyAddress* address, bool* outIsSettable)
{
    if (address == nullptr || outIsSettable == nullptr)
        return kAudioHardwareIllegalOperationError;
    auto& hw = Hardware::get();
    const std::lock_guard<std::mutex> guard (hw.lock);
    if (! hw.objectExists (object))
        return kAudioHardwareBadObjectError;
    if (auto failure = hw.settableFailures.find ({ object, address->mSelector }); failure != hw.settableFailures.end())
        return failure->second;
    if (! hw.has (object, *address))
        return kAudioHardwareUnknownPropertyError;
    auto* device = hw.findDevice (object);
    // A driver's device can always set its rate; buffer size is settable wherever the description
    // allows it; every other selector, each stream and the system object read as not settable.
    const bool driverRate = device != nullptr && device->description.backend != nullptr &&
        address->mSelector == kAudioDevicePropertyNominalSampleRate;
    *outIsSettable = driverRate ||
        (device != nullptr && address->mSelector == kAudioDevicePropertyBufferFrameSize &&
            device->description.bufferFrameSizeSettable);
    return noErr;
}

OSStatus AudioObjectGetPropertyDataSize (
    AudioObjectID object, const AudioObjectPropertyAddress* address, std::uint32_t, const void*, std::uint32_t* outSize)
{
    if (address == nullptr || outSize == nullptr)
        return kAudioHardwareIllegalOperationError;
    auto& hw = Hardware::get();
    std::vector<std::byte> value;
    OSStatus status;
    {
        const std::lock_guard<std::mutex> guard (hw.lock);
        // A size query does not advance a pending buffer-size change.
        status = hw.read (object, *address, false, value);
    }
    // String values were created for the read; a size query hands none out.
    if (status == noErr &&
        (address->mSelector == kAudioObjectPropertyName || address->mSelector == kAudioDevicePropertyDeviceUID ||
            address->mSelector == kAudioObjectPropertyElementName) &&
        value.size() == sizeof (AudioStringRef))
    {
        AudioStringRef s;
        std::memcpy (&s, value.data(), sizeof (s));
        audioStringRelease (s);
    }
    // For a string the size is that of the reference, not of its text.
    if (status == noErr)
        *outSize = std::uint32_t (value.size());
    return status;
}

OSStatus AudioObjectGetPropertyData (AudioObjectID object, const AudioObjectPropertyAddress* address, std::uint32_t,
    const void*, std::uint32_t* ioSize, void* outData)
{
    if (address == nullptr || ioSize == nullptr || outData == nullptr)
        return kAudioHardwareIllegalOperationError;
    auto& hw = Hardware::get();
    std::vector<std::byte> value;
    const std::lock_guard<std::mutex> guard (hw.lock);
    // A get consumes a delayed buffer-size read even if it then fails on size below.
    const auto status = hw.read (object, *address, true, value);
    if (status != noErr)
        return status;
    // Name, UID and element name values hold a newly allocated string that must be released on any
    // path that does not hand it out.
    const bool isString =
        (address->mSelector == kAudioObjectPropertyName || address->mSelector == kAudioDevicePropertyDeviceUID ||
            address->mSelector == kAudioObjectPropertyElementName) &&
        object != kAudioObjectSystemObject;
    // Too small a buffer fails for strings and values up to 8 bytes; longer values are cut to
    // *ioSize and succeed, so three device ids (12 bytes) in an 8-byte buffer give the first two
    // and *ioSize 8.
    if (*ioSize < value.size() && (isString || value.size() <= 8))
    {
        if (isString)
        {
            AudioStringRef s;
            std::memcpy (&s, value.data(), sizeof (s));
            audioStringRelease (s);
        }
        return kAudioHardwareBadPropertySizeError;
    }
    const auto copied = std::min<size_t> (*ioSize, value.size());
    if (copied > 0)
        std::memcpy (outData, value.data(), copied);
    *ioSize = std::uint32_t (copied);
    return noErr;
}

OSStatus AudioObjectSetPropertyData (AudioObjectID object, const AudioObjectPropertyAddress* address, std::uint32_t,
    const void*, std::uint32_t dataSize, const void* data)
{
    if (address == nullptr || data == nullptr)
        return kAudioHardwareIllegalOperationError;
    auto& hw = Hardware::get();
    // Checked before `lock` is taken, since driverBackendFor() takes it itself and std::mutex is
    // not recursive; the driver call then runs without `lock`, which the backend's update of the
    // description needs.
    if (auto backend = driverBackendFor (object, address->mSelector))
        return setThroughDriver (*backend, object, address->mSelector, dataSize, data);

    const std::lock_guard<std::mutex> guard (hw.lock);
    // On the scripted path only devices can be written; streams and the system object give a
    // bad-object error.
    auto* device = hw.findDevice (object);
    if (device == nullptr)
        return kAudioHardwareBadObjectError;
    if (auto failure = hw.writeFailures.find ({ object, address->mSelector }); failure != hw.writeFailures.end())
        return failure->second;
    // The scripted path writes only buffer size, and only when the description marks it settable;
    // nominal rate on a scripted device is unsupported.
    if (address->mSelector != kAudioDevicePropertyBufferFrameSize || ! device->description.bufferFrameSizeSettable)
        return kAudioHardwareUnsupportedOperationError;
    if (dataSize != sizeof (std::uint32_t))
        return kAudioHardwareBadPropertySizeError;

    std::uint32_t frames;
    std::memcpy (&frames, data, sizeof (frames));
    const auto& range = device->description.bufferFrameSizeRange;
    // Zero is always refused; with the default range 16..512, 8 and 1024 are refused and 256
    // accepted. Without a range any non-zero size passes.
    if (frames == 0 || (range.has_value() && (double (frames) < range->mMinimum || double (frames) > range->mMaximum)))
        return kAudioHardwareIllegalOperationError;

    // Counted on acceptance even when the size shows only after delayed reads; this path posts no
    // notification.
    ++hw.writeCounts[{ object, address->mSelector }];
    // A delay of 0 applies at once and drops any pending size; otherwise the value waits,
    // replacing an earlier pending one and restarting the count.
    const int delay = device->description.bufferFrameSizeApplyDelayReads;
    if (delay == 0)
    {
        device->description.bufferFrameSize = frames;
        device->hasPendingBufferSize = false;
    }
    else
    {
        device->hasPendingBufferSize = true;
        device->pendingBufferSize = frames;
        device->pendingReadsLeft = delay;
    }
    return noErr;
}

OSStatus AudioObjectAddPropertyListenerBlock (AudioObjectID object, const AudioObjectPropertyAddress* address,
    DispatchQueue, AudioObjectPropertyListenerBlock block)
{
    // The same block may be added more than once, and each registration is then called.
    if (address == nullptr || block == nullptr || ! *block)
        return kAudioHardwareIllegalOperationError;
    auto& hw = Hardware::get();
    const std::lock_guard<std::mutex> guard (hw.lock);
    if (! hw.objectExists (object))
        return kAudioHardwareBadObjectError;
    if (hw.addFailure != noErr)
        return hw.addFailure;
    hw.listeners.push_back ({ object, *address, std::move (block) });
    return noErr;
}

OSStatus AudioObjectRemovePropertyListenerBlock (AudioObjectID object, const AudioObjectPropertyAddress* address,
    DispatchQueue, AudioObjectPropertyListenerBlock block)
{
    // Removal does not require the object to exist, so a listener of a removed device can still be
    // taken off. It erases the first registration matching object, address and block; a block
    // added twice needs two removals, and no match is an illegal-operation error.
    if (address == nullptr || block == nullptr)
        return kAudioHardwareIllegalOperationError;
    auto& hw = Hardware::get();
    const std::lock_guard<std::mutex> guard (hw.lock);
    if (hw.removeFailure != noErr)
        return hw.removeFailure;
    for (auto it = hw.listeners.begin(); it != hw.listeners.end(); ++it)
    {
        if (it->object == object && sameAddress (it->address, *address) && it->block == block)
        {
            hw.listeners.erase (it);
            return noErr;
        }
    }
    return kAudioHardwareIllegalOperationError;
}

//==============================================================================
namespace scripted
{
void reset()
{
    auto& hw = Hardware::get();
    // A driver's device leaves its server when its description goes: outside the lock, as the
    // server may be telling the stand-in of a change under its own.
    std::vector<DeviceEntry> removed;
    {
        const std::lock_guard<std::mutex> guard (hw.lock);
        // Runtimes are marked not alive before the devices go, so IO devices sharing them stop.
        for (auto& d : hw.devices)
            d.runtime->alive.store (false);
        // The entries, and any backend they hold, are destroyed when `removed` leaves scope, after
        // the lock is released and waitIdle() has returned; nextId is kept.
        removed.swap (hw.devices);
        hw.listeners.clear();
        hw.readFailures.clear();
        hw.writeFailures.clear();
        hw.settableFailures.clear();
        hw.writeCounts.clear();
        hw.addFailure = noErr;
        hw.removeFailure = noErr;
    }
    // Notifications already queued, for listeners now cleared, are still delivered before this
    // returns.
    hw.waitIdle();
}

AudioObjectID addDevice (const ScriptedDevice& device)
{
    auto& hw = Hardware::get();
    const std::lock_guard<std::mutex> guard (hw.lock);
    DeviceEntry entry;
    entry.id = hw.nextId++;
    entry.description = device;
    entry.runtime = std::make_shared<DeviceRuntime>();
    entry.runtime->alive.store (device.alive);
    for (size_t i = 0; i < Hardware::streamChannels (device).size(); ++i)
        entry.inputStreams.push_back (hw.nextId++);
    const auto id = entry.id;
    hw.devices.push_back (std::move (entry));
    hw.postDeviceList();
    return id;
}

void removeDevice (AudioObjectID device)
{
    auto& hw = Hardware::get();
    // Declared before the guard: locals are destroyed in reverse order, so the entry goes after
    // `lock` is released.
    std::optional<DeviceEntry> removed; // destroyed outside the lock, as in reset()
    const std::lock_guard<std::mutex> guard (hw.lock);
    for (auto it = hw.devices.begin(); it != hw.devices.end(); ++it)
    {
        if (it->id == device)
        {
            it->runtime->alive.store (false);
            removed = std::move (*it);
            hw.devices.erase (it);
            // Listeners hear of the alive flag first, then of the device list; the device's own
            // listeners stay registered. An unknown id does nothing.
            hw.postAlive (device);
            hw.postDeviceList();
            return;
        }
    }
}

void updateDevice (AudioObjectID device, const std::function<void (ScriptedDevice&)>& change,
    std::vector<AudioObjectPropertySelector> changed)
{
    auto& hw = Hardware::get();
    const std::lock_guard<std::mutex> guard (hw.lock);
    if (auto* entry = hw.findDevice (device))
    {
        change (entry->description);
        entry->runtime->alive.store (entry->description.alive);
        // Each selector is posted at global scope, element 0, so only listeners at that exact
        // address hear of it.
        for (auto selector : changed)
            hw.post (device, { selector, kAudioObjectPropertyScopeGlobal, 0 });
    }
}

void setDeviceAlive (AudioObjectID device, bool alive)
{
    // Going through updateDevice keeps the runtime's alive flag and the alive listeners in step.
    updateDevice (device, [alive] (ScriptedDevice& d) { d.alive = alive; }, { kAudioDevicePropertyDeviceIsAlive });
}

std::optional<ScriptedDevice> device (AudioObjectID id)
{
    auto& hw = Hardware::get();
    const std::lock_guard<std::mutex> guard (hw.lock);
    // A copy taken under `lock`; later changes do not show in it.
    if (auto* entry = hw.findDevice (id))
        return entry->description;
    return std::nullopt;
}

void notifyPropertyChanged (AudioObjectID object, AudioObjectPropertyAddress address)
{
    auto& hw = Hardware::get();
    const std::lock_guard<std::mutex> guard (hw.lock);
    hw.post (object, address);
}

void waitForNotifications() { Hardware::get().waitIdle(); }

namespace
{
// Scripts (or, with noErr, clears) the failure of one kind of call on one property.
template <typename FailureMap>
void scriptFailure (
    FailureMap Hardware::*failures, AudioObjectID object, AudioObjectPropertySelector selector, OSStatus status)
{
    // The member pointer picks which failure map is edited, so the three failure kinds share one
    // path.
    auto& hw = Hardware::get();
    const std::lock_guard<std::mutex> guard (hw.lock);
    if (status == noErr)
        (hw.*failures).erase ({ object, selector });
    else
        (hw.*failures)[{ object, selector }] = status;
}
} // namespace

void failPropertyRead (AudioObjectID object, AudioObjectPropertySelector selector, OSStatus status)
{
    scriptFailure (&Hardware::readFailures, object, selector, status);
}

void failPropertyWrite (AudioObjectID object, AudioObjectPropertySelector selector, OSStatus status)
{
    scriptFailure (&Hardware::writeFailures, object, selector, status);
}

void failSettableQuery (AudioObjectID object, AudioObjectPropertySelector selector, OSStatus status)
{
    scriptFailure (&Hardware::settableFailures, object, selector, status);
}

void failListenerAdd (OSStatus status)
{
    auto& hw = Hardware::get();
    const std::lock_guard<std::mutex> guard (hw.lock);
    // Applies to every object, unlike the per-property read and write failures.
    hw.addFailure = status;
}

void failListenerRemove (OSStatus status)
{
    auto& hw = Hardware::get();
    const std::lock_guard<std::mutex> guard (hw.lock);
    hw.removeFailure = status;
}

int propertyWriteCount (AudioObjectID object, AudioObjectPropertySelector selector)
{
    auto& hw = Hardware::get();
    const std::lock_guard<std::mutex> guard (hw.lock);
    auto it = hw.writeCounts.find ({ object, selector });
    // Zero for a pair never written.
    return it != hw.writeCounts.end() ? it->second : 0;
}

int listenerCount (AudioObjectID object, AudioObjectPropertySelector selector)
{
    auto& hw = Hardware::get();
    const std::lock_guard<std::mutex> guard (hw.lock);
    int count = 0;
    // Counts by object and selector only, over every scope and element.
    for (auto& l : hw.listeners)
        if (l.object == object && l.address.mSelector == selector)
            ++count;
    return count;
}

std::vector<AudioObjectID> inputStreams (AudioObjectID device)
{
    auto& hw = Hardware::get();
    const std::lock_guard<std::mutex> guard (hw.lock);
    if (auto* entry = hw.findDevice (device))
        return entry->inputStreams;
    return {};
}

void suspendIoCallbacks (AudioObjectID device, bool suspended)
{
    // runtime() takes and releases `lock`; the flag is then stored atomically without it. An
    // unknown device does nothing.
    if (auto r = runtime (device))
        r->callbacksSuspended.store (suspended);
}

std::thread::id notificationThreadId()
{
    auto& hw = Hardware::get();
    // Starts the thread if no notification has yet, so the id is that of a running thread even
    // before any listener is called.
    hw.ensureThread();
    const std::lock_guard<std::mutex> guard (hw.queueLock);
    return hw.threadId;
}

std::shared_ptr<DeviceRuntime> runtime (AudioObjectID device)
{
    auto& hw = Hardware::get();
    const std::lock_guard<std::mutex> guard (hw.lock);
    if (auto* entry = hw.findDevice (device))
        return entry->runtime;
    return nullptr;
}

std::vector<AudioObjectID> deviceIds()
{
    auto& hw = Hardware::get();
    const std::lock_guard<std::mutex> guard (hw.lock);
    std::vector<AudioObjectID> ids;
    // The same order as the system object's device-list read.
    for (auto& d : hw.devices)
        ids.push_back (d.id);
    return ids;
}
} // namespace scripted

} // namespace audio_quorvelin::coreaudio
