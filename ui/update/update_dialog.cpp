/*
 * Shows the update offer as a modal dialog, runs the download on a worker thread, and ends the
 * program when an update is installed or a forced one is refused. The entry points at the bottom
 * build a dialog from a JSON reply, run it modally, read its outcome flags and only then let go of
 * it. Download progress travels from the worker through a mutex-guarded slot to a bridge object,
 * whose signal moves the progress bar on the GUI thread. Versions already offered as optional beta
 * updates are kept in one process-wide set, so the startup check and the later offer do not repeat
 * each other.
 */
#include "ui/update/update_dialog.h"

#include "app/api_env.h"
#include "app/values.h"
#include "app/version.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/handover.h"
#include "services/reply_bounds.h"
#include "services/unicode_text.h"
#include "services/local_store.h"
#include "services/session.h"
#include "services/ui_io.h"
#include "ui/panels/floating_message.h"
#include "ui/rules/task_failure.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace update_dialog {

namespace {

// Guards the two replacements below. Readers copy the function under the lock and call the copy
// after releasing it, so a replacement may itself call the setters without deadlocking.
std::mutex g_seams_mu;
ExitFn g_exit_for_tests;
PerformFn g_perform_for_tests;

// A text key: missing or null is the empty text, anything else its text form.
QString text_at(const Json& info, const char* key) {
    const Json& v = values::get(info, key);
    if (v.is_null()) return {};
    return values::qtext_form(v);
}

bool truth_at(const Json& info, const char* key) { return values::truthy_at(info, key); }

// Runs the dialog modally (tests answer it through the modal hook).
int run_dialog(QDialog* dialog) {
    floating_message::_run_modal(dialog);
    return dialog->result();
}

// Lets go of a dialog after its modal run; one whose download is still
// running stays alive until the download reports back.
void dispose(UpdateDialog* dialog) {
    if (!dialog) return;
    if (dialog->_updating) {
        dialog->_delete_when_done = true;
        return;
    }
    delete dialog;
}

using task_failure::error_text;

}  // namespace

void set_exit_for_tests(ExitFn fn) {
    std::lock_guard lk(g_seams_mu);
    g_exit_for_tests = std::move(fn);
}

void set_perform_update_for_tests(PerformFn fn) {
    std::lock_guard lk(g_seams_mu);
    g_perform_for_tests = std::move(fn);
}

void end_program(int code) {
    // Sealing is what keeps orders queued since the last flush: the process
    // end below skips every destructor.
    try {
        // Runs before the replacement is looked up, so tests go through the store's closing as
        // well. The hook is copied into the closure, and an empty hook skips the step.
        if (local_store::is_open()) {
            const session::Hooks h = session::hooks();
            if (h.close_for_session) ui_io::run_io_with_events([close = h.close_for_session] { close(); },
                                                               h.store_timeout_ms);
        }
    } catch (...) {
        // The program ends all the same; a store that could not be sealed
        // keeps its last sealed state.
    }
    ExitFn fake;
    {
        std::lock_guard lk(g_seams_mu);
        fake = g_exit_for_tests;
    }
    if (fake) {
        fake(code);
        return;
    }
    // _Exit does not flush C streams, so buffered output would be lost without these two calls.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace update_dialog

using update_dialog::Json;

// Keeps its own copy of the reply, because the download reads it long after the caller's object
// may be gone. The widgets are built from that copy, and missing fields simply show as empty text.
UpdateDialog::UpdateDialog(const Json& info, QWidget* parent) : QDialog(parent), _info(info) {
    _force = update_dialog::truth_at(_info, "force_update");
    _updating = false;

    // Server texts: a version shows its start, the notes their first TEXT_CHARS.
    QString latest = reply_bounds::cut_text(update_dialog::text_at(_info, "latest_version"), update_dialog::VERSION_CHARS);
    // The suffix is appended after the cut, so even an overlong version keeps its beta mark. An
    // empty version gets no suffix, which would otherwise stand alone.
    if (update_dialog::text_at(_info, "channel") == QLatin1String("beta") && !latest.isEmpty())
        latest += QStringLiteral("（测试版）");
    const bool kicked = update_dialog::truth_at(_info, "kicked_for_update");
    setWindowTitle(kicked ? QStringLiteral("有新版本需要升级") : QStringLiteral("发现新版本 ") + latest);
    setMinimumWidth(420);

    auto* layout = new QVBoxLayout(this);
    if (kicked) {
        _kicked_notice = new QLabel(QStringLiteral("发现最新版本 ") + latest + QStringLiteral("，您已被下线。\n") +
                                    QStringLiteral("请升级至最新版本后重新登录。"));
        // A QLabel guesses the format by default, so markup inside the server's version text would
        // be rendered. Plain text shows it literally.
        _kicked_notice->setTextFormat(Qt::PlainText);
        _kicked_notice->setWordWrap(true);
        layout->addWidget(_kicked_notice);
    }
    _versions = new QLabel(QStringLiteral("当前版本：") + version::APP_VERSION + QStringLiteral("\n最新版本：") + latest);
    _versions->setTextFormat(Qt::PlainText);
    layout->addWidget(_versions);

    const QString notes = update_dialog::text_at(_info, "release_notes");
    QString shown_notes = notes.isEmpty() ? QStringLiteral("（无更新说明）") : reply_bounds::cut_text(notes, reply_bounds::TEXT_CHARS);
    // Measured on the uncut notes, since the shown text is already shortened here. The total is
    // counted in code points, not in QString's UTF-16 units: one emoji outside the basic plane
    // counts as 1, not 2.
    if (reply_bounds::longer_than(notes, reply_bounds::TEXT_CHARS))
        shown_notes += QStringLiteral("\n（更新说明共 %1 字，此处只显示前 %2 字）")
                           .arg(unicode_text::points(notes).size())
                           .arg(reply_bounds::TEXT_CHARS);
    _notes = new QPlainTextEdit(shown_notes);
    _notes->setReadOnly(true);
    _notes->setMaximumHeight(160);
    layout->addWidget(_notes);

    _progress = new QProgressBar;
    _progress->setVisible(false);
    layout->addWidget(_progress);
    _status = new QLabel;
    _status->setTextFormat(Qt::PlainText);
    layout->addWidget(_status);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    _btn_later = new QPushButton(QStringLiteral("稍后"));
    _btn_update = new QPushButton(QStringLiteral("立即更新"));
    _btn_exit = new QPushButton(QStringLiteral("退出"));
    buttons->addWidget(_btn_later);
    buttons->addWidget(_btn_update);
    buttons->addWidget(_btn_exit);
    layout->addLayout(buttons);

    connect(_btn_update, &QPushButton::clicked, this, [this] { _start_update(); });
    connect(_btn_later, &QPushButton::clicked, this, &QDialog::reject);
    connect(_btn_exit, &QPushButton::clicked, this, [this] { _exit_app(); });

    // A forced offer has no postponing button. If the dialog is still rejected in another way,
    // such as with Escape, its callers take that as a refusal and end the program.
    if (_force) {
        _btn_later->setVisible(false);
        setWindowFlag(Qt::WindowCloseButtonHint, false);
    }

    // The bridge is a child of the dialog and dies with it, while the slot is shared with the
    // worker and may outlive both. The worker therefore reaches the bridge only through the slot.
    _progress_bridge = new _UpdateProgressBridge(this);
    _bridge_slot = std::make_shared<BridgeSlot>();
    _bridge_slot->bridge = _progress_bridge;
    connect(_progress_bridge, &_UpdateProgressBridge::progress, this, &UpdateDialog::_on_download_progress);
}

// The flag is set before the call because a replaced process end returns here, and the prompt
// functions read it to avoid ending the program a second time.
void UpdateDialog::_end_program() {
    _program_ended = true;
    update_dialog::end_program(0);
    // Only with a test's replacement of the process end do we get here.
    if (isVisible()) reject();
}

void UpdateDialog::_exit_app() { _end_program(); }

// Starts one download at a time; a second call while one runs does nothing. The work function and
// its inputs are gathered here on the GUI thread, so the worker touches no dialog member.
void UpdateDialog::_start_update() {
    if (_updating) return;
    _updating = true;
    _btn_update->setEnabled(false);
    _btn_later->setEnabled(false);
    _progress->setRange(0, 100);
    _progress->setValue(0);
    _progress->setVisible(true);
    _status->setText(QStringLiteral("正在下载更新包…"));

    update_dialog::PerformFn perform;
    {
        std::lock_guard lk(update_dialog::g_seams_mu);
        perform = update_dialog::g_perform_for_tests;
    }
    if (!perform)
        perform = [](const Json& info, const update_service::ProgressCb& cb) { update_service::perform_update(info, cb); };

    // The worker only reports through the bridge (posted to the GUI thread,
    // emitted there), and only while the dialog (its parent) exists: a
    // parent window may take the dialog with it.
    auto slot = _bridge_slot;
    const Json info = _info;
    api_worker::run_api_task(
        [perform, info, slot] {
            perform(info, [slot](long long done, long long total) {
                // The destructor takes the same mutex, so the bridge cannot disappear between the
                // null check and the post. Once the dialog is gone the pointer is null and the
                // report is dropped.
                std::lock_guard lk(slot->mu);
                if (auto* bridge = slot->bridge)
                    handover::post(bridge, [bridge, done, total] {
                        emit bridge->progress(static_cast<qint64>(done), static_cast<qint64>(total));
                    });
            });
        },
        [this] {
            _status->setText(QStringLiteral("更新包已就绪，即将自动重新打开…"));
            // Accepting first hides the dialog and fixes its result as Accepted. In the other
            // order, a replaced process end would return to a visible dialog and reject it.
            accept();
            _end_program();
            if (_delete_when_done) deleteLater();
        },
        [this](std::exception_ptr error) { _on_update_failed(std::move(error)); }, this);
}

// Runs before the base classes delete the child bridge, and waits for a worker that is just
// posting. After this the worker finds null.
UpdateDialog::~UpdateDialog() {
    std::lock_guard lk(_bridge_slot->mu);
    _bridge_slot->bridge = nullptr;
}

// Puts the dialog back into its starting state so that the download can be tried again. The
// postponing button stays disabled for a forced update.
void UpdateDialog::_on_update_failed(std::exception_ptr error) {
    _updating = false;
    _btn_update->setEnabled(true);
    if (!_force) _btn_later->setEnabled(true);
    _progress->setVisible(false);
    _status->setText(QString());
    {
        // The box lives on the stack with the dialog as parent, so its scope closes before the
        // dialog may be scheduled for deletion.
        QMessageBox box(QMessageBox::Warning, version::APP_NAME,
                        QStringLiteral("更新失败：") + update_dialog::error_text(error), QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        floating_message::_run_modal(&box);
    }
    // Closed meanwhile: nobody holds the dialog any more.
    if (_delete_when_done) deleteLater();
}

// Truncation keeps 100 for a finished download: 199 of 200 gives 99. With 1,500,000,000 of
// 3,000,000,000 the product is 150,000,000,000, which fits in 64 bits, and the result is 50. Zero
// or negative input gives 0, and done above total gives 100.
int UpdateDialog::_percent(qint64 done, qint64 total) {
    if (total <= 0) return 0;
    if (done <= 0) return 0;
    if (done >= total) return 100;
    // done < total here; done × 100 is kept out of 64-bit overflow.
    if (total <= LLONG_MAX / 100) return static_cast<int>((done * 100) / total);
#if defined(__SIZEOF_INT128__)
    return static_cast<int>((static_cast<__int128>(done) * 100) / total);
#else
    return static_cast<int>(static_cast<long double>(done) * 100 / total);
#endif
}

void UpdateDialog::_on_download_progress(qint64 done, qint64 total) {
    // An equal minimum and maximum turn the bar into a busy indicator while the size is unknown.
    // The normal range is set again below, because a later report may carry a total.
    if (total <= 0) {
        _progress->setRange(0, 0);
        return;
    }
    _progress->setRange(0, 100);
    _progress->setValue(_percent(done, total));
}

namespace update_dialog {

// Filled by both the startup offer and offer_optional_beta_update. It has no lock, so it must stay
// on the GUI thread.
QSet<QString>& _seen_optional_beta() {
    static QSet<QString> seen;
    return seen;
}

QWidget* _live_widget(const QPointer<QWidget>& widget) { return widget.data(); }

// A reply without update_enabled offers nothing, whatever its other flags say. Otherwise either a
// newer version or falling below the minimum is enough.
bool _should_offer_update(const Json& result) {
    if (!truth_at(result, "update_enabled")) return false;
    return truth_at(result, "has_update") || truth_at(result, "below_min_version");
}

void _remember_optional_beta(const Json& result) {
    if (text_at(result, "channel") != QLatin1String("beta") || truth_at(result, "force_update")) return;
    const QString latest = text_at(result, "latest_version");
    if (!latest.isEmpty()) _seen_optional_beta().insert(latest);
}

// Returns whether the program may go on: true when nothing is offered, the update was accepted or
// an optional one was postponed. The version is remembered before the modal loop, since events
// handled inside that loop could otherwise offer it again.
bool _offer_update(const Json& result, QWidget* parent) {
    if (!_should_offer_update(result)) return true;
    _remember_optional_beta(result);
    QWidget* host = parent;
    if (!host && qApp) host = QApplication::activeWindow();
    auto* dlg = new UpdateDialog(result, host);
    const int outcome = run_dialog(dlg);
    // Must be read before dispose, which may delete the dialog.
    const bool ended = dlg->_program_ended;
    dispose(dlg);
    if (ended) return true;  // the program has ended (tests only get here)
    if (outcome == QDialog::Accepted) return true;
    return !truth_at(result, "force_update");
}

void schedule_startup_update_check(QWidget* parent) {
    // The window may be closed before the reply arrives. The guard then yields null, and
    // _offer_update falls back to the active window.
    QPointer<QWidget> guard(parent);
    api_worker::run_api_task(
        [] { return update_service::check_update_info(api_env::get_api_base(), STARTUP_CHECK_TIMEOUT_S); },
        [guard](Json reply) {
            if (!QCoreApplication::instance() || QCoreApplication::closingDown()) return;
            if (!_offer_update(reply, _live_widget(guard))) end_program(0);
        },
        [](std::exception_ptr) {}, nullptr);
}

void offer_optional_beta_update(const Json& info, QWidget* parent) {
    if (text_at(info, "channel") != QLatin1String("beta")) return;
    if (truth_at(info, "force_update") || !truth_at(info, "has_update")) return;
    const QString latest = text_at(info, "latest_version");
    if (latest.isEmpty() || _seen_optional_beta().contains(latest)) return;
    _seen_optional_beta().insert(latest);
    auto* dlg = new UpdateDialog(info, parent);
    run_dialog(dlg);
    dispose(dlg);
}

bool prompt_force_update_from_error(const std::exception& exc, QWidget* parent) {
    const auto* api = dynamic_cast<const ApiError*>(&exc);
    if (!api || api->code() != QLatin1String("FORCE_UPDATE")) return false;
    // Extra data that is not an object is replaced by an empty one, so the dialog still opens,
    // with an empty latest version and the placeholder for the notes. The flag is set regardless
    // of what the error carried.
    Json info = api->extra().is_object() ? api->extra() : Json::object();
    info["force_update"] = true;
    auto* dlg = new UpdateDialog(info, parent);
    run_dialog(dlg);
    const bool ended = dlg->_program_ended;
    dispose(dlg);
    // Closing the dialog without updating ends the program too.
    if (!ended) end_program(0);
    return true;
}

// Rethrowing recovers the concrete exception type for the overload above. An exception not derived
// from std::exception is swallowed and reported as not handled.
bool prompt_force_update_from_error(const std::exception_ptr& exc, QWidget* parent) {
    if (!exc) return false;
    try {
        std::rethrow_exception(exc);
    } catch (const std::exception& e) {
        return prompt_force_update_from_error(e, parent);
    } catch (...) {
    }
    return false;
}

void try_prompt_force_update_after_kick(QWidget* parent, std::function<void()> on_skip) {
    QPointer<QWidget> guard(parent);
    auto skip = [on_skip] {
        if (on_skip) on_skip();
    };
    api_worker::run_api_task(
        [] { return update_service::check_update_info(api_env::get_api_base(), KICK_CHECK_TIMEOUT_S); },
        [guard, skip](Json reply) {
            // Both conditions must hold: the update is forced, and there is a newer version or the
            // running one is below the minimum. A reply with force_update alone goes to the skip
            // path, as does a failed check.
            if (!truth_at(reply, "force_update")) return skip();
            if (!truth_at(reply, "has_update") && !truth_at(reply, "below_min_version")) return skip();
            // The copy is marked so that the dialog shows its signed-out title and notice.
            Json info = reply;
            info["force_update"] = true;
            info["kicked_for_update"] = true;
            auto* dlg = new UpdateDialog(info, guard.data());
            run_dialog(dlg);
            const bool ended = dlg->_program_ended;
            dispose(dlg);
            if (!ended) end_program(0);
        },
        [skip](std::exception_ptr) { skip(); }, parent);
}

}  // namespace update_dialog
