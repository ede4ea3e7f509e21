// The pop-up in which an operator corrects a recorded bet: its customer, its
// text (re-parsed by the server 600 ms after typing stops, odds carried over
// to equal lines) and the odds of each detail line, saved at once when one
// changes. The dialog never talks to the server itself: it parses through
// its owner's callable and asks its owner to save (save_requested), whose
// handler passes get_form_data to bet_resettlement::submit_bet_update_async
// with this dialog as the edit pop-up. GUI thread only.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <utility>

#include "ui/screen_api/main_tabs.h"
#include "ui/resettlement/bet_resettlement.h"
#include "ui/panels/floating_panel.h"

class QComboBox;
class QHideEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTextEdit;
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
    std::optional<Json> detail_odds;
};

}  // namespace bet_edit_dialog

class BetEditDialog : public FloatingPanel, public bet_resettlement::SavePopup, public main_tabs::NetworkAwarePopup {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    explicit BetEditDialog(QWidget* parent = nullptr);
    ~BetEditDialog() override;

    void set_parse_callback(bet_edit_dialog::ParseFn fn);
    void set_customers(const Json& customers);
    // `customer_id` 0: the selection stays as it is.
    void load_bet(long long bet_id, const QString& raw_content, long long customer_id, const QString& customer_name,
                  const QString& customer_type, const Json& details);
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
    std::optional<Json> _collect_detail_odds();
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
    std::optional<Json> _pending_odds;
    bool _odds_save_pending = false;
    // A re-parse asked for while a save ran: it runs once the save has ended.
    bool _reparse_after_save = false;
    bool _rejection_pending = false;
    std::optional<std::pair<int, QString>> _odds_commit_token;
    bool _network_available = true;
    Json _customers = Json::array();

    QLabel* _title = nullptr;
    QPushButton* _btn_close = nullptr;
    QComboBox* _customer_combo = nullptr;
    QTextEdit* _content = nullptr;
    QLabel* _summary = nullptr;
    QTableWidget* _preview_table = nullptr;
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
