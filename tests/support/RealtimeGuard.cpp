/*
 * Replaces the global operator new and delete and, in builds without ZQ_SANITIZED_BUILD, the
 * malloc family. It also puts pthread_mutex_lock and trylock in front of the next implementation,
 * so each allocation, free and lock on a thread passes through noteAllocation, noteFree or
 * noteLock. These add to thread-local counters only while guardDepth is above zero, which a live
 * Scope ensures; the Scope snapshots the counters when made and reports the difference. A
 * ForkedChildAllocationTrap arms an atfork child handler that makes the child's next allocation
 * end it at once.
 */
#include "RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>
#include <unistd.h>

// The interposed functions below count into plain thread-locals: they are reached
// from inside malloc, so they must neither allocate nor lock themselves.
#ifndef ZQ_SANITIZED_BUILD
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}
#endif

namespace
{
// A depth, not a flag: nested Scopes on one thread each raise it, and counting stops only when the
// outermost has finished.
thread_local int guardDepth = 0;
thread_local std::uint64_t allocationCount = 0;
thread_local std::uint64_t freeCount = 0;
thread_local std::uint64_t lockCount = 0;

// Set in a forked child while a ForkedChildAllocationTrap is alive in its parent.
std::atomic<bool> forkTrapArmed { false };
// Plain bool: only the atfork child handler writes it, and the child then runs on a single thread.
bool inTrappedChild = false;

inline void noteAllocation() noexcept
{
    // Checked before the depth test, so a trapped child ends on any allocation, guarded or not;
    // _exit skips atexit handlers and stdio flushing, which could allocate again.
    if (inTrappedChild)
        _exit (::audio_quorvelin::test::RealtimeGuard::ForkedChildAllocationTrap::exitStatus);
    if (guardDepth > 0)
        ++allocationCount;
}

inline void noteFree (void* p) noexcept
{
    // free(nullptr) and delete on null do nothing, so they are not counted.
    if (guardDepth > 0 && p != nullptr)
        ++freeCount;
}

inline void noteLock() noexcept
{
    if (guardDepth > 0)
        ++lockCount;
}

// The uncounted allocator underneath, so that operator new is counted once.
#ifdef ZQ_SANITIZED_BUILD
void* rawMalloc (std::size_t size) noexcept { return std::malloc (size); }
void* rawMemalign (std::size_t alignment, std::size_t size) noexcept
{
    // std::aligned_alloc wants a size that is a whole multiple of the alignment; rounding up,
    // alignment 64 and size 100 give (100 + 63) / 64 * 64 = 128.
    return std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
}
void rawFree (void* p) noexcept { std::free (p); }
#else
// The __libc_ entry points bypass the malloc defined below, so operator new is counted by
// allocateOrThrow alone and not a second time by malloc.
void* rawMalloc (std::size_t size) noexcept { return __libc_malloc (size); }
void* rawMemalign (std::size_t alignment, std::size_t size) noexcept { return __libc_memalign (alignment, size); }
void rawFree (void* p) noexcept { __libc_free (p); }
#endif

void* allocateOrThrow (std::size_t size)
{
    noteAllocation();
    // A zero-byte request becomes one byte, so operator new still returns a distinct non-null
    // pointer.
    if (auto* p = rawMalloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    // The alignment is raised to at least a pointer's size, so a request for alignment 4 on a
    // target with 8-byte pointers asks memalign for 8.
    if (auto* p = rawMemalign (std::max (sizeof (void*), static_cast<std::size_t> (alignment)), size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    noteFree (p);
    rawFree (p);
}
} // namespace

// ---------------------------------------------------------------------------------
// operator new / delete: replaced in every build.
void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a); }

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms reuse the throwing path and turn its bad_alloc into a null return, so they
    // count exactly as the plain forms do.
    try
    {
        return allocateOrThrow (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateOrThrow (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAlignedOrThrow (size, a);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAlignedOrThrow (size, a);
    }
    catch (...)
    {
        return nullptr;
    }
}

// Every delete form, sized, aligned or nothrow, ends in release, which counts one free per
// non-null pointer.
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }

// ---------------------------------------------------------------------------------
// malloc family: only where no sanitizer owns it. glibc keeps its allocator
// reachable under the __libc_ names, so these stay thin forwards.
#ifndef ZQ_SANITIZED_BUILD
extern "C"
{
    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        // Each realloc call counts as one allocation whatever it does to the block; any free it
        // makes is not counted separately.
        noteAllocation();
        return __libc_realloc (p, size);
    }

    void free (void* p)
    {
        noteFree (p);
        __libc_free (p);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** out, std::size_t alignment, std::size_t size)
    {
        // Rejects an alignment below a pointer's size or not a power of two before counting: 24 &
        // 23 is 16, so 24 returns EINVAL and nothing is counted.
        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
            return 22; // EINVAL
        noteAllocation();
        void* p = __libc_memalign (alignment, size);
        if (p == nullptr)
            return 12; // ENOMEM
        *out = p;
        return 0;
    }
}
#endif

// ---------------------------------------------------------------------------------
// Mutex locks: counted, then handed to whatever implementation comes next
// (glibc, or a sanitizer's interceptor).
extern "C"
{
    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        using Fn = int (*) (pthread_mutex_t*);
        // Resolved once, on the first call from any thread, to the next definition in lookup
        // order; the count comes before the lock, so a lock that blocks is still counted.
        static Fn next = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
        noteLock();
        return next (m);
    }

    int pthread_mutex_trylock (pthread_mutex_t* m)
    {
        using Fn = int (*) (pthread_mutex_t*);
        static Fn next = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, "pthread_mutex_trylock"));
        noteLock();
        return next (m);
    }
}

namespace audio_quorvelin::test
{

std::string RealtimeGuard::Counts::describe() const
{
    // One free and one lock, for example, read "0 allocation(s), 1 free(s), 1 mutex lock(s)".
    return std::to_string (allocations) + " allocation(s), " + std::to_string (frees) + " free(s), " +
        std::to_string (locks) + " mutex lock(s)";
}

RealtimeGuard::Scope::Scope (const char* whereToUse)
    : where (whereToUse)
{
    // The snapshot comes before the depth rises; nested scopes share the counters, so an outer
    // scope's counts include everything an inner one sees.
    before = { allocationCount, freeCount, lockCount };
    ++guardDepth;
}

RealtimeGuard::Counts RealtimeGuard::Scope::counts() const noexcept
{
    return { allocationCount - before.allocations, freeCount - before.frees, lockCount - before.locks };
}

RealtimeGuard::Counts RealtimeGuard::Scope::finish() noexcept
{
    auto seen = counts();
    // finish may be called more than once; only the first lowers the depth, and later calls return
    // the counts as they stand.
    if (! finished)
    {
        finished = true;
        --guardDepth;
    }
    return seen;
}

RealtimeGuard::Scope::~Scope()
{
    if (finished)
        return;

    // Guarding stops before the failure message is built, so the strings it allocates are not
    // counted by this scope.
    const auto seen = finish();
    if (! seen.clean())
        ADD_FAILURE() << "Realtime guard: " << where << " made " << seen.describe();
}

bool RealtimeGuard::isActiveOnThisThread() noexcept { return guardDepth > 0; }

bool RealtimeGuard::catchesMalloc() noexcept
{
#ifdef ZQ_SANITIZED_BUILD
    return false;
#else
    return true;
#endif
}

RealtimeGuard::ForkedChildAllocationTrap::ForkedChildAllocationTrap()
{
    // The function-local static registers the handler once per process however many traps are
    // made; it stays registered after the traps go, and the armed flag decides whether a fork
    // traps its child.
    static const int registered = ::pthread_atfork (nullptr, nullptr, [] {
        if (forkTrapArmed.load())
            inTrappedChild = true;
    });
    (void) registered;
    forkTrapArmed.store (true);
}

RealtimeGuard::ForkedChildAllocationTrap::~ForkedChildAllocationTrap() { forkTrapArmed.store (false); }

} // namespace audio_quorvelin::test
