// The main window of one login session: six tabs, the status line with its
// disclaimer and the offline banner, the heartbeat, the periodic flush of the
// local store, the hand-over to the outbox worker, the setup gates, the tab
// bar's corner actions and the orderly close-down.
//
// The start-up loop builds one after every login (init_session first), shows
// it, runs the event loop and then reads `_relogin_after_close`.
#pragma once

#include "services/api_client.h"
#include "ui/app/tab_factories.h"
#include "ui/screen_api/main_window_link.h"

#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCloseEvent;
class QFrame;
class QLabel;
class QPushButton;
class QTabWidget;
class QTimer;

namespace brindle_app {

inline const QString _NETWORK_OFFLINE_MSG = QStringLiteral("网络连接不可用，请检查网络");
inline constexpr int _SESSION_POLL_ONLINE_MS = 10000;
inline constexpr int _SESSION_POLL_OFFLINE_MS = 3000;
inline constexpr int _LOCAL_FLUSH_MS = 60000;
// While the store cannot be saved, a seal is tried this often: the window
// says within seconds that saving works again, not at the next minute's flush.
inline constexpr int _SAVE_RETRY_MS = 5000;
// How long the notice that saving works again stays, unless closed first.
inline constexpr int _SAVED_AGAIN_NOTICE_MS = 8000;
inline constexpr int _FIRST_HEARTBEAT_MS = 400;
inline constexpr int _QUEUE_NOTICE_MS = 1500;
inline constexpr int _UNREAD_DELAY_MS = 1200;
inline constexpr std::int64_t _LOGOUT_WAIT_MS = 8000;

inline const QString DISCLAIMER_TEXT = QStringLiteral("仅供娱乐统计，严禁用于赌博。");
inline const QString READY_TEXT = QStringLiteral("准备就绪");
inline const QString LOADING_TEXT = QStringLiteral("正在加载…");
inline const QString ZODIAC_GATE_STATUS = QStringLiteral("请先完成「系统配置 → 生肖配置」中的年份生成并保存");
inline const QString WIPE_GATE_STATUS = QStringLiteral("请先设置清空登录密码");
inline const QString SESSION_INVALID_TEXT =
    QStringLiteral("您的账号已在其他设备或本机新窗口登录，当前客户端已下线。\n请重新登录。");

// Makes a push button look like a text link of the tab bar.
void _style_text_action(QPushButton* btn, const QString& color = QStringLiteral("#2563eb"));

// A reply switch of "public_config.php": missing is on; texts "", "off",
// "no", "0", "false" (trimmed, any case) are off; other values by truth.
bool _support_flag(const nlohmann::ordered_json& reply, const char* key);

// What the status line shows of the outbox worker's `text`: the refused
// orders ("已拒绝 N 条") named after what is being written, never inside
// "正在写入（…）"; while nothing can be saved (`saving_fails`), a pass that
// starts, delivers nothing or breaks off shows one steady line (what waits,
// and that it goes once saving works) instead of "正在写入" at each retry.
QString _outbox_status_text(const QString& text, bool saving_fails);
inline const QString SAVE_FAILS_STATUS_PREFIX = QStringLiteral("本地数据无法保存：");

// The setup flags of a "me.php" reply read through ApiClient::get.
struct SetupFlags {
    bool zodiac = true;
    bool wipe = true;
};
SetupFlags _setup_flags_from_reply(const nlohmann::ordered_json& reply);

}  // namespace brindle_app

class BrindleApp : public QMainWindow, public main_window_link::MainWindow {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    // Needs a session (std::runtime_error "未登录" otherwise).
    BrindleApp();
    ~BrindleApp() override;

    // Maximised on the first showing when the window was closed so (also
    // when shown through a QWidget pointer).
    void show();
    void setVisible(bool visible) override;

    // ---- what the screens reach through main_window_link ----
    bool link_network_offline() const override { return _network_offline; }
    void link_set_network_offline(bool offline) override { _set_network_offline(offline); }
    void link_note_keyword_server_revision(const QString& revision) override { note_keyword_server_revision(revision); }
    QTabWidget* link_tab_widget() const override { return tab_widget; }

    // ---- shell, status line, title, offline state ----
    void _load_shell();
    void _setup_tabs();
    void _pin_status_disclaimer();
    void _refresh_window_title();
    void _ensure_network_banner();
    void _set_network_offline(bool offline);
    void _set_status(const QString& msg);

    // ---- start-up loading ----
    void _begin_startup_loading();
    void _startup_task_done(const QString& name);
    // What the status line says once nothing loads: what waits or was
    // refused when the outbox said so, else "准备就绪".
    QString _steady_status() const;
    void _pause_session_poll();
    void _resume_session_poll();
    // The store was unreadable at this login: say so once.
    void _warn_store_recovery();
    // The store could not be opened at this login: a notice that stands
    // until closed says so, and that orders cannot wait for the server.
    void _warn_store_not_open();

    // ---- corner actions ----
    void _setup_corner_actions();
    void _open_tutorial();
    void _open_feedback();
    void _confirm_support(const QString& kind);
    void _apply_support_visibility();
    void _open_support_if_allowed(const QString& kind);
    void _refresh_feedback_unread();
    void _apply_feedback_unread(int count);

    // ---- setup gates ----
    void _check_zodiac_mapping_on_start(std::function<void()> on_done);
    void _enter_zodiac_setup_mode();
    void _enter_wipe_password_setup_mode();
    void _prompt_wipe_password();
    void _leave_wipe_password_setup_mode();
    void _check_wipe_password_after_zodiac();
    void _on_zodiac_mapping_ready(bool ready);
    void _on_wipe_login_password_ready();
    void _on_wipe_login_password_cleared();
    void _on_wipe_login_password_reset_abandoned();
    void _lock_tabs();
    void _unlock_tabs();

    // ---- tabs, customers, clearing, re-login ----
    void _on_tab_changed(int index);
    void _on_customers_changed(const QString& source);
    void _clear_business_data();
    void _refresh_ui_after_clear_data();
    void request_relogin();
    // The session is ending (password changed, logout, re-login, closing):
    // heartbeat and polls stop first, and no gate or notice opens afterwards.
    void _begin_session_end();
    void _after_password_changed();

    // ---- heartbeat ----
    void _check_session_alive();
    void _heartbeat_ok(const Json& info);
    void _heartbeat_err(std::exception_ptr exc);
    void _after_update_check();
    static QString _session_invalid_message(std::exception_ptr exc, const QString& code = {});
    void _offer_optional_beta_update(const Json& info);
    void note_keyword_server_revision(const QString& revision);
    void _sync_keywords_if_server_changed(const QString& revision);

    // ---- flush, outbox hooks, logout, close-down ----
    void _flush_local_store();
    // The store's notice that it cannot be saved, standing until read or
    // until saving works; seals are tried every _SAVE_RETRY_MS meanwhile.
    void _tell_save_problem(const std::string& why);
    // After a notice that the store cannot be saved: says once that it can
    // again (the same notice changes its words) and lets the waiting writes go.
    void _say_if_saving_again();
    // The retry timer's turn: a seal, then _say_if_saving_again.
    void _retry_saving();
    // The outbox worker's status, as _outbox_status_text shows it.
    void _on_outbox_status(const QString& text);
    void _notify_offline_queue();
    void _register_outbox_handlers();
    void _on_bet_outbox_synced();
    // One notice per domain that a replay pass settled.
    void _on_outbox_settled(const std::vector<std::string>& domains);
    static std::shared_ptr<ApiClient> _take_client_for_logout();
    static void _logout_client_before_clear(const std::shared_ptr<ApiClient>& client);

    // ---- state ----
    std::shared_ptr<const SessionUser> user;
    bool _relogin_after_close = false;
    bool _zodiac_setup_mode = false;
    bool _wipe_password_setup_mode = false;
    bool _wipe_password_reenter = false;
    bool _wipe_prompt_scheduled = false;
    int _system_config_tab_index = -1;

    QWidget* _root = nullptr;
    QTabWidget* tab_widget = nullptr;
    QLabel* label_status = nullptr;

    main_tabs::BetTabApi* bet_tab = nullptr;
    main_tabs::CustomersTabApi* customers_tab = nullptr;
    main_tabs::BetsTabApi* bets_tab = nullptr;
    main_tabs::ResultsTabApi* results_tab = nullptr;
    main_tabs::ReconcileTabApi* reconcile_tab = nullptr;
    main_tabs::SystemConfigTabBase* system_config_tab = nullptr;

    QString _keyword_server_revision;
    bool _session_check_busy = false;
    bool _network_offline = false;
    QString _status_before_offline;
    QPointer<QLabel> _network_banner;
    QTimer* _session_timer = nullptr;
    QTimer* _first_heartbeat_timer = nullptr;
    bool _local_flush_busy = false;
    // A notice said the store cannot be saved: the window says once when it can again.
    bool _save_notice_shown = false;
    QTimer* _save_retry_timer = nullptr;
    QTimer* _local_flush_timer = nullptr;
    QSet<QString> _startup_pending;
    bool _startup_complete = false;
    // The last words of what the outbox holds (its notice, a pass's status):
    // said again when the start-up's loading ends, in place of "准备就绪".
    QString _queue_words;
    bool _start_maximized = false;
    bool _optional_beta_prompting = false;
    // The session ended from here (session loss or forced update): no
    // further heartbeat, one session-loss sequence.
    bool _session_ended = false;
    bool _closing = false;
    bool _session_ending = false;

    // corner
    QWidget* _corner = nullptr;
    QPushButton* _btn_tutorial = nullptr;
    QPushButton* _btn_feedback = nullptr;
    QFrame* _support_sep = nullptr;
    QWidget* _support_bar = nullptr;
    QPushButton* _btn_operator_mgmt = nullptr;
    QPushButton* _btn_change_password = nullptr;
    QPushButton* _btn_clear_data = nullptr;
    main_tabs::CornerDialogApi* _tutorial_dialog = nullptr;
    main_tabs::CornerDialogApi* _feedback_dialog = nullptr;
    main_tabs::CornerDialogApi* _operator_mgmt_dialog = nullptr;
    main_tabs::CornerDialogApi* _change_password_dialog = nullptr;
    bool _tutorial_enabled = false;
    bool _feedback_enabled = false;
    bool _support_busy = false;
    QString _pending_support;
    bool _unread_scheduled = false;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool _is_admin() const;
    bool _privacy_wipe() const;
    bool _gate_open() const { return _zodiac_setup_mode || _wipe_password_setup_mode; }
    QWidget* _tab_widget_of(int index) const;
    main_tabs::TabContext _context();
    void _end_session_on_server();
};
