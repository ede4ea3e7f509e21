/*
 * Maps typed text to spoken words, one code point at a time. The digit table is asked first, then
 * the symbol table, and a character in neither is judged by its Unicode category: dropped, or
 * spoken as itself. The same two tables give the list of words worth preparing ahead, so a new row
 * reaches both uses.
 */
#include "services/digit_words.h"

#include <QChar>

#include <utility>
#include <vector>

namespace digit_words {
namespace {

using Entry = std::pair<char32_t, const char*>;

const std::vector<Entry>& digit_table() {
    static const std::vector<Entry> t = {
        {U'0', "零"}, {U'1', "一"}, {U'2', "二"}, {U'3', "三"}, {U'4', "四"}, {U'5', "五"}, {U'6', "六"},
        {U'7', "七"}, {U'8', "八"}, {U'9', "九"}, {U'０', "零"}, {U'１', "一"}, {U'２', "二"}, {U'３', "三"},
        {U'４', "四"}, {U'５', "五"}, {U'６', "六"}, {U'７', "七"}, {U'８', "八"}, {U'９', "九"}};
    return t;
}

// Half-width and full-width forms share a word, so both sound from one clip. The row order is also
// the order of _preload_words.
const std::vector<Entry>& symbol_table() {
    static const std::vector<Entry> t = {
        {U'=', "等于"}, {U'＝', "等于"}, {U'.', "点"},     {U'．', "点"},     {U'。', "点"},     {U',', "逗"},
        {U'，', "逗"},  {U'、', "顿"},  {U'-', "横"},      {U'－', "横"},     {U'\u2014', "横"}, {U'/', "斜"},
        {U'／', "斜"},  {U'+', "加"},   {U'＋', "加"},     {U'*', "星"},      {U'\u00d7', "乘"}, {U'#', "井"},
        {U'＃', "井"},  {U'(', "左括号"}, {U'（', "左括号"}, {U')', "右括号"}, {U'）', "右括号"}, {U':', "冒号"},
        {U'：', "冒号"}, {U';', "分号"}, {U'；', "分号"}};
    return t;
}

const char* lookup(const std::vector<Entry>& table, char32_t ch) {
    for (const auto& [c, w] : table)
        if (c == ch) return w;
    return nullptr;
}

}  // namespace

std::optional<QString> _spoken_char(char32_t ch) {
    if (const char* w = lookup(digit_table(), ch)) return QString::fromUtf8(w);
    if (const char* w = lookup(symbol_table(), ch)) return QString::fromUtf8(w);
    // Blanks and control characters have no table row and end here as unspoken: "1 2" gives "一",
    // "二" with nothing for the space.
    switch (QChar::category(ch)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return std::nullopt;
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        if (!QChar::isLetter(ch)) return std::nullopt;
        [[fallthrough]];
    default:
        return QString::fromUcs4(&ch, 1);
    }
}

QStringList spoken_pieces(const QString& text, Qt::KeyboardModifiers modifiers) {
    if (modifiers & _SKIP_MODIFIERS) return {};
    // Counted in code points, not UTF-16 units: a character stored as a surrogate pair is one
    // piece and counts once towards the limit. Text of 21 code points is dropped whole, not cut to
    // 20.
    const QList<uint> points = text.toUcs4();
    if (points.isEmpty() || points.size() > _MAX_COMMIT_CHARS) return {};
    QStringList words;
    for (uint cp : points)
        if (auto w = _spoken_char(char32_t(cp))) words << *w;
    return words;
}

QStringList _preload_words() {
    QStringList out;
    for (const auto* table : {&digit_table(), &symbol_table()})
        for (const auto& [c, w] : *table) {
            const QString word = QString::fromUtf8(w);
            // "0" and "０" both give "零", which is kept once, at its first place.
            if (!out.contains(word)) out << word;
        }
    return out;
}

}  // namespace digit_words
