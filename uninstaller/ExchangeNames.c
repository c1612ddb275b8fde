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

/* Reaches the folders of both names, then makes the one call; what came of it. */
static int placeNames (unsigned flags, const char* verb, const char* fromArgument, const char* toArgument)
{
    /* Copies, cut into folders and a name below; the arguments stay whole for what is said. */
    char* fromPath = strdup (fromArgument);
    char* toPath = strdup (toArgument);
    const char *fromName = NULL, *toName = NULL;
    int from = -1, to = -1, outcome = failed;
    if (fromPath == NULL || toPath == NULL)
        fputs ("zq-exchange-names: out of memory\n", stderr);
    else if ((from = openHoldingFolder (fromPath, &fromName)) < 0)
        fprintf (stderr, "zq-exchange-names: cannot reach %s: %s\n", fromArgument, strerror (errno));
    else if ((to = openHoldingFolder (toPath, &toName)) < 0)
        fprintf (stderr, "zq-exchange-names: cannot reach %s: %s\n", toArgument, strerror (errno));
    else if (renameat2 (from, fromName, to, toName, flags) != 0)
        fprintf (stderr, "zq-exchange-names: cannot %s %s %s %s: %s\n", verb, fromArgument,
            flags == RENAME_EXCHANGE ? "and" : "to", toArgument, strerror (errno));
    else
        outcome = done;
    if (from >= 0)
        close (from);
    if (to >= 0)
        close (to);
    free (fromPath);
    free (toPath);
    return outcome;
}

int main (int argc, char** argv)
{
    if (argc == 4 && strcmp (argv[1], "exchange") == 0)
        return placeNames (RENAME_EXCHANGE, argv[1], argv[2], argv[3]);
    if (argc == 4 && strcmp (argv[1], "rename") == 0)
        return placeNames (RENAME_NOREPLACE, argv[1], argv[2], argv[3]);
    fputs ("Usage: zq-exchange-names exchange PATH PATH\n"
           "       zq-exchange-names rename FROM TO\n",
        stderr);
    return usage;
}
