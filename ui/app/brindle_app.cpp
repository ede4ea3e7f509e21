/*
 * Builds the main window for one signed-in session and keeps it in step with the server and the
 * local store. The constructor makes the tabs first, then the timers, and leaves start-up loading
 * to the event loop. Replies arrive in run_api_task callbacks and set shared flags: the setup
 * gates lock the tabs, the offline mark holds back status texts, and _session_ending stops the
 * polling and cuts late prompts short. Everything ends in closeEvent, whose order matters: pending
 * saves and the store first, then the logout, and the session is cleared last.
 */
#include "ui/app/brindle_app.h"

#include "app/api_env.h"
#include "app/values.h"
#include "app/version.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/customer_service.h"
#include "services/handover.h"
#include "services/local_store.h"
#include "services/outbox_payloads.h"
#include "services/outbox_worker.h"
#include "services/reply_bounds.h"
#include "services/repository.h"
#include "services/session.h"
#include "services/store_save_words.h"
#include "services/ui_io.h"
#include "ui/look/app_icon.h"
#include "ui/panels/app_message.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/look/display_scale.h"
#include "ui/qt/load_ui.h"
#include "ui/look/styles.h"
#include "ui/panels/floating_panel.h"
#include "ui/tabs/bet_entry/bet_tab.h"
#include "ui/tabs/customers/customers_tab.h"
#include "ui/update/update_dialog.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <utility>

using Json = nlohmann::ordered_json;

namespace brindle_app {

// Replaces the button's whole style sheet, so it can be called again to change the colour, as the
// unread count does. `color` goes into the sheet as it stands and must be a valid style-sheet
// colour. A null button is ignored.
void _style_text_action(QPushButton* btn, const QString& color) {
    if (!btn) return;
    btn->setCursor(Qt::PointingHandCursor);
    btn->setFlat(true);
    btn->setStyleSheet(QStringLiteral("QPushButton { color: ") + color +
                       QStringLiteral("; background: transparent; border: none; padding: 2px 4px; font-weight: "
                                      "600;}QPushButton:hover { text-decoration: underline; }QPushButton:disabled { "
                                      "color: #9ca3af; }"));
}

// A switch counts as on unless the reply clearly turns it off: a reply that is no object or lacks
// the key gives true. Text is compared trimmed and in lower case, so " OFF " is off, while an
// unknown word such as "disabled" is on.
bool _support_flag(const Json& reply, const char* key) {
    if (!reply.is_object() || !reply.contains(key)) return true;
    const Json& v = reply[key];
    if (v.is_string()) {
        const QString t = values::q(v.get<std::string>()).trimmed().toLower();
        return !(t.isEmpty() || t == QLatin1String("off") || t == QLatin1String("no") || t == QLatin1String("0") ||
                 t == QLatin1String("false"));
    }
    return values::truthy(v);
}

namespace {

// The outbox's words of what waits ("待写入 N 条，待确认 M 条，已拒绝 K
// 条"), the refused apart from the rest.
struct WaitingWords {
    // The two lists keep the parts in their original order; `going` takes whatever is not marked
    // as refused.
    QStringList going;
    QStringList refused;
};

// Cuts at the full-width comma. "待写入 2 条，已拒绝 1 条" gives going = {"待写入 2 条"} and refused = {"已拒绝 1
// 条"}; empty text gives two empty lists.
WaitingWords split_waiting(const QString& words) {
    WaitingWords out;
    for (const QString& part : words.split(QStringLiteral("，"), Qt::SkipEmptyParts))
        (part.startsWith(QStringLiteral("已拒绝")) ? out.refused : out.going) << part;
    return out;
}

// Empty when nothing was refused, so callers can append the result without a test.
QString refused_after(const WaitingWords& w) {
    if (w.refused.isEmpty()) return {};
    return QStringLiteral("；") + w.refused.join(QStringLiteral("，")) + QStringLiteral("不再自动发送");
}

}  // namespace

// Rewords an outbox status by its fixed Chinese phrases, so a change of those phrases where they
// are made must be followed here. Text that matches none of them comes back unchanged. For
// "正在写入（待写入 2 条，已拒绝 1 条）…" while saving works, the result is "正在写入（待写入 2 条）…；已拒绝 1 条不再自动发送".
QString _outbox_status_text(const QString& text, bool saving_fails) {
    static const QString kWriting = QStringLiteral("正在写入（");
    static const QString kWritingEnd = QStringLiteral("）…");
    static const QString kDone = QStringLiteral("写入完成：成功 ");
    static const QString kBroken = QStringLiteral("写入中断：");
    // Both ends must match, because the middle is cut out by the two lengths.
    const bool starts = text.startsWith(kWriting) && text.endsWith(kWritingEnd);
    QString waiting;
    bool nothing_went = false;
    if (starts) {
        waiting = text.mid(kWriting.size(), text.size() - kWriting.size() - kWritingEnd.size());
    } else if (text.startsWith(kDone)) {
        const qsizetype comma = text.indexOf(QStringLiteral("，"), kDone.size());
        // Takes the number between the prefix and the first comma, or the rest when there is no
        // comma. "写入完成：成功 0，待写入 2 条" gives done "0" and waiting "待写入 2 条".
        const QString done = text.mid(kDone.size(), comma < 0 ? -1 : comma - kDone.size());
        nothing_went = done.trimmed() == QLatin1String("0");
        if (comma >= 0) waiting = text.mid(comma + 1);
    }
    const WaitingWords w = split_waiting(waiting);
    // A finished pass that did book something keeps its own words even while saving fails; the
    // "not sent for now" text would hide that success.
    if (saving_fails && (starts || nothing_went || text.startsWith(kBroken))) {
        // A broken-off pass carries no counts, and a list may hold refused writes alone, so
        // general words stand in for what waits.
        const QString what = w.going.isEmpty() ? QStringLiteral("待写入的订单和修改") : w.going.join(QStringLiteral("，"));
        return SAVE_FAILS_STATUS_PREFIX + what + QStringLiteral("暂不发送，能保存后自动继续") + refused_after(w);
    }
    // Needs both kinds. With refused writes alone the brackets would be left empty, so the text
    // then stays as it came.
    if (starts && !w.refused.isEmpty() && !w.going.isEmpty())
        return kWriting + w.going.join(QStringLiteral("，")) + kWritingEnd + refused_after(w);
    return text;
}

// Reads both setup flags from one reply. A reply that did not succeed gives the default flags. A
// missing wipe key counts as ready, so a server that does not report it cannot lock the tabs.
SetupFlags _setup_flags_from_reply(const Json& reply) {
    SetupFlags f;
    bool succeeded = false;
    try {
        succeeded = api_client::reply_succeeded(reply);
    } catch (const ApiError&) {
        // An unreadable "success" is no answer: no gate opens on it.
    }
    if (!succeeded) return f;
    f.zodiac = values::truthy_at(reply, "zodiac_mapping_ready");
    f.wipe = reply.contains("wipe_login_password_ready") ? values::truthy(reply["wipe_login_password_ready"]) : true;
    return f;
}

}  // namespace brindle_app

using namespace brindle_app;

namespace {

// Runs `fn`, swallowing what it throws: no exception leaves a slot or timer.
template <class F>
void quietly(F&& fn) {
    // For steps whose failure must not stop the ones after them, such as those of the close-down.
    // Nothing is logged; use reported() where a trace is wanted.
    try {
        fn();
    } catch (...) {
    }
}

// Reports what escaped a handler on the error stream, then goes on.
template <class F>
void reported(const char* where, F&& fn) {
    // Ends any exception here, since one that left a slot would pass into Qt's event loop. `where`
    // is the label that finds the handler in the log.
    try {
        fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "main window: %s: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "main window: %s: unknown error\n", where);
    }
}

const QString kWipeTitle = QStringLiteral("须设置清空登录密码");
// Code points of the office's and the user's names in the window title.
constexpr int kTitleNameChars = 40;

}  // namespace

// ---- construction -------------------------------------------------------------

BrindleApp::BrindleApp() : QMainWindow(nullptr) {
    // The steps below depend on each other: the shell gives tab_widget, the tabs need it, the
    // connections need system_config_tab, and the banner needs the form's layout.
    app_icon::apply_app_icon(this);
    user = session::get_user();
    _relogin_after_close = false;
    _zodiac_setup_mode = false;
    _wipe_password_setup_mode = false;
    _wipe_password_reenter = false;
    _wipe_prompt_scheduled = false;
    // Stands for "not known yet": _lock_tabs does not switch pages while the index is negative.
    _system_config_tab_index = -1;

    _load_shell();
    _setup_tabs();

    // These handlers may open alerts and run long, so each goes through reported() with its own
    // label.
    connect(system_config_tab, &main_tabs::SystemConfigTabBase::zodiac_mapping_ready, this,
            [this](bool ready) { reported("zodiac ready", [&] { _on_zodiac_mapping_ready(ready); }); });
    connect(system_config_tab, &main_tabs::SystemConfigTabBase::wipe_login_password_ready, this,
            [this] { reported("wipe ready", [&] { _on_wipe_login_password_ready(); }); });
    connect(system_config_tab, &main_tabs::SystemConfigTabBase::wipe_login_password_cleared, this,
            [this] { reported("wipe cleared", [&] { _on_wipe_login_password_cleared(); }); });
    connect(system_config_tab, &main_tabs::SystemConfigTabBase::wipe_login_password_reset_abandoned, this,
            [this] { reported("wipe abandoned", [&] { _on_wipe_login_password_reset_abandoned(); }); });

    // Looked up after all pages are in; the gates compare tab numbers with it, so adding or moving
    // a tab later would need a new lookup.
    _system_config_tab_index = tab_widget->indexOf(system_config_tab);

    _keyword_server_revision.clear();
    _session_check_busy = false;
    _network_offline = false;
    _status_before_offline.clear();
    _ensure_network_banner();

    _session_timer = new QTimer(this);
    connect(_session_timer, &QTimer::timeout, this, [this] { reported("heartbeat", [&] { _check_session_alive(); }); });
    _session_timer->start(_SESSION_POLL_ONLINE_MS);
    // Gives the first check its own delay, apart from the regular interval. Should the two timers
    // meet, the busy flag in _check_session_alive lets one request through. _begin_session_end
    // does not stop this timer; the check itself returns then.
    _first_heartbeat_timer = new QTimer(this);
    _first_heartbeat_timer->setSingleShot(true);
    connect(_first_heartbeat_timer, &QTimer::timeout, this,
            [this] { reported("heartbeat", [&] { _check_session_alive(); }); });
    _first_heartbeat_timer->start(_FIRST_HEARTBEAT_MS);

    _local_flush_busy = false;
    _local_flush_timer = new QTimer(this);
    _local_flush_timer->setInterval(_LOCAL_FLUSH_MS);
    // The busy flag in _flush_local_store makes a tick that comes during a slow flush do nothing.
    connect(_local_flush_timer, &QTimer::timeout, this, [this] { _flush_local_store(); });
    _local_flush_timer->start();
    // Said once when saving begins to fail, not at each failure after it
    // (the store says so only when neither its records nor a seal can be
    // written); a window that came later takes the listener over.
    QPointer<BrindleApp> self(this);
    // Made but not started: _tell_save_problem starts it once saving fails, and _retry_saving or
    // _say_if_saving_again stops it.
    _save_retry_timer = new QTimer(this);
    _save_retry_timer->setInterval(_SAVE_RETRY_MS);
    connect(_save_retry_timer, &QTimer::timeout, this, [this] { reported("save retry", [&] { _retry_saving(); }); });
    // The listener can outlive this window, so it holds a QPointer and not `this`.
    local_store::set_save_problem_listener([self](const std::string& why) {
        // The clerk reads what to do; the system's text and path go to the log.
        qWarning("local store not saved: %s", why.c_str());
        // The text is made where it is shown: a QString made on the sealing
        // thread would share its data with the window's copy.
        handover::post(QCoreApplication::instance(), [self, why] {
            // The window is tested when the posted call runs, not when it is posted, because it
            // may be destroyed in between.
            if (self) reported("store not saved", [&] { self->_tell_save_problem(why); });
        });
    });

    // The session's start kicks a replay before this window's first heartbeat:
    // its report (what it booked, what waits) comes here, so that a booked
    // order leaves "待写入" whenever the pass ends.
    quietly([&] { _register_outbox_handlers(); });
    // Comes later than the registration above so that the count of queued writes is read once
    // start-up has had some time.
    QTimer::singleShot(_QUEUE_NOTICE_MS, this, [this] { _notify_offline_queue(); });

    _startup_pending.clear();
    _startup_complete = false;
    // Waits for the event loop, so none of this runs inside the constructor. Loading is started
    // before the warnings, because an alert holds up what follows it until it is closed.
    QTimer::singleShot(0, this, [this] {
        reported("start-up loading", [&] { _begin_startup_loading(); });
        reported("store recovery", [&] { _warn_store_recovery(); });
        reported("store not open", [&] { _warn_store_not_open(); });
        // Its open's seal failed before this window listened: told as any later failure is.
        reported("store not saved at open", [&] {
            // Skipped when the listener has already told it, so the same failure does not open two
            // notices.
            if (_save_notice_shown || !local_store::is_open()) return;
            if (const std::optional<std::string> why = local_store::save_problem()) _tell_save_problem(*why);
        });
    });

    // _setup_tabs connects currentChanged after choosing the first page, so no signal has told the
    // bet tab that it is in front; it is told here.
    quietly([&] { bet_tab->set_main_tab_active(tab_widget->currentWidget() == bet_tab->widget()); });

    // Held at false while the geometry is restored, so that a show during that step cannot
    // maximise the window. setVisible uses the final value.
    _start_maximized = false;
    display_scale::restore_window_geometry(this);
    _start_maximized = display_scale::start_maximized(this);
}

BrindleApp::~BrindleApp() = default;

// QWidget::show() is not virtual and may pick another window state by platform. This one goes
// straight to setVisible, where the maximising is decided.
void BrindleApp::show() { setVisible(true); }

void BrindleApp::setVisible(bool visible) {
    // Applied to the first showing only. A window the user has since made smaller then keeps its
    // size when it is hidden and shown again.
    if (visible && _start_maximized) {
        _start_maximized = false;
        // Minimised and full-screen are taken out first, as they would otherwise combine with the
        // maximised state.
        setWindowState((windowState() & ~(Qt::WindowMinimized | Qt::WindowFullScreen)) | Qt::WindowMaximized);
    }
    QMainWindow::setVisible(visible);
}

// No user means no admin, so the admin buttons are not made.
bool BrindleApp::_is_admin() const { return user && values::str_or(*user, "role") == "admin"; }
bool BrindleApp::_privacy_wipe() const { return user && values::truthy_at(*user, "privacy_wipe"); }

// Makes a fresh set of callbacks for a tab or dialog. They hold a weak pointer, so a call after
// the window is gone does nothing. `bet_tab` is copied as it is now, so a context made before the
// bet tab exists has to be completed by the caller.
main_tabs::TabContext BrindleApp::_context() {
    main_tabs::TabContext c;
    QPointer<BrindleApp> self(this);
    c.on_status = [self](const QString& text) {
        if (self) self->_set_status(text);
    };
    c.on_customers_changed = [self](const QString& source) {
        if (self) reported("customers changed", [&] { self->_on_customers_changed(source); });
    };
    c.on_parse_busy_start = [self] {
        if (self) self->_pause_session_poll();
    };
    c.on_parse_busy_end = [self] {
        if (self) self->_resume_session_poll();
    };
    c.on_session_ending = [self] {
        if (self) self->_begin_session_end();
    };
    c.bet_tab = bet_tab;
    // Offered to admins alone, and not in a privacy-wipe session, where the wipe password gate
    // does not apply either.
    c.show_wipe_login_button = _is_admin() && !_privacy_wipe();
    c.window = this;
    return c;
}

void BrindleApp::_load_shell() {
    QWidget* root = ui_qt::load_ui(QStringLiteral("main_window.ui"));
    // The form's own minimum would bind the window; restore_window_geometry sets the real one.
    root->setMinimumSize(0, 0);
    setCentralWidget(root);
    _root = root;
    tab_widget = root->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    label_status = root->findChild<QLabel*>(QStringLiteral("labelStatus"));
    // Later code uses both pointers without testing them, so a form that lacks either stops the
    // construction here.
    if (!tab_widget || !label_status) throw ui_qt::FormLoadError("main_window.ui: tabWidget or labelStatus missing");
    // Server and screen texts are never taken as markup.
    label_status->setTextFormat(Qt::PlainText);
    // The status never widens the window: what does not fit is clipped.
    label_status->setSizePolicy(QSizePolicy::Ignored, label_status->sizePolicy().verticalPolicy());
    _pin_status_disclaimer();
    _refresh_window_title();
}

void BrindleApp::_setup_tabs() {
    // The tabs come from exchangeable factories, so this code must rely on the base interfaces;
    // where it needs a concrete class it uses dynamic_cast and has a fallback.
    const main_tabs::Factories f = main_tabs::current_factories();
    // The form may bring pages of its own: the tab set is ours.
    while (tab_widget->count() > 0) {
        QWidget* page = tab_widget->widget(0);
        tab_widget->removeTab(0);
        // removeTab only takes the page out of the widget and does not delete it.
        delete page;
    }
    main_tabs::TabContext ctx = _context();
    // First of all, because the contexts of the other tabs carry a pointer to it; it is put into
    // `ctx` right after the page is added.
    bet_tab = f.bet_tab(ctx);
    tab_widget->addTab(bet_tab->widget(), QStringLiteral("下单"));
    ctx.bet_tab = bet_tab;
    customers_tab = f.customers_tab(ctx);
    tab_widget->addTab(customers_tab->widget(), QStringLiteral("客户"));
    bets_tab = f.bets_tab(ctx);
    tab_widget->addTab(bets_tab->widget(), QStringLiteral("记录"));
    _setup_corner_actions();
    results_tab = f.results_tab(ctx);
    tab_widget->addTab(results_tab->widget(), QStringLiteral("开奖结算"));
    reconcile_tab = f.reconcile_tab(ctx);
    tab_widget->addTab(reconcile_tab->widget(), QStringLiteral("Tallimer"));
    system_config_tab = f.system_config_tab(ctx);
    tab_widget->addTab(system_config_tab, QStringLiteral("系统配置"));
    tab_widget->setCurrentIndex(0);
    // Connected last: adding pages and choosing the first one also emit currentChanged, and
    // _on_tab_changed uses tabs that did not exist yet at that point.
    connect(tab_widget, &QTabWidget::currentChanged, this,
            [this](int index) { reported("tab change", [&] { _on_tab_changed(index); }); });
}

// ---- status line, disclaimer, title, offline state ------------------------------

void BrindleApp::_pin_status_disclaimer() {
    // Makes sure the disclaimer stands beside the status text, whatever the form brings. An
    // existing label is reused; otherwise one is added to the status label's row; without such a
    // row both labels are put into a new frame.
    if (!_root || !label_status) return;
    auto* disclaimer = _root->findChild<QLabel*>(QStringLiteral("labelDisclaimer"));
    if (!disclaimer) {
        QWidget* parent = label_status->parentWidget();
        disclaimer = new QLabel(DISCLAIMER_TEXT, parent);
        disclaimer->setObjectName(QStringLiteral("labelDisclaimer"));
        auto* hbox = parent ? qobject_cast<QHBoxLayout*>(parent->layout()) : nullptr;
        if (hbox) {
            hbox->addWidget(disclaimer, 0);
        } else {
            auto* frame = new QFrame(parent);
            frame->setObjectName(QStringLiteral("statusBarFrame"));
            frame->setFrameShape(QFrame::Panel);
            frame->setFrameShadow(QFrame::Sunken);
            auto* fl = new QHBoxLayout(frame);
            fl->setContentsMargins(6, 2, 8, 2);
            fl->setSpacing(12);
            QLayout* old = parent ? parent->layout() : nullptr;
            // Taken out of its old layout before it changes parent, so that the old layout does
            // not go on managing a widget that now sits in the frame.
            if (old) old->removeWidget(label_status);
            label_status->setParent(frame);
            label_status->setFrameShape(QFrame::NoFrame);
            fl->addWidget(label_status, 1);
            fl->addWidget(disclaimer, 0);
            // The frame goes to the end of the old layout, which need not be where the label
            // stood.
            if (old) old->addWidget(frame);
        }
    }
    disclaimer->setText(DISCLAIMER_TEXT);
    disclaimer->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    disclaimer->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    if (auto* frame = _root->findChild<QFrame*>(QStringLiteral("statusBarFrame"))) {
        auto* hbox = qobject_cast<QHBoxLayout*>(frame->layout());
        // Position 0 is taken as the status and 1 as the disclaimer. The status gets the spare
        // width and the disclaimer keeps its natural size, so a long status cannot push it out.
        if (hbox && hbox->count() >= 2) {
            hbox->setStretch(0, 1);
            hbox->setStretch(1, 0);
        }
    }
}

void BrindleApp::_refresh_window_title() {
    // Without a user the names come out empty and the role reads as an ordinary user; the title is
    // still set.
    const Json u = user ? *user : Json::object();
    const QString role = values::str_or(u, "role") == "admin" ? QStringLiteral("管理员") : QStringLiteral("普通用户");
    // The names come from the server: a title shows their start.
    setWindowTitle(api_env::window_app_name() + QStringLiteral(" v") + version::APP_VERSION + QStringLiteral(" - ") +
                   reply_bounds::cut_text(values::qstr_or(u, "tenant_name"), kTitleNameChars) +
                   QStringLiteral(" \u00b7 ") + reply_bounds::cut_text(values::qstr_or(u, "username"), kTitleNameChars) +
                   QStringLiteral(" (") + role + QStringLiteral(")"));
}

void BrindleApp::_ensure_network_banner() {
    // Can be called repeatedly: an existing banner is kept, and a failed attempt is made again at
    // the next call from _set_network_offline.
    if (_network_banner || !_root) return;
    QWidget* central = nullptr;
    QBoxLayout* box = nullptr;
    if (tab_widget && tab_widget->parentWidget()) {
        central = tab_widget->parentWidget();
        box = qobject_cast<QVBoxLayout*>(central->layout());
    }
    // A form without a vertical layout round the tabs gets no banner. The status line still
    // carries the offline message, so callers must allow for a null banner.
    if (!box) return;
    auto* banner = new QLabel(_NETWORK_OFFLINE_MSG, central);
    banner->setObjectName(QStringLiteral("networkOfflineBanner"));
    banner->setTextFormat(Qt::PlainText);
    banner->setAlignment(Qt::AlignCenter);
    banner->setWordWrap(true);
    banner->setStyleSheet(
        QStringLiteral("QLabel#networkOfflineBanner {background: #fef2f2; color: #b91c1c;border: 1px solid "
                       "#fecaca; border-radius: 4px;padding: 8px 12px; font-weight: 600;}"));
    banner->hide();
    // Index 0 puts it above the tabs; hidden, it takes no room.
    box->insertWidget(0, banner);
    _network_banner = banner;
}

void BrindleApp::_set_network_offline(bool offline) {
    // Works on changes. Each good heartbeat calls this with false, and without the comparison
    // below each would reload the recent bets and reset the status line.
    const bool was = _network_offline;
    _ensure_network_banner();
    QLabel* banner = _network_banner.data();
    if (offline == was) {
        if (offline && banner && banner->isHidden()) banner->show();
        return;
    }
    _network_offline = offline;
    if (offline) {
        // Keeps what the line said, to put it back later. While offline _set_status replaces this
        // copy instead of the visible text, so the newest status is the one restored.
        _status_before_offline = label_status->text();
        if (banner) {
            banner->setText(_NETWORK_OFFLINE_MSG);
            banner->show();
        }
        label_status->setText(_NETWORK_OFFLINE_MSG);
        if (_session_timer && !_session_ending) {
            _session_timer->setInterval(_SESSION_POLL_OFFLINE_MS);
            // The poll may be stopped for a running parse. It is started anyway, since a later
            // heartbeat is what finds the server again.
            if (!_session_timer->isActive()) _session_timer->start(_SESSION_POLL_OFFLINE_MS);
        }
    } else {
        // Back online: a pause between failing outbox passes ends.
        outbox_worker::reset_retry_spacing();
        if (banner) banner->hide();
        // A stored offline message is not put back, as it would outlive the outage. The steady
        // text takes its place, but only after start-up has finished.
        const QString restore = _status_before_offline.trimmed();
        if (!restore.isEmpty() && restore != _NETWORK_OFFLINE_MSG)
            label_status->setText(restore);
        else if (_startup_complete)
            label_status->setText(_steady_status());
        _status_before_offline.clear();
        if (_session_timer) _session_timer->setInterval(_SESSION_POLL_ONLINE_MS);
        // While offline the recent bets showed the local copy only.
        quietly([&] {
            if (bet_tab && !_session_ending) bet_tab->reload_recent_bets_from_server(false);
        });
    }
    quietly([&] {
        if (!bet_tab) return;
        // Only visible pop-ups that understand the network state are told. Each call has its own
        // guard, so one that fails does not keep the news from the others.
        const main_tabs::BetTabPopups p = bet_tab->popups();
        for (QWidget* w : {p.edit_popup.data(), p.detail_popup.data(), p.undo_popup.data()}) {
            if (!w || !w->isVisible()) continue;
            auto* aware = dynamic_cast<main_tabs::NetworkAwarePopup*>(w);
            if (!aware) continue;
            quietly([&] {
                aware->set_network_available(!offline);
                // Of the three, only the undo pop-up reads its content again when the connection
                // returns.
                if (!offline && w == p.undo_popup.data()) aware->reload();
            });
        }
    });
}

void BrindleApp::_set_status(const QString& msg) {
    // One line of the window: a long status (a server message in a failure)
    // shows its start, the whole in the tool tip.
    QString text = reply_bounds::cut_text(msg);
    // Equal lengths mean that nothing was cut, and then an old tool tip is cleared as well.
    label_status->setToolTip(text.size() == msg.size() ? QString() : plain_tool_tip::tip_for(msg));
    // ... on one line: a status of several lines would push the tabs up.
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // The offline message keeps its place; the new text is stored for _set_network_offline(false)
    // to show. Empty text and the offline message itself are not stored.
    if (_network_offline) {
        if (!text.isEmpty() && text != _NETWORK_OFFLINE_MSG) _status_before_offline = text;
        label_status->setText(_NETWORK_OFFLINE_MSG);
        return;
    }
    label_status->setText(text);
}

// ---- start-up loading ---------------------------------------------------------

void BrindleApp::_begin_startup_loading() {
    // The names must match those given to done() below: a name that no task reports would leave
    // the line on the loading text. The set is filled before any task starts, since one may finish
    // at once.
    _startup_pending = {QStringLiteral("zodiac"), QStringLiteral("keywords"), QStringLiteral("customers"),
                        QStringLiteral("results_history"), QStringLiteral("recent_bets")};
    _startup_complete = false;
    _set_status(LOADING_TEXT);
    QPointer<BrindleApp> self(this);
    // Makes one completion callback per task. The name is copied into a QString, and the weak
    // pointer makes a reply after the window's end do nothing.
    auto done = [self](const char* name) {
        return [self, n = QString::fromLatin1(name)] {
            if (self) self->_startup_task_done(n);
        };
    };
    // Mind the order of the callbacks: customers, recent bets, keywords. Each start is guarded on
    // its own, so a failing one does not keep the later ones from running.
    reported("initial data", [&] { bet_tab->load_initial_data(done("customers"), done("recent_bets"), done("keywords")); });
    reported("draw history", [&] { results_tab->refresh_history(1, true, done("results_history")); });
    _check_zodiac_mapping_on_start(done("zodiac"));
}

void BrindleApp::_startup_task_done(const QString& name) {
    // Reporting a name twice is harmless: the second removal finds nothing, and _startup_complete
    // lets the final status be written once.
    _startup_pending.remove(name);
    if (!_startup_pending.isEmpty() || _startup_complete) return;
    _startup_complete = true;
    // A gate's instruction goes before the steady text, and zodiac before the wipe password, the
    // order in which the gates are worked through.
    if (_zodiac_setup_mode)
        _set_status(ZODIAC_GATE_STATUS);
    else if (_wipe_password_setup_mode)
        _set_status(WIPE_GATE_STATUS);
    else
        _set_status(_steady_status());
}

// Words about queued writes outrank "ready", so a finished start-up does not hide that something
// still waits.
QString BrindleApp::_steady_status() const { return _queue_words.isEmpty() ? READY_TEXT : _queue_words; }

// Used while a parse runs. It stops the repeating timer but not a request already on its way.
void BrindleApp::_pause_session_poll() {
    if (_session_timer) _session_timer->stop();
}

void BrindleApp::_resume_session_poll() {
    // A parse may end after the close-down has begun; the poll must not come back to life then.
    if (_session_ending) return;
    // The interval is chosen afresh, because the network state may have changed during the pause.
    if (_session_timer) _session_timer->start(_network_offline ? _SESSION_POLL_OFFLINE_MS : _SESSION_POLL_ONLINE_MS);
}

void BrindleApp::_warn_store_recovery() {
    // Shown once per store open: the next window of the same open says nothing.
    static std::uint64_t shown_generation = 0;
    if (!local_store::is_open()) return;
    const auto rec = local_store::last_open_recovery();
    const auto records = local_store::last_journal_report();
    const std::uint64_t gen = local_store::open_generation();
    const auto notice = records ? local_store::journal_report_notice(*records) : std::nullopt;
    // Returns when there is nothing to tell or this opening of the store was already told;
    // otherwise a second window after a new login would repeat the alert.
    if ((!rec && !notice) || gen == shown_generation) return;
    shown_generation = gen;
    // A reset store is the larger news and is told alone; the notice about single records appears
    // only without it.
    if (rec) {
        app_message::alert(this, QStringLiteral("本地数据已重置"), session::store_recovery_warning(*rec));
        return;
    }
    app_message::alert(this, QStringLiteral("部分本地记录未恢复"), values::q(*notice));
}

void BrindleApp::_warn_store_not_open() {
    // A store closed by the end of the session is no failure, so the ending flags are tested as
    // well as the open state.
    if (_session_ending || _session_ended || local_store::is_open()) return;
    const std::optional<std::string> why = session::store_open_failure();
    if (!why) return;
    app_message::notice(this, QStringLiteral("warning"), session::STORE_NOT_OPEN_TITLE,
                        session::store_open_failure_notice(*why));
}

// ---- corner actions -------------------------------------------------------------

void BrindleApp::_setup_corner_actions() {
    // Builds the row right of the tab bar. _context() is called again here, after the bet tab was
    // made, so these dialogs get a context with the bet tab in it.
    const main_tabs::Factories f = main_tabs::current_factories();
    const main_tabs::TabContext ctx = _context();
    QPointer<BrindleApp> self(this);

    _corner = new QWidget(this);
    auto* layout = new QHBoxLayout(_corner);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(6);

    _support_bar = new QWidget(_corner);
    auto* sl = new QHBoxLayout(_support_bar);
    sl->setContentsMargins(0, 0, 0, 0);
    sl->setSpacing(6);
    _btn_tutorial = new QPushButton(QStringLiteral("新手教程"), _support_bar);
    _style_text_action(_btn_tutorial);
    _btn_tutorial->setToolTip(QStringLiteral("查看新手教程"));
    _btn_feedback = new QPushButton(QStringLiteral("问题反馈"), _support_bar);
    _style_text_action(_btn_feedback);
    _btn_feedback->setToolTip(QStringLiteral("提交问题并查看客服回复"));
    _support_sep = new QFrame(_support_bar);
    _support_sep->setFixedSize(1, 16);
    _support_sep->setStyleSheet(QStringLiteral("background: #d1d5db; border: none;"));
    sl->addWidget(_btn_tutorial);
    sl->addWidget(_btn_feedback);
    sl->addSpacing(4);
    sl->addWidget(_support_sep);
    sl->addSpacing(4);
    // Hidden until the server has said which of the two entries are on, so a switched-off entry
    // does not flash up at start.
    _support_bar->hide();
    layout->addWidget(_support_bar);
    connect(_btn_tutorial, &QPushButton::clicked, this, [this] { reported("tutorial", [&] { _open_tutorial(); }); });
    connect(_btn_feedback, &QPushButton::clicked, this, [this] { reported("feedback", [&] { _open_feedback(); }); });

    _tutorial_dialog = f.tutorial_dialog(ctx);
    // The dialog reports its own unread count here, the same way the delayed request does.
    _feedback_dialog = f.feedback_dialog(ctx, [self](int count) {
        if (self) self->_apply_feedback_unread(count);
    });
    if (_is_admin()) {
        _operator_mgmt_dialog = f.operator_management_dialog(ctx);
        _btn_operator_mgmt = new QPushButton(QStringLiteral("操作员管理"), _corner);
        styles::ButtonOptions o;
        o.padding = QStringLiteral("4px 12px");
        o.border = true;
        styles::style_button(_btn_operator_mgmt, QStringLiteral("secondary"), o);
        // Appended after the shared style: of two rules of equal weight the later one wins, so the
        // red replaces the secondary colours and the rest stays.
        _btn_operator_mgmt->setStyleSheet(_btn_operator_mgmt->styleSheet() +
                                          QStringLiteral(" QPushButton { color: #dc2626; border-color: #dc2626; }") +
                                          QStringLiteral(" QPushButton:hover { background: #fef2f2; }"));
        layout->addWidget(_btn_operator_mgmt);
        connect(_btn_operator_mgmt, &QPushButton::clicked, this, [this] {
            reported("operators", [&] {
                if (_operator_mgmt_dialog) _operator_mgmt_dialog->open_dialog();
            });
        });
    }
    // A changed password ends this session: the callback leads to request_relogin, which closes
    // the window.
    _change_password_dialog = f.change_password_dialog(ctx, [self] {
        if (self) self->_after_password_changed();
    });
    _btn_change_password = new QPushButton(QStringLiteral("修改密码"), _corner);
    {
        styles::ButtonOptions o;
        o.padding = QStringLiteral("4px 12px");
        styles::style_button(_btn_change_password, QStringLiteral("danger"), o);
    }
    layout->addWidget(_btn_change_password);
    connect(_btn_change_password, &QPushButton::clicked, this, [this] {
        reported("password", [&] {
            if (_change_password_dialog) _change_password_dialog->open_dialog();
        });
    });
    if (_is_admin()) {
        _btn_clear_data = new QPushButton(QStringLiteral("清空数据"), _corner);
        styles::ButtonOptions o;
        o.padding = QStringLiteral("4px 12px");
        o.bold = true;
        styles::style_button(_btn_clear_data, QStringLiteral("danger"), o);
        layout->addWidget(_btn_clear_data);
        connect(_btn_clear_data, &QPushButton::clicked, this,
                [this] { reported("clear data", [&] { _clear_business_data(); }); });
    }
    tab_widget->setCornerWidget(_corner, Qt::TopRightCorner);

    _tutorial_enabled = false;
    _feedback_enabled = false;
    _support_busy = false;
    _pending_support.clear();
    _unread_scheduled = false;
    // An empty kind asks for the switches without wanting a dialog; the reply then only sets what
    // is visible.
    QTimer::singleShot(0, this, [this] { reported("support switches", [&] { _confirm_support(QString()); }); });
}

void BrindleApp::_open_tutorial() { _confirm_support(QStringLiteral("tutorial")); }
void BrindleApp::_open_feedback() { _confirm_support(QStringLiteral("feedback")); }

void BrindleApp::_confirm_support(const QString& kind) {
    // A click does not open a dialog directly but asks the server first. One request runs at a
    // time: a click during the start-up query is stored and served by that query's reply. Of
    // several clicks the last one counts.
    if (!kind.isEmpty()) _pending_support = kind;
    if (_support_busy) return;
    _support_busy = true;
    api_worker::run_api_task(
        [] { return session::get_client()->fetch_public_config(8); },
        [this](Json reply) {
            _support_busy = false;
            _tutorial_enabled = _support_flag(reply, "tutorial_enabled");
            _feedback_enabled = _support_flag(reply, "feedback_enabled");
            _apply_support_visibility();
            // The unread count is fetched once per window; later replies find the flag set and
            // schedule nothing.
            if (_feedback_enabled && !_unread_scheduled) {
                _unread_scheduled = true;
                QTimer::singleShot(_UNREAD_DELAY_MS, this,
                                   [this] { reported("unread", [&] { _refresh_feedback_unread(); }); });
            }
            // Taken out before the dialog opens, so that a click made while the dialog call runs
            // is kept as a new wish and not wiped afterwards.
            const QString taken = std::exchange(_pending_support, QString());
            _open_support_if_allowed(taken);
            if (!_pending_support.isEmpty()) _confirm_support(_pending_support);
        },
        [this](std::exception_ptr) {
            // The switches keep their last values after a failure. The user hears of it only after
            // a click; the silent start-up query fails without a message.
            _support_busy = false;
            const QString taken = std::exchange(_pending_support, QString());
            if (_session_ending) return;
            const QString text = QStringLiteral("暂时无法确认是否开启，请稍后再试");
            if (taken == QLatin1String("tutorial"))
                app_message::alert(this, QStringLiteral("新手教程"), text);
            else if (taken == QLatin1String("feedback"))
                app_message::alert(this, QStringLiteral("问题反馈"), text);
        },
        this);
}

void BrindleApp::_apply_support_visibility() {
    _btn_tutorial->setVisible(_tutorial_enabled);
    _btn_feedback->setVisible(_feedback_enabled);
    const bool any = _tutorial_enabled || _feedback_enabled;
    _support_sep->setVisible(any);
    _support_bar->setVisible(any);
    // A dialog already open is hidden too when its entry has been switched off meanwhile.
    if (!_tutorial_enabled && _tutorial_dialog && _tutorial_dialog->widget()) _tutorial_dialog->widget()->hide();
    if (!_feedback_enabled) {
        if (_feedback_dialog && _feedback_dialog->widget()) _feedback_dialog->widget()->hide();
        // Drops an old count and its red colour, so they are not there if the entry is switched on
        // again.
        _btn_feedback->setText(QStringLiteral("问题反馈"));
        _style_text_action(_btn_feedback, QStringLiteral("#2563eb"));
    }
}

void BrindleApp::_open_support_if_allowed(const QString& kind) {
    if (kind == QLatin1String("tutorial") && _tutorial_enabled && _tutorial_dialog)
        _tutorial_dialog->open_dialog();
    else if (kind == QLatin1String("feedback") && _feedback_enabled && _feedback_dialog)
        _feedback_dialog->open_dialog();
}

void BrindleApp::_refresh_feedback_unread() {
    const bool visible = _feedback_dialog && _feedback_dialog->widget() && _feedback_dialog->widget()->isVisible();
    // With the dialog open the user is reading the replies already, so no count is fetched.
    if (_session_ending || !_feedback_enabled || visible) return;
    api_worker::run_api_task(
        [] {
            ApiRequestOptions o;
            o.params = Json{{"summary", 1}};
            o.timeout = 15;
            const Json reply = session::get_client()->get(QStringLiteral("feedback.php"), o);
            // 0LL gives this return the type long long, like the one below; a lambda with a
            // deduced return type needs both to agree.
            if (!api_client::reply_succeeded(reply)) return 0LL;
            return values::int_or(values::get(reply, "unread_count"), 0);
        },
        [this](long long count) { _apply_feedback_unread(static_cast<int>(std::clamp<long long>(count, 0, INT_MAX))); },
        [](std::exception_ptr) {}, this);
}

void BrindleApp::_apply_feedback_unread(int count) {
    count = std::max(0, count);
    const bool visible = _feedback_dialog && _feedback_dialog->widget() && _feedback_dialog->widget()->isVisible();
    // Tested again although the request checked it, because the dialog may have been opened or the
    // entry switched off while the reply was on its way.
    if (!_btn_feedback || !_feedback_enabled || visible) return;
    if (count > 0) {
        _btn_feedback->setText(QStringLiteral("问题反馈 (") + QString::number(count) + QStringLiteral(")"));
        _style_text_action(_btn_feedback, QStringLiteral("#dc2626"));
    } else {
        _btn_feedback->setText(QStringLiteral("问题反馈"));
        _style_text_action(_btn_feedback, QStringLiteral("#2563eb"));
    }
}

// ---- setup gates ----------------------------------------------------------------

void BrindleApp::_lock_tabs() {
    // Leaves the configuration page as the one usable tab, since that is where both gates are
    // settled.
    for (int i = 0; i < tab_widget->count(); ++i) tab_widget->setTabEnabled(i, i == _system_config_tab_index);
    if (_system_config_tab_index >= 0) tab_widget->setCurrentIndex(_system_config_tab_index);
}

void BrindleApp::_unlock_tabs() {
    for (int i = 0; i < tab_widget->count(); ++i) tab_widget->setTabEnabled(i, true);
}

void BrindleApp::_check_zodiac_mapping_on_start(std::function<void()> on_done) {
    // `on_done` may be empty. It is called after a failure as well, or start-up would wait for
    // "zodiac" for good.
    auto finish = [on_done] {
        if (on_done) on_done();
    };
    api_worker::run_api_task(
        [] {
            ApiRequestOptions o;
            o.timeout = 15;
            return _setup_flags_from_reply(session::get_client()->get(QStringLiteral("me.php"), o));
        },
        [this, finish](SetupFlags flags) {
            reported("zodiac check", [&] {
                // A window whose session ends opens no setup gate (its alert would block the close).
                if (_session_ending) return;
                // One gate at a time, zodiac first. When that one is passed,
                // _on_zodiac_mapping_ready asks about the wipe password again.
                if (!flags.zodiac)
                    _enter_zodiac_setup_mode();
                else if (!flags.wipe && !_privacy_wipe())
                    _enter_wipe_password_setup_mode();
            });
            // Called after the gates, so that _startup_task_done sees their flags and picks the
            // matching status.
            finish();
        },
        [finish](std::exception_ptr) { finish(); }, this);
}

void BrindleApp::_enter_zodiac_setup_mode() {
    if (_session_ending) return;
    // Flag and lock are set before the alert: it runs an event loop of its own, and the tabs must
    // be closed during it.
    _zodiac_setup_mode = true;
    _lock_tabs();
    app_message::alert(this, QStringLiteral("首次使用须配置生肖"),
                       QStringLiteral("您尚未配置生肖号码与五行映射，请先配置。\n\n请在本页切换到「生肖配置」：\n1. "
                                      "填写「彩票属性年份」\n2. "
                                      "点击「按年份生成生肖与五行并保存」\n\n完成保存后方可使用下单、记录等功能。"));
    if (system_config_tab) system_config_tab->focus_zodiac_panel();
}

void BrindleApp::_enter_wipe_password_setup_mode() {
    // Gives way to the zodiac gate, which leads here itself once it is passed.
    if (_session_ending || _privacy_wipe() || _zodiac_setup_mode) return;
    _wipe_password_setup_mode = true;
    _lock_tabs();
    // The prompt waits for the panel. A second call meanwhile only confirms the lock and does not
    // queue a second prompt.
    if (_wipe_prompt_scheduled) return;
    _wipe_prompt_scheduled = true;
    QPointer<BrindleApp> self(this);
    system_config_tab->when_zodiac_panel_ready([self] {
        if (self) reported("wipe prompt", [&] { self->_prompt_wipe_password(); });
    });
}

void BrindleApp::_prompt_wipe_password() {
    // Cleared first, so that entering the gate again later can prompt again, even if this call
    // returns on the next line.
    _wipe_prompt_scheduled = false;
    if (_session_ending || !_wipe_password_setup_mode || _privacy_wipe()) return;
    _set_status(WIPE_GATE_STATUS);
    // Lets the status line be drawn before the alert takes over.
    QCoreApplication::processEvents();
    QPointer<BrindleApp> self(this);
    // Admins can set the password and are led to the window for it. Others cannot, so they are
    // only told whom to ask, and the tabs stay locked.
    if (_is_admin()) {
        app_message::alert(this, kWipeTitle,
                           QStringLiteral("您尚未设置清空登录密码，请先设置后才能使用。\n\n密码至少 6 "
                                          "位，且不能与任何操作员的登录密码相同。\n\n关闭本提示后将打开设置窗口。"));
        // The alert ran a nested loop: the gate may have closed meanwhile.
        if (self && !_session_ending && _wipe_password_setup_mode && !_privacy_wipe() && system_config_tab)
            system_config_tab->_open_wipe_login_password();
    } else {
        app_message::alert(this, kWipeTitle,
                           QStringLiteral("管理员尚未设置清空登录密码，请联系管理员设置后再使用本系统。"));
    }
}

void BrindleApp::_leave_wipe_password_setup_mode() {
    // May be reached from the panel's signal and from a heartbeat; whichever comes second finds
    // the flag cleared and shows no second message.
    if (!_wipe_password_setup_mode || _session_ending) return;
    _wipe_password_setup_mode = false;
    _unlock_tabs();
    app_message::success(this, QStringLiteral("设置完成"), QStringLiteral("清空登录密码已保存，可以正常使用本系统。"));
    _set_status(_steady_status());
}

void BrindleApp::_check_wipe_password_after_zodiac() {
    // Read here and captured by value, so the task does not touch the window from its own thread.
    const bool privacy = _privacy_wipe();
    api_worker::run_api_task(
        [privacy] {
            if (privacy) return true;
            ApiRequestOptions o;
            o.timeout = 15;
            const Json reply = session::get_client()->get(QStringLiteral("me.php"), o);
            return _setup_flags_from_reply(reply).wipe;
        },
        [this](bool wipe_set) {
            if (_session_ending) return;
            // The tabs are still locked from the zodiac gate at this point, so going from one gate
            // to the next leaves no gap in which they open.
            if (!wipe_set) {
                _enter_wipe_password_setup_mode();
                return;
            }
            _unlock_tabs();
            app_message::success(this, QStringLiteral("配置完成"), QStringLiteral("生肖与五行已保存，可以正常使用本系统。"));
            _set_status(_steady_status());
        },
        [this](std::exception_ptr) {
            // A failed question does not hold the user back. If the password is really missing, a
            // later heartbeat says so and opens the gate.
            _unlock_tabs();
            _set_status(_steady_status());
        },
        this);
}

void BrindleApp::_on_zodiac_mapping_ready(bool ready) {
    // The panel also reports saves made outside the setup; those must not trigger the follow-up
    // check.
    if (!ready || !_zodiac_setup_mode) return;
    // Cleared before the check, because _enter_wipe_password_setup_mode does nothing while this
    // flag is set.
    _zodiac_setup_mode = false;
    _check_wipe_password_after_zodiac();
}

void BrindleApp::_on_wipe_login_password_ready() {
    // Ends the re-entry that "cleared" began, then leaves the gate if one is open.
    _wipe_password_reenter = false;
    _leave_wipe_password_setup_mode();
}

// Between clearing the old password and saving the new one the server reports it as missing. The
// flag keeps a heartbeat in that time from locking the tabs under the user's hands.
void BrindleApp::_on_wipe_login_password_cleared() { _wipe_password_reenter = true; }

void BrindleApp::_on_wipe_login_password_reset_abandoned() {
    // The panel hidden by the close-down abandons nothing.
    if (_session_ending) return;
    // Nothing was saved, so the password really is missing now and the normal gate takes over.
    _wipe_password_reenter = false;
    _enter_wipe_password_setup_mode();
}

// ---- tabs, customers, clearing, re-login ----------------------------------------------

QWidget* BrindleApp::_tab_widget_of(int index) const { return tab_widget ? tab_widget->widget(index) : nullptr; }

void BrindleApp::_on_tab_changed(int index) {
    if (_gate_open() && index != _system_config_tab_index && index >= 0) {
        // Signals are blocked so that putting the page back does not call this method again.
        const bool was = tab_widget->blockSignals(true);
        tab_widget->setCurrentIndex(_system_config_tab_index);
        tab_widget->blockSignals(was);
        _set_status(_zodiac_setup_mode ? ZODIAC_GATE_STATUS : WIPE_GATE_STATUS);
        return;
    }
    QWidget* w = _tab_widget_of(index);
    // Told on every accepted change, before the early return, so the bet tab learns that it has
    // been left as well.
    bet_tab->set_main_tab_active(w && w == bet_tab->widget());
    if (!w) return;
    if (w == bet_tab->widget()) {
        // The cache goes first, or the refresh below could be answered from the old list.
        bet_tab->customers().invalidate_cache();
        bet_tab->refresh_keywords(false);
        bet_tab->refresh_customers(true, {});
    } else if (w == customers_tab->widget()) {
        customers_tab->refresh(true, true);
    } else if (w == bets_tab->widget()) {
        bets_tab->on_tab_activated();
    } else if (w == reconcile_tab->widget()) {
        reconcile_tab->on_tab_activated();
    } else if (w == system_config_tab) {
        system_config_tab->on_tab_activated();
    }
}

void BrindleApp::_on_customers_changed(const QString& source) {
    // Both services keep a cache of their own, so both are emptied before either list is read
    // again.
    bet_tab->customers().invalidate_cache();
    customers_tab->service().invalidate_cache();
    // A change the outbox holds shows from the local copy at once; the
    // notice of its delivery brings each list its one listing.
    const bool held = source != QLatin1String("outbox") && customer_service::_local_store_open();
    // The tab that made the change is left out here and below; other sources, such as "outbox",
    // refresh both lists.
    if (source != QLatin1String("customers")) {
        if (auto* tab = dynamic_cast<CustomersTab*>(customers_tab))
            tab->refresh_after_change(true, held);
        else
            customers_tab->refresh(true, true);
    }
    if (source != QLatin1String("bet")) {
        // The local refresh belongs to the concrete BetTab; a tab from another factory gets the
        // ordinary refresh.
        auto* entry = dynamic_cast<BetTab*>(bet_tab);
        if (held && entry)
            entry->refresh_customers_from_local_copy();
        else
            bet_tab->refresh_customers(true, {});
    }
}

void BrindleApp::_clear_business_data() {
    QPointer<BrindleApp> self(this);
    // The callback brings the other tabs up to date after the clearing. It may come after the
    // window is gone, hence the weak pointer.
    bets_tab->clear_data([self] {
        if (self) reported("after clearing", [&] { self->_refresh_ui_after_clear_data(); });
    });
}

void BrindleApp::_refresh_ui_after_clear_data() {
    bet_tab->refresh_recent_bets(true, true, false, {});
    results_tab->refresh_history(1, false, {});
    reconcile_tab->refresh_if_needed(true);
}

void BrindleApp::_begin_session_end() {
    // Can be reached from several ends, such as a password change, a lost session and the close
    // itself; the first one counts. It sets the flag and stops the poll but does not close the
    // window.
    if (_session_ending) return;
    _session_ending = true;
    if (_session_timer) _session_timer->stop();
}

void BrindleApp::request_relogin() {
    _begin_session_end();
    // Set before close(), which runs closeEvent before it returns.
    _relogin_after_close = true;
    close();
}

void BrindleApp::_after_password_changed() { request_relogin(); }

// ---- heartbeat ------------------------------------------------------------------

void BrindleApp::_check_session_alive() {
    // One request at a time, and none once the session ends. Both reply handlers clear the busy
    // flag as their first step; otherwise a single failure would stop the heartbeat for good.
    if (_session_check_busy || _session_ended || _session_ending) return;
    _session_check_busy = true;
    api_worker::run_api_task([] { return session::get_client()->me(); },
                             [this](Json info) { reported("heartbeat reply", [&] { _heartbeat_ok(info); }); },
                             [this](std::exception_ptr e) { reported("heartbeat failure", [&] { _heartbeat_err(e); }); },
                             this);
}

void BrindleApp::_register_outbox_handlers() {
    // Called at construction, by the queue notice and at each good heartbeat. The handlers are
    // replaced each time, so the window that called last gets the reports.
    QPointer<BrindleApp> self(this);
    outbox_worker::set_status_handler(
        [self](const QString& text) {
            if (self) reported("outbox status", [&] { self->_on_outbox_status(text); });
        },
        this);
    outbox_worker::set_bet_synced_handler(
        [self] {
            if (self) self->_on_bet_outbox_synced();
        },
        this);
    outbox_worker::set_settled_domains_handler(
        [self](const std::vector<std::string>& domains) {
            if (self) self->_on_outbox_settled(domains);
        },
        this);
}

void BrindleApp::_heartbeat_ok(const Json& info) {
    _session_check_busy = false;
    if (_session_ending) return;
    // Any reply proves that the server is reachable, so this comes before the content is looked
    // at.
    _set_network_offline(false);
    if (info.is_object()) {
        const Json& rev = values::get(info, "keyword_revision");
        // A missing or empty revision is passed on as empty text, which the callee ignores.
        _sync_keywords_if_server_changed(values::truthy(rev) ? values::qtext_form(rev) : QString());
    }
    quietly([&] {
        _register_outbox_handlers();
        // The heartbeat also drives the outbox: each good one starts a pass, so queued writes go
        // out without the user's doing.
        outbox_worker::kick_outbox_async(this);
    });
    // The wipe gate follows the server both ways: it closes when the password has been set,
    // perhaps by an admin elsewhere, and opens when the reply says outright that it is missing. A
    // reply without the key changes nothing.
    if (!info.is_object() || _privacy_wipe()) return;
    if (_wipe_password_setup_mode && values::truthy_at(info, "wipe_login_password_ready")) {
        _leave_wipe_password_setup_mode();
    } else if (info.contains("wipe_login_password_ready") && !values::truthy(info["wipe_login_password_ready"]) &&
               !_zodiac_setup_mode && !_wipe_password_setup_mode && !_wipe_password_reenter) {
        _enter_wipe_password_setup_mode();
    }
    _offer_optional_beta_update(info);
}

void BrindleApp::_end_session_on_server() {
    if (_session_timer) _session_timer->stop();
    // The logout needs the client, so it is taken and used before the session is cleared.
    _logout_client_before_clear(_take_client_for_logout());
    session::clear_session();
}

void BrindleApp::_heartbeat_err(std::exception_ptr exc) {
    _session_check_busy = false;
    // A reply to a heartbeat sent before the session began to end (after a
    // password change its token is gone: a 401 that is no news).
    if (_session_ending) return;
    try {
        std::rethrow_exception(exc);
    } catch (const ApiError& e) {
        const QString code = e.code();
        if (code == QLatin1String("FORCE_UPDATE")) {
            // Marked as ended before the update prompt, so that no heartbeat runs while it is
            // open.
            _session_ended = true;
            _begin_session_end();
            _end_session_on_server();
            update_dialog::prompt_force_update_from_error(exc, this);
            return;
        }
        if (code == QLatin1String("ZODIAC_NOT_CONFIGURED")) {
            if (!_zodiac_setup_mode) _enter_zodiac_setup_mode();
            return;
        }
        // Sorts what is left. SESSION_INVALID, or a 401 with any other code, falls through to the
        // end of the session. Of the rest, a network error or one without a code marks the window
        // offline; a 500 with a code of its own changes nothing.
        if (code != QLatin1String("SESSION_INVALID")) {
            if (e.status() != 401) {
                if (customer_service::_is_network_api_error(e) || code.isEmpty()) _set_network_offline(true);
                return;
            }
        }
    } catch (...) {
        return;
    }
    // The user is told once, even if another reply has ended the session already.
    if (_session_ended) return;
    _session_ended = true;
    // Its own notice ("登录已失效") is the last one: nothing is reloaded
    // under the dead token when the offline mark comes off.
    _begin_session_end();
    _set_network_offline(false);
    _end_session_on_server();
    QPointer<BrindleApp> self(this);
    // The update check comes first; its continuation shows the "login lost" alert and then closes
    // the window.
    update_dialog::try_prompt_force_update_after_kick(this, [self] {
        if (self) reported("session lost", [&] { self->_after_update_check(); });
    });
}

void BrindleApp::_after_update_check() {
    // No live exception is at hand in this continuation, so a bare 401 is made up to get the
    // standard text.
    app_message::alert(this, QStringLiteral("登录已失效"),
                       _session_invalid_message(std::make_exception_ptr(ApiError(QString(), 401)),
                                                QStringLiteral("SESSION_INVALID")));
    request_relogin();
}

QString BrindleApp::_session_invalid_message(std::exception_ptr exc, const QString& code) {
    QString resolved = code;
    const ApiError* api = nullptr;
    // Holds a copy, because the caught reference ends with its catch block and the error is still
    // read below.
    std::optional<ApiError> held;
    try {
        if (exc) std::rethrow_exception(exc);
    } catch (const ApiError& e) {
        held = e;
        api = &*held;
    } catch (...) {
    }
    if (api) {
        if (resolved.isEmpty()) resolved = api->code();
        // A 401 without a code is taken for an invalid session. A 401 with another code keeps its
        // own message, and an exception that is no ApiError gets the general text.
        if ((resolved.isEmpty() || resolved == QLatin1String("SESSION_INVALID")) && api->status() == 401)
            resolved = QStringLiteral("SESSION_INVALID");
    }
    if (resolved == QLatin1String("SESSION_INVALID")) return SESSION_INVALID_TEXT;
    if (api && !api->message().isEmpty()) return api->message();
    return QStringLiteral("登录已过期，请重新登录。");
}

void BrindleApp::_offer_optional_beta_update(const Json& info) {
    // The prompt may run its own event loop, in which heartbeats go on; the flag keeps them from
    // opening a second one.
    if (_session_ending || _gate_open() || _optional_beta_prompting) return;
    const Json& update = values::get(info, "optional_update");
    if (!update.is_object()) return;
    _optional_beta_prompting = true;
    QPointer<BrindleApp> self(this);
    try {
        update_dialog::offer_optional_beta_update(update, this);
    } catch (...) {
        // The window may have been destroyed during the prompt, so the member is touched only if
        // `self` still holds. The exception goes on to the caller's guard.
        if (self) _optional_beta_prompting = false;
        throw;
    }
    if (self) _optional_beta_prompting = false;
}

void BrindleApp::note_keyword_server_revision(const QString& revision) {
    const QString r = revision.trimmed();
    // Lets others record the revision they have just loaded, so that the next heartbeat does not
    // reload the same keywords.
    if (!r.isEmpty()) _keyword_server_revision = r;
}

void BrindleApp::_sync_keywords_if_server_changed(const QString& revision) {
    const QString r = revision.trimmed();
    if (r.isEmpty()) return;
    const QString prev = _keyword_server_revision;
    // The first revision seen is only a starting point, since start-up loads the keywords itself.
    // With "7" stored, a later "8" causes a reload and another "7" does not.
    if (prev.isEmpty()) {
        _keyword_server_revision = r;
        return;
    }
    if (r == prev) return;
    _keyword_server_revision = r;
    quietly([&] { bet_tab->refresh_keywords(true); });
}

// ---- flush, outbox hooks, logout, close-down -----------------------------------------

void BrindleApp::_flush_local_store() {
    // One flush at a time. The flag is cleared in the callback, or in the catch below when the
    // flush could not even be started.
    if (_local_flush_busy) return;
    if (!local_store::is_open()) return;
    _local_flush_busy = true;
    try {
        QPointer<BrindleApp> self(this);
        ui_io::flush_local_store_async(this, [self] {
            if (!self) return;
            self->_local_flush_busy = false;
            // Each finished flush is also the test whether saving works again.
            self->_say_if_saving_again();
        });
    } catch (...) {
        _local_flush_busy = false;
    }
}

void BrindleApp::_tell_save_problem(const std::string& why) {
    // A session's last seal may fail as it ends: no notice opens then.
    if (_session_ending || _session_ended) return;
    // Remembers that the user was told; the retry timer and the "saved again" notice both depend
    // on it.
    _save_notice_shown = true;
    // A refused order was not queued: the notice says so beside the words
    // for what waits, so that "自动继续" is never read as the order's fate.
    const QString text = store_save_words::for_text(why) +
                         QStringLiteral("\n提示“下单失败”的订单没有记下，能保存后请重新提交；"
                                        "待写入的订单和修改暂不发送，能保存后自动继续。");
    app_message::notice(this, QStringLiteral("warning"), QStringLiteral("本地数据无法保存"), text);
    if (_save_retry_timer && !_save_retry_timer->isActive()) _save_retry_timer->start();
}

void BrindleApp::_retry_saving() {
    // The timer stops itself on the first tick on which there is nothing left to retry.
    if (!_save_notice_shown || _session_ending) {
        if (_save_retry_timer) _save_retry_timer->stop();
        return;
    }
    // Only starts the flush; its outcome comes through the callback to _say_if_saving_again.
    _flush_local_store();
}

void BrindleApp::_say_if_saving_again() {
    if (!_save_notice_shown || _session_ending || _session_ended) return;
    // While the store still reports a problem the notice stands and the timer goes on.
    if (local_store::save_problem()) return;
    // Cleared before the notice opens, so that a flush that ends meanwhile does not announce it
    // twice.
    _save_notice_shown = false;
    if (_save_retry_timer) _save_retry_timer->stop();
    quietly([&] {
        app_message::notice(this, QStringLiteral("success"), QStringLiteral("本地数据已恢复保存"),
                            QStringLiteral("本地数据已能正常保存到磁盘，待写入的订单和修改继续发送。"),
                            _SAVED_AGAIN_NOTICE_MS);
    });
    // Offline, the failure text sits in the stored status and not in the label, so both places are
    // looked at.
    if (label_status->text().startsWith(SAVE_FAILS_STATUS_PREFIX) ||
        _status_before_offline.startsWith(SAVE_FAILS_STATUS_PREFIX))
        _set_status(QStringLiteral("本地数据已恢复保存"));
    // What waited for the disk goes now, not after the failing passes' pause.
    quietly([&] {
        outbox_worker::reset_retry_spacing();
        outbox_worker::kick_outbox_async(this);
    });
}

void BrindleApp::_on_outbox_status(const QString& text) {
    // A pass's end may have sealed the store: said before its words are read.
    _say_if_saving_again();
    const bool saving_fails = local_store::save_problem().has_value();
    const QString shown = _outbox_status_text(text, saving_fails);
    // A pass that broke off says nothing new of what waits: the steady line stays.
    const QString current = _network_offline ? _status_before_offline : label_status->text();
    if (saving_fails && shown.startsWith(SAVE_FAILS_STATUS_PREFIX) && current.startsWith(SAVE_FAILS_STATUS_PREFIX) &&
        text.startsWith(QStringLiteral("写入中断：")))
        return;
    // Kept for _steady_status, so that later steps which reset the line show the queue's words
    // again.
    _queue_words = shown;
    _set_status(shown);
}

void BrindleApp::_notify_offline_queue() {
    quietly([&] {
        _register_outbox_handlers();
        // Unconfirmed and refused writes are not unsent: each counted apart.
        const std::string text = repository::offline_queue_text(repository::offline_queue_counts());
        // An empty text means an empty queue; the status line is then left alone and no pass is
        // started.
        if (!text.empty()) {
            _queue_words = QString::fromStdString(text);
            _set_status(_queue_words);
            outbox_worker::kick_outbox_async(this);
        }
    });
}

void BrindleApp::_on_bet_outbox_synced() {
    // Guarded apart from the next line, so a failed reload does not keep the risk monitor from
    // being refreshed.
    quietly([&] { bet_tab->reload_recent_bets_from_server(true); });
    quietly([&] { bet_tab->_refresh_risk_monitor_if_visible(); });
}

void BrindleApp::_on_outbox_settled(const std::vector<std::string>& domains) {
    // Orders have their own notice (_on_bet_outbox_synced); odds are read
    // afresh, queued saves over them, whenever an odds pop-up opens.
    for (const std::string& domain : domains)
        if (domain == outbox_payloads::kCustomer)
            quietly([&] { _on_customers_changed(QStringLiteral("outbox")); });
}

std::shared_ptr<ApiClient> BrindleApp::_take_client_for_logout() {
    try {
        // A session without a client must not disturb the close-down: a throw here becomes a null
        // pointer, which the logout skips.
        return session::get_client();
    } catch (...) {
        return nullptr;
    }
}

void BrindleApp::_logout_client_before_clear(const std::shared_ptr<ApiClient>& client) {
    if (!client) return;
    try {
        // Waits for the logout while the window goes on handling events, so other handlers can run
        // during the call. The wait has its own limit, so an unreachable server does not hold the
        // window open for long.
        ui_io::run_io_with_events(
            [client] {
                // A refused logout is ignored right here, so the outer catch is left for failures
                // of the waiting itself.
                try {
                    client->logout();
                } catch (...) {
                }
            },
            _LOGOUT_WAIT_MS);
    } catch (...) {
        // The client is safe to use from two threads; the second attempt is
        // bounded by its own time-outs.
        quietly([&] { client->logout(); });
    }
}

void BrindleApp::closeEvent(QCloseEvent* event) {
    if (_closing) {
        // A second close while the first one waits in its nested loops.
        event->ignore();
        return;
    }
    // Set before anything that runs an event loop, and not cleared again: this close is accepted
    // in the end.
    _closing = true;
    // Before the first wait below, so that no heartbeat or setup prompt starts up in it.
    _begin_session_end();
    quietly([&] { display_scale::save_window_geometry(this); });
    // Both timers stop before the store is closed, so that no flush of theirs is started during
    // the close-down.
    if (_local_flush_timer) _local_flush_timer->stop();
    if (_save_retry_timer) _save_retry_timer->stop();
    // Before the logout: the configuration edits of the last moments.
    quietly([&] {
        if (system_config_tab) system_config_tab->flush_pending_saves();
    });
    quietly([&] {
        // Closes the store for this session off the window's thread, with the time limit that
        // comes with the hook. It runs after the pending edits were flushed, because those may
        // still have to be written.
        const session::Hooks h = session::hooks();
        if (h.close_for_session)
            ui_io::run_io_with_events([close = h.close_for_session] { close(); }, h.store_timeout_ms);
    });
    quietly([] { FloatingPanel::_on_application_quit(); });
    quietly([&] {
        if (!bet_tab) return;
        const main_tabs::BetTabPopups p = bet_tab->popups();
        // Some pop-ups are windows of their own and would stay on screen. The pointers are weak,
        // so those already destroyed are skipped.
        for (const QPointer<QWidget>& w : {p.undo_popup, p.edit_popup, p.detail_popup, p.multi_popup,
                                           p.error_prone_popup, p.quick_select, p.risk_monitor_popup})
            if (w) w->hide();
    });
    // Late on purpose: the edits flushed above may still need the signed-in client.
    _logout_client_before_clear(_take_client_for_logout());
    quietly([] { session::clear_session(false); });
    // Reached even when steps above failed, since each has its own guard; the window does close.
    event->accept();
}
