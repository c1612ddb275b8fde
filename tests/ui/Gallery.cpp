/*
 * Golden-image checks for UI tests, plus the `GalleryBoard` that stacks captioned components into
 * one image. `expectMatchesGolden` snapshots a component and always writes it to the output
 * directory. It then either replaces the golden, when ZQ_UPDATE_GOLDENS is "1", or compares
 * against it with `expectImagesMatch`. The comparison tolerates small per-channel differences and
 * a small share of differing pixels. On failure it writes a diff image beside the output.
 */
#include "Gallery.h"

#include "ui/UiTypography.h"

#include <gtest/gtest.h>

namespace audio_quorvelin::test
{
namespace
{
// A pixel differs only if some channel, alpha included, moves by more than 40 of 255.
constexpr int channelTolerance = 40;
// Up to 0.3 % of pixels may differ. For example, a 480 by 1000 image allows 1440.
constexpr double allowedDifferingFraction = 0.003;

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    // `FileOutputStream` appends to an existing file, so the old file is deleted first to avoid
    // keeping a stale tail.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

bool pixelsDiffer (juce::Colour a, juce::Colour b)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) > channelTolerance ||
        std::abs ((int) a.getGreen() - (int) b.getGreen()) > channelTolerance ||
        std::abs ((int) a.getBlue() - (int) b.getBlue()) > channelTolerance ||
        std::abs ((int) a.getAlpha() - (int) b.getAlpha()) > channelTolerance;
}
} // namespace

void expectMatchesGolden (juce::Component& component, const juce::String& name)
{
    // The snapshot is taken at scale 1 and converted to ARGB, so its pixels compare directly with
    // the loaded PNG.
    const auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f)
                           .convertedToFormat (juce::Image::ARGB);
    const juce::File output (juce::String (ZQ_UI_OUTPUT_DIR) + "/" + name + ".png");
    ASSERT_TRUE (writePng (image, output)) << output.getFullPathName();

    const juce::File golden (juce::String (ZQ_UI_GOLDEN_DIR) + "/" + name + ".png");
    // In update mode the golden is overwritten and no comparison runs, so the test passes whatever
    // was drawn.
    if (juce::SystemStats::getEnvironmentVariable ("ZQ_UPDATE_GOLDENS", {}) == "1")
    {
        ASSERT_TRUE (writePng (image, golden));
        return;
    }
    ASSERT_TRUE (golden.existsAsFile()) << "no golden for " << name << "; review " << output.getFullPathName()
                                        << " and run with ZQ_UPDATE_GOLDENS=1";
    expectImagesMatch (image, juce::ImageFileFormat::loadFrom (golden), name);
}

void expectImagesMatch (const juce::Image& actual, const juce::Image& expectedImage, const juce::String& name)
{
    const auto image = actual.convertedToFormat (juce::Image::ARGB);
    const auto expected = expectedImage.convertedToFormat (juce::Image::ARGB);
    // A size change ends the comparison, since pixel coordinates would no longer line up.
    ASSERT_EQ (expected.getBounds(), image.getBounds()) << name << ": the size changed";

    juce::Image diff (juce::Image::ARGB, image.getWidth(), image.getHeight(), true);
    int differing = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto a = image.getPixelAt (x, y), b = expected.getPixelAt (x, y);
            const bool differs = pixelsDiffer (a, b);
            differing += differs ? 1 : 0;
            // Differing pixels show in red. Others are kept at a quarter of their alpha, so the
            // red stands out against the drawing.
            diff.setPixelAt (x, y, differs ? juce::Colours::red : a.withMultipliedAlpha (0.25f));
        }
    // The allowance is truncated, so a tiny image may allow zero differing pixels.
    const auto allowed = (int) (allowedDifferingFraction * image.getWidth() * image.getHeight());
    if (differing > allowed)
    {
        const juce::File diffFile (juce::String (ZQ_UI_OUTPUT_DIR) + "/" + name + "-diff.png");
        writePng (diff, diffFile);
        ADD_FAILURE() << name << ": " << differing << " pixels differ from the golden (at most " << allowed
                      << " may); see " << diffFile.getFullPathName();
    }
}

// Starts 6 pixels high; `add` grows the board to fit each component.
GalleryBoard::GalleryBoard (int width) { setSize (width, 6); }

// Each entry takes a 14-pixel caption, a 2-pixel gap, the component at its own height and an
// 8-pixel gap. A 70-high component added at y N sets the next entry at N + 94. A negative width
// fills the board minus 8-pixel margins on both sides.
void GalleryBoard::add (juce::Component& component, const juce::String& caption, int width)
{
    captions.push_back ({ { 8, nextY, getWidth() - 16, 14 }, caption });
    nextY += 16;
    addAndMakeVisible (component);
    component.setBounds (8, nextY, width < 0 ? getWidth() - 16 : width, component.getHeight());
    nextY += component.getHeight() + 8;
    setSize (getWidth(), nextY);
}

void GalleryBoard::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0d1116));
    g.setFont (UiTypography::font (11.0f, UiTypography::Weight::Regular));
    g.setColour (juce::Colours::grey);
    // Only the captions are drawn here; the added child components paint themselves on top of the
    // background.
    for (const auto& [area, caption] : captions)
        g.drawText (caption, area, juce::Justification::centredLeft, true);
}

} // namespace audio_quorvelin::test
