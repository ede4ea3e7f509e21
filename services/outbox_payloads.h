// The payload of every kind of outbox entry, with its keys in stored order,
// and the lenient readers of stored payloads (a missing or empty field reads
// as "", 0, an empty list, or "buyer" for a customer type). Writers build a
// payload here and hand it to local_store::outbox_enqueue with a fresh key.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace outbox_payloads {

using Json = nlohmann::ordered_json;

// Domains and ops.
inline constexpr const char* kCustomer = "customer";
inline constexpr const char* kBet = "bet";
inline constexpr const char* kOdds = "odds";
inline constexpr const char* kCreate = "create";
inline constexpr const char* kUpdate = "update";
inline constexpr const char* kDelete = "delete";
inline constexpr const char* kSubmit = "submit";
inline constexpr const char* kSubmitMulti = "submit_multi";
inline constexpr const char* kUndo = "undo";
inline constexpr const char* kSaveCustomer = "save_customer";
inline constexpr const char* kSaveDefault = "save_default";

// True for the eight (domain, op) pairs that are ever written.
bool is_known_kind(const std::string& domain, const std::string& op);

// A fresh idempotency key: a random UUID version 4, 36 lower-case characters.
std::string new_idempotency_key();

// The entry's payload_json as a record: empty text reads as {}, text that is
// not JSON or not an object as an empty record. A record is used unchanged.
Json decode_payload(const Json& payload_json);

// "buyer" unless the value is "supplier".
std::string normalised_customer_type(const std::string& type);

// Keys a creation's replay keeps beside the fields above: the ids of the
// customers of that name the local list held when it was queued (never
// adopted in its place), and the mark, made durable before the request goes
// out, that the server may have the customer already.
inline constexpr const char* kKnownSameNameIds = "known_same_name_ids";
inline constexpr const char* kCreateRequestSent = "request_sent";
// On a queued order: a send went out and its reply was lost, so the server may
// hold the order already; only its replay under the same key can tell.
inline constexpr const char* kOutcomeUnknown = "outcome_unknown";
// On an entry refused for good: the refusal was the endpoint's own answer
// (so the server said it did not do the write).
inline constexpr const char* kRefusedByServer = "refused_by_server";
// On a segment of a multi-buyer order queued with more segments than one
// request takes: the part it goes in, fixed when queued (its key is the
// entry's plus ":c" and this number).
inline constexpr const char* kSegmentPart = "segment_part";

struct CustomerCreatePayload {
    long long temp_id = 0;
    std::string name;
    std::string phone;
    std::string customer_type = "buyer";  // stored as given
    std::optional<std::vector<long long>> known_same_name_ids;  // written only when set
    Json to_json() const;
    static CustomerCreatePayload from_json(const Json& payload);
};

struct CustomerUpdatePayload {
    long long id = 0;
    std::string name;
    std::string phone;
    std::string customer_type = "buyer";
    Json to_json() const;
    static CustomerUpdatePayload from_json(const Json& payload);
};

struct CustomerDeletePayload {
    long long id = 0;
    std::string customer_type = "buyer";
    Json to_json() const;
    static CustomerDeletePayload from_json(const Json& payload);
};

struct BetSubmitPayload {
    long long customer_id = 0;
    std::string bet_content;
    Json parsed_data = Json::array();  // list of ParsedBetLine, stored unchanged
    std::string content_hash;
    std::string customer_name;
    std::string customer_type = "buyer";  // anything but "supplier" is stored as "buyer"
    double total_amount = 0.0;
    Json to_json() const;
    static BetSubmitPayload from_json(const Json& payload);
};

// One segment of a queued multi-buyer order.
struct BatchSegmentItem {
    long long index = 0;  // 1-based over the segments that have text; never renumbered
    long long customer_id = 0;
    std::string customer_name;
    std::string customer_type = "buyer";
    std::string bet_content;
    Json parsed_data = Json::array();
    std::string content_hash;
    Json to_json() const;
    static BatchSegmentItem from_json(const Json& item);
};

struct BetSubmitMultiPayload {
    std::vector<BatchSegmentItem> items;
    Json to_json() const;
    static BetSubmitMultiPayload from_json(const Json& payload);
};

struct BetUndoPayload {
    long long bet_raw_id = 0;
    long long customer_id = 0;
    std::string customer_type = "buyer";  // anything but "supplier" is stored as "buyer"
    Json parsed_data = Json::array();
    std::string raw_content;
    double total_amount = 0.0;
    Json to_json() const;
    static BetUndoPayload from_json(const Json& payload);
};

// "save_customer" (one customer) and "save_default" (no customers).
struct OddsSavePayload {
    std::vector<long long> customer_ids;
    Json settings = Json::array();  // list of OddsSetting, stored unchanged
    Json to_json() const;
    static OddsSavePayload from_json(const Json& payload);
};

// Field readers with the defaults above.
std::string text_field(const Json& payload, const std::string& key);
long long int_field(const Json& payload, const std::string& key);
double real_field(const Json& payload, const std::string& key);
Json list_field(const Json& payload, const std::string& key);
std::string customer_type_field(const Json& payload, const std::string& key = "customer_type");

// The sum over parsed bet lines of each line's "total", or its "amount"
// where the total is 0 or missing: what an order is worth.
double lines_total(const Json& lines);

}  // namespace outbox_payloads
