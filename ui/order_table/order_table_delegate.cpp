// RecentTableDelegate: the row painter and odds editor of the order tables.
#include <QColor>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>

#include "ui/order_table/order_table.h"
#include "ui/rules/elided_text.h"

using namespace order_table;

namespace {

const QString kOddsEditorStyle = QStringLiteral(
    "QLineEdit { background: #ffffff; color: #111827; border: 1px solid #2563eb; padding: 0 4px; "
    "selection-background-color: #bfdbfe; selection-color: #111827;}");

bool is_line_break(char16_t c) {
    switch (c) {
        case u'\n':
        case u'\r':
        case u'\v':
        case u'\f':
        case 0x1c:
        case 0x1d:
        case 0x1e:
        case 0x85:
        case 0x2028:
        case 0x2029: return true;
        default: return false;
    }
}

QString display_text(const QModelIndex& index) { return index.data(Qt::DisplayRole).toString(); }

}  // namespace

RecentTableDelegate::RecentTableDelegate(QTableWidget* table, int content_col, std::optional<int> lottery_col,
                                         QWidget* parent)
    : QStyledItemDelegate(parent ? static_cast<QObject*>(parent) : table),
      _table(table),
      _content_col(content_col),
      _lottery_col(lottery_col) {}

QString RecentTableDelegate::_single_line(const QString& text) {
    QString s = text;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        if (!is_line_break(c)) {
            out.append(QChar(c));
        } else if (i + 1 < s.size()) {
            // A break at the very end ends the last line and adds none.
            out.append(QLatin1Char(' '));
        }
    }
    return out;
}

int RecentTableDelegate::_hover_row() const { return table_hover_row(_table.data()); }

bool RecentTableDelegate::_paint_row_background(QPainter* painter, const QStyleOptionViewItem& option,
                                                const QModelIndex& index) const {
    const bool selected = option.state & QStyle::State_Selected;
    const bool hovered = !selected && index.row() == _hover_row();
    if (selected) {
        const QString& bg = (option.state & QStyle::State_Active) ? ROW_SELECT_BG : ROW_SELECT_INACTIVE_BG;
        painter->fillRect(option.rect, QColor(bg));
        return true;
    }
    if (hovered) {
        painter->fillRect(option.rect, QColor(ROW_HOVER_BG));
        return true;
    }
    // A row marked by its items (a refused order) keeps its own colour.
    const QVariant bg = index.data(Qt::BackgroundRole);
    if (bg.canConvert<QBrush>() && bg.value<QBrush>().style() != Qt::NoBrush)
        painter->fillRect(option.rect, bg.value<QBrush>());
    return false;
}

namespace {
// The item's own text colour when it has one, else the rows' colour.
QColor text_color(const QModelIndex& index) {
    const QVariant fg = index.data(Qt::ForegroundRole);
    if (fg.canConvert<QBrush>() && fg.value<QBrush>().style() != Qt::NoBrush) return fg.value<QBrush>().color();
    return QColor(ROW_TEXT_COLOR);
}
}  // namespace

void RecentTableDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    const QVariant side = index.data(CUSTOMER_TYPE_ROLE);
    if (side.typeId() == QMetaType::QString &&
        (side.toString() == QLatin1String("buyer") || side.toString() == QLatin1String("supplier"))) {
        _paint_customer_name(painter, option, index);
        return;
    }
    if (option.state & QStyle::State_Editing) {
        // Nothing of the cell shows around an open editor.
        painter->fillRect(option.rect, QColor(QStringLiteral("#ffffff")));
        return;
    }
    if (index.column() == _content_col) {
        _paint_content(painter, option, index);
        return;
    }
    if (_lottery_col && index.column() == *_lottery_col) {
        _paint_lottery_type(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // The row colour is ours; the standard painting must not add its own selection.
    if (_paint_row_background(painter, opt, index)) opt.state &= ~QStyle::State_Selected;
    QStyledItemDelegate::paint(painter, opt, index);
}

void RecentTableDelegate::_paint_customer_name(QPainter* painter, const QStyleOptionViewItem& option,
                                               const QModelIndex& index) const {
    const QString name = _single_line(display_text(index));
    const auto [mark, color] = customer_side_mark(index.data(CUSTOMER_TYPE_ROLE).toString());
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    _paint_row_background(painter, opt, index);
    const QRect text_rect = option.rect.adjusted(6, 0, -4, 0);
    const QFontMetrics fm(opt.font);
    const int mark_width = fm.horizontalAdvance(mark);
    const int gap = fm.horizontalAdvance(QLatin1Char(' '));
    painter->save();
    painter->setPen(QColor(color));
    painter->drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter, mark);
    const QRect name_rect = text_rect.adjusted(mark_width + gap, 0, 0, 0);
    painter->setPen(text_color(index));
    painter->drawText(name_rect, Qt::AlignLeft | Qt::AlignVCenter,
                      fm.elidedText(name, _elide, std::max(0, name_rect.width())));
    painter->restore();
}

void RecentTableDelegate::_paint_content(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    const QVariant value = index.data(Qt::DisplayRole);
    if (!value.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    _paint_row_background(painter, opt, index);
    const QRect text_rect = option.rect.adjusted(6, 0, -6, 0);
    const QFontMetrics fm(opt.font);
    painter->save();
    painter->setPen(text_color(index));
    painter->drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter,
                      fm.elidedText(_single_line(value.toString()), _elide, std::max(0, text_rect.width())));
    painter->restore();
}

void RecentTableDelegate::_paint_lottery_type(QPainter* painter, const QStyleOptionViewItem& option,
                                              const QModelIndex& index) const {
    const QVariant value = index.data(Qt::DisplayRole);
    if (!value.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    _paint_row_background(painter, opt, index);
    const QRect text_rect = option.rect.adjusted(4, 0, -4, 0);
    const auto [shown, alignment] = _lottery_text(QFontMetrics(opt.font), value.toString(), option.rect.width());
    painter->save();
    painter->setPen(text_color(index));
    painter->drawText(text_rect, alignment, shown);
    painter->restore();
}

std::pair<QString, Qt::Alignment> RecentTableDelegate::_lottery_text(const QFontMetrics& fm, const QString& text,
                                                                     int width) {
    const QString line = _single_line(text);
    // A name that fits the cell draws whole and centred, into the padding if
    // need be; a longer text shows its start, cut with "…" to the padded
    // room (centred it would show its middle).
    if (line.size() <= width && fm.horizontalAdvance(line) <= width) return {line, Qt::AlignCenter};
    return {elided_text::cut(fm, line, std::max(0, width - 8)), Qt::AlignLeft | Qt::AlignVCenter};
}

QWidget* RecentTableDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const {
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    editor->setAlignment(Qt::AlignCenter);
    editor->setCursor(Qt::IBeamCursor);
    editor->setFocusPolicy(Qt::StrongFocus);
    editor->setStyleSheet(kOddsEditorStyle);
    QPointer<QLineEdit> guard(editor);
    connect(editor, &QLineEdit::editingFinished, this, [this, guard] { _notify_odds_done(guard.data()); });
    return editor;
}

void RecentTableDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!line) {
        QStyledItemDelegate::setEditorData(editor, index);
        return;
    }
    const QString text = display_text(index);
    // The view calls this again when its own commit writes the cell; the
    // text from before the edit must survive that, the dialog puts it back
    // when it refuses the typed odds.
    if (!line->property("_odds_before").isValid()) line->setProperty("_odds_before", text);
    line->setProperty("_odds_row", index.row());
    line->setText(text);
    line->setCursorPosition(static_cast<int>(text.size()));
    QPointer<QLineEdit> guard(line);
    QTimer::singleShot(0, line, [guard] {
        if (!guard) return;
        guard->end(false);
        guard->setFocus();
    });
}

void RecentTableDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!line) {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    model->setData(index, line->text().trimmed(), Qt::EditRole);
}

void RecentTableDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                               const QModelIndex&) const {
    editor->setGeometry(option.rect);
}

void RecentTableDelegate::_notify_odds_done(QLineEdit* editor) const {
    // A table being destroyed is a QWidget by now: its editor's last focus-out tells no one.
    if (!editor || !_table || !qobject_cast<QTableWidget*>(_table.data())) return;
    if (const OddsCommit commit = table_odds_commit(_table.data())) commit(editor);
}
