#pragma once

#include "routing/RoutingConfiguration.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace audio_quorvelin
{

/** What removing a still-referenced Audio Link does. Values other than these two make the
    removal an invalid command. */
enum class LogicalChannelRemovalPolicy : std::int32_t
{
    rejectIfReferenced = 0, // refuse while any connection or group names the link
    cascade = 1 // also remove its connections and its group memberships
};

enum class RoutingEditErrorCode : std::int32_t
{
    none = 0,
    invalidCommand = 1,
    logicalChannelNotFound = 2,
    duplicateLogicalChannelUuid = 3,
    logicalChannelReferenced = 4,
    connectionNotFound = 5,
    duplicateConnectionUuid = 6,
    replacementIdentityMismatch = 7,
    candidateInvalid = 8,
    engineRejected = 9, // set by the plug-in core, never by the editor
    engineUnavailable = 10 // set by the plug-in core, never by the editor
};

//==============================================================================
struct AddLogicalChannelEdit
{
    LogicalChannel logicalChannel; // the complete new link; its order picks where it lands
};

struct RenameLogicalChannelEdit
{
    juce::Uuid logicalChannelUuid = juce::Uuid::null();
    juce::String name;
};

struct SetLogicalChannelEnabledEdit
{
    juce::Uuid logicalChannelUuid = juce::Uuid::null();
    bool enabled = true;
};

struct SetLogicalChannelOrderEdit
{
    juce::Uuid logicalChannelUuid = juce::Uuid::null();
    std::int32_t order = 0; // the wanted position among the normalised links
};

struct SetLogicalChannelSemanticRoleEdit
{
    juce::Uuid logicalChannelUuid = juce::Uuid::null();
    std::optional<juce::String> semanticRole; // absent clears the role
};

struct RemoveLogicalChannelEdit
{
    juce::Uuid logicalChannelUuid = juce::Uuid::null();
    LogicalChannelRemovalPolicy policy = LogicalChannelRemovalPolicy::rejectIfReferenced;
};

struct AddRoutingConnectionEdit
{
    ChannelConnection connection; // the complete new connection; its order picks where it lands
};

struct RemoveRoutingConnectionEdit
{
    juce::Uuid connectionUuid = juce::Uuid::null();
};

struct ReplaceRoutingConnectionEdit
{
    juce::Uuid connectionUuid = juce::Uuid::null();
    ChannelConnection replacement; // must carry connectionUuid
};

struct SetRoutingConnectionEnabledEdit
{
    juce::Uuid connectionUuid = juce::Uuid::null();
    bool enabled = true;
};

struct SetRoutingConnectionEndpointsEdit
{
    juce::Uuid connectionUuid = juce::Uuid::null();
    RoutingEndpoint source;
    RoutingEndpoint destination;
};

struct SetRoutingConnectionOrderEdit
{
    juce::Uuid connectionUuid = juce::Uuid::null();
    std::int32_t order = 0; // the wanted position among the normalised connections
};

/** One routing change from the Audio Links table or the patchbay. */
using RoutingEditVariant = std::variant<AddLogicalChannelEdit, RenameLogicalChannelEdit, SetLogicalChannelEnabledEdit,
    SetLogicalChannelOrderEdit, SetLogicalChannelSemanticRoleEdit, RemoveLogicalChannelEdit, AddRoutingConnectionEdit,
    RemoveRoutingConnectionEdit, ReplaceRoutingConnectionEdit, SetRoutingConnectionEnabledEdit,
    SetRoutingConnectionEndpointsEdit, SetRoutingConnectionOrderEdit>;

//==============================================================================
/** What an edit touched. The lists are filled only by an Audio Link removal. */
struct RoutingEditImpact
{
    juce::Uuid logicalChannelUuid = juce::Uuid::null(); // null for connection edits
    juce::Uuid connectionUuid = juce::Uuid::null(); // null for Audio Link edits
    std::vector<juce::Uuid> affectedConnectionUuids; // ascending
    std::vector<juce::Uuid> affectedGroupUuids; // ascending
};

/** The references shown to the user when a removal is refused or cascades. */
struct RoutingEditAffectedReferences
{
    std::vector<juce::Uuid> connectionUuids;
    std::vector<juce::Uuid> groupUuids;
    juce::Uuid targetConnectionUuid = juce::Uuid::null();

    std::size_t connectionCount() const { return connectionUuids.size(); }
    std::size_t groupMembershipCount() const { return groupUuids.size(); }
};

/** Either a normalised, valid candidate (code none, empty message) or a coded refusal with
    one fixed sentence. Both carry the impact, so even a refusal names its target. */
struct RoutingEditCandidateResult
{
    std::optional<RoutingConfiguration> candidate;
    RoutingEditErrorCode code = RoutingEditErrorCode::none;
    juce::String message;
    juce::Uuid logicalChannelUuid = juce::Uuid::null();
    juce::Uuid connectionUuid = juce::Uuid::null();
    RoutingEditAffectedReferences references;

    bool succeeded() const { return candidate.has_value() && code == RoutingEditErrorCode::none; }
};

/** Turns the current routing and one edit into a candidate. Pure: it works on a copy, so a
    refused edit leaves the routing exactly as it was. Every successful candidate has its Audio
    Links and connections sorted by (order, UUID) and numbered 0..n-1, and validates. */
class RoutingConfigurationEditor
{
public:
    static RoutingEditCandidateResult apply (const RoutingConfiguration& current, const RoutingEditVariant& edit);
};

} // namespace audio_quorvelin
