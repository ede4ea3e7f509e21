// Customer and odds service, and the one test that tells a transient failure
// of a server call ("offline, try again") from a final one ("refused").
//
// The bet service, the outbox worker, the main window and the bet-entry
// screens all decide through _is_network_api_error; nothing else reads
// failure texts to make that call.
#pragma once

#include "services/write_outcome.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ApiError;

namespace customer_service {

// The codes with which the server refuses a request for good, whatever the
// status or text around them.
using write_outcome::FINAL_ERROR_CODES;

// The rule itself over what a failure offers: its text, its HTTP status
// (0 when none) and its code (empty when none). It lives beside the reading
// of a write's reply (write_outcome), which stands on it.
inline bool _is_network_failure(const std::string& text, int status, const std::string& code) {
    return write_outcome::transient_failure(text, status, code);
}

// True when the failure is transient. An ApiError is judged by its message,
// status and code; any other failure by its text alone (status 0, no code).
bool _is_network_api_error(const ApiError& e);
bool _is_network_api_error(const std::exception& e);
bool _is_network_api_error(const std::exception_ptr& e);

// True while the session's local store is open; false on any failure to ask.
bool _local_store_open();

// Lifetime of a cached customer list, seconds.
inline constexpr double CUSTOMERS_CACHE_TTL = 45.0;
// Every cached customer list lives under this prefix.
inline constexpr const char* CUSTOMERS_CACHE_PREFIX = "customers:";

// "customers:" + type ("all" when none) + ":" + ordering.
std::string customers_cache_key(const QString& customer_type, const QString& sort);

// The tenant's customers (buyers and suppliers), their odds and their
// records. Writes go to the outbox while a local store is open, unless
// `cloud_only` (the outbox worker's replay) sends them to the server.
// Blocking; called on worker threads. Keeps no state.
// What a caller is told of a list that is the mirror's rows, not the
// server's answer of now.
struct MirroredList {
    // The failure of the server's read the rows stand in for ("" when no
    // server was asked: allow_network false).
    QString why;
    // When the mirror's list was written (seconds since the epoch).
    double synced_at = 0;
};

class CustomerService {
public:
    using Json = nlohmann::ordered_json;

    // ---- customers ----

    // An empty type lists both types. With allow_network false only the
    // mirror answers (and only for a type). A list served from the mirror
    // because the server failed has `_from_mirror` true on every record.
    // `mirrored`, when given, says whether the rows are the mirror's, and
    // then why and when they were written (none: the server's list, or no
    // list at all).
    // The customer writes waiting in the outbox are shown over the list
    // (repository::with_queued_customer_writes). A served row whose id is no
    // whole number above 0 is left out (0 and below are the outbox's
    // temporary ids: such a row would pass for a queued creation); how many
    // were left out goes to `left_out` when given.
    Json list_customers(const QString& customer_type = {}, const QString& sort = QStringLiteral("id_desc"),
                        bool allow_network = true, int* left_out = nullptr,
                        std::optional<MirroredList>* mirrored = nullptr);
    // The rows of `rows` whose id reads as a whole number above 0.
    static Json readable_customer_rows(const Json& rows, int* left_out = nullptr);
    // The same list as the server (or the mirror in its place) gives it,
    // without the waiting writes: what the mirror keeps. `mirrored` as for
    // list_customers.
    Json served_customers(const QString& customer_type = {}, const QString& sort = QStringLiteral("id_desc"),
                          bool allow_network = true, std::optional<MirroredList>* mirrored = nullptr);
    // The list straight from the server: no cache, no mirror written or
    // read in its place. ApiError when the server cannot say.
    Json fetch_customers(const QString& customer_type, const QString& sort = QStringLiteral("id_desc"));
    // `idempotency_key` (the outbox entry's, on a replay) goes in the body
    // when not empty, so that a server honouring keys answers a repeat with
    // the customer it made first.
    Json create_customer(const QString& name, const QString& phone = {},
                         const QString& customer_type = QStringLiteral("buyer"), bool cloud_only = false,
                         const QString& idempotency_key = {});
    // `customer_id`: an integer or a text holding one.
    Json update_customer(const Json& customer_id, const QString& name, const QString& phone = {},
                         const QString& customer_type = QStringLiteral("buyer"), bool cloud_only = false);
    void delete_customer(const Json& customer_id, const QString& customer_type = QStringLiteral("buyer"),
                         bool cloud_only = false);
    // `ids`: a list of ids or of pairs [id, customer_type]. Returns the number
    // deleted and the texts of the deletes that the server refused; with
    // `errors`, each one's error beside its text (whether its answer was lost).
    std::pair<int, std::vector<QString>> delete_customers_batch(const Json& ids,
                                                                std::vector<std::exception_ptr>* errors = nullptr);
    void invalidate_cache();

    // ---- odds and records ----

    // Both with the odds saves waiting in the outbox over the server's rows.
    Json get_customer_odds(const Json& customer_id);
    Json get_default_customer_odds();
    // `settings`: a list of OddsSetting maps, sent as built.
    void save_customer_odds(const Json& customer_id, const Json& settings, bool cloud_only = false);
    void save_default_customer_odds(const Json& settings, bool cloud_only = false);
    // The whole reply; `bet_date` null or empty lists the server's day.
    Json list_customer_bets(const Json& customer_id, const std::optional<QString>& bet_date = std::nullopt,
                            long long limit = 50, long long offset = 0);
    // Clears all of the customer's records, or with `today` one day's
    // (`bet_date`, else the server's day). Returns the server's message.
    QString clear_customer_records(const Json& customer_id, bool today = false,
                                   const std::optional<QString>& bet_date = std::nullopt);
};

}  // namespace customer_service
