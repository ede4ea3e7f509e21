// The tenant's keyword lists that steer the local handling of pasted bet
// text, the process-wide cache of them (mirrored in the local store) and the
// exact-or-ending keyword test of the segmenter.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/values.h"

namespace bet_keywords {

// The built-in system keywords, in their order (the first keyword that
// matches wins, so this order is part of the behaviour).
const QStringList& _DEFAULT_SYSTEM_KEYWORDS();

inline constexpr int KEYWORDS_CACHE_TTL_SEC = 300;

// Lists are kept as received: no trimming, no removal of empty items or
// repeats. A record is never changed after it is built.
struct BetKeywordsConfig {
    QStringList system_keywords = _DEFAULT_SYSTEM_KEYWORDS();
    QStringList buyer_ignore_keywords;
    QStringList content_ignore_keywords;
    QStringList error_prone_keywords;
    QStringList error_prone_exclusion;

    bool operator==(const BetKeywordsConfig&) const = default;
};

struct KeywordMatch {
    bool matched = true;
    QString keyword;         // as it stands in the list
    QString type;            // "exact" or "ending"
    QString before_keyword;  // "ending" only: the text before the keyword, trimmed; never empty
};

// Trim `text`; the first keyword (in list order, empty ones skipped) that
// equals it or that it ends with.
std::optional<KeywordMatch> match_keyword_ending(const QString& text, const QStringList& keywords);

// A list item of a reply or a mirror payload as a keyword: a text as it is,
// null as the empty text, any other value its text form.
QStringList keyword_list_from_json(const values::Json& v);
// The record that a successful reply describes (missing, null or empty
// lists fall back to the built-in system keywords or to empty lists).
BetKeywordsConfig config_from_reply(const values::Json& reply);
// The revision text of a reply: its text form, or "" when it is empty.
QString revision_from_reply(const values::Json& reply);
// The mirror payload: exactly the five lists.
values::Json mirror_payload(const BetKeywordsConfig& cfg);
// A record from a mirror payload; nullopt when it is not a map.
std::optional<BetKeywordsConfig> config_from_mirror_payload(const values::Json& payload);

// ---- the process-wide cache -------------------------------------------------
//
// One snapshot of record, revision and load time, replaced as a whole under
// a lock: background loads write it while the GUI thread reads it. It is
// emptied at every session start and end (another tenant's keywords must not
// steer this one's text), and a load that outlived its session keeps nothing.

struct KeywordsSnapshot {
    std::shared_ptr<const BetKeywordsConfig> record;  // null: nothing cached
    QString revision;                                 // "" for the built-in defaults
    std::chrono::steady_clock::time_point loaded_at{};
};

// The cache if fresh and not forced; else the server's lists (cached and
// mirrored); on a server failure or a reply without success, what
// load_bet_keywords_local gives. Without a session the session's error
// ("未登录，请先登录") reaches the caller. Worker threads.
BetKeywordsConfig load_bet_keywords(bool force = false);
// The cache (stale or not), else the mirror, else the defaults; never
// touches the network. GUI thread.
BetKeywordsConfig load_bet_keywords_local();
std::optional<BetKeywordsConfig> get_cached_bet_keywords();
QString get_bet_keywords_revision();
// Record and revision from one moment: compare the revision and rebuild
// from the record of the same snapshot.
KeywordsSnapshot get_bet_keywords_snapshot();
// Empties the cache; the mirror row stays.
void invalidate_bet_keywords_cache();

bool _cache_is_stale();
void _mirror_save(const BetKeywordsConfig& cfg, const QString& revision,
                  std::optional<std::uint64_t> open_gen = std::nullopt);
std::optional<std::pair<BetKeywordsConfig, QString>> _mirror_load();

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
// Replaces the monotonic clock of the 300-second freshness (empty: steady_clock).
void set_monotonic_clock_for_tests(MonotonicClock clock);

}  // namespace bet_keywords
