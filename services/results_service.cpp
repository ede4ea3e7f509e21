/*
 * Builds the requests for results.php and fetch_lottery.php and checks each reply before a caller
 * sees it. Settling, editing and deleting a draw go through _post_action, which flattens the
 * payload to single fields; resettlement posts a nested JSON body instead. Ids pass through
 * int_arg while the payload is being built, so a bad id fails before anything is sent. The class
 * holds no state, and each request takes its client from the session.
 */
#include "services/results_service.h"

#include "app/values.h"
#include "services/api_client.h"
#include "services/api_error.h"
#include "services/reply_bounds.h"
#include "services/reply_reader.h"
#include "services/session.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

using Json = nlohmann::ordered_json;

long long int_arg(const Json& v, const char* what) {
    auto n = values::to_int(v);
    if (!n) throw values::ValueError(std::string(what) + " is not an integer: " + values::text_form(v));
    return *n;
}

}  // namespace

DrawPage ResultsService::list_draws_page(long long page, long long page_size) {
    // The clamped values serve the request, the page count and the cut of the rows alike. Page 0
    // becomes 1, size 2 becomes 5 and size 200 becomes 50.
    page = std::max<long long>(1, page);
    page_size = std::max<long long>(5, std::min<long long>(50, page_size));
    ApiClient::Options opt;
    opt.params = Json{{"page", page}, {"page_size", page_size}};
    opt.timeout = 30;
    Json reply = session::get_client()->get(QStringLiteral("results.php"), opt);
    api_client::require_success(reply, QStringLiteral("获取开奖记录失败"));

    DrawPage out;
    out.draws = reply_reader::rows_at(reply, "draws", {.ids = {"id"}});
    reply_reader::require_whole_numbers(reply, {"total", "total_pages", "page", "page_size"});
    out.total = values::int_or(values::get(reply, "total"), 0);
    out.total_pages = values::int_or(values::get(reply, "total_pages"), 0);
    // Rows without a usable total are counted as one single page: 12 rows give total 12 and
    // total_pages 1. If only the page count is missing, it is worked out from the total, so 101
    // draws at 20 a page make 5 full pages and 1 more, 6 in all.
    if (out.total <= 0 && !out.draws.empty()) {
        out.total = static_cast<long long>(out.draws.size());
        out.total_pages = 1;
    } else if (out.total_pages <= 0 && out.total > 0) {
        // Rounded up without the sum that a total near the range would wrap.
        out.total_pages = out.total / page_size + (out.total % page_size != 0 ? 1 : 0);
    }
    const long long reply_page = values::int_or(values::get(reply, "page"), 0);
    const long long reply_size = values::int_or(values::get(reply, "page_size"), 0);
    // The server's own page and size win, and 0 stands for none given, which falls back to the
    // clamped request.
    out.page = reply_page != 0 ? reply_page : page;
    out.page_size = reply_size != 0 ? reply_size : page_size;
    // Counted above as the server listed them, shown as a page holds.
    out.left_out = reply_bounds::cut_rows(out.draws, static_cast<std::size_t>(page_size));
    return out;
}

// "7" and "007" both become "07", and "0" becomes "00", since the last digit is kept before
// padding. Anything that is not an array gives an empty list. Formatting twice changes nothing
// more, which matters because settlement and edit_draw format the numbers and _post_action does so
// again.
Json ResultsService::_fmt_numbers(const Json& numbers) {
    // Only ASCII digits match, so a full-width digit is sent on as it was typed, merely trimmed.
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]+\\z"));
    Json out = Json::array();
    if (!numbers.is_array()) return out;
    for (const Json& n : numbers) {
        const QString text = values::qtext_form(n).trimmed();
        if (digits.match(text).hasMatch()) {
            // Strip leading zeros by hand: the digits may be too many for an integer.
            QString bare = text;
            while (bare.size() > 1 && bare.startsWith(QLatin1Char('0'))) bare.remove(0, 1);
            out.push_back(values::s(values::zero_pad(bare, 2)));
        } else {
            out.push_back(values::s(text));
        }
    }
    return out;
}

Json ResultsService::_post_action(const Json& payload, double timeout) {
    Json fields = Json::object();
    if (payload.is_object()) {
        for (auto it = payload.begin(); it != payload.end(); ++it) {
            // The numbers get fields of their own below. A null is left out altogether, so the
            // server sees no field rather than a text for null.
            if (it.key() == "numbers" || it.value().is_null()) continue;
            fields[it.key()] = values::text_form(it.value());
        }
        const Json& numbers = values::get(payload, "numbers");
        // The list is spread over fields counted from 1: [3, 18] is sent as number_1 "03" and
        // number_2 "18".
        if (numbers.is_array()) {
            const Json formatted = _fmt_numbers(numbers);
            for (std::size_t i = 0; i < formatted.size(); ++i)
                fields["number_" + std::to_string(i + 1)] = formatted[i];
        }
    }
    ApiClient::Options opt;
    opt.form = fields;
    opt.params = fields;  // a server that reads no form body still gets every field
    opt.timeout = timeout;
    Json reply = session::get_client()->post(QStringLiteral("results.php"), opt);
    // On failure the reply's "message" is preferred, then its "error", and the general text is
    // used only when both are empty.
    if (api_client::reply_succeeded(reply)) return reply;
    const std::string message = values::message_text(values::get(reply, "message"));
    if (!message.empty()) throw ApiError(values::q(message));
    const std::string error = values::message_text(values::get(reply, "error"));
    if (!error.empty()) throw ApiError(values::q(error));
    throw ApiError(QStringLiteral("操作失败"));
}

Json ResultsService::settlement(const QString& lottery_type, const QString& draw_date, const Json& numbers) {
    Json payload{{"action", "settlement"},
                 {"lottery_type", values::s(lottery_type)},
                 {"draw_date", values::s(draw_date)},
                 {"numbers", _fmt_numbers(numbers)}};
    return _post_action(payload, 300);
}

Json ResultsService::edit_draw(const Json& draw_id, const QString& lottery_type, const QString& draw_date,
                               const Json& numbers) {
    Json payload{{"action", "edit_draw"},
                 {"draw_id", int_arg(draw_id, "draw_id")},
                 {"lottery_type", values::s(lottery_type)},
                 {"draw_date", values::s(draw_date)},
                 {"numbers", _fmt_numbers(numbers)}};
    return _post_action(payload, 300);
}

Json ResultsService::delete_draw(const Json& draw_id) {
    Json payload{{"action", "delete_draw"}, {"draw_id", int_arg(draw_id, "draw_id")}};
    return _post_action(payload, 120);
}

Json ResultsService::fetch_external(const QString& region, const QString& draw_date) {
    ApiClient::Options opt;
    opt.params = Json{{"region", values::s(region)}, {"draw_date", values::s(draw_date)}};
    Json reply = session::get_client()->get(QStringLiteral("fetch_lottery.php"), opt);
    api_client::require_success(reply, QStringLiteral("获取开奖号码失败"));
    const Json& numbers = reply_reader::list_at(reply, "numbers");
    // The count is checked before the values, so six numbers fail with this message. Booleans are
    // then refused by name, whatever to_int would make of them.
    if (numbers.size() != 7) throw ApiError(QStringLiteral("开奖号码数量不正确"));
    // Seven boxes left empty by numbers that are no numbers are no draw.
    for (const Json& n : numbers)
        if (n.is_boolean() || !values::to_int(n)) reply_reader::unreadable();
    return numbers;
}

Json ResultsService::resettlement(const Json& draw_records, const QString& draw_date, const Json& bet_raw_id,
                                  const std::optional<Json>& old_bet_detail_ids) {
    // The field is sent in every case: absent ids, or a value that is no list, go out as an empty
    // list.
    Json old_ids = Json::array();
    if (old_bet_detail_ids && old_bet_detail_ids->is_array())
        for (const Json& id : *old_bet_detail_ids) old_ids.push_back(id);
    Json body{{"action", "resettlement"},
              {"draw_records", draw_records},
              {"draw_date", values::s(draw_date)},
              {"bet_raw_id", int_arg(bet_raw_id, "bet_raw_id")},
              {"old_bet_detail_ids", old_ids}};
    ApiClient::Options opt;
    // Sent as JSON because draw_records and the old ids are nested; _post_action would turn each
    // of them into one text.
    opt.json_body = body;
    opt.timeout = 300;
    Json reply = session::get_client()->post(QStringLiteral("results.php"), opt);
    api_client::require_success(reply, QStringLiteral("重新结算失败"));
    return reply;
}
