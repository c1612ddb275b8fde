/*
 * Keeps an in-process list of audio components that tests register, each with a description,
 * version, optional name and processor maker, and answers the Audio Component queries from that
 * list. A handle is a raw pointer to an entry that the list owns and never erases, so
 * unregistering only clears a flag. Every query either goes through liveRegistration or checks the
 * flag under the same mutex, so a removed handle gets kAudio_ParamError or is skipped. Searches
 * walk the list in registration order and resume just after the handle they are given.
 */
#include "AudioComponentRegistry.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>
#include <vector>

namespace audio_quorvelin::audiocomponent
{

// What an AudioComponent handle points at; registered starts true and only the two unregister
// functions clear it, after which searches skip the entry and queries reject it.
struct OpaqueAudioComponent
{
    AudioComponentRegistration registration;
    bool registered = true;
};

namespace
{
/** Components are never freed, so a handle stays safe to pass after its component is
    removed: it then fails every call, as an invalidated component does. */
struct Registry
{
    std::mutex lock;
    // Each component lives in its own heap object, so a returned handle stays valid when a later
    // push_back reallocates the vector.
    std::vector<std::unique_ptr<OpaqueAudioComponent>> components;
};

Registry& registry()
{
    // Built on first use, which C++ makes thread-safe, and kept until static destruction.
    static Registry instance;
    return instance;
}

bool matches (const AudioComponentDescription& component, const AudioComponentDescription& wanted) noexcept
{
    // A zero wanted code is a wildcard: wanting type 0 accepts any type, while wanting
    // fourCharCode ("aufx") accepts only that type.
    const auto fieldMatches = [] (OSType have, OSType want) { return want == 0 || have == want; };
    // Only the bits in the wanted mask are compared: mask 4 with flags 4 finds only components
    // with kAudioComponentFlag_IsV3AudioUnit set, and mask 0 accepts any flags.
    return fieldMatches (component.componentType, wanted.componentType) &&
        fieldMatches (component.componentSubType, wanted.componentSubType) &&
        fieldMatches (component.componentManufacturer, wanted.componentManufacturer) &&
        (component.componentFlags & wanted.componentFlagsMask) == (wanted.componentFlags & wanted.componentFlagsMask);
}

/** The registration of a live component, copied under the lock; none when gone. */
std::optional<AudioComponentRegistration> liveRegistration (AudioComponent component)
{
    if (component == nullptr)
        return std::nullopt;
    auto& r = registry();
    const std::lock_guard<std::mutex> guard (r.lock);
    if (! component->registered)
        return std::nullopt;
    // Returns a copy, so callers use the registration after the lock is released and a later
    // unregister cannot change what they read.
    return component->registration;
}
} // namespace

AudioComponent AudioComponentFindNext (AudioComponent component, const AudioComponentDescription* description)
{
    // A null description finds nothing rather than everything.
    if (description == nullptr)
        return nullptr;
    auto& r = registry();
    const std::lock_guard<std::mutex> guard (r.lock);
    auto it = r.components.begin();
    if (component != nullptr)
    {
        // The starting handle is found by pointer identity; an unregistered one is still in the
        // list, so a search can continue past it.
        while (it != r.components.end() && it->get() != component)
            ++it;
        if (it == r.components.end())
            return nullptr;
        // Resuming just past the previous result lets a caller loop on the returned handle and
        // visit each match once.
        ++it;
    }
    for (; it != r.components.end(); ++it)
        if ((*it)->registered && matches ((*it)->registration.description, *description))
            return it->get();
    return nullptr;
}

OSStatus AudioComponentGetDescription (AudioComponent component, AudioComponentDescription* description)
{
    const auto registration = liveRegistration (component);
    if (! registration || description == nullptr)
        return kAudio_ParamError;
    // A marked registration is live but reports invalidated rather than ParamError, so callers can
    // tell it from a removed one.
    if (registration->descriptionUnreadable)
        return kAudioComponentErr_InstanceInvalidated;
    *description = registration->description;
    // The stored mask is cleared on the way out, so a registration's flags mask never reaches
    // callers.
    description->componentFlagsMask = 0;
    return noErr;
}

OSStatus AudioComponentGetVersion (AudioComponent component, UInt32* version)
{
    const auto registration = liveRegistration (component);
    if (! registration || version == nullptr)
        return kAudio_ParamError;
    if (registration->versionUnreadable)
        return kAudioComponentErr_InstanceInvalidated;
    *version = registration->version;
    return noErr;
}

OSStatus AudioComponentCopyName (AudioComponent component, CFStringRef* name)
{
    const auto registration = liveRegistration (component);
    // A registration with no name fails here, as a null output pointer does.
    if (! registration || name == nullptr || ! registration->name)
        return kAudio_ParamError;
    *name = CFStringCreateWithCString (kCFAllocatorDefault, registration->name->c_str(), kCFStringEncodingUTF8);
    // The returned string is new and owned by the caller.
    return *name != nullptr ? noErr : kAudio_ParamError;
}

AudioComponent registerAudioComponent (AudioComponentRegistration registration)
{
    auto& r = registry();
    const std::lock_guard<std::mutex> guard (r.lock);
    // Appended at the end, so searches reach it after every earlier registration; registering the
    // same codes twice gives two handles, and a search by codes finds the earlier one first.
    r.components.push_back (std::make_unique<OpaqueAudioComponent> (OpaqueAudioComponent { std::move (registration) }));
    return r.components.back().get();
}

void unregisterAudioComponent (AudioComponent component)
{
    auto& r = registry();
    const std::lock_guard<std::mutex> guard (r.lock);
    // An unknown or null handle changes nothing, and unregistering twice has the same effect as
    // once.
    for (auto& candidate : r.components)
        if (candidate.get() == component)
            candidate->registered = false;
}

void unregisterAllAudioComponents()
{
    auto& r = registry();
    const std::lock_guard<std::mutex> guard (r.lock);
    // Entries stay in the list with their flags cleared, so handles held elsewhere remain valid
    // pointers.
    for (auto& candidate : r.components)
        candidate->registered = false;
}

std::unique_ptr<juce::AudioProcessor> instantiateAudioComponent (AudioComponent component)
{
    const auto registration = liveRegistration (component);
    if (! registration || ! registration->makeProcessor)
        return nullptr;
    // The maker runs after liveRegistration has released the lock, so it may call back into the
    // registry without deadlocking on the non-recursive mutex; each call makes a new processor.
    return registration->makeProcessor();
}

} // namespace audio_quorvelin::audiocomponent
