#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace audio_quorvelin::test
{

/** Renders the component off screen, writes it as <name>.png into the build's gallery folder
    and compares it with the reviewed golden tests/ui/golden/<name>.png: a pixel differs when any
    channel is off by more than a small tolerance, and at most a few pixels in a thousand may
    differ. On failure a <name>-diff.png (differing pixels in red) is written beside the output.
    With ZQ_UPDATE_GOLDENS=1 in the environment the golden is (re)written instead. */
void expectMatchesGolden (juce::Component& component, const juce::String& name);

/** The same comparison of two images of one size (`name` names them in a failure). */
void expectImagesMatch (const juce::Image& actual, const juce::Image& expected, const juce::String& name);

/** Lays components out in a column on a dark backdrop, for one gallery image of many states. */
class GalleryBoard : public juce::Component
{
public:
    explicit GalleryBoard (int width);
    /** Adds the component below the previous one, at its current height, with a caption. */
    void add (juce::Component& component, const juce::String& caption, int width = -1);
    void paint (juce::Graphics&) override;

private:
    int nextY = 6;
    std::vector<std::pair<juce::Rectangle<int>, juce::String>> captions;
};

} // namespace audio_quorvelin::test
