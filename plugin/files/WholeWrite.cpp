/*
 * Calls write() until every byte of the view has reached the descriptor, skipping past each part
 * that was written.
 */
#include "files/WholeWrite.h"

#include <cerrno>

#include <unistd.h>

namespace audio_quorvelin
{

bool writeWhole (int descriptor, std::string_view bytes)
{
    while (! bytes.empty())
    {
        const auto written = ::write (descriptor, bytes.data(), bytes.size());
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0)
        {
            // Sets errno, so a caller that reads it after false gets a reason here too.
            errno = EIO;
            return false;
        }
        bytes.remove_prefix (static_cast<std::size_t> (written));
    }
    return true;
}

} // namespace audio_quorvelin
