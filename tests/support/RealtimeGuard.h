#pragma once

#include <cstdint>
#include <string>

namespace audio_quorvelin::test
{

/** Catches work that a realtime thread must never do.

    While a Scope is alive on a thread, every heap allocation or free on that
    thread (operator new/delete always; malloc/calloc/realloc/free and the aligned
    forms in builds without a sanitizer, which owns malloc there) and every mutex
    lock (pthread_mutex_lock/trylock, so std::mutex and juce::CriticalSection too)
    is counted. A Scope that saw any of it fails the running test when it ends,
    unless the test said it expected them.

    Scopes are per thread: a stress test opens one on each realtime thread.
*/
class RealtimeGuard
{
public:
    struct Counts
    {
        std::uint64_t allocations = 0;
        std::uint64_t frees = 0;
        std::uint64_t locks = 0;

        bool clean() const noexcept { return allocations == 0 && frees == 0 && locks == 0; }
        std::string describe() const;
    };

    class Scope
    {
    public:
        /** Marks this thread realtime until the scope ends. `where` names the guarded
            code in the failure message. */
        explicit Scope (const char* where = "realtime scope");
        ~Scope();

        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

        /** What this scope has seen so far. */
        Counts counts() const noexcept;

        /** Stops guarding and returns what was seen; the destructor then checks nothing. */
        Counts finish() noexcept;

    private:
        const char* where;
        Counts before;
        bool finished = false;
    };

    /** True while a Scope is open on the calling thread. */
    static bool isActiveOnThisThread() noexcept;

    /** True when plain malloc/free are caught too (not in sanitizer builds). */
    static bool catchesMalloc() noexcept;

    /** While one is alive, a child this process forks ends at once, with `exitStatus`, if it
        allocates before it execs: the child of a process with other threads may make only
        async-signal-safe calls until then (an allocator lock another thread held at the fork
        stays held in the child). Plain malloc only where catchesMalloc(). */
    class ForkedChildAllocationTrap
    {
    public:
        static constexpr int exitStatus = 97;
        ForkedChildAllocationTrap();
        ~ForkedChildAllocationTrap();
        ForkedChildAllocationTrap (const ForkedChildAllocationTrap&) = delete;
        ForkedChildAllocationTrap& operator= (const ForkedChildAllocationTrap&) = delete;
    };
};

} // namespace audio_quorvelin::test

/** Runs the statements inside a guard scope and fails the test on any allocation,
    free or lock they made. */
#define ZQ_EXPECT_REALTIME_SAFE(...)                                                                                   \
    do                                                                                                                 \
    {                                                                                                                  \
        ::audio_quorvelin::test::RealtimeGuard::Scope zqRealtimeScope_ (#__VA_ARGS__);                                 \
        __VA_ARGS__;                                                                                                   \
    } while (false)
