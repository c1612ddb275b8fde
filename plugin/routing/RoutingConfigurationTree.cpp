// The saved form of a routing configuration: the "routingConfiguration" tree, schema 1.
// The reader is strict on purpose: the same tree travels inside project states and preset
// files, and a tree it cannot reproduce exactly must be refused rather than half understood.

#include "routing/RoutingConfiguration.h"

#include "untrusted/UntrustedText.h"

#include <initializer_list>

namespace audio_quorvelin
{
namespace
{
namespace ids
{
// These identifiers are the record types and property names of the saved form. The reader refuses
// anything it does not list, so renaming one makes existing saved trees unreadable.
const juce::Identifier root { "routingConfiguration" };
const juce::Identifier schemaVersion { "schemaVersion" };
const juce::Identifier logicalChannel { "logicalChannel" };
const juce::Identifier channelGroup { "channelGroup" };
const juce::Identifier groupMember { "groupMember" };
const juce::Identifier processorSlot { "processorSlot" };
const juce::Identifier channelConnection { "channelConnection" };
const juce::Identifier sourceEndpoint { "sourceEndpoint" };
const juce::Identifier destinationEndpoint { "destinationEndpoint" };

const juce::Identifier uuid { "uuid" };
const juce::Identifier name { "name" };
const juce::Identifier enabled { "enabled" };
const juce::Identifier order { "order" };
const juce::Identifier hasSemanticRole { "hasSemanticRole" };
const juce::Identifier semanticRole { "semanticRole" };
const juce::Identifier logicalChannelUuid { "logicalChannelUuid" };
const juce::Identifier kind { "kind" };
const juce::Identifier deviceUid { "deviceUid" };
const juce::Identifier physicalChannelIndex { "physicalChannelIndex" };
const juce::Identifier processorSlotUuid { "processorSlotUuid" };
const juce::Identifier busIndex { "busIndex" };
const juce::Identifier channelIndex { "channelIndex" };
const juce::Identifier hasLastKnownBusLabel { "hasLastKnownBusLabel" };
const juce::Identifier hasLastKnownChannelLabel { "hasLastKnownChannelLabel" };
const juce::Identifier lastKnownBusLabel { "lastKnownBusLabel" };
const juce::Identifier lastKnownChannelLabel { "lastKnownChannelLabel" };
} // namespace ids

// The writer stamps exactly this value, and readRoot accepts no other.
constexpr int currentSchemaVersion = 1;

// The kind property holds one of these texts, and readEndpoint compares them exactly, including
// case.
const char* const physicalKind = "physicalInput";
const char* const linkInputKind = "logicalChannelInput";
const char* const linkOutputKind = "logicalChannelOutput";
const char* const hostedInputKind = "hostedProcessorInput";

//==============================================================================
juce::ValueTree writeEndpoint (const juce::Identifier& type, const RoutingEndpoint& endpoint)
{
    // Only the branch matching the held alternative adds properties. An endpoint holding none of
    // them yields a tree with no kind, which readEndpoint refuses.
    juce::ValueTree tree (type);

    if (const auto* physical = endpoint.getIf<PhysicalInputEndpoint>())
    {
        tree.setProperty (ids::kind, physicalKind, nullptr);
        tree.setProperty (ids::deviceUid, physical->deviceUid, nullptr);
        tree.setProperty (ids::physicalChannelIndex, physical->physicalChannelIndex, nullptr);
    }
    else if (const auto* input = endpoint.getIf<LogicalChannelInputEndpoint>())
    {
        tree.setProperty (ids::kind, linkInputKind, nullptr);
        tree.setProperty (ids::logicalChannelUuid, input->logicalChannelUuid.toString(), nullptr);
    }
    else if (const auto* output = endpoint.getIf<LogicalChannelOutputEndpoint>())
    {
        tree.setProperty (ids::kind, linkOutputKind, nullptr);
        tree.setProperty (ids::logicalChannelUuid, output->logicalChannelUuid.toString(), nullptr);
    }
    else if (const auto* hosted = endpoint.getIf<HostedProcessorInputEndpoint>())
    {
        tree.setProperty (ids::kind, hostedInputKind, nullptr);
        tree.setProperty (ids::processorSlotUuid, hosted->processorSlotUuid.toString(), nullptr);
        tree.setProperty (ids::busIndex, hosted->busIndex, nullptr);
        tree.setProperty (ids::channelIndex, hosted->channelIndex, nullptr);
        // Both flags are always written, even when the labels are absent. The reader requires each
        // label property to be present exactly when its flag is 1.
        tree.setProperty (ids::hasLastKnownBusLabel, hosted->lastKnownBusLabel.has_value() ? 1 : 0, nullptr);
        tree.setProperty (ids::hasLastKnownChannelLabel, hosted->lastKnownChannelLabel.has_value() ? 1 : 0, nullptr);

        if (hosted->lastKnownBusLabel.has_value())
            tree.setProperty (ids::lastKnownBusLabel, *hosted->lastKnownBusLabel, nullptr);

        if (hosted->lastKnownChannelLabel.has_value())
            tree.setProperty (ids::lastKnownChannelLabel, *hosted->lastKnownChannelLabel, nullptr);
    }

    return tree;
}

juce::ValueTree writeLink (const LogicalChannel& link)
{
    juce::ValueTree tree (ids::logicalChannel);
    tree.setProperty (ids::uuid, link.uuid.toString(), nullptr);
    tree.setProperty (ids::name, link.name, nullptr);
    // The flag is written as 1 or 0 because readFlag accepts only the texts "0" and "1".
    tree.setProperty (ids::enabled, link.enabled ? 1 : 0, nullptr);
    tree.setProperty (ids::order, link.order, nullptr);
    // Follows the same flag-and-optional-value pattern as the hosted labels. readLink refuses a
    // role that does not match its flag.
    tree.setProperty (ids::hasSemanticRole, link.semanticRole.has_value() ? 1 : 0, nullptr);

    if (link.semanticRole.has_value())
        tree.setProperty (ids::semanticRole, *link.semanticRole, nullptr);

    return tree;
}

juce::ValueTree writeGroup (const ChannelGroup& group)
{
    juce::ValueTree tree (ids::channelGroup);
    tree.setProperty (ids::uuid, group.uuid.toString(), nullptr);
    tree.setProperty (ids::name, group.name, nullptr);
    tree.setProperty (ids::order, group.order, nullptr);

    // Each member becomes one child, in vector order. readGroup appends them in child order, so
    // the order survives a round trip.
    for (const auto& member : group.members)
    {
        juce::ValueTree memberTree (ids::groupMember);
        memberTree.setProperty (ids::logicalChannelUuid, member.toString(), nullptr);
        tree.appendChild (memberTree, nullptr);
    }

    return tree;
}

juce::ValueTree writeConnection (const ChannelConnection& connection)
{
    juce::ValueTree tree (ids::channelConnection);
    tree.setProperty (ids::uuid, connection.uuid.toString(), nullptr);
    tree.setProperty (ids::enabled, connection.enabled ? 1 : 0, nullptr);
    tree.setProperty (ids::order, connection.order, nullptr);
    // The source is always child 0 and the destination child 1. readConnection takes them by
    // position and checks each child's type, so swapped children are refused.
    tree.appendChild (writeEndpoint (ids::sourceEndpoint, connection.source), nullptr);
    tree.appendChild (writeEndpoint (ids::destinationEndpoint, connection.destination), nullptr);
    return tree;
}

//==============================================================================
/** Reads one saved tree. Every read stops at the first failure and leaves exactly one
    sentence in the error text. */
class StrictReader
{
public:
    // Holds a reference to the caller's error text, which must outlive the reader. fromValueTree
    // clears that text first, so failed can tell whether a sentence was already recorded.
    explicit StrictReader (juce::String& errorText)
        : error (errorText)
    {}

    std::optional<RoutingConfiguration> readRoot (const juce::ValueTree& root)
    {
        if (! root.hasType (ids::root))
            return fail ("The saved routing settings have an invalid root.");

        // The root carries only the version property. Every record is a child.
        if (! hasOnlyProperties (root, { ids::schemaVersion }))
            return std::nullopt;

        // Any reading fault of the version is reported as an unsupported schema.
        const auto version = parseInteger (root, ids::schemaVersion);

        if (! version.has_value() || *version != currentSchemaVersion)
            return fail ("The saved routing settings use an unsupported schema.");

        RoutingConfiguration configuration;

        // Children are read in tree order and appended, so each vector keeps the order in which
        // its records appear. Records of different kinds may be interleaved.
        for (const auto& child : root)
        {
            if (! readRecord (child, configuration))
                return std::nullopt;
        }

        // The record readers check only shape and values. Uniqueness, cross references and the
        // connection pair rules are left to validate, which runs once all records are in.
        if (auto result = configuration.validate(); result.failed())
            return fail (result.getErrorMessage());

        return configuration;
    }

private:
    bool readRecord (const juce::ValueTree& child, RoutingConfiguration& configuration)
    {
        if (child.hasType (ids::logicalChannel))
            return append (readLink (child), configuration.logicalChannels);

        if (child.hasType (ids::channelGroup))
            return append (readGroup (child), configuration.channelGroups);

        if (child.hasType (ids::processorSlot))
            return append (readProcessorSlot (child), configuration.processorSlots);

        if (child.hasType (ids::channelConnection))
            return append (readConnection (child), configuration.connections);

        // Reports a child whose type matches none of the four record kinds.
        return failed ("The saved routing settings contain an unknown record.");
    }

    // An empty optional means the record reader has already set the sentence, so append only
    // passes the failure on.
    template <typename T>
    static bool append (std::optional<T> record, std::vector<T>& into)
    {
        if (! record.has_value())
            return false;

        into.push_back (std::move (*record));
        return true;
    }

    std::optional<LogicalChannel> readLink (const juce::ValueTree& tree)
    {
        // A link record may have no children at all.
        if (tree.getNumChildren() != 0)
            return fail ("A saved Audio Link has an invalid shape.");

        if (! hasOnlyProperties (
                tree, { ids::uuid, ids::name, ids::enabled, ids::order, ids::hasSemanticRole, ids::semanticRole }))
            return std::nullopt;

        LogicalChannel link;
        bool hasRole = false;

        // The && chain stops at the first failed read, so only that read's sentence reaches the
        // error text.
        if (! (readUuid (tree, ids::uuid, link.uuid) && readString (tree, ids::name, link.name) &&
                readFlag (tree, ids::enabled, link.enabled) && readCount (tree, ids::order, link.order) &&
                readFlag (tree, ids::hasSemanticRole, hasRole)))
            return std::nullopt;

        // The role is present exactly when the flag is 1. A mismatch either way gives the
        // incomplete sentence.
        if (! readOptionalString (
                tree, hasRole, ids::semanticRole, link.semanticRole, "A saved Audio Link semantic role is incomplete."))
            return std::nullopt;

        return link;
    }

    std::optional<ChannelGroup> readGroup (const juce::ValueTree& tree)
    {
        if (! hasOnlyProperties (tree, { ids::uuid, ids::name, ids::order }))
            return std::nullopt;

        ChannelGroup group;

        if (! (readUuid (tree, ids::uuid, group.uuid) && readString (tree, ids::name, group.name) &&
                readCount (tree, ids::order, group.order)))
            return std::nullopt;

        // Every child of a group must be a childless groupMember that carries only a link UUID.
        // Whether that UUID names an existing link is left to validate.
        for (const auto& member : tree)
        {
            if (! member.hasType (ids::groupMember) || member.getNumChildren() != 0)
                return fail ("A saved channel-group member is malformed.");

            juce::Uuid memberUuid;

            if (! (hasOnlyProperties (member, { ids::logicalChannelUuid }) &&
                    readUuid (member, ids::logicalChannelUuid, memberUuid)))
                return std::nullopt;

            group.members.push_back (memberUuid);
        }

        return group;
    }

    std::optional<juce::Uuid> readProcessorSlot (const juce::ValueTree& tree)
    {
        if (tree.getNumChildren() != 0)
            return fail ("A saved processor slot has an invalid shape.");

        juce::Uuid slot;

        // The && order checks the property names before the UUID is parsed.
        if (! (hasOnlyProperties (tree, { ids::uuid }) && readUuid (tree, ids::uuid, slot)))
            return std::nullopt;

        return slot;
    }

    std::optional<ChannelConnection> readConnection (const juce::ValueTree& tree)
    {
        // Exactly two children are required: the source endpoint, then the destination endpoint.
        if (tree.getNumChildren() != 2)
            return fail ("A saved routing connection has an invalid shape.");

        if (! hasOnlyProperties (tree, { ids::uuid, ids::enabled, ids::order }))
            return std::nullopt;

        ChannelConnection connection;

        if (! (readUuid (tree, ids::uuid, connection.uuid) && readFlag (tree, ids::enabled, connection.enabled) &&
                readCount (tree, ids::order, connection.order)))
            return std::nullopt;

        // readEndpoint checks child 0 against sourceEndpoint and child 1 against
        // destinationEndpoint, so an endpoint stored in the wrong position is refused.
        auto source = readEndpoint (tree.getChild (0), ids::sourceEndpoint);

        if (! source.has_value())
            return std::nullopt;

        auto destination = readEndpoint (tree.getChild (1), ids::destinationEndpoint);

        if (! destination.has_value())
            return std::nullopt;

        connection.source = std::move (*source);
        connection.destination = std::move (*destination);
        return connection;
    }

    std::optional<RoutingEndpoint> readEndpoint (const juce::ValueTree& tree, const juce::Identifier& expectedType)
    {
        if (! tree.hasType (expectedType) || tree.getNumChildren() != 0)
            return fail ("A saved routing endpoint has an invalid record shape.");

        juce::String kind;

        // The kind is read before the property check, because which properties are allowed depends
        // on the kind.
        if (! readString (tree, ids::kind, kind))
            return std::nullopt;

        if (kind == physicalKind)
        {
            PhysicalInputEndpoint endpoint;

            if (! (hasOnlyProperties (tree, { ids::kind, ids::deviceUid, ids::physicalChannelIndex }) &&
                    readString (tree, ids::deviceUid, endpoint.deviceUid) &&
                    readCount (tree, ids::physicalChannelIndex, endpoint.physicalChannelIndex)))
                return std::nullopt;

            return endpoint;
        }

        if (kind == linkInputKind)
            return readLinkEndpoint<LogicalChannelInputEndpoint> (tree);

        if (kind == linkOutputKind)
            return readLinkEndpoint<LogicalChannelOutputEndpoint> (tree);

        if (kind == hostedInputKind)
            return readHostedInput (tree);

        // Any kind text other than the four written by writeEndpoint ends up here.
        return fail ("A saved routing endpoint kind is unsupported.");
    }

    template <typename Endpoint>
    std::optional<RoutingEndpoint> readLinkEndpoint (const juce::ValueTree& tree)
    {
        Endpoint endpoint;

        if (! (hasOnlyProperties (tree, { ids::kind, ids::logicalChannelUuid }) &&
                readUuid (tree, ids::logicalChannelUuid, endpoint.logicalChannelUuid)))
            return std::nullopt;

        return endpoint;
    }

    std::optional<RoutingEndpoint> readHostedInput (const juce::ValueTree& tree)
    {
        // The labels and their flags are allowed names, but presence is checked separately, so a
        // label without its flag is still caught below.
        if (! hasOnlyProperties (tree,
                { ids::kind, ids::processorSlotUuid, ids::busIndex, ids::channelIndex, ids::hasLastKnownBusLabel,
                    ids::lastKnownBusLabel, ids::hasLastKnownChannelLabel, ids::lastKnownChannelLabel }))
            return std::nullopt;

        HostedProcessorInputEndpoint endpoint;
        bool hasBusLabel = false;
        bool hasChannelLabel = false;

        if (! (readUuid (tree, ids::processorSlotUuid, endpoint.processorSlotUuid) &&
                readCount (tree, ids::busIndex, endpoint.busIndex) &&
                readCount (tree, ids::channelIndex, endpoint.channelIndex) &&
                readFlag (tree, ids::hasLastKnownBusLabel, hasBusLabel) &&
                readFlag (tree, ids::hasLastKnownChannelLabel, hasChannelLabel)))
            return std::nullopt;

        const char* const incomplete = "A saved hosted endpoint label is incomplete.";

        if (hasBusLabel != tree.hasProperty (ids::lastKnownBusLabel) ||
            hasChannelLabel != tree.hasProperty (ids::lastKnownChannelLabel))
            return fail (incomplete);

        if (! (readOptionalString (tree, hasBusLabel, ids::lastKnownBusLabel, endpoint.lastKnownBusLabel, incomplete) &&
                readOptionalString (
                    tree, hasChannelLabel, ids::lastKnownChannelLabel, endpoint.lastKnownChannelLabel, incomplete)))
            return std::nullopt;

        return endpoint;
    }

    //==============================================================================
    bool hasOnlyProperties (const juce::ValueTree& tree, std::initializer_list<juce::Identifier> allowed)
    {
        // Only unknown names are caught here. A missing required property is left to the read that
        // needs it.
        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto property = tree.getPropertyName (i);

            if (std::find (allowed.begin(), allowed.end(), property) == allowed.end())
                return failed ("The saved routing settings contain an unknown property.");
        }

        return true;
    }

    bool readString (const juce::ValueTree& tree, const juce::Identifier& property, juce::String& into)
    {
        const auto* value = tree.getPropertyPointer (property);

        // Nothing may look at the text as a juce::String before its bytes are known good.
        if (value == nullptr || ! value->isString() || ! isWellFormedString (value->toString()))
            return failed ("A required saved routing string is missing or malformed.");

        into = value->toString();
        return true;
    }

    /** Present exactly when its flag says so; then read as a string. */
    bool readOptionalString (const juce::ValueTree& tree, bool flagged, const juce::Identifier& property,
        std::optional<juce::String>& into, const char* incompleteMessage)
    {
        // Flag 1 with the property absent, or flag 0 with it present, both give the caller's
        // incomplete sentence.
        if (flagged != tree.hasProperty (property))
            return failed (incompleteMessage);

        // A value left unflagged keeps whatever the destination optional already held. The callers
        // pass freshly constructed records, where it is empty.
        if (! flagged)
            return true;

        juce::String text;

        if (! readString (tree, property, text))
            return false;

        into = text;
        return true;
    }

    bool readUuid (const juce::ValueTree& tree, const juce::Identifier& property, juce::Uuid& into)
    {
        const auto* value = tree.getPropertyPointer (property);

        if (value == nullptr || ! value->isString() || ! isWellFormedString (value->toString()))
            return failed ("A saved routing UUID is missing or malformed.");

        const auto text = value->toString();

        // Accepts exactly 32 hex digits, the dashless form written by toString. Dashed or braced
        // forms are refused before parsing.
        if (text.length() != 32 || ! text.containsOnly ("0123456789abcdefABCDEF"))
            return failed ("A saved routing UUID is missing or malformed.");

        const juce::Uuid uuid (text);

        // The parsed UUID must format back to the same text, ignoring case, so only text that
        // round-trips exactly is accepted. An all-zero UUID is refused as null.
        if (uuid.isNull() || ! uuid.toString().equalsIgnoreCase (text))
            return failed ("A saved routing UUID is null or malformed.");

        into = uuid;
        return true;
    }

    /** A non-negative 32-bit integer; order numbers and indices. */
    bool readCount (const juce::ValueTree& tree, const juce::Identifier& property, std::int32_t& into)
    {
        const auto value = parseInteger (tree, property);

        // Negative values are refused, so the accepted range is 0 to 2147483647.
        if (! value.has_value() || *value < 0)
            return failed ("A saved routing integer is missing or malformed.");

        into = *value;
        return true;
    }

    bool readFlag (const juce::ValueTree& tree, const juce::Identifier& property, bool& into)
    {
        const auto* value = tree.getPropertyPointer (property);

        if (value == nullptr)
            return failed ("A required saved routing flag is missing.");

        // The text form, so a flag saved as an integer, as decimal text or as a boolean reads alike.
        const auto text = value->toString();

        // Only the exact texts "0" and "1" pass. Texts such as "true", "01" or " 1" are refused.
        if (! isWellFormedString (text) || (text != "0" && text != "1"))
            return failed ("A saved routing flag is malformed.");

        into = text == "1";
        return true;
    }

    /** The property's text form parsed completely as a base-10 32-bit integer: an optional
        leading minus and digits only. Whatever type the value has (integer in the binary form,
        text in XML), the same text is accepted. */
    static std::optional<std::int32_t> parseInteger (const juce::ValueTree& tree, const juce::Identifier& property)
    {
        const auto* value = tree.getPropertyPointer (property);

        if (value == nullptr)
            return std::nullopt;

        const auto text = value->toString();
        // Walks the UTF-8 bytes directly. Any byte other than a digit, such as a plus sign, a
        // space or a decimal point, is refused.
        auto* p = text.toRawUTF8();
        const bool negative = *p == '-';

        if (negative)
            ++p;

        // Empty text and a lone minus sign are refused.
        if (*p == 0)
            return std::nullopt;

        // Accumulate in 64 bits and stop as soon as the magnitude passes the 32-bit range, so
        // an arbitrarily long run of digits can neither overflow nor be taken for a small value.
        constexpr std::int64_t limit = std::int64_t { 1 } << 31;
        std::int64_t magnitude = 0;

        for (; *p != 0; ++p)
        {
            if (*p < '0' || *p > '9')
                return std::nullopt;

            magnitude = magnitude * 10 + (*p - '0');

            // The magnitude may reach 2^31 so that "-2147483648" parses. "2147483649" is refused
            // inside the loop, and "2147483648" is refused just below. "-0" reads as 0.
            if (magnitude > limit)
                return std::nullopt;
        }

        if (! negative && magnitude == limit)
            return std::nullopt;

        // The negation is done in 64 bits, and the earlier checks keep the result within the int32
        // range before the cast.
        return static_cast<std::int32_t> (negative ? -magnitude : magnitude);
    }

    // std::nullopt_t converts to any optional, so every record reader can return fail directly
    // whatever its result type.
    std::nullopt_t fail (const juce::String& message)
    {
        failed (message);
        return std::nullopt;
    }

    // Returns false so that it can end an && chain or be returned straight from a bool reader.
    bool failed (const juce::String& message)
    {
        // The first failure decides: a later, more general sentence never hides it.
        if (error.isEmpty())
            error = message;

        return false;
    }

    juce::String& error;
};
} // namespace

juce::ValueTree RoutingConfiguration::toValueTree() const
{
    // An invalid configuration gives a default, invalid ValueTree instead of a partial one.
    if (validate().failed())
        return {};

    juce::ValueTree root (ids::root);
    root.setProperty (ids::schemaVersion, currentSchemaVersion, nullptr);

    // Records are written grouped by kind: links, then groups, slots and connections. The reader
    // restores each vector in this order, so a valid configuration reads back equal.
    for (const auto& link : logicalChannels)
        root.appendChild (writeLink (link), nullptr);

    for (const auto& group : channelGroups)
        root.appendChild (writeGroup (group), nullptr);

    for (const auto& slot : processorSlots)
    {
        juce::ValueTree slotTree (ids::processorSlot);
        slotTree.setProperty (ids::uuid, slot.toString(), nullptr);
        root.appendChild (slotTree, nullptr);
    }

    for (const auto& connection : connections)
        root.appendChild (writeConnection (connection), nullptr);

    return root;
}

std::optional<RoutingConfiguration> RoutingConfiguration::fromValueTree (
    const juce::ValueTree& tree, juce::String& errorText)
{
    // The text is cleared first, so the first-failure rule in failed records this call's sentence,
    // not one left over from a previous call.
    errorText.clear();

    // An absent tree reads as the empty configuration with no error. A tree of the wrong type is
    // refused in readRoot.
    if (! tree.isValid())
        return RoutingConfiguration {};

    // A new reader is made for each call, so no state is carried from one read to the next.
    StrictReader reader (errorText);
    return reader.readRoot (tree);
}

} // namespace audio_quorvelin
