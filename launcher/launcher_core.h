/* The launcher's rules without any system call: the command-line tail, the
 * length rule, the decision table, the child's command line and the texts.
 * Shared by the Windows launcher (no C run-time) and the Linux one, and
 * tested natively. Paths and command lines are UTF-16 code units, as Windows
 * hands them over; the Linux launcher uses the byte forms of the texts. */
#ifndef TALLIMER_LAUNCHER_CORE_H
#define TALLIMER_LAUNCHER_CORE_H

#ifdef __cplusplus
extern "C" {
#endif

/* One UTF-16 code unit: the same type as WCHAR of mingw's C headers. */
typedef unsigned short lc_unit;
typedef unsigned long lc_size;

/* Every path the Windows launcher builds fits this many units, the end
 * included. */
#define LC_PATH_UNITS 260
/* Units of the buffer the version messages are formatted into. */
#define LC_MESSAGE_UNITS 512

/* Name of the version folder below the install root (the program's
 * APP_VERSION) and of the program, as the build passes them in. */
extern const lc_unit lc_version_folder[];
extern const char lc_version_folder_utf8[];
extern const lc_unit lc_app_name[];

/* What follows the program name in a process command line: a quoted name
 * runs to the next quote (no escapes), an unquoted one to the first blank or
 * tab; then blanks and tabs are skipped. An unclosed quote leaves nothing. */
const lc_unit *lc_skip_program_name(const lc_unit *line);

/* Units before the end mark. */
lc_size lc_length(const lc_unit *text);

/* The part after the last backslash (the whole text when it holds none). */
const lc_unit *lc_file_name_part(const lc_unit *path);

/* Cuts the path at its last backslash, which becomes the end mark; a path
 * without one stays as it is. */
void lc_cut_at_last_backslash(lc_unit *path);

/* Whether folder + separator + version + separator + name + end mark fits
 * `limit` units (or bytes): the full path of the program may have at most
 * limit - 2 of them. */
int lc_target_fits(lc_size folder, lc_size version, lc_size name, lc_size limit);

/* What the probes of the system decide. */
enum lc_action {
    LC_START_PROGRAM,
    LC_WARN_UNSUPPORTED,  /* older than Windows 10, or the version is unknown */
    LC_WARN_NOT_64BIT
};

struct lc_probe {
    int version_known;  /* the version query succeeded */
    unsigned long major, minor, build;
    int is_64bit;  /* running on 64-bit Windows (WOW64) */
};

struct lc_decision {
    enum lc_action action;
    /* The numbers the warning shows: zeros when the version is unknown. */
    unsigned long major, minor, build;
};

struct lc_decision lc_decide(const struct lc_probe *probe);

/* Bytes of the block the child's command line is composed in. */
lc_size lc_command_line_bytes(lc_size target, lc_size tail);

/* The quoted target, then one blank and the tail when the tail is not
 * empty, and the end mark. `out` holds lc_command_line_bytes(...) bytes. */
void lc_compose_command_line(lc_unit *out, const lc_unit *target, const lc_unit *tail);

/* The texts the user sees. The version warnings take the major and minor
 * version and the build; the start failure takes the system's error code
 * (all as unsigned long, "%lu"). */
enum lc_text {
    LC_TEXT_NO_OWN_PATH,
    LC_TEXT_PATH_TOO_LONG,
    LC_TEXT_NO_MAIN_PROGRAM,
    LC_TEXT_START_FAILED,
    LC_TEXT_UNSUPPORTED,
    LC_TEXT_NOT_64BIT
};

const lc_unit *lc_text(enum lc_text which);
const char *lc_text_utf8(enum lc_text which);

#ifdef __cplusplus
}
#endif

#endif
