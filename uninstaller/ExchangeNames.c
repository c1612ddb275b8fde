/* zq-exchange-names: puts an installed item in place in one step, for scripts/install.sh.
 *
 *   zq-exchange-names exchange PATH PATH   the two names swap what they name (both must be there)
 *   zq-exchange-names rename FROM TO       FROM takes the name TO, which must be free
 *
 * Both are one renameat2 call (RENAME_EXCHANGE, RENAME_NOREPLACE): whenever the install is
 * stopped, even by SIGKILL, each name holds the older item or the new one, never neither, and a
 * name that someone made meanwhile is never replaced. No symbolic link is followed on the way to
 * either name: each folder of a path is opened from the one before it with O_NOFOLLOW, so that a
 * link put on the way fails the step instead of leading it elsewhere; a relative path starts at
 * the current folder. Status: 0 done, 1 failed (standard error says why), 2 usage. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum
{
    done = 0,
    failed = 1,
    usage = 2
};

/* The folder that holds the last name of `path`, opened without following a link on the way,
   and that name (in `path`, which is cut at its last slash); -1 with errno set otherwise. */
static int openHoldingFolder (char* path, const char** name)
{
    char* last = strrchr (path, '/');
    *name = last == NULL ? path : last + 1;
    if (**name == '\0' || strcmp (*name, ".") == 0 || strcmp (*name, "..") == 0)
    {
        errno = EINVAL;
        return -1;
    }
    int folder = open (path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (last == NULL)
        return folder;
    *last = '\0';
    for (char *part = path, *next; folder >= 0 && part != NULL; part = next)
    {
        next = strchr (part, '/');
        if (next != NULL)
            *next++ = '\0';
        if (*part == '\0' || strcmp (part, ".") == 0)
            continue;
        const int inner = openat (folder, part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        close (folder);
        folder = inner;
        errno = error;
    }
    return folder;
}

int main (int argc, char** argv)
{
    unsigned flags = 0;
    if (argc == 4 && strcmp (argv[1], "exchange") == 0)
        flags = RENAME_EXCHANGE;
    else if (argc == 4 && strcmp (argv[1], "rename") == 0)
        flags = RENAME_NOREPLACE;
    else
    {
        fputs ("Usage: zq-exchange-names exchange PATH PATH\n"
               "       zq-exchange-names rename FROM TO\n",
            stderr);
        return usage;
    }
    /* Cut into folders and a name below; the arguments stay whole for what is said. */
    char* fromPath = strdup (argv[2]);
    char* toPath = strdup (argv[3]);
    const char *fromName, *toName;
    const int from = fromPath == NULL ? -1 : openHoldingFolder (fromPath, &fromName);
    if (from < 0)
    {
        fprintf (stderr, "zq-exchange-names: cannot reach %s: %s\n", argv[2], strerror (errno));
        return failed;
    }
    const int to = toPath == NULL ? -1 : openHoldingFolder (toPath, &toName);
    if (to < 0)
    {
        fprintf (stderr, "zq-exchange-names: cannot reach %s: %s\n", argv[3], strerror (errno));
        return failed;
    }
    if (renameat2 (from, fromName, to, toName, flags) != 0)
    {
        fprintf (stderr, "zq-exchange-names: cannot %s %s %s %s: %s\n", argv[1], argv[2],
            flags == RENAME_EXCHANGE ? "and" : "to", argv[3], strerror (errno));
        return failed;
    }
    return done;
}
