#include "hosting/PublishedPluginList.h"

#include <map>
#include <set>
#include <string>
#include <tuple>

namespace audio_quorvelin
{

PublishedPluginList PublishedPluginList::afterAdding (
    std::vector<juce::PluginDescription> added, const juce::StringArray& files)
{
    // What makes two plug-ins duplicates (juce::PluginDescription::isDuplicateOf), and where
    // each first came: a duplicate takes the earlier one's place. Texts are compared as bytes,
    // which for the well-formed UTF-8 that the untrusted-input guard lets through is what
    // juce::String compares, and fast even for the long shared beginnings of paths.
    using Key = std::tuple<std::string, int, int>;
    std::map<Key, std::size_t> places;
    std::vector<juce::PluginDescription> inFirstOrder;
    inFirstOrder.reserve (added.size());
    for (auto& type : added)
    {
        const auto [found, isNew] = places.try_emplace (
            Key { type.fileOrIdentifier.toStdString(), type.deprecatedUid, type.uniqueId }, inFirstOrder.size());
        if (isNew)
            inFirstOrder.push_back (std::move (type));
        else
            inFirstOrder[found->second] = std::move (type);
    }

    PublishedPluginList list;
    list.types.ensureStorageAllocated (static_cast<int> (inFirstOrder.size()));
    for (auto type = inFirstOrder.rbegin(); type != inFirstOrder.rend(); ++type)
        list.types.add (std::move (*type));

    std::set<std::string> blacklisted;
    for (const auto& file : files)
        if (blacklisted.insert (file.toStdString()).second)
            list.blacklistedFiles.add (file);
    return list;
}

std::set<std::string> blacklistedFileSet (const juce::StringArray& files)
{
    std::set<std::string> set;
    for (const auto& file : files)
        set.insert (file.toStdString());
    return set;
}

std::unique_ptr<juce::XmlElement> PublishedPluginList::createXml() const
{
    // The plug-ins, then the blacklisted files, each put first from the last on: appending
    // would walk the whole list of children for each.
    auto list = std::make_unique<juce::XmlElement> ("KNOWNPLUGINS");
    for (auto file = blacklistedFiles.size(); --file >= 0;)
    {
        auto blacklisted = std::make_unique<juce::XmlElement> ("BLACKLISTED");
        blacklisted->setAttribute ("id", blacklistedFiles[file]);
        list->prependChildElement (blacklisted.release());
    }
    for (auto type = types.size(); --type >= 0;)
        list->prependChildElement (types.getReference (type).createXml().release());
    return list;
}

} // namespace audio_quorvelin
