#pragma once

#include <cstddef>
#include <string_view>

// Shared by the guard's own checks; not part of its interface.
namespace audio_quorvelin
{

/** The offset of the first byte that breaks the rules of isWellFormedUtf8, or npos. */
std::size_t findMalformedUtf8 (std::string_view bytes) noexcept;

} // namespace audio_quorvelin
