/*
 * Splits typed text into code points and looks each one up, digits before symbols; what neither
 * table holds is spoken as itself, unless its Unicode category is one of the silent ones. The
 * tables are built on first use and not changed after, and nothing else is kept between calls.
 */
#include "services/spoken_words.h"

#include <QChar>

#include <utility>
#include <vector>

namespace spoken_words {

namespace {

const std::vector<std::pair<char32_t, const char*>>& digit_words() {
    static const std::vector<std::pair<char32_t, const char*>> table = [] {
        static const char* words[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
        std::vector<std::pair<char32_t, const char*>> t;
        // The ASCII digits come first, then the full-width ones from U+FF10 with the same words:
        // "7" and "７" both give 七.
        for (char32_t i = 0; i < 10; ++i) t.emplace_back(U'0' + i, words[i]);
        for (char32_t i = 0; i < 10; ++i) t.emplace_back(0xFF10 + i, words[i]);
        return t;
    }();
    return table;
}

// Half-width and full-width forms share a word, but "*" (星) and U+00D7 (乘) stay apart.
const std::vector<std::pair<char32_t, const char*>>& symbol_words() {
    static const std::vector<std::pair<char32_t, const char*>> table = {
        {U'=', "等于"},    {0xFF1D, "等于"},  {U'.', "点"},      {0xFF0E, "点"},      {0x3002, "点"},
        {U',', "逗"},      {0xFF0C, "逗"},    {0x3001, "顿"},    {U'-', "横"},        {0xFF0D, "横"},
        {0x2014, "横"},    {U'/', "斜"},      {0xFF0F, "斜"},    {U'+', "加"},        {0xFF0B, "加"},
        {U'*', "星"},      {0x00D7, "乘"},    {U'#', "井"},      {0xFF03, "井"},      {U'(', "左括号"},
        {0xFF08, "左括号"}, {U')', "右括号"}, {0xFF09, "右括号"}, {U':', "冒号"},     {0xFF1A, "冒号"},
        {U';', "分号"},    {0xFF1B, "分号"},
    };
    return table;
}

std::optional<QString> lookup(const std::vector<std::pair<char32_t, const char*>>& table, char32_t ch) {
    for (const auto& [c, word] : table)
        if (c == ch) return QString::fromUtf8(word);
    return std::nullopt;
}

}  // namespace

std::optional<QString> _spoken_char(char32_t ch) {
    if (auto w = lookup(digit_words(), ch)) return w;
    if (auto w = lookup(symbol_words(), ch)) return w;
    // Spaces, controls and combining marks are silent: "e" followed by U+0301 gives just "e".
    switch (QChar::category(ch)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            return std::nullopt;
        default:
            break;
    }
    // Above U+FFFF this makes a surrogate pair, which a single QChar could not hold.
    return QString::fromUcs4(&ch, 1);
}

QStringList spoken_pieces(const QString& text, Qt::KeyboardModifiers modifiers) {
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return {};
    const QList<uint> points = text.toUcs4();
    // Silent characters count too: 19 digits and two spaces make 21 and give nothing. A longer
    // text is refused whole, not cut to its first 20.
    if (points.isEmpty() || points.size() > _MAX_COMMIT_CHARS) return {};
    QStringList words;
    // "1 = 5" gives 一, 等于, 五.
    for (uint p : points)
        if (auto w = _spoken_char(static_cast<char32_t>(p))) words << *w;
    return words;
}

QStringList _preload_words() {
    QStringList out;
    for (const auto* table : {&digit_words(), &symbol_words()})
        for (const auto& [c, word] : *table) {
            const QString w = QString::fromUtf8(word);
            // Of 20 digit entries 10 words remain, and of 27 symbol entries 14.
            if (!out.contains(w)) out << w;
        }
    return out;
}

}  // namespace spoken_words
