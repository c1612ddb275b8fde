#pragma once

// The audio component registry, as this build sees it. On macOS these calls go to the
// system; here they reach an in-process stand-in whose components tests register,
// each with the processor that instantiating it makes. Callers use only the names
// below, so the same scanning code runs on either.

#include "corefoundation/CoreFoundation.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace juce
{
class AudioProcessor;
} // namespace juce

namespace audio_quorvelin::audiocomponent
{
using OSStatus = std::int32_t;
using OSType = std::uint32_t;
using UInt32 = std::uint32_t;

struct OpaqueAudioComponent;
using AudioComponent = OpaqueAudioComponent*;

struct AudioComponentDescription
{
    OSType componentType = 0;
    OSType componentSubType = 0;
    OSType componentManufacturer = 0;
    UInt32 componentFlags = 0;
    UInt32 componentFlagsMask = 0;
};

constexpr OSType fourCharCode (const char (&code)[5]) noexcept
{
    return (OSType (std::uint8_t (code[0])) << 24) | (OSType (std::uint8_t (code[1])) << 16) |
        (OSType (std::uint8_t (code[2])) << 8) | OSType (std::uint8_t (code[3]));
}

inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus kAudio_ParamError = -50;
inline constexpr OSStatus kAudioComponentErr_InstanceInvalidated = -66749;

inline constexpr OSType kAudioUnitType_Effect = fourCharCode ("aufx");
inline constexpr OSType kAudioUnitType_MusicEffect = fourCharCode ("aumf");
inline constexpr OSType kAudioUnitType_Generator = fourCharCode ("augn");
inline constexpr OSType kAudioUnitType_MIDIProcessor = fourCharCode ("aumi");
inline constexpr OSType kAudioUnitType_MusicDevice = fourCharCode ("aumu");
inline constexpr OSType kAudioUnitType_Mixer = fourCharCode ("aumx");
inline constexpr OSType kAudioUnitType_Panner = fourCharCode ("aupn");

inline constexpr UInt32 kAudioComponentFlag_Unsearchable = 1;
inline constexpr UInt32 kAudioComponentFlag_SandboxSafe = 2;
inline constexpr UInt32 kAudioComponentFlag_IsV3AudioUnit = 4;
inline constexpr UInt32 kAudioComponentFlag_RequiresAsyncInstantiation = 8;

/** The next component after `component` (null: the first) that matches `description`:
    a zero type, subtype or manufacturer matches any, and the flags must agree in the
    bits of the description's flags mask. Null when there is none. */
AudioComponent AudioComponentFindNext (AudioComponent component, const AudioComponentDescription* description);
OSStatus AudioComponentGetDescription (AudioComponent component, AudioComponentDescription* description);
OSStatus AudioComponentGetVersion (AudioComponent component, UInt32* version);
/** The component's name, "Manufacturer: Name" by convention; the caller releases it. */
OSStatus AudioComponentCopyName (AudioComponent component, CFStringRef* name);

/** The stand-in's side that has no system counterpart: what tests register. */
struct AudioComponentRegistration
{
    AudioComponentDescription description; // its flags mask is ignored
    UInt32 version = 0x00010000;
    /** Null gives a component whose name cannot be read. Initialise it or emplace() it: GCC 12
        at -O1 takes assigning text to an empty optional string for a read of an uninitialised one. */
    std::optional<std::string> name;
    /** Makes the component's processor; null gives a component that cannot be instantiated. */
    std::function<std::unique_ptr<juce::AudioProcessor>()> makeProcessor;
    /** Makes AudioComponentGetDescription and AudioComponentGetVersion fail for it. */
    bool descriptionUnreadable = false;
    bool versionUnreadable = false;
};

/** Adds a component; later components come after earlier ones in every search. */
AudioComponent registerAudioComponent (AudioComponentRegistration registration);
/** Removes a component, as uninstalling it would; its handle then fails every call. */
void unregisterAudioComponent (AudioComponent component);
/** Removes every component. */
void unregisterAllAudioComponents();
/** A new processor of the component, or null when it is gone or has no maker. */
std::unique_ptr<juce::AudioProcessor> instantiateAudioComponent (AudioComponent component);

} // namespace audio_quorvelin::audiocomponent
