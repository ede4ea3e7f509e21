/*
 * Checks seven number boxes as the user types and hands out their contents as two-digit texts.
 * Each text change runs _on_number_input, which cleans the text and tests range and repeats;
 * finishing an edit pads a lone digit and then runs the same check. Writes made by the code either
 * block the edit's signals or raise _filling_numbers, so the check does not see half-finished
 * state. A box's error state is not stored apart: it is read back from the message in the label
 * under it. Enter on a complete set emits submit_requested, and collect_numbers tests everything
 * again before returning texts.
 */
#include "ui/tabs/results/settlement_numbers_input.h"

#include "services/draw_number_attrs.h"
#include "services/unicode_text.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <iostream>

namespace settlement_numbers {

QString digits_only(const QString& text) {
    QString out;
    // Code points are walked instead of QChars because a digit outside the BMP takes two UTF-16
    // units and would otherwise be seen as two non-digits.
    for (char32_t cp : text.toUcs4()) {
        if (!QChar::isDigit(cp)) continue;
        const int v = QChar::digitValue(cp);
        if (v >= 0 && v <= 9) out.append(QChar(u'0' + v));
    }
    return out;
}

namespace {
bool all_ascii_digits(const QString& s) {
    // Without this test an empty string would pass, since the loop below would find nothing to
    // reject.
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}
}  // namespace

std::optional<QString> two_digit(const QString& text) {
    const QString t = unicode_text::trim(text);
    // A lone "7" is refused although it is in range, so a box counts as complete once it has been
    // padded. "07" passes, and so does "007", which comes out as "07".
    if (!all_ascii_digits(t) || t.size() < 2) return std::nullopt;
    bool ok = false;
    const int v = t.toInt(&ok);
    if (!ok || v < 1 || v > 49) return std::nullopt;
    return QStringLiteral("%1").arg(v, 2, 10, QChar(u'0'));
}

QString attribute_text(int number, const QString& zodiac, const QString& wave, const QString& size,
                       const QString& parity) {
    const QString num = QStringLiteral("%1").arg(number, 2, 10, QChar(u'0'));
    // Trimming matters when the zodiac is empty: "07 " becomes "07", with no trailing space to
    // upset the centring.
    const QString line1 = unicode_text::trim(num + u' ' + zodiac);
    const QString line2 = unicode_text::trim(wave + QStringLiteral("波 ") + size + u' ' + parity);
    return line1 + u'\n' + line2;
}

}  // namespace settlement_numbers

namespace {
// Resets a flag on every way out of a block.
struct FlagGuard {
    bool& flag;
    // Leaving the block sets the flag to false instead of restoring its earlier value, so two
    // guards on one flag must not overlap: the inner one would lower it too early.
    explicit FlagGuard(bool& f) : flag(f) { flag = true; }
    ~FlagGuard() { flag = false; }
};

const QString kMessageStyle = QStringLiteral("color: #dc3545; font-size: 11px;");

// "0" is left out on purpose of the range: padding it would give "00", which is no valid number
// either.
bool is_lone_digit(const QString& t) { return t.size() == 1 && t[0] >= u'1' && t[0] <= u'9'; }
}  // namespace

SettlementNumbersInput::SettlementNumbersInput(QWidget* parent, int input_width, int input_height)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setSpacing(6);
    row->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < BOX_COUNT; ++i) {
        auto* col = new QVBoxLayout;
        col->setSpacing(2);
        auto* edit = new QLineEdit(this);
        edit->setPlaceholderText(i < 6 ? QStringLiteral("正码") : QStringLiteral("特码"));
        // Two characters at most also means that toInt in the check cannot overflow.
        edit->setMaxLength(2);
        edit->setAlignment(Qt::AlignCenter);
        edit->setFixedSize(input_width, input_height);
        _apply_input_style(edit, QStringLiteral("normal"));
        auto* attr = new QLabel(this);
        attr->setTextFormat(Qt::PlainText);
        attr->setAlignment(Qt::AlignCenter);
        attr->setWordWrap(true);
        attr->setMinimumWidth(input_width);
        attr->setStyleSheet(QStringLiteral("font-size: 11px;"));
        // The index is captured by value, so each handler keeps addressing its own box after the
        // loop has moved on.
        connect(edit, &QLineEdit::textChanged, this, [this, i](const QString&) { _on_number_input(i); });
        connect(edit, &QLineEdit::editingFinished, this, [this, i] { _pad_number_input(i); });
        connect(edit, &QLineEdit::returnPressed, this, [this, i] { _on_number_return(i); });
        _number_cells.push_back(Cell{edit, attr});
        col->addWidget(edit);
        col->addWidget(attr);
        row->addLayout(col);
    }
}

// Border and padding add up to 5px in each state (2 + 3 or 1 + 4), so the text does not shift when
// the state changes.
QString SettlementNumbersInput::_num_edit_qss(const QString& state) {
    if (state == QLatin1String("success"))
        return QStringLiteral("QLineEdit { border: 2px solid #28a745; border-radius: 4px; padding: 3px; }");
    if (state == QLatin1String("error"))
        return QStringLiteral("QLineEdit { border: 2px solid #dc3545; border-radius: 4px; padding: 3px; }");
    return QStringLiteral("QLineEdit { border: 1px solid #ced4da; border-radius: 4px; padding: 4px; }");
}

void SettlementNumbersInput::_apply_input_style(QLineEdit* edit, const QString& state) {
    edit->setStyleSheet(_num_edit_qss(state));
}

std::vector<QLineEdit*> SettlementNumbersInput::_all_edits() const {
    std::vector<QLineEdit*> out;
    for (const Cell& c : _number_cells) out.push_back(c.edit);
    return out;
}

// The first rule that applies decides: empty, out of range, incomplete, repeated, then valid. Just
// this box is restyled; the others keep the result of their own last check.
void SettlementNumbersInput::_on_number_input(int index) {
    if (_filling_numbers || index < 0 || index >= BOX_COUNT) return;
    QLineEdit* edit = _number_cells[index].edit;
    QLabel* attr = _number_cells[index].attr;
    QString text = edit->text();
    const QString digits = settlement_numbers::digits_only(text);
    if (digits != text) {
        // setText moves the cursor to the end, so the position is saved first and then limited to
        // the shorter text: "1a" with the cursor at 2 becomes "1" with the cursor at 1. Signals
        // are blocked so that this write does not re-enter the check.
        const int pos = edit->cursorPosition();
        const bool was = edit->blockSignals(true);
        edit->setText(digits);
        edit->setCursorPosition(std::min(pos, static_cast<int>(digits.size())));
        edit->blockSignals(was);
        text = digits;
    }
    if (text.isEmpty()) {
        _apply_input_style(edit, QStringLiteral("normal"));
        attr->clear();
        return;
    }
    const int value = text.toInt();
    // "0" fails at once, while "5" passes here and is treated as possibly unfinished below.
    if (value < 1 || value > 49) {
        _apply_input_style(edit, QStringLiteral("error"));
        attr->setText(MSG_RANGE);
        attr->setStyleSheet(kMessageStyle);
        return;
    }
    // A single digit may be the start of a longer number, so it stays neutral, with no repeat test
    // or attributes until a second digit or the padding arrives.
    if (text.size() < 2) {
        _apply_input_style(edit, QStringLiteral("normal"));
        attr->clear();
        return;
    }
    const QString two = QStringLiteral("%1").arg(value, 2, 10, QChar(u'0'));
    for (int j = 0; j < BOX_COUNT; ++j) {
        if (j == index) continue;
        // The comparison is by text, so a "7" still waiting for its padding in another box does
        // not match "07".
        if (unicode_text::trim(_number_cells[j].edit->text()) == two) {
            _apply_input_style(edit, QStringLiteral("error"));
            attr->setText(MSG_REPEAT);
            attr->setStyleSheet(kMessageStyle);
            return;
        }
    }
    _apply_input_style(edit, QStringLiteral("success"));
    draw_number_attrs::NumberAttributes a;
    try {
        // Answers from the held map on this thread; a stale one reloads in the background.
        a = draw_number_attrs::get_number_attributes(value);
    } catch (const std::exception& e) {
        std::cerr << "number attributes: " << e.what() << '\n';
        // The fallback derives what follows from the number alone, for example 25 gives 大 and 单.
        // The zodiac keeps its default value.
        a.wave = draw_number_attrs::wave_color_name(value);
        a.size = value >= 25 ? QStringLiteral("大") : QStringLiteral("小");
        a.parity = value % 2 ? QStringLiteral("单") : QStringLiteral("双");
    }
    attr->setText(settlement_numbers::attribute_text(value, a.zodiac, a.wave, a.size, a.parity));
    attr->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(draw_number_attrs::wave_hex(a.wave)));
    if (index < 6) {
        // The box could be destroyed during the delay, hence the guarded pointer. The last box has
        // no successor, which the index test covers.
        QPointer<QLineEdit> next = _number_cells[index + 1].edit;
        QTimer::singleShot(FOCUS_DELAY_MS, this, [next] {
            if (next) next->setFocus(Qt::OtherFocusReason);
        });
    }
}

void SettlementNumbersInput::_pad_number_input(int index) {
    if (index < 0 || index >= BOX_COUNT) return;
    QLineEdit* edit = _number_cells[index].edit;
    const QString t = unicode_text::trim(edit->text());
    if (!is_lone_digit(t)) return;
    // Signals are blocked and the check is called by hand, so it runs once for the padded text.
    // Empty, two-digit and "0" texts return earlier and are not checked again.
    const bool was = edit->blockSignals(true);
    edit->setText(QStringLiteral("0") + t);
    edit->blockSignals(was);
    _on_number_input(index);
}

bool SettlementNumbersInput::_input_is_error(int index) const {
    if (index < 0 || index >= BOX_COUNT) return false;
    const QString t = _number_cells[index].attr->text();
    // The message text is the error marker, so the range and repeat branches of the check must
    // keep writing exactly these constants.
    return t == MSG_RANGE || t == MSG_REPEAT;
}

void SettlementNumbersInput::_on_number_return(int index) {
    if (index < 0 || index >= BOX_COUNT) return;
    QLineEdit* edit = _number_cells[index].edit;
    // Enter does one thing at a time: it empties a box in error, or pads a lone digit, or asks for
    // submission. After padding, another Enter is needed to submit.
    if (_input_is_error(index)) {
        const bool was = edit->blockSignals(true);
        edit->clear();
        edit->blockSignals(was);
        _on_number_input(index);
        return;
    }
    if (is_lone_digit(unicode_text::trim(edit->text()))) {
        _pad_number_input(index);
        return;
    }
    if (all_numbers_valid()) emit submit_requested();
}

void SettlementNumbersInput::clear_inputs() {
    // The flag silences this widget's own check, which is why label and style are reset by hand
    // below. Other listeners to textChanged are still notified.
    FlagGuard guard(_filling_numbers);
    for (Cell& c : _number_cells) {
        c.edit->clear();
        c.attr->clear();
        _apply_input_style(c.edit, QStringLiteral("normal"));
    }
}

void SettlementNumbersInput::fill_numbers(const QStringList& numbers) {
    if (numbers.size() != BOX_COUNT) return;
    // Clearing first leaves skipped entries with an empty box. It has to finish before the guard
    // below is created, because its own guard lowers the same flag.
    clear_inputs();
    {
        FlagGuard guard(_filling_numbers);
        for (int i = 0; i < BOX_COUNT; ++i) {
            QString t = unicode_text::trim(numbers[i]);
            if (is_lone_digit(t)) t = QStringLiteral("0") + t;
            bool digits = !t.isEmpty();
            for (QChar c : t)
                if (c < u'0' || c > u'9') digits = false;
            if (!digits) continue;
            bool ok = false;
            const int v = t.toInt(&ok);
            if (ok && v >= 1 && v <= 49) _number_cells[i].edit->setText(QStringLiteral("%1").arg(v, 2, 10, QChar(u'0')));
        }
    }
    // Checking starts after all boxes are filled, so both holders of a repeated number are marked.
    // Each valid box among the first six also queues a focus move.
    for (int i = 0; i < BOX_COUNT; ++i) _on_number_input(i);
}

void SettlementNumbersInput::pad_all() {
    for (int i = 0; i < BOX_COUNT; ++i) _pad_number_input(i);
}

bool SettlementNumbersInput::all_numbers_valid() const {
    QSet<QString> seen;
    for (const Cell& c : _number_cells) {
        const auto two = settlement_numbers::two_digit(c.edit->text());
        if (!two) return false;
        seen.insert(*two);
    }
    // Repeats collapse in the set: seven boxes with one number used twice give a size of 6.
    return seen.size() == BOX_COUNT;
}

std::optional<QStringList> SettlementNumbersInput::collect_numbers() {
    // Padding comes first, so a lone "7" is accepted here, whereas all_numbers_valid rejects it.
    pad_all();
    QStringList out;
    for (const Cell& c : _number_cells) {
        const QString t = unicode_text::trim(c.edit->text());
        bool digits = !t.isEmpty();
        for (QChar ch : t)
            if (ch < u'0' || ch > u'9') digits = false;
        bool ok = false;
        const int v = digits ? t.toInt(&ok) : 0;
        if (!digits || !ok || v < 1 || v > 49) {
            c.edit->setFocus(Qt::OtherFocusReason);
            return std::nullopt;
        }
        out << QStringLiteral("%1").arg(v, 2, 10, QChar(u'0'));
    }
    if (QSet<QString>(out.begin(), out.end()).size() != BOX_COUNT) return std::nullopt;
    return out;
}

void SettlementNumbersInput::focus_first() {
    if (!_number_cells.empty()) _number_cells[0].edit->setFocus(Qt::OtherFocusReason);
}

QStringList SettlementNumbersInput::_all_texts() const {
    QStringList out;
    for (QLineEdit* e : _all_edits()) out << e->text();
    return out;
}
