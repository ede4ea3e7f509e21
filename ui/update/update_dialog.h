// The update dialog and the four moments that may open it: the check at the
// login window's first showing, a forced update reported by a request, the
// check after the server ended the session, and the test release the
// heartbeat offers.
//
// Every path ends in one of three ways: nothing is shown; the user postpones
// and the program goes on; or the program ends with exit status 0.
#pragma once

#include "services/update_service.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace update_dialog {

using Json = nlohmann::ordered_json;

// Code points of the version a window shows (the server's text).
inline constexpr int VERSION_CHARS = 40;

// Ends the program at once with `code`. A local store that is still open is
// sealed and closed first (bounded like the window's close-down), so orders
// queued since the last flush survive. In the program this never returns.
void end_program(int code = 0);

// Test seam: replaces the process end of end_program (the store is still
// closed first). With a replacement, end_program returns and the callers
// leave their dialogs as the ended program would have. Null restores.
using ExitFn = std::function<void(int code)>;
void set_exit_for_tests(ExitFn fn);

// Test seam: replaces update_service::perform_update on the download worker.
using PerformFn = std::function<void(const Json& info, const update_service::ProgressCb& progress_cb)>;
void set_perform_update_for_tests(PerformFn fn);

}  // namespace update_dialog

// Carries download progress from the worker thread to the dialog: the
// bridge lives on the GUI thread, so each emission on the worker is queued.
// 64-bit: packages above 2 GiB, and done × 100 above 2^31.
class _UpdateProgressBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void progress(qint64 done, qint64 total);
};

// One update offer: versions, release notes, "稍后", "立即更新" and "退出".
// The only place of the program that uses a standard message box.
class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdateDialog(const update_dialog::Json& info, QWidget* parent = nullptr);
    ~UpdateDialog() override;

    void _start_update();
    void _exit_app();
    void _on_download_progress(qint64 done, qint64 total);

    // Percent shown for (done, total) with total > 0: truncated, capped at 100.
    static int _percent(qint64 done, qint64 total);

    update_dialog::Json _info;
    bool _force = false;
    bool _updating = false;
    // end_program was reached (only tests ever see the dialog afterwards).
    bool _program_ended = false;
    // The prompt has let go of the dialog while a download still runs: it is
    // deleted once the download has reported back.
    bool _delete_when_done = false;

    QLabel* _kicked_notice = nullptr;  // only in the signed-out variant
    QLabel* _versions = nullptr;
    QPlainTextEdit* _notes = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _status = nullptr;
    QPushButton* _btn_later = nullptr;
    QPushButton* _btn_update = nullptr;
    QPushButton* _btn_exit = nullptr;
    _UpdateProgressBridge* _progress_bridge = nullptr;

private:
    struct BridgeSlot {
        std::mutex mu;
        _UpdateProgressBridge* bridge = nullptr;
    };
    std::shared_ptr<BridgeSlot> _bridge_slot;

    void _end_program();
    void _on_update_failed(std::exception_ptr error);
};

namespace update_dialog {

// ---- the four entry points (GUI thread) -------------------------------------

// Starts the background update check once the login window is up; returns
// at once. A failed check is dropped without a trace.
void schedule_startup_update_check(QWidget* parent = nullptr);

// Offers the heartbeat's test release once per run (returns when the dialog
// has closed, or at once when nothing is offered).
void offer_optional_beta_update(const Json& info, QWidget* parent = nullptr);

// False unless the error is an ApiError with code "FORCE_UPDATE"; otherwise
// the forced dialog runs and the program ends (the function does not return).
bool prompt_force_update_from_error(const std::exception& exc, QWidget* parent = nullptr);
bool prompt_force_update_from_error(const std::exception_ptr& exc, QWidget* parent = nullptr);

// After the server ended the session: checks for a forced update (8 s) in the
// background, owned by `parent`. A forced update runs the signed-out dialog
// and ends the program; otherwise `on_skip` runs. Returns at once.
void try_prompt_force_update_after_kick(QWidget* parent = nullptr, std::function<void()> on_skip = {});

// ---- parts, open to tests -----------------------------------------------------

inline constexpr int STARTUP_CHECK_TIMEOUT_S = 12;
inline constexpr int KICK_CHECK_TIMEOUT_S = 8;

bool _should_offer_update(const Json& result);
void _remember_optional_beta(const Json& result);
// False only when a forced update was refused.
bool _offer_update(const Json& result, QWidget* parent);
// The widget while it exists, else null.
QWidget* _live_widget(const QPointer<QWidget>& widget);
// Test-release versions offered as optional updates in this run.
QSet<QString>& _seen_optional_beta();

}  // namespace update_dialog
