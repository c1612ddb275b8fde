#pragma once

#include "foundation/StatusText.h"
#include "input/AudioDeviceController.h"
#include "input/AudioInputEngine.h"
#include "input/FeasibilityAudioBridge.h"
#include "input/FeasibilityAudioBridgeDiagnostics.h"
#include "input/MacAudioInputPermission.h"
#include "routing/LevelMeterState.h"
#include "routing/MeterReading.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace audio_quorvelin
{

/** One entry of the acquisition inventory. */
struct FeasibilityInputDevice
{
    juce::String uid;
    juce::String name;
    std::int32_t inputChannelCount = 0;
    double currentSampleRate = 0.0;
    std::int32_t currentBufferSize = 0;
    std::vector<std::int32_t> bufferSizes;
    std::vector<double> sampleRates;

    bool operator== (const FeasibilityInputDevice&) const = default;
};

/** Which physical channels to take: all of them (mode 1, no indices) or an explicit,
    strictly ascending list of device channel indices (any other mode). */
struct FeasibilityPhysicalChannelSelection
{
    static constexpr std::uint8_t allAvailable = 1;

    std::uint8_t mode = allAvailable;
    std::vector<std::int32_t> channelIndices;

    bool operator== (const FeasibilityPhysicalChannelSelection&) const = default;
};

enum class FeasibilityAcquisitionPhase : std::int32_t
{
    inactive = 0,
    devicesAvailable = 1,
    selectedDeviceUnavailable = 2,
    requestingPermission = 3,
    opening = 4,
    awaitingCallbacks = 5,
    active = 6,
    stopping = 7,
    suspended = 8,
    deviceLost = 9,
    busy = 10,
    error = 11
};

/** Audio input holds its device: from asking for permission until it has stopped
    (requestingPermission to stopping). */
constexpr bool holdsInputDevice (FeasibilityAcquisitionPhase phase) noexcept
{
    return phase >= FeasibilityAcquisitionPhase::requestingPermission && phase <= FeasibilityAcquisitionPhase::stopping;
}

/** On its way in or out: every phase that holds the device except active. Neither the mode nor
    a preset may change under it. */
constexpr bool isTransitional (FeasibilityAcquisitionPhase phase) noexcept
{
    return holdsInputDevice (phase) && phase != FeasibilityAcquisitionPhase::active;
}

/** Audio input stopped without being asked: the host suspended it, the device went, another
    instance holds it, or it failed (suspended to error). */
constexpr bool isInterrupted (FeasibilityAcquisitionPhase phase) noexcept
{
    return phase >= FeasibilityAcquisitionPhase::suspended && phase <= FeasibilityAcquisitionPhase::error;
}

/** "unknown" for values out of range. */
juce::String toString (FeasibilityAcquisitionPhase phase);

enum class FeasibilityAcquisitionStopReason : std::int32_t
{
    none = 0,
    hostSuspension = 1,
    pluginBypass = 2,
    hostProcessingCallbacksStopped = 3,
    deviceRefreshFailed = 4,
    deviceInventoryOutOfBounds = 5,
    enableOpenOrActivationFailure = 6
};

enum class FeasibilityRealtimeStopRequest : std::int32_t
{
    none = 0,
    pluginBypass = 1,
    hostProcessingCallbacksStopped = 2
};

/** What is known about the last device open. */
struct FeasibilityDeviceOpenFacts
{
    std::vector<double> advertisedSampleRates;
    std::vector<std::int32_t> advertisedBufferSizes;
    double requestedSampleRate = 0.0;
    std::int32_t driverCurrentBufferSize = 0;
    std::int32_t requestedBufferSize = 0;
    std::int32_t juceRequestedBufferSize = 0;
    std::int32_t acceptedBufferSize = 0;
    double acceptedSampleRate = 0.0;
    std::int32_t deviceLatency = 0;
    std::int32_t safetyOffset = 0;
    std::int32_t streamLatency = 0;
    std::int32_t juceInputLatency = 0;
    std::int32_t hogPidBefore = -1;
    std::int32_t hogPidAfter = -1;
    bool runningBefore = false;
    bool runningAfter = false;
    bool bufferRequested = false;
    bool bufferRequestMismatch = false;
    bool deviceOpenSucceeded = false;
    juce::String openDiagnostics;
    juce::String callbackDiagnostics;

    bool operator== (const FeasibilityDeviceOpenFacts&) const = default;
};

struct FeasibilityOpenResult
{
    juce::Result result = juce::Result::ok();
    std::optional<ActiveInputFormat> format;
    std::shared_ptr<LevelMeterState> meters;
    FeasibilityDeviceOpenFacts facts;
};

struct FeasibilityEnumerationResult
{
    juce::Result result = juce::Result::ok();
    std::vector<FeasibilityInputDevice> devices;
};

struct FeasibilityBackendMetrics
{
    bool deviceOpen = false;
    bool devicePlaying = false;
    bool deviceListChanged = false;
    juce::String message;
    bool streamStopped = false;
    bool deviceError = false;
    bool formatChanged = false; // the open device restarted itself at another rate or buffer size
    RealtimeDiagnosticSnapshot realtime;
};

/** The acquisition controller's published state. */
struct FeasibilityAcquisitionSnapshot
{
    FeasibilityAcquisitionPhase phase = FeasibilityAcquisitionPhase::inactive;
    FeasibilityAcquisitionStopReason stopReason = FeasibilityAcquisitionStopReason::none;
    AudioInputPermissionState permissionState = AudioInputPermissionState::unknown;
    juce::String statusMessage; // at most statusTextLimit characters
    std::vector<FeasibilityInputDevice> inventory;
    juce::String selectedUid;
    FeasibilityPhysicalChannelSelection channelSelection;
    juce::BigInteger requestedChannels;
    std::optional<ActiveInputFormat> activeFormat;
    std::vector<MeterReading> meters; // one per input channel of the opened device
    RealtimeDiagnosticSnapshot realtime;
    FeasibilityAudioBridgeDiagnostics bridge;
    FeasibilityDeviceOpenFacts openFacts;
    std::uint64_t changeCounter = 0;
    std::int64_t processId = 0;
    std::uint64_t ownershipGeneration = 0;
    bool activationPending = false;
    bool hasOwner = false;
    bool isOwner = false;
};

/** The platform behind the acquisition controller. Every slot runs on the message
    thread; requestPermission's completion may come later on another thread. */
class FeasibilityAcquisitionBackend
{
public:
    virtual ~FeasibilityAcquisitionBackend() = default;

    virtual void setInputStreamLifecycle (AudioInputStreamLifecycle* lifecycle) = 0;
    virtual FeasibilityEnumerationResult enumerateInputDevices() = 0;
    virtual AudioInputPermissionState currentPermissionState() = 0;
    virtual void requestPermission (std::function<void (AudioInputPermissionState)> completion) = 0;
    virtual FeasibilityOpenResult openInputDevice (
        const FeasibilityInputDevice& device, const juce::BigInteger& channels, double sampleRate, int bufferSize) = 0;
    virtual void closeInputDevice() = 0;
    virtual bool consumeDeviceListChangeRequest() = 0;
    virtual FeasibilityBackendMetrics pollMetrics() = 0;
};

/** Decides, on the message thread, whether the plug-in takes audio from a physical
    input device. Every step is explicit: devices are listed only on request, a device is
    chosen only by its exact UID, acquisition starts only on enable and stays stopped
    after any stop, loss or failure. One controller per process may hold acquisition.

    Message thread, except requestStopFromRealtime (host audio thread, realtime-safe).
    Always held by std::shared_ptr: the permission answer keeps a weak reference. */
class FeasibilityAcquisitionController : public std::enable_shared_from_this<FeasibilityAcquisitionController>
{
public:
    /** `hostTime` is the clock the bridge reads when blocks and host calls arrive: the
        machine's monotonic clock unless given (a stand-in device that runs on a clock of its
        own stamps its blocks in that clock's time). */
    FeasibilityAcquisitionController (std::unique_ptr<FeasibilityAcquisitionBackend> backend,
        double activationDeadlineMs, FeasibilityAudioBridge::HostTimeSource hostTime = {});
    ~FeasibilityAcquisitionController();

    /** Over the production backend, with a 2000 ms activation deadline. */
    static std::shared_ptr<FeasibilityAcquisitionController> createProduction (
        FeasibilityAudioBridge::HostTimeSource hostTime = {});

    bool refreshDevices (const juce::String& selectedUid);
    bool selectDevice (const juce::String& uid);
    bool enable (const juce::String& uid, const FeasibilityPhysicalChannelSelection& selection);
    void disable();
    void suspend();
    void shutdown();
    void poll();
    bool consumeDeviceListChangeRequest();

    /** Host audio thread: no lock, no allocation. The first pending request wins; the next
        poll serves it while input holds its device and drops it otherwise, and an enable drops
        one that no poll has served. */
    void requestStopFromRealtime (FeasibilityRealtimeStopRequest request) noexcept;

    FeasibilityAcquisitionSnapshot getSnapshot() const;
    bool isActive() const { return snapshot.phase == FeasibilityAcquisitionPhase::active; }
    std::shared_ptr<FeasibilityAudioBridge> getAudioBridge() const { return bridge; }

    bool setDevelopmentRequestedBufferSize (int size);
    void restoreDevelopmentRequestedBufferSize (int size);
    int getDevelopmentRequestedBufferSize() const { return bufferSizeRequest; }
    bool setRequestedSampleRate (double rate);
    void restoreRequestedSampleRate (double rate);
    double getRequestedSampleRate() const { return sampleRateRequest; }

private:
    bool inActivationWindow() const;
    const FeasibilityInputDevice* findInInventory (const juce::String& uid) const;
    void publish() { ++snapshot.changeCounter; }
    void setStatus (const juce::String& message);
    void resetRuntime();
    void forgetStream();
    void releaseHold();
    void close (FeasibilityAcquisitionPhase phase, const juce::String& message);
    void open();
    void open (double sampleRate);
    bool followRestartedDevice (const FeasibilityBackendMetrics& metrics);
    void continueAfterPermission (AudioInputPermissionState state, std::uint64_t activation);

    bool acquireOwnership();
    void releaseOwnership();

    FeasibilityAcquisitionSnapshot snapshot;
    std::unique_ptr<FeasibilityAcquisitionBackend> backend;
    std::shared_ptr<FeasibilityAudioBridge> bridge;
    std::shared_ptr<LevelMeterState> meterState;
    double activationDeadline = 0.0;
    double activationDeadlineDuration = 0.0;
    std::uint64_t activationCounter = 0;
    std::uint64_t stallBaseline = 0;
    std::uint64_t hostRefusalsSeen = 0; // the bridge's count of streams a host preparation ended
    std::int32_t stallCount = 0;
    std::atomic<std::int32_t> pendingRealtimeStop { 0 };
    bool ownsRegistry = false;
    bool isShutDown = false;
    std::int32_t bufferSizeRequest = 128;
    double sampleRateRequest = 0.0;
};

/** At least 6 input channels, and never the product's own loopback device. */
bool isEligibleLiveInputDevice (const FeasibilityInputDevice& device);

/** At least 8 input channels (the loopback device qualifies). */
bool isEligibleReampInputDevice (const FeasibilityInputDevice& device);

} // namespace audio_quorvelin
