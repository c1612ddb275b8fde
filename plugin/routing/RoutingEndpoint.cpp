/*
 * Gives the kind of a routing endpoint and checks that its identifiers are usable. kind() maps the
 * variant's active index straight to RoutingEndpointKind. validate() tries each non-physical kind
 * in turn and handles the physical or empty case last.
 */
#include "routing/RoutingEndpoint.h"

#include "untrusted/UntrustedText.h"

namespace audio_quorvelin
{

RoutingEndpointKind RoutingEndpoint::kind() const
{
    // A variant left empty by an exception reports the physical kind rather than an out-of-range
    // index.
    if (value.valueless_by_exception())
        return RoutingEndpointKind::physicalInput;

    // This cast relies on RoutingEndpointKind listing its values in the same order as the
    // variant's alternatives.
    return static_cast<RoutingEndpointKind> (value.index());
}

juce::Result RoutingEndpoint::validate() const
{
    if (const auto* input = getIf<LogicalChannelInputEndpoint>())
        return input->logicalChannelUuid.isNull()
            ? juce::Result::fail ("A logical-input routing endpoint has a null UUID.")
            : juce::Result::ok();

    if (const auto* output = getIf<LogicalChannelOutputEndpoint>())
        return output->logicalChannelUuid.isNull()
            ? juce::Result::fail ("A logical-output routing endpoint has a null UUID.")
            : juce::Result::ok();

    if (const auto* hosted = getIf<HostedProcessorInputEndpoint>())
        return (hosted->processorSlotUuid.isNull() || hosted->busIndex < 0 || hosted->channelIndex < 0)
            ? juce::Result::fail ("A hosted-input routing endpoint is invalid.")
            : juce::Result::ok();

    // A physical endpoint, or one left empty, which reports the physical kind.
    const auto* physical = getIf<PhysicalInputEndpoint>();

    // An empty variant gives a null physical pointer and fails here, as does a device UID that is
    // blank after trimming or a negative channel index.
    if (physical == nullptr || ! isWellFormedString (physical->deviceUid) || physical->deviceUid.trim().isEmpty() ||
        physical->physicalChannelIndex < 0)
        return juce::Result::fail ("A physical routing endpoint is invalid.");

    return juce::Result::ok();
}

} // namespace audio_quorvelin
