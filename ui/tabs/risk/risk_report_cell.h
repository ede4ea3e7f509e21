// One number of the risk report's 7 x 7 grid: the number with its zodiac
// sign, the amount staked on it, its risk, and the box for the amount to
// pass on to a supplier. The cell computes nothing of the report; the
// dialog hands it a row and the typed amount, the cell turns them into
// texts, colours and the state of its box.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/values.h"

class QLabel;
class QLineEdit;

namespace risk_report {

inline const QString _LABEL_COMPACT = QStringLiteral("margin:0;padding:0;border:none;background:transparent;");
inline const QString _WRAP_FLAT = QStringLiteral("background:transparent;border:none;margin:0;padding:0;");

// Style sheet of a report-amount box; `disabled` wins over `highlighted`.
QString _input_flat_style(bool disabled = false, bool highlighted = false);
// Style sheet of a cell; over the limit wins over changed.
QString _cell_style(bool changed = false, bool over_limit = false);
// A coloured badge. The text goes in as it is: callers pass figures and
// lottery names only.
QString _badge(const QString& text, const QString& bg);

// A whole number, halves to the even neighbour: "1500", "-0" for -0.4.
QString whole_text(double v);
// "+" for values from 0 up, a negative keeps its own minus: "+0", "-0", "-13".
QString signed_whole_text(double v);
// A decimal number as typed: optional sign, digits with an optional point
// and fraction, optional exponent, nothing else (no "inf", no full-width
// digits). Surrounding white space is the caller's to remove.
std::optional<double> parse_decimal(const QString& text);

}  // namespace risk_report

class _ReportCell : public QWidget {
    Q_OBJECT
public:
    using ChangeFn = std::function<void(const QString&)>;

    explicit _ReportCell(const QString& number, QWidget* parent = nullptr);

    void set_metrics(int row_h, int input_w, int num_col_w);
    void set_change_handler(ChangeFn handler);
    // Writes `value` (general number format) or clears the box for none,
    // 0 or less; with `block` the change handler hears nothing of it.
    void set_manual_value(std::optional<double> value, bool block = true);
    void apply_row(const values::Json& row, bool is_calculated, double manual_amount);

    void _on_text_changed();

    const QString number;
    double _report_limit = 0.0;
    ChangeFn _on_amount_changed;
    QWidget* _left_wrap = nullptr;
    QLabel* lbl_number = nullptr;
    QLabel* lbl_zodiac = nullptr;
    QWidget* _mid_wrap = nullptr;
    QLabel* lbl_amount = nullptr;
    QLabel* lbl_risk = nullptr;
    QWidget* _input_wrap = nullptr;
    QLineEdit* input_report = nullptr;
    // What the last apply_row decided (read by tests and the look).
    bool _changed = false;
    bool _over_limit = false;
};
