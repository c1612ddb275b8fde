#pragma once

#include "EditorRig.h"
#include "midi/RecordingMidiBackend.h"

#include <chrono>

namespace audio_quorvelin::test
{

/** The editor on the desktop, and the gestures the action tests make: clicks on controls,
    answers to overlays, choices in popup menus. */
struct ActionsRig : EditorRig
{
    /** The machine may have no MIDI system: the MIDI output goes to a recording one, which the
        processor wraps as it wraps the platform's, so a MIDI choice opens as it would on a desktop. */
    explicit ActionsRig (bool deferredCreation = false)
        : EditorRig (deferredCreation, std::make_unique<RecordingMidiBackend> (std::make_shared<RecordingMidiSystem>()))
    {}
    ~ActionsRig() { closeEditor(); }

    /** A routed project (no hosted plug-in) for the stand-in device, with the device listed. */
    void routeTheDevice()
    {
        restoreRoutedProject (false);
        processor->refreshAcquisitionDevices();
    }

    /** Waits until no scan runs, so that the scanner never goes under a running scan. */
    bool waitForScanToEnd()
    {
        const bool ended = pumpMessagesUntil (
            [&] {
                const auto status = processor->getHostedScanSnapshot().status.scanStatus;
                return status != HostedPluginScanStatus::scanning && status != HostedPluginScanStatus::cancelling;
            },
            std::chrono::seconds (60));
        pump (200);
        return ended;
    }

    /** The editor as a top-level window that takes mouse and key events through its peer. */
    FeasibilityPluginEditor& show()
    {
        if (editor == nullptr)
            openEditor();
        window = std::make_unique<DesktopWindow> (*editor);
        return *editor;
    }

    void closeEditor()
    {
        window.reset();
        EditorRig::closeEditor();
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

    std::unique_ptr<DesktopWindow> window;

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
