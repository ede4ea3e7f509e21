// The settlement sheet window against the double: construction, the loading
// overlay, loads that answer out of order or fail, the footer, paging and
// the fit of the column area.
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>

#include "app/values.h"
#include "services/local_store.h"
#include "tests/support/test_paths.h"
#include "tests/ui/support_settlement_sheet.h"

using namespace testsupport;
using namespace customer_settlement_dialog;

namespace {

// The status lines the sheet reports through its callback, matched whole by the tests. A change of
// wording or punctuation in the dialog has to be repeated here, or the waits on these texts time
// out.
const QString kLoaded = QStringLiteral("结算单已加载");
const QString kLoading = QStringLiteral("正在加载结算单…");
const QString kFailed = QStringLiteral("加载结算单失败");

}  // namespace

// Uses no fixture and no window, since the text builders are free functions. The balance is bet
// minus win minus rebate: 100-500-3 gives -403 and takes 正, while zero and above take 负, so
// 500-470-30=0 still reads 负.
TEST(SettlementTexts, FooterAndTitleTexts) {
    // The last row lands exactly on -9.2e18 and still gets a text. The throw checked after the
    // loop goes one unit further: 1000 - 9.2e18 - 1001 is -9.2e18 - 1. That still fits a long
    // long, so the limit is a check in the code and not the overflow of the type.
    struct Totals {
        long long bet, win, rebate;
        const char* text;
    } totals[] = {{1000, 500, 30, "总计1000-500-30=470（负）"},
                  {100, 500, 3, "总计100-500-3=-403（正）"},
                  {1000, 800, 0, "总计1000-800-0=200（负）"},
                  {500, 470, 30, "总计500-470-30=0（负）"},
                  {0, 9'200'000'000'000'000'000LL, 0, "总计0-9200000000000000000-0=-9200000000000000000（正）"}};
    for (const auto& t : totals)
        EXPECT_EQ(_totals_line_text(t.bet, t.win, t.rebate), QString::fromUtf8(t.text)) << t.text;
    // Past the range the line is no figure at all (it once read a customer owed 1.2e19 as owing).
    EXPECT_THROW(_totals_line_text(1000, 9'200'000'000'000'000'000LL, 1001), values::ValueError);

    // The text shortens 特码 to 特 when a bracketed suffix follows, round or square, and leaves 平码
    // whole. Whole odds print bare (47), others with two decimals (47.50).
    WinTypeStat s;
    s.total_win_bet = 100;
    s.odds = 47;
    s.calculated = 4700;
    EXPECT_EQ(_stat_line_text({QStringLiteral("特码(47)"), s}), QStringLiteral("特(47)：100*47=4700"));
    // Half amounts are rounded to the even neighbour for display: 12.5 prints as 12 here, and 13.5
    // below as 14. The product is printed as held and not worked out again from the rounded
    // figure: 12.5 * 47.5 = 593.75, held as 594, although 12 * 47.50 would be 570.
    s.total_win_bet = 12.5;
    s.odds = 47.5;
    s.calculated = 594;
    EXPECT_EQ(_stat_line_text({QStringLiteral("特码[特]"), s}), QStringLiteral("特[特]：12*47.50=594"));
    s.total_win_bet = 13.5;
    EXPECT_EQ(_stat_line_text({QStringLiteral("平码"), s}), QStringLiteral("平码：14*47.50=594"));

    // With an empty name the customer's id stands in the title, so the sheet can be told apart
    // even when it is opened without a name.
    EXPECT_EQ(_sheet_title(42, {}, QStringLiteral("2024-06-01")), QStringLiteral("买家结算单 · 42  日期: 2024-06-01"));
    EXPECT_EQ(_sheet_title(42, QStringLiteral("张三"), QStringLiteral("2024-06-01")),
              QStringLiteral("买家结算单 · 张三  日期: 2024-06-01"));
    // A long name shows its start in the title.
    const QString name = QString(_TITLE_NAME_CHARS, QChar(u'名'));
    // A name of exactly _TITLE_NAME_CHARS characters is still shown whole; the limit is inclusive.
    EXPECT_EQ(_sheet_title(42, name, QStringLiteral("2024-06-01")),
              QStringLiteral("买家结算单 · ") + name + QStringLiteral("  日期: 2024-06-01"));
    // One character more and the name is cut back to the limit with an ellipsis added. The extra 长
    // must not appear.
    EXPECT_EQ(_sheet_title(42, name + QStringLiteral("长"), QStringLiteral("2024-06-01")),
              QStringLiteral("买家结算单 · ") + name + QStringLiteral("…  日期: 2024-06-01"));
}

// A dialog built with no arguments has to provide its own services, while one given a bet service
// has to use that very object. Both are checked here, together with the state everything else
// starts from: load and render numbers at 0, first page, nothing shown yet.
TEST_F(SheetTest, ConstructionStateAndSizes) {
    CustomerSettlementDialog bare;
    EXPECT_TRUE(bare._service && bare._bets && bare._customers && bare._results);
    EXPECT_FALSE(bare._on_status);
    // -1 means that no customer of a navigation list is current; 0 would already be the first
    // entry. Both floaters therefore stay hidden further down.
    EXPECT_EQ(bare._nav_index, -1);
    EXPECT_EQ(bare._page_index, 0);
    EXPECT_EQ(bare._load_token, 0);
    EXPECT_EQ(bare._render_token, 0);
    EXPECT_EQ(bare.minimumSize(), QSize(800, 480));
    ASSERT_TRUE(bare.screen());
    // The default size, within the screen's available area (the offscreen
    // platform's stand-in screen is smaller than 1100 × 670).
    const QSize avail = bare.screen()->availableGeometry().size();
    EXPECT_EQ(bare.maximumSize(), avail);
    EXPECT_EQ(bare.size(), QSize(std::min(1100, avail.width()), std::min(670, avail.height())));
    EXPECT_TRUE(bare._pager_wrap->isHidden());
    EXPECT_EQ(bare._lbl_page->text(), QStringLiteral("第 1/1 页"));
    EXPECT_TRUE(bare._load_overlay->isHidden());
    // The spinner's timer must not run while the overlay is hidden, or every idle sheet would wake
    // up each 50 ms for an animation nobody sees.
    EXPECT_FALSE(bare._load_overlay->_spinner->_timer->isActive());
    EXPECT_EQ(bare._load_overlay->_spinner->size(), QSize(28, 28));
    EXPECT_EQ(bare._load_overlay->_spinner->_timer->interval(), 50);
    EXPECT_EQ(bare._load_overlay->_spinner->_angle, 0);
    EXPECT_EQ(bare._load_overlay->_lbl->text(), QStringLiteral("结算单加载中，请稍候…"));
    EXPECT_EQ(bare._load_overlay->parentWidget(), bare._cols_scroll);
    // The scroll area must not stretch its content, because the fit code sets the body's size
    // itself. With widgetResizable on, the two would work against each other.
    EXPECT_FALSE(bare._cols_scroll->widgetResizable());
    EXPECT_TRUE(bare._nav_prev_win->isHidden());
    EXPECT_TRUE(bare._nav_next_win->isHidden());
    EXPECT_EQ(bare._stats_root_lay->count(), 1);
    EXPECT_EQ(bare._stats_root_lay->itemAt(0)->widget(), bare._stats_win_wrap);
    // The shared bet service given by the owner is kept.
    EXPECT_EQ(dlg->_bets, bets);
}

// Drives the overlay by hand, without a load. A call counts when its number equals _load_token, so
// a load that has been overtaken can neither hide the overlay of the newer one nor bring up its
// own.
TEST_F(SheetTest, OverlayFollowsOnlyTheNewestLoadNumber) {
    dlg->show();
    dlg->_load_token = 5;
    dlg->_set_loading_overlay(true, 5);
    EXPECT_TRUE(dlg->_load_overlay->isVisible());
    EXPECT_TRUE(dlg->_load_overlay->_spinner->_timer->isActive());
    EXPECT_EQ(dlg->_load_overlay->geometry(), QRect(0, 0, dlg->_cols_scroll->width(), dlg->_cols_scroll->height()));
    dlg->_set_loading_overlay(false, 4);
    EXPECT_TRUE(dlg->_load_overlay->isVisible());
    // Put on screen as a witness: had the following call with the outdated number 4 been accepted,
    // the pager would have been cleared away.
    dlg->_pager_wrap->show();
    dlg->_set_loading_overlay(true, 4);
    EXPECT_TRUE(dlg->_pager_wrap->isVisible());  // an old number clears nothing
    // The overlay lies over the scroll area without being part of a layout there that this test
    // could rely on, so its geometry is compared again after a resize.
    dlg->resize(1000, 700);
    pump_for(std::chrono::milliseconds(20));
    EXPECT_EQ(dlg->_load_overlay->geometry(), QRect(0, 0, dlg->_cols_scroll->width(), dlg->_cols_scroll->height()));
    dlg->_set_loading_overlay(false, 5);
    EXPECT_FALSE(dlg->_load_overlay->isVisible());
    EXPECT_FALSE(dlg->_load_overlay->_spinner->_timer->isActive());
}

// Follows one opening from the first status to the finished footer, then opens again with a name,
// another day and a lottery type. The reply arrives through the event loop, so the state right
// after open() is still the loading one.
TEST_F(SheetTest, OpeningLoadsTheDayAndShowsTheSheetWithItsFooter) {
    Json data = FakeSettlementModel::sheet(3, 11, 1, false, 30);
    // A second kind of win and a line with its own odds.
    data["bet_records"][0]["grouped_details"]["平码"] = {FakeSettlementModel::win_line(2, 9.5, "平码中")};
    // A line with its own odds must not be merged into the 特码 total at 47. It gets an entry of its
    // own, 特(45), worth 4 * 45 = 180. It also gives the second bet a second text line, which the
    // height check below counts on.
    Json lo = FakeSettlementModel::win_line(4, 45);
    lo["line_odds"] = "45";
    data["bet_records"][1]["grouped_details"]["特码"].push_back(lo);
    model.set_sheet(42, data);
    open(42, {}, QStringLiteral("2024-06-01"));
    EXPECT_EQ(dlg->_lbl_title->text(), QStringLiteral("买家结算单 · 42  日期: 2024-06-01"));
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(dlg->_load_overlay->isVisible());
    // Nothing has been pumped since open(), so the loading text must already be there and the
    // loaded one must not.
    EXPECT_EQ(statuses, QStringList{kLoading});
    ASSERT_TRUE(wait_loaded());
    EXPECT_EQ(statuses, (QStringList{kLoading, kLoaded}));
    EXPECT_FALSE(dlg->_load_overlay->isVisible());

    // Exactly one request, and the comparison covers the order of the parameters too. Without a
    // lottery type the parameter is left out altogether instead of being sent empty; the second
    // opening below adds it as the third pair.
    const auto reqs = server.requests("customer_settlement.php");
    ASSERT_EQ(reqs.size(), 1u);
    const auto q = reqs[0].query_params();
    EXPECT_EQ(q, (std::vector<std::pair<std::string, std::string>>{{"customer_id", "42"}, {"date", "2024-06-01"}}));

    EXPECT_EQ(columns_on_screen(), 1);
    EXPECT_EQ(first_bet_shown(), 11);
    // 特码: 5 × 47 three times (235 each, one entry) and the line-odds line;
    // 平码: 2 × 9.5 = 19. Sorted by bet type: 平 (U+5E73) before 特 (U+7279).
    EXPECT_EQ(footer_texts(), (QStringList{QStringLiteral("平码：2*9.50=19"), QStringLiteral("特(45)：4*45=180"),
                                           QStringLiteral("特：15*47=705"), QStringLiteral("返水：30"),
                                           QStringLiteral("总计60-904-30=-874（正）")}));
    // The totals label is the last item of the footer layout, whatever number of lines comes
    // before it. Its figures add up as 19 + 180 + 705 = 904 won, and 60 - 904 - 30 = -874.
    QLabel* totals = qobject_cast<QLabel*>(dlg->_stats_root_lay->itemAt(dlg->_stats_root_lay->count() - 1)->widget());
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->textInteractionFlags(), _TEXT_SELECT_FLAGS);
    EXPECT_TRUE(totals->styleSheet().contains(QStringLiteral("font-weight: 700;")));
    // The footer follows the column area directly, the free height below it.
    pump_for(std::chrono::milliseconds(80));
    // QRect::bottom() is the last row inside the rectangle, hence the + 1 before the gap of 8.
    EXPECT_EQ(dlg->_stats_box->geometry().top(), dlg->_cols_scroll->geometry().bottom() + 1 + 8);
    // Column header 24, then the rows, then 16 for the margins. The first two bets have two text
    // lines each and take 28, the third has one and takes 20, which makes 116 in all.
    EXPECT_EQ(dlg->_cols_scroll->height(), 24 + (28 + 28 + 20) + 16);

    // Opening again while shown keeps size and place and returns to page 1.
    dlg->move(dlg->pos() + QPoint(13, 7));
    // A size and place that differ from those of the first opening, so that a second opening which
    // reset the geometry would show up in the comparison.
    dlg->resize(1000, 600);
    pump_for(std::chrono::milliseconds(20));
    const QRect before = dlg->geometry();
    open(42, QStringLiteral("张三"), QStringLiteral("2024-06-02"), QStringLiteral("香港"));
    ASSERT_TRUE(wait_loaded());
    pump_for(std::chrono::milliseconds(20));
    EXPECT_EQ(dlg->geometry(), before);
    EXPECT_EQ(server.requests("customer_settlement.php").back().query_params(),
              (std::vector<std::pair<std::string, std::string>>{
                  {"customer_id", "42"}, {"date", "2024-06-02"}, {"lottery_type", "香港"}}));
}

// The id is checked before anything else happens: zero and negative ids each give a tip, but no
// title, no window, no status and no request. The load number staying at 0 shows that not even a
// load was begun.
TEST_F(SheetTest, AnInvalidCustomerChangesNothing) {
    open(0, QStringLiteral("无"));
    open(-3, QStringLiteral("无"));
    pump_for(std::chrono::milliseconds(20));
    EXPECT_EQ(log.tips(), (QStringList{QStringLiteral("tip:错误|无效的客户 ID"), QStringLiteral("tip:错误|无效的客户 ID")}));
    EXPECT_EQ(dlg->_lbl_title->text(), QStringLiteral("买家结算单"));
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_EQ(server.request_count("customer_settlement.php"), 0u);
    EXPECT_EQ(dlg->_load_token, 0);
}

// An empty sheet is a successful load and not a failure: it counts as one page with no columns,
// and a notice takes their place.
TEST_F(SheetTest, AnEmptySheetSaysSoAndFitsItsNotice) {
    model.set_sheet(5, Json{{"bet_records", Json::array()}, {"summary", {{"total_bet", 0}}}});
    open(5);
    ASSERT_TRUE(wait_loaded());
    EXPECT_EQ(dlg->_page_count(), 1);
    EXPECT_TRUE(dlg->_page_columns.isEmpty());
    EXPECT_TRUE(dlg->_pager_wrap->isHidden());
    ASSERT_EQ(dlg->_cols_lay->count(), 1);
    auto* notice = qobject_cast<QLabel*>(dlg->_cols_lay->itemAt(0)->widget());
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text(), QStringLiteral("暂无下单记录"));
    EXPECT_EQ(dlg->_cols_lay->itemAt(0)->alignment(), Qt::AlignTop | Qt::AlignLeft);
    // Two empty columns wide (120) and 80 high, or as wide as the notice
    // needs when its font makes it wider.
    const QSize need = notice->sizeHint() + QSize(16, 16);
    EXPECT_EQ(dlg->_cols_body->size(), QSize(std::max(120, need.width()), std::max(80, need.height())));
    EXPECT_EQ(dlg->_cols_scroll->height(), dlg->_cols_body->height());
    pump_for(std::chrono::milliseconds(30));
    EXPECT_GE(notice->width(), notice->sizeHint().width());
    // No win lines still leave two footer entries: the italic notice, and a totals line of zeros,
    // which takes 负 as zero does everywhere.
    const QStringList footer = footer_texts();
    ASSERT_EQ(footer.size(), 2);
    EXPECT_EQ(footer[0], QStringLiteral("本期无中奖项目"));
    EXPECT_TRUE(dlg->_stats_win_lay->itemAt(0)->widget()->styleSheet().contains(QStringLiteral("italic")));
    EXPECT_EQ(footer[1], QStringLiteral("总计0-0-0=0（负）"));
}

// Seven kinds of win with one line each give seven entries, which fill columns from the left: 3, 3
// and the remaining 1.
TEST_F(SheetTest, StatisticsStandInColumnsOfThree) {
    Json grouped = Json::object();
    const char* types[] = {"一肖", "二肖", "三肖", "四肖", "五肖", "六肖", "七肖"};
    for (const char* t : types) grouped[t] = {FakeSettlementModel::win_line(1, 2, "中")};
    model.set_sheet(6, Json{{"bet_records", {FakeSettlementModel::bet_record(1, 7, grouped)}}});
    open(6);
    ASSERT_TRUE(wait_loaded());
    QList<int> per_column;
    // widget() is null for a spacer or stretch in the layout, and such items must not be counted
    // as a column of zero labels.
    for (int i = 0; i < dlg->_stats_win_lay->count(); ++i)
        if (QWidget* w = dlg->_stats_win_lay->itemAt(i)->widget())
            per_column << static_cast<int>(w->findChildren<QLabel*>().size());
    EXPECT_EQ(per_column, (QList<int>{3, 3, 1}));
    EXPECT_EQ(dlg->_stats_win_lay->spacing(), 24);
}

// Customer 1 answers after 500 ms, customer 2 at once. The shown bet is checked when sheet 2 has
// loaded and again when all work has ended, because the late reply could do its damage in between.
TEST_F(SheetTest, ALateReplyOfAnOlderLoadIsIgnored) {
    model.set_sheet(1, FakeSettlementModel::sheet(3, 100));
    model.set_delay(1, std::chrono::milliseconds(500));
    model.set_sheet(2, FakeSettlementModel::sheet(5, 200));
    open(1, QStringLiteral("甲"));
    open(2, QStringLiteral("乙"));
    ASSERT_TRUE(wait_loaded());
    EXPECT_EQ(first_bet_shown(), 200);
    ASSERT_TRUE(wait_idle());
    std::vector<long long> asked = model.requested_customers();
    // Sorted because the test asks which customers were requested and not in what order the
    // requests reached the server.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<long long>{1, 2}));
    EXPECT_EQ(first_bet_shown(), 200);
    EXPECT_EQ(dlg->_all_items.size(), 5u);
    // The dropped reply must be silent as well: a second loaded status would announce a sheet that
    // is not shown.
    EXPECT_EQ(statuses.count(kLoaded), 1);
    EXPECT_FALSE(dlg->_load_overlay->isVisible());
    EXPECT_EQ(dlg->_lbl_title->text(), QStringLiteral("买家结算单 · 乙  日期: 2024-06-01"));
}

// The first load is refused while the second is still pending. The failure carries an outdated
// load number, so it may neither show a tip nor take down the overlay, which by now belongs to
// customer 2. The 300 ms delay leaves time to look at the overlay in between.
TEST_F(SheetTest, AnOlderLoadFailingWhileANewerOneWaitsSaysNothingAndKeepsTheOverlay) {
    model.refuse(1, std::string("服务器维护中"));
    model.set_delay(1, std::chrono::milliseconds(100));
    model.set_sheet(2, FakeSettlementModel::sheet(4, 300));
    model.set_delay(2, std::chrono::milliseconds(300));
    open(1);
    open(2);
    // The second opening goes when the first load ends.
    ASSERT_TRUE(pump_until([&] { return model.requested_customers().size() == 2; }));
    EXPECT_EQ(model.requested_customers(), (std::vector<long long>{1, 2}));
    EXPECT_TRUE(dlg->_load_overlay->isVisible());
    ASSERT_TRUE(wait_loaded());
    EXPECT_FALSE(dlg->_load_overlay->isVisible());
    EXPECT_EQ(first_bet_shown(), 300);
    EXPECT_FALSE(statuses.contains(kFailed));
    EXPECT_TRUE(log.tips().isEmpty()) << log.tips().join(QLatin1Char(',')).toStdString();
}

// After a failed switch the figures of customer 1 must not stay under the name of customer 3. The
// first sheet has 150 bets, more than one page, so that the columns, the footer and the pager all
// have something to clear.
TEST_F(SheetTest, AFailedLoadLeavesAnEmptySheetNotThePreviousCustomers) {
    model.set_sheet(1, FakeSettlementModel::sheet(150, 1));
    open(1);
    ASSERT_TRUE(wait_loaded());
    ASSERT_TRUE(dlg->_pager_wrap->isVisible());
    // An empty reason from the server makes the tip fall back to the general text 获取结算单失败.
    model.refuse(3, std::string());
    dlg->_switch_to_customer(3, QStringLiteral("丙"));
    ASSERT_TRUE(pump_until([&] { return statuses.contains(kFailed); }));
    pump_for(std::chrono::milliseconds(20));
    EXPECT_EQ(log.tips(), QStringList{QStringLiteral("tip:加载失败|获取结算单失败")});
    EXPECT_FALSE(dlg->_load_overlay->isVisible());
    EXPECT_EQ(columns_on_screen(), 0);
    EXPECT_TRUE(dlg->_page_columns.isEmpty());
    EXPECT_TRUE(footer_texts().isEmpty());
    EXPECT_TRUE(dlg->_pager_wrap->isHidden());
}

// With the local store open, a loaded sheet is kept as a copy and shown when the server fails. The
// user must be able to tell: the status is a different one, the source label is visible, and no
// failure tip appears since there is a sheet to look at.
TEST_F(SheetTest, AFailedLoadWithAMirrorShowsTheLocalCopyAsSuch) {
    ScopedAppDir app;
    // Has to be open before the first load of customer 1, because that load is what puts the copy
    // into the store.
    local_store::open_store(QStringLiteral("t9_u5"));
    model.set_sheet(1, FakeSettlementModel::sheet(3, 1));
    model.set_sheet(2, FakeSettlementModel::sheet(5, 200));
    open(1);
    ASSERT_TRUE(wait_loaded());
    EXPECT_FALSE(dlg->_lbl_source->isVisibleTo(dlg));
    const std::string endpoint = "customer_settlement.php";
    const struct {
        const char* name;
        testdouble::Reply reply;
    } failures[] = {
        {"refused", testdouble::Reply::fail("服务器维护中")},
        {"server error", testdouble::Reply::raw(500, "down")},
    };
    // Each round runs the same steps: show customer 2, drop the memory cache, fail the request for
    // customer 1, look at the copy, then load fresh. A refusal in a proper reply and a bare HTTP
    // 500 must both end at the same copy.
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        // Another customer in between: figures of customer 1 shown afterwards can only be the mirror's.
        open(2);
        ASSERT_TRUE(pump_until([&] { return statuses.back() == kLoaded && first_bet_shown() == 200; }));
        // Otherwise the memory cache could answer for customer 1, no request would go out, and the
        // wait for a held one would time out.
        data_cache::cache_invalidate();
        server.hold(endpoint);
        // Cleared so that the wait for two entries below counts this opening alone: the loading
        // text and the one that follows it.
        statuses.clear();
        open(1);
        ASSERT_TRUE(pump_until([&] { return server.held_count(endpoint) == 1; }));
        server.release(endpoint, 0, f.reply);
        // Later requests must be answered normally again, beginning with the fresh load at the end
        // of this round.
        server.unhold(endpoint);
        ASSERT_TRUE(pump_until([&] { return statuses.size() == 2; }));
        EXPECT_EQ(statuses.back(), QStringLiteral("离线缓存：结算单（服务器未能返回，显示本地缓存）"));
        EXPECT_FALSE(statuses.contains(kLoaded));
        EXPECT_TRUE(dlg->_lbl_source->isVisibleTo(dlg));
        EXPECT_EQ(dlg->_lbl_source->text(), QStringLiteral("离线缓存"));
        EXPECT_EQ(first_bet_shown(), 1);
        EXPECT_EQ(dlg->_all_items.size(), 3u);
        EXPECT_TRUE(pump_until([&] { return columns_on_screen() > 0; }));  // shown by the layout a turn later
        EXPECT_TRUE(log.tips().isEmpty());
        // Fresh again: the mark goes.
        data_cache::cache_invalidate();
        dlg->_load(false);
        ASSERT_TRUE(pump_until([&] { return statuses.back() == kLoaded; }));
        EXPECT_FALSE(dlg->_lbl_source->isVisibleTo(dlg));
    }
    local_store::close_store();
}

// The bad amount sits in the last of three bets. The two good ones must not be shown without it,
// since a partial sheet would give a wrong total that looks right.
TEST_F(SheetTest, AMalformedSheetFailsAsAWholeWithItsReason) {
    Json data = FakeSettlementModel::sheet(3, 1);
    data["bet_records"][2]["grouped_details"]["特码"][0]["win_amount"] = "abc";
    model.set_sheet(8, data);
    open(8);
    ASSERT_TRUE(pump_until([&] { return statuses.contains(kFailed); }));
    // The tip is waited for separately from the status, so the test does not depend on both
    // arriving in the same turn of the event loop.
    ASSERT_TRUE(pump_until([&] { return log.tips().size() == 1; }));
    EXPECT_TRUE(log.tips()[0].startsWith(QStringLiteral("tip:加载失败|结算单数据格式错误")));
    EXPECT_TRUE(dlg->_all_items.empty());
    EXPECT_EQ(columns_on_screen(), 0);
}

// One prize of 6e18 fits a long long, but two make 1.2e19 and do not. Putting them under two bet
// types keeps each entry within the range, so that it is the sum which has to be caught.
TEST_F(SheetTest, PrizesSummingPastTheRangeFailTheLoadAndAtTheEdgeTheSheetLoads) {
    const auto sheet = [](double each) {
        Json data = FakeSettlementModel::sheet(1, 1, 0);
        data["bet_records"][0]["grouped_details"] = {
            {"特码", {{{"win_amount", 1}, {"win_info", "中"}, {"odds_used", 1}, {"single_bet_amount", each}}}},
            {"平码", {{{"win_amount", 1}, {"win_info", "中"}, {"odds_used", 1}, {"single_bet_amount", each}}}}};
        data["summary"] = {{"total_bet", 1000}, {"total_rebate", 30}};
        return data;
    };
    model.set_sheet(8, sheet(6e18));
    open(8);
    ASSERT_TRUE(pump_until([&] { return statuses.contains(kFailed); }));
    ASSERT_TRUE(pump_until([&] { return log.tips().size() == 1; }));
    EXPECT_EQ(log.tips()[0], QStringLiteral("tip:加载失败|结算单数据格式错误：金额超出范围"));
    EXPECT_FALSE(statuses.contains(kLoaded));
    EXPECT_TRUE(footer_texts().filter(QStringLiteral("总计")).isEmpty()) << footer_texts().join(u',').toStdString();

    // Control: the same two prizes at the edge of the range.
    model.set_sheet(9, sheet(4.6e18));
    open(9);
    ASSERT_TRUE(wait_loaded());
    EXPECT_TRUE(footer_texts().contains(
        QStringLiteral("总计1000-9200000000000000000-30=-9199999999999999030（正）")))
        << footer_texts().join(u',').toStdString();
}

// Throws from two points of applying a loaded sheet: at its start and while a column is being
// built. Either way the error has to end as an ordinary failed load with its message in the tip,
// and the sheet has to be as empty as after any other failure.
TEST_F(SheetTest, AnErrorWhileApplyingIsReportedAndLeavesNothingHalfBuilt) {
    for (const char* stage : {"apply", "column"}) {
        SCOPED_TRACE(stage);
        // The hook is static and shared by every sheet. It receives the name of each stage and
        // compares the characters, since two equal literals need not share an address.
        CustomerSettlementDialog::_fault_hook_for_tests = [stage](const char* s) {
            if (std::strcmp(s, stage) == 0) throw std::runtime_error("排版失败");
        };
        model.set_sheet(9, FakeSettlementModel::sheet(60, 1));
        statuses.clear();
        log.events.clear();
        open(9);
        ASSERT_TRUE(pump_until([&] { return statuses.contains(kFailed); }));
        ASSERT_TRUE(pump_until([&] { return log.tips().size() == 1; }));
        EXPECT_EQ(log.tips(), QStringList{QStringLiteral("tip:加载失败|排版失败")});
        EXPECT_FALSE(statuses.contains(kLoaded));
        EXPECT_FALSE(dlg->_load_overlay->isVisible());
        // Had updates stayed switched off after the exception, the column area would not repaint
        // for any later sheet.
        EXPECT_TRUE(dlg->_cols_body->updatesEnabled());
        EXPECT_TRUE(dlg->_page_columns.isEmpty());
        // Gives widgets that were handed to deferred deletion a turn of the event loop to go
        // before the columns on screen are counted.
        pump_for(std::chrono::milliseconds(10));
        EXPECT_EQ(columns_on_screen(), 0);
        EXPECT_TRUE(footer_texts().isEmpty());
        EXPECT_TRUE(dlg->_pager_wrap->isHidden());
        // Must be reset, because a static hook left in place would make the loads of the following
        // tests throw too.
        CustomerSettlementDialog::_fault_hook_for_tests = {};
    }
}

// A page holds 7 columns of 20 bets. 140 bets fill it exactly and need no pager; the 141st opens a
// second page with a single row, id 1000 + 140 = 1140.
TEST_F(SheetTest, PagesOf140BetsWithThePagerOnlyAbove140) {
    model.set_sheet(1, FakeSettlementModel::sheet(140, 1, 0));
    open(1);
    ASSERT_TRUE(wait_loaded());
    EXPECT_EQ(dlg->_page_count(), 1);
    EXPECT_TRUE(dlg->_pager_wrap->isHidden());
    EXPECT_EQ(columns_on_screen(), 7);

    model.set_sheet(2, FakeSettlementModel::sheet(141, 1000, 0));
    dlg->_switch_to_customer(2, {});
    ASSERT_TRUE(wait_loaded());
    EXPECT_TRUE(dlg->_pager_wrap->isVisible());
    EXPECT_EQ(dlg->_lbl_page->text(), QStringLiteral("第 1/2 页（本页最多 140 条，共 141 条）"));
    EXPECT_FALSE(dlg->_btn_page_prev->isEnabled());
    EXPECT_TRUE(dlg->_btn_page_next->isEnabled());
    ASSERT_EQ(dlg->_page_layouts.size(), 2u);
    // Layouts are worked out when a page is first shown, so the slot of page 2 is still empty
    // after loading.
    EXPECT_FALSE(dlg->_page_layouts[1].has_value());

    // Previous on the first page does nothing at all.
    const long long renders = dlg->_render_token;
    dlg->_btn_page_prev->click();
    EXPECT_EQ(dlg->_render_token, renders);

    dlg->_btn_page_next->click();
    pump_for(std::chrono::milliseconds(10));
    EXPECT_EQ(dlg->_page_index, 1);
    EXPECT_EQ(columns_on_screen(), 1);
    EXPECT_EQ(dlg->_page_columns.size(), 1);
    EXPECT_EQ(dlg->_page_columns[0]->row_count(), 1);
    EXPECT_EQ(first_bet_shown(), 1140);
    EXPECT_EQ(dlg->_lbl_page->text(), QStringLiteral("第 2/2 页（本页最多 140 条，共 141 条）"));
    EXPECT_TRUE(dlg->_btn_page_prev->isEnabled());
    EXPECT_FALSE(dlg->_btn_page_next->isEnabled());
    ASSERT_TRUE(dlg->_page_layouts[1].has_value());
    const long long at_last = dlg->_render_token;
    // Calls the method directly, past the disabled button, so that the bound in _next_page itself
    // is tested.
    dlg->_next_page();
    EXPECT_EQ(dlg->_render_token, at_last);

    // A page shown before comes from the cache: the same layout object.
    const PageLayout* cached = &*dlg->_page_layouts[1];
    dlg->_prev_page();
    dlg->_next_page();
    EXPECT_EQ(&*dlg->_page_layouts[1], cached);
}

// Reloading with keep_page holds on to the page index but limits it to the pages that exist. 300
// bets make three pages (140, 140, 20); with 200 left, index 2 falls back to 1, whose first bet is
// 1 + 140 = 141.
TEST_F(SheetTest, AReloadKeepsThePageWithinTheNewCount) {
    model.set_sheet(1, FakeSettlementModel::sheet(300, 1, 0));
    open(1);
    ASSERT_TRUE(wait_loaded());
    dlg->_next_page();
    dlg->_next_page();
    ASSERT_EQ(dlg->_page_index, 2);
    model.set_sheet(1, FakeSettlementModel::sheet(200, 1, 0));
    data_cache::cache_invalidate();  // as a saved edit's new business-data version does
    dlg->_load(true);
    ASSERT_TRUE(wait_loaded());
    EXPECT_EQ(dlg->_page_index, 1);
    EXPECT_EQ(dlg->_lbl_page->text(), QStringLiteral("第 2/2 页（本页最多 140 条，共 200 条）"));
    EXPECT_EQ(first_bet_shown(), 141);

    // With no bets there is still one page, so the index goes down to 0 and not below.
    model.set_sheet(1, FakeSettlementModel::sheet(0));
    data_cache::cache_invalidate();
    dlg->_load(true);
    ASSERT_TRUE(wait_loaded());
    EXPECT_EQ(dlg->_page_index, 0);
    EXPECT_TRUE(dlg->_page_columns.isEmpty());

    // Without keep_page a reload starts on page 1.
    model.set_sheet(1, FakeSettlementModel::sheet(300, 1, 0));
    data_cache::cache_invalidate();
    dlg->_load(true);
    ASSERT_TRUE(wait_loaded());
    dlg->_next_page();
    dlg->_load(false);
    ASSERT_TRUE(wait_loaded());
    EXPECT_EQ(dlg->_page_index, 0);
}

TEST_F(SheetTest, TheColumnAreaFitsThePageExactly) {
    // Rows of one, two and three lines.
    Json data = FakeSettlementModel::sheet(140, 1, 1);
    // Every second bet gets a second line, and the loop after it gives every fourth a third one.
    // Each column of 20 so holds five rows of three lines (40 high), five of two (28) and ten of
    // one (20).
    for (int i = 0; i < 140; i += 2) data["bet_records"][i]["grouped_details"]["平码"] = {FakeSettlementModel::win_line(1, 2, "中")};
    for (int i = 0; i < 140; i += 4) data["bet_records"][i]["grouped_details"]["连肖"] = {FakeSettlementModel::win_line(1, 2, "中")};
    model.set_sheet(1, data);
    open(1);
    ASSERT_TRUE(wait_loaded());
    pump_for(std::chrono::milliseconds(80));
    const QMargins m = dlg->_cols_lay->contentsMargins();
    // Six gaps between seven columns, plus the margins. The column widths depend on the texts and
    // fonts, so they are read from the columns and not written down as numbers.
    int content_w = m.left() + m.right() + 6 * dlg->_cols_lay->spacing();
    int max_body = 0;
    for (const auto& c : dlg->_page_columns) {
        content_w += c->column_width();
        max_body = std::max(max_body, c->body_height());
    }
    const int content_h = 24 + max_body + m.top() + m.bottom();
    EXPECT_EQ(max_body, 5 * 40 + 5 * 28 + 10 * 20);

    // The scroll area exactly as wide as the page: no bar (in a panel tall
    // enough for the page).
    const int extra = dlg->width() - dlg->_cols_scroll->width();
    dlg->resize(content_w + extra, 1150);
    pump_for(std::chrono::milliseconds(80));
    ASSERT_EQ(dlg->_cols_scroll->width(), content_w);
    dlg->_fit_cols_body_geometry();
    EXPECT_EQ(dlg->_cols_scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(dlg->_cols_scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(dlg->_cols_scroll->height(), content_h);
    EXPECT_EQ(dlg->_cols_body->size(), QSize(content_w, content_h));
    EXPECT_EQ(dlg->_scroll_host->size(), QSize(content_w, content_h));

    // One pixel narrower: the bar, and the area grows by its height.
    dlg->resize(content_w + extra - 1, dlg->height());
    pump_for(std::chrono::milliseconds(80));
    ASSERT_EQ(dlg->_cols_scroll->width(), content_w - 1);
    dlg->_fit_cols_body_geometry();
    EXPECT_EQ(dlg->_cols_scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    // Without the added bar height the horizontal bar would cover the bottom of the page, and a
    // vertical bar would then be needed as well.
    EXPECT_EQ(dlg->_cols_scroll->height(), content_h + dlg->_cols_scroll->horizontalScrollBar()->sizeHint().height());
}

// Every bet has three lines, so a full column is 24 + 20 * 40 + 16 = 840 high, more than the panel
// has to give. The area must then stop at the room available and scroll, leaving the footer its
// place.
TEST_F(SheetTest, APageTallerThanThePanelScrollsInsteadOfHidingRowsUnderTheFooter) {
    Json data = FakeSettlementModel::sheet(140, 1, 1);
    for (int i = 0; i < 140; ++i) {
        data["bet_records"][i]["grouped_details"]["平码"] = {FakeSettlementModel::win_line(1, 2, "中")};
        data["bet_records"][i]["grouped_details"]["连肖"] = {FakeSettlementModel::win_line(1, 2, "中")};
    }
    model.set_sheet(1, data);
    open(1);
    ASSERT_TRUE(wait_loaded());
    pump_for(std::chrono::milliseconds(80));
    const int room = dlg->_cols_room_height();
    // These two are preconditions: if the room held the whole page, the checks below would pass or
    // fail without saying anything about scrolling.
    ASSERT_GT(room, 100);
    ASSERT_GT(24 + 20 * 40 + 16, room);
    EXPECT_EQ(dlg->_cols_scroll->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_EQ(dlg->_cols_scroll->height(), room);
    EXPECT_GE(dlg->_stats_box->geometry().top(), dlg->_cols_scroll->geometry().bottom() + 1);
    EXPECT_LE(dlg->_stats_box->geometry().bottom(), dlg->_stats_box->parentWidget()->height());
    // The bar has to reach exactly the part of the body that does not fit, so that the last row
    // can be scrolled into view.
    EXPECT_EQ(dlg->_cols_scroll->verticalScrollBar()->maximum(), dlg->_cols_body->height() - dlg->_cols_scroll->viewport()->height());
    EXPECT_GT(dlg->_cols_scroll->verticalScrollBar()->maximum(), 0);

    // A taller panel: the exact fit again.
    dlg->resize(dlg->width(), 1200);
    ASSERT_TRUE(pump_until([&] { return dlg->_cols_scroll->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff; },
                           std::chrono::seconds(2)));
    EXPECT_EQ(dlg->_cols_scroll->height(), 24 + 20 * 40 + 16);
}

TEST_F(SheetTest, FitEstimatesWhileColumnsAreClearedAndNeverBarsBeforeLayout) {
    CustomerSettlementDialog fresh;
    // Counts are set without building any column, so the size has to be estimated: 104 for each
    // column with 15 between them, 20 for each row, plus the header of 24 and margins of 16. Three
    // columns and five rows give 358 × 140.
    fresh._page_row_count = 5;
    fresh._page_col_count = 3;
    fresh._all_items.resize(60);
    fresh._fit_cols_body_geometry();
    EXPECT_EQ(fresh._cols_body->size(), QSize(3 * 104 + 2 * 15 + 16, 24 + 5 * 20 + 16));
    // Never laid out: width 0, so no bar however wide the page.
    EXPECT_EQ(fresh._cols_scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Counts of zero are taken as one column and one row, so the body never shrinks to its
    // margins: 120 × 60.
    fresh._page_row_count = 0;
    fresh._page_col_count = 0;
    fresh._fit_cols_body_geometry();
    EXPECT_EQ(fresh._cols_body->size(), QSize(104 + 16, 24 + 20 + 16));
}

// Each resize asks for a fit through one timer that starts again, so that dragging an edge costs
// one fit at the end and not one at each step.
TEST_F(SheetTest, ABurstOfResizesGivesOneFit) {
    model.set_sheet(1, FakeSettlementModel::sheet(30, 1));
    open(1);
    ASSERT_TRUE(wait_loaded());
    // Longer than the fit delay of 48 ms, so that the fit belonging to the opening has run before
    // the spy begins to count.
    pump_for(std::chrono::milliseconds(100));
    QSignalSpy fits(dlg->_cols_fit_timer, &QTimer::timeout);
    // The burst goes at the test's pace, not the machine's: each resize is
    // delivered with every event but the timers', so however long one takes
    // the fit timer cannot run out inside the burst; each one starts it again.
    for (int i = 1; i <= 100; ++i) {
        // Stopped first, so that finding it active afterwards can only come from this resize and
        // not from the one before.
        dlg->_cols_fit_timer->stop();
        dlg->resize(900 + i, 600);
        QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers);
        ASSERT_TRUE(dlg->_cols_fit_timer->isActive()) << "resize " << i << " did not ask for a fit";
        ASSERT_EQ(dlg->_cols_fit_timer->interval(), 48) << "resize " << i;
    }
    EXPECT_EQ(dlg->width(), 1000);
    EXPECT_EQ(fits.count(), 0);
    ASSERT_TRUE(pump_until([&] { return fits.count() == 1; }, std::chrono::seconds(2)));
    // More than twice the delay: a second fit still waiting would have fired by now.
    pump_for(std::chrono::milliseconds(120));
    EXPECT_EQ(fits.count(), 1);
    // Zero and negative delays are raised to 1 ms, so the fit still goes through the timer and
    // never runs inside the call that asked for it.
    dlg->_schedule_cols_fit(0);
    EXPECT_EQ(dlg->_cols_fit_timer->interval(), 1);
    dlg->_schedule_cols_fit(-5);
    EXPECT_EQ(dlg->_cols_fit_timer->interval(), 1);
}

// Flips between pages 1 and 2, both full with seven columns. Columns that were not removed, or not
// taken off the resize filter's list, would add up over a hundred flips.
TEST_F(SheetTest, PageFlipsKeepAtMostSevenColumnsAndAConstantFilterList) {
    model.set_sheet(1, FakeSettlementModel::sheet(300, 1));
    open(1);
    ASSERT_TRUE(wait_loaded());
    pump_for(std::chrono::milliseconds(20));
    const int watched = dlg->_frameless_resize_filter->watched_count();
    for (int i = 0; i < 100; ++i) {
        if (i % 2 == 0)
            dlg->_next_page();
        else
            dlg->_prev_page();
        // deleteLater() waits for the event loop, which this loop never enters. Delivering the
        // deferred deletions here removes the replaced columns before they are counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_LE(dlg->findChildren<_SettlementColumn*>().size(), 7);
        EXPECT_EQ(dlg->_frameless_resize_filter->watched_count(), watched);
    }
    // A constant count alone could hide entries for old columns in place of new ones, so the
    // columns now on the page are looked up one by one.
    for (const auto& c : dlg->_page_columns) EXPECT_TRUE(dlg->_frameless_resize_filter->is_watched(c));
}
