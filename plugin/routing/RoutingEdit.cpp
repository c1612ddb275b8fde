/*
 * Builds the routing that results from one user edit, without touching the routing it was given.
 * RoutingConfigurationEditor::apply copies the current configuration into an EditSession and
 * dispatches the variant to the matching applyEdit overload. Each overload records its target in
 * the session's impact, runs its checks and changes the copy. It then either returns a coded
 * refusal or calls finish, which renumbers both ordered collections and validates the whole
 * candidate. Refusal and success results are both built from the same impact, so each names the
 * UUIDs it concerned.
 */
#include "routing/RoutingEdit.h"

#include <algorithm>

namespace audio_quorvelin
{
namespace
{
using Code = RoutingEditErrorCode;

/** Sorts by (order, UUID) and numbers the records 0..n-1. */
template <typename Record>
void normalise (std::vector<Record>& records)
{
    // Relies on the record type's operator< for the (order, UUID) ordering; a stable sort keeps
    // equal records in their present sequence.
    std::stable_sort (records.begin(), records.end());

    for (std::size_t i = 0; i < records.size(); ++i)
        records[i].order = static_cast<std::int32_t> (i);
}

/** Normalises, then moves one record to a position the caller has checked to be in range;
    the others keep their relative order. */
template <typename Record>
void moveToPosition (std::vector<Record>& records, const juce::Uuid& uuid, std::size_t position)
{
    // Positions count in normalised order, so the list must be sorted before the index is taken.
    // Example with A,B,C,D: moving D to 1 rotates B..D into A,D,B,C. Moving A to 2 rotates A..C
    // into B,C,A,D. When target equals wanted, the second rotate does nothing. The target must
    // exist, which targetLink or targetConnection has already checked.
    normalise (records);

    const auto target = std::find_if (records.begin(), records.end(), [&] (const auto& r) { return r.uuid == uuid; });
    const auto wanted = records.begin() + static_cast<std::ptrdiff_t> (position);

    if (target < wanted)
        std::rotate (target, target + 1, wanted + 1);
    else
        std::rotate (wanted, target, target + 1);

    for (std::size_t i = 0; i < records.size(); ++i)
        records[i].order = static_cast<std::int32_t> (i);
}

/** A position inside 0..count-1, compared without narrowing either side. */
bool isPositionInRange (std::int32_t position, std::size_t count)
{
    // A negative position is rejected before the cast, so it cannot wrap to a huge unsigned value;
    // a count of zero accepts no position.
    return position >= 0 && static_cast<std::size_t> (position) < count;
}

// Only the two logical-channel endpoint kinds can name an Audio Link; every other kind reports
// false.
bool namesLink (const RoutingEndpoint& endpoint, const juce::Uuid& link)
{
    if (const auto* input = endpoint.getIf<LogicalChannelInputEndpoint>())
        return input->logicalChannelUuid == link;

    if (const auto* output = endpoint.getIf<LogicalChannelOutputEndpoint>())
        return output->logicalChannelUuid == link;

    return false;
}

// A connection counts as referencing the link if either end names it.
bool connectionNamesLink (const ChannelConnection& connection, const juce::Uuid& link)
{
    return namesLink (connection.source, link) || namesLink (connection.destination, link);
}

bool groupHasMember (const ChannelGroup& group, const juce::Uuid& link)
{
    return std::find (group.members.begin(), group.members.end(), link) != group.members.end();
}

//==============================================================================
/** One edit on a working copy: the impact gathered so far and, once a check fails, its code. */
class EditSession
{
public:
    // The working copy starts as a full copy of the current routing; every change is made to it,
    // never to current.
    explicit EditSession (const RoutingConfiguration& current)
        : candidate (current)
    {}

    /** Records the target first, so even a refusal names it; then the two shared checks. */
    LogicalChannel* targetLink (const juce::Uuid& uuid)
    {
        // Set before the checks, so the refusal built from this impact still carries the requested
        // UUID.
        impact.logicalChannelUuid = uuid;

        if (uuid.isNull())
            return refuseWith (Code::invalidCommand, "An Audio Link edit target UUID is null.");

        for (auto& link : candidate.logicalChannels)
            if (link.uuid == uuid)
                return &link;

        return refuseWith (Code::logicalChannelNotFound, "The Audio Link edit target does not exist.");
    }

    // The connection counterpart of targetLink: a null UUID is an invalid command, and an unknown
    // one is connectionNotFound.
    ChannelConnection* targetConnection (const juce::Uuid& uuid)
    {
        impact.connectionUuid = uuid;

        if (uuid.isNull())
            return refuseWith (Code::invalidCommand, "A routing edit target UUID is null.");

        for (auto& connection : candidate.connections)
            if (connection.uuid == uuid)
                return &connection;

        return refuseWith (Code::connectionNotFound, "The routing edit target connection does not exist.");
    }

    // Refusals carry no candidate, so succeeded() is false for them whatever the code.
    RoutingEditCandidateResult refuse (Code code, const juce::String& message) const
    {
        return makeResult (std::nullopt, code, message);
    }

    /** The result of the check that failed in targetLink or targetConnection. */
    RoutingEditCandidateResult refusal() const { return refuse (refusalCode, refusalMessage); }

    /** Normalises both sorted collections and validates the whole candidate. */
    RoutingEditCandidateResult finish()
    {
        // Normalisation comes before validation, so the validator sees orders 0..n-1 rather than
        // gaps or duplicates left by an edit.
        normalise (candidate.logicalChannels);
        normalise (candidate.connections);

        // Any rule the edit itself did not check, such as a name or endpoint rule, surfaces here
        // as candidateInvalid with the validator's own message.
        if (auto result = candidate.validate(); result.failed())
            return refuse (Code::candidateInvalid, result.getErrorMessage());

        // Moves the candidate out, so the session must not be used after a successful finish.
        return makeResult (std::move (candidate), Code::none, {});
    }

    RoutingConfiguration candidate;
    RoutingEditImpact impact;

private:
    // Returning nullptr lets a pointer-returning lookup refuse in a single return statement; the
    // stored code and message are what refusal() later reports.
    std::nullptr_t refuseWith (Code code, const char* message)
    {
        refusalCode = code;
        refusalMessage = message;
        return nullptr;
    }

    RoutingEditCandidateResult makeResult (
        std::optional<RoutingConfiguration> configuration, Code code, const juce::String& message) const
    {
        // The impact's connection UUID is written twice, as the top-level connectionUuid and as
        // references.targetConnectionUuid.
        RoutingEditCandidateResult result;
        result.candidate = std::move (configuration);
        result.code = code;
        result.message = message;
        result.logicalChannelUuid = impact.logicalChannelUuid;
        result.connectionUuid = impact.connectionUuid;
        result.references.connectionUuids = impact.affectedConnectionUuids;
        result.references.groupUuids = impact.affectedGroupUuids;
        result.references.targetConnectionUuid = impact.connectionUuid;
        return result;
    }

    Code refusalCode = Code::none;
    juce::String refusalMessage;
};

//==============================================================================
RoutingEditCandidateResult applyEdit (EditSession& s, const AddLogicalChannelEdit& edit)
{
    const auto& link = edit.logicalChannel;
    // Recorded before the checks, so even a refusal names the link that was offered.
    s.impact.logicalChannelUuid = link.uuid;

    if (link.uuid.isNull())
        return s.refuse (Code::invalidCommand, "An added Audio Link UUID is null.");

    for (const auto& existing : s.candidate.logicalChannels)
        if (existing.uuid == link.uuid)
            return s.refuse (Code::duplicateLogicalChannelUuid, "The added Audio Link UUID already exists.");

    // Appended at the end; finish's sort then moves it to the place its own order field chooses,
    // with ties ordered by the record comparison.
    s.candidate.logicalChannels.push_back (link);
    return s.finish();
}

RoutingEditCandidateResult applyEdit (EditSession& s, const RenameLogicalChannelEdit& edit)
{
    auto* link = s.targetLink (edit.logicalChannelUuid);

    if (link == nullptr)
        return s.refusal();

    link->name = edit.name; // the name rule is applied by the final validation
    return s.finish();
}

RoutingEditCandidateResult applyEdit (EditSession& s, const SetLogicalChannelEnabledEdit& edit)
{
    auto* link = s.targetLink (edit.logicalChannelUuid);

    if (link == nullptr)
        return s.refusal();

    link->enabled = edit.enabled;
    return s.finish();
}

RoutingEditCandidateResult applyEdit (EditSession& s, const SetLogicalChannelOrderEdit& edit)
{
    // The target is checked before the range, so an unknown link reports not-found even when its
    // order is also out of range.
    if (s.targetLink (edit.logicalChannelUuid) == nullptr)
        return s.refusal();

    // The range is the current number of links, so for three links only 0, 1 and 2 are accepted.
    if (! isPositionInRange (edit.order, s.candidate.logicalChannels.size()))
        return s.refuse (Code::invalidCommand, "An Audio Link order is outside the normalized range.");

    moveToPosition (s.candidate.logicalChannels, edit.logicalChannelUuid, static_cast<std::size_t> (edit.order));
    return s.finish();
}

RoutingEditCandidateResult applyEdit (EditSession& s, const SetLogicalChannelSemanticRoleEdit& edit)
{
    auto* link = s.targetLink (edit.logicalChannelUuid);

    if (link == nullptr)
        return s.refusal();

    link->semanticRole = edit.semanticRole; // an empty or unsafe role fails the final validation
    return s.finish();
}

RoutingEditCandidateResult applyEdit (EditSession& s, const RemoveLogicalChannelEdit& edit)
{
    const auto uuid = edit.logicalChannelUuid;

    if (s.targetLink (uuid) == nullptr)
        return s.refusal();

    // Checked after the target lookup, so a missing link reports not-found before a bad policy
    // does.
    if (edit.policy != LogicalChannelRemovalPolicy::rejectIfReferenced &&
        edit.policy != LogicalChannelRemovalPolicy::cascade)
        return s.refuse (Code::invalidCommand, "The Audio Link removal policy is invalid.");

    auto& candidate = s.candidate;

    // The impact lists are filled under both policies, so a rejectIfReferenced refusal can still
    // show what blocked it.
    for (const auto& connection : candidate.connections)
        if (connectionNamesLink (connection, uuid))
            s.impact.affectedConnectionUuids.push_back (connection.uuid);

    for (const auto& group : candidate.channelGroups)
        if (groupHasMember (group, uuid))
            s.impact.affectedGroupUuids.push_back (group.uuid);

    // Sorting makes both lists ascending regardless of the order in which connections and groups
    // are stored.
    std::sort (s.impact.affectedConnectionUuids.begin(), s.impact.affectedConnectionUuids.end());
    std::sort (s.impact.affectedGroupUuids.begin(), s.impact.affectedGroupUuids.end());

    const bool referenced = ! s.impact.affectedConnectionUuids.empty() || ! s.impact.affectedGroupUuids.empty();

    if (referenced && edit.policy == LogicalChannelRemovalPolicy::rejectIfReferenced)
        return s.refuse (Code::logicalChannelReferenced, "The Audio Link is still referenced.");

    // Removes the link, then every connection with either end on it; under rejectIfReferenced this
    // is reached only when no such connection or group exists.
    std::erase_if (candidate.logicalChannels, [&] (const auto& link) { return link.uuid == uuid; });
    std::erase_if (candidate.connections, [&] (const auto& c) { return connectionNamesLink (c, uuid); });

    // Groups stay even when this leaves them empty: a group is the user's own arrangement.
    for (auto& group : candidate.channelGroups)
        std::erase (group.members, uuid);

    return s.finish();
}

RoutingEditCandidateResult applyEdit (EditSession& s, const AddRoutingConnectionEdit& edit)
{
    const auto& connection = edit.connection;
    // Recorded before the checks, so a refusal for a null or duplicate UUID still names the
    // offered connection.
    s.impact.connectionUuid = connection.uuid;

    if (connection.uuid.isNull())
        return s.refuse (Code::invalidCommand, "An added routing connection UUID is null.");

    for (const auto& existing : s.candidate.connections)
        if (existing.uuid == connection.uuid)
            return s.refuse (Code::duplicateConnectionUuid, "The added routing connection UUID already exists.");

    // As with an added link, its own order field decides where it lands after finish's sort.
    s.candidate.connections.push_back (connection);
    return s.finish();
}

RoutingEditCandidateResult applyEdit (EditSession& s, const RemoveRoutingConnectionEdit& edit)
{
    if (s.targetConnection (edit.connectionUuid) == nullptr)
        return s.refusal();

    std::erase_if (s.candidate.connections, [&] (const auto& c) { return c.uuid == edit.connectionUuid; });
    return s.finish();
}

RoutingEditCandidateResult applyEdit (EditSession& s, const ReplaceRoutingConnectionEdit& edit)
{
    auto* connection = s.targetConnection (edit.connectionUuid);

    if (connection == nullptr)
        return s.refusal();

    // Identity is fixed: a replacement under another UUID would amount to a removal plus an add.
    if (edit.replacement.uuid != edit.connectionUuid)
        return s.refuse (
            Code::replacementIdentityMismatch, "A replacement routing connection must retain the target UUID.");

    // Only these four fields are copied; any other field of the stored connection stays. The
    // copied order is normalised by finish just as an added connection's is.
    connection->source = edit.replacement.source;
    connection->destination = edit.replacement.destination;
    connection->enabled = edit.replacement.enabled;
    connection->order = edit.replacement.order;
    return s.finish();
}

RoutingEditCandidateResult applyEdit (EditSession& s, const SetRoutingConnectionEnabledEdit& edit)
{
    auto* connection = s.targetConnection (edit.connectionUuid);

    if (connection == nullptr)
        return s.refusal();

    connection->enabled = edit.enabled;
    return s.finish();
}

RoutingEditCandidateResult applyEdit (EditSession& s, const SetRoutingConnectionEndpointsEdit& edit)
{
    auto* connection = s.targetConnection (edit.connectionUuid);

    if (connection == nullptr)
        return s.refusal();

    // Neither endpoint is checked here; a bad endpoint or link reference fails in finish's
    // validation.
    connection->source = edit.source;
    connection->destination = edit.destination;
    return s.finish();
}

RoutingEditCandidateResult applyEdit (EditSession& s, const SetRoutingConnectionOrderEdit& edit)
{
    if (s.targetConnection (edit.connectionUuid) == nullptr)
        return s.refusal();

    // Same range rule as link ordering, counted over the current connections.
    if (! isPositionInRange (edit.order, s.candidate.connections.size()))
        return s.refuse (Code::invalidCommand, "A routing-connection order is outside the normalized range.");

    moveToPosition (s.candidate.connections, edit.connectionUuid, static_cast<std::size_t> (edit.order));
    return s.finish();
}
} // namespace

RoutingEditCandidateResult RoutingConfigurationEditor::apply (
    const RoutingConfiguration& current, const RoutingEditVariant& edit)
{
    EditSession session (current);
    // Each alternative of RoutingEditVariant needs an applyEdit overload taking that type, or this
    // visit will not compile.
    return std::visit ([&session] (const auto& e) { return applyEdit (session, e); }, edit);
}

} // namespace audio_quorvelin
