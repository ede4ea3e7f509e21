/*
 * Lists the segments of a parsed multi-part order in a table and offers to go on or cancel. The
 * constructor builds the widgets once, and set_segment_data refills them for each result, so it
 * should be called before the panel is shown for a new order. The list of missing customers
 * decides whether the warning appears and which of the two primary buttons is visible. Cancelling
 * and closing just hide the panel, which keeps its contents until the next refill.
 */
#include "ui/tabs/review/multi_segment_dialog.h"

#include "ui/rules/elided_text.h"

#include <QFontMetrics>
#include <QBrush>
#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "services/unicode_text.h"
#include "ui/look/styles.h"

namespace multi_segment_dialog {

QString content_preview(const QString& content) {
    QString t = content;
    // Line breaks become spaces so that a segment reads as one line in its cell; each still counts
    // as one character towards the limit.
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Counted in characters, not UTF-16 units: a name outside the BMP is one.
    const unicode_text::Points pts = unicode_text::points(t);
    // A text exactly at the limit is returned whole. A longer one is cut to the limit and then
    // gets three dots, so the result is three characters longer than the limit.
    if (int(pts.size()) <= _PREVIEW_MAX_CHARS) return t;
    return unicode_text::from_points(unicode_text::PointsView(pts).substr(0, _PREVIEW_MAX_CHARS)) +
           QStringLiteral("...");
}

}  // namespace multi_segment_dialog

MultiSegmentDialog::MultiSegmentDialog(QWidget* parent) : FloatingPanel(parent) {
    setMinimumSize(520, 360);
    resize(640, 420);
    _root_layout->setContentsMargins(16, 14, 16, 14);
    _root_layout->setSpacing(10);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("多段下单确认"), this);
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 12pt;"));
    header->addWidget(title);
    header->addStretch();
    _btn_close = new QPushButton(QStringLiteral("×"), this);
    styles::IconButtonOptions io;
    io.size = QSize(28, 28);
    styles::style_icon_button(_btn_close, QStringLiteral("#6b7280"), io);
    connect(_btn_close, &QPushButton::clicked, this, &QWidget::hide);
    header->addWidget(_btn_close);
    _root_layout->addLayout(header);

    _info = new QLabel(QStringLiteral("检测到多段下单格式，系统将按买家分段分别提交。"), this);
    _info->setWordWrap(true);
    _info->setTextFormat(Qt::PlainText);
    _info->setStyleSheet(QStringLiteral("color: #0d6efd; font-size: 10pt;"));
    _root_layout->addWidget(_info);

    _warn = new QLabel(this);
    _warn->setWordWrap(true);
    // Customer names are put into this label, and plain text keeps a name like "<b>" from being
    // read as markup. The line break in the message still works.
    _warn->setTextFormat(Qt::PlainText);
    _warn->setStyleSheet(
        QStringLiteral("color: #856404; background: #fff3cd; padding: 8px; border-radius: 4px;"));
    _warn->hide();
    _root_layout->addWidget(_warn);

    _table = new QTableWidget(0, 3, this);
    _table->setHorizontalHeaderLabels({QStringLiteral("买家姓名"), QStringLiteral("状态"), QStringLiteral("下单内容")});
    // The first two columns take the width of their contents and the third gets what is left.
    _table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    _table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    // The table is a display: typing into a cell would not change the stored segment data.
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->verticalHeader()->hide();
    // The panel's transparent background would otherwise show through the
    // header sections.
    _table->setStyleSheet(QStringLiteral(
        "QHeaderView::section { background: #f1f5f9; color: #374151; border: none;"
        " border-bottom: 1px solid #e2e8f0; padding: 4px 6px; font-weight: 600; }"));
    _root_layout->addWidget(_table, 1);

    auto* footer = new QHBoxLayout;
    footer->addStretch();
    _btn_cancel = new QPushButton(QStringLiteral("取消"), this);
    styles::ButtonOptions sec;
    sec.padding = QStringLiteral("8px 20px");
    styles::style_button(_btn_cancel, QStringLiteral("secondary"), sec);
    connect(_btn_cancel, &QPushButton::clicked, this, &QWidget::hide);
    footer->addWidget(_btn_cancel);
    styles::ButtonOptions pri;
    pri.padding = QStringLiteral("8px 20px");
    pri.bold = true;
    _btn_create = new QPushButton(QStringLiteral("新建并继续"), this);
    styles::style_button(_btn_create, QStringLiteral("primary"), pri);
    connect(_btn_create, &QPushButton::clicked, this, &MultiSegmentDialog::create_and_submit);
    // Hidden from the start, like the warning, which matches the state for a result without
    // missing customers.
    _btn_create->hide();
    footer->addWidget(_btn_create);
    _btn_ok = new QPushButton(QStringLiteral("确认提交"), this);
    styles::style_button(_btn_ok, QStringLiteral("primary"), pri);
    connect(_btn_ok, &QPushButton::clicked, this, &MultiSegmentDialog::confirm_submit);
    footer->addWidget(_btn_ok);
    _root_layout->addLayout(footer);
}

void MultiSegmentDialog::set_segment_data(const multi_segment::MultiSegmentResult& data, const QString& role) {
    _segment_data = data;
    // The role word is built into the labels, so 买家 gives the heading 买家姓名 and 未指定买家 for a segment
    // without a name.
    _info->setText(QStringLiteral("检测到多段下单格式，系统将按") + role + QStringLiteral("分段分别提交。"));
    _table->setHorizontalHeaderLabels({role + QStringLiteral("姓名"), QStringLiteral("状态"), QStringLiteral("下单内容")});
    // An absent list is treated like an empty one: nothing has to be created.
    const QStringList missing = data.missing_customers.value_or(QStringList());
    if (missing.isEmpty()) {
        _warn->hide();
        _btn_create->hide();
        _btn_ok->show();
    } else {
        // Names are joined with 、, so 甲 and 乙 appear as 甲、乙 on the first line, followed by the
        // hint on a second line.
        _warn->setText(QStringLiteral("需要新建以下") + role + QStringLiteral("：") + missing.join(QStringLiteral("、")) +
                       QStringLiteral("\n点击「新建并继续」将自动创建这些") + role);
        _warn->show();
        // Both branches set the warning and both buttons, because the previous result may have
        // left them in the opposite state.
        _btn_create->show();
        _btn_ok->hide();
    }
    const auto& segs = data.segments;
    // Rows that survive from an earlier result keep their old items here. The loop sets all three
    // cells of each row, and setItem deletes the item it replaces.
    _table->setRowCount(int(segs.size()));
    for (int r = 0; r < int(segs.size()); ++r) {
        const auto& seg = segs[size_t(r)];
        const QString name = seg.customer_name.value_or(QString());
        auto* status = new QTableWidgetItem;
        // A segment without a name is not marked as needing creation; it is shown as using the
        // current selection.
        if (!name.isEmpty()) {
            auto* name_item = new QTableWidgetItem(name);
            // The name column fits its contents: a long name is cut, the status column stays in view.
            const QFontMetrics fm(_table->font());
            // The limit is the width of twelve Chinese characters measured in the table's own
            // font, so it follows a change of font size.
            elided_text::bound_cell(name_item, fm, fm.horizontalAdvance(QString(12, QChar(0x6C49))));
            _table->setItem(r, 0, name_item);
            // The status comes from the segment itself, while the warning and buttons come from
            // the missing list, so a change to one has to keep the other in step.
            if (seg.customer_found) {
                status->setText(QStringLiteral("已存在"));
            } else {
                status->setText(QStringLiteral("需新建"));
                status->setForeground(QBrush(QColor(QStringLiteral("#dc3545"))));
            }
        } else {
            _table->setItem(r, 0, new QTableWidgetItem(QStringLiteral("未指定") + role));
            status->setText(QStringLiteral("使用当前选择"));
        }
        _table->setItem(r, 1, status);
        // The cell holds a shortened copy for reading; the full content stays in the segment.
        _table->setItem(r, 2, new QTableWidgetItem(multi_segment_dialog::content_preview(seg.content)));
    }
}
