// The numbers column of the draw history: the parser of a draw's stored
// numbers (the server's records, bare numbers, "-"-joined numbers, free
// text with digits) and the sizes of the painted cell of coloured balls.
#pragma once

#include <QString>
#include <QStringList>
#include <QMetaType>

#include <vector>

namespace draw_history_widgets {

struct WinningItem {
    QString number;
    QString zodiac;
    QString color;  // "red", "blue" or "green"
    bool operator==(const WinningItem&) const = default;
};

using WinningItems = std::vector<WinningItem>;

inline constexpr int _CELL_HEIGHT = 50;
inline constexpr int _ZODIAC_HEIGHT = 14;

// At most seven items in stored order; text of no known form gives none.
std::vector<WinningItem> parse_draw_winning_items(const QString& raw);
QString _color_key(const QString& raw);
// One item per text that is a number 1..49, in input order.
std::vector<WinningItem> _items_from_plain_numbers(const QStringList& nums);

}  // namespace draw_history_widgets

Q_DECLARE_METATYPE(draw_history_widgets::WinningItems)
