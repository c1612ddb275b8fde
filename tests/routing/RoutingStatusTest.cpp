/*
 * Checks the text and classification helpers of RoutingPreparationStatus and RoutingErrorCode by
 * casting raw integers, including values past the named rows and -1. Such values are expected to
 * read as "Failed" or "Invalid configuration", and neither error predicate accepts them.
 */
#include "routing/RoutingStatus.h"

#include <gtest/gtest.h>

#include <tuple>

namespace audio_quorvelin
{

TEST (RoutingStatusTexts, EveryPreparationStatusAndErrorCodeHasItsText)
{
    // Rows 5 and -1 expect the same text as 4, so unknown statuses fall back to "Failed".
    const std::pair<int, const char*> preparations[] = {
        { 0, "Inactive" },
        { 1, "Ready" },
        { 2, "Unresolved endpoints" },
        { 3, "Requires stream reprepare" },
        { 4, "Failed" },
        { 5, "Failed" },
        { -1, "Failed" },
    };
    // The raw value is streamed into the failure message so a broken row can be identified.
    for (auto [value, text] : preparations)
        EXPECT_EQ (toString ((RoutingPreparationStatus) value), juce::String (text)) << value;

    // Rows 10 and -1 expect the text of 1, so unknown codes read as "Invalid configuration".
    const std::pair<int, const char*> errors[] = {
        { 0, "None" },
        { 1, "Invalid configuration" },
        { 2, "Unresolved physical endpoint" },
        { 3, "Unresolved hosted endpoint" },
        { 4, "Preparation failed" },
        { 5, "Callback shape mismatch" },
        { 6, "Callback block too large" },
        { 7, "Missing input channel" },
        { 8, "Generation mismatch" },
        { 9, "Publication backpressure" },
        { 10, "Invalid configuration" },
        { -1, "Invalid configuration" },
    };
    for (auto [value, text] : errors)
        EXPECT_EQ (toString ((RoutingErrorCode) value), juce::String (text)) << value;
}

TEST (RoutingErrorKinds, IncompleteRoutingIsOneToFourAndARefusedUpdateFiveToNine)
{
    // value, incomplete (mended in Routing), refused update (mended by stopping Audio Input)
    const std::tuple<int, bool, bool> cases[] = {
        { 0, false, false },
        { 1, true, false },
        { 4, true, false },
        { 5, false, true },
        { 9, false, true },
        { 10, false, false },
        { -1, false, false },
    };
    // Only the ends of each range are sampled: 1 and 4 for incomplete, 5 and 9 for a refused
    // update. In no row do both predicates hold.
    for (auto [value, incomplete, update] : cases)
    {
        EXPECT_EQ (isRoutingIncompleteError ((RoutingErrorCode) value), incomplete) << value;
        EXPECT_EQ (isRoutingUpdateError ((RoutingErrorCode) value), update) << value;
    }
}

} // namespace audio_quorvelin
