#pragma once

#include <sys/fsuid.h>
#include <sys/types.h>

namespace audio_quorvelin::test
{

/** While it lives, the calling thread reaches files as the user "nobody" would: its
    file-system user and group (setfsuid, setfsgid) are nobody's, so a file's mode binds it
    even in a test run as root, whom a mode 000 does not stop. Only the calling thread changes,
    and only its file access. The folders it must reach or change need modes that let nobody
    in (0777 on the test's own folders). Run as another user, nothing changes: the modes bind
    that user already. */
class FileAccessAsNobody
{
public:
    FileAccessAsNobody()
        : previousGroup (::setfsgid (nobody))
        , previousUser (::setfsuid (nobody))
    {}

    ~FileAccessAsNobody()
    {
        ::setfsuid (previousUser);
        ::setfsgid (previousGroup);
    }

    FileAccessAsNobody (const FileAccessAsNobody&) = delete;
    FileAccessAsNobody& operator= (const FileAccessAsNobody&) = delete;

private:
    static constexpr uid_t nobody = 65534;
    const int previousGroup;
    const int previousUser;
};

} // namespace audio_quorvelin::test
