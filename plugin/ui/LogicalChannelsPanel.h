#pragma once

#include "routing/RoutedActivityMeterState.h"
#include "ui/LogicalChannelsPresentationModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace audio_quorvelin
{

/** "Peak -12.0 dBFS, RMS -18.0 dBFS": both levels in dB, never below -72, one decimal. */
juce::String routedActivityMeterText (const MeterReading& reading);

/** The Activity cell's meter: a dark well, a bar from the left (red from a peak of 0.95), and the
    peak in dBFS. */
void paintRoutedActivityMeter (juce::Graphics& g, juce::Rectangle<int> bounds, const MeterReading& reading);

/** The Audio Links table: it shows the rows of the presentation model, edits names in place and
    hands every change to its owner through onAdd, onEdit and onConfirm. It never edits routing
    itself; the owner answers every change through handleRoutingChange. Message thread only. */
class LogicalChannelsPanel : public juce::Component
{
public:
    enum class EditorMode
    {
        closed = 0,
        add = 1,
        rename = 2
    };

    class ChannelTable;
    class TextCell;
    class ActivityCell;

    LogicalChannelsPanel();
    ~LogicalChannelsPanel() override;

    void setSnapshot (LogicalChannelsPresentationSnapshot snapshot);
    void setRoutedActivityMeters (std::shared_ptr<const RoutedActivityMeterState> meters);
    void refreshMeters();
    void handleRoutingChange (const RoutingChangeNotification& notification);
    void setFeedback (LogicalChannelFeedback feedback);

    int getChannelCount() const;
    juce::Uuid getSelectedChannelUuid() const;
    juce::String getFeedbackText() const;
    bool selectChannel (const juce::Uuid& uuid);
    MeterReading getMeterReading (const juce::Uuid& uuid) const;
    EditorMode getEditorMode() const noexcept { return editorMode; }

    /** Asked for the cascade removal's answer; see onConfirm. */
    void resolveCascadeConfirmation (const juce::Uuid& uuid, bool confirmed);

    void paint (juce::Graphics&) override;
    void resized() override;

    std::function<void (juce::String name, bool enabled, std::optional<juce::String> semanticRole)> onAdd;
    std::function<void (const RoutingEditVariant&)> onEdit;
    std::function<void (juce::String title, juce::String message, std::function<void (bool)> completion)> onConfirm;

    juce::Label titleLabel, feedbackLabel;
    std::unique_ptr<ChannelTable> table;
    juce::TextButton addButton { "Add" }, renameButton { "Rename" }, earlierButton { "Earlier" },
        laterButton { "Later" }, removeButton { "Remove" };
    juce::Label editorLabel;
    juce::TextEditor nameEditor;
    juce::TextButton applyButton { "Apply" }, cancelButton { "Cancel" };

private:
    friend class ChannelTable;

    void channelSelectionChanged();
    void updateActionState();
    void openEditor (EditorMode mode);
    void closeEditor();
    void submitEditor();
    void requestRename();
    void requestMove (int step);
    void requestRemove();
    void requestEnabled (const juce::Uuid& uuid, bool enabled);
    void presentCascadeConfirmation (const juce::Uuid& uuid, std::size_t routes, std::size_t groups);
    int selectedIndex() const;

    LogicalChannelsPresentationSnapshot snapshot;
    /** The Audio Links the feedback line speaks of: those of the first snapshot after it was
        shown. Once a snapshot holds others (a preset, a restore or another panel changed them),
        the line no longer describes what the table shows and is cleared. */
    std::optional<LogicalChannelsPresentationSnapshot> feedbackAudioLinks;
    std::shared_ptr<const RoutedActivityMeterState> meterState;
    EditorMode editorMode = EditorMode::closed;
    juce::Uuid editTargetUuid = juce::Uuid::null();
    juce::Uuid pendingEditUuid = juce::Uuid::null();
    juce::Uuid pendingRemovalUuid = juce::Uuid::null();
    bool addPending = false;
};

/** The table of the panel: its own copy of the rows, a hover highlight, one component per cell. */
class LogicalChannelsPanel::ChannelTable : public juce::Component, public juce::TableListBoxModel
{
public:
    explicit ChannelTable (LogicalChannelsPanel& owner);
    ~ChannelTable() override;

    void setRows (std::vector<LogicalChannelRow> newRows);
    const std::vector<LogicalChannelRow>& getRows() const noexcept { return rows; }
    int getHoveredRow() const noexcept { return hoveredRow; }

    int getNumRows() override;
    void paintRowBackground (juce::Graphics&, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics&, int row, int columnId, int width, int height, bool selected) override;
    juce::Component* refreshComponentForCell (int row, int columnId, bool selected, juce::Component* existing) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void cellDoubleClicked (int row, int columnId, const juce::MouseEvent&) override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void resized() override;

    /** The sum of the columns' minimum widths: below it the table scrolls sideways. */
    static int minimumColumnsWidth();

    juce::TableListBox listBox { "Audio Links", this };

private:
    void setHoveredRow (int row);
    void selectRowOf (const juce::Uuid& uuid);

    LogicalChannelsPanel& panel;
    std::vector<LogicalChannelRow> rows;
    int hoveredRow = -1;
};

} // namespace audio_quorvelin
