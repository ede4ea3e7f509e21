// The read-only detail pop-up: its rows, message rows and offline notice.
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include "tests/ui/support_bet_edit.h"
#include "ui/tabs/bet_popups/bet_detail_dialog.h"

using namespace testsupport;

namespace {

// One dialog goes through the cases in turn, so each one also checks that what the case before it
// left is replaced: row count, span, texts and notice.
TEST(BetDetailDialog, SetBetShowsRowsOrOneMessageRow) {
    BetDetailDialog d;
    EXPECT_EQ(d.bet_id(), 0);
    EXPECT_EQ(d.minimumSize(), QSize(640, 280));
    d.show();
    const Json two = Json::array({detail_line("01", 40, 5), detail_line("02", 0, 6)});
    struct Case {
        const char* name;
        Json details;
        bool offline;
        QString empty_message;
        int rows;
        QString first_cell;  // a message row's text, or the first line's lottery
        bool notice;
    };
    // Offline with no rows shows the network message even where the caller gave its own text;
    // offline with rows adds the notice and leaves the rows.
    const Case cases[] = {
        {"empty", Json::array(), false, bet_detail_dialog::DEFAULT_EMPTY_MESSAGE, 1, "暂无明细数据", false},
        {"empty, caller's text", Json::array(), false, "该单没有明细", 1, "该单没有明细", false},
        {"empty offline", Json::array(), true, "该单没有明细", 1, "网络不可用，无法加载明细", true},
        {"rows after a message row", two, false, bet_detail_dialog::DEFAULT_EMPTY_MESSAGE, 2, "香港", false},
        {"rows offline", two, true, bet_detail_dialog::DEFAULT_EMPTY_MESSAGE, 2, "香港", true},
        {"no list", Json(), false, bet_detail_dialog::DEFAULT_EMPTY_MESSAGE, 1, "暂无明细数据", false},
    };
    long long id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The ids run from 101 to 106, so an id kept from the last case would be caught.
        d.set_bet(++id, c.details, c.offline, c.empty_message);
        EXPECT_EQ(d.bet_id(), id);
        EXPECT_EQ(d._title->text(), QStringLiteral("下单明细"));
        ASSERT_EQ(d._table->rowCount(), c.rows);
        EXPECT_EQ(d._table->item(0, 0)->text(), c.first_cell);
        // A message row is one cell over 7 columns, and the span must return to 1 when bet lines
        // follow it. A null Json is empty() as well, so the last case also expects 7.
        EXPECT_EQ(d._table->columnSpan(0, 0), c.rows == 1 && c.details.empty() ? 7 : 1);
        if (c.rows == 1 && c.details.empty()) EXPECT_EQ(d._table->item(0, 0)->textAlignment(), int(Qt::AlignCenter));
        // isVisible() is true only inside a shown window, hence the show() before the loop.
        EXPECT_EQ(d._offline_hint->isVisible(), c.notice);
        EXPECT_EQ(d._offline_hint->text(), c.notice ? QStringLiteral("网络连接不可用，请检查网络") : QString());
        EXPECT_EQ(order_table::table_hover_row(d._table), -1);
    }
    // No cell can be edited.
    EXPECT_EQ(d._table->editTriggers(), QAbstractItemView::NoEditTriggers);

    // Network notices leave the table alone.
    d.set_bet(7, two);
    d.set_network_available(false);
    EXPECT_TRUE(d._offline_hint->isVisible());
    d.set_network_available(true);
    EXPECT_FALSE(d._offline_hint->isVisible());
    EXPECT_TRUE(d._offline_hint->text().isEmpty());
    EXPECT_EQ(d._table->rowCount(), 2);
    QTest::mouseClick(d._btn_close, Qt::LeftButton);
    EXPECT_FALSE(d.isVisible());
}

}  // namespace
