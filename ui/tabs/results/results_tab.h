// "开奖结算": enter or fetch a draw's seven numbers, settle it on the server,
// and page through the settled draws, correcting or deleting past ones.
#pragma once

#include "services/results_service.h"
#include "ui/tabs/results/draw_history_widgets.h"
#include "ui/screen_api/main_tabs.h"
#include "ui/rules/load_queue.h"
#include "ui/rules/request_once.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

class EditDrawDialog;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableWidget;
class SettlementNumbersInput;

// What one row of the draw history shows, made on the worker that read the
// page: the date and the lottery cut to what a cell shows, the whole of a cut
// text in its plain tool tip, the balls read from the stored numbers. The
// record itself stays whole (the edit and the deletion read it).
struct _DrawRowTexts {
    QString date;
    QString date_tip;
    QString lottery;
    QString lottery_tip;
    // The stored numbers, when too long for a cell: the balls show none of the text.
    QString numbers_tip;
    draw_history_widgets::WinningItems items;
};

class ResultsTab : public QWidget, public main_tabs::ResultsTabApi {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    static constexpr int _HISTORY_PAGE_SIZE = 10;
    static const QString _HISTORY_TABLE_QSS;

    explicit ResultsTab(main_tabs::StatusFn on_status, QWidget* parent = nullptr);

    QWidget* widget() override { return this; }
    void refresh_history(std::optional<int> page, bool startup, main_tabs::DoneFn on_done) override;
    void refresh_history(std::optional<int> page = std::nullopt) { refresh_history(page, false, {}); }

    void _build_ui();
    QString _get_lottery_type() const { return _lottery_type; }
    void _set_lottery_type(const QString& lottery_type);
    void _sync_type_button_styles();
    QString _query_date() const;
    void _fill_numbers(const QStringList& numbers, const QString& lottery = {});

    void _fetch_numbers(const QString& region);
    void _on_fetch_failed(const QString& lottery, const QString& day, const QString& why);
    void _do_settlement();

    int _history_page_size() const;
    void _on_page_size_changed(const QString& text);
    void _change_history_page(int delta);
    void _set_history_pager_enabled(bool enabled);
    void _update_history_pager_label();
    // A page read with its rows made (`_history_rows`), on the worker.
    struct _HistoryPage {
        DrawPage page;
        std::vector<_DrawRowTexts> rows;
    };
    // Any thread: what the rows of `draws` show.
    static std::vector<_DrawRowTexts> _history_rows(const Json& draws);
    void _on_history_loaded(_HistoryPage& reply, int requested_page, bool startup = false);
    void _on_history_load_failed(std::exception_ptr error);
    void _history_load_ended();
    // Fills the table from `_rows` (the rows of `_draws`).
    void _render_history_table();
    // "改" (edit) or "×" of the history row `row`.
    void _on_history_action(int row, bool edit);

    static QStringList _parse_draw_numbers(const Json& stored);
    void _edit_draw(const Json& draw);
    void _on_edit_draw_submitted(long long draw_id, const QString& lottery_type, const QString& draw_date,
                                 const QStringList& numbers);
    void _reload_history_after_mutation();
    void _delete_draw(long long draw_id);

    main_tabs::StatusFn on_status;
    ResultsService service;
    Json _draws = Json::array();
    std::vector<_DrawRowTexts> _rows;
    // Draws the last page's reply held past the page size.
    std::size_t _history_left_out = 0;
    int _history_page = 1;
    long long _history_total = 0;
    long long _history_total_pages = 0;
    struct HistoryLoad {
        ResultsService service;
        int page = 1;
        int size = _HISTORY_PAGE_SIZE;
        bool startup = false;
        // The service holds nothing of its own.
        bool operator==(const HistoryLoad& o) const {
            return page == o.page && size == o.size && startup == o.startup;
        }
    };
    // Page loads: one at a time, a reload asked during one goes after it.
    load_queue::LoadQueue<HistoryLoad, _HistoryPage> _history_loads;
    bool _history_loading() const { return _history_loads.loading(); }
    // The `on_done` of every request asked for, told once the newest outcome is shown.
    std::vector<main_tabs::DoneFn> _history_done;
    QString _lottery_type = QStringLiteral("澳门");
    EditDrawDialog* _edit_draw_dialog = nullptr;
    bool _settling = false;
    // The question before a settlement or a deletion: one open at a time.
    RequestOnce _asking;
    bool _fetching_numbers = false;
    // What the last fetch put in the seven boxes, for which draw.
    struct FetchedNumbers {
        QString lottery;
        QString day;
        QStringList texts;
    };
    std::optional<FetchedNumbers> _fetched;

    QPushButton* _btn_type_macau = nullptr;
    QPushButton* _btn_type_hk = nullptr;
    QDateEdit* date_edit = nullptr;
    QPushButton* _btn_fetch_macau = nullptr;
    QPushButton* _btn_fetch_hk = nullptr;
    SettlementNumbersInput* _numbers_input = nullptr;
    QPushButton* btn_refresh_history = nullptr;
    QTableWidget* history_table = nullptr;
    // "另有 N 项未显示" under the table when a reply held more draws than its page.
    QLabel* _history_rest = nullptr;
    QPushButton* btn_history_prev = nullptr;
    QComboBox* combo_page_size = nullptr;
    QLabel* lbl_history_page = nullptr;
    QPushButton* btn_history_next = nullptr;

private:
    void _status(const QString& text) const;
};
