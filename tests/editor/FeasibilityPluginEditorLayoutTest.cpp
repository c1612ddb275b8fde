/*
 * Checks the editor's pixel layout: where each control sits in the main view, in each detail view,
 * with optional routing buttons shown, with the channel-label grid open, and when a mono DAW
 * output adds an output list. Expectations are tables of Placement rows; boundsInEditor turns each
 * control's bounds into editor coordinates, whatever section holds it. An empty expected rectangle
 * means the control is given no space. One test narrows the editor and checks that the status
 * headline stays at least as large as the guidance, does not overlap it, and stays inside the
 * status frame.
 */
#include "EditorRig.h"
#include "ui/LabelTextFit.h"

#include "ui/UiTypography.h"

#include <cmath>

namespace audio_quorvelin::test
{
namespace
{
using DetailView = FeasibilityPluginEditor::DetailView;
using Rect = juce::Rectangle<int>;

// One row of a placement table: the control's name is used only in failure messages, and an empty
// expected rectangle means the layout gave the control no space.
struct Placement
{
    const char* control;
    juce::Component* component;
    Rect expected;
};

/** Where a control sits in the editor, whichever of the editor's sections holds it. A control
    given no space has no place, wherever its section is. */
Rect boundsInEditor (const juce::Component& component)
{
    // Empty bounds are returned untouched, so a control given no space compares equal to {} even
    // inside an offset section.
    auto bounds = component.getBounds();
    if (bounds.isEmpty())
        return bounds;
    // Adds the position of every ancestor below the editor. For example, a control at (10, 20)
    // inside a section at (14, 154) gives (24, 174). If there is no editor ancestor, the sum runs
    // up to the top-level component.
    for (auto* parent = component.getParentComponent();
         parent != nullptr && dynamic_cast<FeasibilityPluginEditor*> (parent) == nullptr;
         parent = parent->getParentComponent())
        bounds += parent->getPosition();
    return bounds;
}

void expectPlacements (const std::vector<Placement>& table)
{
    // EXPECT rather than ASSERT, so every mismatching row in a table is reported, each under its
    // control's name.
    for (const auto& row : table)
        EXPECT_EQ (boundsInEditor (*row.component), row.expected) << row.control;
}

// The 748-high main view with a stereo DAW output. The left column is at x 28, 280 wide, and the
// right column is at x 316, 136 wide. The three upper sections are 116 high and start 124 apart
// (154, 278, 402), and ROUTING runs from 526 to 696. Lists, combos, Reload, Remove Stale and
// Complete Routing get no space here.
std::vector<Placement> mainViewPlacements (FeasibilityPluginEditor& e)
{
    return {
        { "title", &e.titleLabel, { 62, 25, 404, 30 } },
        { "Support", &e.supportButton, { 398, 705, 68, 28 } },
        { "status frame", &e.statusFrame, { 14, 74, 452, 72 } },
        { "Start", &e.startButton, { 316, 80, 136, 30 } },
        { "Auto", &e.autoToggle, { 326, 112, 126, 24 } },
        { "status indicator", &e.statusIndicator, { 28, 85, 14, 14 } },
        { "headline", &e.headlineLabel, { 44, 80, 260, 24 } },
        { "guidance", &e.guidanceLabel, { 26, 104, 278, 36 } },
        { "INPUT DEVICE frame", &e.inputSection.frame, { 14, 154, 452, 116 } },
        { "input header", &e.inputSection.header, { 28, 164, 230, 25 } },
        { "source-mode frame", &e.inputSection.sourceModeFrame, { 258, 160, 194, 30 } },
        { "Direct", &e.inputSection.directButton, { 261, 162, 64, 26 } },
        { "Re-amp", &e.inputSection.reampButton, { 330, 162, 119, 26 } },
        { "Select", &e.inputSection.selectDeviceButton, { 316, 193, 136, 30 } },
        { "device name", &e.inputSection.deviceNameLabel, { 28, 195, 280, 25 } },
        { "channels", &e.inputSection.channelsLabel, { 28, 223, 280, 21 } },
        { "Settings", &e.inputSection.settingsButton, { 316, 225, 136, 30 } },
        { "device list", &e.inputSection.deviceList, {} },
        { "buffer list", &e.inputSection.bufferList, {} },
        { "sample-rate list", &e.inputSection.sampleRateList, {} },
        { "channel-label combo 1", &e.inputSection.channelLabelCombos[0], {} },
        { "HOSTED PLUG-IN frame", &e.hostedSection.frame, { 14, 278, 452, 116 } },
        { "hosted header", &e.hostedSection.header, { 28, 288, 250, 25 } },
        { "Browse", &e.hostedSection.browseButton, { 316, 317, 136, 30 } },
        { "plug-in name", &e.hostedSection.nameLabel, { 28, 319, 280, 25 } },
        // Neither Reload nor the output lists take the row below, so the status may use it.
        { "hosted status", &e.hostedSection.statusLabel, { 28, 347, 280, 37 } },
        { "Open", &e.hostedSection.openEditorButton, { 316, 349, 136, 30 } },
        { "Reload", &e.hostedSection.reloadButton, {} },
        { "left output list", &e.hostedSection.leftOutputList, {} },
        { "MIDI OUTPUT frame", &e.midiSection.frame, { 14, 402, 452, 116 } },
        { "MIDI header", &e.midiSection.header, { 28, 412, 250, 25 } },
        { "Send", &e.midiSection.sendButton, { 316, 441, 136, 30 } },
        { "MIDI name", &e.midiSection.nameLabel, { 28, 443, 280, 25 } },
        { "MIDI status", &e.midiSection.statusLabel, { 28, 471, 424, 37 } },
        { "MIDI list", &e.midiSection.list, {} },
        { "ROUTING frame", &e.routingSection.frame, { 14, 526, 452, 170 } },
        { "routing header", &e.routingSection.header, { 28, 535, 424, 27 } },
        { "Remove Stale", &e.routingSection.removeStaleButton, {} },
        { "Presets", &e.routingSection.presetsButton, { 316, 565, 136, 30 } },
        { "preset name", &e.routingSection.presetNameLabel, { 28, 567, 280, 25 } },
        { "Rebuild Default", &e.routingSection.rebuildDefaultButton, { 316, 659, 136, 30 } },
        { "Complete Routing", &e.routingSection.completeRoutingButton, {} },
        { "signal flow", &e.routingSection.signalFlow, { 28, 604, 424, 54 } },
        { "preset menu overlay", &e.presetMenuOverlay, { 0, 0, 480, 748 } },
        { "confirmation overlay", &e.confirmationOverlay, { 0, 0, 480, 748 } },
    };
}

TEST (FeasibilityPluginEditorLayout, TheMainViewPlacesEveryControlWhereTheLayoutSays)
{
    EditorRig rig;
    auto& editor = rig.openEditor();
    ASSERT_EQ (editor.getHeight(), 748);
    expectPlacements (mainViewPlacements (editor));

    // The lamps sit 40 pixels after the section title, the labels button 2 pixels after them.
    const auto titleWidth = (int) std::ceil (
        UiTypography::font (13.5f, UiTypography::Weight::SemiBold).getStringWidthFloat ("Input Device"));
    const Rect lamps { 28 + titleWidth + 40, 164, 86, 25 };
    EXPECT_EQ (boundsInEditor (editor.inputSection.activityIndicators), lamps);
    EXPECT_EQ (boundsInEditor (editor.inputSection.activityLabelsButton), Rect (lamps.getRight() + 2, 165, 22, 22));
    // In editor coordinates the divider is at 258 + 69 = 327, inside the gap between Direct
    // (ending at 325) and Re-amp (starting at 330).
    EXPECT_EQ (editor.inputSection.sourceModeFrame.dividerX, 69);
    // The ROUTING band ends 8 pixels above the bottom strip.
    EXPECT_EQ (boundsInEditor (editor.routingSection.frame).getBottom() + 8, editor.supportButton.getY() - 1);
}

TEST (FeasibilityPluginEditorLayout, OptionalRoutingButtonsTakeTheirPlacesWhenShown)
{
    EditorRig rig;
    auto& editor = rig.openEditor();
    editor.routingSection.removeStaleButton.setVisible (true);
    editor.routingSection.completeRoutingButton.setVisible (true);
    // resized is called so the layout is recomputed with both buttons visible; the header then
    // narrows from 424 to 280 to leave the right column to Remove Stale.
    editor.resized();
    expectPlacements ({
        { "Remove Stale", &editor.routingSection.removeStaleButton, { 316, 534, 136, 30 } },
        { "routing header narrowed to the left column", &editor.routingSection.header, { 28, 535, 280, 27 } },
        { "Complete Routing", &editor.routingSection.completeRoutingButton, { 166, 661, 142, 26 } },
    });
}

TEST (FeasibilityPluginEditorLayout, TheChannelLabelGridReplacesTheDeviceRow)
{
    EditorRig rig;
    auto& editor = rig.openEditor();
    // A device is chosen and the rig ticks once before the grid is opened, so that there are
    // channels to label.
    ASSERT_TRUE (rig.chooseScriptedDevice());
    rig.tick();
    editor.setInputActivityLabelsExpanded (true);
    ASSERT_TRUE (editor.isInputActivityLabelsExpanded());
    // Eight channels in two rows of four, 35 pixels apart (193 and 228). Columns step 107 pixels:
    // combo 1 at 59 and combo 4 at 59 + 3 × 107 = 380, with each label 31 pixels left of its
    // combo, so label 8 is at 349. The device row's controls get no space.
    expectPlacements ({
        { "device name", &editor.inputSection.deviceNameLabel, {} },
        { "Select", &editor.inputSection.selectDeviceButton, {} },
        { "channels", &editor.inputSection.channelsLabel, {} },
        { "Settings", &editor.inputSection.settingsButton, {} },
        { "label 1", &editor.inputSection.channelLabelLabels[0], { 28, 193, 28, 32 } },
        { "combo 1", &editor.inputSection.channelLabelCombos[0], { 59, 197, 70, 24 } },
        { "combo 4", &editor.inputSection.channelLabelCombos[3], { 380, 197, 70, 24 } },
        { "label 8", &editor.inputSection.channelLabelLabels[7], { 349, 228, 28, 32 } },
        { "combo 8", &editor.inputSection.channelLabelCombos[7], { 380, 232, 70, 24 } },
    });
    EXPECT_TRUE (editor.inputSection.channelLabelCombos[7].isVisible());
    EXPECT_FALSE (editor.inputSection.selectDeviceButton.isVisible());
}

TEST (FeasibilityPluginEditorLayout, DetailViewsPlaceTheirBarAndPanel)
{
    EditorRig rig;
    auto& editor = rig.openEditor();
    struct Case
    {
        DetailView view;
        std::vector<Placement> placements;
    };
    const std::vector<Case> cases {
        { DetailView::Diagnostics,
            {
                { "Back", &editor.backButton, { 14, 74, 76, 36 } },
                { "Export", &editor.exportButton, { 378, 74, 88, 36 } },
                { "Copy", &editor.copyButton, { 294, 74, 76, 36 } },
                { "title", &editor.detailTitleLabel, { 100, 74, 184, 36 } },
                { "diagnostics view", &editor.diagnosticsView, { 16, 120, 448, 574 } },
                { "Start", &editor.startButton, {} },
                { "status frame", &editor.statusFrame, {} },
            } },
        { DetailView::PluginBrowser,
            {
                { "Back", &editor.backButton, { 14, 74, 76, 36 } },
                { "title", &editor.detailTitleLabel, { 100, 74, 366, 36 } },
                { "Copy", &editor.copyButton, {} },
                { "browser", &editor.pluginBrowser, { 14, 118, 452, 578 } },
                { "Auto", &editor.autoToggle, {} },
            } },
        { DetailView::RoutingWorkspace,
            {
                { "Back", &editor.backButton, { 14, 74, 76, 36 } },
                { "title", &editor.detailTitleLabel, { 100, 74, 366, 36 } },
                { "Repair Routing", &editor.repairRoutingButton, { 14, 114, 126, 32 } },
                { "Rebuild Default Routing", &editor.rebuildDefaultRoutingButton, { 148, 114, 210, 32 } },
                { "routing workspace", &editor.routingWorkspace, { 14, 154, 452, 542 } },
                { "headline", &editor.headlineLabel, {} },
            } },
    };
    // In every detail view the main sections are hidden, the height stays 748, Back is shown and
    // Support keeps its place at the bottom.
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.view);
        editor.showDetail (c.view);
        EXPECT_EQ (editor.getHeight(), 748);
        expectPlacements (c.placements);
        EXPECT_EQ (editor.supportButton.getBounds(), Rect (398, 705, 68, 28));
        EXPECT_FALSE (editor.inputSection.frame.isVisible());
        EXPECT_TRUE (editor.backButton.isVisible());
    }
    // Returning to Main must restore every placement of the main view, not just its visibility.
    editor.showDetail (DetailView::Main);
    expectPlacements (mainViewPlacements (editor));
}

TEST (FeasibilityPluginEditorLayout, AHeadlineIsNeverDrawnSmallerThanTheGuidanceUnderIt)
{
    // The longest headlines, each with the guidance the rules show under it.
    const std::pair<const char*, const char*> shown[] = {
        { "Audio Input stopped because Zyk Quorvelin is bypassed", "Turn off bypass, then click Start Audio Input." },
        { "Cathedral Convolution Reverb Studio Plus could not be loaded",
            "Choose Reload or Select Plug-in. To remove it, select No Plug-in." },
        { "ZQ Gain Fixture could not be loaded",
            "The file hosted-plugin-inventory.xml cannot be read and is left unchanged. Choose Reset Plug-in List or "
            "remove the file, then Rescan Plug-ins." },
        { "Studio Interface 18i20 Quad has fewer than eight usable input channels",
            "Choose a Core Audio input device with at least eight usable input channels." },
        { "The project was saved without the current setup",
            "The host's project holds the last good hosted setup, not the current one. Save the project again once "
            "the hosted plug-in is ready; if this persists, open Diagnostics." },
    };
    EditorRig rig;
    auto& editor = rig.openEditor();
    rig.tick();
    // Reads the font the label's look-and-feel draws it with, which is the size the layout
    // actually chose.
    const auto fontHeight = [] (juce::Label& label) { return label.getLookAndFeel().getLabelFont (label).getHeight(); };
    // The editor is 480 wide; narrower, the layout degrades and may cut, but keeps the order.
    for (const int width : { FeasibilityPluginEditor::editorWidth, 440, 400, 360 })
    {
        // At 480 both texts must show uncut. At 440, 400 and 360 cutting is allowed, but the size
        // order, the non-overlap and containment in the status frame must still hold.
        editor.setSize (width, FeasibilityPluginEditor::editorHeight);
        ASSERT_EQ (editor.getWidth(), width);
        for (const auto& [headline, guidance] : shown)
        {
            SCOPED_TRACE (juce::String (width) + " wide: " + headline);
            editor.showStatusTexts (headline, guidance);
            auto& headlineLabel = editor.headlineLabel;
            auto& guidanceLabel = editor.guidanceLabel;
            EXPECT_GE (fontHeight (headlineLabel), fontHeight (guidanceLabel));
            EXPECT_FALSE (headlineLabel.getBounds().intersects (guidanceLabel.getBounds()));
            EXPECT_TRUE (editor.statusFrame.getBounds().contains (
                headlineLabel.getBounds().getUnion (guidanceLabel.getBounds())));
            const auto dot = editor.statusIndicator.getBounds();
            // The dot's centre must lie within the first 24 pixels of the headline, even when the
            // headline wraps to more lines.
            EXPECT_TRUE (dot.getCentreY() >= headlineLabel.getY() && dot.getCentreY() <= headlineLabel.getY() + 24)
                << "the status dot sits beside the headline's first line";
            if (width == FeasibilityPluginEditor::editorWidth)
            {
                EXPECT_EQ (labelTextCut (headlineLabel), "");
                EXPECT_EQ (labelTextCut (guidanceLabel), "");
            }
        }
    }
    // A headline that fits keeps its row at its own size, over the guidance at its own.
    editor.setSize (FeasibilityPluginEditor::editorWidth, FeasibilityPluginEditor::editorHeight);
    // Short texts must use the full sizes, 18 for the headline and 15 for the guidance, and must
    // leave the dot, headline and guidance at their main-view places.
    editor.showStatusTexts ("Audio input is stopped", "Click Start when ready.");
    EXPECT_EQ (fontHeight (editor.headlineLabel), 18.0f);
    EXPECT_EQ (fontHeight (editor.guidanceLabel), 15.0f);
    expectPlacements ({ { "status indicator", &editor.statusIndicator, { 28, 85, 14, 14 } },
        { "headline", &editor.headlineLabel, { 44, 80, 260, 24 } },
        { "guidance", &editor.guidanceLabel, { 26, 104, 278, 36 } } });
}

} // namespace
} // namespace audio_quorvelin::test

namespace audio_quorvelin::test
{
namespace
{

// A mono DAW output adds a 16-pixel output row: the editor grows from 748 to 764, the hosted frame
// from 116 to 132, and everything below moves down 16 pixels (MIDI from 402 to 418, ROUTING from
// 526 to 542, Support from 705 to 721). The status gives up its extra row, shrinking from 37 to 21
// pixels.
TEST (FeasibilityPluginEditorLayout, APlugInWithMoreOutputsThanTheDawGrowsTheEditorForItsOutputList)
{
    EditorRig rig;
    ASSERT_TRUE (rig.loadGainFixture (true)) << rig.describe();
    auto& editor = rig.openEditor();
    rig.tick();
    ASSERT_TRUE (editor.hostedSection.leftOutputList.isVisible());
    EXPECT_FALSE (editor.hostedSection.rightOutputList.isVisible()) << "a mono DAW output has only a left side";
    EXPECT_EQ (editor.getHeight(), 764);
    expectPlacements ({
        { "HOSTED PLUG-IN frame", &editor.hostedSection.frame, { 14, 278, 452, 132 } },
        { "hosted status", &editor.hostedSection.statusLabel, { 28, 347, 280, 21 } },
        { "left output list", &editor.hostedSection.leftOutputList, { 28, 370, 132, 30 } },
        { "MIDI OUTPUT frame", &editor.midiSection.frame, { 14, 418, 452, 116 } },
        { "ROUTING frame", &editor.routingSection.frame, { 14, 542, 452, 170 } },
        { "Support", &editor.supportButton, { 398, 721, 68, 28 } },
    });
    // The left list offers the plug-in's outputs; its second item reads "L: Out 1.2".
    EXPECT_EQ (editor.hostedSection.leftOutputList.getNumItems(), 2);
    EXPECT_EQ (editor.hostedSection.leftOutputList.getItemText (1), "L: Out 1.2");

    // A detail view drops the output row and returns the editor to 748; going back to Main grows
    // it to 764 again.
    editor.showDetail (FeasibilityPluginEditor::DetailView::Diagnostics);
    EXPECT_EQ (editor.getHeight(), 748) << "detail views never show the output lists";
    EXPECT_FALSE (editor.hostedSection.leftOutputList.isVisible());
    editor.showDetail (FeasibilityPluginEditor::DetailView::Main);
    EXPECT_EQ (editor.getHeight(), 764);
}

// With stereo output the plug-in fits the DAW, so no list is shown and the height stays 748.
TEST (FeasibilityPluginEditorLayout, AStereoPlugInOnAStereoOutputShowsNoOutputLists)
{
    EditorRig rig;
    ASSERT_TRUE (rig.loadGainFixture (false)) << rig.describe();
    auto& editor = rig.openEditor();
    rig.tick();
    EXPECT_FALSE (editor.hostedSection.leftOutputList.isVisible());
    EXPECT_EQ (editor.getHeight(), 748);
}

} // namespace
} // namespace audio_quorvelin::test
