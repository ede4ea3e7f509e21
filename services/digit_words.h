// Which words are spoken for typed text: one word per character, digits and
// separators from two fixed tables, other letters, numbers, punctuation and
// symbols as themselves. Pure functions.
#pragma once

#include <QString>
#include <QStringList>
#include <Qt>

#include <optional>

namespace digit_words {

inline constexpr int _MAX_COMMIT_CHARS = 20;
inline constexpr Qt::KeyboardModifiers _SKIP_MODIFIERS = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// The words for `text` typed with `modifiers` (nothing while Ctrl, Alt or
// Meta is held, nothing for more than 20 code points).
QStringList spoken_pieces(const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// The word of one code point, or nullopt when it is not spoken.
std::optional<QString> _spoken_char(char32_t ch);
// The 24 distinct words of both tables, in table order.
QStringList _preload_words();

}  // namespace digit_words
