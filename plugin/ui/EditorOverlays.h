#pragma once

#include "state/RoutingPresetListEntry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace audio_quorvelin
{

/** A small modal panel inside the editor, in three modes (confirmation, message, text prompt).
    It covers and dims the whole editor and serves one request at a time: a request while one is
    open is refused (a confirmation is answered false at once). */
class ConfirmationOverlay : public juce::Component
{
public:
    enum class Mode
    {
        confirmation = 0,
        message = 1,
        textPrompt = 2
    };

    ConfirmationOverlay();
    ~ConfirmationOverlay() override;

    void show (juce::String title, juce::String message, juce::String confirmText, std::function<void (bool)> onDone,
        bool destructive);
    void showMessage (juce::String title, juce::String message, juce::String buttonText, bool warning);
    void showTextPrompt (juce::String title, juce::String message, juce::String initialText, juce::String buttonText,
        std::function<void (juce::String)> onText);
    void resolve (bool confirmed);

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    Mode getMode() const noexcept { return mode; }
    juce::Colour getAccent() const noexcept { return accent; }
    juce::Rectangle<int> getPanelBounds() const noexcept { return panelBounds; }

    juce::Label titleLabel, messageLabel;
    juce::TextEditor nameEditor;
    juce::TextButton confirmButton, cancelButton { "Cancel" };

private:
    void prepare (Mode newMode, juce::Colour newAccent, const juce::String& title, const juce::String& message,
        const juce::String& confirmText, const char* confirmStyle, bool withCancel);
    void open();

    Mode mode = Mode::confirmation;
    juce::Colour accent;
    std::function<void (bool)> onConfirm;
    std::function<void (juce::String)> onText;
    juce::Rectangle<int> panelBounds;
};

/** The menu of complete-setup presets: one row per preset with Open, Rename and Delete, and the
    actions Save As, Overwrite Current Preset and No Preset. */
class PresetMenuOverlay : public juce::Component
{
public:
    enum class Action
    {
        SaveAs = 0,
        OverwriteCurrent = 1,
        NoPreset = 2,
        Open = 3,
        Rename = 4,
        Delete = 5,
        Close = 6
    };
    using ActionCallback = std::function<void (Action, juce::Uuid)>;

    class PresetRow : public juce::Component
    {
    public:
        PresetRow();
        void setEntry (const RoutingPresetListEntry& entry, ActionCallback onRowAction);
        void paint (juce::Graphics&) override;
        void resized() override;

        juce::Label nameLabel, statusLabel;
        juce::TextButton openButton { "Open" }, renameButton { "Rename" }, deleteButton { "Delete" };
        bool isCurrent = false;

    private:
        ActionCallback onAction;
        juce::Uuid uuid;
    };

    PresetMenuOverlay();
    ~PresetMenuOverlay() override;

    void show (std::vector<RoutingPresetListEntry> entries, ActionCallback onAction);
    void resolve (Action action, juce::Uuid uuid);
    void queueRowAction (Action action, juce::Uuid uuid);

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    juce::Rectangle<int> getPanelBounds() const noexcept { return panelBounds; }
    bool hasCallback() const noexcept { return static_cast<bool> (onAction); }

    juce::Label titleLabel { {}, "Zyk Presets" };
    juce::Label subtitleLabel { {},
        "Complete setup presets include routing, the hosted plug-in, and saved plug-in state." };
    juce::TextButton saveAsButton { "Save As..." }, overwriteButton { "Overwrite Current Preset" },
        noPresetButton { "No Preset" }, closeButton { "Close" };
    juce::Component rowsContainer;
    juce::Viewport viewport;
    std::vector<std::unique_ptr<PresetRow>> rows;

private:
    void close();

    ActionCallback onAction;
    bool rowActionPending = false;
    juce::Rectangle<int> panelBounds;
};

/** Shows the editor's popup menus asynchronously in the editor's look-and-feel, and dismisses the
    open one as soon as the editor window moves, changes its native peer or is hidden. The editor
    owns one; its showEditorPopupMenu forwards here. */
class EditorPopupMenus
{
public:
    EditorPopupMenus (juce::Component& editor, juce::LookAndFeel& lookAndFeel);
    ~EditorPopupMenus();

    /** Opens the menu at `target`; `onResult` gets the chosen item, or 0 when dismissed. Nothing
        is called once the editor is gone. */
    void show (juce::PopupMenu& menu, juce::Component& target, std::function<void (int)> onResult);

    bool isMenuOpen() const noexcept { return popupMenuOpen; }
    bool isWatching() const;

    /** Closes the open menu, if any, without a result; its callback later sees 0 or nothing. */
    void dismiss();

private:
    class Watcher;
    friend class Watcher;

    juce::Component& editor;
    juce::LookAndFeel& lookAndFeel;
    bool popupMenuOpen = false;
    std::uint64_t popupMenuGeneration = 0;
    std::unique_ptr<Watcher> watcher;
    // Menu callbacks outlive nothing: they hold this only weakly.
    std::shared_ptr<EditorPopupMenus*> alive = std::make_shared<EditorPopupMenus*> (this);
};

} // namespace audio_quorvelin
