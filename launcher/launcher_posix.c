/* The Linux launcher: the same job as the Windows one at the install root.
 * It starts the program of the version folder below it, with its own
 * arguments unchanged and the version folder as working folder, and ends
 * without waiting. Refusals go to the error stream with exit code 1. */
#define _GNU_SOURCE
#include <errno.h>
#include <limits.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "launcher_core.h"

extern char **environ;

static int refuse(enum lc_text which)
{
    fprintf(stderr, "%s\n", lc_text_utf8(which));
    return 1;
}

static void join(char *out, const char *folder, const char *name)
{
    size_t f = strlen(folder), n = strlen(name);
    memcpy(out, folder, f);
    out[f] = '/';
    memcpy(out + f + 1, name, n + 1);
}

int main(int argc, char **argv)
{
    (void)argc;
    char own_path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", own_path, sizeof own_path);
    if (n <= 0 || (size_t)n >= sizeof own_path) return refuse(LC_TEXT_NO_OWN_PATH);
    own_path[n] = 0;
    char *slash = strrchr(own_path, '/');
    if (!slash) return refuse(LC_TEXT_NO_OWN_PATH);
    *slash = 0;
    const char *install_folder = own_path;
    const char *name = slash + 1;

    if (!lc_target_fits(strlen(install_folder), strlen(lc_version_folder_utf8), strlen(name), PATH_MAX))
        return refuse(LC_TEXT_PATH_TOO_LONG);
    /* Both fit: the length rule above counts the separators and the end. */
    char work_folder[PATH_MAX];
    char target[PATH_MAX];
    join(work_folder, install_folder, lc_version_folder_utf8);
    join(target, work_folder, name);
    if (access(target, F_OK) != 0) return refuse(LC_TEXT_NO_MAIN_PROGRAM);

    posix_spawn_file_actions_t actions;
    int error = posix_spawn_file_actions_init(&actions);
    if (!error) error = posix_spawn_file_actions_addchdir_np(&actions, work_folder);
    if (!error) {
        /* The child is named by its full path; every other argument is
         * passed on as it came. */
        argv[0] = target;
        pid_t child;
        error = posix_spawn(&child, target, &actions, NULL, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
    }
    if (error) {
        fprintf(stderr, lc_text_utf8(LC_TEXT_START_FAILED), (unsigned long)error);
        fputc('\n', stderr);
        return 1;
    }
    return 0;
}
