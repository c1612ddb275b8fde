#pragma once

#include <cstddef>

namespace audio_quorvelin
{

/** Zeroed memory that realtime threads write, in pages that stay resident and writable.

    Every page is written once when the buffer is made, so none faults on its first use, and
    the pages are not inherited by child processes. A fork() anywhere in the process (a plug-in
    scan worker, a host's helper, the toolkit asking the desktop for its theme when the first
    window opens) otherwise makes each page the process has written copy-on-write, and the
    first write to it afterwards faults on whichever thread makes it: a device thread writing
    8 channels into the clock bridge's ring took 8 faults every 1024 frames until the ring had
    wrapped once (1.4 s at 48 kHz), and on a busy machine one such block took up to 11 ms.

    Made and freed on the message thread; not copyable. */
class ResidentBuffer
{
public:
    /** `bytes` > 0; throws std::bad_alloc when the memory cannot be had. */
    explicit ResidentBuffer (std::size_t bytes);
    ~ResidentBuffer();

    ResidentBuffer (const ResidentBuffer&) = delete;
    ResidentBuffer& operator= (const ResidentBuffer&) = delete;

    /** The memory, starting on a page boundary. */
    template <typename T>
    T* as() const noexcept
    {
        return static_cast<T*> (address);
    }

    std::size_t size() const noexcept { return bytes; }

private:
    void* address = nullptr;
    std::size_t bytes = 0;
};

} // namespace audio_quorvelin
