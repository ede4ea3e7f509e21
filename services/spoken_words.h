// Which words are read aloud for a piece of typed bet text: one word per
// character, digits and separators by name (Mandarin), other letters,
// numbers, punctuation and symbols as themselves. Pure functions.
#pragma once

#include <QString>
#include <QStringList>
#include <Qt>

#include <optional>

namespace spoken_words {

inline constexpr int _MAX_COMMIT_CHARS = 20;

// Nothing while Control, Alt or Meta is held, for an empty text or one of
// more than 20 characters (code points); else the words in text order.
QStringList spoken_pieces(const QString& text, Qt::KeyboardModifiers modifiers);
// The word of one character (a code point), or nothing.
std::optional<QString> _spoken_char(char32_t ch);
// The distinct words of both tables, in table order (24 words).
QStringList _preload_words();

}  // namespace spoken_words
