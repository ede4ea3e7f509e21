/*
 * Keeps keywords, customer lists and the name index as snapshots that are replaced, not edited,
 * once other threads can see them. Readers copy a pointer under mu_ and then work without the
 * lock; writers put a new object in its place. lists_rev_ counts list changes, and names_rev_ with
 * names_exact_ tells whether the index still matches them, which lets rebuild_names skip needless
 * work and drop outdated results. The parser looks names up through find_customer, and the
 * progress bridge has a mutex of its own.
 */
#include "ui/tabs/bet_entry/bet_parse_shared.h"

#include "app/values.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/bet_keywords.h"
#include "services/bet_service.h"
#include "services/customer_service.h"
#include "services/multi_segment.h"
#include "services/unicode_text.h"

namespace bet_parse_shared {

namespace {

QString record_name(const Json& record) { return unicode_text::trim(values::q(values::text_or_empty(values::get(record, "name")))); }

}  // namespace

void add_to_index(NameIndex& index, const QString& type, const Json& list) {
    if (!list.is_array()) return;
    for (const Json& customer : list) {
        if (!customer.is_object()) continue;
        const QString name = record_name(customer);
        if (name.isEmpty()) continue;
        auto info = std::make_shared<const Json>(Json{{"id", values::to_int(values::get(customer, "id")).value_or(0)},
                                                      {"name", values::s(name)},
                                                      {"customer_type", values::s(type)}});
        // The type is a second key, so a buyer and a supplier of the same name coexist. Within one
        // type the later record wins: "Li" with id 3 followed by " Li " with id 9 leaves id 9.
        index[name][type] = std::move(info);
    }
}

NameIndex index_from_lists(const std::map<QString, Json>& lists) {
    NameIndex index;
    for (const QString& type : {QStringLiteral("buyer"), QStringLiteral("supplier")}) {
        auto it = lists.find(type);
        if (it != lists.end()) add_to_index(index, type, it->second);
    }
    return index;
}

// The index starts empty rather than null, and set_names keeps it so, because lookups and edits
// dereference names_ without a check.
ParseShared::ParseShared(std::shared_ptr<bet_service::BetService> bets_,
                         std::shared_ptr<customer_service::CustomerService> customers_)
    : bets(std::move(bets_)), customers(std::move(customers_)), names_(std::make_shared<const NameIndex>()) {}

KeywordsState ParseShared::keywords() const {
    std::lock_guard<std::mutex> lock(mu_);
    // Copied under the lock, so configuration, parser and revision come from the same state.
    return kw_;
}

bool ParseShared::adopt(const bet_keywords::BetKeywordsConfig& cfg, const QString& revision) {
    auto config = std::make_shared<const bet_keywords::BetKeywordsConfig>(cfg);
    // The parser asks the index through a weak link: the parser lives in
    // this object, which must not keep itself alive.
    std::weak_ptr<ParseShared> weak = weak_from_this();
    auto parser = std::make_shared<const multi_segment::MultiSegmentParser>(
        cfg, [weak](const QString& name) -> std::optional<values::Json> {
            // Once the last owner has gone, a parser still in use finds no customer instead of
            // reaching into a destroyed object. The weak link is also empty if this object is not
            // owned by a shared_ptr.
            auto self = weak.lock();
            if (!self) return std::nullopt;
            return self->find_customer(name);
        });
    std::lock_guard<std::mutex> lock(mu_);
    const QString previous = kw_.revision;
    kw_ = KeywordsState{std::move(config), std::move(parser), revision};
    // Going from "" to "r1" is no change, "r1" to "r2" is one. An empty revision is stored too, so
    // "r1", "", "r2" reports none at either step.
    return !previous.isEmpty() && !revision.isEmpty() && previous != revision;
}

void ParseShared::drop_keywords() {
    std::lock_guard<std::mutex> lock(mu_);
    // With the parser gone, parser_off_gui loads and adopts again; the kept revision lets that
    // adoption notice a change.
    kw_.config.reset();
    kw_.parser.reset();
}

std::shared_ptr<const Json> ParseShared::customer_list(const QString& type) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = lists_.find(type);
    return it == lists_.end() ? nullptr : it->second;
}

void ParseShared::set_customer_list(const QString& type, Json list) {
    set_customer_list(type, std::make_shared<const Json>(std::move(list)));
}

void ParseShared::set_customer_list(const QString& type, std::shared_ptr<const Json> list) {
    // Declared before the lock and so destroyed after it is released: freeing a long list does not
    // hold up other threads.
    std::shared_ptr<const Json> old;
    std::lock_guard<std::mutex> lock(mu_);
    old = std::move(lists_[type]);
    // Null is stored as an empty array. The type then counts as loaded, and rebuild_names does not
    // fetch it.
    lists_[type] = list ? std::move(list) : std::make_shared<const Json>(Json::array());
    // The index is left as it is; the higher count marks it as outdated for the next
    // rebuild_names.
    ++lists_rev_;
}

void ParseShared::set_customer_lists(std::map<QString, Json> lists) {
    std::map<QString, std::shared_ptr<const Json>> next;
    for (auto& [type, list] : lists) next[type] = std::make_shared<const Json>(std::move(list));
    std::lock_guard<std::mutex> lock(mu_);
    // Replaces the whole map, so a type absent from the argument counts as never loaded. The old
    // lists leave with next, after the unlock.
    lists_.swap(next);
    ++lists_rev_;
}

bool ParseShared::publish(const QString& type, std::shared_ptr<const Json> list, NameIndexPtr names,
                          const std::shared_ptr<const Json>& other_seen, Replaced& replaced) {
    const QString other = type == QStringLiteral("buyer") ? QStringLiteral("supplier") : QStringLiteral("buyer");
    std::lock_guard<std::mutex> lock(mu_);
    auto it = lists_.find(other);
    const std::shared_ptr<const Json> other_now = it == lists_.end() ? nullptr : it->second;
    replaced.list = std::move(lists_[type]);
    lists_[type] = list ? std::move(list) : std::make_shared<const Json>(Json::array());
    ++lists_rev_;
    // Compares pointers, not contents. If the index was built over supplier list S1 and S2 has
    // been published since, the new list is in place but the old index stays, and replaced.names
    // is not set.
    if (!names || other_now != other_seen) return false;
    replaced.names = std::move(names_);
    names_ = std::move(names);
    // Taken after the increment: if the count went from 4 to 5, the index is marked 5 and a
    // following rebuild_names returns at once.
    names_rev_ = lists_rev_;
    names_exact_ = true;
    return true;
}

void ParseShared::rename_customer(const QString& type, long long id, const Json& name, const Json& phone) {
    {
        // Two renames copying the same list would otherwise compete, and the second would find its
        // source replaced and be lost. This lock is taken before mu_, which customer_list takes
        // and releases by itself.
        std::lock_guard<std::mutex> renaming(rename_mu_);
        const std::shared_ptr<const Json> list = customer_list(type);
        if (!list || !list->is_array()) return;
        auto next = std::make_shared<Json>(*list);
        for (Json& record : *next) {
            if (!record.is_object() || values::to_int(values::get(record, "id")).value_or(0) != id) continue;
            record["name"] = name;
            record["phone"] = phone;
        }
        std::lock_guard<std::mutex> lock(mu_);
        // A newer list published meanwhile has its own names.
        auto it = lists_.find(type);
        if (it == lists_.end() || it->second != list) return;
        it->second = std::move(next);
        ++lists_rev_;
    }
    // Outside the block because rebuild_names locks mu_ itself, and locking a std::mutex twice on
    // one thread is not allowed.
    rebuild_names(false);
}

NameIndexPtr ParseShared::names() const {
    std::lock_guard<std::mutex> lock(mu_);
    return names_;
}

void ParseShared::set_names(NameIndexPtr names) {
    NameIndexPtr old;
    std::lock_guard<std::mutex> lock(mu_);
    old = std::move(names_);
    names_ = names ? std::move(names) : std::make_shared<const NameIndex>();
    // An index from outside is not known to match the lists, so the next rebuild_names replaces it
    // even if no list has changed.
    names_exact_ = false;
}

void ParseShared::store_name(const QString& name, std::shared_ptr<const Json> info) {
    const QString key = unicode_text::trim(name);
    if (key.isEmpty() || !info) return;
    QString type = values::q(values::text_or_empty(values::get(*info, "customer_type")));
    // An entry without a type is filed under the buyers.
    if (type.isEmpty()) type = QStringLiteral("buyer");
    std::lock_guard<std::mutex> lock(mu_);
    // Copies the maps but shares the records. Copying and replacing under one lock keeps two
    // concurrent edits from losing one another, while readers keep the index they hold.
    auto next = std::make_shared<NameIndex>(*names_);
    (*next)[key][type] = std::move(info);
    names_ = std::move(next);
    names_exact_ = false;
}

bool ParseShared::remove_name_of(const QString& name, const QString& type, long long id) {
    const QString key = unicode_text::trim(name);
    std::lock_guard<std::mutex> lock(mu_);
    auto bucket = names_->find(key);
    if (bucket == names_->end()) return false;
    auto entry = bucket->second.find(type);
    if (entry == bucket->second.end() || !entry->second) return false;
    // The name may have passed to another customer of the same type; that customer's entry must
    // stay.
    if (values::to_int(values::get(*entry->second, "id")).value_or(0) != id) return false;
    auto next = std::make_shared<NameIndex>(*names_);
    auto& inner = (*next)[key];
    inner.erase(type);
    if (inner.empty()) next->erase(key);
    names_ = std::move(next);
    names_exact_ = false;
    return true;
}

std::optional<Json> ParseShared::find_customer(const QString& name) const {
    const QString key = unicode_text::trim(name);
    const QString type = buyer_page_shown.load() ? QStringLiteral("buyer") : QStringLiteral("supplier");
    // Holding this pointer keeps the iterators below valid even if another thread replaces the
    // index during the lookup.
    const NameIndexPtr index = names();
    auto bucket = index->find(key);
    if (bucket == index->end() || bucket->second.empty()) return std::nullopt;
    auto entry = bucket->second.find(type);
    if (entry == bucket->second.end() || !entry->second || !entry->second->is_object()) return std::nullopt;
    return *entry->second;
}

void ParseShared::rebuild_names(bool allow_network) {
    for (const QString& type : {QStringLiteral("buyer"), QStringLiteral("supplier")}) {
        if (customer_list(type) || !allow_network || !customers) continue;
        try {
            // Runs without mu_ held, so a slow request does not block readers of the lists or the
            // index.
            Json fetched = customers->list_customers(type);
            if (!fetched.is_array()) fetched = Json::array();
            set_customer_list(type, std::move(fetched));
        } catch (const ApiError&) {
            // This rebuild goes without that type; the next one asks again.
        }
    }
    std::map<QString, std::shared_ptr<const Json>> lists;
    long long rev = 0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (names_exact_ && names_rev_ == lists_rev_) return;
        // Lists and count are copied under the same lock, so rev describes exactly these lists.
        lists = lists_;
        rev = lists_rev_;
    }
    // Built outside the lock: the lists are never changed once published.
    NameIndex index;
    for (const QString& type : {QStringLiteral("buyer"), QStringLiteral("supplier")}) {
        auto it = lists.find(type);
        if (it == lists.end() || !it->second) continue;
        add_to_index(index, type, *it->second);
    }
    auto built = std::make_shared<const NameIndex>(std::move(index));
    NameIndexPtr old;
    std::lock_guard<std::mutex> lock(mu_);
    // An index of newer lists was published meanwhile: it stands.
    if (rev < names_rev_) return;
    old = std::move(names_);
    names_ = std::move(built);
    // Stores the count of the lists used, not the current one: if a list changed during the build,
    // the next rebuild_names sees the difference and builds again.
    names_rev_ = rev;
    names_exact_ = true;
}

void ParseShared::ensure_keywords_off_gui(bool allow_network) {
    bet_keywords::BetKeywordsConfig cfg;
    if (allow_network) {
        cfg = bet_keywords::load_bet_keywords(false);
    } else if (auto cached = bet_keywords::get_cached_bet_keywords()) {
        cfg = *cached;
    } else {
        cfg = bet_keywords::load_bet_keywords_local();
    }
    if (adopt(cfg, bet_keywords::get_bet_keywords_revision())) {
        // Segments cached so far were parsed under the previous keywords.
        if (bets) bets->clear_multi_segment_parse_cache();
        keywords_changed_off_gui.store(true);
    }
    rebuild_names(allow_network);
}

std::shared_ptr<const multi_segment::MultiSegmentParser> ParseShared::parser_off_gui() {
    if (auto parser = keywords().parser) return parser;
    const bet_keywords::BetKeywordsConfig cfg = bet_keywords::load_bet_keywords_local();
    if (adopt(cfg, bet_keywords::get_bet_keywords_revision())) {
        if (bets) bets->clear_multi_segment_parse_cache();
        keywords_changed_off_gui.store(true);
    }
    return keywords().parser;
}

void ParseShared::attach_bridge(api_worker::ParseProgressBridge* bridge) {
    std::lock_guard<std::mutex> lock(bridge_mu_);
    bridge_ = bridge;
}

void ParseShared::detach_bridge() {
    // Waits for a report in progress, so no report uses the old bridge once this returns.
    std::lock_guard<std::mutex> lock(bridge_mu_);
    bridge_ = nullptr;
}

void ParseShared::emit_progress(int done, int total, int max_concurrent, int cache_hits, int fetch_count,
                                long long parse_gen, const QString& progress_html) {
    // Held while reporting: the screen cannot destroy the bridge meanwhile
    // (its destructor detaches first, under this lock).
    std::lock_guard<std::mutex> lock(bridge_mu_);
    if (!bridge_) return;
    bridge_->report(done, total, max_concurrent, cache_hits, fetch_count, static_cast<int>(parse_gen), progress_html);
}

}  // namespace bet_parse_shared
