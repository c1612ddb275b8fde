#pragma once

#include "core/ProcessorTestSupport.h"
#include "core/editor/FeasibilityPluginEditor.h"
#include "hosting/ProductionPluginScanDriver.h"
#include "ui/DesktopWindow.h"

#include <gtest/gtest.h>

namespace audio_quorvelin::test
{

/** The editor of a processor on the stand-in hardware, with user-interface preferences of its
    own in memory. The editor's timer runs whenever the message loop is pumped; `tick` calls
    its refresh directly for tests that count. */
struct EditorRig : ProcessorRig
{
    /** Its scanner finds the gain fixture alone, through the real scan worker. With
        `deferredCreation`, plug-ins are created as makeDeferredInstanceFactory does. */
    explicit EditorRig (bool deferredCreation = false, std::unique_ptr<MidiOutputBackend> midiBackend = {})
    {
        processor.reset();
        controller = FeasibilityAcquisitionController::createProduction();
        PluginScanner::Settings settings;
        settings.scanWorkerExecutable = juce::File (ZQ_SCAN_WORKER);
        ProductionPluginDiscoveryHooks hooks;
        hooks.identifiersForFormat = [] (const juce::String& format) -> std::optional<juce::StringArray> {
            if (format == "VST3")
                return juce::StringArray { juce::String (ZQ_FIXTURE_VST3_FOLDER) + "/ZQ Gain Fixture.vst3" };
            return juce::StringArray();
        };
        auto scanner = std::make_shared<PluginScanner> (settings,
            makeProductionPluginScanDriver (
                settings.scanWorkerExecutable, settings.candidateTimeout, settings.scanWorkerMemoryLimitBytes, hooks));
        processor = std::make_unique<FeasibilityPluginProcessor> (controller, nullptr,
            deferredCreation ? makeDeferredInstanceFactory() : nullptr, std::move (midiBackend), scanner,
            home.getFile().getChildFile ("Profiles"));
    }

    /** Scans, so that the browser lists the gain fixture. */
    bool publishGainFixture()
    {
        if (! processor->refreshHostedProcessorsFromUser())
            return false;
        return pumpMessagesUntil ([this] { return ! processor->getHostedProcessorInventory().empty(); }, processorWait);
    }
    ~EditorRig() { closeEditor(); }

    FeasibilityPluginEditor& openEditor()
    {
        editor = std::make_unique<FeasibilityPluginEditor> (*processor, &preferences);
        return *editor;
    }

    /** Deletes the editor where it stands, as a host does before it closes its window. */
    void closeEditor() { editor.reset(); }

    /** The editor as a top-level window on the virtual display, in the foreground. */
    FeasibilityPluginEditor& showOnDesktop()
    {
        if (editor == nullptr)
            openEditor();
        editor->addToDesktop (0);
        editor->setTopLeftPosition (40, 40);
        editor->setVisible (true);
        pumpMessagesUntil ([this] { return editor->isShowing(); }, std::chrono::milliseconds (3000));
        editor->getPeer()->grabFocus();
        pumpMessagesUntil ([] { return juce::Process::isForegroundProcess(); }, std::chrono::milliseconds (2000));
        return *editor;
    }

    /** A key as the windowing system delivers it. */
    bool key (const juce::KeyPress& k)
    {
        const bool handled = editor->getPeer()->handleKeyPress (k);
        pump (15);
        return handled;
    }

    /** Lists the stand-in devices and chooses the scripted instrument source, as the Select
        menu would. */
    bool chooseScriptedDevice()
    {
        processor->refreshAcquisitionDevices();
        return processor->selectAcquisitionDeviceFromUser (device.uid);
    }

    /** Restores a project routed into the gain fixture and loads it; with `monoOutput` the
        plug-in's own output is mono first, so the fixture has more outputs than the DAW. */
    bool loadGainFixture (bool monoOutput)
    {
        if (monoOutput)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::mono());
            layout.outputBuses.add (juce::AudioChannelSet::mono());
            if (! processor->setBusesLayout (layout))
                return false;
        }
        if (! publishGainFixture())
            return false;
        restoreRoutedProject (true);
        return pumpMessagesUntil (
            [this] {
                const auto snapshot = processor->getProductionRuntimeSnapshot (false);
                return snapshot.hostedStatus.instanceStatus == HostedPluginInstanceStatus::loaded &&
                    ! snapshot.project.hosted.topology.isEmpty();
            },
            processorWait);
    }

    juce::String describe() const
    {
        const auto s = processor->getProductionRuntimeSnapshot (false);
        return "acquisition " + toString (s.acquisition.phase) + " (" + s.acquisition.statusMessage + "); pipeline " +
            toString (s.pipeline.phase) + " (" + s.pipeline.statusText + "); hosted instance " +
            juce::String ((int) s.hostedStatus.instanceStatus) + " " + s.hostedStatus.message;
    }

    void tick (int times = 1)
    {
        for (int i = 0; i < times; ++i)
            editor->timerCallback();
    }

    /** Lets the processor's and the editor's timers run for a while. */
    static void pump (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

    UserInterfacePreferences preferences { std::filesystem::path() };
    std::unique_ptr<FeasibilityPluginEditor> editor;
};

} // namespace audio_quorvelin::test
