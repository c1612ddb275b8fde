#pragma once

#include "EditorRig.h"
#include "scanning/FolderScanDriver.h"

#include <chrono>

namespace audio_quorvelin::test
{

/** The editor on the desktop over a processor whose scanner finds the gain fixture (and nothing
    else) with the real scan worker, and the gestures the action tests make: clicks on controls,
    answers to overlays, choices in popup menus. */
struct ActionsRig : EditorRig
{
    ActionsRig()
    {
        const auto bundles = home.getFile().getChildFile ("Bundles");
        bundles.createDirectory();
        juce::File (ZQ_FIXTURE_VST3_FOLDER)
            .getChildFile ("ZQ Gain Fixture.vst3")
            .createSymbolicLink (bundles.getChildFile ("ZQ Gain Fixture.vst3"), true);
        PluginScanner::Settings settings;
        settings.scanWorkerExecutable = juce::File (ZQ_SCAN_WORKER);
        settings.cacheFile = home.getFile().getChildFile ("scan-cache.xml");
        settings.deadMansPedalFile = home.getFile().getChildFile ("scan-pedal.txt");
        settings.candidateTimeout = std::chrono::milliseconds (20000);
        scanner = std::make_shared<PluginScanner> (
            settings, makeFolderScanDriver (bundles, settings.scanWorkerExecutable, settings.candidateTimeout));
        // The rig's first processor shuts its acquisition controller down as it goes.
        processor.reset();
        controller = FeasibilityAcquisitionController::createProduction();
        processor = std::make_unique<FeasibilityPluginProcessor> (
            controller, nullptr, nullptr, nullptr, scanner, home.getFile().getChildFile ("Profiles"));
    }

    /** A routed project (no hosted plug-in) for the stand-in device, with the device listed. */
    void routeTheDevice()
    {
        restoreRoutedProject (false);
        processor->refreshAcquisitionDevices();
    }

    /** Rescans through the processor and waits until the gain fixture is published. */
    bool scanTheFixture()
    {
        processor->refreshHostedProcessorsFromUser();
        return pumpUntil ([&] { return ! processor->getHostedProcessorInventory().empty(); }, 30000);
    }

    FeasibilityPluginEditor& show()
    {
        showOnDesktop();
        return *editor;
    }

    void click (juce::Component& control) { window->click (window->centreOf (control)); }

    /** Types into the open name prompt and presses Return. */
    void enterName (const juce::String& text)
    {
        editor->confirmationOverlay.nameEditor.setText (text, false);
        editor->confirmationOverlay.nameEditor.grabKeyboardFocus();
        window->key (juce::KeyPress (juce::KeyPress::returnKey));
    }

    /** The popup menu that is open now, if any. */
    static juce::Component* openMenu()
    {
        auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent (0);
        return modal != nullptr && modal->getPeer() != nullptr ? modal : nullptr;
    }

    /** Chooses the n-th enabled item (1-based) of the open popup menu with the keyboard, as a
        person would. */
    static bool chooseMenuItem (int n)
    {
        if (! pumpMessagesUntil ([] { return openMenu() != nullptr; }, std::chrono::milliseconds (3000)))
            return false;
        auto* menu = openMenu();
        const auto press = [menu] (int key) {
            // One key at a time, as typed: the menu lays itself out and repaints in between.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            menu->getPeer()->handleKeyPress (juce::KeyPress (key));
        };
        for (int i = 0; i < n; ++i)
            press (juce::KeyPress::downKey);
        press (juce::KeyPress::returnKey);
        return pumpMessagesUntil ([] { return openMenu() == nullptr; }, std::chrono::milliseconds (3000));
    }

    void settle (int milliseconds = 60)
    {
        pumpMessagesUntil ([] { return false; }, std::chrono::milliseconds (milliseconds));
    }

    std::shared_ptr<PluginScanner> scanner;

    const ConfirmationOverlay& overlay() const { return editor->confirmationOverlay; }

    /** The message, confirmation or prompt shown now: its title and its text. */
    std::pair<juce::String, juce::String> shown() const
    {
        if (! overlay().isVisible())
            return {};
        return { overlay().titleLabel.getText(), overlay().messageLabel.getText() };
    }
};

} // namespace audio_quorvelin::test
