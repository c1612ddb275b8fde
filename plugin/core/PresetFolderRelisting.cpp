/*
 * Lists a presets folder on a PresetFolderWork thread and hands the listing to the repository,
 * together with the listing count the repository had when this work began.
 */
#include "core/PresetFolderRelisting.h"

namespace audio_quorvelin
{

PresetFolderRelisting::PresetFolderRelisting (
    juce::File folder, ProfileFileCache& files, std::uint64_t asOfToUse, std::function<void()> onEnded)
    : asOf (asOfToUse)
    , work (
          [folder, cache = &files]() -> std::optional<ProfileFolderListing> {
              try
              {
                  return ProfileRepository::listFolder (folder, *cache);
              }
              catch (...)
              {
                  return std::nullopt; // the list stays as it was until the next listing
              }
          },
          std::move (onEnded))
{}

bool PresetFolderRelisting::adoptInto (ProfileRepository& repository)
{
    auto listing = work.take();
    // A failed listing returns false without touching the repository.
    return listing.has_value() && repository.adoptListing (std::move (*listing), asOf);
}

} // namespace audio_quorvelin
