/*
 * Reads and changes customers, their odds and their bet records, through the API or the local
 * store. A write is queued in the store when it is open and cloud_only is false, and the outbox is
 * then kicked; otherwise it goes straight to the server. Customer lists come from the cache or the
 * server, with the store's mirrored list as fall-back, and queued writes are laid over what was
 * served. Replies pass a success or shape check before use, and customer writes drop the cached
 * lists so that the next read loads afresh.
 */
#include "services/customer_service.h"


#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <mutex>

#include <QUuid>

#include "app/values.h"
#include "services/api_client.h"
#include "services/api_error.h"
#include "services/data_cache.h"
#include "services/local_store.h"
#include "services/reply_reader.h"
#include "services/repository.h"
#include "services/session.h"
#include "services/write_outcome.h"

namespace customer_service {

bool _is_network_api_error(const ApiError& e) { return write_outcome::transient_failure(e); }

// An ApiError is judged by the overload above. Any other exception offers only its text, so that
// goes to the failure check with a zero and an empty string in the remaining arguments.
bool _is_network_api_error(const std::exception& e) {
    if (const auto* api = dynamic_cast<const ApiError*>(&e)) return _is_network_api_error(*api);
    const char* w = e.what();
    return _is_network_failure(w ? std::string(w) : std::string(), 0, std::string());
}

// Rethrowing is the way to get at the stored exception's type. A null pointer, or something not
// derived from std::exception, does not count as a network failure.
bool _is_network_api_error(const std::exception_ptr& e) {
    if (!e) return false;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return _is_network_api_error(ex);
    } catch (...) {
        return false;
    }
}

// A store that throws when asked counts as closed, which sends the write methods down their direct
// path instead of failing them.
bool _local_store_open() {
    try {
        return local_store::is_open();
    } catch (...) {
        return false;
    }
}

std::string customers_cache_key(const QString& customer_type, const QString& sort) {
    // Type "buyer" with sort "name" gives the prefix followed by "buyer:name"; an empty type is
    // written as "all". invalidate_cache() passes the bare prefix, so each key must begin with it.
    return std::string(CUSTOMERS_CACHE_PREFIX) + (customer_type.isEmpty() ? std::string("all") : values::s(customer_type)) +
           ":" + values::s(sort);
}

namespace {

using Json = nlohmann::ordered_json;

Json checked(const Json& reply, const QString& fixed_text) { return api_client::require_success(reply, fixed_text); }

long long id_arg(const Json& v) { return values::require_int(v, "customer_id"); }

ApiClient::Options options(double timeout, std::optional<double> connect = std::nullopt) {
    ApiClient::Options o;
    o.timeout = timeout;
    o.connect_timeout = connect;
    return o;
}

std::optional<local_store::Synced> mirrored_list(const QString& customer_type, const QString& sort) {
    // Lists without a type are never mirrored, as the loader in served_customers() skips them too.
    // An empty array in the store is still a valid mirrored list, unlike a row that is absent.
    if (customer_type.isEmpty()) return std::nullopt;
    auto row = repository::_safe_local(
        [&] { return local_store::get_customers(values::s(customer_type), values::s(sort)); });
    if (!row || !row->value.is_array()) return std::nullopt;
    return row;
}

// A pending record as the screens show it until the replay reaches the server.
Json pending_record(long long id, const QString& name, const QString& phone, const QString& customer_type) {
    // Has the fields of a server record plus the _local_pending mark, so a caller can tell an
    // update that is only queued from a confirmed one.
    return Json{{"id", id},
                {"name", values::s(name)},
                {"phone", values::s(phone)},
                {"customer_type", values::s(customer_type)},
                {"_local_pending", true}};
}

// The fields without which a row of these lists cannot be shown or acted on.
const reply_reader::RowShape kOddsRow{
    .texts = {"type_name"},
    .numbers = {"odds", "special_odds", "rebate", "special_rebate", "default_rebate"}};
const reply_reader::RowShape kCustomerBetRow{
    .ids = {"id"}, .numbers = {"total_amount"}, .plain_texts = {"raw_content", "bet_content"}};

Json customer_or_reply(const Json& reply) {
    // A reply without a usable "customer" entry is handed back whole, so callers get something to
    // read either way.
    const Json& c = values::get(reply, "customer");
    return values::truthy(c) ? c : reply;
}

}  // namespace

// ---- customers ----

Json CustomerService::list_customers(const QString& customer_type, const QString& sort, bool allow_network,
                                     int* left_out, std::optional<MirroredList>* mirrored) {
    // The order matters: served rows are filtered first and queued writes are applied afterwards.
    // left_out therefore counts only served rows, and records from the queue do not pass through
    // the id filter.
    return repository::with_queued_customer_writes(
        readable_customer_rows(served_customers(customer_type, sort, allow_network, mirrored), left_out),
        values::s(customer_type));
}

// Keeps the rows that are objects with a whole id above zero and counts the others. Ids 5, 0 and
// true leave one row and a left_out of 2. A value that is not an array is returned untouched with
// a count of 0.
Json CustomerService::readable_customer_rows(const Json& rows, int* left_out) {
    if (left_out) *left_out = 0;
    if (!rows.is_array()) return rows;
    Json out = Json::array();
    for (const Json& r : rows) {
        const Json& id = values::get(r, "id");
        // Booleans are ruled out before the conversion so that true cannot pass for id 1.
        const std::optional<long long> n = id.is_boolean() ? std::nullopt : values::to_int(id);
        if (r.is_object() && n && *n > 0)
            out.push_back(r);
        else if (left_out)
            ++*left_out;
    }
    return out;
}

Json CustomerService::served_customers(const QString& customer_type, const QString& sort, bool allow_network,
                                       std::optional<MirroredList>* mirrored) {
    // Cleared first, so that after the call a set value means the rows came from the mirror,
    // whatever the caller's variable held before.
    if (mirrored) mirrored->reset();
    if (!allow_network) {
        auto kept = mirrored_list(customer_type, sort);
        if (!kept) return Json::array();
        // The empty message marks a mirror read made by choice, with no failure behind it. Without
        // a mirrored list the caller gets an empty array and `mirrored` stays unset.
        if (mirrored) *mirrored = MirroredList{QString(), kept->synced_at};
        return std::move(kept->value);
    }

    const std::string key = customers_cache_key(customer_type, sort);
    session::get_client();  // no session: not an ApiError, no fall-back
    // Runs when the cache needs fresh rows. It captures this call's arguments by reference, so it
    // has to finish before served_customers() returns.
    std::function<Json()> loader = [&]() -> Json {
        // The store checked with the session: a list that outlived either is
        // not the open store's to keep.
        const std::uint64_t generation = session::generation();
        // Both generations are taken before the request, since a logout or a change of store could
        // happen while it is under way. Read afterwards, they would describe the new state and the
        // old rows would look current.
        const std::uint64_t open_gen = local_store::open_generation();
        Json rows = fetch_customers(customer_type, sort);
        // After a session change the rows still go back to the caller but are not stored. open_gen
        // goes along with them so that the store can make the same comparison for itself.
        if (!customer_type.isEmpty() && session::generation() == generation) {
            repository::_safe_local(
                [&] { local_store::put_customers(values::s(customer_type), values::s(sort), rows, open_gen); });
        }
        return rows;
    };
    try {
        return data_cache::cache_get<Json>(key, loader, CUSTOMERS_CACHE_TTL);
    } catch (const ApiError& e) {
        // A reply that could not be read is a failure of its own, not a missing server.
        if (reply_reader::is_unreadable(e)) throw;
        auto kept = mirrored_list(customer_type, sort);
        // With nothing mirrored, the bare throw passes on the original ApiError, so the caller
        // sees why the request failed.
        if (!kept) throw;
        for (Json& r : kept->value)
            if (r.is_object()) r["_from_mirror"] = true;
        // The caller shows these as the local copy, with the failure they stand in for.
        if (mirrored) *mirrored = MirroredList{e.message(), kept->synced_at};
        return std::move(kept->value);
    }
}

Json CustomerService::fetch_customers(const QString& customer_type, const QString& sort) {
    auto client = session::get_client();
    // The connect limit of 2 is well below the overall 10, so an unreachable server gives way to
    // the mirrored list sooner.
    ApiClient::Options o = options(10, 2);
    Json params{{"sort", values::s(sort)}};
    // An empty type sends no filter at all, matching the "all" in the cache key.
    if (!customer_type.isEmpty()) params["customer_type"] = values::s(customer_type);
    o.params = params;
    Json reply = checked(client->get(QStringLiteral("customers.php"), o), QStringLiteral("获取客户失败"));
    // A row whose id cannot be read is left out by the lists that show them.
    return reply_reader::list_at(reply, "customers");
}

namespace {
// The keys of direct creations whose outcome is not settled, by type, name
// and phone. `keep`: the key to send (made when there is none); otherwise
// the creation is settled and its key forgotten.
std::string direct_creation_key(const std::string& fingerprint, bool keep) {
    // Both statics last as long as the process, so an unsettled key is shared by all
    // CustomerService objects but does not survive a restart. The mutex covers lookup and
    // insertion together; otherwise two threads could make different keys for one creation.
    static std::mutex mu;
    static std::map<std::string, std::string> keys;
    std::lock_guard lk(mu);
    if (!keep) {
        keys.erase(fingerprint);
        return {};
    }
    auto it = keys.find(fingerprint);
    // An existing key is reused, which is what makes a retry recognisable as the same creation.
    if (it == keys.end())
        it = keys.emplace(fingerprint, QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()).first;
    return it->second;
}
}  // namespace

Json CustomerService::create_customer(const QString& name, const QString& phone, const QString& customer_type,
                                      bool cloud_only, const QString& idempotency_key) {
    // On the queued path the outbox record is returned at once and idempotency_key is not used;
    // keys matter only for direct creations.
    if (!cloud_only && _local_store_open()) {
        repository::CustomerRepository repo(this);
        Json record = repo.create_customer_outbox(values::s(name), values::s(phone), values::s(customer_type));
        invalidate_cache();
        repository::kick_outbox_after_local_write();
        return record;
    }
    ApiClient::Options o;
    o.json_body = Json{{"name", values::s(name)}, {"phone", values::s(phone)}, {"customer_type", values::s(customer_type)}};
    // A key of blanks counts as none given. A key the caller did give is the caller's to manage
    // and never enters the map.
    const QString given = idempotency_key.trimmed();
    // A creation sent directly carries a key of its own, kept while its
    // outcome is unknown: the same creation sent again is made once.
    const std::string fingerprint =
        values::s(customer_type) + '\n' + values::s(name) + '\n' + values::s(phone);
    // The fingerprint separates its parts with line breaks, so name "ab" with phone "1" differs
    // from name "a" with phone "b1". Texts are taken as passed, so an extra space makes a
    // different creation.
    const std::string key = given.isEmpty() ? direct_creation_key(fingerprint, true) : values::s(given);
    (*o.json_body)["idempotency_key"] = key;
    Json reply;
    try {
        reply = checked(session::get_client()->post(QStringLiteral("customers.php"), o), QStringLiteral("添加客户失败"));
    } catch (const ApiError& e) {
        // The key is dropped only if the error shows how the creation ended. While that is unknown
        // it stays, and the next identical call sends it again. Exceptions of other types also
        // leave it in place.
        if (given.isEmpty() && !write_outcome::unknown_held(write_outcome::read(e, true)))
            direct_creation_key(fingerprint, false);
        throw;
    }
    // Settled by success: a later customer with the same details is a new creation and must get a
    // new key, or it could be taken for a repeat of this one.
    if (given.isEmpty()) direct_creation_key(fingerprint, false);
    invalidate_cache();
    return customer_or_reply(reply);
}

Json CustomerService::update_customer(const Json& customer_id, const QString& name, const QString& phone,
                                      const QString& customer_type, bool cloud_only) {
    const long long id = id_arg(customer_id);
    if (!cloud_only && _local_store_open()) {
        repository::CustomerRepository repo(this);
        repo.update_customer_outbox(Json(id), values::s(name), values::s(phone), values::s(customer_type));
        invalidate_cache();
        repository::kick_outbox_after_local_write();
        // The server has not answered yet, so the record is built from the arguments and marked as
        // pending.
        return pending_record(id, name, phone, customer_type);
    }
    ApiClient::Options o;
    o.params = Json{{"id", id}};
    // The direct request carries the trimmed name and phone but not customer_type, which serves
    // only the queued write and its pending record.
    o.json_body = Json{{"id", id}, {"name", values::s(name.trimmed())}, {"phone", values::s(phone.trimmed())}};
    Json reply = checked(session::get_client()->put(QStringLiteral("customers.php"), o), QStringLiteral("更新客户失败"));
    invalidate_cache();
    return customer_or_reply(reply);
}

void CustomerService::delete_customer(const Json& customer_id, const QString& customer_type, bool cloud_only) {
    const long long id = id_arg(customer_id);
    // customer_type is needed only for the queued deletion; the direct request identifies the
    // customer by id alone.
    if (!cloud_only && _local_store_open()) {
        repository::CustomerRepository repo(this);
        repo.delete_customer_outbox(Json(id), values::s(customer_type));
        invalidate_cache();
        repository::kick_outbox_after_local_write();
        return;
    }
    ApiClient::Options o;
    o.params = Json{{"id", id}};
    o.json_body = Json{{"id", id}};
    checked(session::get_client()->delete_(QStringLiteral("customers.php"), o), QStringLiteral("删除客户失败"));
    invalidate_cache();
}

// Deletes one by one and returns the number done with the texts of the failures. An entry is a
// bare id or an [id, type] pair: 8 is deleted as a "buyer", [7, "x"] as type "x". Input that is
// not an array gives zero and no texts.
std::pair<int, std::vector<QString>> CustomerService::delete_customers_batch(const Json& ids,
                                                                             std::vector<std::exception_ptr>* errors) {
    int count = 0;
    std::vector<QString> texts;
    if (!ids.is_array()) return {count, texts};
    for (const Json& entry : ids) {
        Json id = entry;
        QString type = QStringLiteral("buyer");
        if (entry.is_array()) {
            // An empty pair becomes null, so the id check below deals with it like any other bad
            // id.
            id = entry.empty() ? Json() : entry[0];
            if (entry.size() > 1) {
                const QString t = values::q(values::text_or_empty(entry[1]));
                if (!t.isEmpty()) type = t;
            }
        }
        // This sits outside the try, so the exception leaves the method. Deletions already made or
        // queued stay, but their count and the collected texts do not reach the caller.
        const long long n = id_arg(id);  // not a number: the batch stops here
        try {
            delete_customer(n, type, false);
            ++count;
        } catch (const ApiError& e) {
            texts.push_back(e.message());
            // Pushed together with the text, so a vector that starts empty matches the returned
            // texts index by index. The exception itself lets a caller examine the kind of
            // failure, not just its wording.
            if (errors) errors->push_back(std::current_exception());
        }
    }
    return {count, texts};
}

void CustomerService::invalidate_cache() { data_cache::cache_invalidate(std::string(CUSTOMERS_CACHE_PREFIX)); }

// ---- odds and records ----

Json CustomerService::get_customer_odds(const Json& customer_id) {
    const long long id = id_arg(customer_id);
    ApiClient::Options o = options(15);
    o.params = Json{{"customer_id", id}};
    Json reply =
        checked(session::get_client()->get(QStringLiteral("customer_odds.php"), o), QStringLiteral("获取赔率设置失败"));
    // Saves still waiting in the outbox are laid over the server's rows, so settings just changed
    // do not seem to revert before they are sent.
    return repository::with_queued_odds_saves(reply_reader::rows_at(reply, "bet_types", kOddsRow), id);
}

Json CustomerService::get_default_customer_odds() {
    Json reply = checked(session::get_client()->get(QStringLiteral("default_customer_odds.php"), options(15)),
                         QStringLiteral("获取默认赔率失败"));
    // nullopt selects the queued saves of the default odds, where get_customer_odds() passes a
    // customer's id.
    return repository::with_queued_odds_saves(reply_reader::rows_at(reply, "bet_types", kOddsRow), std::nullopt);
}

void CustomerService::save_customer_odds(const Json& customer_id, const Json& settings, bool cloud_only) {
    const long long id = id_arg(customer_id);
    if (!cloud_only && _local_store_open()) {
        // The id list and the flag tell the two kinds of save apart: one id with false here, an
        // empty list with true for the defaults.
        repository::enqueue_odds_save({id}, settings, false);
        repository::kick_outbox_after_local_write();
        return;
    }
    ApiClient::Options o = options(30, 3);
    o.params = Json{{"customer_id", id}};
    // In the form, the settings travel as JSON text inside a single field and the id as a string.
    o.form = Json{{"customer_id", std::to_string(id)}, {"settings", settings.dump()}};
    checked(session::get_client()->post(QStringLiteral("customer_odds.php"), o), QStringLiteral("保存赔率设置失败"));
    invalidate_cache();
}

void CustomerService::save_default_customer_odds(const Json& settings, bool cloud_only) {
    if (!cloud_only && _local_store_open()) {
        repository::enqueue_odds_save({}, settings, true);
        repository::kick_outbox_after_local_write();
        return;
    }
    ApiClient::Options o = options(30, 3);
    o.form = Json{{"settings", settings.dump()}};
    checked(session::get_client()->post(QStringLiteral("default_customer_odds.php"), o),
            QStringLiteral("保存默认赔率失败"));
}

Json CustomerService::list_customer_bets(const Json& customer_id, const std::optional<QString>& bet_date,
                                         long long limit, long long offset) {
    const long long id = id_arg(customer_id);
    // Out-of-range paging is clamped, not refused: limit 0 becomes 1 and offset -5 becomes 0. A
    // null or empty date leaves the date filter out.
    Json params{{"customer_id", id}, {"limit", std::max<long long>(1, limit)}, {"offset", std::max<long long>(0, offset)}};
    if (bet_date && !bet_date->isEmpty()) params["date"] = values::s(*bet_date);
    ApiClient::Options o = options(15);
    o.params = params;
    Json reply = session::get_client()->get(QStringLiteral("customer_bets.php"), o);
    if (api_client::reply_succeeded(reply)) {
        // Called for its check of the rows; the result is not used because the whole reply, totals
        // included, is what the caller gets.
        reply_reader::rows_at(reply, "bets", kCustomerBetRow);
        // A page holds `limit` rows: a server that sends more does not get them onto the screen.
        const auto page = static_cast<std::size_t>(std::max<long long>(1, limit));
        // With a limit of 50 and 53 rows, the last 3 are erased. The reply's totals are left as
        // the server sent them.
        if (auto it = reply.find("bets"); it != reply.end() && it->is_array() && it->size() > page)
            it->erase(it->begin() + static_cast<std::ptrdiff_t>(page), it->end());
        reply_reader::require_numbers(reply, {"total_amount"});
        reply_reader::require_whole_numbers(reply, {"customer_id", "bet_count", "total"});
        return reply;
    }
    // The most specific text wins: the server's message, then its "error" entry, and the fixed
    // text when neither is there.
    const std::string message = values::message_text(values::get(reply, "message"));
    if (!message.empty()) throw ApiError(values::q(message));
    if (reply.contains("error")) throw ApiError(values::q(values::message_text(reply["error"])));
    throw ApiError(QStringLiteral("获取下单记录失败"));
}

QString CustomerService::clear_customer_records(const Json& customer_id, bool today,
                                                const std::optional<QString>& bet_date) {
    const long long id = id_arg(customer_id);
    Json form{{"customer_id", std::to_string(id)}};
    Json query{{"customer_id", id}};
    // Without `today` neither scope nor date is sent, and bet_date is ignored. With it, a blank
    // date sends the scope alone.
    if (today) {
        form["scope"] = "today";
        query["scope"] = "today";
        const QString day = bet_date ? bet_date->trimmed() : QString();
        if (!day.isEmpty()) {
            form["date"] = values::s(day);
            query["date"] = values::s(day);
        }
    }
    // The same fields go out in both query and form, so a new one has to be added to both; the id
    // is a number in the first and a string in the second.
    ApiClient::Options o = options(60);
    o.params = query;
    o.form = form;
    Json reply = checked(session::get_client()->post(QStringLiteral("clear_customer_records.php"), o),
                         QStringLiteral("清空记录失败"));
    // The cleared bets no longer count in lists, risk or derived figures.
    data_cache::cache_invalidate(std::string("bets_list:"));
    data_cache::cache_invalidate(std::string("tm_risk:"));
    data_cache::bump_business_data();
    // Only a reply without a message says nothing of its own (an empty one is shown as it is).
    return api_client::reply_message_or(reply, QStringLiteral("已清空"));
}

}  // namespace customer_service
