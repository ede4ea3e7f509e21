// The floating window "号码风险监控": the special-number stake and risk of
// all 49 numbers of both lotteries, for the bet-entry screen's buyer or for
// all buyers, kept current while shown (a 5 s poll and every business-data
// bump). The bet-entry screen creates it once and reaches it through
// open_with_customer, sync_selected_customer and refresh.
#pragma once

#include <QPoint>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "app/values.h"
#include "ui/rules/load_queue.h"
#include "ui/panels/floating_panel.h"
#include "ui/tabs/risk/risk_region_panel.h"

class QLabel;
class QPushButton;
class QTimer;
class NumberBetRecordsDialog;
class ReportRecordsDialog;
class RiskReportDialog;
namespace bet_service {
class BetService;
}

namespace risk_monitor_dialog {
// What one load of the figures asks for.
struct RiskLoad {
    std::optional<long long> customer_id;
    bool show_all = true;
    bool force = false;
    bool operator==(const RiskLoad&) const = default;
};
}  // namespace risk_monitor_dialog

class RiskMonitorDialog : public FloatingPanel {
    Q_OBJECT
public:
    using StatusFn = std::function<void(const QString&)>;
    using VisibilityFn = std::function<void(bool)>;

    RiskMonitorDialog(QWidget* parent, std::shared_ptr<bet_service::BetService> bets, StatusFn on_status = {},
                      VisibilityFn on_visibility = {});

    // ---- what the bet-entry screen calls ----
    // Shows the buyer's risk (or all buyers') and opens or raises the window.
    void open_with_customer(std::optional<long long> customer_id, const QString& customer_name = {},
                            bool show_all = true);
    // Follows the screen's selected buyer; reloads only when it matters.
    void sync_selected_customer(std::optional<long long> customer_id, const QString& customer_name = {});
    // Loads the current scope: in the background unless async_load is false
    // (then errors other than ApiError reach the caller).
    void refresh(bool async_load = true, bool force = false);

    // ---- scope ----
    void _toggle_show_all();
    QString _show_toggle_label() const;
    void _update_show_toggle_text();
    std::string _risk_cache_key() const;
    // (null, true) for all buyers, else (the buyer, false): what the risk
    // report reads whenever it loads or calculates.
    std::pair<std::optional<long long>, bool> _scope() const;
    // Says when the figures shown are the mirrored copy or the zero answer
    // of a failed fetch; empty otherwise.
    static QString _source_note(const values::Json& data);

    // ---- data ----
    static QString _risk_data_fingerprint(const values::Json& data);
    void _apply_risk_data(const values::Json& data, bool force_paint = false);
    void _on_risk_load_failed(std::exception_ptr error);
    // A load runs or waits to go: a poll starts nothing then.
    bool _risk_refresh_pending() const { return _loads.loading() || _loads.has_kept(); }
    void _poll_risk_data();
    void _on_business_data_changed();

    // ---- pop-ups ----
    void _open_number_records(const QString& number, const QString& lottery_type);
    void _open_records();
    void _open_report();

    // ---- size and place ----
    void show_centered(QWidget* anchor = nullptr) override;
    // Remembers where the window was before hiding it.
    void hide();
    QScreen* _screen_for_layout() const;
    std::pair<int, int> _available_frame_rect() const;
    int _panel_chrome_height() const;
    risk_region::_TableMetrics _metrics_for_row_h(int row_h);
    int _apply_metrics_and_measure(const risk_region::_TableMetrics& metrics);
    int _frame_height_for_panels() const;
    void _resize_to_metrics(const risk_region::_TableMetrics& metrics, int frame_h);
    void _fit_to_content();
    void _place_frame(QWidget* anchor = nullptr);
    void _clamp_to_screen();
    void _deferred_fit_and_place();
    void _reflow_after_show();

    // Shared with the tasks it starts: a worker keeps the service alive past a re-login.
    std::shared_ptr<bet_service::BetService> _bets;
    StatusFn _on_status;
    VisibilityFn _on_visibility;
    std::optional<long long> _customer_id;
    QString _customer_name;
    bool _show_all = true;
    QPointer<ReportRecordsDialog> _records_popup;
    QPointer<RiskReportDialog> _report_popup;
    QPointer<NumberBetRecordsDialog> _number_records_popup;
    // The figures' loads; `_risk_epoch` is the number of the newest one sent.
    load_queue::LoadQueue<risk_monitor_dialog::RiskLoad, values::Json> _loads;
    long long _risk_epoch = 0;
    std::optional<QString> _last_risk_fingerprint;
    QTimer* _poll_timer = nullptr;
    bool _skip_deferred_layout = false;
    bool _suppress_save_position = false;
    std::optional<QPoint> _saved_frame_pos;
    QWidget* _header_wrap = nullptr;
    QPushButton* btn_show_toggle = nullptr;
    QPushButton* btn_records = nullptr;
    QPushButton* btn_report = nullptr;
    QPushButton* btn_close = nullptr;
    QLabel* lbl_source = nullptr;
    _RegionPanel* panel_mo = nullptr;
    _RegionPanel* panel_hk = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};
