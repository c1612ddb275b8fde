/*
 * Tests for the editor's small widgets: input activity lamps, the routing signal-flow cards, the
 * diagnostics view, and a gallery image that must match a stored golden. The lamp tests drive
 * `update` with acquisition snapshots and millisecond times. The flow tests call `setState` and
 * read back card texts, bounds, enabled state and click targets. The diagnostics test checks that
 * layout waits for `active` and that paging keys stay within the report. The gallery test places
 * every widget and button style on one `GalleryBoard` and compares the snapshot with the
 * "editor-widgets" golden.
 */
#include "ui/EditorWidgets.h"
#include "Gallery.h"
#include "ui/ProductionLookAndFeel.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using namespace test;

// Builds a snapshot in the active phase with the given meter readings; every other field keeps its
// default.
FeasibilityAcquisitionSnapshot activeWith (std::vector<MeterReading> meters)
{
    FeasibilityAcquisitionSnapshot s;
    s.phase = FeasibilityAcquisitionPhase::active;
    s.meters = std::move (meters);
    return s;
}

TEST (InputActivityIndicators, LampsLightAtTheThresholdAndHoldForThreeHundredMilliseconds)
{
    InputActivityIndicators lamps;
    // 0.001 lights lamp 0 and 0.000999 does not, so the threshold is inclusive at 0.001. The 0.5
    // reading has false in its last field and leaves every other lamp dark.
    lamps.update (activeWith ({ { 0.001f, 0, 1, true }, { 0.000999f, 0, 1, true }, { 0.5f, 0, 1, false } }), 1000.0);
    EXPECT_EQ (lamps.getLit(), (std::array<bool, 8> { true, false, false, false, false, false, false, false }));

    // Lit at 1000 ms, still lit at 1299.9 and dark at exactly 1300.0, so the hold lasts 300 ms and
    // ends inclusively. An empty meter list does not refresh the lamp.
    lamps.update (activeWith ({}), 1299.9);
    EXPECT_TRUE (lamps.getLit()[0]);
    lamps.update (activeWith ({}), 1300.0);
    EXPECT_FALSE (lamps.getLit()[0]);

    // Relights lamp 0 so the next step shows that a non-active phase clears it 1 ms later, long
    // before the hold would end.
    lamps.update (activeWith ({ { 1.0f, 0, 1, true } }), 2000.0);
    FeasibilityAcquisitionSnapshot stopped;
    stopped.phase = FeasibilityAcquisitionPhase::stopping;
    lamps.update (stopped, 2001.0);
    EXPECT_FALSE (lamps.getLit()[0]) << "input that is not active darkens every lamp at once";
}

TEST (InputActivityIndicators, LabelsRebuildTheDescription)
{
    InputActivityIndicators lamps;
    // The description numbers channels from 1 and appends each label, including labels that are
    // themselves digits.
    lamps.setSemanticLabels ({ "L", "R", "1", "2", "3", "4", "5", "Low E" });
    EXPECT_EQ (lamps.getDescription(),
        "Input activity: channel 1 L, channel 2 R, channel 3 1, channel 4 2, channel 5 3, channel 6 4, channel 7 5, "
        "channel 8 Low E");
}

TEST (RoutingSignalFlow, CardsAndStatusFollowTheState)
{
    using State = RoutingSignalFlow::State;
    RoutingSignalFlow flow;
    flow.setSize (400, 80);

    // "4/6 paths" takes the fourth argument over the second, and the input card shows the first as
    // its channel count. At 400 pixels the three 118-wide cards and two 23-pixel gaps fill the row
    // exactly: x is 0, 141 and 282.
    flow.setState (8, 6, 2, 4, State::Complete, "Interface", "Amp");
    EXPECT_EQ (flow.getStateTextForTesting(), "Complete  |  4/6 paths");
    EXPECT_EQ (flow.inputCard.getButtonText(), "INPUT DEVICE\n8 channels");
    EXPECT_EQ (flow.pluginInputsCard.getTitle(), "Open Plug-in Input routing for Amp");
    EXPECT_EQ (flow.inputCard.getBounds(), juce::Rectangle<int> (0, 1, 118, 57));
    EXPECT_EQ (flow.audioLinksCard.getX(), 141);
    EXPECT_EQ (flow.pluginInputsCard.getX(), 282);

    // With no input device the card text is replaced and the card is disabled, so it cannot be
    // clicked.
    flow.setState (0, 6, 2, 0, State::InputDeviceUnavailable, "", "Amp");
    EXPECT_EQ (flow.inputCard.getButtonText(), "INPUT DEVICE\nInput device unavailable");
    EXPECT_FALSE (flow.inputCard.isEnabled());

    // In the silent-output state the third card is disabled and shows the silent text, even with
    // plug-in inputs present.
    flow.setState (8, 6, 4, 0, State::OutputSilent, "Interface", "Amp");
    EXPECT_EQ (flow.pluginInputsCard.getButtonText(), "NO HOSTED PROCESSING\nOutput is silent");
    EXPECT_FALSE (flow.pluginInputsCard.isEnabled());

    // At 500 pixels the cards are 126 wide and the 3 * 126 + 46 = 424 pixel row is centred: x =
    // (500 - 424) / 2 = 38.
    flow.setSize (500, 80);
    EXPECT_EQ (flow.inputCard.getWidth(), 126);
    EXPECT_EQ (flow.inputCard.getX(), (500 - (3 * 126 + 46)) / 2);

    std::vector<RoutingSignalFlow::Target> opened;
    flow.onOpenTarget = [&] (RoutingSignalFlow::Target t) { opened.push_back (t); };
    flow.audioLinksCard.triggerClick();
    flow.inputCard.triggerClick();
    // `triggerClick` delivers its click through the message queue, so the loop must run before
    // `opened` fills. The clicks arrive in the order they were triggered.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (opened, (std::vector { RoutingSignalFlow::Target::AudioLinks, RoutingSignalFlow::Target::InputDevice }));
}

// The third card's text and title depend on the `Destination` argument only. A plug-in named
// "Stereo Output" still gets the plug-in card.
TEST (RoutingSignalFlow, TheThirdCardFollowsTheDestinationNotItsName)
{
    using State = RoutingSignalFlow::State;
    using Destination = RoutingSignalFlow::Destination;
    struct Case
    {
        const char* what;
        State state;
        const char* targetName;
        Destination destination;
        const char* text;
        const char* title;
    };
    const Case cases[] = {
        { "a plug-in", State::Complete, "Amp", Destination::HostedPlugin, "PLUG-IN INPUTS\n2 available",
            "Open Plug-in Input routing for Amp" },
        { "the stereo output", State::Complete, "Stereo Output", Destination::StereoOutput,
            "STEREO OUTPUT\n2 DAW channels", "Open direct output routing" },
        { "a plug-in that calls itself Stereo Output", State::Complete, "Stereo Output", Destination::HostedPlugin,
            "PLUG-IN INPUTS\n2 available", "Open Plug-in Input routing for Stereo Output" },
        { "nowhere", State::OutputSilent, "No hosted processing", Destination::None,
            "NO HOSTED PROCESSING\nOutput is silent", "Output is silent" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RoutingSignalFlow flow;
        flow.setState (8, 2, 2, 2, c.state, "Interface", c.targetName, c.destination);
        EXPECT_EQ (flow.pluginInputsCard.getButtonText(), c.text);
        EXPECT_EQ (flow.pluginInputsCard.getTitle(), c.title);
    }
}

// Builds a 40-line report, long enough to need scrolling in a 100-pixel-high view.
TEST (DiagnosticsView, LaysOutOnlyWhileActiveAndPagesWithinTheReport)
{
    DiagnosticsView view;
    view.setSize (300, 100);
    juce::String report;
    for (int i = 0; i < 40; ++i)
        report << "Line " << i << " of the diagnostics report\n";
    view.setText (report);
    // `setText` before `active` is set leaves the content unlaid.
    EXPECT_EQ (view.content.getHeight(), 0) << "nothing is laid out while hidden";

    // Setting `active` does not lay out by itself; `resized` must run afterwards.
    view.active = true;
    view.resized();
    // 300 minus 11 for the scroll bar and 2 more leaves 287 pixels of content width.
    EXPECT_EQ (view.content.getWidth(), 300 - 11 - 2) << "a long report leaves room for the scroll bar";
    const auto maxY = view.content.getHeight() - 100;
    ASSERT_GT (maxY, 0);
    // End followed by Page Down must not scroll past the last page, so the position stays at
    // content height minus the 100-pixel view.
    view.keyPressed (juce::KeyPress (juce::KeyPress::endKey));
    view.keyPressed (juce::KeyPress (juce::KeyPress::pageDownKey));
    EXPECT_EQ (view.viewport.getViewPositionY(), maxY);
    view.keyPressed (juce::KeyPress (juce::KeyPress::homeKey));
    view.keyPressed (juce::KeyPress (juce::KeyPress::pageUpKey));
    EXPECT_EQ (view.viewport.getViewPositionY(), 0);
    // Keys other than the paging keys return false, so they pass on to other handlers.
    EXPECT_FALSE (view.keyPressed (juce::KeyPress ('a')));

    view.setText ("Short.");
    // A report shorter than the view fills it: 298 wide with no scroll bar, and the full 100 high.
    EXPECT_EQ (view.content.getBounds(), juce::Rectangle<int> (0, 0, 298, 100)) << "a short report uses the full width";
}

// The board needs the look-and-feel so that the `aqStyle` and `aqAccent` properties below change
// how buttons are drawn.
TEST (EditorGallery, WidgetsAndButtonStyles)
{
    ProductionLookAndFeel lookAndFeel;
    GalleryBoard board (480);
    board.setLookAndFeel (&lookAndFeel);

    juce::Component buttons;
    // Four rows of 36 pixels plus 14 leave room for the 44-pixel routing card in the last row,
    // which starts at 108 and ends at 152.
    buttons.setSize (464, 4 * 36 + 14);
    juce::OwnedArray<juce::TextButton> owned;
    const char* styles[] = { "", "secondary", "primary", "accentOutline", "neutralOutline", "link", "disclosure",
        "destructive", "sourceModeSegment", "sourceModeSegment", "routingCard", "primary" };
    for (int i = 0; i < 12; ++i)
    {
        auto* b = owned.add (new juce::TextButton (
            i == 10 ? "AUDIO LINKS\n6 channels" : (juce::String (styles[i]).isEmpty() ? "Default" : styles[i])));
        b->getProperties().set ("aqStyle", styles[i]);
        // Index 9 repeats the segment style switched on, next to index 8 switched off.
        if (i == 9)
            b->setToggleState (true, juce::dontSendNotification);
        if (i == 10)
            b->getProperties().set ("aqAccent", (juce::int64) 0xffa86cff);
        if (i == 11)
        {
            b->setButtonText ("primary (disabled)");
            b->setEnabled (false);
        }
        // Three columns 154 pixels apart hold 148-wide buttons. Index 10 is taller because its
        // text has two lines.
        b->setBounds ((i % 3) * 154, (i / 3) * 36, 148, i == 10 ? 44 : 30);
        buttons.addAndMakeVisible (b);
    }
    board.add (buttons,
        "Button styles: default, secondary, primary, accentOutline, neutralOutline, link, disclosure, "
        "destructive, segment off/on, routing card, disabled primary");

    juce::Component headers;
    headers.setSize (464, 30);
    SectionHeader h0 (0, "Input Device"), h1 (1, "Hosted Plug-in"), h2 (2, "MIDI Output"), h3 (3, "Routing");
    int x = 0;
    for (auto* h : { &h0, &h1, &h2, &h3 })
    {
        h->setBounds (x, 0, 116, 30);
        headers.addAndMakeVisible (h);
        x += 116;
    }
    board.add (headers, "Section headers");

    juce::Component lamps;
    lamps.setSize (464, 30);
    StatusIndicator green, amber, red;
    green.colour = juce::Colour (0xff63d77d);
    amber.colour = juce::Colour (0xffe9b84d);
    red.colour = juce::Colour (0xffef6b70);
    SourceModeSelectorFrame frame;
    frame.dividerX = 80;
    InputActivityIndicators activity;
    // Mixed readings, including one at level 0 below the threshold, so lit and dark lamps appear
    // together in the image.
    activity.update (activeWith ({ { 0.2f, 0, 1, true }, { 0, 0, 1, true }, { 0.5f, 0, 1, true } }), 0.0);
    InputActivityConfigurationButton gear;
    gear.expanded = true;
    green.setBounds (0, 0, 24, 24);
    amber.setBounds (28, 0, 24, 24);
    red.setBounds (56, 0, 24, 24);
    frame.setBounds (90, 0, 160, 30);
    activity.setBounds (260, 0, 100, 30);
    gear.setBounds (370, 0, 26, 26);
    for (juce::Component* c : { (juce::Component*) &green, (juce::Component*) &amber, (juce::Component*) &red,
             (juce::Component*) &frame, (juce::Component*) &activity, (juce::Component*) &gear })
        lamps.addAndMakeVisible (c);
    board.add (lamps, "Status lamps (every severity), source-mode frame, input activity, label button (open)");

    // The three flow states side by side. The unavailable one has a long interface name to show
    // how the card treats overflowing text.
    RoutingSignalFlow complete, silent, unavailable;
    complete.setSize (464, 70);
    silent.setSize (464, 70);
    unavailable.setSize (464, 62);
    complete.setState (8, 6, 2, 4, RoutingSignalFlow::State::Complete, "Interface", "Amp");
    silent.setState (8, 6, 0, 0, RoutingSignalFlow::State::OutputSilent, "Interface", "");
    unavailable.setState (
        0, 0, 0, 0, RoutingSignalFlow::State::InputDeviceUnavailable, "A very long interface name", "");
    board.add (complete, "Signal flow: complete");
    board.add (silent, "Signal flow: output silent");
    board.add (unavailable, "Signal flow: input device unavailable");

    DiagnosticsView diagnostics;
    diagnostics.setSize (464, 70);
    // The view must be active before `setText`, or its content stays unlaid and the snapshot shows
    // nothing.
    diagnostics.active = true;
    diagnostics.setText ("Zyk Quorvelin diagnostics\nDevice: Interface (8 channels)\nBridge: locked, 48000 Hz\n"
                         "Routing: 6/6 string channels connected\nHosted plug-in: Amp, loaded");
    board.add (diagnostics, "Diagnostics view");

    expectMatchesGolden (board, "editor-widgets");
    // Clears the board's reference to the look-and-feel before the locals are destroyed.
    board.setLookAndFeel (nullptr);
}

} // namespace
} // namespace audio_quorvelin
