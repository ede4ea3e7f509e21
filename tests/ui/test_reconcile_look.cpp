// How the reconciliation tab looks: the summary page with data and empty,
// narrowed until its vertical bar shows, and both customer pages with
// two-line rows, grabbed with the CJK font into PNG files (folder:
// TALLIMER_RECONCILE_SHOTS, else "reconcile_shots" in the working folder).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <memory>

#include "tests/services/support_event_wait.h"
#include "tests/ui/quiet_qpa.h"
#include "ui/look/styles.h"
#include "tests/ui/support_reconcile_cells.h"
#include "ui/tabs/reconcile/reconcile_tab.h"
#include "ui/widgets/local_copy_mark.h"

using namespace testsupport;
using Json = nlohmann::ordered_json;

namespace {

// An unset variable and an empty one come out alike: qgetenv gives an empty array for both, and
// the folder under the working directory is used. mkpath creates missing parents and succeeds when
// the folder exists, so each save may call this again.
QString shots_dir() {
    const QByteArray env = qgetenv("TALLIMER_RECONCILE_SHOTS");
    const QString dir = env.isEmpty() ? QDir::current().filePath("reconcile_shots") : QString::fromLocal8Bit(env);
    QDir().mkpath(dir);
    return dir;
}

// The ASSERT macros return from this helper only, which is why it must be void; after a failed
// save the calling test goes on to its next check.
void save(QWidget* w, const QString& name) {
    const QPixmap shot = w->grab();
    ASSERT_FALSE(shot.isNull()) << name.toStdString();
    ASSERT_TRUE(shot.save(QDir(shots_dir()).filePath(name))) << name.toStdString();
}

// A day whose figures agree with each other. For a side, net_profit is total_bet less total_win
// less total_rebate: 12850.5 - 3920 - 385.2 = 8545.3. The buyer totals of the summary add up
// side_a and side_b, so 8545.3 - 1026 = 7519.3, and the house keeps 7519.3 - 3480 = 4039.3. A
// changed figure has to be carried through the sums.
Json full_day() {
    Json side_a{{"total_bet", 12850.5}, {"total_win", 3920}, {"total_rebate", 385.2}, {"net_profit", 8545.3}};
    Json side_b{{"total_bet", 4200}, {"total_win", 5100}, {"total_rebate", 126}, {"net_profit", -1026}};
    Json buyers = Json::array(), suppliers = Json::array();
    const char* names[] = {"张三", "李四", "王五", "赵六", "陈七"};
    // Rows with and without a phone alternate, starting with one that has it, and the profits run
    // -560.5, 0, 560.5, -560.5, 0, so that losses, zeros and gains all appear. The refill at the
    // end of the customer page test relies on this alternation.
    for (int i = 0; i < 5; ++i)
        buyers.push_back({{"id", 101 + i},
                          {"name", names[i]},
                          {"phone", i % 2 ? "" : "1380013800" + std::to_string(i)},
                          {"bet_count", 3 + i},
                          {"total_bet", 1200 + 310 * i},
                          {"total_win", 470 * (i % 3)},
                          {"total_rebate", 36 + i},
                          {"net_profit", (i % 3 - 1) * 560.5}});
    // Only the first supplier has a phone, and only the second a profit of 0.
    for (int i = 0; i < 3; ++i)
        suppliers.push_back({{"id", 201 + i},
                             {"name", "上家" + std::to_string(i + 1)},
                             {"phone", i == 0 ? "13900139000" : ""},
                             {"bet_count", 2 + i},
                             {"total_bet", 2000 + 100 * i},
                             {"total_win", 900},
                             {"total_rebate", 40},
                             {"net_profit", i == 1 ? 0 : -700}});
    // The house result of a bet type is total_bet less total_rebate less total_win_amount: 8000 -
    // 240 - 7600 = 160. 平码 has no wins, so the table has a non-winning row to show as well.
    return Json{{"summary",
                 {{"buyer_total_bet", 17050.5},
                  {"buyer_total_win", 9020},
                  {"buyer_total_rebate", 511.2},
                  {"buyer_profit", 7519.3},
                  {"supplier_total_bet", 6300},
                  {"supplier_total_win", 2700},
                  {"supplier_total_rebate", 120},
                  {"supplier_profit", -3480},
                  {"house_profit", 4039.3}}},
                {"lottery_summary",
                 {{"香港", {{"buyer", side_a}, {"supplier", side_b}, {"house_profit", 7519.3}}},
                  {"澳门", {{"buyer", side_b}, {"supplier", side_a}, {"house_profit", -3480}}}}},
                {"bet_type_wins", Json::array({{{"bet_type", "特码"},
                                                {"total_bet", 8000},
                                                {"total_rebate", 240},
                                                {"win_count", 2},
                                                {"total_win_amount", 7600},
                                                {"house_profit", 160}},
                                               {{"bet_type", "平码"},
                                                {"total_bet", 3000},
                                                {"total_rebate", 90},
                                                {"win_count", 0},
                                                {"total_win_amount", 0},
                                                {"house_profit", 2910}},
                                               {{"bet_type", "生肖"},
                                                {"total_bet", 2500},
                                                {"total_rebate", 75},
                                                {"win_count", 3},
                                                {"total_win_amount", 1420},
                                                {"house_profit", 1005}}})},
                {"buyers", buyers},
                {"suppliers", suppliers}};
}

// Gives each test a new tab that is already on screen, with its status messages dropped. What
// stands on the pages comes from _apply_data alone, since loading is switched off.
class ReconcileLookTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The comma expression turns a call made for its effect into an initializer, so it runs
        // once per process however many tests use the fixture.
        static const bool quiet = (quiet_offscreen_notes(), true);
        (void)quiet;
        // Set before the tab is built, so its widgets are created and measured with this font.
        styles::setup_app_font();
        tab_ = std::make_unique<ReconcileTab>([](const QString&) {});
        tab_->_no_loads_for_tests = true;  // no server: page moves must not load
        // Comes after the flag above, because a new date can itself start a load. The fixed day
        // keeps the date box alike from one run to the next.
        tab_->date_edit->setDate(QDate(2024, 5, 1));
        tab_->resize(1100, 720);
        tab_->show();
        // Showing and laying out finish through events, so sizes are read only after the loop has
        // turned.
        pump_for(std::chrono::milliseconds(20));
    }
    void TearDown() override { tab_.reset(); }
    // The page ends 10 px below its last section: no blank band is stretched in.
    void expect_no_band() {
        // Needs at least one section. y() counts from the top of the parent, so the sum below
        // holds for a section placed directly in the page body.
        QWidget* last = tab_->_summary_sections.back();
        EXPECT_EQ(tab_->_summary_body->height() - (last->y() + last->height()), 10);
        // Each table must have a row, which holds even for an empty day: region and totals tables
        // keep three, and the bet types get a one-line notice. bottom() is the last pixel inside
        // the row, so a row ending at the viewport's edge gives 1, not 0. The 2 spare pixels of
        // the compact height and up to one for a grid line bring the most to 4.
        for (QTableWidget* t : {tab_->_tbl_hk, tab_->_tbl_totals, tab_->_tbl_bet_types}) {
            const int bottom = t->visualRect(t->model()->index(t->rowCount() - 1, 0)).bottom();
            // Every row shows, and below the last one only the frame remains.
            EXPECT_LE(t->viewport()->height() - bottom, 4) << t->rowCount();
            EXPECT_GE(t->viewport()->height() - bottom, 1) << t->rowCount();
        }
    }
    std::unique_ptr<ReconcileTab> tab_;
};

// Runs one tab through three states in turn, so the empty page is also checked for heights left
// over from the full one.
TEST_F(ReconcileLookTest, SummaryWithDataEmptyAndNarrowed) {
    tab_->_apply_data(full_day());
    pump_for(std::chrono::milliseconds(30));
    save(tab_.get(), "summary_data.png");
    expect_no_band();
    EXPECT_FALSE(tab_->_summary_scroll->verticalScrollBar()->isVisible());

    // An object without any keys: each block of the reply is missing, not merely empty.
    tab_->_apply_data(Json::object());
    pump_for(std::chrono::milliseconds(30));
    save(tab_.get(), "summary_empty.png");
    expect_no_band();

    // The full day goes back in first, as the page needs its rows to outgrow a window 420 high.
    tab_->_apply_data(full_day());
    tab_->resize(760, 420);
    // The bar appears through later events and then takes width from the viewport. The extra wait
    // after it lets the page follow that second change before it is grabbed.
    ASSERT_TRUE(pump_until([&] { return tab_->_summary_scroll->verticalScrollBar()->isVisible(); }));
    pump_for(std::chrono::milliseconds(30));
    save(tab_.get(), "summary_narrow_scrolling.png");
    // A page that kept its width from before the bar would be wider than the viewport and bring up
    // the horizontal bar.
    EXPECT_EQ(tab_->_summary_body->width(), tab_->_summary_scroll->viewport()->width());
    EXPECT_FALSE(tab_->_summary_scroll->horizontalScrollBar()->isVisible());
}

TEST_F(ReconcileLookTest, TheLocalCopyMarkInTheFilterBar) {
    tab_->_apply_data(full_day());
    // With loads off no reply can come from the local copy, so the mark is set on the label by
    // hand.
    local_copy_mark::show_note(tab_->_lbl_source, QStringLiteral("离线：显示本地缓存的对单数据"));
    // Both pages are tried because the filter bar holds more controls on a customer page than on
    // the summary, leaving the mark less room.
    for (int page : {0, 1}) {
        tab_->inner_tabs->setCurrentIndex(page);
        pump_for(std::chrono::milliseconds(60));
        EXPECT_TRUE(tab_->_lbl_source->isVisible());
        // Inside the bar, left of the date box, not clipped.
        EXPECT_LE(tab_->_lbl_source->geometry().right(), tab_->date_edit->geometry().left());
        // Narrower than its size hint, the label would cut its text.
        EXPECT_GE(tab_->_lbl_source->width(), tab_->_lbl_source->sizeHint().width());
        save(tab_.get(), page == 0 ? "summary_local_copy.png" : "buyers_local_copy.png");
    }
}

TEST_F(ReconcileLookTest, CustomerPagesWithTwoLineRows) {
    tab_->_apply_data(full_day());
    for (int page : {1, 2}) {
        tab_->inner_tabs->setCurrentIndex(page);
        // A page out of view may get its rows a turn later. Without the wait rowCount() could
        // still be 0, and the loop over the rows would check nothing.
        pump_for(std::chrono::milliseconds(120));
        QTableWidget* t = page == 1 ? tab_->buyers_table : tab_->suppliers_table;
        _CustomerActionDelegate* d = action_delegate(t);
        ASSERT_NE(d, nullptr);
        for (int r = 0; r < t->rowCount(); ++r) {
            // Column 7 holds the buttons. They are painted by the delegate and are no widgets, so
            // their place has to be asked of it, in viewport coordinates like visualRect.
            const QRect row = t->visualRect(t->model()->index(r, 7));
            const QRect b = d->_button_rect(r, _CustomerActionDelegate::Settle);
            // Centres are whole pixels, so a button set in the middle may be off by 1 through
            // rounding.
            EXPECT_LE(std::abs(b.center().y() - row.center().y()), 1) << page << "/" << r;
            EXPECT_TRUE(row.contains(b)) << page << "/" << r;
        }
        // The buttons wear the "secondary" and "primary" looks of style_button.
        const QImage shot = t->viewport()->grab().toImage();
        // Samples 4 px in from the left at half height, where the pixel must be plain background,
        // clear of border and text. Widget and image coordinates agree only at a device pixel
        // ratio of 1.
        auto left_edge = [&](_CustomerActionDelegate::Button which) {
            const QRect b = d->_button_rect(0, which);
            return shot.pixelColor(b.left() + 4, b.center().y()).name();
        };
        // Passing the palette entry through QColor brings both sides to the same "#rrggbb"
        // spelling.
        EXPECT_EQ(left_edge(_CustomerActionDelegate::Settle),
                  QColor(styles::_BTN_PALETTE(QStringLiteral("primary")).bg).name());
        EXPECT_EQ(left_edge(_CustomerActionDelegate::Detail),
                  QColor(styles::_BTN_PALETTE(QStringLiteral("secondary")).bg).name());
        save(tab_.get(), page == 1 ? "buyers.png" : "suppliers.png");
    }
    // Another day over the cells of this one: fewer rows, the two-line rows elsewhere.
    Json day = full_day();
    // ordered_json keeps its members in a vector, so no key may be added to `day` while this
    // reference is in use.
    Json& buyers = day["buyers"];
    buyers.erase(buyers.size() - 1);
    for (Json& b : buyers) {
        // Phones swap places: rows 0 and 2 lose theirs, rows 1 and 3 gain one. The profits change
        // sign too, so text, colour and height of reused cells all have to be renewed.
        b["phone"] = b["phone"].get<std::string>().empty() ? "13700137000" : "";
        b["net_profit"] = -b["net_profit"].get<double>();
    }
    tab_->inner_tabs->setCurrentIndex(1);
    tab_->_apply_data(day);
    QTableWidget* t = tab_->buyers_table;
    // Row heights settle after the fill. Only the new day makes row 1 the taller one; in the
    // first, row 0 had the phone.
    ASSERT_TRUE(pump_until([&] { return t->rowHeight(1) > t->rowHeight(0); }));
    EXPECT_EQ(t->rowCount(), 4);
    EXPECT_EQ(t->item(0, 1)->text(), QStringLiteral("张三"));
    pump_for(std::chrono::milliseconds(60));
    save(tab_.get(), "buyers_refilled.png");
}

}  // namespace
