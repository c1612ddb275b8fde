/*
 * Checks the status texts that makeProductionPluginPresentation builds from a runtime snapshot.
 * Each case copies the idle snapshot through `with` and applies a mutation built from small
 * helpers, which stack by calling one another, so a later step overwrites the fields an earlier
 * one set. Parameterised tables check the headline's severity, status and guidance start, and the
 * editor panel's readiness, headline, tone and start button. Golden files hold the whole rendered
 * presentation for a few fixed setups. Single tests cover latency in milliseconds, length caps,
 * one-line device names and the physical endpoint list.
 */
#include "core/ProductionPluginStatus.h"
#include "PresentationTestSnapshots.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

namespace audio_quorvelin::test
{
namespace
{
using Phase = FeasibilityAcquisitionPhase;
using Mutation = std::function<void (ProductionPluginRuntimeSnapshot&)>;

// Each call starts from a fresh copy of idleSnapshot(), so no mutation leaks into another case;
// the mutation works on that copy in place before it is returned.
ProductionPluginRuntimeSnapshot with (const Mutation& mutate)
{
    auto snapshot = idleSnapshot();
    mutate (snapshot);
    return snapshot;
}

// Only the acquisition phase changes; stop reason, inventory and every other field keep their
// baseline values.
void setPhase (ProductionPluginRuntimeSnapshot& snapshot, Phase phase) { snapshot.acquisition.phase = phase; }

// Replaces the whole inventory with this one device and selects its uid, so the selection always
// resolves to the device just added and no baseline device remains listed.
void addDevice (
    ProductionPluginRuntimeSnapshot& snapshot, const juce::String& uid, const juce::String& name, int channels)
{
    FeasibilityInputDevice device;
    device.uid = uid;
    device.name = name;
    device.inputChannelCount = channels;
    snapshot.acquisition.inventory = { device };
    snapshot.project.selectedDeviceUid = uid;
}

// Sets only the saved identity; pipeline phase and instance status stay at baseline, which models
// a plug-in the project names but has not loaded.
void saveHostedPlugin (ProductionPluginRuntimeSnapshot& snapshot) { snapshot.project.hosted.identity = gainIdentity(); }

// The healthy running case: input active, the plug-in saved, its pipeline prepared, audio flowing
// through it and its route valid; other helpers and cases start here and then break one thing.
void activeWithHostedPlugin (ProductionPluginRuntimeSnapshot& snapshot)
{
    setPhase (snapshot, Phase::active);
    saveHostedPlugin (snapshot);
    snapshot.pipeline.phase = FeasibilityHostedPhase::prepared;
    snapshot.pipeline.flowMode = FeasibilityAudioFlowMode::hosted;
    snapshot.pipeline.routeState = FeasibilityAudioRouteState::valid;
}

/** Feeds one enabled Audio Link from channel 1 of the listed device: a complete direct route. */
void routeOneLinkDirectly (ProductionPluginRuntimeSnapshot& snapshot)
{
    // A fixed uuid keeps the link, and so every connection that names it, the same on each run.
    LogicalChannel link;
    link.uuid = juce::Uuid ("0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9");
    link.enabled = true;
    snapshot.project.routing.logicalChannels = { link };
    // Channel index 0 on "device-8" is the device's channel 1; the endpoint test below shows index
    // 3 listed as 4.
    snapshot.project.routing.connections = { ChannelConnection {
        juce::Uuid(), PhysicalInputEndpoint { "device-8", 0 }, LogicalChannelInputEndpoint { link.uuid }, true, 0 } };
}

/** The direct route, then on from the link into the saved hosted plug-in's first input. */
void routeOneLinkThroughThePlugIn (ProductionPluginRuntimeSnapshot& snapshot)
{
    routeOneLinkDirectly (snapshot);
    saveHostedPlugin (snapshot);
    // front() relies on routeOneLinkDirectly having just set exactly one logical channel.
    const auto link = snapshot.project.routing.logicalChannels.front().uuid;
    // Appends a second connection from the link's output to a default-constructed hosted processor
    // input, so the route now has two hops: device to link, link to plug-in.
    snapshot.project.routing.connections.push_back (ChannelConnection {
        juce::Uuid(), LogicalChannelOutputEndpoint { link }, HostedProcessorInputEndpoint {}, true, 1 });
}

/** Routed through the saved plug-in, which is loaded while input is stopped: the routing engine
    cannot resolve the routes into its inputs until input runs. */
void stoppedThroughTheLoadedPlugIn (ProductionPluginRuntimeSnapshot& snapshot)
{
    // Starts from the two-hop route, then marks the plug-in loaded and the route unresolved with
    // the matching routing error; input stays in its baseline phase.
    routeOneLinkThroughThePlugIn (snapshot);
    snapshot.pipeline.phase = FeasibilityHostedPhase::loaded;
    snapshot.pipeline.routeState = FeasibilityAudioRouteState::unresolved;
    snapshot.hostedStatus.instanceStatus = HostedPluginInstanceStatus::loaded;
    snapshot.routing.error = RoutingErrorCode::unresolvedHostedEndpoint;
}

/** Routed through the saved plug-in, which the published inventory does not hold (uninstalled,
    moved, or the plug-in list unread), as restored with input stopped. */
void stoppedThroughAMissingPlugIn (ProductionPluginRuntimeSnapshot& snapshot)
{
    // Keeps the unresolved-route error from the loaded variant on purpose: the cases using this
    // helper check that the missing plug-in, not the route, is what gets named.
    stoppedThroughTheLoadedPlugIn (snapshot);
    snapshot.pipeline.phase = FeasibilityHostedPhase::missing;
    snapshot.hostedStatus.instanceStatus = HostedPluginInstanceStatus::savedPluginUnavailable;
    snapshot.hostedStatus.errorCode = HostedPluginErrorCode::savedPluginMissing;
}

/** The same with input running: the pipeline stays silent, its route inactive. */
void runningThroughAMissingPlugIn (ProductionPluginRuntimeSnapshot& snapshot)
{
    // The phase must be set after the stopped helper, which leaves the phase alone, and the route
    // then reads inactive rather than unresolved.
    stoppedThroughAMissingPlugIn (snapshot);
    setPhase (snapshot, Phase::active);
    snapshot.pipeline.routeState = FeasibilityAudioRouteState::inactive;
}

/** The plug-in list file found at start-up was a named pipe: nothing was listed, nor scanned since. */
void unusablePlugInList (ProductionPluginRuntimeSnapshot& snapshot)
{
    // The scan status says nothing was scanned and the error says the cache could not be decoded;
    // the cases below expect guidance naming the path's last component,
    // hosted-plugin-inventory.xml.
    snapshot.scan.status.scanStatus = HostedPluginScanStatus::notScanned;
    snapshot.scan.status.errorCode = HostedPluginErrorCode::pluginCacheDecodeFailed;
    snapshot.scan.unusableCacheFile = "/home/user/.local/share/Zyk Quorvelin/hosted-plugin-inventory.xml";
    snapshot.scan.unusableCacheReason = "It is a named pipe (FIFO), not a regular file, and was not read.";
}

void failMidiBuiltIn (ProductionPluginRuntimeSnapshot& snapshot)
{
    // Both fields are needed: the project asks for the built-in virtual source, and that source's
    // lifecycle reports failed.
    snapshot.project.midiOutput.kind = PluginMidiConfiguration::builtInVirtual;
    snapshot.midiOutput.virtualSource.lifecycle = MidiVirtualSourceLifecycle::failed;
}

// One headline expectation: severity as a plain integer, status in UTF-8, and only the first words
// of the guidance.
struct HeadlineCase
{
    const char* name;
    Mutation mutate;
    int severity;
    const char* status;
    const char* guidanceStart;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes, which include
// a std::function.
void PrintTo (const HeadlineCase& c, std::ostream* os) { *os << c.name; }

class Headline : public ::testing::TestWithParam<HeadlineCase>
{};

TEST_P (Headline, FirstMatchingRuleSetsSeverityStatusAndGuidance)
{
    const auto& c = GetParam();
    // The mutation runs on a fresh idle copy for each parameter.
    const auto presentation = makeProductionPluginPresentation (with (c.mutate));
    // The cast lets the table hold plain numbers 0, 1 and 2 instead of enumerators.
    EXPECT_EQ ((int) presentation.severity, c.severity);
    // Decoding as UTF-8 keeps any non-ASCII character in a status literal from being misread as
    // Latin-1.
    EXPECT_EQ (presentation.status, juce::String (juce::CharPointer_UTF8 (c.status)));
    // A prefix check, so a case pins the opening words while the rest of the guidance can change;
    // on failure the whole guidance is printed.
    EXPECT_TRUE (presentation.guidance.startsWith (c.guidanceStart)) << presentation.guidance;
}

INSTANTIATE_TEST_SUITE_P (Rules, Headline,
    ::testing::Values (HeadlineCase { "rejected restore wins while audio runs",
                           [] (auto& s) {
                               // Running with a hosted plug-in and failed MIDI still yields the
                               // rejected-restore headline: that flag is expected to outrank both.
                               activeWithHostedPlugin (s);
                               failMidiBuiltIn (s);
                               s.lastProjectRestoreRejected = true;
                           },
                           2, "Project settings could not be restored", "The previous settings are still in use." },
        HeadlineCase { "suspended without a device is informational",
            [] (auto& s) {
                // An empty selection while suspended gives severity 1 and the no-device headline,
                // not the host-suspension one.
                setPhase (s, Phase::suspended);
                s.project.selectedDeviceUid = {};
            },
            1, "No input device selected", "Select an input device" },
        HeadlineCase { "suspended by bypass",
            [] (auto& s) {
                // Both the stop reason and the live bypassed flag are set; the next case keeps the
                // reason but clears the flag.
                setPhase (s, Phase::suspended);
                s.acquisition.stopReason = FeasibilityAcquisitionStopReason::pluginBypass;
                s.bypassed = true;
            },
            2, "Audio Input stopped because Zyk Quorvelin is bypassed", "Turn off bypass" },
        HeadlineCase { "suspended by a bypass that is off again",
            [] (auto& s) {
                // With bypass off again the status switches to the past tense "was bypassed" and
                // the guidance asks for a manual start.
                setPhase (s, Phase::suspended);
                s.acquisition.stopReason = FeasibilityAcquisitionStopReason::pluginBypass;
            },
            2, "Audio Input stopped while Zyk Quorvelin was bypassed", "Click Start Audio Input to start it again." },
        HeadlineCase { "bypassed while input was stopped",
            [] (auto& s) {
                // The bypassed flag alone, with no suspension reason and a non-suspended phase,
                // still gives the bypass headline.
                setPhase (s, Phase::devicesAvailable);
                s.bypassed = true;
            },
            2, "Audio Input stopped because Zyk Quorvelin is bypassed", "Turn off bypass" },
        HeadlineCase { "bypassed while the host had suspended input",
            [] (auto& s) {
                // A live bypass outranks the host-suspension reason it replaces.
                setPhase (s, Phase::suspended);
                s.acquisition.stopReason = FeasibilityAcquisitionStopReason::hostSuspension;
                s.bypassed = true;
            },
            2, "Audio Input stopped because Zyk Quorvelin is bypassed", "Turn off bypass" },
        HeadlineCase { "bypassed without a device",
            [] (auto& s) {
                // No selected device outranks a live bypass, and the severity drops to 1.
                setPhase (s, Phase::suspended);
                s.project.selectedDeviceUid = {};
                s.bypassed = true;
            },
            1, "No input device selected", "Select an input device" },
        HeadlineCase { "suspended by the host", [] (auto& s) { setPhase (s, Phase::suspended); }, 2,
            "Host became inactive", "Click Start Audio Input when" },
        HeadlineCase { "stopped for a stalled host with automatic start armed",
            [] (auto& s) {
                // A stall stop with automatic start armed promises a restart when the host calls
                // again, instead of asking for a click.
                setPhase (s, Phase::suspended);
                s.acquisition.stopReason = FeasibilityAcquisitionStopReason::hostProcessingCallbacksStopped;
                s.automaticStartAwaitsHostReturn = true;
            },
            2, "Host became inactive", "Input starts again when the host calls the plug-in again." },
        HeadlineCase { "stopped for a stalled host without automatic start",
            [] (auto& s) {
                // The same stall without the armed flag falls back to the manual-start guidance.
                setPhase (s, Phase::suspended);
                s.acquisition.stopReason = FeasibilityAcquisitionStopReason::hostProcessingCallbacksStopped;
            },
            2, "Host became inactive", "Click Start Audio Input when" },
        HeadlineCase { "suspended by the host while automatic start still awaits a stalled host",
            [] (auto& s) {
                // The armed flag changes the guidance only for a stall stop; with the
                // host-suspension reason it is ignored.
                setPhase (s, Phase::suspended);
                s.acquisition.stopReason = FeasibilityAcquisitionStopReason::hostSuspension;
                s.automaticStartAwaitsHostReturn = true;
            },
            2, "Host became inactive", "Click Start Audio Input when" },
        HeadlineCase { "device lost names the saved device", [] (auto& s) { setPhase (s, Phase::deviceLost); }, 2,
            "Eight Input is disconnected", "Reconnect the device." },
        HeadlineCase { "busy", [] (auto& s) { setPhase (s, Phase::busy); }, 2,
            "Audio Input is being used by another Zyk Quorvelin", "Stop Audio Input in the other instance" },
        HeadlineCase { "reamp device of seven channels outranks the error headlines",
            [] (auto& s) {
                // A seven-channel device in reamp/resynth mode with the phase at error: the
                // channel-count headline is expected, not the error one.
                addDevice (s, "device-7", "Seven Input", 7);
                s.project.inputSourceMode = InputSourceMode::reampResynth;
                setPhase (s, Phase::error);
            },
            2, "Seven Input has fewer than eight usable input channels", "Choose a Core Audio input device" },
        HeadlineCase { "the loopback device cannot be live input",
            [] (auto& s) { addDevice (s, loopbackDeviceUid(), "Loopback 8", 8); }, 2,
            "Loopback 8 cannot be used for Live input", "Select an Input Device with at least six" },
        HeadlineCase { "selected channels unavailable",
            [] (auto& s) { setPhase (s, Phase::selectedDeviceUnavailable); }, 2,
            "Selected input channels are unavailable", "Select available channels" },
        HeadlineCase { "error with permission denied",
            [] (auto& s) {
                // Error phase plus a denied permission state names macOS as the blocker.
                setPhase (s, Phase::error);
                s.acquisition.permissionState = AudioInputPermissionState::denied;
            },
            2, "macOS is blocking the selected input", "Allow microphone access" },
        HeadlineCase { "routing error 6 while stopped",
            [] (auto& s) { s.routing.error = RoutingErrorCode::callbackBlockTooLarge; }, 2,
            "Routing could not be updated", "Stop Audio Input and try again." },
        HeadlineCase { "routing error 2 while stopped",
            [] (auto& s) { s.routing.error = RoutingErrorCode::unresolvedPhysicalEndpoint; }, 2,
            "Routing is incomplete", "Open Routing and complete" },
        HeadlineCase { "hosted restore failure while stopped",
            [] (auto& s) {
                // Input stays stopped; only the saved plug-in's state restore is marked failed.
                saveHostedPlugin (s);
                s.hostedStatus.stateStatus = HostedPluginStateStatus::restoreFailed;
            },
            2, "ZQ Gain Fixture settings could not be restored", "Choose Reload or Select Plug-in." },
        HeadlineCase { "hosted load failure while active shows unavailable instead",
            [] (auto& s) {
                // While input runs, a failed pipeline reads as "unavailable" at severity 1 rather
                // than as a load failure.
                activeWithHostedPlugin (s);
                s.pipeline.phase = FeasibilityHostedPhase::failed;
            },
            1, "ZQ Gain Fixture is unavailable", "Audio Input is still running" },
        HeadlineCase { "MIDI failure outranks the active headline",
            [] (auto& s) {
                // Failed MIDI outranks the severity-0 active headline but is itself severity 1.
                activeWithHostedPlugin (s);
                failMidiBuiltIn (s);
            },
            1, "MIDI Output is unavailable", "The built-in Zyk Quorvelin MIDI source" },
        HeadlineCase { "a degraded save outranks the active headline",
            [] (auto& s) {
                // A degraded save on an otherwise healthy running setup raises severity to 2.
                activeWithHostedPlugin (s);
                s.lastProjectSaveDegraded = true;
            },
            2, "The project was saved without the current setup",
            "The host's project holds the last good hosted setup, not the current one." },
        HeadlineCase { "a degraded save outranks the hosted failure its refused capture raised",
            [] (auto& s) {
                // The hosted error code stands for the failure a refused state capture raised; the
                // degraded-save headline is still expected to win.
                saveHostedPlugin (s);
                s.hostedStatus.errorCode = HostedPluginErrorCode::asynchronousCreationFailed;
                s.lastProjectSaveDegraded = true;
            },
            2, "The project was saved without the current setup", "The host's project holds" },
        HeadlineCase { "a lost device outranks a degraded save",
            [] (auto& s) {
                // The device-lost headline outranks the degraded save, reversing the order of the
                // two cases above.
                setPhase (s, Phase::deviceLost);
                s.lastProjectSaveDegraded = true;
            },
            2, "Eight Input is disconnected", "Reconnect the device." },
        HeadlineCase { "a degraded save outranks the routes a stopped plug-in cannot resolve yet",
            [] (auto& s) {
                // The unresolved hosted-endpoint error left by the stopped helper does not beat
                // the degraded save.
                stoppedThroughTheLoadedPlugIn (s);
                s.lastProjectSaveDegraded = true;
            },
            2, "The project was saved without the current setup", "The host's project holds" },
        HeadlineCase { "a missing plug-in is named while stopped, not its unresolved routes",
            stoppedThroughAMissingPlugIn, 2, "ZQ Gain Fixture could not be loaded",
            "Choose Reload or Select Plug-in." },
        HeadlineCase { "a missing plug-in is named while running, with guidance that starts by stopping",
            runningThroughAMissingPlugIn, 1, "ZQ Gain Fixture is unavailable",
            "Audio Input is still running, but DAW output is silent. Stop Audio Input, then" },
        HeadlineCase { "a missing plug-in is named while running even when its route reads unresolved",
            [] (auto& s) {
                // Overwrites the inactive route with unresolved; the missing plug-in is still
                // named with the running severity 1.
                runningThroughAMissingPlugIn (s);
                s.pipeline.routeState = FeasibilityAudioRouteState::unresolved;
            },
            1, "ZQ Gain Fixture is unavailable", "Audio Input is still running" },
        HeadlineCase { "an unreadable plug-in list is named while stopped, with what to do",
            [] (auto& s) {
                // The stopped variant points to Reset Plug-in List or removing the file.
                stoppedThroughAMissingPlugIn (s);
                unusablePlugInList (s);
            },
            2, "ZQ Gain Fixture could not be loaded",
            "The file hosted-plugin-inventory.xml cannot be read and is left unchanged. Choose Reset Plug-in List or "
            "remove the file, then Rescan Plug-ins." },
        HeadlineCase { "an unreadable plug-in list is named while running, with what to do first",
            [] (auto& s) {
                // The running variant asks to stop Audio Input first and then rescan.
                runningThroughAMissingPlugIn (s);
                unusablePlugInList (s);
            },
            1, "ZQ Gain Fixture is unavailable",
            "The file hosted-plugin-inventory.xml cannot be read and is left unchanged. Stop Audio Input, then choose "
            "Rescan Plug-ins." },
        HeadlineCase { "once a scan has run, an unreadable plug-in list is no longer why the plug-in is missing",
            [] (auto& s) {
                // A completed scan with no error means the list was read since, so the guidance
                // falls back to the plain missing-plug-in text.
                stoppedThroughAMissingPlugIn (s);
                unusablePlugInList (s);
                s.scan.status.scanStatus = HostedPluginScanStatus::complete;
                s.scan.status.errorCode = HostedPluginErrorCode::none;
            },
            2, "ZQ Gain Fixture could not be loaded", "Choose Reload or Select Plug-in." },
        HeadlineCase { "routes a running plug-in leaves unresolved still send the user to Routing",
            [] (auto& s) {
                // Order matters: activeWithHostedPlugin runs after the route helper and sets the
                // route state valid, and the routing error set last still sends the user to
                // Routing.
                routeOneLinkThroughThePlugIn (s);
                activeWithHostedPlugin (s);
                s.routing.error = RoutingErrorCode::unresolvedHostedEndpoint;
            },
            2, "Routing is incomplete", "Open Routing and complete" },
        HeadlineCase { "external MIDI without an open destination",
            [] (auto& s) {
                // An external destination is configured and dispatch runs, but nothing marks the
                // destination open, which reads as unavailable MIDI.
                s.project.midiOutput = { PluginMidiConfiguration::externalDestination, "port-1", "Synth" };
                s.midiOutput.dispatch = MidiDispatchLifecycle::running;
            },
            1, "MIDI Output is unavailable", "The saved MIDI Output is unavailable." },
        HeadlineCase { "bridge warning while active",
            [] (auto& s) {
                // A bridge warning on a healthy running setup gives a severity 2 headline.
                activeWithHostedPlugin (s);
                s.bridgeHealth.health = BridgeHealth::warning;
            },
            2, "Audio input was interrupted", "Stop and restart Audio Input." },
        HeadlineCase {
            "active with a hosted plug-in", activeWithHostedPlugin, 0, "Zyk Quorvelin is active", "Independent input" },
        HeadlineCase { "active without a hosted plug-in", [] (auto& s) { setPhase (s, Phase::active); }, 0,
            "Audio input is active", "Load a hosted plug-in" },
        HeadlineCase { "waiting for permission", [] (auto& s) { setPhase (s, Phase::requestingPermission); }, 1,
            "Waiting for macOS input permission", "If macOS asks" },
        HeadlineCase { "available again with the intent on",
            [] (auto& s) { s.project.acquisitionIntentEnabled = true; }, 1, "Input Device is available again",
            "Click Start when ready." },
        HeadlineCase { "selected device and an empty inventory",
            [] (auto& s) {
                // The baseline selection stays, but with an empty inventory in the inactive phase
                // the selected device is reported disconnected.
                setPhase (s, Phase::inactive);
                s.acquisition.inventory.clear();
            },
            2, "Eight Input is disconnected", "Reconnect the device." },
        HeadlineCase { "stopped", [] (auto&) {}, 1, "Audio input is stopped", "Click Start when ready." },
        HeadlineCase { "nothing selected", [] (auto& s) { s.project.selectedDeviceUid = {}; }, 1,
            "No input device selected", "Select an input device" }),
    [] (const auto& testCase) {
        // gtest names take only letters, digits and underscores: other characters are dropped,
        // then spaces become underscores, so "a missing plug-in is named while stopped, not its
        // unresolved routes" becomes
        // "a_missing_plugin_is_named_while_stopped_not_its_unresolved_routes".
        auto name = juce::String (testCase.param.name)
                        .retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ");
        return name.replaceCharacter (' ', '_').toStdString();
    });

// Renders every presentation field as "name: value", with booleans as 0 or 1, then the summary and
// the diagnostics report under their own headings, so one text compare covers the whole
// presentation.
juce::String renderPresentation (const ProductionPluginPresentation& p)
{
    // Index 13 of this list is the flags line: severity is 0, status 1, and so on, through
    // midiOutput at 12.
    juce::StringArray lines { "severity: " + juce::String ((int) p.severity), "status: " + p.status,
        "guidance: " + p.guidance, "device: " + p.device, "physicalEndpoints: " + p.physicalEndpoints,
        "permission: " + p.permission, "ownership: " + p.ownership, "bridge: " + p.bridge,
        "audioReturn: " + p.audioReturn, "hostedProcessor: " + p.hostedProcessor, "routing: " + p.routing,
        "hostMidiInput: " + p.hostMidiInput, "midiOutput: " + p.midiOutput,
        "flags: running " + juce::String (static_cast<int> (p.acquisitionRunning)) + " canStart " +
            juce::String (static_cast<int> (p.canStart)) + " runningOrDeviceSelected " +
            juce::String (static_cast<int> (p.runningOrDeviceSelected)),
        "", "SUMMARY", p.summary, "", "REPORT", p.diagnosticsReport };
    if (p.projectSave.isNotEmpty()) // after a save only, so that the other snapshots read as reviewed
        lines.insert (13, "projectSave: " + p.projectSave);
    // The trailing newline makes the text end the way a saved golden file ends.
    return lines.joinIntoString ("\n") + "\n";
}

// A golden snapshot case: its name is both the test name and the golden file's base name.
struct GoldenCase
{
    const char* name;
    Mutation mutate;
};

// Prints only the name, since the mutation cannot be printed.
void PrintTo (const GoldenCase& c, std::ostream* os) { *os << c.name; }

class PresentationGolden : public ::testing::TestWithParam<GoldenCase>
{};

TEST_P (PresentationGolden, MatchesTheReviewedText)
{
    const auto text = renderPresentation (makeProductionPluginPresentation (with (GetParam().mutate)));
    // ZQ_CORE_GOLDEN_DIR comes from the build; the case "idle" reads idle.txt there.
    const auto golden = juce::File (ZQ_CORE_GOLDEN_DIR).getChildFile (juce::String (GetParam().name) + ".txt");
    // With ZQ_UPDATE_GOLDENS set to anything non-empty, the file is rewritten with the current
    // text and line feeds before the compare, so that run passes and the changed goldens must be
    // read before they are kept.
    if (juce::SystemStats::getEnvironmentVariable ("ZQ_UPDATE_GOLDENS", {}).isNotEmpty())
        golden.replaceWithText (text, false, false, "\n");
    // ASSERT stops here if the golden is absent, printing the path it looked for.
    ASSERT_TRUE (golden.existsAsFile()) << golden.getFullPathName();
    EXPECT_EQ (text, golden.loadFileAsString());
}

INSTANTIATE_TEST_SUITE_P (Snapshots, PresentationGolden,
    ::testing::Values (GoldenCase { "idle", [] (auto&) {} },
        GoldenCase { "input_active",
            [] (auto& s) {
                activeWithHostedPlugin (s);
                // Chained assignment: the acquisition both has an owner and is that owner.
                s.acquisition.hasOwner = s.acquisition.isOwner = true;
                // The last member starts as an empty BigInteger; the next line sets its bits 0 to
                // 7, one per active input channel, to match the 8 channels given.
                s.acquisition.activeFormat = ActiveInputFormat { 48000.0, 128, 0, 8, juce::BigInteger() };
                s.acquisition.activeFormat->activeInputChannels.setRange (0, 8, true);
                auto& facts = s.acquisition.openFacts;
                // Chained assignment sets the driver's current, requested and JUCE-requested
                // buffer sizes all to 128.
                facts.driverCurrentBufferSize = facts.requestedBufferSize = facts.juceRequestedBufferSize = 128;
                facts.acceptedBufferSize = 128;
                facts.acceptedSampleRate = 48000.0;
                facts.deviceLatency = 12;
                facts.safetyOffset = 4;
                facts.juceInputLatency = 16;
                facts.deviceOpenSucceeded = true;
                // Bridge counters and latencies, all non-zero, so the report shows them rather
                // than empty values.
                s.acquisition.bridge.producerCallbacks = 9000;
                s.acquisition.bridge.fillFrames = 200;
                s.acquisition.bridge.marginFrames = 256;
                s.acquisition.bridge.reportedLatencySamples = 320;
                s.acquisition.bridge.concealedBlocks = 1;
                s.acquisition.bridge.concealedFrames = 300;
                // Eight channels in and two out, matching the eight active inputs above and the
                // stereo host output.
                s.pipeline.inputChannels = 8;
                s.pipeline.outputChannels = 2;
                s.pipeline.hostedLatencySamples = 64;
                s.pipeline.hostedBlockCount = 4000;
                s.pipeline.outputPeak = 0.5f;
                // Input, routed and output peaks at 0.25, 0.125 and 0.5.
                s.inputPeak = 0.25f;
                s.routedPeak = 0.125f;
                s.outputDropouts.dropouts = 2; // one underrun, and a re-preparation three blocks long
                s.outputDropouts.blocks = { 1, 0, 0, 3 };
                // The published latency sits beside the bridge's 320 reported samples and the
                // plug-in's 64.
                s.publishedLatencySamples = 384;
                s.hostPrepared = true;
                s.hostProcessCount = 4000;
            } },
        GoldenCase { "device_lost", [] (auto& s) { setPhase (s, Phase::deviceLost); } },
        GoldenCase { "hosted_failed",
            [] (auto& s) {
                // Saved and failed with an error code and a message, so the golden shows how the
                // message is worded.
                saveHostedPlugin (s);
                s.pipeline.phase = FeasibilityHostedPhase::failed;
                s.hostedStatus.instanceStatus = HostedPluginInstanceStatus::failed;
                s.hostedStatus.errorCode = HostedPluginErrorCode::asynchronousCreationFailed;
                s.hostedStatus.message = "The plug-in could not be created.";
            } },
        GoldenCase { "scan_running",
            [] (auto& s) {
                // Three of seven candidates done, and two default-constructed inventory entries.
                s.scan.status.scanStatus = HostedPluginScanStatus::scanning;
                s.scan.completedCandidates = 3;
                s.scan.totalCandidates = 7;
                s.inventory.resize (2);
            } },
        GoldenCase { "midi_failed", failMidiBuiltIn },
        GoldenCase { "save_degraded",
            [] (auto& s) {
                failMidiBuiltIn (s); // outranked: the host's copy of the project is behind
                s.lastProjectSaveDegraded = true;
                // A save message, so the golden includes the projectSave line that
                // renderPresentation inserts.
                s.projectSaveMessage = "The project was saved with the hosted plug-in's last good state, because "
                                       "its current state could not be captured. The plug-in is still loading.";
            } },
        GoldenCase { "plugin_list_unusable",
            [] (auto& s) {
                // The same setup as the stopped unreadable-list headline case.
                stoppedThroughAMissingPlugIn (s);
                unusablePlugInList (s);
            } },
        GoldenCase { "preset_open_pending",
            [] (auto& s) {
                // A load in progress: pipeline loading, instance instantiating, with its own
                // status text.
                saveHostedPlugin (s);
                s.pipeline.phase = FeasibilityHostedPhase::loading;
                s.hostedStatus.instanceStatus = HostedPluginInstanceStatus::instantiating;
                s.pipeline.statusText = "Loading the hosted plug-in.";
            } }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (Presentation, LatencyMillisecondsCountHostSamplesAtTheHostRate)
{
    // One latency case: the rates the bridge reports, the published sample count and the expected
    // report text.
    struct Case
    {
        double hostRate, deviceRate;
        int samples;
        const char* expected;
    };
    // 441 host samples at 44.1 kHz are 10 ms even when the device runs at 96 kHz.
    for (const auto& c : { Case { 44100.0, 96000.0, 441, "441 samples / 10.000 ms" },
             Case { 48000.0, 44100.0, 480, "480 samples / 10.000 ms" },
             Case { 48000.0, 48000.0, 100, "100 samples / 2.083 ms" },
             Case { 0.0, 48000.0, 100, "100 samples / 0.000 ms" } })
    {
        // Only the bridge's two rates and the published count change; every other field stays at
        // the baseline.
        const auto report = makeProductionPluginPresentation (with ([&] (auto& s) {
            // Milliseconds use the host rate alone, so 100 samples at 48 kHz give 100 / 48000 ×
            // 1000 = 2.083 ms, and a host rate of 0 prints 0.000 ms instead of dividing by zero.
            s.acquisition.bridge.hostSampleRate = c.hostRate;
            s.acquisition.bridge.deviceSampleRate = c.deviceRate;
            s.publishedLatencySamples = c.samples;
        })).diagnosticsReport;
        // On failure the host rate is printed to tell the cases apart.
        EXPECT_TRUE (report.contains ("Published latency: " + juce::String (c.expected))) << c.hostRate;
    }
}

TEST (Presentation, EveryTextStopsAtItsCap)
{
    // Twenty thousand characters, longer than every cap this test checks.
    const auto longText = juce::String::repeatedString ("x", 20000);
    const auto presentation = makeProductionPluginPresentation (with ([&] (auto& s) {
        s.project.selectedDeviceUid = longText; // device line, and a headline that names no device
        s.project.liveSelectedDeviceLastKnownDisplayName = longText;
        s.acquisition.phase = FeasibilityAcquisitionPhase::deviceLost; // headline = saved name + " is disconnected"
        s.acquisition.statusMessage = longText;
        s.hostedStatus.message = longText;
        s.routing.message = longText;
        // The long text is the MIDI destination's name, so the MIDI line has to be cut too.
        s.project.midiOutput = { PluginMidiConfiguration::externalDestination, "port", longText };
    }));
    // Each line must equal the status-line cap exactly, which proves it was cut rather than
    // dropped or left long.
    for (const auto* line : { &presentation.status, &presentation.device, &presentation.hostedProcessor,
             &presentation.routing, &presentation.midiOutput })
        EXPECT_EQ (line->length(), presentation_limits::statusLine);
    // The summary and report have their own, separate caps.
    EXPECT_EQ (presentation.summary.length(), presentation_limits::summary);
    EXPECT_EQ (presentation.diagnosticsReport.length(), presentation_limits::report);
    // The report quotes the headline before its cut.
    EXPECT_TRUE (presentation.diagnosticsReport.contains ("Status: " + longText.substring (0, 600)));
}

TEST (Presentation, NamesInTheReportStayOnOneLine)
{
    // Tab, carriage return and line feed each become a space and the ends are trimmed:
    // "\tEight\r\nInput " turns into "Eight  Input", with two spaces. front() needs the baseline
    // inventory to hold a device.
    const auto presentation = makeProductionPluginPresentation (
        with ([] (auto& s) { s.acquisition.inventory.front().name = "\tEight\r\nInput "; }));
    EXPECT_TRUE (presentation.diagnosticsReport.contains ("\nSelected device: Eight  Input\n"));

    // A 300-character name appears in the report cut to its first 128 characters.
    const auto longName = juce::String::repeatedString ("n", 300);
    const auto longNamed =
        makeProductionPluginPresentation (with ([&] (auto& s) { s.acquisition.inventory.front().name = longName; }));
    EXPECT_TRUE (longNamed.diagnosticsReport.contains ("\nSelected device: " + longName.substring (0, 128) + "\n"));
}

TEST (Presentation, PhysicalEndpointsListEachSourceChannelOnceInOrder)
{
    // A fresh random uuid is enough here, since only the physical side of each connection is
    // checked.
    const auto link = juce::Uuid();
    // Builds a connection from a channel index on "device-8" into the one link; `enabled` varies.
    const auto connection = [&] (int channel, bool enabled) {
        return ChannelConnection { juce::Uuid(), PhysicalInputEndpoint { "device-8", channel },
            LogicalChannelInputEndpoint { link }, enabled, 0 };
    };
    auto snapshot = idleSnapshot();
    // Indices 3, 1 (disabled) and 3 list as "4, 2": shown one-based, each channel once in
    // first-seen order, and a disabled connection still counts.
    snapshot.project.routing.connections = { connection (3, true), connection (1, false), connection (3, true) };
    EXPECT_EQ (
        makeProductionPluginPresentation (snapshot).physicalEndpoints, "Explicit physical source endpoints: 4, 2");

    // With no connections the line says none are assigned.
    snapshot.project.routing.connections.clear();
    EXPECT_EQ (
        makeProductionPluginPresentation (snapshot).physicalEndpoints, "No physical source endpoints are assigned");
    // The pending legacy migration replaces the empty-list text even though there are still no
    // connections.
    snapshot.legacyRoutingMigrationPending = true;
    EXPECT_EQ (makeProductionPluginPresentation (snapshot).physicalEndpoints,
        "Legacy physical intent retained; explicit endpoint migration is pending");
}

// One panel expectation: the snapshot change, how many routes the editor's view reports complete,
// and the panel's readiness, headline, tone and start-button state.
struct StatusPanelCase
{
    const char* name;
    Mutation mutate;
    int completePaths; // of the editor's routing view
    SetupReadiness readiness;
    const char* headline;
    StatusTone tone;
    bool startEnabled;
};

void PrintTo (const StatusPanelCase& c, std::ostream* os) { *os << c.name; }

class StatusPanel : public ::testing::TestWithParam<StatusPanelCase>
{};

TEST_P (StatusPanel, ReadinessHeadlineToneAndStartButtonComeFromTheSnapshot)
{
    const auto& c = GetParam();
    // The braces pass the complete-path count as the second argument, the editor's view of the
    // routing.
    const auto panel = makeProductionPluginPresentation (with (c.mutate), { c.completePaths }).panel;
    EXPECT_EQ (panel.readiness, c.readiness);
    EXPECT_EQ (panel.headline, juce::String (c.headline));
    EXPECT_EQ (panel.tone, c.tone);
    EXPECT_EQ (panel.startEnabled, c.startEnabled);
}

INSTANTIATE_TEST_SUITE_P (Rules, StatusPanel,
    ::testing::Values (StatusPanelCase { "no device chosen", [] (auto& s) { s.project.selectedDeviceUid = {}; }, 0,
                           SetupReadiness::noDevice, "No input device selected", StatusTone::caution, false },
        StatusPanelCase { "device without routing", [] (auto&) {}, 0, SetupReadiness::routingIncomplete,
            "Routing is incomplete", StatusTone::caution, false },
        StatusPanelCase { "one link fed directly", routeOneLinkDirectly, 0, SetupReadiness::ready,
            "Audio input is stopped", StatusTone::stopped, true },
        StatusPanelCase { "six strings by the routing's own verdict",
            [] (auto& s) { s.routing.allStringsConnected = true; }, 0, SetupReadiness::ready, "Audio input is stopped",
            StatusTone::stopped, true },
        StatusPanelCase { "hosted plug-in whose path the view has not completed", routeOneLinkThroughThePlugIn, 0,
            SetupReadiness::routingIncomplete, "Routing is incomplete", StatusTone::caution, false },
        StatusPanelCase { "hosted plug-in whose path the view completed", routeOneLinkThroughThePlugIn, 1,
            SetupReadiness::ready, "Audio input is stopped", StatusTone::stopped, true },
        StatusPanelCase { "running into the loaded plug-in",
            [] (auto& s) {
                // Running into a loaded plug-in with no completed paths: readiness stays
                // incomplete while the headline reads Receiving and the button stays enabled.
                activeWithHostedPlugin (s);
                s.hostedStatus.instanceStatus = HostedPluginInstanceStatus::loaded;
            },
            0, SetupReadiness::routingIncomplete, "Receiving", StatusTone::receiving, true },
        StatusPanelCase { "stopping", [] (auto& s) { setPhase (s, Phase::stopping); }, 0,
            SetupReadiness::routingIncomplete, "Stopping", StatusTone::working, true },
        StatusPanelCase { "a degraded save with input stopped and the routing through the plug-in complete",
            [] (auto& s) {
                // A degraded save on a stopped setup whose one path is complete: ready, with the
                // save headline in the attention tone.
                stoppedThroughTheLoadedPlugIn (s);
                s.lastProjectSaveDegraded = true;
            },
            1, SetupReadiness::ready, "The project was saved without the current setup", StatusTone::attention, true },
        StatusPanelCase { "stopped with the routing through the loaded plug-in complete", stoppedThroughTheLoadedPlugIn,
            1, SetupReadiness::ready, "Audio input is stopped", StatusTone::stopped, true },
        StatusPanelCase { "a missing plug-in while stopped", stoppedThroughAMissingPlugIn, 0,
            SetupReadiness::routingIncomplete, "ZQ Gain Fixture could not be loaded", StatusTone::attention, false },
        StatusPanelCase { "a missing plug-in while running", runningThroughAMissingPlugIn, 0,
            SetupReadiness::routingIncomplete, "ZQ Gain Fixture is unavailable", StatusTone::caution, true },
        StatusPanelCase { "device lost names the device", [] (auto& s) { setPhase (s, Phase::deviceLost); }, 0,
            SetupReadiness::noDevice, "Eight Input is disconnected", StatusTone::attention, false }),
    [] (const auto& testCase) {
        // Every non-alphanumeric character becomes an underscore, so "a missing plug-in while
        // stopped" becomes "a_missing_plug_in_while_stopped"; the cast to unsigned char keeps
        // std::isalnum defined for bytes above 127.
        auto name = std::string (testCase.param.name);
        for (auto& character : name)
            if (! std::isalnum ((unsigned char) character))
                character = '_';
        return name;
    });

} // namespace
} // namespace audio_quorvelin::test
