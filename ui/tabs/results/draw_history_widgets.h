// The numbers column of the draw history: the parser of a draw's stored
// numbers (the server's records, bare numbers, "-"-joined numbers, free
// text with digits) and the cell of coloured balls built from it.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

namespace draw_history_widgets {

struct WinningItem {
    QString number;
    QString zodiac;
    QString color;  // "red", "blue" or "green"
    bool operator==(const WinningItem&) const = default;
};

inline constexpr int _CELL_HEIGHT = 50;
inline constexpr int _ZODIAC_HEIGHT = 14;
inline const QString _ZODIAC_QSS = QStringLiteral("font-size: 10px; color: #333;");

// At most seven items in stored order; text of no known form gives none.
std::vector<WinningItem> parse_draw_winning_items(const QString& raw);
QString _color_key(const QString& raw);
// One item per text that is a number 1..49, in input order.
std::vector<WinningItem> _items_from_plain_numbers(const QStringList& nums);

// Six balls, "+", the special ball, each with its zodiac under it; "—" without items.
class WinningNumbersCell : public QWidget {
    Q_OBJECT
public:
    explicit WinningNumbersCell(const QString& raw_winning, QWidget* parent = nullptr);
};

// A parentless transparent container that keeps `inner` centred in a table row.
QWidget* wrap_history_numbers_cell(QWidget* inner);
// The same container holding a new cell of `raw_winning`, both built inside
// `parent` (a table's viewport): moving a finished cell into the table would
// polish every one of its widgets a second time.
QWidget* build_history_numbers_cell(const QString& raw_winning, QWidget* parent);

}  // namespace draw_history_widgets
