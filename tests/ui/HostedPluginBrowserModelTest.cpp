#include "ui/HostedPluginBrowserModel.h"
#include "BrowserFixtures.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using namespace test;
using BrowserModel = HostedPluginBrowserModel;
using Compatibility = BrowserModel::CompatibilityState;

/** "<none>", "# Group", a plug-in's name ("!" when unavailable), or "(placeholder text)". */
std::vector<juce::String> modelRowTexts (const BrowserModel& model)
{
    std::vector<juce::String> texts;
    for (const auto& row : model.getRows())
        texts.push_back (row.noPlugin ? juce::String ("<none>")
                : row.placeholder     ? "(" + row.text + ")"
                : ! row.entry         ? "# " + row.text
                : row.available       ? row.entry->name
                                      : row.entry->name + "!");
    return texts;
}

/** Amp (AudioUnit) compatible, Chorus incompatible, Bass Synth compatible, Echo ("AU") untested;
    favourites picked in the order Bass Synth, Amp, then Vintage, which is no longer installed. */
void fillWithFixture (BrowserModel& model)
{
    const auto amp = plugin ("Amp", "Acme", "AudioUnit"), chorus = plugin ("Chorus", "Acme", "VST3"),
               bass = plugin ("Bass Synth", "Zeta", "VST3"), echo = plugin ("Echo", "Zeta", "AU");
    model.setInventory ({ echo, bass, chorus, amp });
    model.recordCompatibilityEvidence (amp, Compatibility::Compatible);
    model.recordCompatibilityEvidence (bass, Compatibility::Compatible);
    model.recordCompatibilityEvidence (chorus, Compatibility::Incompatible);
    for (const auto& favourite : { bass, amp, plugin ("Vintage", "Acme", "VST3") })
        model.toggleFavourite (favourite);
}

TEST (HostedPluginBrowserModel, SearchAndFiltersChooseTheRowsAndFavouritesComeFirstInListOrder)
{
    using Format = BrowserModel::FormatFilter;
    using Shown = BrowserModel::CompatibilityFilter;
    struct Case
    {
        const char* search;
        Format format;
        Shown shown;
        std::vector<juce::String> rows;
    };
    const Case cases[] = {
        { "", Format::AnyFormat, Shown::All,
            { "<none>", "# Favourites", "Amp", "Vintage!", "Bass Synth", "# Acme", "Amp", "Chorus", "# Zeta",
                "Bass Synth", "Echo" } },
        // Only confirmed plug-ins: the incompatible, the untested and the uninstalled one go.
        { "", Format::AnyFormat, Shown::CompatibleOnly,
            { "<none>", "# Favourites", "Amp", "Bass Synth", "# Acme", "Amp", "# Zeta", "Bass Synth" } },
        // "AU" is an Audio Unit too.
        { "", Format::AudioUnit, Shown::All, { "<none>", "# Favourites", "Amp", "# Acme", "Amp", "# Zeta", "Echo" } },
        { "", Format::Vst3, Shown::All,
            { "<none>", "# Favourites", "Vintage!", "Bass Synth", "# Acme", "Chorus", "# Zeta", "Bass Synth" } },
        // The search matches a manufacturer, a name or a format, ignoring case and outer spaces.
        { "zeta", Format::AnyFormat, Shown::All,
            { "<none>", "# Favourites", "Bass Synth", "# Zeta", "Bass Synth", "Echo" } },
        { "  cHoRuS ", Format::AnyFormat, Shown::All, { "<none>", "# Acme", "Chorus" } },
        { "unit", Format::AnyFormat, Shown::All, { "<none>", "# Favourites", "Amp", "# Acme", "Amp" } },
        // Nothing left: the placeholder says whether the compatibility filter is the reason.
        { "vst", Format::AudioUnit, Shown::All, { "<none>", "(No matching plug-ins)" } },
        { "chorus", Format::AnyFormat, Shown::CompatibleOnly,
            { "<none>", "(No compatible plug-ins confirmed. Choose All to try one.)" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("search \"") + c.search + "\", format " + juce::String ((int) c.format) +
            ", compatibility " + juce::String ((int) c.shown));
        BrowserModel model (nullptr);
        fillWithFixture (model);
        model.setSearchText (c.search);
        model.setFormatFilter (c.format);
        model.setCompatibilityFilter (c.shown);
        EXPECT_EQ (modelRowTexts (model), c.rows);
    }
}

// A view refreshes its list only when a change says it rebuilt the rows.
TEST (HostedPluginBrowserModel, AChangeSaysWhetherItRebuiltTheRows)
{
    BrowserModel model (nullptr);
    const auto amp = plugin ("Amp", "Acme", "VST3");
    auto newerAmp = amp;
    newerAmp.version = "2.0";
    EXPECT_TRUE (model.setInventory ({ amp }));
    EXPECT_FALSE (model.setInventory ({ amp })) << "the same inventory";
    EXPECT_TRUE (model.setInventory ({ newerAmp })) << "a new version";
    EXPECT_TRUE (model.setCompatibilityFilter (BrowserModel::CompatibilityFilter::All));
    EXPECT_FALSE (model.setCompatibilityFilter (BrowserModel::CompatibilityFilter::All));
    EXPECT_TRUE (model.setFormatFilter (BrowserModel::FormatFilter::Vst3));
    EXPECT_FALSE (model.setFormatFilter (BrowserModel::FormatFilter::Vst3));
    EXPECT_FALSE (model.clearCompatibilityEvidence()) << "no evidence yet";
    EXPECT_TRUE (model.recordCompatibilityEvidence (newerAmp, Compatibility::Compatible));
    EXPECT_FALSE (model.recordCompatibilityEvidence (newerAmp, Compatibility::Compatible));
    EXPECT_TRUE (model.clearCompatibilityEvidence());
    EXPECT_EQ (model.firstRowOf (amp), 2) << "any version of the plug-in, below its manufacturer's header";
}

} // namespace
} // namespace audio_quorvelin
