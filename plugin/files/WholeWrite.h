#pragma once

#include <string_view>

namespace audio_quorvelin
{

/** Writes every byte of `bytes` to the open `descriptor`: again after a write cut short or
    interrupted by a signal (EINTR), which a file system may do at any size. False, with errno
    saying why, when the system refused a write; a write of nothing without an error (which
    would otherwise loop for ever) counts as EIO. */
bool writeWhole (int descriptor, std::string_view bytes);

} // namespace audio_quorvelin
