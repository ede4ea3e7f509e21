/*
 * Turns each kind of queued write into a JSON record and back. On the way out, to_json adds keys
 * in a fixed sequence, which the ordered JSON type keeps; on the way in, decode_payload yields an
 * object and from_json picks fields through the shared readers. A wrong container becomes an empty
 * one, but a number field holding something unconvertible throws std::invalid_argument. Keys
 * without a struct member, such as request_sent or outcome_unknown, are lost in a from_json and
 * to_json round trip, so code that must keep them has to edit the record itself.
 */
#include "services/outbox_payloads.h"

#include "app/values.h"

#include <QUuid>

#include <stdexcept>

namespace outbox_payloads {

// An op counts only under its own domain: bet with submit is known, bet with create is not.
bool is_known_kind(const std::string& domain, const std::string& op) {
    if (domain == kCustomer) return op == kCreate || op == kUpdate || op == kDelete;
    if (domain == kBet) return op == kSubmit || op == kSubmitMulti || op == kUndo;
    if (domain == kOdds) return op == kSaveCustomer || op == kSaveDefault;
    return false;
}

std::string new_idempotency_key() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString(); }

Json decode_payload(const Json& payload_json) {
    if (payload_json.is_object()) return payload_json;
    if (!payload_json.is_string()) return Json::object();
    const std::string& text = payload_json.get_ref<const std::string&>();
    if (text.empty()) return Json::object();
    // With exceptions off, broken text gives a discarded value, which is not an object, so it ends
    // as the same empty record as valid JSON like [1].
    Json v = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    return v.is_object() ? v : Json::object();
}

// The match is exact and case-sensitive: "Supplier" becomes "buyer".
std::string normalised_customer_type(const std::string& type) { return type == "supplier" ? "supplier" : "buyer"; }

std::string text_field(const Json& payload, const std::string& key) {
    const Json& v = values::get(payload, key);
    if (!values::truthy(v)) return {};
    return values::text_form(v);
}

long long int_field(const Json& payload, const std::string& key) {
    const Json& v = values::get(payload, key);
    if (!values::truthy(v)) return 0;
    auto n = values::to_int(v);
    // Throwing keeps a damaged id apart from a missing one, which callers see as 0.
    if (!n) throw std::invalid_argument("payload field " + key + " is not a whole number: " + values::text_form(v));
    return *n;
}

double real_field(const Json& payload, const std::string& key) {
    const Json& v = values::get(payload, key);
    if (!values::truthy(v)) return 0.0;
    auto d = values::to_double(v);
    if (!d) throw std::invalid_argument("payload field " + key + " is not a number: " + values::text_form(v));
    return *d;
}

// The choice is made per line: {"total":20,"amount":5} and {"total":0,"amount":5} add up to 25. A
// total or amount that is no number throws out of the whole sum.
double lines_total(const Json& lines) {
    double sum = 0.0;
    if (!lines.is_array()) return sum;
    for (const Json& line : lines) {
        const double total = real_field(line, "total");
        sum += total != 0.0 ? total : real_field(line, "amount");
    }
    return sum;
}

// Returns a copy, so callers can loop over the result directly: the range-for keeps the temporary
// alive until the loop ends.
Json list_field(const Json& payload, const std::string& key) {
    const Json& v = values::get(payload, key);
    return v.is_array() ? v : Json::array();
}

// Only empty text falls back to "buyer"; other text passes through unchecked, unlike
// normalised_customer_type. A stored "agent" is read as "agent".
std::string customer_type_field(const Json& payload, const std::string& key) {
    std::string t = text_field(payload, key);
    return t.empty() ? std::string("buyer") : t;
}

// ---- customer ----

Json CustomerCreatePayload::to_json() const {
    Json j = Json::object();
    j["temp_id"] = temp_id;
    j["name"] = name;
    j["phone"] = phone;
    j["customer_type"] = customer_type;
    // An empty but set list is still written, as [], so that "none were known" stays distinct from
    // "not recorded".
    if (known_same_name_ids) {
        Json ids = Json::array();
        for (long long id : *known_same_name_ids) ids.push_back(id);
        j[kKnownSameNameIds] = std::move(ids);
    }
    return j;
}

CustomerCreatePayload CustomerCreatePayload::from_json(const Json& p) {
    CustomerCreatePayload out{int_field(p, "temp_id"), text_field(p, "name"), text_field(p, "phone"),
                              customer_type_field(p), std::nullopt};
    const Json& known = values::get(p, kKnownSameNameIds);
    if (known.is_array()) {
        // Set before the loop, so a stored [] reads back as an empty list and not as nullopt.
        out.known_same_name_ids.emplace();
        // An element that does not convert is skipped, whereas OddsSavePayload throws on one.
        for (const Json& v : known)
            if (auto id = values::to_int(v)) out.known_same_name_ids->push_back(*id);
    }
    return out;
}

Json CustomerUpdatePayload::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["name"] = name;
    j["phone"] = phone;
    j["customer_type"] = customer_type;
    return j;
}

CustomerUpdatePayload CustomerUpdatePayload::from_json(const Json& p) {
    // Filled by position: swapping the name and phone members in the struct would still compile
    // and would exchange their values.
    return {int_field(p, "id"), text_field(p, "name"), text_field(p, "phone"), customer_type_field(p)};
}

Json CustomerDeletePayload::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["customer_type"] = customer_type;
    return j;
}

CustomerDeletePayload CustomerDeletePayload::from_json(const Json& p) {
    return {int_field(p, "id"), customer_type_field(p)};
}

// ---- bet ----

Json BetSubmitPayload::to_json() const {
    Json j = Json::object();
    j["customer_id"] = customer_id;
    j["bet_content"] = bet_content;
    // The member can hold any JSON, so anything but an array is written as [] to keep the stored
    // field a list.
    j["parsed_data"] = parsed_data.is_array() ? parsed_data : Json::array();
    j["content_hash"] = content_hash;
    j["customer_name"] = customer_name;
    // Normalised on writing only: from_json keeps the text it finds, so "agent" turns into "buyer"
    // once the record is written again.
    j["customer_type"] = normalised_customer_type(customer_type);
    j["total_amount"] = total_amount;
    return j;
}

BetSubmitPayload BetSubmitPayload::from_json(const Json& p) {
    BetSubmitPayload b;
    b.customer_id = int_field(p, "customer_id");
    b.bet_content = text_field(p, "bet_content");
    b.parsed_data = list_field(p, "parsed_data");
    b.content_hash = text_field(p, "content_hash");
    b.customer_name = text_field(p, "customer_name");
    b.customer_type = customer_type_field(p);
    b.total_amount = real_field(p, "total_amount");
    return b;
}

Json BatchSegmentItem::to_json() const {
    Json j = Json::object();
    j["index"] = index;
    j["customer_id"] = customer_id;
    j["customer_name"] = customer_name;
    // Written as held, without the normalising that single orders and undos get.
    j["customer_type"] = customer_type;
    j["bet_content"] = bet_content;
    j["parsed_data"] = parsed_data.is_array() ? parsed_data : Json::array();
    j["content_hash"] = content_hash;
    return j;
}

BatchSegmentItem BatchSegmentItem::from_json(const Json& p) {
    BatchSegmentItem s;
    s.index = int_field(p, "index");
    s.customer_id = int_field(p, "customer_id");
    s.customer_name = text_field(p, "customer_name");
    s.customer_type = customer_type_field(p);
    s.bet_content = text_field(p, "bet_content");
    s.parsed_data = list_field(p, "parsed_data");
    s.content_hash = text_field(p, "content_hash");
    return s;
}

Json BetSubmitMultiPayload::to_json() const {
    Json list = Json::array();
    for (const BatchSegmentItem& s : items) list.push_back(s.to_json());
    Json j = Json::object();
    j["items"] = std::move(list);
    return j;
}

BetSubmitMultiPayload BetSubmitMultiPayload::from_json(const Json& p) {
    BetSubmitMultiPayload m;
    // Items keep their stored order, and one segment with an unreadable number makes the whole
    // payload throw. Without an items list the result is simply empty.
    for (const Json& item : list_field(p, "items")) m.items.push_back(BatchSegmentItem::from_json(item));
    return m;
}

Json BetUndoPayload::to_json() const {
    Json j = Json::object();
    j["bet_raw_id"] = bet_raw_id;
    j["customer_id"] = customer_id;
    j["customer_type"] = normalised_customer_type(customer_type);
    j["parsed_data"] = parsed_data.is_array() ? parsed_data : Json::array();
    j["raw_content"] = raw_content;
    j["total_amount"] = total_amount;
    return j;
}

BetUndoPayload BetUndoPayload::from_json(const Json& p) {
    BetUndoPayload u;
    u.bet_raw_id = int_field(p, "bet_raw_id");
    u.customer_id = int_field(p, "customer_id");
    u.customer_type = customer_type_field(p);
    u.parsed_data = list_field(p, "parsed_data");
    u.raw_content = text_field(p, "raw_content");
    u.total_amount = real_field(p, "total_amount");
    return u;
}

// ---- odds ----

Json OddsSavePayload::to_json() const {
    Json ids = Json::array();
    for (long long id : customer_ids) ids.push_back(id);
    Json j = Json::object();
    // Written even when empty, which is the form a save of the default odds takes.
    j["customer_ids"] = std::move(ids);
    j["settings"] = settings.is_array() ? settings : Json::array();
    return j;
}

OddsSavePayload OddsSavePayload::from_json(const Json& p) {
    OddsSavePayload o;
    for (const Json& v : list_field(p, "customer_ids")) {
        auto n = values::to_int(v);
        // One bad id refuses the whole record, so the list never comes back silently shorter than
        // the one stored.
        if (!n) throw std::invalid_argument("customer id is not a whole number: " + values::text_form(v));
        o.customer_ids.push_back(*n);
    }
    o.settings = list_field(p, "settings");
    return o;
}

}  // namespace outbox_payloads
