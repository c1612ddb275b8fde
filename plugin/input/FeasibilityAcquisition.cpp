/*
 * Runs a message-thread state machine that lists input devices, opens one chosen by exact UID and
 * watches it until it stops, publishing every step in a snapshot whose changeCounter readers watch
 * for changes. A process-wide registry lets only one controller at a time hold acquisition: enable
 * takes ownership, and every path that stops the device gives it back through releaseHold.
 * activationCounter is bumped at each enable and each stop, so a permission answer that arrives
 * late finds a different count and is ignored. The host audio thread only posts stop requests into
 * an atomic slot, and poll serves them together with the backend's metrics, the activation
 * deadline and the stall count.
 */
#include "input/FeasibilityAcquisition.h"
#include "foundation/PhysicalFormat.h"

#include "driver/ZykLoopbackDeviceUid.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <unistd.h>

namespace audio_quorvelin
{
namespace
{
using Phase = FeasibilityAcquisitionPhase;
using StopReason = FeasibilityAcquisitionStopReason;

// Checked by inventoryIsOutOfBounds: a listing with more devices than this is rejected as a whole
// rather than truncated.
constexpr size_t maximumInventorySize = 256;
// The largest input channel count a listed device may report; a larger count marks the whole
// inventory invalid.
constexpr int maximumChannelCount = 256;
// poll post-increments stallCount and closes once the value before the increment reaches this, so
// 20 stalled polls in a row end acquisition. The poll that reaches active already counts as the
// first, so the loss comes on the 19th stalled poll after it.
constexpr int stallPollsBeforeLoss = 19;

/** The one acquiring controller of this process. */
struct ProcessLocalAcquisitionRegistry
{
    // A function-local static, so it is built on first use, and C++ guarantees that this first
    // construction happens only once even across threads.
    static ProcessLocalAcquisitionRegistry& get()
    {
        static ProcessLocalAcquisitionRegistry registry;
        return registry;
    }

    std::mutex lock;
    // Only compared with `this`, never dereferenced; null means no controller holds acquisition.
    const FeasibilityAcquisitionController* owner = nullptr;
    // Bumped each time ownership is newly taken or given back, so a reader can tell two separate
    // holds by the same controller apart.
    std::uint64_t generation = 0;
};

struct RegistryInspection
{
    std::int64_t processId = 0;
    std::uint64_t generation = 0;
    bool hasOwner = false;
    bool isOwner = false;
};

// Reads the owner fields under the registry lock and adds the process id; getSnapshot and the busy
// message use it.
RegistryInspection inspectRegistry (const FeasibilityAcquisitionController* self)
{
    auto& registry = ProcessLocalAcquisitionRegistry::get();
    const std::lock_guard<std::mutex> guard (registry.lock);
    return { std::int64_t (::getpid()), registry.generation, registry.owner != nullptr, registry.owner == self };
}

// True for any of these: more than maximumInventorySize devices, an empty UID or name, a channel
// count outside 0..256, a negative current buffer size, or a UID seen earlier in the list. For
// example, two entries that share a UID fail at the second insert into the set.
bool inventoryIsOutOfBounds (const std::vector<FeasibilityInputDevice>& devices)
{
    if (devices.size() > maximumInventorySize)
        return true;
    std::set<juce::String> uids;
    for (const auto& d : devices)
        if (d.uid.isEmpty() || d.name.isEmpty() || d.inputChannelCount > maximumChannelCount ||
            d.inputChannelCount < 0 || d.currentBufferSize < 0 || ! uids.insert (d.uid).second)
            return true;
    return false;
}

/** The device-channel mask a selection asks for on a device with `channels` inputs. */
std::optional<juce::BigInteger> maskFor (const FeasibilityPhysicalChannelSelection& selection, int channels)
{
    // With the all mode, any listed index is a contradiction and gives nullopt; otherwise the
    // whole range 0..channels-1 is set. An explicit list must be non-empty, strictly ascending and
    // inside the device: {0, 2, 5} on 6 channels sets bits 0, 2 and 5, while {2, 2}, {3, 1} or {6}
    // all give nullopt.
    juce::BigInteger mask;
    if (selection.mode == FeasibilityPhysicalChannelSelection::allAvailable)
    {
        if (! selection.channelIndices.empty())
            return std::nullopt;
        mask.setRange (0, channels, true);
        return mask;
    }
    if (selection.channelIndices.empty())
        return std::nullopt;
    int previous = -1;
    for (auto index : selection.channelIndices)
    {
        if (index <= previous || index < 0 || index >= channels)
            return std::nullopt;
        mask.setBit (index);
        previous = index;
    }
    return mask;
}

// Membership in the product's buffer-size set; the device's own advertised sizes are checked
// separately by the caller.
bool isProductBufferSize (int size)
{
    return std::find (supportedPhysicalBufferSizes.begin(), supportedPhysicalBufferSizes.end(), size) !=
        supportedPhysicalBufferSizes.end();
}

bool isProductSampleRate (double rate)
{
    // 0 stands for "device default" and is always accepted.
    if (rate == 0.0)
        return true;
    // A rate counts as a product rate when it lies within 0.5 Hz of a listed one, so small float
    // drift in a reported rate still matches.
    for (double r : supportedPhysicalSampleRates)
        if (std::abs (rate - r) <= 0.5)
            return true;
    return false;
}
} // namespace

juce::String toString (FeasibilityAcquisitionPhase phase)
{
    // The default branch covers integers cast into the enum that name none of its values.
    switch (phase)
    {
        case Phase::inactive: return "inactive";
        case Phase::devicesAvailable: return "devices available";
        case Phase::selectedDeviceUnavailable: return "selected device unavailable";
        case Phase::requestingPermission: return "requesting permission";
        case Phase::opening: return "opening";
        case Phase::awaitingCallbacks: return "awaiting callbacks";
        case Phase::active: return "active";
        case Phase::stopping: return "stopping";
        case Phase::suspended: return "suspended";
        case Phase::deviceLost: return "device lost";
        case Phase::busy: return "busy";
        case Phase::error: return "error";
        default: return "unknown";
    }
}

bool isEligibleLiveInputDevice (const FeasibilityInputDevice& device)
{
    // The loopback device is compared by its exact UID, so a device with the same name but another
    // UID is still eligible.
    return device.inputChannelCount >= 6 && device.uid != juce::String (kZykLoopbackDeviceUid);
}

bool isEligibleReampInputDevice (const FeasibilityInputDevice& device) { return device.inputChannelCount >= 8; }

//==============================================================================
FeasibilityAcquisitionController::FeasibilityAcquisitionController (
    std::unique_ptr<FeasibilityAcquisitionBackend> backendToUse, double activationDeadlineMs,
    FeasibilityAudioBridge::HostTimeSource hostTime)
    : backend (std::move (backendToUse))
    , bridge (std::make_shared<FeasibilityAudioBridge> (hostTime))
    , activationDeadlineDuration (std::max (activationDeadlineMs, 0.0))
{
    // A null backend is allowed; refresh, enable, poll, disable and suspend then return at once,
    // and shutdown skips only the device close.
    if (backend != nullptr)
        backend->setInputStreamLifecycle (bridge.get());
    // Status is set without a publish, so changeCounter stays 0 until the first real action.
    setStatus ("Inactive. Refresh devices to begin explicit acquisition.");
}

// shutdown is idempotent, so a controller already shut down explicitly does nothing more here.
FeasibilityAcquisitionController::~FeasibilityAcquisitionController() { shutdown(); }

bool FeasibilityAcquisitionController::inActivationWindow() const
{
    // Phases 3 to 6 (requestingPermission to active). Unlike holdsInputDevice, stopping is
    // excluded, so device selection and request settings are refused only while an activation is
    // live.
    const auto p = int (snapshot.phase);
    return p >= int (Phase::requestingPermission) && p <= int (Phase::active);
}

// Linear search by exact UID. The returned pointer points into snapshot.inventory and lasts only
// until that vector is replaced by the next refresh.
const FeasibilityInputDevice* FeasibilityAcquisitionController::findInInventory (const juce::String& uid) const
{
    for (const auto& d : snapshot.inventory)
        if (d.uid == uid)
            return &d;
    return nullptr;
}

void FeasibilityAcquisitionController::setStatus (const juce::String& message)
{
    // Every status passes through limitStatusText, which keeps statusMessage inside the snapshot's
    // documented character limit.
    snapshot.statusMessage = limitStatusText (message);
}

// Clears per-stream runtime data: meters, realtime counters, the pending flag, the deadline and
// the stall tracking.
void FeasibilityAcquisitionController::resetRuntime()
{
    snapshot.meters.clear();
    snapshot.realtime = {};
    snapshot.activationPending = false;
    activationDeadline = 0.0;
    stallBaseline = 0;
    stallCount = 0;
}

// Drops the stream's meters and format but keeps registry ownership, so followRestartedDevice can
// reopen without losing its hold.
void FeasibilityAcquisitionController::forgetStream()
{
    meterState.reset();
    snapshot.activeFormat.reset();
    resetRuntime();
}

void FeasibilityAcquisitionController::releaseHold()
{
    forgetStream();
    releaseOwnership();
}

// The order matters: the counter bump makes any pending permission answer stale, stopping is
// published before the backend blocks in close, and the bridge is told of the transition before
// the device goes away. releaseHold then frees ownership before the final phase is published.
void FeasibilityAcquisitionController::close (FeasibilityAcquisitionPhase phase, const juce::String& message)
{
    ++activationCounter;
    snapshot.phase = Phase::stopping;
    snapshot.activationPending = false;
    publish();
    bridge->beginStreamTransition();
    backend->closeInputDevice();
    releaseHold();
    snapshot.phase = phase;
    setStatus (message);
    publish();
}

// Re-entrant: if this controller already owns the registry it succeeds without bumping the
// generation. Any other owner makes it fail with ownsRegistry false.
bool FeasibilityAcquisitionController::acquireOwnership()
{
    auto& registry = ProcessLocalAcquisitionRegistry::get();
    bool owned;
    {
        const std::lock_guard<std::mutex> guard (registry.lock);
        if (registry.owner != nullptr)
        {
            owned = registry.owner == this;
        }
        else
        {
            registry.owner = this;
            ++registry.generation;
            owned = true;
        }
    }
    ownsRegistry = owned;
    return owned;
}

void FeasibilityAcquisitionController::releaseOwnership()
{
    // Without this flag a controller that never took ownership would do nothing anyway; it also
    // saves taking the lock on every stop.
    if (! ownsRegistry)
        return;
    auto& registry = ProcessLocalAcquisitionRegistry::get();
    {
        const std::lock_guard<std::mutex> guard (registry.lock);
        if (registry.owner == this)
        {
            registry.owner = nullptr;
            ++registry.generation;
        }
    }
    ownsRegistry = false;
}

//==============================================================================
bool FeasibilityAcquisitionController::refreshDevices (const juce::String& selectedUid)
{
    if (isShutDown || backend == nullptr)
        return false;
    // A live activation still has the device open, and replacing the inventory would leave
    // findInInventory pointing at the list the stream was opened from.
    if (inActivationWindow())
    {
        setStatus ("Disable acquisition before refreshing devices.");
        publish();
        return false;
    }

    // A successful refresh clears any earlier stop reason; a failure below sets its own.
    snapshot.stopReason = StopReason::none;
    auto enumeration = backend->enumerateInputDevices();
    snapshot.selectedUid = selectedUid;
    bool ok = false;
    if (enumeration.result.failed())
    {
        // On failure or an invalid listing the inventory is emptied, so a following enable cannot
        // find any device and is rejected.
        snapshot.inventory.clear();
        snapshot.phase = Phase::error;
        snapshot.stopReason = StopReason::deviceRefreshFailed;
        setStatus ("Device refresh failed. " + enumeration.result.getErrorMessage());
    }
    else if (inventoryIsOutOfBounds (enumeration.devices))
    {
        snapshot.inventory.clear();
        snapshot.phase = Phase::error;
        snapshot.stopReason = StopReason::deviceInventoryOutOfBounds;
        setStatus ("Device inventory exceeds the bounded Zyk Quorvelin limits or contains invalid identity/channel "
                   "metadata.");
    }
    else
    {
        snapshot.inventory = std::move (enumeration.devices);
        ok = true;
        // The chosen UID is recorded even when it is missing from the list; no other device is
        // substituted for it.
        if (selectedUid.isEmpty())
        {
            snapshot.phase = Phase::devicesAvailable;
            setStatus (snapshot.inventory.empty() ? "No Core Audio input devices are available."
                                                  : "Select an exact device UID, then enable acquisition.");
        }
        else if (findInInventory (selectedUid) != nullptr)
        {
            snapshot.phase = Phase::devicesAvailable;
            setStatus ("Selected device is available. Enable remains explicit.");
        }
        else
        {
            snapshot.phase = Phase::selectedDeviceUnavailable;
            setStatus ("The selected exact device UID is unavailable; no substitute was selected.");
        }
    }
    publish();
    return ok;
}

bool FeasibilityAcquisitionController::selectDevice (const juce::String& uid)
{
    // Selection is refused during a live activation but still allowed after a stop, loss or
    // failure.
    if (isShutDown || inActivationWindow())
        return false;
    snapshot.stopReason = StopReason::none;
    snapshot.selectedUid = uid;
    bool ok = true;
    // An empty UID clears the selection and still counts as success; only a non-empty UID absent
    // from the inventory returns false.
    if (uid.isEmpty())
    {
        snapshot.phase = Phase::devicesAvailable;
        setStatus ("No device is selected; enable remains unavailable.");
    }
    else if (findInInventory (uid) != nullptr)
    {
        snapshot.phase = Phase::devicesAvailable;
        setStatus ("Selected device is available. Enable remains explicit.");
    }
    else
    {
        snapshot.phase = Phase::selectedDeviceUnavailable;
        setStatus ("The exact selected device UID is unresolved; no fallback device was chosen.");
        ok = false;
    }
    publish();
    return ok;
}

bool FeasibilityAcquisitionController::enable (
    const juce::String& uid, const FeasibilityPhysicalChannelSelection& selection)
{
    if (isShutDown || backend == nullptr)
        return false;
    // Enabling again with the same UID and selection while active succeeds without touching the
    // open stream.
    if (snapshot.phase == Phase::active && snapshot.selectedUid == uid && snapshot.channelSelection == selection)
        return true;
    if (inActivationWindow())
    {
        setStatus ("An acquisition activation is already in progress.");
        publish();
        return false;
    }

    // A stop asked for before this start (a bypass turned on and off while input was stopped)
    // is not this activation's: the next poll would end it. A bypass that lasts asks again at
    // its next block.
    pendingRealtimeStop.store (0);
    snapshot.stopReason = StopReason::none;
    snapshot.selectedUid = uid;
    // The device must come from the last explicit refresh; nothing is listed again here.
    const auto* device = uid.isEmpty() ? nullptr : findInInventory (uid);
    if (device == nullptr)
    {
        snapshot.phase = Phase::selectedDeviceUnavailable;
        setStatus ("Enable rejected because the exact selected device UID is not present in the explicit refresh "
                   "inventory.");
        publish();
        return false;
    }
    if (device->inputChannelCount < 1)
    {
        snapshot.phase = Phase::error;
        snapshot.stopReason = StopReason::enableOpenOrActivationFailure;
        setStatus ("Enable rejected because the selected device has no usable input channels.");
        publish();
        return false;
    }

    // The selection is stored before validation, so the snapshot shows what was asked even when it
    // is rejected.
    const auto mask = maskFor (selection, device->inputChannelCount);
    snapshot.channelSelection = selection;
    // A zero mask is rejected too, such as a device whose range covers no channels.
    if (! mask.has_value() || mask->isZero())
    {
        snapshot.requestedChannels = {};
        snapshot.phase = Phase::selectedDeviceUnavailable;
        setStatus ("Enable rejected because the exact physical-channel intent is not available on the selected "
                   "device.");
        publish();
        return false;
    }
    snapshot.requestedChannels = *mask;

    // Ownership is taken before permission or open, so close and the other stop paths must always
    // give it back through releaseHold.
    if (! acquireOwnership())
    {
        // Reports this process's id, since the registry only tracks owners within the same
        // process.
        const auto registry = inspectRegistry (this);
        snapshot.phase = Phase::busy;
        setStatus ("This host process permits one active Zyk Quorvelin acquisition owner. Process " +
            juce::String (registry.processId) + " already has an active owner.");
        publish();
        return false;
    }

    // A new activation number; continueAfterPermission compares against it.
    ++activationCounter;
    snapshot.activationPending = true;
    snapshot.openFacts = {};
    snapshot.openFacts.advertisedBufferSizes = device->bufferSizes;
    snapshot.openFacts.driverCurrentBufferSize = device->currentBufferSize;
    // Both requested fields start at the controller's request; open replaces openFacts with what
    // the backend reports.
    snapshot.openFacts.requestedBufferSize = bufferSizeRequest;
    snapshot.openFacts.juceRequestedBufferSize = bufferSizeRequest;
    snapshot.openFacts.bufferRequested = bufferSizeRequest > 0;
    snapshot.permissionState = backend->currentPermissionState();
    publish();

    // open may end in error through close, so the return value tells whether the device opened.
    if (snapshot.permissionState == AudioInputPermissionState::granted)
    {
        open();
        return snapshot.phase != Phase::error;
    }
    if (snapshot.permissionState == AudioInputPermissionState::notDetermined)
    {
        snapshot.phase = Phase::requestingPermission;
        setStatus ("Waiting for the explicitly requested audio-input consent.");
        publish();
        // weak_from_this needs the controller to be held by a shared_ptr; an answer that arrives
        // after the controller is destroyed then does nothing.
        std::weak_ptr<FeasibilityAcquisitionController> weakSelf = weak_from_this();
        const auto activation = activationCounter;
        backend->requestPermission ([weakSelf, activation] (AudioInputPermissionState state) {
            auto continuation = [weakSelf, activation, state] {
                if (auto self = weakSelf.lock())
                    self->continueAfterPermission (state, activation);
            };
            // The completion may fire on any thread. The continuation runs inline only on the
            // message thread or when no MessageManager exists, otherwise it is posted there.
            auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
            if (messageManager == nullptr || messageManager->isThisTheMessageThread())
                continuation();
            else
                juce::MessageManager::callAsync (std::move (continuation));
        });
        return true;
    }
    // Any state other than granted or notDetermined ends the activation in error and gives back
    // the ownership taken above.
    close (Phase::error,
        "Audio-input permission is " + toString (snapshot.permissionState) + "; acquisition remains inactive.");
    return false;
}

void FeasibilityAcquisitionController::continueAfterPermission (
    AudioInputPermissionState state, std::uint64_t activation)
{
    // A late answer, or one for an activation that has since ended, changes nothing.
    if (isShutDown || activation != activationCounter || snapshot.phase != Phase::requestingPermission)
        return;
    // Recorded and published before acting, so the answer is visible even when it was a refusal.
    snapshot.permissionState = state;
    publish();
    if (state == AudioInputPermissionState::granted)
        open();
    else
        close (Phase::error, "Audio-input consent did not become granted; acquisition remains inactive.");
}

// Opens at the rate request from setRequestedSampleRate; 0 asks for the device default.
void FeasibilityAcquisitionController::open() { open (sampleRateRequest); }

void FeasibilityAcquisitionController::open (double sampleRate)
{
    // The inventory may have changed since enable, because followRestartedDevice lists devices
    // again, so the UID is looked up again.
    const auto* found = findInInventory (snapshot.selectedUid);
    if (found == nullptr || found->inputChannelCount < 1)
    {
        close (Phase::selectedDeviceUnavailable, "The exact selected device became unavailable before open.");
        return;
    }
    const auto device = *found;

    snapshot.phase = Phase::opening;
    snapshot.stopReason = StopReason::none;
    setStatus ("Opening the exact selected Core Audio input device.");
    publish();

    // The backend's facts replace the ones enable prefilled, including on failure, so the snapshot
    // shows what the failed open saw.
    auto result = backend->openInputDevice (device, snapshot.requestedChannels, sampleRate, bufferSizeRequest);
    snapshot.openFacts = result.facts;

    // A result without a format or meters counts as a failure even when result reports ok.
    if (result.result.failed() || ! result.format.has_value() || result.meters == nullptr)
    {
        snapshot.stopReason = StopReason::enableOpenOrActivationFailure;
        close (Phase::error, "Input-device open/start failed. " + result.result.getErrorMessage());
        return;
    }
    // The device must report the channel count it was listed with and exactly the requested mask;
    // a partial or different layout is closed, not used.
    if (result.format->deviceInputChannelCount != device.inputChannelCount ||
        result.format->activeInputChannels != snapshot.requestedChannels)
    {
        snapshot.stopReason = StopReason::enableOpenOrActivationFailure;
        close (Phase::error, "The active input layout did not match the exact requested physical-channel intent.");
        return;
    }

    snapshot.activeFormat = result.format;
    meterState = result.meters;
    // One reading per device input channel, not per active channel; poll copies meters only while
    // this count matches the meter state.
    snapshot.meters.assign (size_t (std::max (result.format->deviceInputChannelCount, 0)), MeterReading {});
    snapshot.realtime = {};
    snapshot.phase = Phase::awaitingCallbacks;
    setStatus ("Input stream started; waiting for callback activity.");
    // awaitingCallbacks has to see its first callback by this time; poll checks it.
    activationDeadline = juce::Time::getMillisecondCounterHiRes() + activationDeadlineDuration;
    publish();
}

bool FeasibilityAcquisitionController::followRestartedDevice (const FeasibilityBackendMetrics& metrics)
{
    // A device that comes back at another rate or buffer size was restarted under us (a
    // settings panel, another application). Input follows it: the stream is opened again at
    // the device's format as listed now, within the same activation, so the routing and the
    // reported latency follow the new stream. Any other stop, even of a device that still
    // says it runs, is a loss the user must see with the backend's own words.
    if (! metrics.formatChanged || metrics.deviceError || ! metrics.deviceOpen || ! metrics.devicePlaying)
        return false;

    // Published as stopping first, so readers see the transition before the backend close returns.
    snapshot.phase = Phase::stopping;
    publish();
    bridge->beginStreamTransition();
    backend->closeInputDevice();
    forgetStream(); // the device stays held: it is opened again below

    // The stream was closed above, so close here only releases ownership and sets the phase.
    auto enumeration = backend->enumerateInputDevices();
    if (enumeration.result.failed() || inventoryIsOutOfBounds (enumeration.devices))
    {
        close (Phase::deviceLost,
            "The selected input device restarted at another format and could not be listed again. " +
                enumeration.result.getErrorMessage());
        return true;
    }
    // The new list is used without checking that the selected UID is still in it; open does that
    // check.
    snapshot.inventory = std::move (enumeration.devices);
    // Its own rate now, whatever was asked at the explicit enable: asking again would move
    // the device back under whoever changed it.
    const auto* device = findInInventory (snapshot.selectedUid);
    // If the device is missing from the new list the 0.0 is never used, because open closes with
    // selectedDeviceUnavailable before opening.
    open (device != nullptr ? device->currentSampleRate : 0.0);
    return true;
}

void FeasibilityAcquisitionController::poll()
{
    if (isShutDown || backend == nullptr)
        return;

    // Served only while input holds its device: with nothing to stop, a request is dropped,
    // so that a bypass turned on and off while input is stopped leaves no stop behind.
    const auto request = pendingRealtimeStop.exchange (0);
    // Only the two stop kinds are served; any other value in the slot is cleared by the exchange
    // and dropped.
    if (holdsInputDevice (snapshot.phase) &&
        (request == int (FeasibilityRealtimeStopRequest::pluginBypass) ||
            request == int (FeasibilityRealtimeStopRequest::hostProcessingCallbacksStopped)))
    {
        // suspend stops the device and sets hostSuspension; the lines below replace that reason
        // and status with the real cause.
        suspend();
        if (request == int (FeasibilityRealtimeStopRequest::pluginBypass))
        {
            snapshot.stopReason = StopReason::pluginBypass;
            setStatus ("Plug-in bypass stopped acquisition. Re-enabling is explicit.");
        }
        else
        {
            snapshot.stopReason = StopReason::hostProcessingCallbacksStopped;
            setStatus ("Host processing callbacks stopped. Acquisition closed; re-enabling is explicit.");
        }
        // suspend() published its own reason; readers watching the change counter must
        // see the one that really stopped acquisition.
        publish();
        return;
    }

    const auto p = int (snapshot.phase);
    // Metrics are polled only from opening to active; requestingPermission has no stream yet.
    if (p < int (Phase::opening) || p > int (Phase::active))
        return;

    const auto metrics = backend->pollMetrics();
    // Stored before any close, so the final snapshot keeps the counters from the last poll.
    snapshot.realtime = metrics.realtime;

    if (followRestartedDevice (metrics))
        return;

    // Any stopped, failed, closed or non-playing report is a loss; the backend's message is added
    // when it gave one.
    if (metrics.streamStopped || metrics.deviceError || ! metrics.deviceOpen || ! metrics.devicePlaying)
    {
        juce::String message ("The selected input device stopped or became unavailable.");
        if (metrics.message.isNotEmpty())
            message << " " << metrics.message;
        close (Phase::deviceLost, message);
        return;
    }

    // Informational only: a device-list change does not stop a stream that is still open and
    // playing.
    if (metrics.deviceListChanged)
    {
        setStatus ("Core Audio reported a device-list change, but the exact selected stream remains open and playing.");
        publish();
    }

    // A host preparation may end a running stream whose priming its new block could not
    // hold: the device is closed with the bridge's reason rather than left running silent.
    const auto bridgeState = bridge->getDiagnostics();
    // A changed count means a host preparation refused a stream since the last poll; the stored
    // count moves forward either way, so each refusal is seen once.
    const bool refusedByHost = bridgeState.hostRefusedStreams != hostRefusalsSeen;
    hostRefusalsSeen = bridgeState.hostRefusedStreams;
    if (refusedByHost && ! bridgeState.streamPrepared)
    {
        snapshot.stopReason = StopReason::enableOpenOrActivationFailure;
        close (Phase::error, "The bounded realtime bridge rejected the active device format.");
        return;
    }

    const auto callbacks = snapshot.realtime.callbackCount;
    if (snapshot.phase == Phase::awaitingCallbacks)
    {
        // Any non-zero callback count promotes to active and sets the stall baseline to that
        // count.
        if (callbacks != 0)
        {
            snapshot.phase = Phase::active;
            snapshot.stopReason = StopReason::none;
            snapshot.activationPending = false;
            setStatus ("Independent input acquisition and the bounded realtime bridge are active.");
            stallBaseline = callbacks;
            stallCount = 0;
            publish();
        }
        else if (juce::Time::getMillisecondCounterHiRes() >= activationDeadline)
        {
            snapshot.stopReason = StopReason::enableOpenOrActivationFailure;
            close (Phase::error,
                "The input device started but published no callback activity before the bounded activation deadline.");
            return;
        }
    }

    if (snapshot.phase == Phase::active)
    {
        // Each poll where the callback count has not moved adds to the stall count; any movement
        // resets it to zero.
        if (callbacks == stallBaseline)
        {
            const auto before = stallCount++;
            if (before >= stallPollsBeforeLoss)
            {
                close (Phase::deviceLost,
                    "Independent input callbacks stopped advancing. Acquisition closed without "
                    "automatic reopen.");
                return;
            }
        }
        else
        {
            stallBaseline = callbacks;
            stallCount = 0;
        }
    }

    // Meters are copied only while the snapshot and meter state agree on channel count, so a
    // mismatched meter state is never read past its end.
    if (meterState != nullptr && int (snapshot.meters.size()) == meterState->getPhysicalChannelCount())
        for (size_t channel = 0; channel < snapshot.meters.size(); ++channel)
            snapshot.meters[channel] = meterState->read (int (channel));
}

// Unlike close, this marks the bridge before any phase change and clears the stop reason, since
// the user asked for this stop.
void FeasibilityAcquisitionController::disable()
{
    if (isShutDown || backend == nullptr)
        return;
    bridge->beginStreamTransition();
    ++activationCounter;
    snapshot.phase = Phase::stopping;
    snapshot.activationPending = false;
    publish();
    backend->closeInputDevice();
    releaseHold();
    snapshot.phase = Phase::inactive;
    snapshot.stopReason = StopReason::none;
    setStatus ("Acquisition disabled; device selection intent is preserved.");
    publish();
}

void FeasibilityAcquisitionController::suspend()
{
    if (isShutDown || backend == nullptr)
        return;
    // Bumped even outside an activation window, so any pending permission answer is also dropped.
    ++activationCounter;
    // The device is closed only from requestingPermission to active; in any other phase only
    // ownership and stream state are cleared.
    if (inActivationWindow())
    {
        bridge->beginStreamTransition();
        snapshot.phase = Phase::stopping;
        publish();
        backend->closeInputDevice();
    }
    releaseHold();
    snapshot.phase = Phase::suspended;
    snapshot.stopReason = StopReason::hostSuspension;
    setStatus ("Host suspension stopped acquisition. Re-enabling is explicit.");
    publish();
}

void FeasibilityAcquisitionController::shutdown()
{
    // Idempotent; the flag is set last, and after that every public action except the realtime
    // request returns at once.
    if (isShutDown)
        return;
    ++activationCounter;
    snapshot.phase = Phase::stopping;
    publish();
    bridge->beginStreamTransition();
    // The backend may be null here, unlike in close.
    if (backend != nullptr)
        backend->closeInputDevice();
    releaseHold();
    snapshot.phase = Phase::inactive;
    setStatus ("Acquisition owner shut down.");
    publish();
    isShutDown = true;
}

bool FeasibilityAcquisitionController::consumeDeviceListChangeRequest()
{
    if (isShutDown || backend == nullptr)
        return false;
    // Passed through to the backend; false once shut down or without a backend.
    return backend->consumeDeviceListChangeRequest();
}

void FeasibilityAcquisitionController::requestStopFromRealtime (FeasibilityRealtimeStopRequest request) noexcept
{
    // The bridge is marked at once on the audio thread, before poll serves the request on the
    // message thread.
    bridge->beginStreamTransition();
    std::int32_t expected = 0;
    // The CAS writes only into an empty slot, so the first request stays until poll or enable
    // clears it: bypass then host stop leaves bypass.
    pendingRealtimeStop.compare_exchange_strong (expected, std::int32_t (request));
}

FeasibilityAcquisitionSnapshot FeasibilityAcquisitionController::getSnapshot() const
{
    // A copy, so callers never see later changes; registry fields and bridge diagnostics are read
    // fresh at this point, not taken from the stored snapshot.
    auto copy = snapshot;
    const auto registry = inspectRegistry (this);
    copy.processId = registry.processId;
    copy.ownershipGeneration = registry.generation;
    copy.hasOwner = registry.hasOwner;
    copy.isOwner = registry.isOwner;
    copy.bridge = bridge->getDiagnostics();
    return copy;
}

//==============================================================================
bool FeasibilityAcquisitionController::setDevelopmentRequestedBufferSize (int size)
{
    bool ok = false;
    const auto* device = findInInventory (snapshot.selectedUid);
    // The checks run in order: live activation, product set, then the selected device's advertised
    // sizes. With no selected device the request is rejected.
    if (inActivationWindow())
        setStatus ("Disable acquisition before changing the physical-buffer request.");
    else if (! isProductBufferSize (size))
        setStatus ("The requested physical buffer size is outside the Zyk Quorvelin product set.");
    else if (device == nullptr ||
        std::find (device->bufferSizes.begin(), device->bufferSizes.end(), size) == device->bufferSizes.end())
        setStatus ("The selected device does not advertise the requested physical buffer size.");
    else
    {
        bufferSizeRequest = size;
        setStatus ("Physical-buffer request set to " + juce::String (size) + " frames for the next explicit Enable.");
        ok = true;
    }
    // Every outcome publishes, so a refused request still shows its reason.
    publish();
    return ok;
}

void FeasibilityAcquisitionController::restoreDevelopmentRequestedBufferSize (int size)
{
    // For restoring saved state: an unknown size falls back to 128 without a status or publish.
    bufferSizeRequest = isProductBufferSize (size) ? size : 128;
}

bool FeasibilityAcquisitionController::setRequestedSampleRate (double rate)
{
    bool ok = false;
    const auto* device = findInInventory (snapshot.selectedUid);
    // Evaluated only when reached, so the device list is checked only for a non-zero product rate.
    const auto listed = [device, rate] {
        return device != nullptr &&
            std::any_of (device->sampleRates.begin(), device->sampleRates.end(),
                [rate] (double r) { return std::abs (r - rate) <= 0.5; });
    };
    if (inActivationWindow())
        setStatus ("Disable acquisition before changing the physical sample rate.");
    else if (! std::isfinite (rate) || ! isProductSampleRate (rate))
        setStatus ("The requested physical sample rate is outside the Zyk Quorvelin product set.");
    else if (rate == 0.0)
    {
        sampleRateRequest = 0.0;
        setStatus ("Physical sample-rate request set to Device Default for the next explicit Enable.");
        ok = true;
    }
    else if (listed())
    {
        sampleRateRequest = rate;
        setStatus ("Physical sample-rate request set to " + juce::String (std::llround (rate)) +
            " Hz for the next explicit Enable.");
        ok = true;
    }
    else
        setStatus ("The selected device does not advertise the requested physical sample rate.");
    // Published on every outcome, like the buffer-size request.
    publish();
    return ok;
}

void FeasibilityAcquisitionController::restoreRequestedSampleRate (double rate)
{
    // Restoring accepts any finite non-zero product rate without checking the selected device;
    // anything else becomes 0, the device default.
    sampleRateRequest = std::isfinite (rate) && rate != 0.0 && isProductSampleRate (rate) ? rate : 0.0;
}

} // namespace audio_quorvelin
