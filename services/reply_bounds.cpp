/*
 * Shortens lists and texts to a display limit. The row functions change the Json in place and keep
 * the number of removed rows inside the reply, where left_out finds it. The text functions first
 * compare the size in storage units, which is never below the number of code points, and walk only
 * the texts that exceed the limit.
 */
#include "services/reply_bounds.h"

namespace reply_bounds {

std::size_t cut_rows(Json& rows, std::size_t keep) {
    if (!rows.is_array() || rows.size() <= keep) return 0;
    const std::size_t gone = rows.size() - keep;
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(keep), rows.end());
    return gone;
}

std::size_t cut_rows_at(Json& reply, const char* key, std::size_t keep) {
    if (!reply.is_object()) return 0;
    auto it = reply.find(key);
    if (it == reply.end()) return 0;
    const std::size_t gone = cut_rows(*it, keep);
    // Cutting lists of 250 and 120 rows in one reply to 100 each notes 150, then 170. ordered_json
    // keeps its members in a vector, so adding this key can invalidate `it`, which must not be
    // used afterwards.
    if (gone > 0) reply[LEFT_OUT_KEY] = left_out(reply) + gone;
    return gone;
}

std::size_t left_out(const Json& reply) {
    if (!reply.is_object()) return 0;
    auto it = reply.find(LEFT_OUT_KEY);
    return it != reply.end() && it->is_number_unsigned() ? it->get<std::size_t>() : 0;
}

namespace {

// The end of the first `chars` code points of `text` (its size when shorter).
qsizetype end_of_points(const QString& text, int chars) {
    // A surrogate pair advances 2 units, a lone surrogate 1. For a letter, a pair and a letter (4
    // units) with `chars` 2, the end is 3.
    qsizetype i = 0;
    const qsizetype n = text.size();
    for (int k = 0; k < chars && i < n; ++k)
        i += (text.at(i).isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) ? 2 : 1;
    return i;
}

}  // namespace

bool longer_than(const QString& text, int chars) {
    // A code point is one or two UTF-16 units: most texts are decided without counting.
    if (text.size() <= chars) return false;
    return end_of_points(text, chars) < text.size();
}

QString cut_text(const QString& text, int chars) {
    if (text.size() <= chars) return text;
    const qsizetype end = end_of_points(text, chars);
    // 150 surrogate pairs are 300 units but 150 code points, so with a limit of 200 they pass the
    // first test and are still returned whole here.
    if (end >= text.size()) return text;
    return text.left(end) + QStringLiteral("…");
}

std::string cut_text(const std::string& utf8, int chars) {
    if (utf8.size() <= static_cast<std::size_t>(chars)) return utf8;
    std::size_t i = 0;
    for (int k = 0; k < chars && i < utf8.size(); ++k) {
        // Takes the lead byte; the loop below then takes its continuation bytes (10xxxxxx), so a
        // three-byte character counts once.
        ++i;
        while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
    }
    if (i >= utf8.size()) return utf8;
    return utf8.substr(0, i) + "…";
}

void cut_texts(Json& record, std::initializer_list<const char*> keys, int chars) {
    if (!record.is_object()) return;
    for (const char* key : keys) {
        auto it = record.find(key);
        if (it != record.end() && it->is_string()) {
            const std::string& text = it->get_ref<const std::string&>();
            // cut_text builds its result before the assignment replaces the string `text` refers
            // to; `text` is not valid after this.
            if (text.size() > static_cast<std::size_t>(chars)) *it = cut_text(text, chars);
        }
    }
}

QString rest_text(std::size_t rest) {
    if (rest == 0) return {};
    return QStringLiteral("另有 ") + QString::number(rest) + QStringLiteral(" 项未显示");
}

}  // namespace reply_bounds
