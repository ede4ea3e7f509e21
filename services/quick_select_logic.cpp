/*
 * Turns typed selections such as "3 24 33各10" into finished bet lines. The text is cleaned and cut
 * at the first amount marker; what stands before the marker becomes two-digit numbers, and the
 * mode's table entry then decides the words in front and how the numbers are grouped. The inner
 * steps throw QuickSelectError, and the single-selection entry points run inside guarded(), which
 * turns an exception into a failed result. The multi-line entry point feeds its lines one by one
 * through the combo path, so a bad line does not stop the others.
 */
#include "services/quick_select_logic.h"

#include <QRegularExpression>
#include <algorithm>
#include <optional>

#include "app/values.h"
#include "services/unicode_text.h"

namespace quick_select_logic {

using unicode_text::Points;
using unicode_text::trim;

// The text is held twice: what() gives UTF-8 to generic handlers, while message_ keeps the QString
// that guarded() shows.
QuickSelectError::QuickSelectError(const QString& message)
    : std::runtime_error(message.toStdString()), message_(message) {}

namespace {

// Each thread compiles its own expression once and reuses it.
const QRegularExpression& amount_sep_re() {
    // An amount marker, any non-digits (line breaks included), the amount's digits.
    thread_local const QRegularExpression re = unicode_text::regex(QStringLiteral("(各|个|买|=)[^\\d]*(\\d+)"));
    return re;
}

// One separator character (the separator class of the numbers text).
bool is_separator(char32_t c) {
    if (unicode_text::is_space(c)) return true;
    // Letters and Chinese characters are not separators, so "三中三032433" still counts as
    // unseparated input and is read in pairs.
    switch (c) {
        case U'.': case U',': case U';': case U'|': case U'/': case U'\\': case U'-': case U'_': case U'+':
        case U'~': case U'`': case U'!': case U'@': case U'#': case U'$': case U'%': case U'^': case U'&':
        case U'*': case U'(': case U')': case U'[': case U']': case U'{': case U'}': case U'\'': case U'"':
        case U'<': case U'>': case U'?': case U'，': case U'；': case U'。': case U'、':
            return true;
        default:
            return false;
    }
}

bool is_zero_width(char32_t c) { return c == 0x200B || c == 0x200C || c == 0x200D || c == 0xFEFF; }

bool is_line_break(char32_t c) {
    switch (c) {
        case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E: case 0x85: case 0x2028:
        case 0x2029:
            return true;
        default:
            return false;
    }
}

QString invalid_number(const QString& typed) {
    return QStringLiteral("无效号码: ") + typed + QStringLiteral("（号码应在0-49之间）");
}

QuickSelectResult failure(const QString& error) {
    QuickSelectResult r;
    r.error = error;
    return r;
}

// Example: "三中三", the numbers 03, 24, 33 and amount "10" give "三中三03 24 33各10".
QString bet_line(const QString& type_text, const QStringList& numbers, const QString& amount) {
    return type_text + numbers.join(u' ') + QStringLiteral("各") + amount;
}

// QuickSelectError must be caught before std::exception, its base, so that its QString is used
// directly. A fixed text stands in when an exception brings no words of its own.
template <typename F>
QuickSelectResult guarded(F&& body) {
    try {
        return body();
    } catch (const QuickSelectError& e) {
        return failure(e.message());
    } catch (const std::exception& e) {
        const QString what = values::q(e.what());
        return failure(what.isEmpty() ? QStringLiteral("处理输入时发生错误") : what);
    } catch (...) {
        return failure(QStringLiteral("处理输入时发生错误"));
    }
}

// Amount and numbers of a cleaned text, or the format failure of the caller.
std::pair<QString, QStringList> amount_and_numbers(const QString& text, const QString& format_error) {
    const auto [amount, numbers_text] = _extract_amount_and_numbers(_clean_input(text));
    // The pattern needs at least one digit after the marker, so an empty amount means that no
    // marker matched.
    if (amount.isEmpty()) throw QuickSelectError(format_error);
    QStringList numbers = _parse_numbers(numbers_text);
    if (numbers.isEmpty()) throw QuickSelectError(QStringLiteral("未找到有效号码"));
    return {amount, numbers};
}

// A break at the very end adds no empty last line: "a\n" gives one line, "a\n\nb" gives three, and
// empty text gives none.
QStringList split_lines(const QString& text) {
    QStringList out;
    const Points p = unicode_text::points(text);
    Points cur;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char32_t c = p[i];
        if (is_line_break(c)) {
            out.push_back(unicode_text::from_points(cur));
            cur.clear();
            // CR followed by LF is one break; without this skip each Windows line end would add a
            // blank line.
            if (c == U'\r' && i + 1 < p.size() && p[i + 1] == U'\n') ++i;
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) out.push_back(unicode_text::from_points(cur));
    return out;
}

}  // namespace

QString _clean_input(const QString& text) {
    Points p = unicode_text::points(text);
    // Done before parsing because a hidden character inside "24" would otherwise end the digit run
    // and yield 2 and 4.
    std::erase_if(p, is_zero_width);
    return trim(unicode_text::from_points(p));
}

std::pair<QString, QString> _extract_amount_and_numbers(const QString& text) {
    // The leftmost marker with digits somewhere after it wins: "20 10 15=10" gives amount "10" and
    // numbers text "20 10 15". Anything after the amount's digits is dropped.
    const QRegularExpressionMatch m = amount_sep_re().match(text);
    if (!m.hasMatch()) return {QString(), text};
    return {m.captured(2), trim(text.left(m.capturedStart()))};
}

QStringList _parse_numbers(const QString& numbers_str) {
    const Points s = unicode_text::points(trim(numbers_str));
    QStringList out;
    if (s.empty()) return out;

    std::vector<Points> texts;
    // A single separator anywhere switches from reading in pairs to reading whole digit runs.
    // "0324" is 03 and 24, but in "0324 33" the first run is one number, which fails the range
    // check.
    const bool has_sep = std::any_of(s.begin(), s.end(), is_separator);
    if (has_sep) {
        Points run;
        for (char32_t c : s) {
            // Any non-digit ends a run, not just a separator, so leading type words such as "三中三"
            // fall away here.
            if (unicode_text::is_decimal_digit(c)) {
                run.push_back(c);
            } else if (!run.empty()) {
                texts.push_back(run);
                run.clear();
            }
        }
        if (!run.empty()) texts.push_back(run);
        if (texts.empty()) {
            // No decimal digit at all: pieces of other digit-like characters.
            Points piece;
            // Pieces kept here hold no decimal digit, so the range check below can name the typed
            // characters in its error instead of the caller reporting that no number was found.
            auto take = [&]() {
                const Points t(unicode_text::trim(piece));
                if (unicode_text::all_numeric_digits(t)) texts.push_back(t);
                piece.clear();
            };
            for (char32_t c : s) {
                if (is_separator(c))
                    take();
                else
                    piece.push_back(c);
            }
            take();
        }
    } else {
        Points digits;
        for (char32_t c : s)
            if (unicode_text::is_decimal_digit(c)) digits.push_back(c);
        // "032433" splits into 03, 24, 33. A lone "3" is refused here, since without a separator
        // each number needs both digits.
        if (digits.size() % 2 != 0)
            throw QuickSelectError(QStringLiteral("无分隔符连续输入时，号码长度必须是偶数位（每个号码2位）"));
        for (std::size_t i = 0; i < digits.size(); i += 2) texts.push_back(digits.substr(i, 2));
    }

    for (const Points& t : texts) {
        // The cap keeps a very long digit run from overflowing, and 100 is still far enough above
        // 49 to be refused.
        const long long v = unicode_text::decimal_value_capped(t, 100);
        // v < 0: digit-like characters without a decimal value ("²", "①").
        if (v < 0 || v > 49) throw QuickSelectError(invalid_number(unicode_text::from_points(t)));
        // Padding makes "3" and "03" the same text, "03". Input order and duplicates are kept.
        out.push_back(QStringLiteral("%1").arg(v, 2, 10, QChar(u'0')));
    }
    return out;
}

ModeMeta _mode_meta(const QString& mode) {
    // A group size of 0 marks the combo modes, which take the selection as a whole; the last field
    // asks for both 三中三 and 三中二 lines.
    static const std::vector<std::pair<QString, ModeMeta>> table = {
        {QStringLiteral("3in3"), {3, QStringLiteral("三中三"), false}},
        {QStringLiteral("3in2"), {3, QStringLiteral("三中二"), false}},
        {QStringLiteral("3in3and3in2"), {3, QStringLiteral("三中三三中二"), true}},
        {QStringLiteral("2in2"), {2, QStringLiteral("二中二"), false}},
        {QStringLiteral("combo3in3"), {0, QStringLiteral("三中三"), false}},
        {QStringLiteral("combo3in2"), {0, QStringLiteral("三中二"), false}},
        {QStringLiteral("combo3in3and3in2"), {0, QStringLiteral("三中三三中二"), true}},
        {QStringLiteral("combo2in2"), {0, QStringLiteral("二中二"), false}},
    };
    for (const auto& [name, meta] : table)
        if (name == mode) return meta;
    throw QuickSelectError(QStringLiteral("未知的投注模式"));
}

QuickSelectResult process_batch_input(const QString& text, const QString& mode) {
    return guarded([&]() {
        const auto [amount, numbers] = amount_and_numbers(
            text, QStringLiteral("格式错误：请在内容中包含'各X'、'个X'、'买X'或'=X'表示金额，如：三中三3 24 33各10 或 20 10 15=10"));
        // Looked up after the text is parsed, so when both text and mode are bad the text's error
        // is reported.
        const ModeMeta meta = _mode_meta(mode);
        // Combo modes have no group size; they are not batch modes.
        if (meta.group_size <= 0) throw QuickSelectError(QStringLiteral("未知的投注模式"));

        QList<QStringList> groups;
        // Only full groups are taken: with 7 numbers and size 3, i stops at 6, leaving two groups
        // and the seventh number unused.
        for (qsizetype i = 0; i + meta.group_size <= numbers.size(); i += meta.group_size)
            groups.push_back(numbers.mid(i, meta.group_size));
        if (groups.isEmpty())
            throw QuickSelectError(QStringLiteral("号码数量不足，") + meta.type_text + QStringLiteral("需要") +
                                   QString::number(meta.group_size) + QStringLiteral("的倍数个号码"));

        QStringList lines;
        if (meta.combined) {
            // The lines are ordered by type, not by group: two groups give two 三中三 lines, then two
            // 三中二 lines.
            for (const QStringList& g : groups) lines.push_back(bet_line(QStringLiteral("三中三"), g, amount));
            for (const QStringList& g : groups) lines.push_back(bet_line(QStringLiteral("三中二"), g, amount));
        } else {
            for (const QStringList& g : groups) lines.push_back(bet_line(meta.type_text, g, amount));
        }
        QuickSelectResult r;
        r.success = true;
        r.content = lines.join(u'\n');
        r.groups = groups;
        r.mode = meta.type_text;
        r.amount = amount;
        return r;
    });
}

QuickSelectResult process_combo_input(const QString& text, const QString& mode) {
    return guarded([&]() {
        const auto [amount, numbers] = amount_and_numbers(
            text, QStringLiteral("格式错误：请在内容中包含'各X'、'个X'、'买X'或'=X'表示金额，如：3 24 33 45各10 或 20 10 15=10"));
        const ModeMeta meta = _mode_meta(mode);
        QuickSelectResult r;
        r.success = true;
        if (meta.combined) {
            r.content = bet_line(QStringLiteral("三中三"), numbers, amount) + u'\n' +
                        bet_line(QStringLiteral("三中二"), numbers, amount);
        } else {
            r.content = bet_line(meta.type_text, numbers, amount);
        }
        // The whole selection is one group, even when the combined mode writes two lines from it.
        r.groups = {numbers};
        r.mode = meta.type_text;
        r.amount = amount;
        return r;
    });
}

ComboMultilineResult process_combo_multiline(const QString& text, const QString& mode) {
    const QStringList lines = split_lines(text);
    QStringList out;
    int successes = 0;
    int non_blank = 0;
    std::optional<QString> first_error;
    for (const QString& line : lines) {
        const QString t = trim(line);
        if (t.isEmpty()) {
            // Blank lines stay in the output as empty ones but are not counted, so they cannot set
            // has_error.
            out.push_back(QString());
            continue;
        }
        ++non_blank;
        const QuickSelectResult r = process_combo_input(t, mode);
        if (r.success) {
            out.push_back(r.content);
            ++successes;
        } else {
            // A failed line goes back untrimmed in its own place, so the operator can correct it
            // among the converted ones.
            out.push_back(line);
            if (!first_error) first_error = r.error.isEmpty() ? QStringLiteral("处理失败") : r.error;
        }
    }
    ComboMultilineResult res;
    // One converted line is enough for success; 2 of 3 non-blank lines give success with has_error
    // set and the first failure's text.
    if (successes > 0) {
        res.success = true;
        res.content = out.join(u'\n');
        res.success_count = successes;
        res.has_error = successes < non_blank;
        res.error = first_error.value_or(QString());
        return res;
    }
    // The general text is used when the input had no non-blank line, as then no error was
    // recorded.
    res.error = first_error.value_or(QStringLiteral("处理失败，请检查格式"));
    return res;
}

}  // namespace quick_select_logic
