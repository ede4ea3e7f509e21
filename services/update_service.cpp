#include "services/update_service.h"

#include "app/app_paths.h"
#include "app/atomic_file.h"
#include "app/config.h"
#include "app/values.h"
#include "app/version.h"
#include "platform/file_ops.h"
#include "platform/process_info.h"
#include "platform/update_script.h"
#include "services/api_client.h"
#include "services/http_transport.h"

#include <QDir>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <openssl/evp.h>
#include <system_error>
#include <zip.h>

namespace fs = std::filesystem;

namespace update_service {
namespace {

// ---- shared helpers ---------------------------------------------------------

std::mutex g_seam_mu;
std::optional<fs::path> g_temp_root;
std::optional<long long> g_parent_pid;
RemoveHook g_remove_hook;

QString qpath(const fs::path& p) { return app_paths::to_qstring(p); }
fs::path fpath(const QString& s) { return app_paths::from_qstring(s); }

fs::path temp_root() {
    {
        std::lock_guard lk(g_seam_mu);
        if (g_temp_root) return *g_temp_root;
    }
    return fs::temp_directory_path();
}

// A new folder "<prefix>XXXXXX" in the temporary folder.
fs::path make_unique_dir(const char* prefix) { return file_ops::make_private_temp_folder(temp_root(), prefix); }

using file_ops::resolved;

std::string read_bytes(const fs::path& p) { return file_ops::read_whole_file(p, "cannot read"); }

// Strict UTF-8: a file with a byte that is not UTF-8 is an error, never replaced.
QString decode_utf8_strict(const std::string& bytes, const fs::path& p) {
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = dec.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (dec.hasError()) throw std::runtime_error(p.string() + " 不是有效的 UTF-8 文本");
    return text;
}

// Code points whose full case folding is more than one character (Unicode
// CaseFolding status F); every other character folds as Qt folds it.
struct FullFold {
    char16_t from;
    char16_t to[3];
};
constexpr FullFold FULL_FOLDS[] = {
    {0x00DF, {0x0073, 0x0073}},
    {0x0130, {0x0069, 0x0307}},
    {0x0149, {0x02BC, 0x006E}},
    {0x01F0, {0x006A, 0x030C}},
    {0x0390, {0x03B9, 0x0308, 0x0301}},
    {0x03B0, {0x03C5, 0x0308, 0x0301}},
    {0x0587, {0x0565, 0x0582}},
    {0x1E96, {0x0068, 0x0331}},
    {0x1E97, {0x0074, 0x0308}},
    {0x1E98, {0x0077, 0x030A}},
    {0x1E99, {0x0079, 0x030A}},
    {0x1E9A, {0x0061, 0x02BE}},
    {0x1E9E, {0x0073, 0x0073}},
    {0x1F50, {0x03C5, 0x0313}},
    {0x1F52, {0x03C5, 0x0313, 0x0300}},
    {0x1F54, {0x03C5, 0x0313, 0x0301}},
    {0x1F56, {0x03C5, 0x0313, 0x0342}},
    {0x1F80, {0x1F00, 0x03B9}},
    {0x1F81, {0x1F01, 0x03B9}},
    {0x1F82, {0x1F02, 0x03B9}},
    {0x1F83, {0x1F03, 0x03B9}},
    {0x1F84, {0x1F04, 0x03B9}},
    {0x1F85, {0x1F05, 0x03B9}},
    {0x1F86, {0x1F06, 0x03B9}},
    {0x1F87, {0x1F07, 0x03B9}},
    {0x1F88, {0x1F00, 0x03B9}},
    {0x1F89, {0x1F01, 0x03B9}},
    {0x1F8A, {0x1F02, 0x03B9}},
    {0x1F8B, {0x1F03, 0x03B9}},
    {0x1F8C, {0x1F04, 0x03B9}},
    {0x1F8D, {0x1F05, 0x03B9}},
    {0x1F8E, {0x1F06, 0x03B9}},
    {0x1F8F, {0x1F07, 0x03B9}},
    {0x1F90, {0x1F20, 0x03B9}},
    {0x1F91, {0x1F21, 0x03B9}},
    {0x1F92, {0x1F22, 0x03B9}},
    {0x1F93, {0x1F23, 0x03B9}},
    {0x1F94, {0x1F24, 0x03B9}},
    {0x1F95, {0x1F25, 0x03B9}},
    {0x1F96, {0x1F26, 0x03B9}},
    {0x1F97, {0x1F27, 0x03B9}},
    {0x1F98, {0x1F20, 0x03B9}},
    {0x1F99, {0x1F21, 0x03B9}},
    {0x1F9A, {0x1F22, 0x03B9}},
    {0x1F9B, {0x1F23, 0x03B9}},
    {0x1F9C, {0x1F24, 0x03B9}},
    {0x1F9D, {0x1F25, 0x03B9}},
    {0x1F9E, {0x1F26, 0x03B9}},
    {0x1F9F, {0x1F27, 0x03B9}},
    {0x1FA0, {0x1F60, 0x03B9}},
    {0x1FA1, {0x1F61, 0x03B9}},
    {0x1FA2, {0x1F62, 0x03B9}},
    {0x1FA3, {0x1F63, 0x03B9}},
    {0x1FA4, {0x1F64, 0x03B9}},
    {0x1FA5, {0x1F65, 0x03B9}},
    {0x1FA6, {0x1F66, 0x03B9}},
    {0x1FA7, {0x1F67, 0x03B9}},
    {0x1FA8, {0x1F60, 0x03B9}},
    {0x1FA9, {0x1F61, 0x03B9}},
    {0x1FAA, {0x1F62, 0x03B9}},
    {0x1FAB, {0x1F63, 0x03B9}},
    {0x1FAC, {0x1F64, 0x03B9}},
    {0x1FAD, {0x1F65, 0x03B9}},
    {0x1FAE, {0x1F66, 0x03B9}},
    {0x1FAF, {0x1F67, 0x03B9}},
    {0x1FB2, {0x1F70, 0x03B9}},
    {0x1FB3, {0x03B1, 0x03B9}},
    {0x1FB4, {0x03AC, 0x03B9}},
    {0x1FB6, {0x03B1, 0x0342}},
    {0x1FB7, {0x03B1, 0x0342, 0x03B9}},
    {0x1FBC, {0x03B1, 0x03B9}},
    {0x1FC2, {0x1F74, 0x03B9}},
    {0x1FC3, {0x03B7, 0x03B9}},
    {0x1FC4, {0x03AE, 0x03B9}},
    {0x1FC6, {0x03B7, 0x0342}},
    {0x1FC7, {0x03B7, 0x0342, 0x03B9}},
    {0x1FCC, {0x03B7, 0x03B9}},
    {0x1FD2, {0x03B9, 0x0308, 0x0300}},
    {0x1FD3, {0x03B9, 0x0308, 0x0301}},
    {0x1FD6, {0x03B9, 0x0342}},
    {0x1FD7, {0x03B9, 0x0308, 0x0342}},
    {0x1FE2, {0x03C5, 0x0308, 0x0300}},
    {0x1FE3, {0x03C5, 0x0308, 0x0301}},
    {0x1FE4, {0x03C1, 0x0313}},
    {0x1FE6, {0x03C5, 0x0342}},
    {0x1FE7, {0x03C5, 0x0308, 0x0342}},
    {0x1FF2, {0x1F7C, 0x03B9}},
    {0x1FF3, {0x03C9, 0x03B9}},
    {0x1FF4, {0x03CE, 0x03B9}},
    {0x1FF6, {0x03C9, 0x0342}},
    {0x1FF7, {0x03C9, 0x0342, 0x03B9}},
    {0x1FFC, {0x03C9, 0x03B9}},
    {0xFB00, {0x0066, 0x0066}},
    {0xFB01, {0x0066, 0x0069}},
    {0xFB02, {0x0066, 0x006C}},
    {0xFB03, {0x0066, 0x0066, 0x0069}},
    {0xFB04, {0x0066, 0x0066, 0x006C}},
    {0xFB05, {0x0073, 0x0074}},
    {0xFB06, {0x0073, 0x0074}},
    {0xFB13, {0x0574, 0x0576}},
    {0xFB14, {0x0574, 0x0565}},
    {0xFB15, {0x0574, 0x056B}},
    {0xFB16, {0x057E, 0x0576}},
    {0xFB17, {0x0574, 0x056D}},
};

// ---- walking a tree ---------------------------------------------------------

enum class Kind { File, Folder, Other };

struct Entry {
    fs::path path;
    std::string rel;  // "/"-joined, own letter case
    std::string name;
    Kind kind = Kind::Other;
    bool link = false;
    int depth = 0;  // number of components of rel
};

// Every entry below `root`, each folder before its contents, names sorted
// within a folder. A symbolic link is an entry of its own and never followed,
// so no walk leaves the tree; removing one removes only the link.
void walk_into(const fs::path& dir, const std::string& rel_prefix, int depth, std::vector<Entry>& out) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    std::vector<fs::path> children;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        children.push_back(it->path());
    }
    std::sort(children.begin(), children.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    for (const fs::path& child : children) {
        Entry e;
        e.path = child;
        e.name = child.filename().string();
        e.rel = rel_prefix.empty() ? e.name : rel_prefix + "/" + e.name;
        e.depth = depth + 1;
        std::error_code sec;
        const fs::file_status st = fs::symlink_status(child, sec);
        if (sec) {
            e.kind = Kind::Other;
        } else if (fs::is_symlink(st)) {
            e.kind = Kind::File;
            e.link = true;
        } else if (fs::is_directory(st)) {
            e.kind = Kind::Folder;
        } else if (fs::is_regular_file(st)) {
            e.kind = Kind::File;
        }
        out.push_back(e);
        if (e.kind == Kind::Folder && !e.link) walk_into(child, e.rel, e.depth, out);
    }
}

std::vector<Entry> walk(const fs::path& root) {
    std::vector<Entry> out;
    walk_into(root, {}, 0, out);
    return out;
}

bool is_dir_no_follow(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    return !ec && fs::is_directory(st);
}

QString key_of_rel(const std::string& rel) {
    QString k = values::q(rel);
    k.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (k.startsWith(QLatin1Char('/'))) k.remove(0, 1);
    while (k.endsWith(QLatin1Char('/'))) k.chop(1);
    return _casefold(k);
}

QString folded_name(const std::string& name) { return _casefold(values::q(name)); }

const QString& manifest_key() {
    static const QString k = _casefold(PACKAGE_MANIFEST);
    return k;
}

bool is_temp_runtime_name(const QString& folded) {
    return folded.startsWith(QStringLiteral("~zqk")) && folded.endsWith(QStringLiteral(".exe"));
}

bool under_local_data(const QString& key) {
    static const QString ld = _casefold(LOCAL_DATA_DIR);
    return key == ld || key.startsWith(ld + QLatin1Char('/'));
}

}  // namespace

// ---- case folding and keys ---------------------------------------------------

QString _casefold(const QString& text) {
    QString expanded;
    expanded.reserve(text.size());
    bool changed = false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const FullFold* end = std::end(FULL_FOLDS);
        const FullFold* hit = std::lower_bound(std::begin(FULL_FOLDS), end, u,
                                               [](const FullFold& f, char16_t v) { return f.from < v; });
        if (hit != end && hit->from == u) {
            for (char16_t t : hit->to)
                if (t) expanded.append(QChar(t));
            changed = true;
        } else {
            expanded.append(c);
        }
    }
    // Folding is idempotent, so the expanded characters stay as they are.
    return (changed ? expanded : text).toCaseFolded();
}

QString _rel_key(const fs::path& path, const fs::path& root) {
    return key_of_rel(path.lexically_relative(root).generic_string());
}

const QSet<QString>& KEEP_LOCAL_FILES() {
    static const QSet<QString> names = {
        QStringLiteral("config.json"),
        QStringLiteral("startup_error.log"),
        QStringLiteral("_package_prune.txt"),
        QStringLiteral("_apply_update.bat"),
        // The script of this platform, when it has another name.
        update_script::script_file_name(),
    };
    return names;
}

KeySet package_rel_keys(const fs::path& root) {
    KeySet keys;
    keys.insert(manifest_key());
    if (!is_dir_no_follow(root)) return keys;
    for (const Entry& e : walk(root))
        if (e.kind != Kind::Other) keys.insert(key_of_rel(e.rel));
    return keys;
}

ObsoletePaths obsolete_install_paths(const fs::path& install, const KeySet& package_rels, bool skip_temp_runtime) {
    ObsoletePaths out;
    if (!is_dir_no_follow(install)) return out;
    struct Folder {
        fs::path path;
        int depth;
    };
    std::vector<Folder> folders;
    for (const Entry& e : walk(install)) {
        const QString name = folded_name(e.name);
        const QString key = key_of_rel(e.rel);
        if (e.depth == 1 && e.kind == Kind::File && KEEP_LOCAL_FILES().contains(name)) continue;
        // The store's folder and what it holds; a file of that name is no store.
        if (under_local_data(key) && !(e.kind == Kind::File && e.depth == 1)) continue;
        if (skip_temp_runtime && is_temp_runtime_name(name)) continue;
        if (package_rels.contains(key)) continue;
        if (e.kind == Kind::Folder)
            folders.push_back({e.path, e.depth});
        else if (e.kind == Kind::File)
            out.files.push_back(e.path);
    }
    std::stable_sort(folders.begin(), folders.end(), [](const Folder& a, const Folder& b) { return a.depth > b.depth; });
    for (const Folder& f : folders) out.folders.push_back(f.path);
    return out;
}

fs::path write_package_manifest(const fs::path& dist) {
    std::vector<Entry> entries = walk(dist);
    std::vector<std::pair<std::string, const Entry*>> sorted;
    sorted.reserve(entries.size());
    // UTF-8 byte order is code-point order.
    for (const Entry& e : entries) sorted.emplace_back(key_of_rel(e.rel).toStdString(), &e);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text = PACKAGE_MANIFEST.toStdString() + "\r\n";
    for (const auto& [key, e] : sorted) {
        const QString name = folded_name(e->name);
        if (name == manifest_key()) continue;
        // Local names are protected only directly in the install root, so only
        // there may the manifest leave them out.
        if (e->depth == 1 && e->kind != Kind::Folder && KEEP_LOCAL_FILES().contains(name)) continue;
        text += e->rel + "\r\n";
    }
    const fs::path target = dist / fpath(PACKAGE_MANIFEST);
    atomic_file::write_file_atomic(target, text);
    return target;
}

std::optional<KeySet> _read_package_rels(const fs::path& install) {
    const fs::path file = install / fpath(PACKAGE_MANIFEST);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || ec) return std::nullopt;
    const QString text = decode_utf8_strict(read_bytes(file), file);
    KeySet keys;
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString& raw : normalised.split(QLatin1Char('\n'))) {
        QString line = raw.trimmed();
        line.replace(QLatin1Char('\\'), QLatin1Char('/'));
        while (line.startsWith(QLatin1Char('/'))) line.remove(0, 1);
        while (line.endsWith(QLatin1Char('/'))) line.chop(1);
        if (!line.isEmpty()) keys.insert(_casefold(line));
    }
    keys.insert(manifest_key());
    return keys;
}

void prune_leftover_files(const std::optional<fs::path>& install) {
    if (!app_paths::is_frozen()) return;
    const fs::path root = install ? *install : app_paths::app_dir();
    const fs::path marker = root / fpath(PRUNE_MARKER);
    const QString version = version::APP_VERSION;

    std::error_code ec;
    const fs::file_status st = fs::status(marker, ec);
    if (ec && st.type() != fs::file_type::not_found) return;
    const bool has_marker = fs::is_regular_file(st);
    if (has_marker) {
        std::string bytes;
        try {
            bytes = read_bytes(marker);
        } catch (const fs::filesystem_error&) {
            return;
        }
        if (decode_utf8_strict(bytes, marker).trimmed() == version) return;
    }

    const std::optional<KeySet> rels = _read_package_rels(root);
    if (!rels) return;
    const ObsoletePaths obsolete = obsolete_install_paths(root, *rels, true);

    RemoveHook hook;
    {
        std::lock_guard lk(g_seam_mu);
        hook = g_remove_hook;
    }
    bool failed = false;
    for (const fs::path& f : obsolete.files) {
        try {
            if (hook) hook(f, false);
            // A file that is already gone counts as a failed deletion too.
            if (!fs::remove(f)) failed = true;
        } catch (const fs::filesystem_error&) {
            failed = true;
        }
    }
    for (const fs::path& d : obsolete.folders) {
        try {
            if (hook) hook(d, true);
            std::error_code rec;
            if (fs::is_empty(d, rec) && !rec) fs::remove(d, rec);
        } catch (const fs::filesystem_error&) {
        }
    }
    if (failed) return;
    try {
        atomic_file::write_file_atomic(marker, version.toStdString() + "\r\n");
    } catch (const std::exception&) {
    }
}

// ---- update check ------------------------------------------------------------

QString saved_update_license_code() {
    try {
        const Json cfg = config::load_config();
        const Json& last = values::get(cfg, "last_license_code");
        const QString code = values::truthy(last) ? values::qtext_form(last).trimmed() : QString();
        if (!code.isEmpty()) return code;
        const Json& tenants = values::get(cfg, "remembered_tenants");
        if (tenants.is_array() && !tenants.empty() && tenants.front().is_object()) {
            const Json& c = values::get(tenants.front(), "code");
            return values::truthy(c) ? values::qtext_form(c).trimmed() : QString();
        }
    } catch (const std::exception&) {
    }
    return {};
}

Json check_update_info(const QString& base_url, int timeout) {
    ApiClient client(base_url);
    try {
        Json info = client.check_update(version::APP_VERSION, saved_update_license_code(), timeout);
        client.close();
        return info;
    } catch (...) {
        client.close();
        throw;
    }
}

// ---- digest and URL ----------------------------------------------------------

bool _verify_sha256(const fs::path& path, const QString& expected) {
    const QString want = expected.trimmed().toLower();
    if (want.size() != 64) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
    std::vector<char> buf(HASH_CHUNK);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const std::streamsize n = in.gcount();
        if (n > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n)) != 1) return false;
    }
    if (in.bad()) return false;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return false;
    static const char* hex = "0123456789abcdef";
    std::string got;
    for (unsigned int i = 0; i < len; ++i) {
        got += hex[md[i] >> 4];
        got += hex[md[i] & 0xF];
    }
    return QString::fromLatin1(got) == want;
}

namespace {

struct UrlParts {
    QString scheme, authority, path, query, fragment;
    bool has_query = false, has_fragment = false;
};

// RFC 3986, appendix B.
UrlParts split_url(const QString& url) {
    UrlParts p;
    qsizetype i = 0;
    const qsizetype n = url.size();
    qsizetype j = i;
    while (j < n && url[j] != QLatin1Char(':') && url[j] != QLatin1Char('/') && url[j] != QLatin1Char('?') &&
           url[j] != QLatin1Char('#'))
        ++j;
    if (j < n && j > i && url[j] == QLatin1Char(':')) {
        p.scheme = url.mid(i, j - i);
        i = j + 1;
    }
    if (url.mid(i, 2) == QStringLiteral("//")) {
        i += 2;
        j = i;
        while (j < n && url[j] != QLatin1Char('/') && url[j] != QLatin1Char('?') && url[j] != QLatin1Char('#')) ++j;
        p.authority = url.mid(i, j - i);
        i = j;
    }
    j = i;
    while (j < n && url[j] != QLatin1Char('?') && url[j] != QLatin1Char('#')) ++j;
    p.path = url.mid(i, j - i);
    i = j;
    if (i < n && url[i] == QLatin1Char('?')) {
        p.has_query = true;
        j = i + 1;
        while (j < n && url[j] != QLatin1Char('#')) ++j;
        p.query = url.mid(i + 1, j - i - 1);
        i = j;
    }
    if (i < n && url[i] == QLatin1Char('#')) {
        p.has_fragment = true;
        p.fragment = url.mid(i + 1);
    }
    return p;
}

QString percent_escape(const QString& text, const char* safe) {
    static const char* hex = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QString out;
    for (char ch : utf8) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool keep = (c < 0x80) && (std::isalnum(c) || std::strchr(safe, c) != nullptr) && c != 0;
        if (keep) {
            out.append(QLatin1Char(static_cast<char>(c)));
        } else {
            out.append(QLatin1Char('%'));
            out.append(QLatin1Char(hex[c >> 4]));
            out.append(QLatin1Char(hex[c & 0xF]));
        }
    }
    return out;
}

}  // namespace

QString _encode_download_url(const QString& url) {
    const QString trimmed = url.trimmed();
    const UrlParts p = split_url(trimmed);
    if (p.scheme.isEmpty() || p.authority.isEmpty()) return trimmed;
    QString out = p.scheme + QStringLiteral("://") + p.authority + percent_escape(p.path, "/:@!$&'()*+,;=-._~");
    if (!p.query.isEmpty()) out += QLatin1Char('?') + percent_escape(p.query, "/?:@!$&'()*+,;=-._~=");
    if (!p.fragment.isEmpty()) out += QLatin1Char('#') + p.fragment;
    return out;
}

// ---- download ----------------------------------------------------------------

namespace {

struct Download {
    fs::path file_path;
    std::ofstream out;
    bool opened = false;
    std::vector<char> chunk;
    long long done = 0;
    long long total = 0;
    const ProgressCb* progress = nullptr;
};

std::string trim_ascii(std::string s) {
    const auto ws = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && ws(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && ws(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

std::string lower_ascii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string status_error(long code) { return "下载更新包失败: HTTP " + std::to_string(code); }

// The final reply is accepted: status 2xx and a readable length; then the file is created.
void open_package(Download& d, int status, const http_transport::Headers& headers) {
    if (status < 200 || status > 299) throw UpdateError(status_error(status));
    long long length = 0;
    for (const auto& [name, raw] : headers) {
        if (lower_ascii(name) != "content-length") continue;
        const std::string value = trim_ascii(raw);
        bool digits = value.size() <= 18;
        for (char c : value) digits = digits && std::isdigit(static_cast<unsigned char>(c));
        if (!digits) throw UpdateError("Content-Length 不是整数: " + value);
        length = value.empty() ? 0 : std::stoll(value);
    }
    d.total = length;
    d.out.open(d.file_path, std::ios::binary | std::ios::trunc);
    if (!d.out)
        throw fs::filesystem_error("cannot create the package file", d.file_path,
                                   std::error_code(errno ? errno : EIO, std::generic_category()));
    d.opened = true;
}

void flush_chunk(Download& d) {
    if (d.chunk.empty()) return;
    d.out.write(d.chunk.data(), static_cast<std::streamsize>(d.chunk.size()));
    if (!d.out)
        throw fs::filesystem_error("cannot write the package file", d.file_path,
                                   std::error_code(errno ? errno : EIO, std::generic_category()));
    d.done += static_cast<long long>(d.chunk.size());
    d.chunk.clear();
    if (d.progress && *d.progress) (*d.progress)(d.done, d.total);
}

void take_body(Download& d, const char* data, std::size_t n) {
    std::size_t off = 0;
    while (off < n) {
        const std::size_t take = std::min(DOWNLOAD_CHUNK - d.chunk.size(), n - off);
        d.chunk.insert(d.chunk.end(), data + off, data + off + take);
        off += take;
        if (d.chunk.size() == DOWNLOAD_CHUNK) flush_chunk(d);
    }
}

}  // namespace

fs::path download_update_package(const QString& url, const QString& expected_sha256, const ProgressCb& progress_cb,
                                 int timeout) {
    const fs::path folder = make_unique_dir(DOWNLOAD_DIR_PREFIX);
    const fs::path file = folder / PACKAGE_FILE_NAME;
    const QString target = _encode_download_url(url);

    const QString scheme = split_url(target).scheme.toLower();
    if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))
        throw UpdateError(QStringLiteral("不支持的下载地址: ") + target);

    Download d;
    d.file_path = file;
    d.chunk.reserve(DOWNLOAD_CHUNK);
    d.progress = &progress_cb;
    const int timeout_s = std::max(1, timeout);

    // A one-shot connection of the program's transport: its TLS, trust-store,
    // protocol and redirect rules, and no header of the API.
    const http_transport::BodySink sink{
        [&d](int status, const http_transport::Headers& headers) { open_package(d, status, headers); },
        [&d](const char* data, std::size_t n) { take_body(d, data, n); }};
    http_transport::Request req;
    req.method = "GET";
    req.url = target.toStdString();
    req.headers = {{"User-Agent", DOWNLOAD_USER_AGENT}};
    req.sink = &sink;
    req.path_as_is = true;
    // The package may be served from anywhere the manifest's address leads.
    req.any_origin = true;
    // A body shorter than its announced length ends like a complete one; the
    // digest check then rejects it.
    req.short_body_ok = true;
    try {
        http_transport::perform(req, http_transport::Timeouts{double(timeout_s), double(timeout_s)}, nullptr);
        flush_chunk(d);
    } catch (const http_transport::TransportError& e) {
        if (d.out.is_open()) d.out.close();
        if (e.kind() == http_transport::FailureKind::Timeout && e.request_sent())
            throw UpdateError("下载更新包失败: " + std::to_string(timeout_s) + " 秒内没有收到数据");
        if (e.kind() == http_transport::FailureKind::Timeout)
            throw UpdateError("下载更新包失败: 连接超时（" + e.description() + "）");
        throw UpdateError("下载更新包失败: " + e.description());
    }
    if (d.out.is_open()) d.out.close();

    if (!_verify_sha256(file, expected_sha256)) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        throw UpdateError(SHA256_MISMATCH_TEXT);
    }
    return file;
}

// ---- unpacking ---------------------------------------------------------------

std::string _safe_entry_name(const std::string& name) {
    std::string n = name;
    std::replace(n.begin(), n.end(), '\\', '/');
    if (n.size() >= 2 && n[1] == ':' && std::isalpha(static_cast<unsigned char>(n[0]))) n.erase(0, 2);
    std::string out;
    std::size_t i = 0;
    while (i <= n.size()) {
        std::size_t j = n.find('/', i);
        if (j == std::string::npos) j = n.size();
        const std::string part = n.substr(i, j - i);
        if (!part.empty() && part != "." && part != "..") {
            if (!out.empty()) out += '/';
            out += part;
        }
        i = j + 1;
    }
    return out;
}

namespace {

std::string zip_text(zip_error_t* err) { return zip_error_strerror(err); }

[[noreturn]] void throw_zip(const std::string& what, zip_error_t* err) {
    throw UpdateError("更新包无法解压: " + what + ": " + zip_text(err));
}

struct ZipCloser {
    void operator()(zip_t* z) const {
        if (z) zip_discard(z);
    }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const {
        if (f) zip_fclose(f);
    }
};

}  // namespace

void _unpack_zip(const fs::path& zip_path, const fs::path& dest) {
    int code = 0;
    std::unique_ptr<zip_t, ZipCloser> za(zip_open(zip_path.string().c_str(), ZIP_RDONLY, &code));
    if (!za) {
        zip_error_t err;
        zip_error_init_with_code(&err, code);
        const std::string text = zip_text(&err);
        zip_error_fini(&err);
        throw UpdateError("更新包无法解压: " + text);
    }
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    std::vector<char> buf(65536);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto idx = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(za.get(), idx, ZIP_FL_ENC_GUESS);
        if (!raw) throw_zip("entry " + std::to_string(i), zip_get_error(za.get()));
        std::string name = raw;
        std::replace(name.begin(), name.end(), '\\', '/');
        const bool is_dir = !name.empty() && name.back() == '/';
        const std::string rel = _safe_entry_name(name);
        if (rel.empty()) {
            if (is_dir) continue;
            continue;  // nothing of the name is left to write
        }
        const fs::path target = dest / fs::path(rel);
        if (is_dir) {
            fs::create_directories(target);
            continue;
        }
        fs::create_directories(target.parent_path());
        std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(za.get(), idx, 0));
        if (!zf) throw_zip(name, zip_get_error(za.get()));
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out)
            throw fs::filesystem_error("cannot write", target,
                                       std::error_code(errno ? errno : EIO, std::generic_category()));
        for (;;) {
            const zip_int64_t n = zip_fread(zf.get(), buf.data(), buf.size());
            if (n < 0) throw_zip(name, zip_file_get_error(zf.get()));
            if (n == 0) break;
            out.write(buf.data(), static_cast<std::streamsize>(n));
            if (!out)
                throw fs::filesystem_error("cannot write", target,
                                           std::error_code(errno ? errno : EIO, std::generic_category()));
        }
        out.close();
        if (!out)
            throw fs::filesystem_error("cannot write", target, std::error_code(EIO, std::generic_category()));
#ifndef _WIN32
        // Programs of the package keep their execute permission; nothing else
        // of the archive's mode (set-id bits, write access) is taken over.
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        if (zip_file_get_external_attributes(za.get(), idx, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX &&
            ((attr >> 16) & 0111) != 0) {
            std::error_code ec;
            fs::permissions(target,
                            fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec |
                                fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                            fs::perm_options::add, ec);
        }
#endif
    }
}

// ---- release root and launch file --------------------------------------------

QString _app_exe_name() { return version::launcher_file_name(); }

QString _bat_quote(const QString& path) { return update_script::bat_quote(path); }

namespace {
bool is_version_folder(const fs::path& folder) {
    return app_paths::is_version_dir_name(qpath(folder.filename()));
}
}  // namespace

fs::path find_release_root(const fs::path& unpack_dir) {
    const QString launcher = _casefold(_app_exe_name());
    struct Candidate {
        fs::path path;
        int in_version_dir;
        int depth;
    };
    std::vector<Candidate> found;
    for (const Entry& e : walk(unpack_dir)) {
        if (e.kind != Kind::File || e.link) continue;
        if (folded_name(e.name) != launcher) continue;
        found.push_back({e.path, is_version_folder(e.path.parent_path()) ? 1 : 0, e.depth});
    }
    if (found.empty()) {
        std::vector<fs::path> folders;
        std::error_code ec;
        for (fs::directory_iterator it(unpack_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            if (is_dir_no_follow(it->path())) folders.push_back(it->path());
        return folders.size() == 1 ? folders.front() : unpack_dir;
    }
    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        if (a.in_version_dir != b.in_version_dir) return a.in_version_dir < b.in_version_dir;
        return a.depth < b.depth;
    });
    const fs::path folder = found.front().path.parent_path();
    return is_version_folder(folder) ? folder.parent_path() : folder;
}

void _require_complete_release(const fs::path& source) {
    const QString program = _casefold(_app_exe_name());  // the launcher and the main program share it
    const auto is_program_file = [&](const fs::path& p) {
        std::error_code ec;
        return folded_name(p.filename().string()) == program && fs::is_regular_file(fs::symlink_status(p, ec));
    };
    bool launcher = false, version_folder = false;
    std::error_code ec;
    for (fs::directory_iterator it(source, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        if (is_program_file(p)) launcher = true;
        if (!version_folder && is_dir_no_follow(p) && is_version_folder(p)) {
            std::error_code ec2;
            for (fs::directory_iterator in(p, ec2); !ec2 && in != fs::directory_iterator(); in.increment(ec2))
                if (is_program_file(in->path())) version_folder = true;
        }
    }
    if (!launcher || !version_folder) throw UpdateError(INCOMPLETE_PACKAGE_TEXT);
}

fs::path _resolve_launch_exe(const fs::path& install, const fs::path& exe) {
    const fs::path candidate = install / fpath(_app_exe_name());
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && !is_version_folder(install)) return resolved(candidate);
    std::error_code ec2;
    if (fs::is_regular_file(exe, ec2) && !is_version_folder(exe.parent_path())) return resolved(exe);
    return resolved(candidate);
}

// ---- the apply script --------------------------------------------------------

namespace {

QString native(const fs::path& p) { return QDir::toNativeSeparators(qpath(p)); }

// The copy never replaces the user's own files: what the package holds under
// a protected name at its top is left out of the staged tree.
void drop_protected_entries(const fs::path& source) {
    std::error_code ec;
    for (fs::directory_iterator it(source, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const QString name = folded_name(it->path().filename().string());
        if (KEEP_LOCAL_FILES().contains(name) || under_local_data(name)) {
            std::error_code rec;
            fs::remove_all(it->path(), rec);
            if (rec) throw fs::filesystem_error("cannot leave out a protected entry", it->path(), rec);
        }
    }
}

}  // namespace

fs::path _write_apply_script(const fs::path& source, const fs::path& install, const fs::path& launch,
                             long long parent_pid) {
    const ObsoletePaths obsolete = obsolete_install_paths(install, package_rel_keys(source), false);
    const fs::path script = install / fpath(update_script::script_file_name());
    std::string bytes;
#ifdef _WIN32
    update_script::BatchScript in;
    in.source = native(source);
    in.install = native(install);
    in.launch = native(launch);
    in.script = native(script);
    in.parent_pid = parent_pid;
    for (const fs::path& f : obsolete.files) in.obsolete_files << native(f);
    for (const fs::path& d : obsolete.folders) in.obsolete_folders << native(d);
    bytes = update_script::batch_script_bytes(in);
#else
    (void)&native;
    update_script::ShellScript in;
    in.source = source;
    in.install = install;
    in.launch = launch;
    in.script = script;
    in.parent_pid = parent_pid;
    for (const Entry& e : walk(source)) {
        if (e.link || e.kind == Kind::Other) continue;
        in.copy.push_back({fs::path(e.rel), e.kind == Kind::Folder});
    }
    in.obsolete_files = obsolete.files;
    in.obsolete_folders = obsolete.folders;
    bytes = update_script::shell_script_bytes(in);
#endif
    atomic_file::write_file_atomic(script, bytes);
    return script;
}

// ---- applying ----------------------------------------------------------------

void apply_downloaded_zip(const fs::path& zip_path, const std::optional<fs::path>& install_dir,
                          const std::optional<fs::path>& exe_path) {
    if (!app_paths::is_frozen()) throw UpdateError(NOT_PACKAGED_TEXT);
    const fs::path exe = resolved(exe_path ? *exe_path : app_paths::running_program_path());
    const fs::path install = install_dir ? resolved(*install_dir) : app_paths::packaged_install_root(exe);

    const fs::path stage = make_unique_dir(STAGE_DIR_PREFIX);
    const fs::path payload = stage / "payload";
    fs::create_directories(payload);
    _unpack_zip(zip_path, payload);

    const fs::path root = find_release_root(payload);
    fs::path source = payload;
    if (root != payload) {
        source = stage / "flat";
        fs::create_directories(source);
        fs::copy(root, source, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    drop_protected_entries(source);
    _require_complete_release(source);

    const fs::path launch = _resolve_launch_exe(install, exe);
    long long pid = 0;
    {
        std::lock_guard lk(g_seam_mu);
        pid = g_parent_pid ? *g_parent_pid : process_info::current_process_id();
    }
    const fs::path script = _write_apply_script(source, install, launch, pid);
    try {
        update_script::start_script(script, install);
    } catch (const std::system_error& e) {
        throw UpdateError(std::string("无法启动更新脚本: ") + e.what());
    }
}

void perform_update(const Json& info, const ProgressCb& progress_cb) {
    const auto text_of = [&](const char* key) {
        const Json& v = values::get(info, key);
        return values::truthy(v) ? values::qtext_form(v).trimmed() : QString();
    };
    const QString url = text_of("download_url");
    if (url.isEmpty()) throw UpdateError(NO_DOWNLOAD_URL_TEXT);
    const QString sha = values::truthy(values::get(info, "file_sha256"))
                            ? values::qtext_form(values::get(info, "file_sha256"))
                            : QString();
    const fs::path zip = download_update_package(url, sha, progress_cb);
    const fs::path folder = zip.parent_path();
    try {
        apply_downloaded_zip(zip);
    } catch (...) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        throw;
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
}

// ---- seams ---------------------------------------------------------------------

void set_temp_root_for_tests(std::optional<fs::path> dir) {
    std::lock_guard lk(g_seam_mu);
    g_temp_root = std::move(dir);
}

void set_script_parent_pid_for_tests(std::optional<long long> pid) {
    std::lock_guard lk(g_seam_mu);
    g_parent_pid = pid;
}

void set_prune_remove_hook_for_tests(RemoveHook hook) {
    std::lock_guard lk(g_seam_mu);
    g_remove_hook = std::move(hook);
}

}  // namespace update_service
