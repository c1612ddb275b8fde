/*
 * Declares the Core Audio property interface that device code calls, with types, constants and
 * function names matching the system's so the same code compiles on either back end. Every
 * constant is a compile-time packed four-character code built by fourCharCode. A property is named
 * by an AudioObjectPropertyAddress of selector, scope and element, and is sized, read, written or
 * listened to through the AudioObject functions. String values arrive as AudioStringRef references
 * that are converted with audioStringToJuce and then released. Listeners are shared_ptr-held
 * functions, and removal matches them by pointer.
 */
#pragma once

// The Core Audio hardware property interface, as this build sees it. On macOS these
// calls go to the system; on other platforms they reach the in-process stand-in of
// ScriptedCoreAudioHardware.h, whose devices tests script. Callers only ever use the
// names below, so the same device code runs on either.

#include <cstdint>
#include <functional>
#include <memory>

namespace juce
{
class String;
}

namespace audio_quorvelin::coreaudio
{
using OSStatus = std::int32_t;
using AudioObjectID = std::uint32_t;
using AudioObjectPropertySelector = std::uint32_t;
using AudioObjectPropertyScope = std::uint32_t;
using AudioObjectPropertyElement = std::uint32_t;

// Packs four characters big-endian, with the first character in the top byte: "abcd" gives
// 0x61626364. Each char goes through uint8_t first, so a byte above 0x7F is not sign-extended into
// the higher bits.
constexpr std::uint32_t fourCharCode (const char (&code)[5]) noexcept
{
    return (std::uint32_t (std::uint8_t (code[0])) << 24) | (std::uint32_t (std::uint8_t (code[1])) << 16) |
        (std::uint32_t (std::uint8_t (code[2])) << 8) | std::uint32_t (std::uint8_t (code[3]));
}

// Status codes.
inline constexpr OSStatus noErr = 0;
// Error codes are packed four-character codes converted to OSStatus, so each is nonzero; a caller
// tests a result against noErr rather than testing its sign.
inline constexpr OSStatus kAudioHardwareUnspecifiedError = OSStatus (fourCharCode ("what"));
inline constexpr OSStatus kAudioHardwareUnknownPropertyError = OSStatus (fourCharCode ("who?"));
inline constexpr OSStatus kAudioHardwareBadPropertySizeError = OSStatus (fourCharCode ("!siz"));
inline constexpr OSStatus kAudioHardwareIllegalOperationError = OSStatus (fourCharCode ("nope"));
inline constexpr OSStatus kAudioHardwareBadObjectError = OSStatus (fourCharCode ("!obj"));
inline constexpr OSStatus kAudioHardwareUnsupportedOperationError = OSStatus (fourCharCode ("unop"));

// Objects, scopes and elements.
inline constexpr AudioObjectID kAudioObjectUnknown = 0;
// The system object is the root from which kAudioHardwarePropertyDevices lists the device IDs,
// while ID 0 names no object.
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = fourCharCode ("glob");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = fourCharCode ("inpt");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput = fourCharCode ("outp");
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;

// Selectors.
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDevices = fourCharCode ("dev#");
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyName = fourCharCode ("lnam");
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyElementName = fourCharCode ("lchn");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceUID = fourCharCode ("uid ");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamConfiguration = fourCharCode ("slay");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyNominalSampleRate = fourCharCode ("nsrt");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyAvailableNominalSampleRates = fourCharCode ("nsr#");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferFrameSizeRange = fourCharCode ("fsz#");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferFrameSize = fourCharCode ("fsiz");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyLatency = fourCharCode ("ltnc");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertySafetyOffset = fourCharCode ("saft");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreams = fourCharCode ("stm#");
// Has the same code as kAudioDevicePropertyLatency; which one is meant follows from the object the
// address goes to, a device or one of its streams.
inline constexpr AudioObjectPropertySelector kAudioStreamPropertyLatency = fourCharCode ("ltnc");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyHogMode = fourCharCode ("oink");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsRunningSomewhere = fourCharCode ("gone");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsAlive = fourCharCode ("livn");

// Names one property: mSelector picks it, mScope picks the global, input or output side, and
// mElement picks the element, with 0 as the main one. For a global property on the main element
// only the selector needs filling in.
struct AudioObjectPropertyAddress
{
    AudioObjectPropertySelector mSelector = 0;
    AudioObjectPropertyScope mScope = kAudioObjectPropertyScopeGlobal;
    AudioObjectPropertyElement mElement = kAudioObjectPropertyElementMain;
};

struct AudioValueRange
{
    double mMinimum = 0.0;
    double mMaximum = 0.0;
};

// One buffer of interleaved channels. mDataByteSize counts bytes, not frames, so 2 float channels
// of 128 frames hold 1024.
struct AudioBuffer
{
    std::uint32_t mNumberChannels = 0;
    std::uint32_t mDataByteSize = 0;
    void* mData = nullptr;
};

/** Variable length: mNumberBuffers entries follow, as in the system's layout. */
struct AudioBufferList
{
    std::uint32_t mNumberBuffers = 0;
    // Declared with a single entry; a list of n buffers must be allocated with room for n entries,
    // and any index above 0 reads that extra room.
    AudioBuffer mBuffers[1];
};

/** A string property's value: an owned reference that the reader must release. */
struct AudioStringObject;
using AudioStringRef = const AudioStringObject*;
// Each reference read from a string property is passed to audioStringRelease once it has been
// converted here.
juce::String audioStringToJuce (AudioStringRef string);
void audioStringRelease (AudioStringRef string) noexcept;

/** A listener block. Its identity (the pointer) is what removal matches, as a copied
    block's address is on the system. */
using AudioObjectPropertyListenerFunction = std::function<void (std::uint32_t, const AudioObjectPropertyAddress*)>;
using AudioObjectPropertyListenerBlock = std::shared_ptr<const AudioObjectPropertyListenerFunction>;
using DispatchQueue = void*;

bool AudioObjectHasProperty (AudioObjectID object, const AudioObjectPropertyAddress* address);
OSStatus AudioObjectIsPropertySettable (
    AudioObjectID object, const AudioObjectPropertyAddress* address, bool* outIsSettable);
// Used before AudioObjectGetPropertyData for variable-length values such as device or stream
// lists: the byte size divided by the element size gives the count.
OSStatus AudioObjectGetPropertyDataSize (AudioObjectID object, const AudioObjectPropertyAddress* address,
    std::uint32_t qualifierSize, const void* qualifier, std::uint32_t* outSize);
// ioSize carries the buffer's capacity in and the number of bytes written out.
OSStatus AudioObjectGetPropertyData (AudioObjectID object, const AudioObjectPropertyAddress* address,
    std::uint32_t qualifierSize, const void* qualifier, std::uint32_t* ioSize, void* outData);
OSStatus AudioObjectSetPropertyData (AudioObjectID object, const AudioObjectPropertyAddress* address,
    std::uint32_t qualifierSize, const void* qualifier, std::uint32_t dataSize, const void* data);
// Removal needs the same shared_ptr that was added, not merely an equal function, so a caller
// keeps the block it registered.
OSStatus AudioObjectAddPropertyListenerBlock (AudioObjectID object, const AudioObjectPropertyAddress* address,
    DispatchQueue queue, AudioObjectPropertyListenerBlock block);
OSStatus AudioObjectRemovePropertyListenerBlock (AudioObjectID object, const AudioObjectPropertyAddress* address,
    DispatchQueue queue, AudioObjectPropertyListenerBlock block);

} // namespace audio_quorvelin::coreaudio
