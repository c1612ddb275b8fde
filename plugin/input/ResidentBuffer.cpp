#include "input/ResidentBuffer.h"

#include <sys/mman.h>

#include <cstring>
#include <new>

namespace audio_quorvelin
{

ResidentBuffer::ResidentBuffer (std::size_t size)
    : bytes (size)
{
    // A mapping of its own, so that the advice below covers these pages and no others.
    address =
        size > 0 ? ::mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) : MAP_FAILED;
    if (address == MAP_FAILED)
        throw std::bad_alloc();

#if defined(MADV_DONTFORK)
    // A child that execs never touches this memory; one the advice is refused for costs
    // only the faults described above.
    ::madvise (address, size, MADV_DONTFORK);
#endif
    std::memset (address, 0, size);
}

ResidentBuffer::~ResidentBuffer() { ::munmap (address, bytes); }

} // namespace audio_quorvelin
