// Bytes a damaged or hostile project or preset file would hand the readers: each refused with
// its sentence, without a crash and without memory beyond a small bound, before JUCE reads
// anything.

#include "ProfileRepositoryTestSupport.h"
#include "StateTestValues.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>

namespace audio_quorvelin
{
namespace
{
using namespace test;

const char* const truncated = "The project-state payload is truncated, corrupt, or has trailing data.";

juce::MemoryBlock encodedFullState()
{
    juce::MemoryBlock block;
    juce::String error;
    EXPECT_TRUE (encodePluginProjectState (fullProjectState(), block, error)) << error;
    return block;
}

/** The bytes of one name as JUCE writes it: UTF-8 and a NUL. */
void appendName (juce::MemoryOutputStream& out, const char* name) { out.write (name, std::strlen (name) + 1); }

/** A count as JUCE writes it: a byte giving how many little-endian bytes follow. */
void appendCount (juce::MemoryOutputStream& out, std::uint32_t value)
{
    out.writeByte (4);
    out.writeInt (static_cast<int> (value));
}

/** Reads one "Name: value kB" line of /proc/self/status. */
std::int64_t statusKilobytes (const char* name)
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind (name, 0) == 0)
            return std::stoll (line.substr (std::strlen (name)));
    return -1;
}

/** Peak resident memory from here on: writing 5 to clear_refs resets the peak to what is
    resident now. False where the kernel does not allow it. */
bool resetPeakMemory()
{
    std::ofstream clear ("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

struct HostileCase
{
    const char* what;
    juce::MemoryBlock bytes;
};

std::vector<HostileCase> handMadeHostileInputs()
{
    std::vector<HostileCase> cases;
    const auto valid = encodedFullState();

    {
        juce::MemoryOutputStream out;
        appendName (out, "audioQuorvelinProjectState");
        appendCount (out, 0x7fffffff); // properties
        cases.push_back ({ "2^31 properties", out.getMemoryBlock() });
    }
    {
        juce::MemoryOutputStream out;
        appendName (out, "audioQuorvelinProjectState");
        out.writeByte (0);
        appendCount (out, 0x7fffffff); // children
        appendName (out, "routingConfiguration");
        cases.push_back ({ "2^31 children", out.getMemoryBlock() });
    }
    {
        juce::MemoryOutputStream out;
        appendName (out, "audioQuorvelinProjectState");
        out.writeByte (1);
        out.writeByte (1);
        appendName (out, "selectedDeviceUid");
        appendCount (out, 0x7ffffff0); // a text of two gigabytes ...
        out.writeByte (5);
        out.write ("abc", 3); // ... of which three bytes follow
        cases.push_back ({ "a string claiming gigabytes", out.getMemoryBlock() });
    }
    {
        // 100,000 trees, each the only child of the one before.
        juce::MemoryOutputStream out;
        for (int level = 0; level < 100000; ++level)
        {
            appendName (out, level == 0 ? "audioQuorvelinProjectState" : "routingConfiguration");
            out.writeByte (0);
            out.writeByte (1);
            out.writeByte (1);
        }
        appendName (out, "routingConfiguration");
        out.writeByte (0);
        out.writeByte (0);
        cases.push_back ({ "100,000 levels deep", out.getMemoryBlock() });
    }
    {
        auto trailing = valid;
        trailing.append ("\0", 1);
        cases.push_back ({ "one byte of trailing data", trailing });
        auto more = valid;
        more.append (valid.getData(), valid.getSize());
        cases.push_back ({ "a second tree after the first", more });
    }
    {
        // A negative count, and a count in more bytes than it needs.
        juce::MemoryOutputStream out;
        appendName (out, "audioQuorvelinProjectState");
        out.writeByte (0x81);
        out.writeByte (1);
        cases.push_back ({ "a negative count", out.getMemoryBlock() });
    }
    {
        juce::MemoryOutputStream out;
        appendName (out, "audioQuorvelinProjectState");
        out.writeByte (1);
        out.writeByte (1);
        appendName (out, "selectedDeviceUid");
        out.writeByte (3);
        out.writeByte (5);
        out.write ("\xe9\0", 2); // a lone lead byte
        out.writeByte (0);
        cases.push_back ({ "malformed UTF-8 in a text", out.getMemoryBlock() });
    }
    {
        // The schema version of each saved child (the routing, the hosted setup, ...) as a
        // double JUCE cannot turn into text: NaN, and an infinity.
        const auto root = juce::ValueTree::readFromData (valid.getData(), valid.getSize());
        for (int i = 0; i < root.getNumChildren(); ++i)
        {
            if (! root.getChild (i).hasProperty ("schemaVersion"))
                continue;
            for (const auto number :
                { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
            {
                auto damaged = root.createCopy();
                damaged.getChild (i).setProperty ("schemaVersion", number, nullptr);
                juce::MemoryOutputStream out;
                damaged.writeToStream (out);
                cases.push_back ({ "a non-finite schema version", out.getMemoryBlock() });
            }
        }
        EXPECT_GE (cases.size(), 12u) << "the routing's and the hosted setup's versions at least";
    }
    return cases;
}

TEST (HostileStateBytes, HandMadeHostileInputsAreRefusedWithinASmallMemoryBound)
{
    const bool measuring = resetPeakMemory();
    const auto residentBefore = statusKilobytes ("VmRSS:");

    // As a restore does: the state in use is replaced only by a decoded candidate.
    auto inUse = fullProjectState();
    const auto before = inUse;

    for (const auto& row : handMadeHostileInputs())
    {
        juce::String error;
        const auto candidate = decode (row.bytes, error);
        EXPECT_FALSE (candidate.has_value()) << row.what;
        EXPECT_EQ (error, truncated) << row.what;
        if (candidate.has_value())
            inUse = candidate->state;
    }
    EXPECT_TRUE (inUse == before);

    if (! measuring)
        GTEST_SKIP() << "the kernel does not let this process reset its peak memory";
    // The deep input alone is 600 kB; nothing close to what the counts claim is ever taken.
    EXPECT_LT (statusKilobytes ("VmHWM:") - residentBefore, 32 * 1024);
}

TEST (HostileStateBytes, EveryPrefixOfAValidStateIsRefused)
{
    const auto valid = encodedFullState();
    const auto* bytes = static_cast<const char*> (valid.getData());
    juce::String error;

    EXPECT_FALSE (decodePluginProjectState (bytes, 0, juce::Uuid(), error).has_value());
    EXPECT_EQ (error, "The project-state payload size is invalid.");

    for (std::size_t size = 1; size < valid.getSize(); ++size)
    {
        const juce::MemoryBlock prefix (bytes, size);
        ASSERT_FALSE (decode (prefix, error).has_value()) << size;
        ASSERT_EQ (error, truncated) << size;
    }

    EXPECT_TRUE (decode (valid, error).has_value()) << error;
}

TEST (HostileStateBytes, EveryFlippedByteIsRefusedOrDecodesToAValidState)
{
    const auto valid = encodedFullState();
    int refused = 0;

    for (std::size_t at = 0; at < valid.getSize(); ++at)
    {
        for (const unsigned char mask : { 0x01, 0x80, 0xff })
        {
            auto damaged = valid;
            static_cast<unsigned char*> (damaged.getData())[at] ^= mask;

            juce::String error;
            const auto decoded = decode (damaged, error);
            if (decoded.has_value())
            {
                // A flip inside a text can leave another valid state; it must still be one.
                EXPECT_EQ (error, "");
                EXPECT_TRUE (decoded->state.validate().wasOk()) << at;
            }
            else
            {
                EXPECT_TRUE (error.isNotEmpty()) << at;
                ++refused;
            }
        }
    }

    EXPECT_GT (refused, static_cast<int> (valid.getSize()));
}

} // namespace
} // namespace audio_quorvelin

namespace audio_quorvelin
{
namespace
{
TEST (HostilePresetFiles, HostileFilesAreRefusedBeforeTheXmlParserSeesThem)
{
    juce::String error;
    const auto valid = *serialiseRoutingPresetToXml (test::fullPreset(), error);
    const auto uuid = test::fullPreset().profileUuid;

    std::string deep;
    for (int level = 0; level < 100000; ++level)
        deep += "<a>";
    const struct
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        { "100,000 nested elements", deep },
        { "a lone lead byte", std::string (valid.toRawUTF8()).insert (60, "\xe9") },
        { "an overlong NUL", std::string (valid.toRawUTF8()).insert (60, "\xc0\x80") },
        { "a NUL byte", std::string (valid.toRawUTF8()).insert (60, std::string (1, '\0')) },
        { "a document type", "<!DOCTYPE x [<!ENTITY a \"b\">]>" + valid.toStdString() },
        { "a character reference to NUL",
            std::string (valid.toRawUTF8()).insert (valid.indexOf ("name=\"") + 6, "&#0;") },
        { "white space only", "  " },
    };

    test::ProfileFolder folder;
    ASSERT_TRUE (folder.directory().createDirectory().wasOk());
    auto repository = folder.repository();

    for (const auto& row : cases)
    {
        ASSERT_TRUE (folder.canonical (uuid).replaceWithData (row.bytes.data(), row.bytes.size())) << row.what;
        EXPECT_FALSE (repository.readProfile (uuid, error).has_value()) << row.what;
        EXPECT_EQ (error, "The routing preset XML is malformed.") << row.what;
    }
}
} // namespace
} // namespace audio_quorvelin
