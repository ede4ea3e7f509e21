/*
 * Turns bet lines, stored bet details and raw bet text into amounts per lottery and number for the
 * 特码 bet, and works out risk figures from such amounts. The readers keep only numbers from 1 to 49
 * of the two known lotteries. Merging lays a payload's rows over an index of 49 numbers, adds the
 * deltas, sums the lottery and only then applies the formula: lottery total times coefficient,
 * less amount times odds. As the total enters each row, a change to one number moves the risk of
 * the whole lottery. The report functions use the same formula on capped amounts. No state is kept
 * between calls, and only recalc_risk_with_manual_reports changes its argument.
 */
#include "services/risk_logic.h"

#include "app/money.h"
#include "services/outbox_payloads.h"
#include "services/unicode_text.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace risk_logic {

namespace {

// The two lottery names are compared exactly with lottery_type and must stay equal to the words
// region_re captures, because a captured word becomes the lottery of its lines.
const std::string kHongKong = "香港";
const std::string kMacau = "澳门";
const std::string kTeuma = "特码";

QString qtrim(const std::string& s) { return unicode_text::trim(values::q(s)); }

const Json& require_object(const Json& v, const char* what) {
    if (!v.is_object()) throw values::ValueError(std::string(what) + " is not a map: " + values::text_form(v));
    return v;
}

// A list argument: null and other empty values give no items.
const Json& list_or_empty(const Json& v, const char* what) {
    // Static because a reference is returned; a local array would be gone by the time the caller
    // used it.
    static const Json kEmpty = Json::array();
    if (values::is_empty(v)) return kEmpty;
    if (!v.is_array()) throw values::ValueError(std::string(what) + " is not a list: " + values::text_form(v));
    return v;
}

// A required key: its absence fails the call.
const Json& require_key(const Json& row, const std::string& key) {
    // A key that holds null counts as present and is returned. The reference points into row and
    // must not outlive it.
    auto it = row.find(key);
    if (it == row.end()) throw values::ValueError("missing key '" + key + "'");
    return *it;
}

// The number of an empty field is 0; any other value must read as a number.
double number_or_zero(const Json& row, const std::string& key) {
    const Json& v = values::get(row, key);
    return values::is_empty(v) ? 0.0 : values::read_number(v);
}

// First non-empty of two fields read as a number, else 0.
double first_number(const Json& row, const std::string& a, const std::string& b) {
    const Json& va = values::get(row, a);
    if (!values::is_empty(va)) return values::read_number(va);
    const Json& vb = values::get(row, b);
    if (!values::is_empty(vb)) return values::read_number(vb);
    return 0.0;
}

// A key present: read it (a null fails); absent: the fallback.
double number_if_present(const Json& row, const std::string& key, double fallback) {
    auto it = row.find(key);
    return it == row.end() ? fallback : values::read_number(*it);
}

// The lottery of a special-number line, or nullopt when the line is not one.
std::optional<std::string> teuma_lottery(const Json& item) {
    // A line of another bet type or lottery is no error: nullopt tells the callers to skip it. The
    // lottery is trimmed first, so blanks around the name do no harm.
    if (!_is_teuma_bet_type(values::get(item, "bet_type"))) return std::nullopt;
    const std::string lottery = qtrim(values::text_or_empty(values::get(item, "lottery_type"))).toStdString();
    if (lottery != kHongKong && lottery != kMacau) return std::nullopt;
    return lottery;
}

// Commas become blanks, then split at runs of white space.
QStringList number_tokens(const std::string& text) {
    // "5, 12,,30" gives 5, 12 and 30, as an empty token is not added. Other separators stay inside
    // the token, so "5、12" is one token, which number_key refuses.
    QString t = qtrim(text);
    t.replace(QLatin1Char(','), QLatin1Char(' '));
    QStringList out;
    QString cur;
    for (QChar c : t) {
        if (c.isSpace()) {
            if (!cur.isEmpty()) out.append(cur);
            cur.clear();
        } else {
            cur.append(c);
        }
    }
    if (!cur.isEmpty()) out.append(cur);
    return out;
}

// A token of digits whose value is 1..49; one digit gets a leading "0".
// Decimal digits of every script count, folded to ASCII first, so a
// full-width 「５」 is "05" like the "5" the risk figures know; the rule's
// digits "0" to "9" are the digits after that folding.
std::optional<std::string> number_key(const QString& raw) {
    const QString token = unicode_text::ascii_digits(raw);
    if (token.isEmpty()) return std::nullopt;
    // A sign or a decimal point ends it here: "-3" and "12.5" are no numbers of a draw.
    for (QChar c : token)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    // Leading zeros do not count, so long digit runs never overflow.
    qsizetype first = 0;
    while (first < token.size() - 1 && token[first] == QLatin1Char('0')) ++first;
    // More than two digits after the leading zeros means 100 or above, so toInt below reads two
    // digits at most.
    if (token.size() - first > 2) return std::nullopt;
    const int value = token.mid(first).toInt();
    if (value < 1 || value > 49) return std::nullopt;
    return (token.size() == 1 ? QStringLiteral("0") + token : token).toStdString();
}

// The amount fills both fields, so collect_teuma_amount_deltas reads the same figure from the line
// whichever of the two it prefers.
Json teuma_line(const std::string& lottery, const std::string& number, double amount) {
    Json line = Json::object();
    line["lottery_type"] = lottery;
    line["bet_type"] = kTeuma;
    line["bet_data"] = number;
    line["amount"] = amount;
    line["total"] = amount;
    return line;
}

// The amount of a raw-text pair: ASCII digits with an optional decimal
// part, read without the process locale. nullopt for a run too long for a
// double (hundreds of digits).
std::optional<double> pair_amount(const QString& digits) {
    const std::string t = digits.toStdString();
    double v = 0.0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

const QRegularExpression& region_re() {
    static const QRegularExpression re(QStringLiteral("(香港|澳门)"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression& marker_re() {
    // Finds 特 standing on its own: "特5各10" matches, "平特5各10" does not because of the character
    // before it. 特码 is left out here because the caller looks for it separately.
    static const QRegularExpression re(QStringLiteral("(?<![平连])特(?!码)"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression& pair_re() {
    // The lookbehind stops a match from starting inside a longer number. Without it "105各10" would
    // be read as 05 with 10; as it stands the text gives no pair. "57各10" gives none either, since
    // a two-digit number has to start with 0 to 4.
    static const QRegularExpression re(QStringLiteral("(?<!\\d)([0-4]?\\d)\\s*(?:各|=|＝)\\s*(\\d+(?:\\.\\d+)?)"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// The numbers are padded texts, "01" to "49", and serve as index keys later. The amounts start as
// doubles, which index_total and add_delta read back as such.
Json zero_rows() {
    Json rows = Json::array();
    for (int n = 1; n <= 49; ++n) {
        Json row = Json::object();
        row["number"] = values::zero_pad(std::to_string(n));
        row["amount"] = 0.0;
        row["risk_value"] = 0.0;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Index entries in number order, as the rows the formula is applied to.
Json index_rows(const Json& index) {
    Json rows = Json::array();
    for (const auto& [key, entry] : index.items()) rows.push_back(entry);
    return rows;
}

double index_total(const Json& index) {
    // A compensated sum, so that adding many decimal amounts loses less to rounding than a plain
    // loop would.
    money::NeumaierSum sum;
    for (const auto& [key, entry] : index.items()) sum.add(entry["amount"].get<double>());
    return sum.value();
}

void add_delta(Json& index, const std::string& number, double amount) {
    auto it = index.find(number);
    // A number outside the index is dropped without an error and so never adds a row.
    if (it == index.end()) return;
    Json& a = (*it)["amount"];
    a = a.get<double>() + amount;
}

// Stable order of rows by precomputed keys.
Json stable_sorted(const Json& rows, const std::vector<double>& keys, bool descending) {
    // Positions are sorted rather than rows, which keeps each key with its row; keys must
    // therefore hold one entry per row. Descending order uses its own comparison instead of a
    // reversal, so equal rows keep their incoming order in both directions.
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return descending ? keys[a] > keys[b] : keys[a] < keys[b];
    });
    Json out = Json::array();
    for (std::size_t i : order) out.push_back(rows[i]);
    return out;
}

std::string text_of_number(const Json& v) { return v.is_string() ? v.get<std::string>() : values::text_form(v); }

}  // namespace

// ---- amounts of bet lines ----

bool _is_teuma_bet_type(const Json& bet_type) {
    // A null type is read as empty text and so is not a match. The short form 特 counts as much as
    // the full word.
    const QString t = bet_type.is_null() ? QString() : unicode_text::trim(values::qtext_form(bet_type));
    return t == QStringLiteral("特码") || t == QStringLiteral("特");
}

// Adds up the stakes of parsed lines by lottery and number. One entry that is not a map fails the
// whole call, while lines of other types and tokens that are no number from 1 to 49 are passed
// over.
RiskDeltas collect_teuma_amount_deltas(const Json& parsed_items) {
    RiskDeltas deltas;
    for (const Json& item : list_or_empty(parsed_items, "parsed lines")) {
        require_object(item, "parsed line");
        const auto lottery = teuma_lottery(item);
        if (!lottery) continue;
        const Json& bet_data = values::get(item, "bet_data");
        const Json& number = values::get(item, "number");
        const std::string numbers_text =
            !values::is_empty(bet_data) ? values::text_form(bet_data) : values::text_or_empty(number);
        const QStringList tokens = number_tokens(numbers_text);
        const double unit = number_or_zero(item, "amount");
        const double total = number_or_zero(item, "total");
        // With several numbers the amount is preferred, as the stake on each: "05 12" with amount
        // 10 and total 20 puts 10 on both. With a single number the total is preferred, so "05"
        // with the same figures counts 20.
        const double per_number = tokens.size() >= 2 ? (unit != 0.0 ? unit : total) : (total != 0.0 ? total : unit);
        for (const QString& token : tokens) {
            const auto key = number_key(token);
            if (!key || per_number == 0.0) continue;
            // Repeated numbers add up: "05 05" at 10 each gives 20 for 05.
            deltas[{*lottery, *key}] += per_number;
        }
    }
    return deltas;
}

// Gives the signed effect of one waiting order on the 特码 amounts, summed by addressee, customer,
// lottery and number. Trouble in reading the payload is not thrown but reported as an entry with
// empty lottery and number, so a caller must look for such entries before trusting the sums. An op
// other than undo and the two submits gives an empty list.
std::vector<QueuedAmount> queued_entry_amounts(const std::string& op, const Json& payload) {
    namespace ops = outbox_payloads;
    using Key = std::tuple<int, long long, std::string, std::string>;
    // The map order fixes the order of the result; the enum is stored as an int and cast back at
    // the end.
    std::map<Key, double> sums;
    // Merely indexing creates the entry, with amount 0. Marking the same customer twice leaves one
    // entry.
    auto unreadable = [&](QueuedFor who, long long customer) { sums[Key{static_cast<int>(who), customer, "", ""}]; };
    // The payload's own lists, not copies: this runs for every write of a waiting order.
    static const Json kNoList = Json::array();
    auto list_at = [](const Json& record, const char* key) -> const Json& {
        const Json& v = values::get(record, key);
        return v.is_array() ? v : kNoList;
    };
    auto add = [&](QueuedFor who, long long customer, const Json& chunk, double sign) {
        // Filled completely before anything is summed. If a line of the chunk throws, none of its
        // amounts count and only the mark remains.
        RiskDeltas lines;
        try {
            lines = collect_teuma_amount_deltas(list_at(chunk, "parsed_data"));
        } catch (...) {
            unreadable(who, customer);
            return;
        }
        for (const auto& [key, amount] : lines) {
            // An infinite amount would spoil its sum for good, so it becomes a mark; the other
            // numbers of the chunk still count.
            if (!std::isfinite(amount)) {
                unreadable(who, customer);
                continue;
            }
            sums[Key{static_cast<int>(who), customer, key.first, key.second}] += amount * sign;
        }
    };
    // An id that cannot be read is nullopt and not 0, because the undo branch gives 0 a meaning of
    // its own.
    auto customer_of = [](const Json& record) -> std::optional<long long> {
        try {
            return ops::int_field(record, "customer_id");
        } catch (...) {
            return std::nullopt;
        }
    };
    // A type that cannot be read is treated as not a supplier, which leaves the usual sign in
    // place.
    auto supplier = [](const Json& record) {
        try {
            return ops::customer_type_field(record) == "supplier";
        } catch (...) {
            return false;
        }
    };
    try {
        if (op == ops::kUndo) {
            // Read whatever the view: an undo whose customer cannot be read fails every one.
            const auto customer = customer_of(payload);
            // The reverse of the submit signs below. A stake of 10 counts +10 when submitted and
            // -10 when undone; for a supplier it is -10 and then +10.
            const double sign = supplier(payload) ? 1.0 : -1.0;
            // Without a readable customer the undo could concern anyone, so no amounts are taken
            // and every customer is marked. Customer 0 also addresses every customer, but with its
            // amounts.
            if (!customer)
                unreadable(QueuedFor::every_customer, 0);
            else if (*customer == 0)
                add(QueuedFor::every_customer, 0, payload, sign);
            else
                add(QueuedFor::customer, *customer, payload, sign);
        } else if (op == ops::kSubmit || op == ops::kSubmitMulti) {
            auto add_chunk = [&](const Json& chunk) {
                const auto customer = customer_of(chunk);
                const double sign = supplier(chunk) ? -1.0 : 1.0;
                // Unlike an undo, a submit with an unreadable customer keeps its amounts, filed
                // under unknown_customer with id 0.
                add(customer ? QueuedFor::customer : QueuedFor::unknown_customer, customer.value_or(0), chunk, sign);
            };
            if (op == ops::kSubmit)
                add_chunk(payload);
            else
                for (const Json& chunk : list_at(payload, "items")) add_chunk(chunk);
        }
    } catch (...) {
        // Catches what the helpers above did not. Sums gathered before the error stay in the
        // result, next to the mark.
        unreadable(QueuedFor::every_customer, 0);
    }
    std::vector<QueuedAmount> out;
    out.reserve(sums.size());
    // Amounts that cancel out are still listed, with 0. It is the empty lottery and number that
    // tell a mark from such an entry.
    for (const auto& [key, amount] : sums)
        out.push_back(QueuedAmount{static_cast<QueuedFor>(std::get<0>(key)), std::get<1>(key), std::get<2>(key),
                                   std::get<3>(key), amount});
    return out;
}

// Splits stored bet rows into lines of one number each, in the shape collect_teuma_amount_deltas
// accepts. Repeated numbers stay separate lines here and are added up there.
Json teuma_parsed_from_bet_details(const Json& details) {
    Json out = Json::array();
    for (const Json& row : list_or_empty(details, "bet details")) {
        require_object(row, "bet detail");
        const auto lottery = teuma_lottery(row);
        if (!lottery) continue;
        const double amount = number_or_zero(row, "amount");
        const double total = number_or_zero(row, "total");
        const QStringList tokens = number_tokens(values::text_or_empty(values::get(row, "bet_data")));
        if (tokens.isEmpty()) continue;
        // A non-zero amount is the stake on each number. Otherwise the total is shared out: 30
        // over "05 12 30" gives 10 each. The empty token list was skipped above, so the divisor is
        // at least 1.
        const double per_number = amount != 0.0 ? amount : total / static_cast<double>(tokens.size());
        for (const QString& token : tokens) {
            const auto key = number_key(token);
            if (!key || per_number == 0.0) continue;
            out.push_back(teuma_line(*lottery, *key, per_number));
        }
    }
    return out;
}

// Reads pairs such as 5各10 from free text. In "5各10 香港 7各20 澳门 8各5" both regions occur, so the
// default is Macau and the result is 05 with 10 for Macau, 07 with 20 for Hong Kong and 08 with 5
// for Macau.
Json teuma_parsed_from_raw_content(const QString& content) {
    Json out = Json::array();
    const QString text = unicode_text::trim(content);
    if (text.isEmpty()) return out;

    const bool marker = text.contains(QStringLiteral("特码")) || marker_re().match(text).hasMatch();
    // Text that names another bet type and has no marker gives nothing. Text that names no type at
    // all is still read, and a marker anywhere lets the whole text through, other type words
    // included.
    if (!marker) {
        static const char* const kOtherTypes[] = {"平特", "二连", "三连", "四连", "五连"};
        for (const char* w : kOtherTypes)
            if (text.contains(QString::fromUtf8(w))) return out;
    }

    const bool has_hk = text.contains(values::q(kHongKong));
    const bool has_mo = text.contains(values::q(kMacau));
    // Hong Kong is the default only when it is the one region named; with both or neither it is
    // Macau.
    const QString default_lottery = values::q(has_hk && !has_mo ? kHongKong : kMacau);

    // Each region word governs the text up to the next one; text before the
    // first belongs to the default lottery.
    std::vector<std::pair<QString, QString>> chunks;  // (lottery, text)
    QString current = default_lottery;
    QString buffer;
    // Files the buffer under the lottery in force, so it has to run before current takes the new
    // region word. A buffer of blanks adds no chunk: in "香港澳门 5各10" only Macau gets text.
    auto flush = [&] {
        if (!unicode_text::trim(buffer).isEmpty()) chunks.emplace_back(current, buffer);
        buffer.clear();
    };
    qsizetype pos = 0;
    auto it = region_re().globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        buffer += text.mid(pos, m.capturedStart() - pos);
        flush();
        current = m.captured(1);
        pos = m.capturedEnd();
    }
    // The text after the last region word, or the whole text when there is none.
    buffer += text.mid(pos);
    flush();

    for (const auto& [lottery, chunk] : chunks) {
        // Digits of every script are folded to ASCII before the pairs are
        // sought: 「５各１０」 is "05" with 10, as 「5各10」 is, and the pattern's
        // "[0-4]" and "\d" see the same digits.
        auto pairs = pair_re().globalMatch(unicode_text::ascii_digits(chunk));
        while (pairs.hasNext()) {
            const auto m = pairs.next();
            const QString num = m.captured(1);
            const int value = num.toInt();
            // The pattern allows "0" and "00", which are dropped here.
            if (value < 1 || value > 49) continue;
            const QString number = num.size() == 1 ? QStringLiteral("0") + num : num;
            // A run of hundreds of digits would read as infinity: skipped.
            const auto amount = pair_amount(m.captured(2));
            if (!amount || *amount == 0.0) continue;
            out.push_back(teuma_line(lottery.toStdString(), number.toStdString(), *amount));
        }
    }
    return out;
}

Json teuma_parsed_from_raw_content(const Json& content) {
    return teuma_parsed_from_raw_content(content.is_null() ? QString() : values::qtext_form(content));
}

// ---- risk payload ----

Json apply_risk_values(const Json& numbers, double lottery_total, const RiskFactors& factors) {
    Json out = Json::array();
    for (const Json& row : list_or_empty(numbers, "rows")) {
        require_object(row, "row");
        const double a = number_or_zero(row, "amount");
        const double base = lottery_total * factors.risk_coefficient;
        const double paid = a * factors.teuma_odds;
        // May well be negative. With a lottery total of 1000, coefficient 0.9 and odds 40, an
        // amount of 10 gives 900 - 400 = 500 and an amount of 30 gives 900 - 1200 = -300.
        const double r = money::round2(base - paid);
        // Starting from a copy keeps the other fields of the row. Both names of each figure are
        // then overwritten together, so a reader that prefers either one sees the same value.
        Json copy = row;
        copy["amount"] = a;
        copy["risk_value"] = r;
        copy["risk_amount"] = r;
        copy["total_amount"] = a;
        out.push_back(std::move(copy));
    }
    return out;
}

// Starts from 49 zero rows and lays the given ones over them, so a number missing from the items
// still has an entry. "5" finds "05", and a number outside the range is ignored. A repeated number
// replaces the earlier figures instead of adding to them. Only number, amount and risk_value
// survive; other fields of the incoming rows are not carried over.
Json _index_numbers(const Json& items) {
    Json index = Json::object();
    for (const Json& row : zero_rows()) index[row["number"].get<std::string>()] = row;
    for (const Json& row : list_or_empty(items, "rows")) {
        require_object(row, "row");
        const std::string key = values::zero_pad(values::text_or_empty(values::get(row, "number")));
        auto it = index.find(key);
        if (it == index.end()) continue;
        (*it)["amount"] = first_number(row, "amount", "total_amount");
        (*it)["risk_value"] = first_number(row, "risk_value", "risk_amount");
    }
    return index;
}

Json merge_teuma_deltas_into_risk_payload(const Json& payload, const RiskDeltas& deltas) {
    require_object(payload, "risk payload");
    // Without deltas the payload goes back untouched, with no recalculation and no filling up to
    // 49 rows.
    if (deltas.empty()) return payload;

    // Works on a copy, so fields that are not recomputed below, such as the odds, pass through as
    // they came.
    Json result = payload;
    const Json& coef_v = values::get(payload, "risk_coefficient");
    const Json& odds_v = values::get(payload, "teuma_odds");
    const RiskFactors factors{
        .teuma_odds = values::is_empty(odds_v) ? DEFAULT_TEUMA_ODDS : values::read_number(odds_v),
        .risk_coefficient = values::is_empty(coef_v) ? DEFAULT_RISK_COEFFICIENT : values::read_number(coef_v),
    };

    // One of the two keys is enough for the form with both lotteries; the absent one is then built
    // from zeros.
    if (payload.contains("hong_kong") || payload.contains("macau")) {
        Json hk = _index_numbers(values::get(payload, "hong_kong"));
        Json mo = _index_numbers(values::get(payload, "macau"));
        for (const auto& [key, amount] : deltas) {
            const auto& [lottery, number] = key;
            if (lottery == kHongKong && hk.contains(number))
                add_delta(hk, number, amount);
            else if (lottery == kMacau && mo.contains(number))
                add_delta(mo, number, amount);
        }
        // Summed after all deltas are in, because each row's risk rests on the full total of its
        // lottery. Both lotteries are recomputed even if the deltas touch just one.
        const double hk_total = index_total(hk);
        const double mo_total = index_total(mo);
        result["hong_kong"] = apply_risk_values(index_rows(hk), hk_total, factors);
        result["macau"] = apply_risk_values(index_rows(mo), mo_total, factors);
        result["hk_total"] = hk_total;
        result["mo_total"] = mo_total;
        return result;
    }

    const std::string lottery = values::text_or_empty(values::get(payload, "lottery_type"));
    Json index = _index_numbers(values::get(payload, "numbers"));
    // This payload covers one lottery, named in its lottery_type, and deltas of any other are left
    // out. The names must be equal to the character, as nothing is trimmed here.
    for (const auto& [key, amount] : deltas)
        if (key.first == lottery) add_delta(index, key.second, amount);
    const double total = index_total(index);
    result["numbers"] = apply_risk_values(index_rows(index), total, factors);
    result["total_amount"] = total;
    return result;
}

// Has the form with both lotteries that merge_teuma_deltas_into_risk_payload looks for, so deltas
// can be merged straight into it.
Json empty_dual_risk_payload() {
    Json p = Json::object();
    p["success"] = true;
    p["hong_kong"] = zero_rows();
    p["macau"] = zero_rows();
    p["hk_total"] = 0.0;
    p["mo_total"] = 0.0;
    p["teuma_odds"] = DEFAULT_TEUMA_ODDS;
    p["teuma_rebate"] = EMPTY_PAYLOAD_TEUMA_REBATE;
    p["risk_coefficient"] = DEFAULT_RISK_COEFFICIENT;
    return p;
}

// ---- rows of the risk screens ----

Json normalize_risk_items(const Json& items) {
    Json out = Json::array();
    for (const Json& row : list_or_empty(items, "rows")) {
        require_object(row, "row");
        auto num_it = row.find("number");
        const std::string number = num_it == row.end() ? std::string() : text_of_number(*num_it);
        Json r = Json::object();
        r["number"] = values::zero_pad(number);
        // Here total_amount and risk_amount are preferred and the short names are the fallback,
        // the other way round from _index_numbers.
        r["amount"] = first_number(row, "total_amount", "amount");
        r["risk_value"] = first_number(row, "risk_amount", "risk_value");
        auto lt = row.find("lottery_type");
        r["lottery_type"] = lt == row.end() ? Json("") : *lt;
        out.push_back(std::move(r));
    }
    return out;
}

// Any field other than "number" sorts by risk_value, and any order other than "desc" is ascending.
// The sorted rows are otherwise unchanged.
Json sort_risk_items(const Json& items, const QString& field, const QString& order) {
    const Json& rows = list_or_empty(items, "rows");
    const bool by_number = field == QStringLiteral("number");
    std::vector<double> keys;
    keys.reserve(rows.size());
    for (const Json& row : rows) {
        require_object(row, "row");
        if (by_number) {
            // Compared as integers, so "9" comes before "10", which an order by text would
            // reverse. A boolean is refused and not taken as 0 or 1.
            const Json& n = require_key(row, "number");
            const auto v = n.is_boolean() ? std::nullopt : values::to_int(n);
            if (!v) throw values::ValueError("number is not an integer: " + values::text_form(n));
            keys.push_back(static_cast<double>(*v));
        } else {
            keys.push_back(values::read_number(require_key(row, "risk_value")));
        }
    }
    return stable_sorted(rows, keys, order == QStringLiteral("desc"));
}

double region_total(const Json& items) {
    money::NeumaierSum sum;
    for (const Json& row : list_or_empty(items, "rows")) {
        require_object(row, "row");
        // A row without an amount adds nothing.
        sum.add(number_if_present(row, "amount", 0.0));
    }
    return sum.value();
}

// Gives a table of exactly 49 rows, whatever the items hold. Rows with other numbers do not
// appear, and gaps are filled with zeros and has_data false.
Json prepare_table_rows(const Json& items, const QString& field, const QString& order) {
    // Points into the rows of items instead of copying them, so items must stay unchanged while
    // this runs. When a number occurs twice, the last row wins.
    std::map<std::string, const Json*> by_number;
    for (const Json& row : list_or_empty(items, "rows")) {
        require_object(row, "row");
        const Json& n = require_key(row, "number");
        // Only the exact two-digit text of a number finds its table row.
        if (n.is_string()) by_number[n.get<std::string>()] = &row;
    }
    Json rows = Json::array();
    for (int i = 1; i <= 49; ++i) {
        const std::string key = values::zero_pad(std::to_string(i));
        auto it = by_number.find(key);
        Json r = Json::object();
        r["number"] = key;
        if (it != by_number.end()) {
            // A row that was found must carry both figures, or the call fails; zeros are only for
            // numbers with no row.
            r["amount"] = values::read_number(require_key(*it->second, "amount"));
            r["risk_value"] = values::read_number(require_key(*it->second, "risk_value"));
            r["has_data"] = true;
        } else {
            r["amount"] = 0.0;
            r["risk_value"] = 0.0;
            r["has_data"] = false;
        }
        rows.push_back(std::move(r));
    }

    const bool desc = order == QStringLiteral("desc");
    Json ordered;
    if (field == QStringLiteral("number")) {
        ordered = rows;
        // Reversing is enough here, since each number occurs once and there are no ties to keep in
        // order.
        if (desc) std::reverse(ordered.begin(), ordered.end());
    } else if (field == QStringLiteral("amount") || field == QStringLiteral("risk")) {
        const char* key = field == QStringLiteral("amount") ? "amount" : "risk_value";
        std::vector<double> keys;
        for (const Json& r : rows) keys.push_back(r[key].get<double>());
        ordered = stable_sorted(rows, keys, desc);
    } else {
        // An unknown field leaves the rows in number order and ignores the wanted direction.
        ordered = rows;
    }
    int seq = 1;
    // Numbered after sorting, so the sequence is the place in the table and not the number of the
    // draw.
    for (Json& r : ordered) r["sequence"] = seq++;
    return ordered;
}

// ---- risk report ----

Json calculate_report_preview(const Json& data, double risk_limit, const RiskFactors& factors) {
    // Caps each amount at risk_limit and reports the excess. With limit 100, coefficient 0.9, odds
    // 2 and amounts 150 and 60, the capped amounts are 100 and 60 and the first reports 50. The
    // new base is 160 * 0.9 = 144, so the new risks are 144 - 200 = -56 and 144 - 120 = 24.
    const Json& rows = list_or_empty(data, "rows");
    double total_original = 0.0;
    double total_limited = 0.0;
    // A pass of its own, because new_risk of the very first row already needs the capped total of
    // all rows.
    for (const Json& row : rows) {
        require_object(row, "row");
        const double original = number_if_present(row, "amount", 0.0);
        total_original += original;
        total_limited += std::min(original, risk_limit);
    }

    Json preview = Json::array();
    Json report = Json::array();
    for (const Json& row : rows) {
        const Json& number = require_key(row, "number");
        const double original = number_if_present(row, "amount", 0.0);
        const double limited = risk_limit < original ? risk_limit : original;
        const double report_amount = original - limited;
        const double original_risk = number_if_present(row, "risk_value", 0.0);
        const double base = total_limited * factors.risk_coefficient;
        const double paid = limited * factors.teuma_odds;
        const double new_risk = money::round2(base - paid);

        Json p = Json::object();
        p["number"] = number;
        p["original_amount"] = original;
        p["limited_amount"] = limited;
        p["report_amount"] = report_amount;
        p["original_risk"] = original_risk;
        p["new_risk"] = new_risk;
        // The plain names carry the capped figures, while the originals stay under original_amount
        // and original_risk. recalc_risk_with_manual_reports starts from original_amount.
        p["amount"] = limited;
        p["risk_value"] = new_risk;
        p["changed"] = report_amount > 0;
        p["report_limit"] = risk_limit;
        preview.push_back(std::move(p));

        // Only rows over the limit are reported, with the two fields build_risk_report_submit
        // requires.
        if (report_amount > 0) {
            Json r = Json::object();
            r["number"] = number;
            r["report_amount"] = report_amount;
            report.push_back(std::move(r));
        }
    }

    Json out = Json::object();
    out["preview_data"] = std::move(preview);
    out["report_data"] = std::move(report);
    out["total_original_amount"] = total_original;
    out["total_limited_amount"] = total_limited;
    out["total_report_amount"] = total_original - total_limited;
    return out;
}

// Replaces the automatic cap by typed report amounts, directly in preview_rows. Rows that carry
// original_amount can be recalculated again and again, as each run starts from that figure and not
// from the last result.
void recalc_risk_with_manual_reports(Json& preview_rows, const Json& manual_amounts, const RiskFactors& factors) {
    if (values::is_empty(preview_rows)) return;
    if (!preview_rows.is_array()) throw values::ValueError("rows is not a list");
    // The conditional yields a temporary, which this reference keeps alive to the end of the
    // function.
    const Json& manual = values::is_empty(manual_amounts) ? Json::object() : manual_amounts;
    if (!manual.is_object()) throw values::ValueError("typed amounts are not a map");

    double total_actual = 0.0;
    for (Json& row : preview_rows) {
        require_object(row, "row");
        const std::string number = text_of_number(require_key(row, "number"));
        // A row without its original amount (absent or null) starts from its amount. Unlike the
        // preview and the submit, an amount that holds nothing is 0 here.
        const bool has_original = row.contains("original_amount") && !row["original_amount"].is_null();
        const double original = number_or_zero(row, has_original ? "original_amount" : "amount");
        // Looked up by the row's number as text, so an amount typed under "5" does not reach the
        // row "05".
        const Json& typed_v = values::get(manual, number);
        double typed = values::is_empty(typed_v) ? 0.0 : values::read_number(typed_v);
        // With an original of 80, typing 30 leaves 50 and typing 100 leaves 0. A negative entry is
        // ignored and leaves 80.
        if (typed > original) typed = original;
        const double actual = typed > 0 ? original - typed : original;
        // Kept on the row for the second pass, which needs the finished total first. If a row
        // fails in this pass, amount and risk_value are still untouched in all rows.
        row["_actual_amount"] = actual;
        total_actual += actual;
    }
    for (Json& row : preview_rows) {
        const double actual = number_or_zero(row, row.contains("_actual_amount") ? "_actual_amount" : "amount");
        const double base = total_actual * factors.risk_coefficient;
        const double paid = actual * factors.teuma_odds;
        row["amount"] = actual;
        row["risk_value"] = money::round2(base - paid);
    }
}

// Builds the same report twice, as text and as parsed lines. For 澳门 with 5 at 50 and 12 at 20 the
// text is "澳门 05各50 12各20", the lines carry 50 and 20, and the total is 70. If no item has a
// positive amount, the text is just the lottery, with no lines and a total of 0.
RiskReportSubmit build_risk_report_submit(const QString& lottery_type, const Json& report_items) {
    RiskReportSubmit out;
    out.parsed = Json::array();
    QStringList parts{lottery_type};
    for (const Json& item : list_or_empty(report_items, "report items")) {
        require_object(item, "report item");
        QString number = values::q(text_of_number(require_key(item, "number")));
        // Counts code points and not UTF-16 units, so one character made of two units also counts
        // as one.
        if (number.toUcs4().size() == 1) number.prepend(QLatin1Char('0'));
        const double amount = values::read_number(require_key(item, "report_amount"));
        // Comes after both required fields are read, so an item that lacks one fails the call even
        // if its amount would have been skipped.
        if (amount <= 0) continue;
        parts.append(number + QStringLiteral("各") + money::qformat_g(amount));
        Json line = Json::object();
        line["lottery_type"] = lottery_type.toStdString();
        line["bet_type"] = kTeuma;
        line["bet_data"] = number.toStdString();
        line["amount"] = amount;
        line["count"] = 1;
        line["total"] = amount;
        out.parsed.push_back(std::move(line));
        out.total += amount;
    }
    out.content = parts.join(QLatin1Char(' '));
    return out;
}

}  // namespace risk_logic
