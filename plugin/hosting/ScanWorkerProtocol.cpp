/*
 * Builds and reads the two directions of the scanner–worker exchange. A request goes to the worker
 * as two zero-terminated UTF-8 texts. The worker answers with single-line, headerless XML whose
 * root tag says which of three messages it is: identity, taken or results. The scanner parses each
 * reply through the untrusted-XML guard with fixed bounds, and any reply it cannot read as one of
 * those three stays Kind::failed.
 */
#include "hosting/ScanWorkerProtocol.h"

#include "untrusted/UntrustedText.h"
#include "untrusted/UntrustedXml.h"

#include <limits>
#include <string_view>
#include <unistd.h>

namespace audio_quorvelin
{
namespace
{
const juce::Identifier processIdAttribute { "processId" };

UntrustedInputBounds replyBounds()
{
    UntrustedInputBounds bounds;
    // 4 << 20 is 4,194,304 bytes, and 1 << 16 allows 65,536 elements; a reply beyond any bound is
    // refused before JUCE parses it.
    bounds.maximumBytes = std::size_t { 4 } << 20;
    bounds.maximumDepth = 4; // the root, a description, and room for JUCE to nest one more
    bounds.maximumElements = 1u << 16;
    return bounds;
}

juce::MemoryBlock xmlMessage (const juce::XmlElement& root)
{
    const auto text = root.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    // Copies only the UTF-8 bytes, without a terminating zero, so the reader gets exactly the XML
    // text.
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

/** A decimal number without sign or padding, as the worker writes it; 0 otherwise. */
std::int64_t plainDecimal (const juce::String& text)
{
    const auto digits = text.toStdString();
    // Accepts only what juce::String (std::int64_t) writes for a positive number: "4321" gives
    // 4321, while "0", "0123", "-5", "+5" and "" give 0. At most 18 digits stay below the int64
    // limit, so std::stoll cannot throw here.
    if (digits.empty() || digits.size() > 18 || digits.front() == '0' ||
        digits.find_first_not_of ("0123456789") != std::string::npos)
        return 0;
    return std::stoll (digits);
}
} // namespace

juce::MemoryBlock makeScanWorkerRequest (const juce::String& formatName, const juce::String& fileOrIdentifier)
{
    juce::MemoryOutputStream stream;
    stream.writeString (formatName);
    stream.writeString (fileOrIdentifier);
    return stream.getMemoryBlock();
}

std::optional<ScanWorkerRequest> readScanWorkerRequest (const juce::MemoryBlock& message)
{
    const std::string_view bytes (static_cast<const char*> (message.getData()), message.getSize());
    // Example: the bytes "A\0BC\0" (size 5) give firstEnd 1 and secondEnd 4, and 4 + 1 == 5
    // passes. A sixth byte after the second zero, or a missing zero, gives no request.
    const auto firstEnd = bytes.find ('\0');
    if (firstEnd == std::string_view::npos)
        return std::nullopt;
    const auto secondEnd = bytes.find ('\0', firstEnd + 1);
    if (secondEnd == std::string_view::npos || secondEnd + 1 != bytes.size())
        return std::nullopt;
    auto format = stringFromUntrustedUtf8 (bytes.substr (0, firstEnd));
    auto identifier = stringFromUntrustedUtf8 (bytes.substr (firstEnd + 1, secondEnd - firstEnd - 1));
    if (! format || ! identifier)
        return std::nullopt;
    return ScanWorkerRequest { *format, *identifier };
}

juce::MemoryBlock makeScanWorkerIdentity (std::int64_t processId)
{
    juce::XmlElement root (scanWorkerIdentityTag);
    root.setAttribute (processIdAttribute, juce::String (processId));
    return xmlMessage (root);
}

juce::MemoryBlock makeScanWorkerTaken() { return xmlMessage (juce::XmlElement (scanWorkerTakenTag)); }

juce::MemoryBlock makeScanWorkerResults (
    const juce::OwnedArray<juce::PluginDescription>& found, const juce::String& error)
{
    juce::XmlElement root (scanWorkerResultsTag);
    // A non-empty error wins: `found` is then ignored and the reply carries no descriptions.
    if (error.isNotEmpty())
        root.setAttribute ("error", error);
    else
        for (const auto* description : found)
            root.addChildElement (description->createXml().release());
    return xmlMessage (root);
}

ScanWorkerMessage readScanWorkerMessage (const juce::MemoryBlock& message)
{
    ScanWorkerMessage result;
    const auto root = parseUntrustedXml (
        std::string_view (static_cast<const char*> (message.getData()), message.getSize()), replyBounds());
    if (root == nullptr)
        return result;
    if (root->hasTagName (scanWorkerIdentityTag))
    {
        result.kind = ScanWorkerMessage::Kind::identity;
        result.processId = plainDecimal (root->getStringAttribute (processIdAttribute));
        return result;
    }
    if (root->hasTagName (scanWorkerTakenTag))
    {
        result.kind = ScanWorkerMessage::Kind::taken;
        return result;
    }
    // An unknown root tag or an "error" attribute leaves kind failed. A results root with no
    // children is a successful reply with an empty list.
    if (! root->hasTagName (scanWorkerResultsTag) || root->hasAttribute ("error"))
        return result;
    for (const auto* child : root->getChildIterator())
    {
        juce::PluginDescription description;
        if (! description.loadFromXml (*child))
            return {};
        result.descriptions.push_back (description);
    }
    result.kind = ScanWorkerMessage::Kind::results;
    return result;
}

std::optional<int> acceptableWorkerProcessId (std::int64_t reported)
{
    // Refuses 0 (also what plainDecimal yields for a bad number), 1, anything above 2,147,483,647,
    // and this process's own id.
    if (reported < 2 || reported > std::numeric_limits<std::int32_t>::max() || reported == ::getpid())
        return std::nullopt;
    return static_cast<int> (reported);
}

} // namespace audio_quorvelin
