/*
 * Tests how HostedPluginController captures, checks and restores a hosted processor's saved state,
 * adopts output mappings, runs the editor window, and turns processor throws into status codes and
 * messages. Each test builds a HostedControllerHarness, or uses the fixture's own, and loads a
 * TestPlugin that its factory makes. Some tests then prepare a stream. Each then acts through the
 * controller and reads status() for the state, instance, processing, editor, error code and
 * message. Most tests are tables of cases, each run in a fresh harness under SCOPED_TRACE. The
 * deliver helper records every buffer the plug-in's setStateInformation receives.
 */
#include "HostedControllerFixture.h"
#include "HostedPluginTestValues.h"

#include "support/HostileHostedStates.h"

#include "FixtureProcessors.h"

namespace audio_quorvelin
{
namespace
{
using namespace test;
using State = HostedPluginStateStatus;
using Code = HostedPluginErrorCode;
using Editor = HostedPluginEditorStatus;

using StateTest = HostedControllerFixture;

// Checks four capture methods against four controller situations. The table gives both what each
// capture returns and whether it asked the processor for its state exactly once. A pending saved
// state makes three of the captures return true without calling the processor. A replacement
// capture is refused while a stream runs. An active-preset-recall capture is allowed only while a
// stream runs.
TEST_F (StateTest, EachCaptureRunsOnlyWhereItMay)
{
    // restorePending is a load with a configuration that already carries a saved gain state, and
    // no restore is run before the capture.
    enum Situation
    {
        nothingLoaded,
        loadedIdle,
        restorePending,
        running
    };
    using Capture = bool (HostedPluginController::*)();
    struct Case
    {
        const char* name;
        Capture capture;
        Situation situation;
        bool result;
        bool captures;
    };
    const Capture preset = &HostedPluginController::captureProcessorStateForPreset;
    const Capture replacement = &HostedPluginController::captureProcessorStateForReplacement;
    const Capture projectSave = &HostedPluginController::captureProcessorStateForProjectSave;
    const Capture activeRecall = &HostedPluginController::captureProcessorStateForActivePresetRecall;
    const Case cases[] = {
        { "preset, nothing loaded", preset, nothingLoaded, false, false },
        { "preset, idle", preset, loadedIdle, true, true },
        { "preset, state pending", preset, restorePending, true, false },
        { "preset, running", preset, running, true, true },
        { "replacement, nothing loaded", replacement, nothingLoaded, false, false },
        { "replacement, idle", replacement, loadedIdle, true, true },
        { "replacement, state pending", replacement, restorePending, true, false },
        { "replacement, running", replacement, running, false, false },
        { "project save, nothing loaded", projectSave, nothingLoaded, false, false },
        { "project save, idle", projectSave, loadedIdle, true, true },
        { "project save, state pending", projectSave, restorePending, true, false },
        { "project save, running", projectSave, running, true, true },
        { "active recall, nothing loaded", activeRecall, nothingLoaded, false, false },
        { "active recall, idle", activeRecall, loadedIdle, false, false },
        { "active recall, state pending", activeRecall, restorePending, false, false },
        { "active recall, running", activeRecall, running, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostedControllerHarness t;
        // Only the pending situation loads a configuration that carries state, while idle and
        // running use a plain load.
        if (c.situation == restorePending)
            t.load (configurationWithGain (t.identity, 0.5f));
        else if (c.situation != nothingLoaded)
            t.load();
        if (c.situation == running)
        {
            ASSERT_EQ (t.prepare(), HostedStreamPreparation::prepared);
        }
        // The baseline is taken after load and prepare, so the later difference counts only the
        // capture's own getState calls. plugin() is only read once something was loaded.
        const auto calls = c.situation == nothingLoaded ? 0 : t.plugin().getStateCalls;

        // Calls the chosen capture member on the controller through the member pointer.
        EXPECT_EQ (((*t.controller).*c.capture)(), c.result);

        if (c.situation != nothingLoaded)
        {
            EXPECT_EQ (t.plugin().getStateCalls - calls, c.captures ? 1 : 0);
        }
        if (c.captures)
        {
            EXPECT_EQ (t.status().stateStatus, State::saved);
            // Compares by size only, against the state TestPlugin::stateOf gives for an empty
            // list.
            EXPECT_EQ (t.controller->getConfiguration().processorState.getSize(), TestPlugin::stateOf ({}).getSize());
            EXPECT_FALSE (t.status().realtimeFailurePending);
        }
    }
}

// A state exactly maximumProcessorStateSize bytes long is accepted, and one byte more is refused,
// so the limit is inclusive. A refusal leaves the earlier captured bytes in the configuration.
TEST_F (StateTest, AStateUpTo64MiBIsCapturedAndALargerOneKeepsThePreviousState)
{
    load();
    // Captures a first state so that there is a previous state the refusal can be shown to keep.
    ASSERT_TRUE (controller->captureProcessorStateForPreset());
    const auto previous = controller->getConfiguration().processorState;

    // Makes the test plug-in hand over a state of this many bytes on the next capture.
    plugin().stateSizeOverride = HostedPluginConfiguration::maximumProcessorStateSize + 1;
    EXPECT_FALSE (controller->captureProcessorStateForPreset());
    auto s = status();
    EXPECT_EQ (s.stateStatus, State::saveFailed);
    EXPECT_EQ (s.errorCode, Code::processorStateSaveFailed);
    EXPECT_EQ (s.message,
        "The hosted processor handed over a state larger than the 64 MiB limit, so it could not be captured; the "
        "previous saved state was retained.");
    EXPECT_EQ (controller->getConfiguration().processorState, previous);

    plugin().stateSizeOverride = HostedPluginConfiguration::maximumProcessorStateSize;
    EXPECT_TRUE (controller->captureProcessorStateForPreset());
    s = status();
    EXPECT_EQ (s.stateStatus, State::saved);
    EXPECT_EQ (s.errorCode, Code::none) << "a successful capture clears the capture error";
    EXPECT_EQ (
        controller->getConfiguration().processorState.getSize(), HostedPluginConfiguration::maximumProcessorStateSize);
}

// A getState that throws yields saveFailed. The configuration's state stays empty because a plain
// load() starts with none and no capture ran before.
TEST_F (StateTest, ACaptureThatThrowsIsASaveFailure)
{
    load();
    plugin().throwOnGetState = true;
    EXPECT_FALSE (controller->captureProcessorStateForReplacement());
    EXPECT_EQ (status().stateStatus, State::saveFailed);
    EXPECT_EQ (status().errorCode, Code::processorStateSaveFailed);
    EXPECT_EQ (
        status().message, "The hosted processor state could not be captured; the previous saved state was retained.");
    EXPECT_TRUE (controller->getConfiguration().processorState.isEmpty());
}

// serviceMidiObservations returns true only when it finds a plug-in change since the last check.
// Right after load it finds none. A gain change marks the state dirty. A successful capture sets
// it back to saved, so the next check again finds nothing.
TEST_F (StateTest, APlugInChangeMakesTheStateDirtyUntilTheNextCapture)
{
    load();
    EXPECT_FALSE (controller->serviceMidiObservations());
    plugin().setGain (3, 0.2f);
    EXPECT_TRUE (controller->serviceMidiObservations());
    EXPECT_EQ (status().stateStatus, State::dirty);
    ASSERT_TRUE (controller->captureProcessorStateForPreset());
    EXPECT_EQ (status().stateStatus, State::saved);
    EXPECT_FALSE (controller->serviceMidiObservations());
}

// A stopped recall either hands the saved state to the processor or gives the processor up. A
// success leaves the state clean with the gain applied. A throw, or a bus topology change during
// setStateInformation, drops the processor, marks the instance failed and the state restoreFailed.
// A prepared stream makes the recall return false.
TEST_F (StateTest, AStoppedRecallGivesTheStateToTheProcessorOrGivesItUp)
{
    struct Case
    {
        const char* name;
        // Built from the harness's identity, since each harness makes its own identity and the
        // configuration must match it.
        std::function<HostedPluginConfiguration (const HostedPluginIdentity&)> configuration;
        std::function<void (TestPlugin&)> arrange;
        bool result;
        Code code;
        juce::String message;
    };
    const Case cases[] = {
        { "state applied", [] (const HostedPluginIdentity& id) { return configurationWithGain (id, 0.4f); },
            [] (TestPlugin&) {}, true, Code::none, {} },
        { "state throws", [] (const HostedPluginIdentity& id) { return configurationWithGain (id, 0.4f); },
            [] (TestPlugin& p) { p.throwOnSetState = true; }, false, Code::processorStateRestoreFailed,
            "The hosted processor threw while restoring state; hosted processing was not published." },
        { "state changes the topology",
            [] (const HostedPluginIdentity& id) {
                auto configuration = configurationWithGain (id, 0.4f);
                // The configuration records a stereo input and output bus, so a layout that
                // differs after the restore is seen as a topology change.
                configuration.topology.inputBuses = { { 0, true, "L R", 2 } };
                configuration.topology.outputBuses = { { 0, true, "L R", 2 } };
                return configuration;
            },
            [] (TestPlugin& p) {
                // Runs inside setStateInformation and switches the input bus to mono, which gives
                // busLayoutChangedDuringStateRestore.
                p.onSetState = [&p] (const void*, int) {
                    juce::AudioProcessor::BusesLayout mono;
                    mono.inputBuses.add (juce::AudioChannelSet::mono());
                    mono.outputBuses.add (juce::AudioChannelSet::stereo());
                    p.setBusesLayout (mono);
                };
            },
            false, Code::busLayoutChangedDuringStateRestore,
            "The hosted processor state changed the exact bus topology. The Zyk preset was not committed." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostedControllerHarness t;
        t.load (c.configuration (t.identity));
        c.arrange (t.plugin());
        const auto gain = [&t] { return t.plugin().gain (0); };

        EXPECT_EQ (t.controller->restoreProcessorStateForStoppedRecall(), c.result);

        const auto s = t.status();
        EXPECT_EQ (s.errorCode, c.code);
        EXPECT_EQ (s.message, c.message);
        // The processor is kept only when the restore succeeds.
        EXPECT_EQ (t.controller->hasLoadedProcessor(), c.result);
        if (c.result)
        {
            EXPECT_FLOAT_EQ (gain(), 0.4f);
            EXPECT_EQ (s.stateStatus, State::clean);
        }
        else
        {
            EXPECT_EQ (s.instanceStatus, HostedPluginInstanceStatus::failed);
            EXPECT_EQ (s.stateStatus, State::restoreFailed);
        }
    }

    // A separate harness whose stream is prepared, to check that a stopped recall is refused while
    // streaming.
    HostedControllerHarness running;
    running.load();
    ASSERT_EQ (running.prepare(), HostedStreamPreparation::prepared);
    EXPECT_FALSE (running.controller->restoreProcessorStateForStoppedRecall()) << "not while streaming";
}

// Output mappings need a prepared topology. A valid list replaces the stored one. A refused list
// sets directMappingInvalid and leaves the earlier list untouched.
TEST_F (StateTest, OutputMappingsAreAdoptedOnlyWhenTheConfigurationStaysValid)
{
    load();
    EXPECT_FALSE (controller->setOutputMappings ({ mapping (0, 0, 0) })) << "no topology to map from yet";
    ASSERT_EQ (prepare(), HostedStreamPreparation::prepared);
    EXPECT_TRUE (controller->setOutputMappings ({ mapping (0, 0, 0), mapping (0, 1, 1) }));
    EXPECT_EQ (controller->getConfiguration().outputMappings.size(), 2u);

    const auto before = controller->getConfiguration().outputMappings;
    // This list gives both entries the same last argument, 0, unlike the accepted list above, and
    // it is refused.
    EXPECT_FALSE (controller->setOutputMappings ({ mapping (0, 0, 0), mapping (0, 1, 0) }));
    const auto s = status();
    EXPECT_EQ (s.errorCode, Code::directMappingInvalid);
    EXPECT_EQ (toString (s.errorCode), "Direct mapping invalid");
    EXPECT_FALSE (s.message.isEmpty());
    // A refused update does not partly apply: the two mappings adopted before are still in place.
    EXPECT_EQ (controller->getConfiguration().outputMappings, before);
}

/** How a saved state reaches the processor: a stopped preset recall, or the preparation for a
    routed stream. */
enum class RestorePath
{
    stoppedRecall,
    preparation
};

// What one delivery of saved bytes produced, read after the restore attempt and a following
// project-save capture.
struct StateDelivery
{
    // True when the chosen path reports success: the stopped recall's return value, or a prepared
    // stream.
    bool restored = false;
    std::vector<std::string> given; // what the processor's setStateInformation received
    HostedPluginStatus status;
    SharedBytes keptState; // the configuration's saved state afterwards
};

// Runs one saved state through one restore path in a fresh harness whose plug-in reports the given
// format. The factory gives each plug-in it makes an onSetState hook that copies every buffer into
// delivery.given. The configuration carries the raw bytes next to a gain of 0.4. After the restore
// attempt, a project-save capture shows which bytes the configuration would keep.
StateDelivery deliver (const std::string& state, RestorePath path, const juce::String& formatName = "VST3")
{
    HostedControllerHarness t;
    TestPlugin::Setup setup;
    setup.formatName = formatName;
    t.description = testDescription (setup);
    // Rebuilt from the new description, so the configuration's identity matches the plug-in that
    // load makes.
    t.identity = makeHostedPluginIdentity (t.description);
    StateDelivery delivery;
    t.factory->make = [setup, &delivery] {
        auto plugin = std::make_unique<TestPlugin> (setup);
        plugin->onSetState = [&delivery] (const void* data, int size) {
            // Copies exactly size bytes, so embedded zero bytes are kept and the comparison with
            // the input is byte for byte.
            delivery.given.emplace_back (static_cast<const char*> (data), static_cast<std::size_t> (size));
        };
        return plugin;
    };
    auto configuration = configurationWithGain (t.identity, 0.4f);
    configuration.processorState = juce::MemoryBlock (state.data(), state.size());
    t.load (configuration);
    // For the preparation path, only HostedStreamPreparation::prepared counts as a restore.
    delivery.restored = path == RestorePath::stoppedRecall ? t.controller->restoreProcessorStateForStoppedRecall()
                                                           : t.prepare() == HostedStreamPreparation::prepared;
    delivery.status = t.status();
    // Its return value is ignored, because only the bytes left in the configuration afterwards
    // matter to the tests.
    t.controller->captureProcessorStateForProjectSave(); // as a save asks for the state
    delivery.keptState = t.controller->getConfiguration().processorState;
    return delivery;
}

/** Every state the check refuses, with its sentence: those JUCE's VST3 host cannot read safely,
    and those it does not apply as they are written (taken from a state of the TestPlugin). */
std::vector<test::HostileHostedState> refusedVst3States()
{
    // Starts from the shared hostile list and appends the variants built from a real TestPlugin
    // state.
    auto states = test::hostileVst3States();
    // A state of eight gains from the test plug-in, used as the base from which
    // unappliedVst3States builds its variants.
    const auto genuine = TestPlugin::stateOf ({ 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f });
    for (auto& unapplied :
        test::unappliedVst3States (std::string (static_cast<const char*> (genuine.getData()), genuine.getSize())))
        states.push_back (std::move (unapplied));
    return states;
}

// Each refused state on both paths is checked the same way. Nothing reaches setStateInformation.
// The restore fails with processorStateRestoreFailed, the instance is failed, and the message is
// the fixed sentence followed by that state's own refusal text. A later save still holds the bytes
// exactly as loaded.
TEST (HostedPluginControllerStateGuard, AVst3StateThatJucesHostCannotReadOrApplyAsWrittenNeverReachesThePlugInAndIsKept)
{
    for (const auto& hostile : refusedVst3States())
        for (const auto path : { RestorePath::stoppedRecall, RestorePath::preparation })
        {
            // The trace names both the state and the path, since each state runs twice.
            SCOPED_TRACE (std::string (hostile.what) +
                (path == RestorePath::stoppedRecall ? ", stopped recall" : ", preparation"));
            const auto delivery = deliver (hostile.state, path);

            EXPECT_FALSE (delivery.restored);
            EXPECT_TRUE (delivery.given.empty());
            EXPECT_EQ (delivery.status.stateStatus, State::restoreFailed);
            EXPECT_EQ (delivery.status.errorCode, Code::processorStateRestoreFailed);
            EXPECT_EQ (delivery.status.message,
                "The saved hosted processor state is malformed and was not given to the hosted plug-in; the saved "
                "state is kept and hosted processing was not published. " +
                    juce::String (hostile.refusal));
            EXPECT_EQ (delivery.status.instanceStatus, HostedPluginInstanceStatus::failed);
            EXPECT_EQ (delivery.keptState, juce::MemoryBlock (hostile.state.data(), hostile.state.size()))
                << "a save after the refusal keeps the bytes as they came";
        }
}

// States that pass the check reach setStateInformation exactly once and byte for byte. These are a
// state in the form JUCE's VST3 host writes, and AudioUnit-format states that would be refused
// under VST3.
TEST (HostedPluginControllerStateGuard, EveryOtherStateReachesThePlugInUnchanged)
{
    // Wraps a gain fixture state that carries a 4096-byte sample, zero-filled because
    // MemoryBlock's second argument is true.
    const auto genuine =
        fixtures::juceVst3HostStateOf (fixtures::gainFixtureStateWithSample (juce::MemoryBlock (4096, true)));
    // The second hostile state is reused under the AudioUnit format, where it must pass unchanged.
    const auto deep = test::hostileVst3States()[1].state;

    struct Case
    {
        const char* what;
        std::string state;
        juce::String formatName;
    };
    const Case cases[] = {
        { "what JUCE's VST3 host writes", std::string (static_cast<const char*> (genuine.getData()), genuine.getSize()),
            "VST3" },
        { "a deep document for the AudioUnit format, whose host code parses nothing", deep, "AudioUnit" },
        { "bytes of no form for the AudioUnit format", std::string (32, '\x01'), "AudioUnit" },
    };
    for (const auto& c : cases)
        for (const auto path : { RestorePath::stoppedRecall, RestorePath::preparation })
        {
            SCOPED_TRACE (c.what);
            const auto delivery = deliver (c.state, path, c.formatName);
            EXPECT_TRUE (delivery.restored) << delivery.status.message;
            // ASSERT stops this pass before front() could be read from an empty vector.
            ASSERT_EQ (delivery.given.size(), 1u);
            EXPECT_EQ (delivery.given.front(), c.state);
            EXPECT_EQ (delivery.status.stateStatus, State::clean);
        }
}

using EditorTest = HostedControllerFixture;

// The first open creates one window titled after the plug-in with no saved bounds, brings it to
// front, and makes the window's editor the plug-in's active editor. A second open creates nothing
// and only brings the same window to front again.
TEST_F (EditorTest, OpeningShowsOneWindowAndASecondOpenOnlyBringsItToFront)
{
    load (configurationWithGain (identity, 1.0f));
    juce::Component owner;
    controller->openEditor (owner);

    auto s = status();
    EXPECT_EQ (s.editorStatus, Editor::open);
    ASSERT_EQ (editors->created, 1);
    EXPECT_EQ (editors->lastTitle, "Test Gain");
    EXPECT_FALSE (editors->lastSavedBounds.has_value());
    EXPECT_EQ (editors->last->frontCalls, 1);
    EXPECT_EQ (plugin().getActiveEditor(), editors->last->ownership->getEditor());

    controller->openEditor (owner);
    EXPECT_EQ (editors->created, 1);
    EXPECT_EQ (editors->last->frontCalls, 2);
}

// Each editor failure leaves its own editor status, code and message. A failed open can be
// followed by a successful one, which clears the code. The unsupported case is not retried.
TEST_F (EditorTest, EditorFailuresLeaveTheirCodesUntilASuccessfulOpen)
{
    struct Case
    {
        const char* name;
        std::function<void (HostedControllerHarness&)> arrange;
        Editor editor;
        Code code;
        juce::String message;
    };
    const Case cases[] = {
        { "no editor",
            [] (HostedControllerHarness& t) {
                TestPlugin::Setup setup;
                setup.hasEditor = false;
                // Replaces the factory before load, so the loaded plug-in reports no editor.
                t.factory->make = [setup] { return std::make_unique<TestPlugin> (setup); };
            },
            Editor::unsupported, Code::editorUnsupported, "The loaded hosted plug-in has no custom editor." },
        { "an editor of its own", [] (HostedControllerHarness&) {}, Editor::failed, Code::editorCreationFailed,
            "The hosted processor already has an active editor outside Zyk Quorvelin ownership." },
        { "no window", [] (HostedControllerHarness& t) { t.editors->refuse = true; }, Editor::failed,
            Code::editorCreationFailed, "The hosted editor window could not be created." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostedControllerHarness t;
        c.arrange (t);
        t.load();
        std::unique_ptr<juce::AudioProcessorEditor> foreign;
        if (juce::String (c.name) == "an editor of its own")
            foreign.reset (t.plugin().createEditorIfNeeded());
        juce::Component owner;
        t.controller->openEditor (owner);

        const auto s = t.status();
        EXPECT_EQ (s.editorStatus, c.editor);
        EXPECT_EQ (s.errorCode, c.code);
        EXPECT_EQ (s.message, c.message);
        if (foreign != nullptr)
        {
            // Tells the plug-in its active editor is going before the test deletes it, so the
            // plug-in holds no pointer to a freed editor.
            t.plugin().editorBeingDeleted (foreign.get());
            foreign.reset();
        }
        else
        {
            EXPECT_EQ (t.plugin().getActiveEditor(), nullptr) << "an unused editor is freed";
        }
        if (c.editor == Editor::failed)
        {
            // Lifting the refusal matters only for the no-window case. In the foreign-editor case
            // the outside editor was already removed above.
            t.editors->refuse = false;
            t.controller->openEditor (owner);
            EXPECT_EQ (t.status().editorStatus, Editor::open);
            EXPECT_EQ (t.status().errorCode, Code::none);
        }
    }
}

// A close callback carries a generation and an instance id, and only a call that matches the
// current window on both counts. That close stores the window's bounds in the configuration and
// releases the plug-in's editor. The next open receives those bounds.
TEST_F (EditorTest, OnlyTheCurrentWindowsCloseCountsAndItKeepsItsBounds)
{
    load();
    juce::Component owner;
    controller->openEditor (owner);
    auto* window = editors->last;
    const auto onClose = editors->lastOnClose;
    window->bounds = { 100, 120, 640, 480 };

    // An older generation, then a different instance id: neither may close the open window.
    onClose (window->generation - 1, window->instanceId);
    onClose (window->generation, window->instanceId + 1);
    EXPECT_EQ (status().editorStatus, Editor::open) << "an older processor's or window's close is ignored";

    onClose (window->generation, window->instanceId);
    EXPECT_EQ (status().editorStatus, Editor::closed);
    EXPECT_EQ (controller->getConfiguration().editorBounds, (HostedPluginEditorBounds { 100, 120, 640, 480 }));
    EXPECT_EQ (plugin().getActiveEditor(), nullptr);

    // The next window opens where this one was, and a close after unload is ignored.
    controller->openEditor (owner);
    EXPECT_EQ (editors->lastSavedBounds, (HostedPluginEditorBounds { 100, 120, 640, 480 }));
    const auto lateClose = editors->lastOnClose;
    const auto generation = editors->last->generation, id = editors->last->instanceId;
    // The controller is destroyed before the stored callback runs, and the test only requires that
    // late call to return.
    controller.reset();
    lateClose (generation, id);
}

// Removing the editor from the window's ownership, with no close callback, is enough for the
// status to read closed.
TEST_F (EditorTest, AWindowWhoseEditorWentReadsAsClosed)
{
    load();
    juce::Component owner;
    controller->openEditor (owner);
    editors->last->ownership.reset();
    EXPECT_EQ (status().editorStatus, Editor::closed);
}

// Each processor throw becomes its own instance, processing and error state, with a fixed message
// that also reports a second throw from releaseResources. The table also says whether the
// processor stays loaded. No case leaves realtime state published.
TEST (HostedPluginControllerFailures, ThrowsFromTheProcessorBecomeTheirCodesAndTexts)
{
    using Processing = HostedPluginProcessingStatus;
    using Instance = HostedPluginInstanceStatus;
    struct Case
    {
        const char* name;
        std::function<void (HostedControllerHarness&)> act;
        Instance instance;
        Processing processing;
        Code code;
        juce::String message;
        bool processorKept;
    };
    const auto prepared = [] (HostedControllerHarness& t) {
        ASSERT_EQ (t.prepare(), HostedStreamPreparation::prepared);
    };
    const Case cases[] = {
        { "release throws on unload, which keeps the error",
            [prepared] (HostedControllerHarness& t) {
                prepared (t);
                t.plugin().throwOnRelease = true;
                // Unloading drops the processor even though release throws, and the release error
                // stays in the status.
                t.controller->unloadPlugin();
            },
            Instance::none, Processing::inactive, Code::processorReleaseFailed,
            "The hosted processor threw while releasing stream resources.", false },
        { "inspection throws after prepareToPlay",
            [] (HostedControllerHarness& t) {
                // The throw is set up to happen only after prepareToPlay, while the controller
                // inspects the prepared processor, so the code is scratchPreparationFailed and the
                // processor is kept.
                t.plugin().onPrepare = [&t] { t.plugin().throwOnAcceptsMidi = true; };
                EXPECT_EQ (t.prepare(), HostedStreamPreparation::failed);
            },
            Instance::loaded, Processing::inactive, Code::scratchPreparationFailed,
            "The hosted realtime state could not be allocated after processor preparation.", true },
        { "prepareToPlay and then releaseResources throw",
            [] (HostedControllerHarness& t) {
                t.plugin().throwOnPrepare = true;
                t.plugin().throwOnRelease = true;
                EXPECT_EQ (t.prepare(), HostedStreamPreparation::failed);
            },
            Instance::loaded, Processing::inactive, Code::processorPreparationFailed,
            "The hosted processor threw while being prepared. Its partial preparation also threw while being released.",
            true },
        { "processBlock and then releaseResources throw",
            [prepared] (HostedControllerHarness& t) {
                prepared (t);
                t.plugin().throwOnProcess = true;
                t.plugin().throwOnRelease = true;
                // Runs one 64-sample block for the current runtime generation. The throw from
                // processBlock shows in the status only after serviceRealtimeFailure handles it
                // off the audio path.
                HostedAudioEndpointBlock block;
                const auto generation = t.controller->getRuntimeDescription()->generation;
                ASSERT_TRUE (t.controller->beginBlock (generation, 64, block));
                t.controller->processBlock (block, 64, {});
                t.controller->endBlock (block);
                EXPECT_TRUE (t.controller->serviceRealtimeFailure());
            },
            Instance::failed, Processing::processingFailed, Code::hostedProcessingException,
            "The hosted processor threw from processBlock. Hosted processing was detached. The processor also threw "
            "while releasing resources.",
            false },
        { "the editor throws while being made",
            [] (HostedControllerHarness& t) {
                t.plugin().throwOnCreateEditor = true;
                juce::Component owner;
                t.controller->openEditor (owner);
                EXPECT_EQ (t.status().editorStatus, Editor::failed);
            },
            Instance::loaded, Processing::inactive, Code::editorCreationFailed,
            "The hosted plug-in threw while creating its editor.", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostedControllerHarness t;
        t.load();
        c.act (t);
        const auto s = t.status();
        EXPECT_EQ (s.instanceStatus, c.instance);
        EXPECT_EQ (s.processingStatus, c.processing);
        EXPECT_EQ (s.errorCode, c.code);
        EXPECT_EQ (s.message, c.message);
        EXPECT_EQ (t.controller->hasLoadedProcessor(), c.processorKept);
        EXPECT_FALSE (s.realtimeStatePublished);
    }
}

// The plug-in starts with a mono input but its accepts function refuses any layout whose first
// input is mono, so its original layout can never be set again. reportInstead reports a
// two-discrete-channel input as stereo, so that candidate does not come back as asked. After the
// rejected candidate the restore of the original fails, and the processor is given up with
// busLayoutRestoreFailed.
TEST (HostedPluginControllerFailures, ALayoutThatCannotBePutBackAtPreparationGivesTheProcessorUp)
{
    HostedControllerHarness t;
    TestPlugin::Setup setup;
    setup.inputs = { juce::AudioChannelSet::mono() };
    setup.accepts = [] (const juce::AudioProcessor::BusesLayout& l) {
        return l.inputBuses[0] != juce::AudioChannelSet::mono();
    };
    t.factory->make = [setup] {
        auto plugin = std::make_unique<TestPlugin> (setup);
        plugin->reportInstead =
            [] (const juce::AudioProcessor::BusesLayout& l) -> std::optional<juce::AudioProcessor::BusesLayout> {
            if (l.inputBuses[0] != juce::AudioChannelSet::discreteChannels (2))
                return std::nullopt;
            auto instead = l;
            instead.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
            return instead;
        };
        return plugin;
    };
    // The description is rebuilt from the mono setup so that it matches the plug-in the factory
    // makes.
    t.description = testDescription (setup);
    t.load();

    EXPECT_EQ (t.prepare (7, { 2 }), HostedStreamPreparation::failed);
    const auto s = t.status();
    EXPECT_EQ (s.errorCode, Code::busLayoutRestoreFailed);
    EXPECT_EQ (
        s.message, "The processor's complete original bus layout could not be restored after a rejected candidate.");
    EXPECT_EQ (s.instanceStatus, HostedPluginInstanceStatus::failed);
    EXPECT_EQ (s.processingStatus, HostedPluginProcessingStatus::layoutUnsupported);
    // The processor is dropped, and the bus negotiation records that its restore failed.
    EXPECT_FALSE (t.controller->hasLoadedProcessor());
    EXPECT_TRUE (t.controller->getBusNegotiation()->restoreFailed);
}

} // namespace
} // namespace audio_quorvelin
