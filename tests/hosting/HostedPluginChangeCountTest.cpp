// What the hosted plug-in reports by itself (its knobs, its own presets, its state) counts as a
// change of the user's setup; what it reports while answering one of our own calls does not.
#include "HostedControllerFixture.h"

#include "support/RealtimeGuard.h"

#include <thread>

namespace audio_quorvelin
{
namespace
{
using namespace test;
using Details = juce::AudioProcessorListener::ChangeDetails;

using ChangeCountTest = HostedControllerFixture;

/** Runs `report` on a thread of its own, as a plug-in does from its audio or worker thread. */
void onAnotherThread (const std::function<void()>& report)
{
    std::thread thread (report);
    thread.join();
}

TEST_F (ChangeCountTest, WhatThePlugInReportsByItselfCountsExceptLatencyAndParameterNames)
{
    load();
    ASSERT_EQ (status().instanceStatus, HostedPluginInstanceStatus::loaded);
    struct Case
    {
        const char* what;
        std::function<void (TestPlugin&)> report;
        bool counts;
    };
    const Case cases[] = {
        { "a knob turned", [] (TestPlugin& p) { p.setGain (0, 1.5f); }, true },
        { "one of its own presets chosen",
            [] (TestPlugin& p) { p.updateHostDisplay (Details().withProgramChanged (true)); }, true },
        { "its state changed without a parameter",
            [] (TestPlugin& p) { p.updateHostDisplay (Details().withNonParameterStateChanged (true)); }, true },
        { "its latency changed", [] (TestPlugin& p) { p.updateHostDisplay (Details().withLatencyChanged (true)); },
            false },
        { "its parameters renamed",
            [] (TestPlugin& p) { p.updateHostDisplay (Details().withParameterInfoChanged (true)); }, false },
    };
    for (const auto& c : cases)
        for (const bool elsewhere : { false, true })
        {
            SCOPED_TRACE (juce::String (c.what) + (elsewhere ? " on another thread" : " on the message thread"));
            const auto before = controller->getPluginChangeCount();
            auto& plugin = this->plugin();
            if (elsewhere)
                onAnotherThread ([&] { c.report (plugin); });
            else
                c.report (plugin);
            EXPECT_EQ (controller->getPluginChangeCount() - before, c.counts ? 1u : 0u);
        }
}

TEST_F (ChangeCountTest, WhatThePlugInReportsWhileAnsweringOurOwnCallsDoesNotCount)
{
    // A plug-in that reports a knob and a change of its state from inside every call we make.
    int reports = 0;
    bool armed = false;
    const auto report = [&] {
        if (! armed)
            return;
        ++reports;
        factory->lastCreated->setGain (1, 0.5f);
        factory->lastCreated->updateHostDisplay (
            Details().withNonParameterStateChanged (true).withProgramChanged (true));
    };
    factory->make = [&] {
        TestPlugin::Setup setup;
        setup.accepts = [&] (const juce::AudioProcessor::BusesLayout&) {
            report(); // asked about a layout
            return true;
        };
        return std::make_unique<TestPlugin> (setup);
    };
    const auto saved = configurationWithGain (identity, 0.25f);
    load (saved);
    ASSERT_EQ (status().instanceStatus, HostedPluginInstanceStatus::loaded);
    armed = true;
    auto& plugin = this->plugin();
    plugin.onSetState = [&] (const void*, int) { report(); };
    plugin.onGetState = report;
    plugin.onPrepare = report;
    plugin.onCreateEditor = report;

    juce::Component owner;
    struct Operation
    {
        const char* what;
        std::function<bool()> run; // true once it did what it was asked
        bool callsThePlugIn = true; // into a call that reports
    };
    const Operation operations[] = {
        { "bus negotiation", [&] { return controller->configureTopologyForRoutingIntent (2); } },
        { "preparation, with the saved state's restore",
            [&] { return prepare() == HostedStreamPreparation::prepared; } },
        { "capture for a project save while running",
            [&] { return controller->captureProcessorStateForProjectSave(); } },
        { "capture for a preset open while running",
            [&] { return controller->captureProcessorStateForActivePresetRecall(); } },
        { "release",
            [&] {
                controller->releaseFromRoutedStream (HostedStreamReleaseReason::userStop);
                return true;
            },
            false },
        { "capture for a preset", [&] { return controller->captureProcessorStateForPreset(); } },
        { "restore for a stopped preset open",
            [&] {
                controller->restoreConfiguration (saved, false, {});
                return controller->restoreProcessorStateForStoppedRecall();
            } },
        { "editor opened",
            [&] {
                controller->openEditor (owner);
                return status().editorStatus == HostedPluginEditorStatus::open;
            } },
        { "editor closed",
            [&] {
                controller->closeEditor();
                return status().editorStatus == HostedPluginEditorStatus::closed;
            },
            false },
        { "unload, with its capture",
            [&] {
                controller->unloadPlugin();
                return ! controller->hasLoadedProcessor();
            } },
    };
    for (const auto& operation : operations)
    {
        SCOPED_TRACE (operation.what);
        const int reportsBefore = reports;
        ASSERT_TRUE (operation.run());
        if (operation.callsThePlugIn)
        {
            EXPECT_GT (reports, reportsBefore) << "the plug-in reported from inside the call";
        }
        EXPECT_EQ (controller->getPluginChangeCount(), 0u);
    }
}

TEST_F (ChangeCountTest, AnOperationOnAnotherThreadMarksOnlyItsOwnThread)
{
    load();
    ASSERT_EQ (status().instanceStatus, HostedPluginInstanceStatus::loaded);
    auto& plugin = this->plugin();
    // While a host saves its project on a worker thread, the plug-in reports from inside the
    // capture (its answer) and, at the same moment, from its audio thread (a change of its own).
    plugin.onGetState = [&] {
        plugin.setGain (0, 0.5f);
        onAnotherThread ([&] { plugin.setGain (0, 1.0f); });
    };
    std::atomic<bool> captured { false };
    std::thread worker ([&] { captured.store (controller->captureProcessorStateForProjectSave()); });
    EXPECT_TRUE (pumpMessagesUntil ([&] { return captured.load(); }));
    worker.join();
    EXPECT_EQ (controller->getPluginChangeCount(), 1u);
}

TEST_F (ChangeCountTest, TheListenerTakesNoLockAndAllocatesNothing)
{
    load();
    onAnotherThread ([&] {
        ZQ_EXPECT_REALTIME_SAFE (
            controller->audioProcessorParameterChanged (&plugin(), 0, 0.5f);
            controller->audioProcessorChanged (&plugin(), Details().withNonParameterStateChanged (true)));
    });
    EXPECT_EQ (controller->getPluginChangeCount(), 2u);
}

} // namespace
} // namespace audio_quorvelin
