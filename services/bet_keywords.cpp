/*
 * Supplies the keyword lists as one immutable record and tests text against them.
 * load_bet_keywords takes the cached snapshot while it is fresh, otherwise asks the server, builds
 * a record from the reply, installs it and then mirrors it. When the request fails or is refused,
 * load_bet_keywords_local works down from the cache to the mirror row to the built-in defaults.
 * The paths share one CacheState behind a mutex, and records are handed around by shared pointer.
 * A load must note the session generation before its request, because install compares it
 * afterwards.
 */
#include "services/bet_keywords.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "services/api_client.h"
#include "services/api_error.h"
#include "services/local_store.h"
#include "services/session.h"
#include "services/unicode_text.h"

namespace bet_keywords {

// Longer words stand before the words they end with, because match_keyword_ending stops at the
// first hit. "张三香港" ends with both "香港" and "港"; with "香港" listed first, the text before the
// keyword is "张三" and not "张三香". Keep that order when adding a word.
const QStringList& _DEFAULT_SYSTEM_KEYWORDS() {
    // "（" is U+FF08, "=" is ASCII and "连2肖" holds an ASCII digit.
    static const QStringList words = {
        QStringLiteral("香港澳门"), QStringLiteral("平特一肖"), QStringLiteral("三中三"), QStringLiteral("三中二"),
        QStringLiteral("二中二"),   QStringLiteral("二连肖"),   QStringLiteral("连2肖"),  QStringLiteral("三连肖"),
        QStringLiteral("四连肖"),   QStringLiteral("五连肖"),   QStringLiteral("平尾"),   QStringLiteral("定位"),
        QStringLiteral("香港"),     QStringLiteral("澳门"),     QStringLiteral("特码"),   QStringLiteral("平特"),
        QStringLiteral("二连"),     QStringLiteral("三连"),     QStringLiteral("四连"),   QStringLiteral("五连"),
        QStringLiteral("港"),       QStringLiteral("香"),       QStringLiteral("澳"),     QStringLiteral("门"),
        QStringLiteral("特"),       QStringLiteral("各数"),     QStringLiteral("各"),     QStringLiteral("买"),
        QStringLiteral("个"),       QStringLiteral("（"),       QStringLiteral("="),      QStringLiteral("叫"),
        QStringLiteral("下"),       QStringLiteral("一粒"),     QStringLiteral("粒"),     QStringLiteral("元"),
        QStringLiteral("块"),       QStringLiteral("米"),       QStringLiteral("斤"),     QStringLiteral("闷"),
        QStringLiteral("文"),       QStringLiteral("蚊"),       QStringLiteral("鼠"),     QStringLiteral("牛"),
        QStringLiteral("虎"),       QStringLiteral("兔"),       QStringLiteral("龙"),     QStringLiteral("蛇"),
        QStringLiteral("马"),       QStringLiteral("羊"),       QStringLiteral("猴"),     QStringLiteral("鸡"),
        QStringLiteral("狗"),       QStringLiteral("猪"),
    };
    return words;
}

// List order outranks the kind of match: an earlier keyword that is only an ending beats a later
// one that is exact. With the list "港", "香港", the text "香港" gives an "ending" match on "港" with
// "香" before it.
std::optional<KeywordMatch> match_keyword_ending(const QString& text, const QStringList& keywords) {
    const QString t = unicode_text::trim(text);
    if (t.isEmpty()) return std::nullopt;
    for (const QString& kw : keywords) {
        if (kw.isEmpty()) continue;
        // Testing equality first also keeps before_keyword from being empty: past this line a
        // match is shorter than the text, and since the text is trimmed its first character is not
        // white space.
        if (t == kw) return KeywordMatch{true, kw, QStringLiteral("exact"), {}};
        // A suffix of a well-formed UTF-16 text is a suffix in code points too.
        if (t.size() >= kw.size() && t.endsWith(kw)) {
            return KeywordMatch{true, kw, QStringLiteral("ending"), unicode_text::trim(t.left(t.size() - kw.size()))};
        }
    }
    return std::nullopt;
}

QStringList keyword_list_from_json(const values::Json& v) {
    QStringList out;
    // Any value that is not an array, null included, gives an empty list and no error.
    if (!v.is_array()) return out;
    out.reserve(static_cast<qsizetype>(v.size()));
    for (const auto& item : v) {
        if (item.is_string())
            out.push_back(values::q(item.get<std::string>()));
        else if (item.is_null())
            out.push_back(QString());
        else
            out.push_back(values::qtext_form(item));
    }
    return out;
}

namespace {
// A non-empty list under `key`, or nullopt (missing, null, empty, not a list).
std::optional<QStringList> nonempty_list(const values::Json& obj, const std::string& key) {
    const values::Json& v = values::get(obj, key);
    if (!v.is_array() || v.empty()) return std::nullopt;
    return keyword_list_from_json(v);
}
}  // namespace

// Only lists that are present and non-empty are assigned; the others keep the member defaults. An
// empty system_keywords list therefore cannot switch the built-in words off.
BetKeywordsConfig config_from_reply(const values::Json& reply) {
    BetKeywordsConfig cfg;
    if (auto l = nonempty_list(reply, "system_keywords")) cfg.system_keywords = *l;
    if (auto l = nonempty_list(reply, "buyer_ignore_keywords")) cfg.buyer_ignore_keywords = *l;
    if (auto l = nonempty_list(reply, "content_ignore_keywords")) cfg.content_ignore_keywords = *l;
    // The reply uses longer names for the two error-prone lists than the mirror payload does, so a
    // raw reply must not be passed to config_from_mirror_payload: these two lists would come back
    // empty.
    if (auto l = nonempty_list(reply, "bet_content_error_prone_keywords")) cfg.error_prone_keywords = *l;
    if (auto l = nonempty_list(reply, "bet_content_error_prone_exclusion_keywords")) cfg.error_prone_exclusion = *l;
    return cfg;
}

QString revision_from_reply(const values::Json& reply) {
    const values::Json& v = values::get(reply, "revision");
    if (!values::truthy(v)) return QString();
    return values::qtext_form(v);
}

// The names written here must match those read by config_from_mirror_payload. An empty list is
// stored as an empty array, which the reader treats as absent, so an empty system_keywords would
// return as the built-in words.
values::Json mirror_payload(const BetKeywordsConfig& cfg) {
    auto list = [](const QStringList& l) {
        values::Json a = values::Json::array();
        for (const QString& s : l) a.push_back(s.toStdString());
        return a;
    };
    values::Json p = values::Json::object();
    p["system_keywords"] = list(cfg.system_keywords);
    p["buyer_ignore_keywords"] = list(cfg.buyer_ignore_keywords);
    p["content_ignore_keywords"] = list(cfg.content_ignore_keywords);
    p["error_prone_keywords"] = list(cfg.error_prone_keywords);
    p["error_prone_exclusion"] = list(cfg.error_prone_exclusion);
    return p;
}

std::optional<BetKeywordsConfig> config_from_mirror_payload(const values::Json& payload) {
    // Only the outer shape decides between a record and nullopt. An object with none of the five
    // lists still gives a record, made of the defaults.
    if (!payload.is_object()) return std::nullopt;
    BetKeywordsConfig cfg;
    if (auto l = nonempty_list(payload, "system_keywords")) cfg.system_keywords = *l;
    if (auto l = nonempty_list(payload, "buyer_ignore_keywords")) cfg.buyer_ignore_keywords = *l;
    if (auto l = nonempty_list(payload, "content_ignore_keywords")) cfg.content_ignore_keywords = *l;
    if (auto l = nonempty_list(payload, "error_prone_keywords")) cfg.error_prone_keywords = *l;
    if (auto l = nonempty_list(payload, "error_prone_exclusion")) cfg.error_prone_exclusion = *l;
    return cfg;
}


// ---- the process-wide cache -------------------------------------------------

namespace {

using SteadyClock = std::chrono::steady_clock;

// The mutex guards both the snapshot and the clock. It is not recursive, so code that holds it
// must not call now() or the public getters.
struct CacheState {
    std::mutex mu;
    KeywordsSnapshot snap;  // record, revision and load time, replaced as one
    MonotonicClock clock;   // empty: steady_clock
};

CacheState& state() {
    // A function-local static is built on first use, and C++ makes that initialisation safe when
    // several threads arrive together.
    static CacheState s;
    return s;
}

SteadyClock::time_point now() {
    CacheState& s = state();
    MonotonicClock c;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        // The clock is copied under the lock and called outside it, so a test clock may itself use
        // this cache without a deadlock.
        c = s.clock;
    }
    return c ? c() : SteadyClock::now();
}

// An empty cache counts as stale. The comparison is strict: a record aged exactly 300 seconds is
// still fresh, one aged 300.5 is not.
bool is_stale(const KeywordsSnapshot& snap, SteadyClock::time_point at) {
    if (!snap.record) return true;
    return std::chrono::duration<double>(at - snap.loaded_at).count() > KEYWORDS_CACHE_TTL_SEC;
}

// False (nothing installed) when the session the load began under has
// ended: the session end raises the generation before it empties this
// cache, so the record is either dropped here or emptied by that.
bool install(std::shared_ptr<const BetKeywordsConfig> record, const QString& revision, std::uint64_t generation) {
    // The time is read before locking because now() takes the same mutex.
    const auto at = now();
    CacheState& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (session::generation() != generation) return false;
    s.snap = KeywordsSnapshot{std::move(record), revision, at};
    return true;
}

// Installs only when the cache is still empty (a load that finished
// meanwhile wins); returns what the cache holds afterwards.
std::shared_ptr<const BetKeywordsConfig> install_if_empty(std::shared_ptr<const BetKeywordsConfig> record,
                                                         const QString& revision) {
    const auto at = now();
    CacheState& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.snap.record) s.snap = KeywordsSnapshot{std::move(record), revision, at};
    return s.snap.record;
}

}  // namespace

KeywordsSnapshot get_bet_keywords_snapshot() {
    CacheState& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // The returned copy shares ownership of the record, so it stays usable after another thread
    // replaces or empties the cache.
    return s.snap;
}

std::optional<BetKeywordsConfig> get_cached_bet_keywords() {
    const KeywordsSnapshot snap = get_bet_keywords_snapshot();
    if (!snap.record) return std::nullopt;
    return *snap.record;
}

QString get_bet_keywords_revision() { return get_bet_keywords_snapshot().revision; }

void invalidate_bet_keywords_cache() {
    CacheState& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // Record, revision and load time go together; an injected test clock stays in place.
    s.snap = KeywordsSnapshot{};
}

bool _cache_is_stale() { return is_stale(get_bet_keywords_snapshot(), now()); }

void _mirror_save(const BetKeywordsConfig& cfg, const QString& revision, std::optional<std::uint64_t> open_gen) {
    try {
        if (!local_store::is_open()) return;
        local_store::put_bet_keywords(mirror_payload(cfg), revision.toStdString(), open_gen);
    } catch (...) {
        // Best effort: the cache stays in use and the old row stays.
    }
}

// A closed store, a missing row, a payload that is not an object and an exception all give
// nullopt, so the caller needs just one fallback.
std::optional<std::pair<BetKeywordsConfig, QString>> _mirror_load() {
    try {
        if (!local_store::is_open()) return std::nullopt;
        const auto row = local_store::get_bet_keywords();
        if (!row) return std::nullopt;
        auto cfg = config_from_mirror_payload(row->value);
        if (!cfg) return std::nullopt;
        return std::make_pair(std::move(*cfg), values::q(row->revision));
    } catch (...) {
        return std::nullopt;
    }
}

// The pointers dereferenced below cannot be null: install_if_empty is given a real record and
// returns either that one or the one already cached. The result may thus come from another load
// that finished in between.
BetKeywordsConfig load_bet_keywords_local() {
    if (auto snap = get_bet_keywords_snapshot(); snap.record) return *snap.record;
    if (auto mirrored = _mirror_load())
        return *install_if_empty(std::make_shared<const BetKeywordsConfig>(std::move(mirrored->first)),
                                 mirrored->second);
    return *install_if_empty(std::make_shared<const BetKeywordsConfig>(), QString());
}

BetKeywordsConfig load_bet_keywords(bool force) {
    {
        const KeywordsSnapshot snap = get_bet_keywords_snapshot();
        if (snap.record && !force && !is_stale(snap, now())) return *snap.record;
    }
    // Read before the client is fetched and the request sent, so that a session ending at any
    // point after this makes install refuse the reply.
    const std::uint64_t generation = session::generation();
    // The store the lists are for: the one open with this session.
    const std::uint64_t open_gen = local_store::open_generation();
    // Without a session this throws its own error, which reaches the caller.
    const std::shared_ptr<ApiClient> client = session::get_client();
    values::Json reply;
    try {
        ApiRequestOptions opts;
        opts.timeout = 5;
        opts.connect_timeout = 2.0;
        reply = client->get(QStringLiteral("bet_keywords.php"), opts);
    } catch (const ApiError&) {
        // A stale record is returned with its old load time, so the next unforced call asks the
        // server again. If the cache was empty, the mirror or default record is installed with the
        // current time and serves unforced calls for the next 300 seconds.
        return load_bet_keywords_local();
    }
    bool ok = false;
    try {
        ok = api_client::reply_succeeded(reply);
    } catch (const ApiError&) {
        // A reply that cannot be read counts as no reply.
    }
    if (!ok) return load_bet_keywords_local();
    auto record = std::make_shared<const BetKeywordsConfig>(config_from_reply(reply));
    const QString revision = revision_from_reply(reply);
    // Lists that install refused are not mirrored either. The caller still receives them as its
    // return value, but nothing is kept.
    if (install(record, revision, generation)) _mirror_save(*record, revision, open_gen);
    return *record;
}

void set_monotonic_clock_for_tests(MonotonicClock clock) {
    CacheState& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.clock = std::move(clock);
}

}  // namespace bet_keywords
