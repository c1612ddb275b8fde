/*
 * Tests the component registry behind AudioComponentFindNext and the AudioComponentGet* queries,
 * where components are registered, searched for by description, read back and removed. The
 * fixture's add helper registers each unit under maker 'Zqfx' with a chosen type, subtype and
 * flags. TearDown empties the whole registry, so each test starts with nothing registered. findAll
 * walks a search by passing each component it finds back in as the starting point of the next
 * search, until the search returns null.
 */
#include "audiocomponent/AudioComponentRegistry.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <string>
#include <vector>

namespace audio_quorvelin::audiocomponent
{
namespace
{
struct RegistryTest : ::testing::Test
{
    void TearDown() override { unregisterAllAudioComponents(); }

    // Each code must be a four-character literal, since the array parameter also takes the
    // terminator. A null name registers the unit with no name at all.
    AudioComponent add (
        const char (&type)[5], const char (&subtype)[5], UInt32 flags = 0, const char* name = "Maker: Unit")
    {
        return registerAudioComponent ({
            .description = { fourCharCode (type), fourCharCode (subtype), fourCharCode ("Zqfx"), flags, 0 },
            .name = name != nullptr ? std::optional<std::string> (name) : std::nullopt,
        });
    }

    static std::vector<AudioComponent> findAll (const AudioComponentDescription& wanted)
    {
        std::vector<AudioComponent> found;
        // A search from nullptr starts at the first registered component, and each later call
        // resumes after the component it is given.
        for (auto c = AudioComponentFindNext (nullptr, &wanted); c != nullptr; c = AudioComponentFindNext (c, &wanted))
            found.push_back (c);
        return found;
    }
};

TEST_F (RegistryTest, FindNextTreatsZeroFieldsAsWildcardsAndComparesFlagsUnderTheMask)
{
    const auto effect = add ("aufx", "Gain");
    const auto v3 = add ("aufx", "Dlay", kAudioComponentFlag_IsV3AudioUnit);
    const auto synth = add ("aumu", "Gain", kAudioComponentFlag_SandboxSafe);
    const auto maker = fourCharCode ("Zqfx");

    struct Case
    {
        const char* what;
        AudioComponentDescription wanted;
        std::vector<AudioComponent> expected;
    };
    // Zero fields in the wanted description match anything, and flags are compared only in the
    // bits set in the mask. For example, "v3 flag clear" has mask IsV3 and flags 0, so it keeps
    // effect and synth; synth's SandboxSafe bit lies outside the mask and is ignored.
    const Case cases[] = {
        { "everything, in registration order", {}, { effect, v3, synth } },
        { "by type", { kAudioUnitType_Effect, 0, 0, 0, 0 }, { effect, v3 } },
        { "by subtype", { 0, fourCharCode ("Gain"), 0, 0, 0 }, { effect, synth } },
        { "exact", { kAudioUnitType_MusicDevice, fourCharCode ("Gain"), maker, 0, 0 }, { synth } },
        { "flags ignored without a mask", { 0, 0, 0, kAudioComponentFlag_IsV3AudioUnit, 0 }, { effect, v3, synth } },
        { "v3 flag set", { 0, 0, 0, kAudioComponentFlag_IsV3AudioUnit, kAudioComponentFlag_IsV3AudioUnit }, { v3 } },
        { "v3 flag clear", { 0, 0, 0, 0, kAudioComponentFlag_IsV3AudioUnit }, { effect, synth } },
        { "another maker", { 0, 0, fourCharCode ("Othr"), 0, 0 }, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (findAll (c.wanted), c.expected) << c.what;

    unregisterAudioComponent (v3);
    EXPECT_EQ (findAll ({}), (std::vector<AudioComponent> { effect, synth })) << "a removed component is not found";
    // The removed handle still marks its place in registration order, so a search resumed from it
    // goes on to synth.
    EXPECT_EQ (AudioComponentFindNext (v3, &cases[0].wanted), synth) << "a search goes on past a removed component";
}

TEST_F (RegistryTest, ReadsDescriptionVersionAndNameAndFailsForRemovedOrUnreadableComponents)
{
    // The mask of 0xff is given on purpose, so that the later check can show it is not read back.
    AudioComponentRegistration registration {
        .description = { kAudioUnitType_Effect, fourCharCode ("Gain"), fourCharCode ("Zqfx"), 2, 0xff },
        .version = 0x00010203,
        .name = "ZQ Fixtures: ZQ Gain",
    };
    const auto component = registerAudioComponent (registration);

    AudioComponentDescription description;
    ASSERT_EQ (AudioComponentGetDescription (component, &description), noErr);
    EXPECT_EQ (description.componentSubType, fourCharCode ("Gain"));
    EXPECT_EQ (description.componentFlags, 2u);
    EXPECT_EQ (description.componentFlagsMask, 0u) << "a component's own description has no mask";
    UInt32 version = 0;
    ASSERT_EQ (AudioComponentGetVersion (component, &version), noErr);
    EXPECT_EQ (version, 0x00010203u);
    CFStringRef name = nullptr;
    ASSERT_EQ (AudioComponentCopyName (component, &name), noErr);
    EXPECT_STREQ (CFStringGetCStringPtr (name, kCFStringEncodingUTF8), "ZQ Fixtures: ZQ Gain");
    CFRelease (name);

    // The same registration is reused to make a second component whose description and version
    // can't be read and which has no name. The loop then checks that a removed handle, this
    // unreadable one and a null handle all fail every query and all fail to instantiate.
    registration.descriptionUnreadable = true;
    registration.versionUnreadable = true;
    registration.name.reset();
    const auto unreadable = registerAudioComponent (registration);
    unregisterAudioComponent (component);
    for (const auto c : { component, unreadable, AudioComponent {} })
    {
        EXPECT_NE (AudioComponentGetDescription (c, &description), noErr);
        EXPECT_NE (AudioComponentGetVersion (c, &version), noErr);
        EXPECT_NE (AudioComponentCopyName (c, &name), noErr);
        EXPECT_EQ (instantiateAudioComponent (c), nullptr);
    }
}

} // namespace
} // namespace audio_quorvelin::audiocomponent
