#include "services/store_save_words.h"

#include "services/local_store.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#ifndef _WIN32
#include <clocale>
#include <locale.h>
#endif

namespace store_save_words {

namespace {

enum class Kind { Full, ReadOnly, Denied, DiskError, TooManyFiles, Other };

// `open`: said of a store that could not be opened, not of one that cannot be saved.
QString words(Kind kind, bool open = false) {
    const QString what = open ? QStringLiteral("本地数据无法打开") : QStringLiteral("本地数据无法保存");
    switch (kind) {
    case Kind::Full:
        return QStringLiteral("磁盘空间不足，") + what + QStringLiteral("。请清理磁盘后重试。");
    case Kind::ReadOnly:
        return QStringLiteral("数据所在的磁盘是只读的，") + what + QStringLiteral("。请检查磁盘是否被设为只读，或联系管理员。");
    case Kind::Denied:
        return QStringLiteral("没有写入数据文件夹的权限，") + what + QStringLiteral("。请检查文件夹权限，或联系管理员。");
    case Kind::DiskError:
        return QStringLiteral("磁盘读写出错，") + what + QStringLiteral("。请检查磁盘（U 盘、网络文件夹）是否连接正常后重试。");
    case Kind::TooManyFiles:
        return QStringLiteral("系统打开的文件过多，") + what + QStringLiteral("。请关闭不用的程序后重试。");
    case Kind::Other:
        break;
    }
    if (open)
        return QStringLiteral("本地数据文件夹无法创建或写入，本地数据无法打开。请检查程序所在的文件夹和磁盘；"
                              "详细原因已记入日志。");
    return QStringLiteral("本地数据无法写入磁盘。请检查磁盘后重试；详细原因已记入日志。");
}

struct Code {
    int value;
    Kind kind;
};

// errno values; each also read as Windows' own code where the system maps it.
constexpr Code kErrnos[] = {
    {ENOSPC, Kind::Full},
#ifdef EDQUOT
    {EDQUOT, Kind::Full},
#endif
    {EROFS, Kind::ReadOnly},    {EACCES, Kind::Denied},       {EPERM, Kind::Denied},
    {EIO, Kind::DiskError},     {EMFILE, Kind::TooManyFiles}, {ENFILE, Kind::TooManyFiles},
};

#ifdef _WIN32
// GetLastError codes of the same failures.
constexpr Code kWindows[] = {
    {112, Kind::Full},         // ERROR_DISK_FULL
    {39, Kind::Full},          // ERROR_HANDLE_DISK_FULL
    {19, Kind::ReadOnly},      // ERROR_WRITE_PROTECT
    {5, Kind::Denied},         // ERROR_ACCESS_DENIED
    {23, Kind::DiskError},     // ERROR_CRC
    {1117, Kind::DiskError},   // ERROR_IO_DEVICE
    {4, Kind::TooManyFiles},   // ERROR_TOO_MANY_OPEN_FILES
};
#endif

// Texts known without asking the system: SQLite's own (sqlite3_errstr, no
// errno behind them), and the Chinese system messages (glibc's zh_CN, then
// Windows'), for a text made where the system spoke Chinese while this
// process does not (another locale, a log read back).
constexpr std::pair<std::string_view, Kind> kKnownTexts[] = {
    {"database or disk is full", Kind::Full},
    {"attempt to write a readonly database", Kind::ReadOnly},
    {"disk I/O error", Kind::DiskError},
    {"设备上没有空间", Kind::Full},
    {"超出磁盘限额", Kind::Full},
    {"只读文件系统", Kind::ReadOnly},
    {"权限不够", Kind::Denied},
    {"不允许的操作", Kind::Denied},
    {"输入/输出错误", Kind::DiskError},
    {"打开的文件过多", Kind::TooManyFiles},
    {"磁盘空间不足", Kind::Full},
    {"介质受写入保护", Kind::ReadOnly},
    {"拒绝访问", Kind::Denied},
};

Kind kind_of(const std::error_code& ec) {
    if (!ec) return Kind::Other;
#ifdef _WIN32
    if (ec.category() == std::system_category())
        for (const Code& c : kWindows)
            if (ec.value() == c.value) return c.kind;
#endif
    const std::error_condition generic = ec.default_error_condition();
    if (generic.category() != std::generic_category()) return Kind::Other;
    for (const Code& c : kErrnos)
        if (generic.value() == c.value) return c.kind;
    return Kind::Other;
}

// Whether `part` (a system message, its trailing blanks and full stop left
// out as Windows adds them) is in `text`.
bool contains(std::string_view text, std::string part) {
    while (!part.empty() && (std::isspace(static_cast<unsigned char>(part.back())) || part.back() == '.')) part.pop_back();
    return !part.empty() && text.find(part) != std::string_view::npos;
}

// The system's message for errno `e` in English, whatever the program's language.
std::string english_message(int e) {
#ifdef _WIN32
    (void)e;
    return {};
#else
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    if (c_locale == locale_t(0)) return {};
    const char* s = strerror_l(e, c_locale);
    return s ? std::string(s) : std::string();
#endif
}

Kind kind_of_text(std::string_view why) {
    for (const Code& c : kErrnos) {
        const std::error_code ec(c.value, std::generic_category());
        if (contains(why, ec.message()) || contains(why, english_message(c.value))) return c.kind;
    }
#ifdef _WIN32
    for (const Code& c : kWindows)
        if (contains(why, std::error_code(c.value, std::system_category()).message())) return c.kind;
#endif
    for (const auto& [text, kind] : kKnownTexts)
        if (why.find(text) != std::string_view::npos) return kind;
    return Kind::Other;
}

}  // namespace

QString for_error(const std::error_code& ec) { return words(kind_of(ec)); }

QString for_text(std::string_view why) { return words(kind_of_text(why)); }

QString for_open_text(std::string_view why) { return words(kind_of_text(why), true); }

std::optional<QString> for_failure(std::string_view what) {
    if (what.substr(0, std::strlen(local_store::kMsgNotSaved)) != local_store::kMsgNotSaved) return std::nullopt;
    return for_text(what);
}

}  // namespace store_save_words
