// Red marks in the bet-text editor for the fragments the server rejected,
// narrowed to the suspect digits of continuous number runs (010203...).
//
// The marks are the editor's extra selections only: the text, its formats,
// the undo history and the user's cursor are never touched. Fragments are
// found again by their text in the current text on every call.
//
// Positions are QString indexes (UTF-16 units) into toPlainText(), the same
// as QTextCursor positions, so marks line up after emoji too. A range is
// (start, end) with the end exclusive.
#pragma once

#include <QString>
#include <QStringList>
#include <QTextCharFormat>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

class QTextEdit;

namespace text_highlight {

using Range = std::pair<int, int>;
using Json = nlohmann::ordered_json;

// "香港澳门", "澳门", "香港": removed from, and looked for in front of, a
// fragment that is not in the text as written.
extern const QStringList _PLACE_PREFIXES;

// Replaces the editor's extra selections by the marks of the fragments
// (blank ones skipped) and of the suspect digits that the warning lines
// (the parse's display lines) report. Empty lists take all marks away.
void apply_error_highlights_to_text_edit(QTextEdit* editor, const QStringList& error_segments,
                                         const QStringList& warning_lines = {});

// Entries of a reply's list as texts (null or no list: none).
QStringList texts_of(const Json& list);

QString _strip_place_names(const QString& text);
int _expand_highlight_start(const QString& content, int start);
std::vector<Range> _find_highlight_ranges(const QString& content, const QString& segment);
std::vector<Range> _collect_ranges(const QString& content, const QStringList& segments);
std::vector<Range> _narrow_ranges_to_digit_suspects(const std::vector<Range>& segment_ranges,
                                                    const std::vector<Range>& suspect_ranges);
QTextCharFormat _error_format();

// ---- suspect digits -------------------------------------------------------
// Digits are Unicode decimal digits (category Nd, full-width ones included).

// Two digits whose value lies from 1 to 49.
bool _pair_is_ball(const QString& two);
// Even length of at least 2 and every pair (0-1, 2-3, ...) a ball.
bool _all_pairs_are_balls(const QString& text);
// Suspect ranges of one run, as offsets in characters from its first digit:
// the non-ball pairs of an even run; one range for an odd run.
std::vector<Range> continuous_digit_suspect_offsets(const QString& run);
// (position, text) of every run of four or more digits, or only of the runs
// that equal `exact`.
std::vector<std::pair<int, QString>> _isolated_digit_runs(const QString& content,
                                                          const std::optional<QString>& exact = std::nullopt);
// Ranges in `content` of the odd-length and invalid-pair warnings, odd-length first.
std::vector<Range> continuous_digit_highlight_ranges(const QString& content, const QStringList& warning_lines);

}  // namespace text_highlight
