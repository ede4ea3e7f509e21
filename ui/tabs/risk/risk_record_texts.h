// Texts of the risk monitor's two record lists, without widgets.
#pragma once

#include <QString>

namespace risk_record_texts {

// An ISO 8601 date or date-time as written (no zone conversion) in the form
// "yyyy/MM/dd HH:mm" or, with seconds, "yyyy/MM/dd HH:mm:ss"; a text that
// does not read so comes back unchanged.
QString format_record_time(const QString& text, bool with_seconds);

// "香港" blue, anything else green.
QString lottery_badge_style(const QString& lottery_type);

// The bet content of a record as the HTML of its cell: a customer's chat
// text, so only its text is kept, with the server's marked fragments
// (class="text-danger fw-bold") red and bold and line breaks kept. Every
// other tag is dropped and every text escaped.
QString cell_html_from_highlighted(const QString& highlighted_html);
QString cell_html_from_plain(const QString& text);

// The column headers of both lists. The floating shell's transparent
// background reaches the header sections, which a real X11 screen then
// paints black; an opaque section keeps the labels readable.
QString header_section_qss();

}  // namespace risk_record_texts
