/*
 * Pure functions and constant texts that a launcher combines into one start: split its own path,
 * check that the target path fits, decide whether the system will do, and compose the child's
 * command line. Nothing here allocates or keeps state, so the caller supplies each buffer and must
 * size it first with lc_target_fits or lc_command_line_bytes. The names and texts exist as UTF-16
 * and as plain bytes, both made from the same macros.
 */
#include "launcher_core.h"

/* The build passes both names in from the program's version header, so
 * they are never typed a second time. */
#ifndef LAUNCHER_VERSION_FOLDER
#error "LAUNCHER_VERSION_FOLDER must come from the build"
#endif
#ifndef LAUNCHER_APP_NAME
#error "LAUNCHER_APP_NAME must come from the build"
#endif

/* The empty u"" literal passes its prefix on to the literal joined to it, so one macro yields both
   the UTF-16 and the byte form. */
const lc_unit lc_version_folder[] = u"" LAUNCHER_VERSION_FOLDER;
const char lc_version_folder_utf8[] = LAUNCHER_VERSION_FOLDER;
const lc_unit lc_app_name[] = u"" LAUNCHER_APP_NAME;

static int is_blank(lc_unit c) { return c == ' ' || c == '\t'; }

const lc_unit *lc_skip_program_name(const lc_unit *p)
{
    if (*p == '"') {
        ++p;
        while (*p && *p != '"') ++p;
        /* Steps over a closing quote only; with an unclosed one p stays on the end mark. */
        if (*p == '"') ++p;
    } else {
        while (*p && !is_blank(*p)) ++p;
    }
    while (is_blank(*p)) ++p;
    return p;
}

lc_size lc_length(const lc_unit *text)
{
    lc_size n = 0;
    while (text[n]) ++n;
    return n;
}

const lc_unit *lc_file_name_part(const lc_unit *path)
{
    const lc_unit *name = path;
    for (const lc_unit *p = path; *p; ++p)
        if (*p == '\\') name = p + 1;
    return name;
}

void lc_cut_at_last_backslash(lc_unit *path)
{
    lc_size i = lc_length(path);
    while (i > 0) {
        /* Counted down before the test, because lc_size is unsigned and could not go below zero to
           end the loop. */
        --i;
        if (path[i] == '\\') {
            path[i] = 0;
            return;
        }
    }
}

int lc_target_fits(lc_size folder, lc_size version, lc_size name, lc_size limit)
{
    /* The 3 stands for two separators and the end mark. With a limit of 260 the three lengths may
       add up to 256, a path of 258 units. */
    return folder + version + name + 3 < limit;
}

struct lc_decision lc_decide(const struct lc_probe *probe)
{
    struct lc_decision d;
    d.major = probe->version_known ? probe->major : 0;
    d.minor = probe->version_known ? probe->minor : 0;
    d.build = probe->version_known ? probe->build : 0;
    /* Only the major version counts; minor and build are only shown. */
    if (!probe->version_known || probe->major < 10)
        d.action = LC_WARN_UNSUPPORTED;
    else if (!probe->is_64bit)
        d.action = LC_WARN_NOT_64BIT;
    else
        d.action = LC_START_PROGRAM;
    return d;
}

lc_size lc_command_line_bytes(lc_size target, lc_size tail)
{
    /* Two bytes per unit. Quotes, blank and end mark need 8 bytes more, so 16 leaves room: lengths
       30 and 10 give 96 bytes, of which 88 are used. */
    return (tail + target) * 2 + 16;
}

void lc_compose_command_line(lc_unit *out, const lc_unit *target, const lc_unit *tail)
{
    /* Quoted even without a blank in it, so that the child always reads
     * the whole path as its name. */
    *out++ = '"';
    while (*target) *out++ = *target++;
    *out++ = '"';
    if (*tail) {
        *out++ = ' ';
        while (*tail) *out++ = *tail++;
    }
    *out = 0;
}

#define TEXT_NO_OWN_PATH "无法确定程序位置。"
#define TEXT_PATH_TOO_LONG "程序路径过长，无法启动。"
#define TEXT_NO_MAIN_PROGRAM "找不到主程序。请保持整个软件目录完整，不要删掉版本号文件夹。"
#define TEXT_START_FAILED "主程序启动失败（错误码 %lu）。"
#define TEXT_VERSION_LINE "当前版本：%lu.%lu（内部版本 %lu）"
#define TEXT_UNSUPPORTED \
    "当前系统不受支持。\r\n请升级到 Windows 10 或更高版本后再使用本软件。\r\n\r\n" TEXT_VERSION_LINE
#define TEXT_NOT_64BIT \
    "本软件需要 64 位 Windows 10 或更高版本。\r\n请更换为 64 位系统后再使用。\r\n\r\n" TEXT_VERSION_LINE

/* Indexed by enum lc_text without a check: this table and the byte one below must keep the order
   of the enum. */
static const lc_unit *const texts[] = {
    u"" TEXT_NO_OWN_PATH, u"" TEXT_PATH_TOO_LONG, u"" TEXT_NO_MAIN_PROGRAM,
    u"" TEXT_START_FAILED, u"" TEXT_UNSUPPORTED, u"" TEXT_NOT_64BIT,
};
static const char *const texts_utf8[] = {
    TEXT_NO_OWN_PATH, TEXT_PATH_TOO_LONG, TEXT_NO_MAIN_PROGRAM,
    TEXT_START_FAILED, TEXT_UNSUPPORTED, TEXT_NOT_64BIT,
};

const lc_unit *lc_text(enum lc_text which) { return texts[which]; }
const char *lc_text_utf8(enum lc_text which) { return texts_utf8[which]; }
