// The stored-numbers parser of the draw history and its ball cells.
#include "tests/ui/support_results_tab.h"

#include "ui/look/number_ball.h"
#include "ui/tabs/results/draw_history_widgets.h"
#include "ui/tabs/results/draw_numbers_delegate.h"

#include <QImage>
#include <QTableWidget>

using namespace testsupport;
using namespace draw_history_widgets;

namespace {

using Json = nlohmann::ordered_json;

// Flattening one field into a QStringList lets a whole parse result be compared, order included,
// in one expectation.
QStringList numbers(const std::vector<WinningItem>& items) {
    QStringList out;
    for (const auto& i : items) out << i.number;
    return out;
}
QStringList colors(const std::vector<WinningItem>& items) {
    QStringList out;
    for (const auto& i : items) out << i.color;
    return out;
}

// Builds a JSON list numbered from "01" up to n, padded to two digits. Every record is blue, which
// lets the painting test compare each ball with a single picture.
std::string records(int n) {
    Json l = Json::array();
    for (int i = 1; i <= n; ++i) l.push_back({{"number", (i < 10 ? "0" : "") + std::to_string(i)}, {"zodiac", "马"}, {"color", "blue"}});
    return l.dump();
}

class DrawHistoryWidgetsTest : public ResultsDoubleTest {};

// The parser tries a JSON list first, then joined numbers, then plain runs of digits. At most
// seven numbers come out.
TEST_F(DrawHistoryWidgetsTest, StoredFormsAreReadInTheirOrder) {
    struct Case {
        std::string name;
        std::string raw;
        QStringList numbers;
        QStringList colors;  // empty: not checked
    };
    // In "123 4 5 6 7 8" the first run splits into 12 and 3, giving 12 and 03 and so seven numbers
    // in all. In "0-1-2-3-4-5-6" the joined form matches and drops the zero; the six left are
    // final, although the digit runs would have supplied seven. A list whose elements are all
    // unusable is scanned again as text. Bare 0 and 50 are kept.
    const std::vector<Case> cases = {
        {"empty text", "", {}, {}},
        {"nine records: the first seven", records(9), {"01", "02", "03", "04", "05", "06", "07"}, {}},
        {"integer and text numbers padded, letters kept as stored",
         R"([{"number":7},{"number":" 8 "},{"number":"ab"},{"number":123},{"number":null},{"zodiac":"鼠"}])",
         {"07", "08", "ab", "123"}, {"red", "red", "red", "red"}},
        {"colours in capitals and Chinese",
         R"([{"number":"01","color":" BLUE "},{"number":"02","color":"绿波"},{"number":"03","color":"蓝"},{"number":"04","color":"purple"},{"number":"05"}])",
         {"01", "02", "03", "04", "05"}, {"blue", "green", "blue", "red", "red"}},
        {"bare numbers without range test", "[1, \"2\", 0, 50, null, \"x\"]", {"01", "02", "00", "50"},
         {"red", "red", "red", "red"}},
        {"only unusable elements fall through to the digit runs", R"(["a1","b2","c3","d4","e5","f6","g7"])",
         {"01", "02", "03", "04", "05", "06", "07"}, {}},
        {"seven joined numbers", "01-02-03-04-05-06-07", {"01", "02", "03", "04", "05", "06", "07"}, {}},
        {"zero dropped from seven joined parts, no later form", "0-1-2-3-4-5-6", {"01", "02", "03", "04", "05", "06"}, {}},
        {"eight joined numbers: the first seven digit runs", "01-02-03-04-05-06-07-08",
         {"01", "02", "03", "04", "05", "06", "07"}, {}},
        {"digit runs with blanks", "01 02 03 04 05 06 07", {"01", "02", "03", "04", "05", "06", "07"}, {}},
        {"a three-digit run is cut into pairs", "123 4 5 6 7 8", {"12", "03", "04", "05", "06", "07", "08"}, {}},
        {"six digit runs give nothing", "1 2 3 4 5 6", {}, {}},
        {"not JSON and no digits", "[broken", {}, {}},
    };
    for (const Case& c : cases) {
        const auto items = parse_draw_winning_items(QString::fromStdString(c.raw));
        EXPECT_EQ(numbers(items), c.numbers) << c.name;
        if (!c.colors.isEmpty()) EXPECT_EQ(colors(items), c.colors) << c.name;
    }
    // Plain numbers take the wave colour and the tenant's zodiac sign.
    const auto plain = parse_draw_winning_items("[1,2,3,4,5,6,7]");
    // Stops here on a wrong count, so the colour list below is compared only with a complete
    // result.
    ASSERT_EQ(plain.size(), 7u);
    EXPECT_EQ(colors(plain), (QStringList{"red", "red", "blue", "blue", "green", "green", "red"}));
    for (const auto& i : plain) EXPECT_FALSE(i.zodiac.isEmpty()) << i.number.toStdString();
}

// Checks the computed layout first, then the painted pixels against it.
TEST_F(DrawHistoryWidgetsTest, CellPaintsBallsPlusAndZodiacCentredInARow) {
    QTableWidget table(3, 1);
    table.resize(400, 220);
    table.setColumnWidth(0, 360);
    // The table is made the parent because setItemDelegateForColumn does not take ownership.
    auto* delegate = new DrawNumbersDelegate(&table);
    table.setItemDelegateForColumn(0, delegate);
    // One row for each shape of cell: seven balls with a plus, six without, and none.
    const std::string raws[3] = {records(7), records(6), ""};
    for (int r = 0; r < 3; ++r) {
        auto* item = new QTableWidgetItem;
        item->setData(DrawNumbersDelegate::_ITEMS_ROLE,
                      QVariant::fromValue(parse_draw_winning_items(QString::fromStdString(raws[r]))));
        table.setItem(r, 0, item);
        table.setRowHeight(r, 58);
    }
    table.show();
    pump_for(std::chrono::milliseconds(20));

    // Built by hand to resemble what the view passes when painting, so that _area yields the
    // rectangle the delegate would use for this cell.
    QStyleOptionViewItem option;
    option.initFrom(table.viewport());
    option.widget = &table;
    option.font = table.font();
    option.rect = table.visualRect(table.model()->index(0, 0));
    const QRect area = delegate->_area(option, table.model()->index(0, 0));
    const auto full = DrawNumbersDelegate::_layout(area, 7);
    ASSERT_EQ(full.balls.size(), 7u);
    ASSERT_EQ(full.zodiacs.size(), 7u);
    // Eight parts 26 wide with 4 px gaps, the "+" sixth and seventh ball between.
    EXPECT_EQ(full.balls[6].right() - full.balls[0].left() + 1, 236);
    // QRect::right() is the last pixel inside, so a gap of 4 pixels means the next part starts at
    // right() + 5.
    EXPECT_EQ(full.plus.left(), full.balls[5].right() + 5);
    EXPECT_EQ(full.balls[6].left(), full.plus.right() + 5);
    // By the same counting, bottom() + 2 leaves one empty pixel between ball and sign.
    EXPECT_EQ(full.zodiacs[0].top(), full.balls[0].bottom() + 2);
    // Centred in the cell both ways.
    EXPECT_NEAR((full.balls[0].left() + full.balls[6].right()) / 2.0, area.center().x(), 1);
    EXPECT_NEAR((full.balls[0].top() + full.zodiacs[0].bottom()) / 2.0, area.center().y(), 1);
    const auto six = DrawNumbersDelegate::_layout(area, 6);
    EXPECT_EQ(six.balls.size(), 6u);
    EXPECT_TRUE(six.plus.isEmpty());  // no "+"
    // Six parts and five gaps: 6 x 26 + 5 x 4 = 176. With the plus it was 8 x 26 + 7 x 4 = 236.
    EXPECT_EQ(six.balls[5].right() - six.balls[0].left() + 1, 176);
    EXPECT_TRUE(DrawNumbersDelegate::_layout(area, 0).balls.empty());

    // What is painted: each ball's picture where the layout puts it, and
    // "—" alone in a cell of no numbers.
    const QImage shot = table.viewport()->grab().toImage();
    const QImage ball = number_ball::ball_pixmap("blue", number_ball::HISTORY_BALL_SIZE).toImage();
    for (const QRect& b : full.balls) {
        // Five pixels in from the left edge at half height, to stay clear of the number in the
        // middle of the ball.
        const QPoint probe(b.left() + 5, b.top() + b.height() / 2);
        EXPECT_EQ(shot.pixelColor(probe), ball.pixelColor(5, b.height() / 2)) << b.left();
    }
    // Counts pixels darker than lightness 200, so the light background does not register as ink.
    auto ink_in = [&](const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) n += shot.pixelColor(x, y).lightness() < 200;
        return n;
    };
    EXPECT_GT(ink_in(full.zodiacs[0]), 0) << "the zodiac under the first ball";
    EXPECT_GT(ink_in(full.plus), 0) << "the +";
    const QRect empty_row = table.visualRect(table.model()->index(2, 0));
    // A 21 x 17 box around the centre of the cell, reaching 10 pixels to each side and 8 up and
    // down.
    const QRect middle(empty_row.center() - QPoint(10, 8), QSize(21, 17));
    EXPECT_GT(ink_in(middle), 0) << "the dash";
    // The box lies inside the row, so the difference is the ink outside it, and zero means the
    // dash stands alone.
    EXPECT_EQ(ink_in(empty_row.adjusted(0, 0, 0, 0)) - ink_in(middle), 0) << "nothing but the dash";
}

}  // namespace
