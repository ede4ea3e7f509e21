// The administrator's list of the office's accounts, with password resets,
// disabling, enabling, deleting and new operators.
#pragma once

#include "services/user_service.h"
#include "ui/screen_api/main_tabs.h"
#include "ui/rules/load_queue.h"
#include "ui/panels/floating_panel.h"
#include "ui/rules/request_once.h"
#include "ui/tabs/operators/operator_text.h"

#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

class CreateOperatorDialog;
class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class ResetOperatorPasswordDialog;

class OperatorManagementDialog : public FloatingPanel, public main_tabs::CornerDialogApi {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    static const QString _TABLE_QSS;

    explicit OperatorManagementDialog(QWidget* parent = nullptr);

    QWidget* widget() override { return this; }
    void open_dialog() override;
    void _reload();
    void _open_create_dialog();
    void _on_operator_created(const Json& reply);
    void _on_password_reset(const Json& reply);
    void _open_reset_password(long long user_id, const QString& username, bool is_admin);
    void _set_status(long long user_id, const QString& status);
    void _delete(long long user_id, const QString& username);
    // A change of one account whose reply carries the new list: a tip with the
    // reply's message (else `done_text`), then the list.
    void _change_account(std::function<Json()> work, const QString& done_text);
    void _fill_table();
    QWidget* _build_actions(long long uid, const QString& username, const QString& status, bool is_admin);
    static QTableWidgetItem* _cell_text(const QString& text, const QString& color = {});

    // Every list the server sends takes a number when its request starts (a
    // child dialog's reply when it arrives); only a list newer than the one
    // shown replaces it, so a slow earlier load cannot bring back a deleted
    // or disabled account.
    long long _begin_request() { return ++_request_seq; }
    bool _take_list(long long seq, const Json& reply);

    UserService _service;
    std::vector<operator_text::OperatorRecord> _operators;
    CreateOperatorDialog* _create_dialog = nullptr;
    ResetOperatorPasswordDialog* _reset_pwd_dialog = nullptr;
    QPushButton* _btn_new = nullptr;
    QPushButton* btn_refresh = nullptr;
    QPushButton* btn_close_footer = nullptr;
    QPushButton* btn_close = nullptr;
    QTableWidget* _table = nullptr;
    // Rows filled a turn; a newer fill stops an older one.
    static constexpr int FILL_ROWS_PER_TURN = 5;
    long long _fill_seq = 0;
    // "另有 N 项未显示" under the table when the server listed more.
    QLabel* _rest = nullptr;
    long long _request_seq = 0;
    long long _shown_seq = 0;
    // List reads, one at a time; the running one's number is taken as it is sent.
    load_queue::LoadQueue<int, Json> _list_loads;
    long long _list_seq = 0;
    // A reload asked while an account change runs goes after it, so it reads the changed list.
    int _changes_running = 0;
    bool _reload_after_change = false;
    // One enable, disable or delete at a time, from its question to its reply.
    RequestOnce _account_change;
};
