#include "ui/tabs/operators/operator_management_dialog.h"

#include "services/api_worker.h"
#include "ui/panels/app_message.h"
#include "services/reply_bounds.h"
#include "ui/look/styles.h"
#include "ui/rules/table_fill.h"
#include "ui/widgets/rest_note.h"
#include "ui/tabs/operators/create_operator_dialog.h"
#include "ui/tabs/operators/panel_parts.h"
#include "ui/tabs/operators/reset_operator_password_dialog.h"

#include <QAbstractItemView>
#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QPushButton* action_btn(const QString& text, const QString& variant) {
    auto* b = new QPushButton(text);
    styles::ButtonOptions o;
    o.padding = QStringLiteral("2px 10px");
    o.radius = QStringLiteral("3px");
    styles::style_button(b, variant, o);
    b->setAutoDefault(false);
    b->setFixedHeight(26);
    return b;
}

}  // namespace

const QString OperatorManagementDialog::_TABLE_QSS = QStringLiteral(
    "QTableWidget { border: 1px solid #e5e7eb; border-radius: 6px; background: #ffffff;"
    " gridline-color: #f1f5f9; font-size: 10pt; }"
    " QTableWidget::item { padding: 4px 8px; }"
    " QTableWidget::item:selected { background: #eff6ff; color: #111827; }"
    " QHeaderView::section { background: #f8fafc; color: #475569; padding: 8px 10px; border: none;"
    " border-bottom: 1px solid #e5e7eb; font-weight: 600; font-size: 9pt; }");

OperatorManagementDialog::OperatorManagementDialog(QWidget* parent)
    : FloatingPanel(parent),
      _list_loads(
          this,
          [service = _service](const int&) {
              UserService s = service;
              return operator_text::bounded_list(s.list_operators());
          },
          [this](const int&, Json& reply) { _take_list(_list_seq, reply); },
          [this](const int&, std::exception_ptr e) { panel_parts::show_error(this, e); }) {
    setMinimumWidth(680);
    _root_layout->setContentsMargins(12, 12, 12, 12);
    _root_layout->setSpacing(10);
    _root_layout->addWidget(panel_parts::header(
        QStringLiteral("操作员管理"),
        QStringLiteral("font-weight: bold; font-size: 12pt; border: none; background: transparent;"),
        QMargins(10, 8, 8, 8), nullptr, &btn_close));

    auto* commands = new QHBoxLayout;
    commands->setSpacing(12);
    commands->addStretch();
    _btn_new = panel_parts::button(QStringLiteral("新建操作员"), QStringLiteral("primary"), QStringLiteral("6px 16px"), true);
    commands->addWidget(_btn_new);
    _root_layout->addLayout(commands);

    _table = new QTableWidget(0, 5);
    _table->setStyleSheet(_TABLE_QSS);
    _table->setHorizontalHeaderLabels({QStringLiteral("用户名"), QStringLiteral("角色"), QStringLiteral("状态"),
                                       QStringLiteral("最后登录"), QStringLiteral("操作")});
    QHeaderView* h = _table->horizontalHeader();
    h->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int c = 1; c <= 3; ++c) h->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    h->setSectionResizeMode(4, QHeaderView::Fixed);
    _table->setColumnWidth(4, 220);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setShowGrid(false);
    _table->verticalHeader()->hide();
    _table->setAlternatingRowColors(true);
    _table->setMinimumHeight(300);
    _root_layout->addWidget(_table, 1);
    _rest = rest_note::make();
    _root_layout->addWidget(_rest);

    auto* footer = new QHBoxLayout;
    footer->addStretch();
    btn_refresh = panel_parts::button(QStringLiteral("刷新"), QStringLiteral("secondary"), QStringLiteral("6px 16px"), false);
    btn_close_footer = panel_parts::button(QStringLiteral("关闭"), QStringLiteral("secondary"), QStringLiteral("6px 16px"), false);
    footer->addWidget(btn_refresh);
    footer->addWidget(btn_close_footer);
    _root_layout->addLayout(footer);

    _list_loads.on_started([this](const int&) { _list_seq = _begin_request(); });
    _create_dialog = new CreateOperatorDialog(this, [this](const Json& r) { _on_operator_created(r); });
    _reset_pwd_dialog = new ResetOperatorPasswordDialog(this, [this](const Json& r) { _on_password_reset(r); });

    connect(btn_close, &QPushButton::clicked, this, &QWidget::hide);
    connect(btn_close_footer, &QPushButton::clicked, this, &QWidget::hide);
    connect(btn_refresh, &QPushButton::clicked, this, [this] { _reload(); });
    connect(_btn_new, &QPushButton::clicked, this, [this] { _open_create_dialog(); });
}

void OperatorManagementDialog::open_dialog() {
    show_centered_with_size(720, 480, parentWidget());
    _reload();
}

bool OperatorManagementDialog::_take_list(long long seq, const Json& reply) {
    if (seq < _shown_seq) return false;
    _shown_seq = seq;
    _operators = operator_text::read_operators(reply);
    _fill_table();
    rest_note::show_rest(_rest, reply_bounds::left_out(reply));
    return true;
}

void OperatorManagementDialog::_reload() {
    if (_changes_running > 0) {
        _reload_after_change = true;
        return;
    }
    _list_loads.request(0);
}

void OperatorManagementDialog::_open_create_dialog() { _create_dialog->open_dialog(); }

void OperatorManagementDialog::_on_operator_created(const Json& reply) { _take_list(_begin_request(), reply); }

void OperatorManagementDialog::_on_password_reset(const Json& reply) { _take_list(_begin_request(), reply); }

void OperatorManagementDialog::_open_reset_password(long long user_id, const QString& username, bool is_admin) {
    _reset_pwd_dialog->open_for_user(user_id, username, is_admin);
}

void OperatorManagementDialog::_set_status(long long user_id, const QString& status) {
    const QString label = status == QLatin1String("active") ? QStringLiteral("启用") : QStringLiteral("禁用");
    QString name = QString::number(user_id);
    for (const auto& r : _operators)
        if (r.id == user_id) {
            name = r.username;
            break;
        }
    if (!_account_change.begin()) return;
    if (!app_message::confirm(this, QStringLiteral("确认"),
                              QStringLiteral("确定要") + label + QStringLiteral("操作员「") + name + QStringLiteral("」吗？"))) {
        _account_change.end();
        return;
    }
    _change_account(
        [service = _service, user_id, status]() mutable { return service.set_operator_status(Json(user_id), status); },
        QStringLiteral("已") + label);
}

void OperatorManagementDialog::_delete(long long user_id, const QString& username) {
    if (!_account_change.begin()) return;
    if (!app_message::confirm(this, QStringLiteral("删除操作员"),
                              QStringLiteral("确定删除操作员「") + username + QStringLiteral("」？此操作不可恢复。"))) {
        _account_change.end();
        return;
    }
    _change_account([service = _service, user_id]() mutable { return service.delete_operator(Json(user_id)); },
                    QStringLiteral("已删除"));
}

void OperatorManagementDialog::_change_account(std::function<Json()> work, const QString& done_text) {
    const long long seq = _begin_request();
    ++_changes_running;
    auto ended = [this] {
        _account_change.end();
        if (--_changes_running > 0 || !_reload_after_change) return;
        _reload_after_change = false;
        _list_loads.request(0);
    };
    api_worker::run_api_task(
        [work = std::move(work)] { return operator_text::bounded_list(work()); },
        [this, seq, done_text, ended](Json reply) {
            struct End {
                std::function<void()> f;
                ~End() { f(); }
            } end{ended};
            app_message::success(this, QStringLiteral("完成"), operator_text::reply_message_or(reply, done_text));
            _take_list(seq, reply);
        },
        [this, ended](std::exception_ptr e) {
            struct End {
                std::function<void()> f;
                ~End() { f(); }
            } end{ended};
            panel_parts::show_error(this, e);
        },
        this);
}

QTableWidgetItem* OperatorManagementDialog::_cell_text(const QString& text, const QString& color) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    if (!color.isEmpty()) item->setForeground(QColor(color));
    return item;
}

void OperatorManagementDialog::_fill_table() {
    // Rows with their buttons go in a few a turn: each button parses its style sheet.
    const long long fill = ++_fill_seq;
    Json rows = Json::array();
    for (std::size_t i = 0; i < _operators.size(); ++i) rows.push_back(i);
    table_fill::Batches b;
    b.current = [this, fill] { return fill == _fill_seq; };
    b.add_row = [this](const Json& index, int row) {
        const auto& r = _operators[index.get<std::size_t>()];
        _table->setItem(row, 0, _cell_text(r.username));
        _table->setItem(row, 1, r.is_admin ? _cell_text(QStringLiteral("管理员"), QStringLiteral("#1d4ed8"))
                                           : _cell_text(QStringLiteral("操作员"), QStringLiteral("#64748b")));
        if (r.is_admin)
            _table->setItem(row, 2, _cell_text(QStringLiteral("—")));
        else if (r.status == QLatin1String("inactive"))
            _table->setItem(row, 2, _cell_text(QStringLiteral("禁用"), QStringLiteral("#b91c1c")));
        else
            _table->setItem(row, 2, _cell_text(QStringLiteral("启用"), QStringLiteral("#15803d")));
        _table->setItem(row, 3, _cell_text(operator_text::fmt_time(r.last_login)));
        _table->setCellWidget(row, 4, _build_actions(r.id, r.username, r.status, r.is_admin));
        _table->setRowHeight(row, 40);
    };
    table_fill::refill_in_batches(_table, std::move(rows), FILL_ROWS_PER_TURN, std::move(b));
}

QWidget* OperatorManagementDialog::_build_actions(long long uid, const QString& username, const QString& status,
                                                  bool is_admin) {
    auto* cell = new QWidget;
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(6);
    auto* pwd = action_btn(QStringLiteral("改密"), QStringLiteral("secondary"));
    connect(pwd, &QPushButton::clicked, this, [this, uid, username, is_admin] { _open_reset_password(uid, username, is_admin); });
    row->addWidget(pwd);
    if (!is_admin) {
        const bool active = status == QLatin1String("active");
        auto* state = action_btn(active ? QStringLiteral("禁用") : QStringLiteral("启用"),
                                 active ? QStringLiteral("secondary") : QStringLiteral("primary"));
        const QString target = active ? QStringLiteral("inactive") : QStringLiteral("active");
        connect(state, &QPushButton::clicked, this, [this, uid, target] { _set_status(uid, target); });
        row->addWidget(state);
        auto* del = action_btn(QStringLiteral("删除"), QStringLiteral("danger"));
        connect(del, &QPushButton::clicked, this, [this, uid, username] { _delete(uid, username); });
        row->addWidget(del);
    }
    row->addStretch();
    return cell;
}
