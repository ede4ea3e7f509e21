#include "ui/tabs/results/edit_draw_dialog.h"

#include "ui/panels/app_message.h"
#include "ui/look/styles.h"
#include "ui/rules/elided_text.h"
#include "ui/tabs/results/settlement_numbers_input.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString kIncomplete = QStringLiteral("请填写完整且有效的 7 个开奖号码（01-49，且不重复）");
}

EditDrawDialog::EditDrawDialog(QWidget* parent) : FloatingPanel(parent) {
    setMinimumWidth(520);
    _root_layout->setContentsMargins(10, 10, 10, 10);
    _root_layout->setSpacing(8);

    auto* header = new QWidget;
    header->setStyleSheet(styles::floating_layer_header_qss());
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(8, 6, 6, 6);
    _lbl_title = new QLabel(QStringLiteral("编辑开奖号码"));
    _lbl_title->setTextFormat(Qt::PlainText);
    _lbl_title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 11pt; border: none; background: transparent;"));
    hl->addWidget(_lbl_title);
    hl->addStretch();
    btn_close = new QPushButton(QStringLiteral("×"));
    styles::IconButtonOptions close_opts;
    close_opts.size = QSize(26, 26);
    styles::style_icon_button(btn_close, QStringLiteral("#6b7280"), close_opts);
    btn_close->setAutoDefault(false);
    connect(btn_close, &QPushButton::clicked, this, &QWidget::hide);
    hl->addWidget(btn_close);
    _root_layout->addWidget(header);

    _root_layout->addWidget(new QLabel(QStringLiteral("开奖号码 (前6个为正码，最后1个为特码)")));
    _numbers = new SettlementNumbersInput(nullptr, 52, 34);
    connect(_numbers, &SettlementNumbersInput::submit_requested, this, &EditDrawDialog::_on_submit);
    _root_layout->addWidget(_numbers);

    auto* footer = new QHBoxLayout;
    footer->addStretch();
    styles::ButtonOptions opts;
    opts.padding = QStringLiteral("4px 14px");
    btn_cancel = new QPushButton(QStringLiteral("取消"));
    styles::style_button(btn_cancel, QStringLiteral("secondary"), opts);
    btn_cancel->setAutoDefault(false);
    connect(btn_cancel, &QPushButton::clicked, this, &QWidget::hide);
    footer->addWidget(btn_cancel);
    btn_save = new QPushButton(QStringLiteral("保存并重新结算"));
    styles::style_button(btn_save, QStringLiteral("primary"), opts);
    btn_save->setDefault(true);
    connect(btn_save, &QPushButton::clicked, this, &EditDrawDialog::_on_submit);
    footer->addWidget(btn_save);
    _root_layout->addLayout(footer);
}

void EditDrawDialog::open_for_draw(long long draw_id, const QString& lottery_type, const QString& draw_date,
                                   const QStringList& numbers) {
    _draw_id = draw_id;
    _lottery_type = lottery_type;
    _draw_date = draw_date;
    // The server's texts may be of any length: the title keeps to the panel's
    // width (the whole in its tool tip), the save sends them whole.
    elided_text::set_label(_lbl_title, lottery_type + u' ' + draw_date, _TITLE_PX, QStringLiteral("编辑开奖 · "));
    _numbers->fill_numbers(numbers);
    show_centered();
    _numbers->focus_first();
}

void EditDrawDialog::_on_submit() {
    const auto nums = _numbers->collect_numbers();
    if (!nums) {
        app_message::warning(this, QStringLiteral("提示"), kIncomplete);
        return;
    }
    emit submitted(_draw_id, _lottery_type, _draw_date, *nums);
    hide();
}
