/*
 * Tests of MidiOutputConfiguration validation and equality, and of how MidiEndpointIdentity
 * orders. The three helpers set only the fields a case needs, so a single rule is exercised at a
 * time. The validation table fixes both the outcome and the order of the rules. The virtual source
 * name is checked before any destination. Within one destination, identity comes before order, and
 * a duplicate identity is reported before a repeated order. Destinations are checked in storage
 * order, so the first failing one decides. Equality is checked to ignore how destinations are
 * stored while still counting every field.
 */
#include "midi/MidiOutputConfiguration.h"
#include "support/OutsideInput.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using ConfigurationCode = MidiOutputConfigurationErrorCode;

// The fields are given in the struct's aggregate order: identity, display name, enabled flag,
// order.
MidiPhysicalDestinationConfiguration destination (
    const juce::String& id, int order, bool enabled = true, const juce::String& name = "Port")
{
    return { id, name, enabled, order };
}

MidiOutputConfiguration withDestinations (std::vector<MidiPhysicalDestinationConfiguration> destinations)
{
    MidiOutputConfiguration configuration;
    configuration.physicalDestinations = std::move (destinations);
    return configuration;
}

// With no destinations, only the name rules can fail.
MidiOutputConfiguration named (const juce::String& name, bool enabled = true)
{
    MidiOutputConfiguration configuration;
    configuration.virtualOutputName = name;
    configuration.virtualOutputEnabled = enabled;
    return configuration;
}

TEST (MidiOutputConfiguration, DefaultsAndAllOutputsDisabled)
{
    const MidiOutputConfiguration defaults;
    EXPECT_TRUE (defaults.virtualOutputEnabled);
    EXPECT_EQ (defaults.virtualOutputName, "Zyk Quorvelin");
    EXPECT_TRUE (defaults.physicalDestinations.empty());

    const auto disabled = MidiOutputConfiguration::allOutputsDisabled();
    EXPECT_FALSE (disabled.virtualOutputEnabled);
    EXPECT_EQ (disabled.virtualOutputName, "Zyk Quorvelin");
    EXPECT_TRUE (disabled.physicalDestinations.empty());
    // The disabled configuration keeps the default name, passes validation, and carries an empty
    // message on success.
    EXPECT_TRUE (disabled.validate().succeeded());
    EXPECT_TRUE (disabled.validate().message.isEmpty());
}

TEST (MidiOutputConfiguration, ValidationCodesInRuleOrder)
{
    // The messages are compared verbatim, so any change to their wording fails these cases.
    const juce::String nameText = "The virtual MIDI source name must contain 1 to 128 safe characters.";
    const juce::String identityText = "A physical MIDI destination has an invalid persistent identity.";
    const juce::String duplicateText = "The MIDI output configuration contains a duplicate destination identity.";
    const juce::String orderText = "Physical MIDI destination order values must be unique and non-negative.";
    // Two UTF-8 bytes repeated 128 times give 256 bytes but 128 characters. The case expecting
    // success shows that the limit counts characters.
    const auto accented = juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")), 128);

    struct Case
    {
        const char* what;
        MidiOutputConfiguration configuration;
        ConfigurationCode code;
        juce::String message;
    };
    // The empty name fails even with the source disabled, so the name is validated whether or not
    // it is enabled. The malformed byte sequences are built with test::uncheckedText and must be
    // rejected.
    const Case cases[] = {
        { "empty name while disabled", named ("", false), ConfigurationCode::invalidVirtualSourceName, nameText },
        { "129 characters", named (juce::String::repeatedString ("a", 129)),
            ConfigurationCode::invalidVirtualSourceName, nameText },
        { "128 accented characters", named (accented), ConfigurationCode::none, {} },
        { "leading blank", named (" Zyk"), ConfigurationCode::invalidVirtualSourceName, nameText },
        { "trailing blank", named ("Zyk "), ConfigurationCode::invalidVirtualSourceName, nameText },
        { "line feed", named ("Zyk\nQuorvelin"), ConfigurationCode::invalidVirtualSourceName, nameText },
        { "delete character", named ("Zyk\x7f"), ConfigurationCode::invalidVirtualSourceName, nameText },
        { "name cut off after a lead byte", named (test::uncheckedText ("Zyk\xc3")),
            ConfigurationCode::invalidVirtualSourceName, nameText },
        { "identity with a stray continuation byte",
            withDestinations ({ destination (test::uncheckedText ("Port\x80"
                                                                  "A"),
                0) }),
            ConfigurationCode::invalidDestinationIdentity, identityText },
        { "identity holding an overlong NUL", withDestinations ({ destination (test::uncheckedText ("P\xc0\x80"), 0) }),
            ConfigurationCode::invalidDestinationIdentity, identityText },
        { "invalid name before invalid destination",
            [&] {
                // Empty identity, negative order and empty name together: the name error is the
                // one reported.
                auto c = withDestinations ({ destination ("", -1) });
                c.virtualOutputName = "";
                return c;
            }(),
            ConfigurationCode::invalidVirtualSourceName, nameText },
        { "empty identity", withDestinations ({ destination ("", 0) }), ConfigurationCode::invalidDestinationIdentity,
            identityText },
        { "identity with tab", withDestinations ({ destination ("a\tb", 0) }),
            ConfigurationCode::invalidDestinationIdentity, identityText },
        { "identity of 129", withDestinations ({ destination (juce::String::repeatedString ("x", 129), 0) }),
            ConfigurationCode::invalidDestinationIdentity, identityText },
        { "identity rule before order", withDestinations ({ destination ("", -1) }),
            ConfigurationCode::invalidDestinationIdentity, identityText },
        { "identities differing in case", withDestinations ({ destination ("port", 0), destination ("PORT", 1) }),
            ConfigurationCode::none, {} },
        { "same identity, one disabled", withDestinations ({ destination ("port", 0), destination ("port", 1, false) }),
            ConfigurationCode::duplicateDestinationIdentity, duplicateText },
        { "duplicate before repeated order", withDestinations ({ destination ("port", 3), destination ("port", 3) }),
            ConfigurationCode::duplicateDestinationIdentity, duplicateText },
        { "negative order", withDestinations ({ destination ("port", -1) }), ConfigurationCode::invalidDestinationOrder,
            orderText },
        { "repeated order", withDestinations ({ destination ("a", 3), destination ("b", 3) }),
            ConfigurationCode::invalidDestinationOrder, orderText },
        { "first failing destination decides",
            withDestinations ({ destination ("a", 0), destination ("b", -2), destination ("", 1) }),
            ConfigurationCode::invalidDestinationOrder, orderText },
        { "display name and enabled are not checked", withDestinations ({ destination ("a", 0, false, "\n") }),
            ConfigurationCode::none, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto validation = c.configuration.validate();
        EXPECT_EQ (validation.code, c.code);
        EXPECT_EQ (validation.message, c.message);
        // succeeded() must agree with the code being none.
        EXPECT_EQ (validation.succeeded(), c.code == ConfigurationCode::none);
    }
}

TEST (MidiOutputConfiguration, EqualityIgnoresDestinationStorageOrder)
{
    // Order values, not positions in the vector, decide equality. Swapping two destinations that
    // tie at order 5 still compares equal.
    const auto a = destination ("alpha", 1);
    const auto b = destination ("beta", 0);
    const auto sameOrderLow = destination ("aa", 5);
    const auto sameOrderHigh = destination ("zz", 5);

    EXPECT_EQ (withDestinations ({ a, b }), withDestinations ({ b, a }));
    EXPECT_EQ (withDestinations ({ sameOrderHigh, sameOrderLow }), withDestinations ({ sameOrderLow, sameOrderHigh }));

    // The display name, the enabled flag, the order and the number of destinations each make
    // configurations unequal, as do the virtual name and its enabled flag.
    auto renamed = b;
    renamed.lastKnownDisplayName = "Other";
    EXPECT_NE (withDestinations ({ a, b }), withDestinations ({ renamed, a }));

    auto disabled = b;
    disabled.enabled = false;
    EXPECT_NE (withDestinations ({ a, b }), withDestinations ({ a, disabled }));

    auto moved = b;
    moved.order = 7;
    EXPECT_NE (withDestinations ({ a, b }), withDestinations ({ a, moved }));

    EXPECT_NE (withDestinations ({ a, b }), withDestinations ({ a }));
    EXPECT_NE (named ("One"), named ("Two"));
    EXPECT_NE (named ("One", true), named ("One", false));
}

TEST (MidiEndpointIdentity, OrdersByKindThenIdentifier)
{
    const MidiEndpointIdentity virtualZ { MidiEndpointKind::applicationVirtualSource, "z" };
    const MidiEndpointIdentity physicalA { MidiEndpointKind::physicalOutput, "a" };
    const MidiEndpointIdentity physicalB { MidiEndpointKind::physicalOutput, "b" };

    // Kind compares before identifier, so the virtual source named "z" sorts before the physical
    // "a".
    EXPECT_LT (virtualZ, physicalA);
    EXPECT_LT (physicalA, physicalB);
    EXPECT_FALSE (physicalA < physicalA);
    EXPECT_EQ (physicalA, (MidiEndpointIdentity { MidiEndpointKind::physicalOutput, "a" }));
    EXPECT_NE (physicalA, (MidiEndpointIdentity { MidiEndpointKind::applicationVirtualSource, "a" }));

    // Descriptor equality also covers the fourth field, owner.
    const MidiEndpointDescriptor descriptor { MidiEndpointKind::physicalOutput, "id", "Name", "" };
    auto other = descriptor;
    EXPECT_EQ (descriptor, other);
    other.owner = "Zyk Quorvelin";
    EXPECT_FALSE (descriptor == other);
}

} // namespace
} // namespace audio_quorvelin
