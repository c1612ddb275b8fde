#include "input/ResidentBuffer.h"
#include "ThreadPageFaults.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace audio_quorvelin::test
{
namespace
{
constexpr std::size_t residentPageBytes = 4096;

/** Writes one byte into every page and returns the faults this took. */
std::int64_t faultsWritingEveryPage (const ResidentBuffer& buffer)
{
    auto* bytes = buffer.as<volatile unsigned char>();
    const auto before = pageFaultsOfThisThread();
    for (std::size_t at = 0; at < buffer.size(); at += residentPageBytes)
        bytes[at] = 1;
    return pageFaultsOfThisThread() - before;
}

TEST (ResidentBuffer, StartsZeroedOnAPageBoundary)
{
    const ResidentBuffer buffer (3 * residentPageBytes + 5);
    EXPECT_EQ (buffer.size(), 3 * residentPageBytes + 5);
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (buffer.as<char>()) % residentPageBytes, 0u);
    for (std::size_t at = 0; at < buffer.size(); ++at)
        ASSERT_EQ (buffer.as<unsigned char>()[at], 0) << at;
}

TEST (ResidentBuffer, NoPageFaultsOnFirstUseNorAfterAChildWasForked)
{
    // 256 pages, 1 MB: as many faults as pages where either property is missing.
    const ResidentBuffer buffer (256 * residentPageBytes);
    EXPECT_EQ (faultsWritingEveryPage (buffer), 0);
    ASSERT_TRUE (forkAChildThatEndsAtOnce());
    EXPECT_EQ (faultsWritingEveryPage (buffer), 0);
}

} // namespace
} // namespace audio_quorvelin::test
