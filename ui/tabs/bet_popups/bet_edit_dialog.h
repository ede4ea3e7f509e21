// The pop-up in which an operator corrects a recorded bet: its customer, its
// text (re-parsed by the server 600 ms after typing stops, odds carried over
// to equal lines) and the odds of each detail line, saved at once when one
// changes. The dialog never talks to the server itself: it parses through
// its owner's callable and asks its owner to save (save_requested), whose
// handler passes get_form_data to bet_resettlement::submit_bet_update_async
// with this dialog as the edit pop-up. GUI thread only, but for the
// preparing functions of bet_edit_dialog, which run on the worker that
// fetched a bet.
//
// A reply of any size shows bounded: the first reply_bounds::ROWS_SHOWN
// detail lines with "另有 N 项未显示" under them (a save still sends the odds
// of every line, those not shown as they were read), texts cut to their cell
// with the whole in the tool tip, a bet text longer than
// reply_bounds::TEXT_CHARS shown cut and read-only (a save sends the whole),
// and every customer in a choice backed by a model made on the worker.
// Openers fetch on a worker, call prepare_opening there and load_opening on
// the GUI thread; set_customers and load_bet do both at once, for short lists.
#pragma once

#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ui/order_table/order_table.h"
#include "ui/screen_api/main_tabs.h"
#include "ui/resettlement/bet_resettlement.h"
#include "ui/panels/floating_panel.h"
#include "ui/tabs/bet_popups/customer_choice_model.h"

class QComboBox;
class QHideEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTimer;
class TableRowHoverController;
namespace bet_service {
class BetService;
}

namespace bet_edit_dialog {

using Json = nlohmann::ordered_json;
// Takes the bet text, returns a BetParseResult; runs on a worker thread.
using ParseFn = std::function<Json(const QString&)>;

inline constexpr int PARSE_DELAY_MS = 600;
inline constexpr double PARSE_TIMEOUT_SEC = 120;
inline const QString ODDS_INVALID = QStringLiteral("赔率须为大于 0 的数字");
inline const QString OFFLINE_TIP = QStringLiteral("网络连接不可用，请检查网络");

// What every owner passes to set_parse_callback: the service's parse with
// the dialog's time-out.
ParseFn service_parse_callback(std::shared_ptr<bet_service::BetService> bets);

// "[上家] name" for a supplier, "[买家] name" for everyone else.
QString _customer_label(const Json& customer);

// An odds cell that holds no number above 0.
class OddsError : public std::runtime_error {
public:
    OddsError() : std::runtime_error("invalid odds") {}
};

struct FormData {
    long long bet_id = 0;
    QString content;
    long long customer_id = 0;
    std::optional<bet_resettlement::DetailOdds> detail_odds;
};

// Detail lines as the table shows them: the first reply_bounds::ROWS_SHOWN,
// and what a save and a re-parse need of the others.
struct DetailPage {
    std::vector<order_table::DetailRowView> shown;
    std::size_t count = 0;  // every line
    double total = 0;       // their totals
    // [{id, odds}] of the lines not shown, as a save sends them (null: none).
    std::shared_ptr<const Json> rest_odds;
    // Their odds keyed as snapshot_detail_odds keys the table's (null: none).
    std::shared_ptr<const order_table::CarriedOdds> rest_carried;
    // A line not shown holds odds no save can send (no number above 0).
    bool rest_invalid = false;
    std::size_t rest() const { return count - shown.size(); }
};
// Stored lines (BetDetailRow records). Any thread.
DetailPage detail_page(const Json& details);
// Parsed lines (ParsedBetLine records) with the odds carried over by match
// key, first in first out, and no ids. Any thread.
DetailPage parsed_page(const Json& parsed, const order_table::CarriedOdds& carried);
// The entry a save sends for a line whose odds cell reads `odds_text`
// ({id or null, odds rounded to cents or null}); nullopt when the text is no
// number above 0.
std::optional<Json> odds_entry(long long id, const QString& odds_text);

// A bet's text: the whole (what a save sends) and, when it is longer than
// the box shows, its first reply_bounds::TEXT_CHARS code points.
struct BetText {
    QString whole;
    QString shown;  // empty unless cut
    bool cut = false;
    std::size_t chars = 0;  // code points of the whole, counted when cut
};
BetText bet_text(const QString& text);

// What an opening shows, made on the worker that fetched it (the replies are
// read and freed there).
struct Opening {
    long long bet_id = 0;
    BetText text;
    long long customer_id = 0;  // 0: the selection stays as it is
    QString customer_name;
    QString customer_type;
    std::shared_ptr<const customer_choice::Choices> customers;
    DetailPage details;
};
Opening prepare_opening(long long bet_id, const QString& text, long long customer_id, const QString& customer_name,
                        const QString& customer_type, const Json& details, const Json& customers);
// Drops what the opening holds of a huge reply, freeing it on a worker (an
// opening that is not shown, or once it is loaded).
void let_go(Opening& opening);
// "下单内容共 N 字，此处只显示前 M 字，不能修改；保存时提交完整内容".
QString cut_text_note(std::size_t chars);

}  // namespace bet_edit_dialog

class BetEditDialog : public FloatingPanel, public bet_resettlement::SavePopup, public main_tabs::NetworkAwarePopup {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    explicit BetEditDialog(QWidget* parent = nullptr);
    ~BetEditDialog() override;

    void set_parse_callback(bet_edit_dialog::ParseFn fn);
    // The choice of customers ("请选择用户" selected).
    void set_customers(const Json& customers);
    void set_customer_choices(std::shared_ptr<const customer_choice::Choices> choices);
    // `customer_id` 0: the selection stays as it is.
    void load_bet(long long bet_id, const QString& raw_content, long long customer_id, const QString& customer_name,
                  const QString& customer_type, const Json& details);
    // The customers (when the opening carries them) and the bet of an opening.
    void load_opening(const bet_edit_dialog::Opening& opening);
    void set_network_available(bool available) override;

    // The save routine's side.
    bool* keep_open_after_save_flag() override { return &keep_open_after_save; }
    bool* quiet_save_flag() override { return &quiet_save; }
    bool has_set_saving() const override { return true; }
    void set_saving(bool saving, const QString& message = {}) override;
    bool has_note_odds_saved() const override { return true; }
    void note_odds_saved() override;
    bool shows_bet(long long bet_id) const override { return isVisible() && bet_id == _bet_id; }

    bet_edit_dialog::FormData get_form_data() const;

    bool keep_open_after_save = false;
    bool quiet_save = false;

    // ---- behaviour (tests reach these) ----
    void _do_parse_preview();
    void _set_preview_error(const QString& text);
    void _on_odds_editor_commit(QLineEdit* editor);
    void _reject_odds(int row, const QString& old_text, const QString& message);
    void _auto_save_odds();
    void _on_save(bool keep_open = false);
    // nullopt for a message row, [] for an empty table; throws OddsError.
    std::optional<bet_resettlement::DetailOdds> _collect_detail_odds();
    // The bet text a save sends and a re-parse reads (trimmed): the box's,
    // or the whole stored text while the box shows it cut.
    QString _bet_content() const;
    void _load(long long bet_id, const bet_edit_dialog::BetText& text, long long customer_id,
               const QString& customer_name, const QString& customer_type, const bet_edit_dialog::DetailPage& details);
    // Fills the table and the summary (none for no line unless `summary_when_empty`) and keeps the rest.
    void _show_page(const bet_edit_dialog::DetailPage& page, bool summary_when_empty);
    // Empties the table (no line, or a message row): nothing is left out.
    void _clear_rest();
    void _on_parse_read(long long seq, std::shared_ptr<const Json> parsed);
    void _set_parsing(bool parsing);
    void _set_saving_state(bool saving);
    void _reset_busy();
    void _apply_busy_ui();

    long long _bet_id = 0;
    QTimer* _parse_timer = nullptr;
    bet_edit_dialog::ParseFn _parse_fn;
    long long _parse_seq = 0;
    bool _parsing = false;
    bool _saving = false;
    std::optional<bet_resettlement::DetailOdds> _pending_odds;
    bool _odds_save_pending = false;
    // A re-parse asked for while a save ran: it runs once the save has ended.
    bool _reparse_after_save = false;
    bool _rejection_pending = false;
    std::optional<std::pair<int, QString>> _odds_commit_token;
    bool _network_available = true;
    // The whole text while the box shows it cut (and read-only).
    QString _whole_text;
    bool _text_cut = false;
    // What a save and a re-parse need of the lines the table does not show.
    std::shared_ptr<const Json> _rest_odds;
    std::shared_ptr<const order_table::CarriedOdds> _rest_carried;
    bool _rest_invalid = false;

    QLabel* _title = nullptr;
    QPushButton* _btn_close = nullptr;
    QComboBox* _customer_combo = nullptr;
    CustomerChoiceModel* _customer_model = nullptr;
    QPlainTextEdit* _content = nullptr;
    // Says that the box shows the text cut and read-only; hidden otherwise.
    QLabel* _text_note = nullptr;
    QLabel* _summary = nullptr;
    QTableWidget* _preview_table = nullptr;
    // "另有 N 项未显示" under the table.
    QLabel* _rest_note = nullptr;
    TableRowHoverController* _preview_hover = nullptr;
    QLabel* _offline_hint = nullptr;
    QPushButton* _btn_cancel = nullptr;
    QPushButton* _btn_save = nullptr;

signals:
    void save_requested();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void _on_content_changed();
};
