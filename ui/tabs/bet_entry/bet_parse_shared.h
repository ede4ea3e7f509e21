// What a background parse of the bet-entry screen shares with the screen.
//
// A parse runs on worker threads (the parse task and the segment pool) and
// may outlive the screen: a re-login closes the window while parses still
// run. So everything a worker reads lives here, owned jointly by the screen
// and every task it starts, and never through the screen itself: the parse
// generation (atomic), the adopted keyword lists with their segment parser
// and revision, the customer lists and the name index (each published whole
// under one mutex), the type of the customer page the panel shows (atomic)
// and the way to the progress bridge (cut when the screen goes).
#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace api_worker {
class ParseProgressBridge;
}
namespace bet_keywords {
struct BetKeywordsConfig;
}
namespace bet_service {
class BetService;
}
namespace customer_service {
class CustomerService;
}
namespace multi_segment {
class MultiSegmentParser;
}

namespace bet_parse_shared {

using Json = nlohmann::ordered_json;

// name (trimmed) -> customer type -> {"id", "name", "customer_type"}
using NameIndex = std::map<QString, std::map<QString, std::shared_ptr<const Json>>>;
using NameIndexPtr = std::shared_ptr<const NameIndex>;

struct KeywordsState {
    std::shared_ptr<const bet_keywords::BetKeywordsConfig> config;
    std::shared_ptr<const multi_segment::MultiSegmentParser> parser;
    QString revision;
};

// The index built from the customer lists (type -> list of customer
// records): names trimmed, blank ones skipped, the last of a name and type
// wins.
NameIndex index_from_lists(const std::map<QString, Json>& lists);
// Adds the customers of `list` (of `type`) to `index` by those rules.
void add_to_index(NameIndex& index, const QString& type, const Json& list);

class ParseShared : public std::enable_shared_from_this<ParseShared> {
public:
    ParseShared(std::shared_ptr<bet_service::BetService> bets,
                std::shared_ptr<customer_service::CustomerService> customers);
    ParseShared(const ParseShared&) = delete;
    ParseShared& operator=(const ParseShared&) = delete;

    const std::shared_ptr<bet_service::BetService> bets;
    const std::shared_ptr<customer_service::CustomerService> customers;
    // The number of the current bet text.
    std::atomic<long long> generation{0};
    // The panel shows the buyers' page (else the suppliers').
    std::atomic<bool> buyer_page_shown{true};
    // A keyword change noticed by a worker, for the screen to act on.
    std::atomic<bool> keywords_changed_off_gui{false};

    // ---- keywords ----
    KeywordsState keywords() const;
    // Adopts `cfg` under `revision` with a parser built for it; true when
    // the keywords changed: the previous and the new revision both non-empty
    // and different.
    bool adopt(const bet_keywords::BetKeywordsConfig& cfg, const QString& revision);
    // Drops configuration and parser; the revision stays.
    void drop_keywords();

    // ---- customers ----
    // The list of a type as the panel last loaded it (never changed once
    // published); null when none was.
    std::shared_ptr<const Json> customer_list(const QString& type) const;
    void set_customer_list(const QString& type, Json list);
    void set_customer_list(const QString& type, std::shared_ptr<const Json> list);
    void set_customer_lists(std::map<QString, Json> lists);
    // What publish() hands back: the list and index it replaced, for the
    // caller to let go where freeing them costs the window nothing.
    struct Replaced {
        std::shared_ptr<const Json> list;
        NameIndexPtr names;
    };
    // Publishes `list` as the list of `type` with `names`, an index built off
    // the GUI thread over it and `other_seen` (the other type's list then).
    // When the other type's list changed since, the index is not taken and
    // false says that a rebuild is due. Constant time: for the GUI thread.
    bool publish(const QString& type, std::shared_ptr<const Json> list, NameIndexPtr names,
                 const std::shared_ptr<const Json>& other_seen, Replaced& replaced);
    // The customer `id` of `type` renamed in the published list and the
    // index rebuilt. Walks the list: for a worker.
    void rename_customer(const QString& type, long long id, const Json& name, const Json& phone);
    NameIndexPtr names() const;
    void set_names(NameIndexPtr names);
    // Adds or replaces one entry (copy on write).
    void store_name(const QString& name, std::shared_ptr<const Json> info);
    // Removes the entry of (name, type) when it belongs to `id`; drops the
    // name when no type is left under it. True when removed.
    bool remove_name_of(const QString& name, const QString& type, long long id);
    // The customer of that name among the shown page's type.
    std::optional<Json> find_customer(const QString& name) const;
    // Rebuilds the index from the published lists; with `allow_network`, a
    // type never loaded is fetched (and published) first. Any thread; an
    // index already built from the lists as published is kept.
    void rebuild_names(bool allow_network);

    // ---- worker side of the keyword rules ----
    // Off the GUI thread: adopts the newest configuration in memory (with
    // the network only when allowed) and rebuilds the name index. A change
    // of keywords empties the segment cache and is flagged for the screen.
    void ensure_keywords_off_gui(bool allow_network);
    // The parser, adopting what the keyword service holds locally when none
    // is adopted yet. Off the GUI thread.
    std::shared_ptr<const multi_segment::MultiSegmentParser> parser_off_gui();

    // ---- progress ----
    void attach_bridge(api_worker::ParseProgressBridge* bridge);
    void detach_bridge();
    // Emits on the bridge while the screen lives; any thread.
    void emit_progress(int done, int total, int max_concurrent, int cache_hits, int fetch_count, long long parse_gen,
                       const QString& progress_html);

private:
    mutable std::mutex mu_;
    KeywordsState kw_;
    NameIndexPtr names_;
    std::map<QString, std::shared_ptr<const Json>> lists_;
    // Counts the changes of lists_; names_rev_ is the count names_ was built
    // from, names_exact_ false once store_name / remove_name_of changed it.
    // A rebuild publishes only over an index of the same lists or older ones,
    // so no lock is held while one is built.
    long long lists_rev_ = 0;
    long long names_rev_ = -1;
    bool names_exact_ = false;
    // One rename of a published list at a time (each copies the list before).
    std::mutex rename_mu_;
    std::mutex bridge_mu_;
    api_worker::ParseProgressBridge* bridge_ = nullptr;
};

}  // namespace bet_parse_shared
