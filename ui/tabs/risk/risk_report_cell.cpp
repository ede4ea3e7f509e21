/*
 * Draws one number's cell in a report grid: number and zodiac, amount and risk, and a field for a
 * manual amount. Row data comes in through apply_row(), which recolours the cell and switches the
 * field on or off, while set_manual_value() writes the field's text. Each text change is passed to
 * one handler together with the cell's number. Programmatic changes would reach that handler as
 * well, so both methods hold back the field's signals where they must not count as typing.
 */
#include "ui/tabs/risk/risk_report_cell.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/money.h"
#include "services/risk_maps.h"
#include "ui/rules/plain_tool_tip.h"

namespace risk_report {

// The base string leaves its rule open and each branch closes it, so a new branch must add the
// brace too. Disabled is tested first and wins over highlighted; only the normal look adds a focus
// tint.
QString _input_flat_style(bool disabled, bool highlighted) {
    const QString base = QStringLiteral(
        "QLineEdit{font-size:10px;padding:0 1px;margin:0;border:none;border-radius:0;background:transparent;");
    if (disabled) return base + QStringLiteral("color:#ced4da;}");
    if (highlighted) return base + QStringLiteral("color:#856404;font-weight:bold;}");
    return base + QStringLiteral("color:#212529;}QLineEdit:focus{background:rgba(0,123,255,0.1);}");
}

QString _cell_style(bool changed, bool over_limit) {
    QString bg = QStringLiteral("#ffffff");
    QString border = QStringLiteral("#dee2e6");
    if (changed) {
        bg = QStringLiteral("#fff3cd");
        border = QStringLiteral("#ffc107");
    }
    // Tested after the changed state so that its red replaces the yellow when both apply.
    if (over_limit) {
        bg = QStringLiteral("#f8d7da");
        border = QStringLiteral("#dc3545");
    }
    const QString weight = changed || over_limit ? QStringLiteral("font-weight:bold;") : QString();
    return QStringLiteral("background:") + bg + QStringLiteral(";border:1px solid ") + border +
           QStringLiteral(";border-radius:2px;padding:0;margin:0;") + weight;
}

// The text is taken as HTML and bg as a CSS colour, both joined in as given.
QString _badge(const QString& text, const QString& bg) {
    return QStringLiteral("<span style=\"background:") + bg +
           QStringLiteral(";color:#fff;padding:2px 8px;border-radius:4px;font-weight:bold;\">") + text +
           QStringLiteral("</span>");
}

QString whole_text(double v) {
    // Negative zero equals 0.0, so it is replaced by plain zero here and can't bring a minus sign
    // into the text.
    return QString::fromStdString(money::format_fixed(v == 0.0 ? 0.0 : v, 0));
}

// Zero carries a plus here, matching the text a new cell starts with.
QString signed_whole_text(double v) {
    if (v == 0.0) return QStringLiteral("+0");
    const QString t = whole_text(v);
    return v > 0 ? QStringLiteral("+") + t : t;
}

std::optional<double> parse_decimal(const QString& text) {
    // The anchors bind to the very start and end, so a trailing newline is refused too. Forms such
    // as 5. and .5 and 1e3 pass; an empty text, a lone dot, inf and nan do not.
    static const QRegularExpression re(QStringLiteral("\\A[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?\\z"));
    if (!re.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const double v = text.toDouble(&ok);
    // A text can have the right form and still be too large for a double, as 1e999 is; it counts
    // as no number.
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace risk_report

using namespace risk_report;

namespace {

// A row value as a number: numbers and numeric text; null and empty count 0.
// Text that is no number counts 0 as well: the rows come normalised, and a
// cell has no way to report anything.
double row_number(const values::Json& v) {
    if (values::is_empty(v)) return 0.0;
    // value_or() computes its argument even when it is not needed, so get() is guarded by
    // is_boolean(). A boolean that to_double() does not convert counts as 1 or 0.
    return values::to_double(v).value_or(v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : 0.0);
}

// Presence decides, not content: a key that holds null still wins over the fallback and then
// counts as 0 in row_number(). The result can refer into row, so row has to outlive it.
const values::Json& key_or(const values::Json& row, const char* key, const char* fallback_key) {
    if (row.is_object() && row.contains(key)) return row[key];
    return values::get(row, fallback_key);
}

// Restyling is the costly part of a cell's update (49 cells per keystroke):
// a style sheet is set only when it changes.
void set_style(QWidget* w, const QString& qss) {
    if (w->styleSheet() != qss) w->setStyleSheet(qss);
}

// The label has no parent yet; the layout it is added to hands it to the widget that layout
// belongs to, which then owns it.
QLabel* compact_label(const QString& text, const QString& style, Qt::Alignment align) {
    auto* l = new QLabel(text);
    l->setFrameShape(QFrame::NoFrame);
    l->setStyleSheet(style);
    l->setAlignment(align);
    l->setContentsMargins(0, 0, 0, 0);
    return l;
}

// The parts are joined without a separator, so a non-empty wave style has to end in its own
// semicolon.
QString number_style(const QString& wave) {
    return wave + _LABEL_COMPACT + QStringLiteral("font-size:10px;font-weight:bold;line-height:1;");
}

QString zodiac_style(const QString& wave) {
    return wave + _LABEL_COMPACT + QStringLiteral("font-size:9px;font-weight:bold;line-height:1;");
}

// Zero counts as non-negative and is green, in line with its plus sign.
QString risk_style(bool non_negative) {
    return _LABEL_COMPACT + QStringLiteral("font-size:9px;color:") +
           (non_negative ? QStringLiteral("#28a745") : QStringLiteral("#dc3545")) +
           QStringLiteral(";font-weight:bold;line-height:1;");
}

}  // namespace

_ReportCell::_ReportCell(const QString& number_text, QWidget* parent) : QWidget(parent), number(number_text) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // A plain QWidget subclass paints the background of its style sheet only with this attribute
    // set; without it the changed and over-limit colours would not show.
    setAttribute(Qt::WA_StyledBackground, true);
    // The look of a plain row from the start: a first row then changes no
    // sheet, and a sheet set on a shown cell restyles all its parts (about
    // a millisecond a cell, 49 cells a reply).
    setStyleSheet(_cell_style());
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    const QString zodiac = risk_maps::get_zodiac(number);
    const QString wave = risk_maps::number_color_style(number);

    _left_wrap = new QWidget;
    _left_wrap->setStyleSheet(_WRAP_FLAT);
    _left_wrap->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* ll = new QVBoxLayout(_left_wrap);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(0);
    lbl_number = compact_label(number, number_style(wave), Qt::AlignHCenter | Qt::AlignBottom);
    lbl_zodiac = compact_label(zodiac, zodiac_style(wave), Qt::AlignHCenter | Qt::AlignTop);
    ll->addWidget(lbl_number);
    ll->addWidget(lbl_zodiac);
    root->addWidget(_left_wrap, 0);

    _mid_wrap = new QWidget;
    _mid_wrap->setStyleSheet(_WRAP_FLAT);
    _mid_wrap->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* ml = new QVBoxLayout(_mid_wrap);
    ml->setSpacing(0);
    ml->setContentsMargins(0, 0, 0, 0);
    lbl_amount = compact_label(QStringLiteral("¥0"),
                               _LABEL_COMPACT + QStringLiteral("font-weight:bold;font-size:10px;color:#000;line-height:1;"),
                               Qt::AlignHCenter | Qt::AlignBottom);
    lbl_risk = compact_label(QStringLiteral("+0"), risk_style(true), Qt::AlignHCenter | Qt::AlignTop);
    ml->addWidget(lbl_amount);
    ml->addWidget(lbl_risk);
    root->addWidget(_mid_wrap, 0);

    _input_wrap = new QWidget;
    _input_wrap->setStyleSheet(_WRAP_FLAT);
    _input_wrap->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* il = new QHBoxLayout(_input_wrap);
    il->setContentsMargins(0, 0, 0, 0);
    il->setSpacing(0);
    input_report = new QLineEdit;
    // An empty field stands for no manual amount, and the placeholder makes it read as 0.
    input_report->setPlaceholderText(QStringLiteral("0"));
    input_report->setFixedSize(36, 18);
    input_report->setAlignment(Qt::AlignCenter);
    input_report->setStyleSheet(_input_flat_style());
    // textChanged also fires for changes made by code, unlike textEdited, which is why the setters
    // below block signals.
    connect(input_report, &QLineEdit::textChanged, this, [this] { _on_text_changed(); });
    il->addWidget(input_report);
    root->addWidget(_input_wrap, 0);
}

// Clamps the requested sizes so the parts stay legible. A request of 20, 50 and 18 gives a height
// of 26, a field width of 44, a number column of 20 and a middle column of 48.
void _ReportCell::set_metrics(int row_h, int input_w, int num_col_w) {
    const int h = std::max(26, row_h);
    const int iw = std::max(26, std::min(44, input_w));
    const int nw = std::max(20, num_col_w);
    const int mw = std::max(34, std::min(48, iw + 4));
    _left_wrap->setFixedWidth(nw);
    _mid_wrap->setFixedWidth(mw);
    _input_wrap->setFixedWidth(iw);
    // The height is at least 26 here, so h - 2 is at least 24 and the cap of 20 decides.
    const int ih = std::max(15, std::min(20, h - 2));
    input_report->setFixedSize(iw, ih);
    setMinimumHeight(h);
    setMaximumHeight(h);
}

// Replaces the earlier handler; an empty one turns the notification off, as _on_text_changed()
// tests it before the call.
void _ReportCell::set_change_handler(ChangeFn handler) {
    _on_amount_changed = std::move(handler);
}

void _ReportCell::_on_text_changed() {
    if (_on_amount_changed) _on_amount_changed(number);
}

// No value, zero and negative values all leave the field empty. With block set the handler hears
// nothing of the change, and the field's signals are on again afterwards whatever their state
// before.
void _ReportCell::set_manual_value(std::optional<double> value, bool block) {
    if (block) input_report->blockSignals(true);
    if (value && *value > 0)
        input_report->setText(money::qformat_g(*value));
    else
        input_report->clear();
    if (block) input_report->blockSignals(false);
}

// Brings the cell in line with one row. The manual amount only affects the colours here: the text
// of an enabled field is left alone, so an update can't disturb what is being typed.
void _ReportCell::apply_row(const values::Json& row, bool is_calculated, double manual_amount) {
    const double original = row_number(key_or(row, "original_amount", "amount"));
    _report_limit = row_number(values::get(row, "report_limit"));
    const double amount = row_number(values::get(row, "amount"));
    const double risk = row_number(key_or(row, "risk_value", "new_risk"));
    const bool changed = values::truthy_at(row, "changed") || manual_amount > 0;
    // A limit of 0 means no limit, and reaching it exactly is still within it: with a limit of
    // 500, an original of 500 passes and 501 is over. The original amount is compared, while the
    // label shows the row's amount.
    const bool over_limit = is_calculated && _report_limit > 0 && original > _report_limit;
    _changed = changed;
    _over_limit = over_limit;

    const QString zodiac = risk_maps::get_zodiac(number);
    const QString wave = risk_maps::number_color_style(number);
    lbl_number->setText(number);
    set_style(lbl_number, number_style(wave));
    lbl_zodiac->setText(zodiac);
    set_style(lbl_zodiac, zodiac_style(wave));
    lbl_amount->setText(QStringLiteral("¥") + whole_text(amount));
    lbl_risk->setText(signed_whole_text(risk));
    set_style(lbl_risk, risk_style(risk >= 0));
    set_style(this, _cell_style(changed, over_limit));

    // A number without an original stake takes no manual amount.
    const bool enabled = original > 0;
    input_report->setEnabled(enabled);
    if (!enabled) {
        // Clearing a filled field would emit textChanged and call the handler in the middle of an
        // update; the blocker prevents that and restores the former state when the branch is left.
        const QSignalBlocker quiet(input_report);
        input_report->clear();
        set_style(input_report, _input_flat_style(true));
        input_report->setToolTip(QString());
        return;
    }
    // A positive manual amount highlights the field, just as it marks the whole cell as changed
    // above.
    set_style(input_report, manual_amount > 0 ? _input_flat_style(false, true) : _input_flat_style());
    plain_tool_tip::set(input_report,
                        QStringLiteral("号码: ") + number + QStringLiteral(" (") + zodiac + QStringLiteral(")\n") +
                            QStringLiteral("原始金额: ¥") + QString::fromStdString(money::format_fixed(original, 2)) +
                            QStringLiteral("\n风险值: ¥") + QString::fromStdString(money::format_fixed(risk, 2)));
}
