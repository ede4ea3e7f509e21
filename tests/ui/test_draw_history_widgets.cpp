// The stored-numbers parser of the draw history and its ball cells.
#include "tests/ui/support_results_tab.h"

#include "ui/look/number_ball.h"
#include "ui/tabs/results/draw_history_widgets.h"

#include <QLayout>
#include <QTableWidget>

using namespace testsupport;
using namespace draw_history_widgets;

namespace {

using Json = nlohmann::ordered_json;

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

std::string records(int n) {
    Json l = Json::array();
    for (int i = 1; i <= n; ++i) l.push_back({{"number", (i < 10 ? "0" : "") + std::to_string(i)}, {"zodiac", "马"}, {"color", "blue"}});
    return l.dump();
}

class DrawHistoryWidgetsTest : public ResultsDoubleTest {};

TEST_F(DrawHistoryWidgetsTest, StoredFormsAreReadInTheirOrder) {
    struct Case {
        std::string name;
        std::string raw;
        QStringList numbers;
        QStringList colors;  // empty: not checked
    };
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
    ASSERT_EQ(plain.size(), 7u);
    EXPECT_EQ(colors(plain), (QStringList{"red", "red", "blue", "blue", "green", "green", "red"}));
    for (const auto& i : plain) EXPECT_FALSE(i.zodiac.isEmpty()) << i.number.toStdString();
}

TEST_F(DrawHistoryWidgetsTest, CellLaysOutBallsPlusAndZodiacCentredInARow) {
    QTableWidget table(2, 1);
    table.resize(400, 200);
    table.setColumnWidth(0, 360);
    auto* full = new WinningNumbersCell(QString::fromStdString(records(7)));
    auto* six = new WinningNumbersCell(QString::fromStdString(records(6)));
    table.setCellWidget(0, 0, wrap_history_numbers_cell(full));
    table.setCellWidget(1, 0, wrap_history_numbers_cell(new WinningNumbersCell("")));
    table.setRowHeight(0, 58);
    table.setRowHeight(1, 58);
    table.show();
    pump_for(std::chrono::milliseconds(20));

    EXPECT_EQ(full->height(), 50);
    EXPECT_EQ(full->findChildren<number_ball::NumberBallLabel*>().size(), 7);
    // Eight widgets 26 wide with 4 px gaps.
    EXPECT_EQ(full->layout()->count(), 8);
    const QRect first = full->layout()->itemAt(0)->geometry(), last = full->layout()->itemAt(7)->geometry();
    EXPECT_EQ(last.right() - first.left() + 1, 236);
    auto* plus = qobject_cast<QLabel*>(full->layout()->itemAt(6)->widget());
    ASSERT_NE(plus, nullptr);
    EXPECT_EQ(plus->text(), "+");
    // Centred in the row: the row shows above and below it.
    QWidget* wrapper = table.cellWidget(0, 0);
    EXPECT_GE(wrapper->height(), 57);  // the row less its grid line
    const int above = full->geometry().top(), below = wrapper->height() - full->geometry().bottom() - 1;
    EXPECT_GE(above, 3);
    EXPECT_LE(std::abs(above - below), 1);
    EXPECT_NEAR(full->geometry().left() + full->width() / 2, wrapper->width() / 2, 1);

    EXPECT_EQ(six->layout()->count(), 6);  // no "+"
    delete six;
    const auto dashes = table.cellWidget(1, 0)->findChildren<QLabel*>();
    ASSERT_EQ(dashes.size(), 1);
    EXPECT_EQ(dashes[0]->text(), QStringLiteral("—"));
}

}  // namespace
