// Draws and their settlement on the server: history pages, settling,
// correcting and deleting a draw, the official numbers of a draw, and the
// re-settlement of one edited bet. Online only: nothing is cached, mirrored
// or queued. Blocking; called on worker threads.
#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>

// One page of the stored draws.
struct DrawPage {
    nlohmann::ordered_json draws = nlohmann::ordered_json::array();  // DrawRecord maps, server order
    long long total = 0;
    long long page = 1;
    long long page_size = 15;
    long long total_pages = 0;
    // Draws of the reply past the page size asked, taken off on the worker
    // that read it (a server that ignores the size never fills the table).
    std::size_t left_out = 0;
};

class ResultsService {
public:
    using Json = nlohmann::ordered_json;

    // At most `page_size` (5 to 50) draws; the rest of the reply counted in `left_out`.
    DrawPage list_draws_page(long long page = 1, long long page_size = 15);
    // `numbers`: a list of texts or integers, normally seven.
    Json settlement(const QString& lottery_type, const QString& draw_date, const Json& numbers);
    Json edit_draw(const Json& draw_id, const QString& lottery_type, const QString& draw_date, const Json& numbers);
    Json delete_draw(const Json& draw_id);
    // region "hk" or "macau"; the seven numbers as the server sent them.
    Json fetch_external(const QString& region, const QString& draw_date);
    // `draw_records`, `draw_date` and `old_bet_detail_ids` as the bet-update reply gave them.
    Json resettlement(const Json& draw_records, const QString& draw_date, const Json& bet_raw_id,
                      const std::optional<Json>& old_bet_detail_ids = std::nullopt);

    // One draw action, every field both in the form body and in the query.
    Json _post_action(const Json& payload, double timeout = 120);
    // Digits-only entries as two-digit (at least) numbers; others unchanged.
    static Json _fmt_numbers(const Json& numbers);
};
