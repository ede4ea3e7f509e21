// A customer's win detail: the cell texts and colours, the column widths
// and when they are recomputed, and overlapping loads of two customers.
#include "tests/ui/test_customer_fixture.h"

#include "ui/tabs/customers/customer_detail_dialog.h"

#include <QHeaderView>
#include <QTableWidget>

using namespace testsupport;
using namespace customer_detail_dialog;

namespace {

using Json = nlohmann::ordered_json;

// Rounding comes before the sign and the colour: 12.5 goes to the even 12 and 13.5 to 14, while
// 0.5 and -0.5 both round to 0 and so show a plain grey "0", with neither a plus nor a minus.
TEST(CustomerDetailTexts, NetResultsAreWholeUnitsHalfToEvenWithTheirColours) {
    const struct {
        double value;
        const char* text;
        const char* color;
    } cases[] = {{12.5, "+12", "#16a34a"}, {13.5, "+14", "#16a34a"}, {0.5, "0", "#6b7280"},  {2.5, "+2", "#16a34a"},
                 {-0.4, "0", "#6b7280"},   {-0.5, "0", "#6b7280"},   {-1.5, "-2", "#dc2626"}, {-3.7, "-4", "#dc2626"},
                 {0, "0", "#6b7280"},      {1234.49, "+1234", "#16a34a"},
                 // Beyond a long long: the figure's own digits.
                 {1e20, "+100000000000000000000", "#16a34a"}, {-3e19, "-30000000000000000000", "#dc2626"}};
    for (const auto& c : cases) {
        EXPECT_EQ(_profit_text(c.value), QString::fromUtf8(c.text)) << c.value;
        EXPECT_EQ(_profit_color(c.value).name(), QString::fromUtf8(c.color)) << c.value;
    }
}

// No date is parsed. From "2024-05-06 12:34:56" the eleven characters after the year and its dash
// are taken, so the "T" of an ISO time survives in the second row. Text without a year keeps its
// first eleven characters once the blanks around it are trimmed, and shorter text such as
// "12:34:56" passes whole.
TEST(CustomerDetailTexts, BetTimesAreCutByCharacterPosition) {
    const struct {
        // Held as Json and not as a string, so that a null time can be a case too.
        Json raw;
        const char* shown;
    } cases[] = {{"2024-05-06 12:34:56", "05-06 12:34"},
                 {"2024-05-06T12:34:56.123", "05-06T12:34"},
                 {"2024-05-06", "2024-05-06"},
                 {" 05-06 12:34:56 ", "05-06 12:34"},
                 {"05-06 12:34", "05-06 12:34"},
                 {"12:34:56", "12:34:56"},
                 {"", ""},
                 {nullptr, ""}};
    for (const auto& c : cases) EXPECT_EQ(_format_bet_time(c.raw), QString::fromUtf8(c.shown)) << c.raw.dump();
}

TEST(CustomerDetailTexts, CellTextsFollowTheColumnRules) {
    // The amounts mix numbers with a numeric string: "0.3" must come out as ¥0.30, like a real
    // number. A negative stake keeps its minus behind the currency sign.
    const Json bet = Json::parse(R"({"created_at": "2026-12-16 09:05:07", "lottery_type": "澳门", "bet_type": "特码",
        "bet_data": "01,02", "bet_amount": -5, "single_bet_amount": 2, "odds_used": 47.5, "rebate_used": 1.5,
        "win_amount": 88, "rebate_amount": "0.3", "net_profit": 12.5, "win_info": "特码 01 中"})");
    EXPECT_EQ(_cell_texts(bet), (QStringList{"12-16 09:05", "澳门", "特码", "01,02", "¥-5.00", "¥2.00", "47.50",
                                             "1.50%", "¥88.00", "¥0.30", "+12", "中奖", "特码 01 中"}));
    // Missing, null, false, zero and empty values each meet a column here. The single stake, odds
    // and rebate rate fall back to "-", but the money columns fall back to ¥0.00, and a numeric
    // lottery type is shown as its digits.
    const Json bare = Json::parse(R"({"lottery_type": 7, "single_bet_amount": null, "odds_used": 0,
        "rebate_used": false, "win_amount": "", "win_info": null})");
    EXPECT_EQ(_cell_texts(bare),
              (QStringList{"", "7", "", "", "¥0.00", "-", "-", "-", "¥0.00", "¥0.00", "0", "未中", ""}));
}

TEST(CustomerDetailTexts, ColumnWidthsFollowTheWeightsAboveAFloorOf640) {
    // The expected widths fit weights of 12, 5, 6, 10, 8, 4, 5, 5, 8, 8, 6, 5 and 13, which add up
    // to 95, with fractions cut off: 900 * 12 / 95 = 113.7 gives 113. The sixth column has a lower
    // bound of its own: its share of 640 would be 26, but it stays at 32. A viewport of 600 gives
    // the same row as 640.
    const struct {
        int viewport;
        std::vector<int> widths;
    } cases[] = {{600, {80, 33, 40, 67, 53, 32, 33, 33, 53, 53, 40, 33, 87}},
                 {640, {80, 33, 40, 67, 53, 32, 33, 33, 53, 53, 40, 33, 87}},
                 {900, {113, 47, 56, 94, 75, 37, 47, 47, 75, 75, 56, 47, 123}},
                 {1200, {151, 63, 75, 126, 101, 50, 63, 63, 101, 101, 75, 63, 164}}};
    for (const auto& c : cases) {
        std::vector<int> got;
        for (int col = 0; col < 13; ++col) got.push_back(_column_width(c.viewport, col));
        EXPECT_EQ(got, c.widths) << c.viewport;
    }
}

class WinDetail : public CustomerScreensTest {
protected:
    // Created without a parent because keep() takes ownership; TearDown then destroys the dialog
    // while the session still exists.
    CustomerDetailDialog& dialog() { return keep(new CustomerDetailDialog(nullptr, status_fn())); }
    // Even rows win (470 paid, net 460) and odd rows lose (0 paid, net -10), so two bets already
    // cover both colours. The tag lands in the bet type column and shows whose reply filled the
    // table.
    static Json bets_of(const std::string& tag, int n) {
        Json bets = Json::array();
        for (int i = 0; i < n; ++i)
            bets.push_back({{"created_at", "2026-12-16 10:00:00"}, {"bet_type", tag}, {"bet_amount", 10 + i},
                            {"win_amount", i % 2 ? 0 : 470}, {"net_profit", i % 2 ? -10 : 460}});
        return Json{{"bets", bets}};
    }
    static std::vector<int> widths(QTableWidget* t) {
        std::vector<int> out;
        for (int c = 0; c < t->columnCount(); ++c) out.push_back(t->columnWidth(c));
        return out;
    }
    // Computed from the live viewport, so the check holds whatever size the screen or a scroll bar
    // leaves. It proves that the widths were applied; the formula itself is pinned by the fixed
    // numbers in the column width test.
    static std::vector<int> expected_for(QTableWidget* t) {
        std::vector<int> out;
        for (int c = 0; c < t->columnCount(); ++c) out.push_back(_column_width(t->viewport()->width(), c));
        return out;
    }
};

TEST_F(WinDetail, OpensWithItsTitleSizeColoursAndRequest) {
    const long long a = model_.seed("张三");
    model_.set_detail(a, bets_of("特码", 2));
    auto& d = dialog();
    // An id of zero or below must stop before anything changes: the tip appears, but the dialog
    // stays hidden, keeps its default title and sends no request.
    for (long long bad : {0LL, -3LL}) {
        d.open_for_customer(bad, QStringLiteral("X"), QStringLiteral("2026-12-16"));
        EXPECT_TRUE(tip_shown(QStringLiteral("错误"), QStringLiteral("无效的客户 ID")));
    }
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d._lbl_title->text(), QStringLiteral("下单中奖详情"));
    EXPECT_EQ(requests_to("customer_detail.php"), 0u);

    // The blanks around the name must not reach the title, and the lottery type must reach the
    // query as percent-encoded UTF-8.
    d.open_for_customer(a, QStringLiteral(" 张三 "), QStringLiteral("2026-12-16"), QStringLiteral("澳门"));
    // An assertion that ends the test, since the item() calls below would return null pointers if
    // the rows never came.
    ASSERT_TRUE(pump_until([&] { return d._table->rowCount() == 2; }));
    drain();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d._lbl_title->text(), QStringLiteral("张三 · 下单中奖详情"));
    // (The offscreen screen is smaller than the panel: its maximum is the screen's.)
    EXPECT_EQ(d.size(), QSize(1080, 700).boundedTo(d.maximumSize())) << d.maximumSize().width() << "x" << d.maximumSize().height();
    EXPECT_TRUE(status_has(QStringLiteral("下单中奖详情已加载")));
    const auto req = server_.requests("customer_detail.php").back();
    EXPECT_EQ(req.query, "customer_id=" + std::to_string(a) + "&date=2026-12-16&lottery_type=%E6%BE%B3%E9%97%A8");
    // Column 10 is the net result and column 11 the win or loss word. A loss is red in the first
    // but grey in the second.
    EXPECT_EQ(d._table->item(0, 10)->foreground().color().name(), QStringLiteral("#16a34a"));
    EXPECT_EQ(d._table->item(1, 10)->foreground().color().name(), QStringLiteral("#dc2626"));
    EXPECT_EQ(d._table->item(0, 11)->foreground().color().name(), QStringLiteral("#16a34a"));
    EXPECT_EQ(d._table->item(1, 11)->text(), QStringLiteral("未中"));
    EXPECT_EQ(d._table->item(1, 11)->foreground().color().name(), QStringLiteral("#6b7280"));
    EXPECT_EQ(widths(d._table), expected_for(d._table));

    // Titles from the id, or the suffix alone for a name of blanks.
    d.open_for_customer(a, QString(), QStringLiteral("2026-12-16"));
    // Read without pumping events, so the title must be set inside the call and not when the reply
    // arrives.
    EXPECT_EQ(d._lbl_title->text(), QString::number(a) + QStringLiteral(" · 下单中奖详情"));
    // An ideographic space counts as a blank. A name of blanks is not the same as an empty one: it
    // does not fall back to the id.
    d.open_for_customer(a, QStringLiteral(" \u3000 "), QStringLiteral("2026-12-16"));
    EXPECT_EQ(d._lbl_title->text(), QStringLiteral(" · 下单中奖详情"));
    drain();
    // Without a lottery type the key is left out of the query altogether, not sent with an empty
    // value.
    EXPECT_EQ(server_.requests("customer_detail.php").back().query.find("lottery_type"), std::string::npos);
}

TEST_F(WinDetail, WidthsFollowResizesButNotEachStepOfAnEdgeDrag) {
    const long long a = model_.seed("张三");
    model_.set_detail(a, bets_of("特码", 3));
    auto& d = dialog();
    d.open_for_customer(a, QStringLiteral("张三"), QStringLiteral("2026-12-16"));
    ASSERT_TRUE(pump_until([&] { return d._table->rowCount() == 3; }));
    // (Sizes stay within the offscreen screen, which caps the panel.)
    d.resize(720, 500);
    EXPECT_EQ(widths(d._table), expected_for(d._table));
    const std::vector<int> before = widths(d._table);
    // Set by hand in place of a real mouse drag. While it is true, a resize must leave the columns
    // alone.
    d._frameless_resizing = true;  // an edge drag in progress
    d.resize(800, 500);
    EXPECT_EQ(widths(d._table), before);
    // Called directly instead of waiting for it to be triggered: it ends the drag state and
    // catches up on the widths that were skipped.
    d._on_resize_layout_deferred();
    EXPECT_FALSE(d._frameless_resizing);
    EXPECT_EQ(widths(d._table), expected_for(d._table));
    // Guards the checks above: if 720 and 800 gave equal widths, the skipped update could not be
    // told from a done one.
    EXPECT_NE(widths(d._table), before);
    // A narrow panel keeps the 640 floor and scrolls sideways.
    d.setMinimumSize(100, 100);
    d.resize(500, 600);
    // 640 * 12 / 95 = 80.8, cut to 80; a share of 500 would be only 63.
    EXPECT_EQ(widths(d._table)[0], 80);
}

TEST_F(WinDetail, ADayWithoutBetsSaysSoAcrossTheTableAndTheNextLoadWithBetsFillsIt) {
    const long long a = model_.seed("张三");
    model_.set_detail(a, Json{{"bets", Json::array()}});
    auto& d = dialog();
    d.open_for_customer(a, QStringLiteral("张三"), QStringLiteral("2026-12-16"));
    drain();
    ASSERT_EQ(d._table->rowCount(), 1);
    EXPECT_EQ(d._table->item(0, 0)->text(), QStringLiteral("暂无下单记录"));
    // The notice is one cell merged over all 13 columns.
    EXPECT_EQ(d._table->columnSpan(0, 0), 13);
    EXPECT_TRUE(status_has(QStringLiteral("下单中奖详情已加载")));
    // The same customer with bets now: the rows replace the empty row.
    model_.set_detail(a, bets_of("特码", 2));
    d.open_for_customer(a, QStringLiteral("张三"), QStringLiteral("2026-12-16"));
    drain();
    ASSERT_EQ(d._table->rowCount(), 2);
    // A span outlives a change of the cell's text, so it must be undone, or the first bet would
    // stay hidden under one merged cell.
    EXPECT_EQ(d._table->columnSpan(0, 0), 1);
    EXPECT_EQ(d._table->item(0, 2)->text(), QStringLiteral("特码"));
    EXPECT_EQ(widths(d._table), expected_for(d._table));
}

TEST_F(WinDetail, OnlyTheNewestLoadIsShownAndAnotherCustomerStartsEmpty) {
    const long long a = model_.seed("A");
    const long long b = model_.seed("B");
    // Ten rows against three, so the row count alone tells the two replies apart.
    model_.set_detail(a, bets_of("A型", 10));
    model_.set_detail(b, bets_of("B型", 3));
    auto& d = dialog();
    // A answered after B: A's stakes must not stand under B's title.
    model_.delay_next("DETAIL", std::chrono::milliseconds(400), std::to_string(a));
    d.open_for_customer(a, QStringLiteral("A"), QStringLiteral("2026-12-16"));
    d.open_for_customer(b, QStringLiteral("B"), QStringLiteral("2026-12-16"));
    // Waits until no worker is live, so that A's late reply has had its chance to overwrite B's
    // rows.
    drain();
    EXPECT_EQ(d._table->rowCount(), 3);
    EXPECT_EQ(d._table->item(0, 2)->text(), QStringLiteral("B型"));

    // Back to A: the table starts empty and fills with A's reply.
    d.open_for_customer(a, QStringLiteral("A"), QStringLiteral("2026-12-16"));
    // Checked before any event is pumped: B's rows must be gone as soon as the call returns.
    EXPECT_EQ(d._table->rowCount(), 0);
    drain();
    EXPECT_EQ(d._table->rowCount(), 10);
    // A failed reload of the same customer keeps what is shown.
    model_.refuse_detail_for(a, "查询失败");
    d.open_for_customer(a, QStringLiteral("A"), QStringLiteral("2026-12-16"));
    drain();
    EXPECT_EQ(d._table->rowCount(), 10);
    EXPECT_TRUE(tip_shown(QStringLiteral("加载失败"), QStringLiteral("查询失败")));
    // A failed load of another customer leaves nothing of A under B's title.
    model_.refuse_detail_for(b, "无此客户");
    d.open_for_customer(b, QStringLiteral("B"), QStringLiteral("2026-12-16"));
    drain();
    // The title has already moved to B when the load fails, so A's ten rows must have been cleared
    // on opening, not on success.
    EXPECT_EQ(d._table->rowCount(), 0);
    EXPECT_EQ(d._lbl_title->text(), QStringLiteral("B · 下单中奖详情"));
    EXPECT_TRUE(tip_shown(QStringLiteral("加载失败"), QStringLiteral("无此客户")));
}

}  // namespace
