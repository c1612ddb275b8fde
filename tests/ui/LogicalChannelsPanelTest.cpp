/*
 * Drives LogicalChannelsPanel on screen with three Audio Links and two routes. It checks that
 * clicks, keys and selection produce the expected RoutingEditVariant edits, that feedback and
 * editor mode follow the RoutingChangeNotification answers, and that removing a referenced link
 * asks before a cascade. The fixture records edits and added names without applying them; one test
 * applies an edit with RoutingConfigurationEditor to see where the row lands. Two plain tests
 * cover column widths that force horizontal scrolling and the dBFS text of activity meters.
 */
#include "ui/LogicalChannelsPanel.h"
#include "DesktopWindow.h"
#include "RoutingFixtures.h"
#include "ui/ProductionLookAndFeel.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using namespace test;

/** A panel on screen with three Audio Links whose order values are 0, 5 and 9, and the edits it sends. */
struct PanelOnScreen : ::testing::Test
{
    ProductionLookAndFeel lookAndFeel;
    LogicalChannelsPanel panel;
    RoutingConfiguration configuration;
    std::vector<RoutingEditVariant> edits;
    std::vector<juce::String> added;

    void SetUp() override
    {
        ZQ_REQUIRE_DESKTOP();
        panel.setLookAndFeel (&lookAndFeel);
        panel.setSize (680, 320);
        // Links 1, 2 and 3 get order values 0, 5 and 9. Because these differ from row positions, a
        // move sends a target position rather than an order value.
        configuration.logicalChannels = { link (1, "Low E", 0), link (2, "A", 5), link (3, "D", 9) };
        // Route 10 belongs to link 1, as the removal refusals below confirm through
        // affectedConnectionUuids.
        configuration.connections = { physicalRoute (10, "dev", 0, 1, 0), physicalRoute (11, "dev", 1, 2, 1) };
        panel.setSnapshot (LogicalChannelsPresentationModel::build (configuration, {}, nullptr));
        panel.onEdit = [this] (const RoutingEditVariant& e) { edits.push_back (e); };
        // Each add must ask for an enabled link with no role; the names are kept for checking.
        panel.onAdd = [this] (juce::String name, bool enabled, std::optional<juce::String> role) {
            EXPECT_TRUE (enabled);
            EXPECT_FALSE (role.has_value());
            added.push_back (name);
        };
        window = std::make_unique<DesktopWindow> (panel);
    }

    void TearDown() override
    {
        window.reset();
        panel.setLookAndFeel (nullptr);
    }

    // Maps a row and a column id to the centre of that cell in window coordinates. Column 2 holds
    // the name (clicked for selection, double-clicked for rename), 3 the enabled toggle and 5 the
    // status.
    juce::Point<float> cell (int row, int column)
    {
        auto& list = panel.table->listBox;
        const auto rowBounds = list.getRowPosition (row, true);
        const auto x = list.getHeader().getColumnPosition (list.getHeader().getIndexOfColumnId (column, true));
        return window->at (list, { x.getCentreX(), rowBounds.getCentreY() });
    }

    void clickRow (int row) { window->click (cell (row, 2)); }

    std::unique_ptr<DesktopWindow> window;
};

TEST_F (PanelOnScreen, MovingARowLaterSendsItsTargetPositionAndLandsThere)
{
    clickRow (1);
    ASSERT_EQ (panel.getSelectedChannelUuid(), uuidNumber (2));
    window->click (window->centreOf (panel.laterButton));

    ASSERT_EQ (edits.size(), 1u);
    const auto& move = std::get<SetLogicalChannelOrderEdit> (edits[0]);
    // Row 1 (link 2, order 5) moving later asks for position 2. After applying the edit and
    // sorting the links, link 2 comes last.
    EXPECT_EQ (move.order, 2);
    const auto result = RoutingConfigurationEditor::apply (configuration, edits[0]);
    ASSERT_TRUE (result.succeeded()) << result.message;
    auto links = result.candidate->logicalChannels;
    std::sort (links.begin(), links.end());
    EXPECT_EQ (links.back().uuid, uuidNumber (2));
}

TEST_F (PanelOnScreen, ButtonsFollowTheSelectionAndBoundariesAreReportedNotSent)
{
    EXPECT_FALSE (panel.renameButton.isEnabled());
    EXPECT_FALSE (panel.removeButton.isEnabled());
    clickRow (0);
    EXPECT_TRUE (panel.renameButton.isEnabled());
    EXPECT_FALSE (panel.earlierButton.isEnabled());
    EXPECT_TRUE (panel.laterButton.isEnabled());
    clickRow (2);
    EXPECT_TRUE (panel.earlierButton.isEnabled());
    EXPECT_FALSE (panel.laterButton.isEnabled());

    clickRow (0);
    panel.earlierButton.setEnabled (true); // as a stale enablement would leave it
    // Row 0 is already first, so the panel reports the boundary itself and sends no edit.
    window->click (window->centreOf (panel.earlierButton));
    EXPECT_TRUE (edits.empty());
    EXPECT_EQ (panel.getFeedbackText(), "The selected Audio Link is already at that boundary.");
}

TEST_F (PanelOnScreen, AddingTypesANameAndRefusesUnsafeOnes)
{
    window->click (window->centreOf (panel.addButton));
    ASSERT_EQ (panel.getEditorMode(), LogicalChannelsPanel::EditorMode::add);
    EXPECT_EQ (panel.applyButton.getButtonText(), "Create");
    EXPECT_TRUE (panel.nameEditor.hasKeyboardFocus (false));

    // Leading space, trailing space, an embedded tab and the empty name each bring the same
    // message and keep the editor in add mode.
    for (const auto* bad : { " Lead", "Lead ", "Le\tad", "" })
    {
        panel.nameEditor.setText (bad, false);
        window->key (juce::KeyPress (juce::KeyPress::returnKey));
        EXPECT_EQ (panel.getFeedbackText(), "Enter a non-empty name without leading, trailing, or control characters.");
        EXPECT_EQ (panel.getEditorMode(), LogicalChannelsPanel::EditorMode::add);
    }
    panel.nameEditor.setText ("Lead Guitar", false);
    window->click (window->centreOf (panel.applyButton));
    EXPECT_EQ (added, (std::vector<juce::String> { "Lead Guitar" }));

    // An applied answer for link 4 closes the editor and shows the success text.
    RoutingChangeNotification applied;
    applied.outcome = RoutingChangeOutcome::applied;
    applied.impact.logicalChannelUuid = uuidNumber (4);
    panel.handleRoutingChange (applied);
    EXPECT_EQ (panel.getEditorMode(), LogicalChannelsPanel::EditorMode::closed);
    EXPECT_EQ (panel.getFeedbackText(), "Audio Link updated.");
}

TEST_F (PanelOnScreen, AnEditsFeedbackLastsUntilTheAudioLinksItSpeaksOfChange)
{
    struct Case
    {
        const char* what;
        std::function<void (RoutingConfiguration&, RoutingStatus&)> later;
        bool kept;
    };
    const std::vector<Case> cases {
        { "the same Audio Links again", [] (auto&, auto&) {}, true },
        { "the same Audio Links, their status moved on",
            [] (auto&, auto& status) {
                status.preparation = RoutingPreparationStatus::ready;
                status.unresolvedConnections = { uuidNumber (10) };
            },
            true },
        { "an Audio Link gone, as a preset recall leaves it",
            [] (auto& routing, auto&) { routing.logicalChannels.pop_back(); }, false },
        { "an Audio Link renamed", [] (auto& routing, auto&) { routing.logicalChannels[0].name = "E"; }, false },
        { "an Audio Link disabled", [] (auto& routing, auto&) { routing.logicalChannels[1].enabled = false; }, false },
        { "a route removed", [] (auto& routing, auto&) { routing.connections.pop_back(); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts again from the original three links, so every feedback check begins
        // from the same snapshot.
        panel.setSnapshot (LogicalChannelsPresentationModel::build (configuration, {}, nullptr));
        RoutingChangeNotification applied;
        applied.outcome = RoutingChangeOutcome::applied;
        applied.impact.logicalChannelUuid = uuidNumber (4);
        // The applied answer sets the feedback before the snapshot with link 4 arrives, so the
        // following snapshot is the edit's own result.
        panel.handleRoutingChange (applied);
        // The edit's own result arrives next: a fourth Audio Link.
        auto edited = configuration;
        edited.logicalChannels.push_back (link (4, "G", 12));
        panel.setSnapshot (LogicalChannelsPresentationModel::build (edited, {}, nullptr));
        ASSERT_EQ (panel.getFeedbackText(), "Audio Link updated.");

        RoutingStatus status;
        // The case then alters the links, the routes or only the status. Status changes keep the
        // feedback, while any change to links or routes clears it and hides the label.
        c.later (edited, status);
        panel.setSnapshot (LogicalChannelsPresentationModel::build (edited, status, nullptr));
        EXPECT_EQ (panel.getFeedbackText(), c.kept ? "Audio Link updated." : "");
        EXPECT_EQ (panel.feedbackLabel.isVisible(), c.kept);
    }
}

TEST_F (PanelOnScreen, DoubleClickingANameRenamesAndAnUnchangedAnswerClosesTheEditor)
{
    window->doubleClick (cell (2, 2));
    ASSERT_EQ (panel.getEditorMode(), LogicalChannelsPanel::EditorMode::rename);
    EXPECT_EQ (panel.nameEditor.getText(), "D");
    panel.nameEditor.setText ("D string", false);
    window->key (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_EQ (edits.size(), 1u);
    EXPECT_EQ (std::get<RenameLogicalChannelEdit> (edits[0]).name, "D string");
    EXPECT_EQ (panel.getEditorMode(), LogicalChannelsPanel::EditorMode::rename) << "open until the answer arrives";

    RoutingChangeNotification unchanged;
    unchanged.outcome = RoutingChangeOutcome::noChange;
    unchanged.impact.logicalChannelUuid = uuidNumber (3);
    // A noChange answer for link 3, the link being renamed, still closes the editor.
    panel.handleRoutingChange (unchanged);
    EXPECT_EQ (panel.getEditorMode(), LogicalChannelsPanel::EditorMode::closed);
}

TEST_F (PanelOnScreen, TheRowUnderThePointerIsHighlighted)
{
    // Hovering over cells in different columns highlights their row; moving onto a button outside
    // the table clears the hover to -1.
    window->move (cell (1, 1));
    EXPECT_EQ (panel.table->getHoveredRow(), 1);
    window->move (cell (2, 4));
    EXPECT_EQ (panel.table->getHoveredRow(), 2);
    window->move (window->centreOf (panel.addButton));
    EXPECT_EQ (panel.table->getHoveredRow(), -1);
}

TEST_F (PanelOnScreen, WithoutAnOwnerToAskThePanelAsksInItsOwnAlertWindow)
{
    clickRow (0);
    // No onConfirm is set, so the refusal below opens a modal AlertWindow that uses the shared
    // look-and-feel.
    window->click (window->centreOf (panel.removeButton));
    RoutingChangeNotification refused;
    refused.outcome = RoutingChangeOutcome::rejected;
    refused.errorCode = RoutingEditErrorCode::logicalChannelReferenced;
    refused.impact.logicalChannelUuid = uuidNumber (1);
    refused.impact.affectedConnectionUuids = { uuidNumber (10) };
    panel.handleRoutingChange (refused);

    auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Remove Audio Link");
    EXPECT_EQ (&alert->getLookAndFeel(), &UiTypography::sharedLookAndFeel());
    alert->exitModalState (0); // "Cancel"
    // Lets the modal dismissal finish before checking that cancelling sent no further edit.
    DesktopWindow::settle();
    EXPECT_EQ (panel.getFeedbackText(), "Audio Link removal cancelled.");
    EXPECT_EQ (edits.size(), 1u);
}

TEST_F (PanelOnScreen, ClickingTheEnabledToggleSendsTheNewState)
{
    // Clicking the enabled cell of row 1 sends link 2's opposite state, false here, and also
    // selects that row.
    window->click (cell (1, 3));
    ASSERT_EQ (edits.size(), 1u);
    const auto& enable = std::get<SetLogicalChannelEnabledEdit> (edits[0]);
    EXPECT_EQ (enable.logicalChannelUuid, uuidNumber (2));
    EXPECT_FALSE (enable.enabled);
    EXPECT_EQ (panel.getSelectedChannelUuid(), uuidNumber (2));
}

TEST_F (PanelOnScreen, RemovingAReferencedLinkAsksBeforeTheCascade)
{
    std::function<void (bool)> answer;
    juce::String asked;
    panel.onConfirm = [&] (juce::String title, juce::String message, std::function<void (bool)> completion) {
        EXPECT_EQ (title, "Remove Audio Link");
        asked = message;
        answer = std::move (completion);
    };
    clickRow (0);
    window->click (window->centreOf (panel.removeButton));
    // The first removal uses rejectIfReferenced, so a referenced link comes back as a refusal
    // instead of removing its routes.
    ASSERT_EQ (edits.size(), 1u);
    EXPECT_EQ (std::get<RemoveLogicalChannelEdit> (edits[0]).policy, LogicalChannelRemovalPolicy::rejectIfReferenced);

    RoutingChangeNotification refused;
    refused.outcome = RoutingChangeOutcome::rejected;
    refused.errorCode = RoutingEditErrorCode::logicalChannelReferenced;
    refused.impact.logicalChannelUuid = uuidNumber (1);
    refused.impact.affectedConnectionUuids = { uuidNumber (10) };
    refused.impact.affectedGroupUuids = { uuidNumber (50), uuidNumber (51) };
    panel.handleRoutingChange (refused);
    // The counts in the question come from the refusal's impact: one affected connection and two
    // affected groups.
    EXPECT_EQ (asked,
        "Removing this Audio Link will also remove 1 referenced route.\nIt will also be removed from 2 "
        "channel groups.\n\nThis cannot be undone.");
    EXPECT_EQ (panel.getFeedbackText(), "1 route references this Audio Link. It also belongs to 2 channel groups.");

    // Answering no sends nothing further and reports the cancellation.
    answer (false);
    EXPECT_EQ (panel.getFeedbackText(), "Audio Link removal cancelled.");
    EXPECT_EQ (edits.size(), 1u);

    window->click (window->centreOf (panel.removeButton));
    panel.handleRoutingChange (refused);
    answer (true);
    // The second remove press is edit 1, and the confirmed answer adds the cascade edit at index
    // 2.
    ASSERT_EQ (edits.size(), 3u);
    EXPECT_EQ (std::get<RemoveLogicalChannelEdit> (edits[2]).policy, LogicalChannelRemovalPolicy::cascade);

    // A refusal about another Audio Link only shows the amber line.
    asked.clear();
    // Link 2 is not the one being removed, so onConfirm is not called.
    refused.impact.logicalChannelUuid = uuidNumber (2);
    panel.handleRoutingChange (refused);
    EXPECT_TRUE (asked.isEmpty());
}

TEST (LogicalChannelsPanel, ANarrowTableScrollsInsteadOfClippingTheStatusColumn)
{
    LogicalChannelsPanel panel;
    // At 360 wide the columns are wider than the table, so the list scrolls sideways. At 900 they
    // fit and the scrollbar hides.
    panel.setSize (360, 300);
    panel.setSnapshot (LogicalChannelsPresentationModel::build (TypicalRouting (3).configuration, {}, nullptr));
    auto& header = panel.table->listBox.getHeader();
    EXPECT_EQ (header.getColumnWidth (5), 104) << "Status keeps its minimum width";
    EXPECT_GT (header.getTotalWidth(), panel.table->getWidth());
    EXPECT_TRUE (panel.table->listBox.getHorizontalScrollBar().isVisible());

    panel.setSize (900, 300);
    EXPECT_FALSE (panel.table->listBox.getHorizontalScrollBar().isVisible());
    EXPECT_LE (header.getTotalWidth(), panel.table->getWidth());
}

TEST (LogicalChannelsPanel, ActivityMetersReadInDecibels)
{
    // Peak 1.0 reads 0.0 dBFS, and RMS 0.5 reads 20·log10(0.5), about -6.0 dBFS. Zero levels read
    // -72.0 rather than minus infinity.
    EXPECT_EQ (routedActivityMeterText ({ 1.0f, 0.5f, 1, true }), "Peak 0.0 dBFS, RMS -6.0 dBFS");
    EXPECT_EQ (routedActivityMeterText ({ 0.0f, 0.0f, 0, false }), "Peak -72.0 dBFS, RMS -72.0 dBFS");
}

} // namespace
} // namespace audio_quorvelin
