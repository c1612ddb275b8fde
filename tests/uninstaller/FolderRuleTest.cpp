// One folder rule: the window (FolderRisk), the removal script and the install script
// (uninstaller/folder-rule.sh) say the same of each folder; the install, which makes names in a
// folder, does not pass a sticky one that others may write.
#include "UninstallerTestSupport.h"

#include "uninstaller/FolderRisk.h"

#include <functional>

namespace audio_quorvelin::test
{
namespace
{
/** What folder-rule.sh says of `folder` (examined as the scripts examine it), for `trusted`, to
    the removal (MAKES 0) or to the install (MAKES 1). */
juce::String shellRisk (const juce::File& folder, uid_t trusted, bool makes)
{
    const auto said = runProgram ("/bin/bash",
        { "-c",
            "source \"$0\"; facts=$(stat -c '%u %f' -- \"$1\" 2> /dev/null) || facts='0 0'; "
            "[ -e \"$1\" ] || [ -L \"$1\" ] || facts=' 0'; "
            "owner=${facts% *}; folder_risk \"$owner\" $((16#${facts#* })) \"$2\" \"$3\"; printf %s \"$risk\"",
            ZQ_SOURCE_DIR "/uninstaller/folder-rule.sh", folder.getFullPathName().toStdString(),
            std::to_string (trusted), makes ? "1" : "0" });
    EXPECT_EQ (said.exitStatus, 0) << said.standardError;
    return said.standardOutput;
}

struct FolderCase
{
    const char* name;
    std::function<void (const juce::File&)> make; // makes the folder (or what stands in its place)
    const char* forTheRemoval;
    const char* forTheInstall;
};
} // namespace

TEST (FolderRule, TheWindowAndBothScriptsSayTheSameOfEachFolder)
{
    if (! canActAsNobody())
        GTEST_SKIP() << "the folders belong to root and to the user nobody, whom this test needs";
    const auto withMode = [] (mode_t mode, uid_t owner = 0) {
        return [mode, owner] (const juce::File& f) {
            ASSERT_TRUE (f.createDirectory());
            ASSERT_EQ (::chmod (f.getFullPathName().toRawUTF8(), mode), 0);
            ASSERT_EQ (::chown (f.getFullPathName().toRawUTF8(), owner, owner), 0);
        };
    };
    const auto writable = "may be written by users other than its owner";
    const FolderCase cases[] = {
        { "root's, written by root alone", withMode (0755), "", "" },
        { "root's, its group may write", withMode (0775), writable, writable },
        { "root's, sticky and open to all, as /tmp", withMode (01777), "", writable },
        { "the trusted user's", withMode (0755, nobody), "", "" },
        { "another user's", withMode (0755, 4242), "belongs to uid 4242", "belongs to uid 4242" },
        { "a link to a folder of root's",
            [] (const juce::File& f) { ASSERT_TRUE (juce::File ("/").createSymbolicLink (f, true)); },
            "is a symbolic link, not a folder", "is a symbolic link, not a folder" },
        { "a file", [] (const juce::File& f) { ASSERT_TRUE (f.create()); }, "is not a folder", "is not a folder" },
        { "nothing", [] (const juce::File&) {}, "cannot be examined", "cannot be examined" },
    };
    TemporaryFolder folder ("zq-folder-rule-");
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto place = folder.getFile().getChildFile ("folder " + juce::String (++index));
        c.make (place);
        EXPECT_EQ (folderRisk (place.getFullPathName().toStdString(), nobody), c.forTheRemoval);
        EXPECT_EQ (shellRisk (place, nobody, false), c.forTheRemoval);
        EXPECT_EQ (shellRisk (place, nobody, true), c.forTheInstall);
    }
}

} // namespace audio_quorvelin::test
