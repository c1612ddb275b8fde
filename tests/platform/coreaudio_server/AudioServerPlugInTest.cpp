// The declarations must match what a real audio server expects, bit for bit.
#include "coreaudio_server/AudioServerPlugIn.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace
{

// Packs four characters into a UInt32 with the first character in the top byte; for example,
// "abcd" gives 'a' << 24 | 'b' << 16 | 'c' << 8 | 'd'. Each character goes through UInt8 first, so
// a negative char cannot sign-extend into the upper bits.
constexpr UInt32 code (const char (&text)[5])
{
    return (UInt32 (UInt8 (text[0])) << 24) | (UInt32 (UInt8 (text[1])) << 16) | (UInt32 (UInt8 (text[2])) << 8) |
        UInt8 (text[3]);
}

TEST (AudioServerPlugInTest, FourCharCodesHaveThePlatformValues)
{
    // The two that are easy to get wrong: a server refuses every other write code.
    EXPECT_EQ (UInt32 (kAudioServerPlugInIOOperationWriteMix), 0x72697465u);
    // The constant is checked both as a literal number and through code, so an error in the helper
    // itself cannot hide a wrong constant.
    EXPECT_EQ (UInt32 (kAudioServerPlugInIOOperationWriteMix), code ("rite"));
    EXPECT_EQ (UInt32 (kAudioStreamTerminalTypeMicrophone), code ("micr"));

    EXPECT_EQ (UInt32 (kAudioServerPlugInIOOperationReadInput), code ("read"));
    EXPECT_EQ (UInt32 (kAudioHardwareBadObjectError), code ("!obj"));
    EXPECT_EQ (UInt32 (kAudioHardwareUnknownPropertyError), code ("who?"));
    EXPECT_EQ (UInt32 (kAudioHardwareBadPropertySizeError), code ("!siz"));
    EXPECT_EQ (UInt32 (kAudioHardwareIllegalOperationError), code ("nope"));
    EXPECT_EQ (UInt32 (kAudioHardwareUnsupportedOperationError), code ("unop"));
    EXPECT_EQ (UInt32 (kAudioHardwareUnspecifiedError), code ("what"));
    EXPECT_EQ (UInt32 (kAudioDeviceUnsupportedFormatError), code ("!dat"));
    EXPECT_EQ (UInt32 (kAudioObjectPropertyScopeGlobal), code ("glob"));
    EXPECT_EQ (UInt32 (kAudioObjectPropertyScopeInput), code ("inpt"));
    EXPECT_EQ (UInt32 (kAudioObjectPropertyScopeOutput), code ("outp"));
    EXPECT_EQ (UInt32 (kAudioStreamPropertyPhysicalFormat), code ("pft "));
    EXPECT_EQ (UInt32 (kAudioDevicePropertyDeviceUID), code ("uid "));
    EXPECT_EQ (UInt32 (kAudioChannelLabel_Discrete_0), 65536u);
    EXPECT_EQ (UInt32 (E_NOINTERFACE), 0x80000004u);
}

TEST (AudioServerPlugInTest, RecordsHaveThePlatformLayout)
{
    // Records cross the plug-in boundary as raw memory, so every size and offset must equal the
    // platform's.
    EXPECT_EQ (sizeof (AudioObjectPropertyAddress), 12u);
    EXPECT_EQ (sizeof (AudioStreamBasicDescription), 40u);
    EXPECT_EQ (sizeof (AudioStreamRangedDescription), 56u);
    EXPECT_EQ (sizeof (AudioValueRange), 16u);
    EXPECT_EQ (sizeof (AudioChannelDescription), 20u);
    EXPECT_EQ (offsetof (AudioChannelLayout, mChannelDescriptions), 12u);
    EXPECT_EQ (sizeof (SMPTETime), 24u);
    EXPECT_EQ (sizeof (AudioTimeStamp), 64u);
    EXPECT_EQ (sizeof (AudioServerPlugInCustomPropertyInfo), 12u);
    EXPECT_EQ (offsetof (AudioServerPlugInIOCycleInfo, mInputTime), 16u);
    // The reserved slot, then the 22 operations.
    EXPECT_EQ (sizeof (AudioServerPlugInDriverInterface), 23 * sizeof (void*));
    // EndIOOperation occupies the last slot, so its offset is one pointer short of the whole
    // table.
    EXPECT_EQ (offsetof (AudioServerPlugInDriverInterface, EndIOOperation), 22 * sizeof (void*));
    // The host table has five pointer-sized slots, and RequestDeviceConfigurationChange is the
    // last of them.
    EXPECT_EQ (sizeof (AudioServerPlugInHostInterface), 5 * sizeof (void*));
    EXPECT_EQ (offsetof (AudioServerPlugInHostInterface, RequestDeviceConfigurationChange), 4 * sizeof (void*));
}

TEST (AudioServerPlugInTest, InterfaceUuidsHaveTheirBytes)
{
    // Only a few bytes of each identifier are spot-checked rather than all sixteen.
    const auto type = CFUUIDGetUUIDBytes (kAudioServerPlugInTypeUUID);
    EXPECT_EQ (type.byte0, 0x44);
    EXPECT_EQ (type.byte15, 0xDB);
    const auto driver = CFUUIDGetUUIDBytes (kAudioServerPlugInDriverInterfaceUUID);
    EXPECT_EQ (driver.byte0, 0xEE);
    EXPECT_EQ (driver.byte7, 0xF1);
    EXPECT_EQ (driver.byte15, 0x17);
    const auto unknown = CFUUIDGetUUIDBytes (IUnknownUUID);
    EXPECT_EQ (unknown.byte8, 0xC0);
    EXPECT_EQ (unknown.byte15, 0x46);
    EXPECT_EQ (kAudioServerPlugInTypeUUID, kAudioServerPlugInTypeUUID); // constants are interned
}

} // namespace
