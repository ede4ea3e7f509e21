// The summary page's fills and its compact layout: whole numbers and profit
// colours, the totals table's house line and span, the bet-type order and
// shares, heights from the live header and frame, the page following the
// viewport.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <memory>

#include "tests/services/support_event_wait.h"
#include "tests/ui/quiet_qpa.h"
#include "ui/look/styles.h"
#include "ui/tabs/reconcile/reconcile_summary.h"
#include "ui/tabs/reconcile/reconcile_tab.h"

using namespace reconcile_summary;
using Json = nlohmann::ordered_json;

namespace {

QString text(QTableWidget* t, int r, int c) {
    QTableWidgetItem* it = t->item(r, c);
    return it ? it->text() : QStringLiteral("<none>");
}

QString color(QTableWidget* t, int r, int c) {
    QTableWidgetItem* it = t->item(r, c);
    if (!it) return QStringLiteral("<none>");
    const QVariant fg = it->data(Qt::ForegroundRole);
    return fg.isValid() ? fg.value<QBrush>().color().name() : QString();
}

// A missing item counts as not bold, so a false answer alone does not prove that the cell is
// there.
bool bold(QTableWidget* t, int r, int c) {
    QTableWidgetItem* it = t->item(r, c);
    return it && it->font().bold();
}

// Holds only what the fill tests need, the application font. PageTest inherits SetUpTestSuite,
// which then runs again for that suite, while the static inside keeps the first call to once per
// process.
class SummaryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static const bool quiet = (testsupport::quiet_offscreen_notes(), true);
        (void)quiet;
        styles::setup_app_font();
    }
};

// The cut comes first, and sign and colour are taken from its result: 0.6 and -0.9 both become 0,
// which is grey and has neither "+" nor "-", while 1.2 becomes a green "+1". Text that reads as a
// number counts as one ("12.9" gives "+12"); other text and null count as 0.
TEST_F(SummaryTest, ProfitTextAndColourFollowTheWholeNumberCutTowardZero) {
    struct Case {
        Json val;
        const char* text;
        const char* color;
    } cases[] = {
        {0.6, "0", "#6b7280"},      {1.2, "+1", "#16a34a"},  {-1.2, "-1", "#dc2626"},       {-0.9, "0", "#6b7280"},
        {5, "+5", "#16a34a"},       {-5, "-5", "#dc2626"},   {0, "0", "#6b7280"},           {Json(), "0", "#6b7280"},
        {"12.9", "+12", "#16a34a"}, {"abc", "0", "#6b7280"}, {1234.56, "+1234", "#16a34a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_profit_text(c.val), QString::fromUtf8(c.text)) << c.val.dump();
        EXPECT_EQ(_profit_color(c.val), QString::fromUtf8(c.color)) << c.val.dump();
    }
    // whole_text makes the same cut but puts no "+" before a gain; here too -0.4 must not turn
    // into "-0".
    EXPECT_EQ(whole_text(Json(-0.4)), QStringLiteral("0"));
    EXPECT_EQ(whole_text(Json(-12.9)), QStringLiteral("-12"));
    // A double beyond the range of long long cannot be converted, so the value is held at 9.2e18,
    // just below the type's maximum of about 9.22e18.
    EXPECT_EQ(whole_text(Json(1e300)), QStringLiteral("9200000000000000000"));
}

TEST_F(SummaryTest, RegionTableFillsSidesAndHouseAndTreatsMissingBlocksAsZero) {
    std::unique_ptr<QTableWidget> t(_make_lottery_region_table());
    // The buyer block is left out and the supplier's values have fractions on both sides of zero,
    // so one fill shows the defaults and the cut toward zero together.
    _fill_lottery_region_table(
        t.get(),
        Json{{"supplier", {{"total_bet", 1234.56}, {"total_win", 12.9}, {"total_rebate", -12.9}, {"net_profit", -0.9}}},
             {"house_profit", 88.8}});
    // No buyer map: zeros, and a grey 0 for its profit.
    EXPECT_EQ(text(t.get(), 0, 0), QStringLiteral("买家"));
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(text(t.get(), 0, c), QStringLiteral("0"));
    EXPECT_EQ(text(t.get(), 0, 4), QStringLiteral("0"));
    EXPECT_EQ(color(t.get(), 0, 4), QStringLiteral("#6b7280"));
    EXPECT_EQ(text(t.get(), 1, 1), QStringLiteral("1234"));
    EXPECT_EQ(color(t.get(), 1, 1), QStringLiteral("#0284c7"));
    EXPECT_EQ(text(t.get(), 1, 2), QStringLiteral("12"));
    EXPECT_EQ(color(t.get(), 1, 2), QStringLiteral("#16a34a"));
    EXPECT_EQ(text(t.get(), 1, 3), QStringLiteral("-12"));
    // Bet, win and rebate are coloured by column, not by sign: -12 keeps the rebate colour. Only
    // the profit column follows the value.
    EXPECT_EQ(color(t.get(), 1, 3), QStringLiteral("#d97706"));
    EXPECT_EQ(text(t.get(), 1, 4), QStringLiteral("0"));
    EXPECT_EQ(text(t.get(), 2, 0), QStringLiteral("庄家"));
    EXPECT_TRUE(bold(t.get(), 2, 0));
    EXPECT_EQ(t->item(2, 0)->textAlignment(), int(Qt::AlignLeft | Qt::AlignVCenter));
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(text(t.get(), 2, c), QString());
    EXPECT_EQ(text(t.get(), 2, 4), QStringLiteral("+88"));
    EXPECT_TRUE(bold(t.get(), 2, 4));
    // The region's house result keeps its item's size; only the totals' grows.
    EXPECT_EQ(t->item(2, 4)->font().pointSizeF(), QTableWidgetItem().font().pointSizeF());
    // Bold belongs to the house line; the supplier's profit in the same column stays plain.
    EXPECT_FALSE(bold(t.get(), 1, 4));
    EXPECT_EQ(t->rowSpan(2, 1), 1);
    EXPECT_EQ(t->columnSpan(2, 1), 1);

    // A missing block altogether leaves a complete table of zeros.
    _fill_lottery_region_table(t.get(), Json::object());
    // The second fill goes into the same table, so a cell it skipped would still show the 1234 of
    // the first.
    EXPECT_EQ(text(t.get(), 1, 1), QStringLiteral("0"));
    EXPECT_EQ(text(t.get(), 2, 4), QStringLiteral("0"));
    EXPECT_FALSE(t->item(2, 4)->flags() & Qt::ItemIsEditable);
}

// Covers the one summary line that merges cells: row 2 puts both sides' profits into a single cell
// over columns 1 to 3, with the house result beside it.
TEST_F(SummaryTest, TotalsTableHouseLineSpansColumnsOneToThreeOnceAfterTwoFills) {
    std::unique_ptr<QTableWidget> t(_make_totals_table());
    t->setSpan(0, 0, 1, 2);  // left over from elsewhere: a fill starts from a plain grid
    const Json summary{{"buyer_total_bet", 500}, {"buyer_total_win", 300.5},  {"buyer_total_rebate", 20},
                       {"buyer_profit", 120.7},  {"supplier_total_bet", 200}, {"supplier_profit", -80.2},
                       {"house_profit", -40.9}};
    // Filled twice because the second call meets the span set by the first. It has to end with the
    // same single span, neither lost nor widened.
    _fill_totals_table(t.get(), summary);
    _fill_totals_table(t.get(), summary);
    // Cells inside a span report its size: exactly columns 1 to 3 of row 2 do.
    std::vector<std::pair<int, int>> spanned;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c)
            if (t->columnSpan(r, c) > 1 || t->rowSpan(r, c) > 1) spanned.emplace_back(r, c);
    EXPECT_EQ(spanned, (std::vector<std::pair<int, int>>{{2, 1}, {2, 2}, {2, 3}}));
    EXPECT_EQ(t->columnSpan(2, 1), 3);
    EXPECT_EQ(t->rowSpan(2, 1), 1);
    EXPECT_EQ(text(t.get(), 0, 0), QStringLiteral("买家统计"));
    EXPECT_EQ(text(t.get(), 1, 0), QStringLiteral("上家统计"));
    // The supplier's win and rebate are absent from the summary above, and a fill has to cope with
    // such gaps; 300.5 is cut to 300.
    EXPECT_EQ(text(t.get(), 0, 2), QStringLiteral("300"));
    EXPECT_EQ(text(t.get(), 0, 4), QStringLiteral("+120"));
    EXPECT_EQ(text(t.get(), 1, 4), QStringLiteral("-80"));
    // Each profit is cut by itself, 120.7 to +120 and -80.2 to -80. U+3000, the full-width space,
    // stands between the two, so an ordinary blank would not match.
    EXPECT_EQ(text(t.get(), 2, 1), QStringLiteral("买家 +120") + QChar(0x3000) + QStringLiteral("上家 -80"));
    EXPECT_EQ(t->item(2, 1)->textAlignment(), int(Qt::AlignLeft | Qt::AlignVCenter));
    // Cells covered by the span hold no item at all, so code that reads row 2 must check for null.
    EXPECT_EQ(t->item(2, 2), nullptr);
    EXPECT_EQ(t->item(2, 3), nullptr);
    // The house figure is read from its own key and not worked out: 120.7 - 80.2 would be 40.5,
    // yet the cell shows the given -40.9 cut to -40.
    EXPECT_EQ(text(t.get(), 2, 4), QStringLiteral("-40"));
    EXPECT_EQ(color(t.get(), 2, 4), QStringLiteral("#dc2626"));
    EXPECT_TRUE(bold(t.get(), 2, 4));
    // One point above the default size, which sets this result apart from the regions' house
    // results.
    EXPECT_EQ(t->item(2, 4)->font().pointSizeF(), QTableWidgetItem().font().pointSizeF() + 1);

    // Missing profits still give the full sentence with two zeros, and the house cell must lose
    // the red of the fill before.
    _fill_totals_table(t.get(), Json::object());
    EXPECT_EQ(text(t.get(), 2, 1), QStringLiteral("买家 0") + QChar(0x3000) + QStringLiteral("上家 0"));
    EXPECT_EQ(color(t.get(), 2, 4), QStringLiteral("#6b7280"));
}

// One row as shown: name, count, amount, share, house, name colour.
struct Row {
    QString name, count, amount, share, house, name_color;
};

// Reads columns 0 and 3 to 6; columns 1 and 2 are left out, so no case below says anything about
// them.
std::vector<Row> rows_of(QTableWidget* t) {
    std::vector<Row> out;
    for (int r = 0; r < t->rowCount(); ++r)
        out.push_back({text(t, r, 0), text(t, r, 3), text(t, r, 4), text(t, r, 5), text(t, r, 6), color(t, r, 0)});
    return out;
}

// Winners come first in their given order, then the rest in theirs, then the total. has_wins
// decides when it is present; without it a win_count above 0 does. So 特码 with has_wins false and a
// count of 3 shows dashes, and 平码 with has_wins true and a count of 0 is a winner. C has an amount
// of 99 but no count: it shows dashes and stays out of the sum, leaving B with 10 of 40, or 25.0%.
TEST_F(SummaryTest, BetTypeRowsWinnersFirstWithSharesOfTheUnroundedSum) {
    const QString dash(QChar(0x2014));
    const QString yen(QChar(0x00A5));
    // A share is the amount cut to a whole number, over the uncut sum of the winners' amounts. Two
    // wins of 12.7 sum to 25.4, and 12 / 25.4 gives 47.2%, so shares need not add up to 100. When
    // the sum is 0 the base is 1: an amount of 5 becomes 500.0%, while -5 is held at 0.0%.
    struct Case {
        const char* name;
        Json items;
        // The total row shows this number as passed in, not a sum of the records: the second case
        // has a house_profit of -12.5 and still ends with -3.
        long long house;
        std::vector<std::vector<QString>> rows;  // name, count, amount, share, house
    } cases[] = {
        {"winners keep their order, then the others",
         Json::array({{{"bet_type", "A"}},
                      {{"bet_type", "B"}, {"win_count", 1}, {"total_win_amount", 10}},
                      {{"bet_type", "C"}, {"total_win_amount", 99}},
                      {{"bet_type", "D"}, {"win_count", 2}, {"total_win_amount", 30}}}),
         7,
         {{"B", "1 次", yen + "10", "25.0%", "0"},
          {"D", "2 次", yen + "30", "75.0%", "0"},
          {"A", dash, dash, dash, "0"},
          {"C", dash, dash, dash, "0"},
          {"合计", "", "", "", "+7"}}},
        {"has_wins false with a count is not a win; has_wins true with none is",
         Json::array({{{"bet_type", "特码"}, {"has_wins", false}, {"win_count", 3}, {"total_win_amount", 50}},
                      {{"bet_type", "平码"},
                       {"has_wins", true},
                       {"win_count", 0},
                       {"total_win_amount", 40},
                       {"house_profit", -12.5}}}),
         -3,
         {{"平码", "0 次", yen + "40", "100.0%", "-12"}, {"特码", dash, dash, dash, "0"}, {"合计", "", "", "", "-3"}}},
        {"300 and 100",
         Json::array({{{"bet_type", "X"}, {"win_count", 1}, {"total_win_amount", 300}},
                      {{"bet_type", "Y"}, {"win_count", 1}, {"total_win_amount", 100}}}),
         0,
         {{"X", "1 次", yen + "300", "75.0%", "0"},
          {"Y", "1 次", yen + "100", "25.0%", "0"},
          {"合计", "", "", "", "0"}}},
        {"5 and -5 sum to 0: base 1",
         Json::array({{{"bet_type", "P"}, {"has_wins", true}, {"total_win_amount", 5}},
                      {{"bet_type", "Q"}, {"has_wins", true}, {"total_win_amount", -5}}}),
         0,
         {{"P", "0 次", yen + "5", "500.0%", "0"}, {"Q", "0 次", yen + "-5", "0.0%", "0"}, {"合计", "", "", "", "0"}}},
        {"a win of 0 and halves of an unrounded sum",
         Json::array({{{"bet_type", "Z"}, {"win_count", 1}, {"total_win_amount", 0}},
                      {{"bet_type", "H1"}, {"win_count", 1}, {"total_win_amount", 12.7}},
                      {{"bet_type", "H2"}, {"win_count", 1}, {"total_win_amount", 12.7}}}),
         0,
         {{"Z", "1 次", yen + "0", "0.0%", "0"},
          {"H1", "1 次", yen + "12", "47.2%", "0"},
          {"H2", "1 次", yen + "12", "47.2%", "0"},
          {"合计", "", "", "", "0"}}},
    };
    // One table serves all the cases, so a fill also has to clear what the last one left: the row
    // count goes from 5 to 3 and later up to 4.
    std::unique_ptr<QTableWidget> t(_make_bet_types_table());
    for (const Case& c : cases) {
        _fill_bet_type_wins(t.get(), c.items, c.house);
        const auto got = rows_of(t.get());
        // Must stop here on a mismatch, as the loop below indexes both lists by the same number.
        ASSERT_EQ(got.size(), c.rows.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, c.rows[i][0]) << c.name << " row " << i;
            EXPECT_EQ(got[i].count, c.rows[i][1]) << c.name << " row " << i;
            EXPECT_EQ(got[i].amount, c.rows[i][2]) << c.name << " row " << i;
            EXPECT_EQ(got[i].share, c.rows[i][3]) << c.name << " row " << i;
            EXPECT_EQ(got[i].house, c.rows[i][4]) << c.name << " row " << i;
            // Non-winning names are grey, winners and the total in the default colour.
            EXPECT_EQ(got[i].name_color, got[i].count == dash ? QStringLiteral("#9ca3af") : QString()) << c.name;
        }
        // The total is the last row, whatever the number of records. Its name and house cells are
        // bold; row 0, a winner in each case, has a plain house cell.
        const int last = t->rowCount() - 1;
        EXPECT_TRUE(bold(t.get(), last, 0)) << c.name;
        EXPECT_TRUE(bold(t.get(), last, 6)) << c.name;
        EXPECT_FALSE(bold(t.get(), 0, 6)) << c.name;
    }
}

TEST_F(SummaryTest, EmptyBetTypeListSpansOneGreyRowUntilTheNextFillWithRecords) {
    std::unique_ptr<QTableWidget> t(_make_bet_types_table());
    // The house total of 99 is passed but not shown: without records there is no total row, just
    // the notice.
    _fill_bet_type_wins(t.get(), Json::array(), 99);
    ASSERT_EQ(t->rowCount(), 1);
    EXPECT_EQ(text(t.get(), 0, 0), QStringLiteral("暂无中奖数据"));
    EXPECT_EQ(color(t.get(), 0, 0), QStringLiteral("#9ca3af"));
    // 7 is the full width of the table, so the notice runs across all its columns.
    EXPECT_EQ(t->columnSpan(0, 0), 7);
    _fill_bet_type_wins(t.get(), Json(), 0);  // null: the same
    EXPECT_EQ(t->rowCount(), 1);

    _fill_bet_type_wins(t.get(), Json::array({{{"bet_type", "A"}, {"win_count", 1}, {"total_win_amount", 3}}}), 5);
    ASSERT_EQ(t->rowCount(), 2);
    // The span has to be taken back, or the name cell of the first record would cover the other
    // six cells of its row.
    EXPECT_EQ(t->columnSpan(0, 0), 1);
    EXPECT_EQ(text(t.get(), 0, 0), QStringLiteral("A"));
    EXPECT_EQ(text(t.get(), 1, 0), QStringLiteral("合计"));
    EXPECT_EQ(text(t.get(), 1, 6), QStringLiteral("+5"));
}

// A day of more bet types than the table shows: the first ones in the
// display order, their shares of every winning record's winnings, a long
// name cut with the whole in its tool tip, and how many there are in all.
TEST_F(SummaryTest, TheFirstBetTypesShowWithSharesOfAllTheWinnings) {
    using reconcile_rows::bet_type_rows;
    const QString dash(QChar(0x2014));
    // Five characters over the limit, so the cell shows the first BET_TYPE_CHARS of them and an
    // ellipsis.
    const QString long_name = QString(reconcile_rows::BET_TYPE_CHARS + 5, QChar(u'长'));
    // Winnings that count are 100 + 100 + 200 = 400. The 900 of A stays out because its win_count
    // is 0, and A and C go behind the three winners.
    const Json items = Json::array({
        {{"bet_type", "A"}, {"win_count", 0}, {"total_win_amount", 900}},
        {{"bet_type", long_name.toStdString()}, {"win_count", 1}, {"total_win_amount", 100}},
        {{"bet_type", "C"}, {"has_wins", false}},
        {{"bet_type", "D"}, {"win_count", 2}, {"total_win_amount", 100}},
        {{"bet_type", "E"}, {"win_count", 1}, {"total_win_amount", 200}},
    });
    struct Case {
        const char* name;
        // The number of rows to keep, applied after the ordering: with 4, A still fits behind the
        // winners and C is dropped.
        std::size_t keep;
        std::vector<QString> names, shares;
    } cases[] = {
        {"all shown", 10, {long_name.left(reconcile_rows::BET_TYPE_CHARS) + u'…', "D", "E", "A", "C"},
         {"25.0%", "25.0%", "50.0%", dash, dash}},
        // The base stays 400: the share of a row shown is of the whole day.
        {"the first two winners", 2, {long_name.left(reconcile_rows::BET_TYPE_CHARS) + u'…', "D"}, {"25.0%", "25.0%"}},
        {"the winners and one more", 4, {long_name.left(reconcile_rows::BET_TYPE_CHARS) + u'…', "D", "E", "A"},
         {"25.0%", "25.0%", "50.0%", dash}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const reconcile_rows::BetTypeRows rows = bet_type_rows(items, c.keep);
        // Counts the records that came in, not the rows kept, so the page can say how many are
        // left out.
        EXPECT_EQ(rows.total, 5u);
        ASSERT_EQ(rows.rows.size(), c.names.size());
        for (std::size_t i = 0; i < rows.rows.size(); ++i) {
            EXPECT_EQ(rows.rows[i].name_cell, c.names[i]) << i;
            EXPECT_EQ(rows.rows[i].share, c.shares[i]) << i;
        }
        // The tool tip carries the full name only where the cell had to cut it; row 1 is the short
        // "D" in each case and gets none.
        EXPECT_EQ(rows.rows[0].name_tip, long_name);
        EXPECT_TRUE(rows.rows[1].name_tip.isEmpty());
    }
}

// ---- compact heights and the page ----

class PageTest : public SummaryTest {
protected:
    // The tab is shown because header, viewport and section heights are only real once it has been
    // laid out.
    void SetUp() override {
        tab_ = std::make_unique<ReconcileTab>([](const QString&) {});
        tab_->resize(1000, 700);
        tab_->show();
        testsupport::pump_for(std::chrono::milliseconds(20));
    }
    void TearDown() override { tab_.reset(); }
    // Works the height out again, apart from the code under test: header, 24 for each row, the
    // frame at top and bottom, and 2 px to spare. Five bet types and their total make 6 rows, thus
    // 144 px on top of the header, frame and spare pixels. A header without a height counts as 24.
    int expected(QTableWidget* t) const {
        int h = t->horizontalHeader()->height();
        if (h <= 0) h = 24;
        return h + 24 * t->rowCount() + 2 * t->frameWidth() + 2;
    }
    // Relies on the nesting of the page: the table sits in a holder, and the holder in the
    // section. Another layer between them would make this return the wrong widget.
    QWidget* section_of(QTableWidget* t) const { return t->parentWidget()->parentWidget(); }
    // The title must stay the first item of the section's layout and be a widget; for a nested
    // layout widget() is null.
    int title_h(QTableWidget* t) const { return section_of(t)->layout()->itemAt(0)->widget()->sizeHint().height(); }
    std::unique_ptr<ReconcileTab> tab_;
};

TEST_F(PageTest, CompactHeightsComeFromTheLiveHeaderAndFrame) {
    QTableWidget* t = tab_->_tbl_bet_types;
    // Before the first fill: no rows.
    EXPECT_EQ(_compact_table_height(t), expected(t));
    // Spelled out without the fallback of 24, so this holds only if the header already has its
    // real height.
    EXPECT_EQ(_compact_table_height(t), t->horizontalHeader()->height() + 2 * t->frameWidth() + 2);

    // Heights from before the fill, so that the growth of the page can be set against the growth
    // of this one section.
    const int page_before = tab_->_summary_body->height();
    const int section_before = section_of(t)->height();
    Json items = Json::array();
    for (int i = 0; i < 5; ++i)
        items.push_back({{"bet_type", "T" + std::to_string(i)}, {"win_count", 1}, {"total_win_amount", 10}});
    // Goes through the tab's own method, not the free function of the same name, as table, holder
    // and section all have to take the new height.
    tab_->_fill_bet_type_wins(items, 0);
    EXPECT_EQ(t->height(), expected(t));
    // Equal minimum and maximum fix the height, so the layout can neither stretch the table nor
    // squeeze it.
    EXPECT_EQ(t->minimumHeight(), t->height());
    EXPECT_EQ(t->maximumHeight(), t->height());
    EXPECT_EQ(t->parentWidget()->height(), expected(t));
    EXPECT_EQ(section_of(t)->height(), expected(t) + title_h(t));
    tab_->_fit_summary_scroll();
    // The page must grow by just what the section grew: a difference would mean that spacing or
    // another section had changed as well.
    EXPECT_EQ(tab_->_summary_body->height() - page_before, section_of(t)->height() - section_before);

    // A header that has no height yet counts as one row.
    QTableWidget loose(0, 3);
    // This table is not shown, and its header is forced to height 0 to reach the fallback: 24 for
    // the header and nothing for rows.
    loose.horizontalHeader()->resize(100, 0);
    EXPECT_EQ(_compact_table_height(&loose), 24 + 2 * loose.frameWidth() + 2);

    // Region tables: header and three rows; the lottery row takes the taller section.
    tab_->_apply_data(Json::object());
    EXPECT_EQ(tab_->_tbl_hk->height(), expected(tab_->_tbl_hk));
    // The two region sections stand side by side, so the row needs the larger of their heights,
    // not the sum.
    EXPECT_EQ(tab_->_lottery_row->height(),
              std::max(section_of(tab_->_tbl_hk)->height(), section_of(tab_->_tbl_macau)->height()));
    // Nothing of a summary table can be selected, edited or focused; no column narrower than 40.
    for (QTableWidget* s : {tab_->_tbl_hk, tab_->_tbl_macau, tab_->_tbl_totals, tab_->_tbl_bet_types}) {
        EXPECT_EQ(s->selectionMode(), QAbstractItemView::NoSelection);
        EXPECT_EQ(s->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(s->editTriggers(), QAbstractItemView::NoEditTriggers);
        for (int c = 0; c < s->columnCount(); ++c) EXPECT_GE(s->columnWidth(c), 40);
    }
}

// Starts with a page that fits, then makes it too tall, to see the width give way to the vertical
// bar without a horizontal one coming up.
TEST_F(PageTest, PageFollowsTheViewportNarrowsForTheVerticalBarAndNeverScrollsSideways) {
    QScrollArea* sa = tab_->_summary_scroll;
    // Until the first reply the tables keep their default height: start from one.
    tab_->_apply_data(Json::object());
    testsupport::pump_for(std::chrono::milliseconds(20));
    EXPECT_EQ(tab_->_summary_body->width(), sa->viewport()->width());
    EXPECT_FALSE(sa->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(sa->verticalScrollBar()->isVisible());
    // Kept to prove below that the vertical bar really took room; otherwise the width check after
    // it would show nothing new.
    const int wide = sa->viewport()->width();

    Json items = Json::array();
    for (int i = 0; i < 40; ++i)
        items.push_back({{"bet_type", "T" + std::to_string(i)}, {"win_count", 1}, {"total_win_amount", 10}});
    tab_->_fill_bet_type_wins(items, 0);
    tab_->_fit_summary_scroll();
    // The bar comes with a later layout event, and the page is then refitted to the smaller
    // viewport, hence the second wait.
    ASSERT_TRUE(testsupport::pump_until([&] { return sa->verticalScrollBar()->isVisible(); }));
    testsupport::pump_for(std::chrono::milliseconds(20));
    EXPECT_LT(sa->viewport()->width(), wide);
    EXPECT_EQ(tab_->_summary_body->width(), sa->viewport()->width());
    EXPECT_FALSE(sa->horizontalScrollBar()->isVisible());
    // The body has the height its contents ask for, so scrolling ends at the last section without
    // a blank stretch.
    EXPECT_EQ(tab_->_summary_body->height(), tab_->_summary_body->sizeHint().height());
}

TEST_F(PageTest, BetTypesPastTheRowsShownAreCountedBelowTheTableAndThePageGrowsByTheLine) {
    // Tied to the constant, so that 7 records are left over whatever the limit is; the text
    // checked below names that 7.
    const int n = int(reconcile_rows::BET_TYPES_SHOWN) + 7;
    Json items = Json::array();
    for (int i = 0; i < n; ++i)
        items.push_back({{"bet_type", "T" + std::to_string(i)}, {"win_count", 1}, {"total_win_amount", 10}});
    QLabel* rest = tab_->_bet_types_rest;
    tab_->_fill_bet_type_wins(items, 0);
    tab_->_fit_summary_scroll();
    // The extra row is the total, which comes on top of the limit.
    EXPECT_EQ(tab_->_tbl_bet_types->rowCount(), int(reconcile_rows::BET_TYPES_SHOWN) + 1);
    // isVisibleTo asks whether the label would show if the page did, so the result does not depend
    // on the window being on screen.
    EXPECT_TRUE(rest->isVisibleTo(tab_->_summary_body));
    EXPECT_EQ(rest->text(), QStringLiteral("另有 7 项未显示"));
    // Of the page: below the bet types, inside the page's height.
    QWidget* types = section_of(tab_->_tbl_bet_types);
    // Both positions are taken as measured from the top of the page body, so they compare only
    // while label and section are its direct children.
    EXPECT_GE(rest->y(), types->y() + types->height());
    EXPECT_LE(rest->y() + rest->height(), tab_->_summary_body->height());
    // A day that shows whole says nothing more.
    items.erase(items.begin() + 3, items.end());
    tab_->_fill_bet_type_wins(items, 0);
    // Three records fit, so the line left by the fill before has to be hidden again and not just
    // emptied.
    EXPECT_FALSE(rest->isVisibleTo(tab_->_summary_body));
}

// A resize while a customer page is in front leaves the summary at its old width; the fit is made
// up for when the summary becomes current again.
TEST_F(PageTest, NoRefitWhileACustomerPageIsCurrentAndARefitOnSwitchingBack) {
    tab_->inner_tabs->setCurrentIndex(1);
    testsupport::pump_for(std::chrono::milliseconds(10));
    // Taken after the switch, so a change of width caused by the switch itself cannot be mistaken
    // for a refit.
    const int before = tab_->_summary_body->width();
    tab_->resize(700, 700);
    testsupport::pump_for(std::chrono::milliseconds(20));
    EXPECT_EQ(tab_->_summary_body->width(), before);
    tab_->inner_tabs->setCurrentIndex(0);
    testsupport::pump_for(std::chrono::milliseconds(20));
    // No further resize happens between the two checks, so the narrower width can only come from
    // switching back.
    EXPECT_LT(tab_->_summary_body->width(), before);
    EXPECT_EQ(tab_->_summary_body->width(), tab_->_summary_scroll->viewport()->width());
}

}  // namespace
