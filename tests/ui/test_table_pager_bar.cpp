/*
 * Checks that the pager bar keeps its page number, offset and label in step with a total given
 * from outside. A button click moves the page and emits page_changed, but the label and the
 * buttons stay as they are until the owner calls set_total again. The tests play that owner, so
 * the usual round is click, signal, set_total. Pages count from 1, and the offset is (page - 1)
 * times the page size.
 */
#include "ui/widgets/table_pager_bar.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

namespace {

class Pager : public ::testing::Test {
protected:
    void SetUp() override {
        window_.resize(400, 60);
        bar_ = new TablePagerBar(table_pager_bar::LIST_PAGE_SIZE, &window_);
        // isVisible is true just when the parent is shown as well, so the visibility checks need a
        // shown window.
        window_.show();
    }
    void click_next() { QTest::mouseClick(bar_->_btn_next, Qt::LeftButton); }
    void click_prev() { QTest::mouseClick(bar_->_btn_prev, Qt::LeftButton); }
    QWidget window_;
    TablePagerBar* bar_ = nullptr;
};

TEST(PagerConstants, ListPageSizeIsFifty) { EXPECT_EQ(table_pager_bar::LIST_PAGE_SIZE, 50); }

TEST_F(Pager, NewBarIsHiddenOnPageOne) {
    EXPECT_TRUE(bar_->isHidden());
    EXPECT_EQ(bar_->page(), 1);
    EXPECT_EQ(bar_->offset(), 0);
    EXPECT_EQ(bar_->page_size(), 50);
    EXPECT_EQ(bar_->_lbl->text(), QStringLiteral("第 1/1 页"));
    EXPECT_EQ(bar_->_btn_prev->text(), QStringLiteral("上一页"));
    EXPECT_EQ(bar_->_btn_next->text(), QStringLiteral("下一页"));
}

struct TotalCase {
    const char* name;
    int total;
    // Empty means that set_total is called without a page and the bar stays where it is.
    std::optional<int> page;
    int want_page;
    int want_offset;
    QString want_label;
    bool prev_enabled;
    bool next_enabled;
    bool shown;
};

TEST_F(Pager, SetTotalClampsAndRefreshes) {
    const TotalCase cases[] = {
        {"empty list: one page, hidden", 0, std::nullopt, 1, 0, "第 1/1 页（共 0 条）", false, false, false},
        {"negative total counts as zero", -5, std::nullopt, 1, 0, "第 1/1 页（共 0 条）", false, false, false},
        {"exactly one page stays hidden", 50, std::nullopt, 1, 0, "第 1/1 页（共 50 条）", false, false, false},
        {"one row more shows two pages", 51, std::nullopt, 1, 0, "第 1/2 页（共 51 条）", false, true, true},
        {"last page of three", 120, 3, 3, 100, "第 3/3 页（共 120 条）", true, false, true},
        {"page beyond the end becomes the last", 120, 7, 3, 100, "第 3/3 页（共 120 条）", true, false, true},
        {"page zero becomes one", 120, 0, 1, 0, "第 1/3 页（共 120 条）", false, true, true},
        {"negative page becomes one", 120, -4, 1, 0, "第 1/3 页（共 120 条）", false, true, true},
        {"middle page", 120, 2, 2, 50, "第 2/3 页（共 120 条）", true, true, true},
    };
    for (const TotalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases without a page start from page 1 wherever they stand in the table.
        bar_->reset_page();
        // set_total must stay silent: an owner that reloads on page_changed and then calls
        // set_total would otherwise go round for ever.
        QSignalSpy spy(bar_, &TablePagerBar::page_changed);
        bar_->set_total(c.total, c.page);
        EXPECT_EQ(bar_->page(), c.want_page);
        EXPECT_EQ(bar_->offset(), c.want_offset);
        EXPECT_EQ(bar_->_lbl->text(), c.want_label);
        EXPECT_EQ(bar_->_btn_prev->isEnabled(), c.prev_enabled);
        EXPECT_EQ(bar_->_btn_next->isEnabled(), c.next_enabled);
        EXPECT_EQ(bar_->isVisible(), c.shown);
        EXPECT_EQ(spy.count(), 0);
    }
}

TEST_F(Pager, SetTotalWithoutPageKeepsThePageUnlessItIsPastTheEnd) {
    // Page 4 fits the 6 pages of 300 rows and the 5 of 250; 120 rows make 3 pages, so it drops to
    // 3.
    bar_->set_total(300, 4);
    bar_->set_total(250);
    EXPECT_EQ(bar_->page(), 4);
    bar_->set_total(120);
    EXPECT_EQ(bar_->page(), 3);
}

TEST_F(Pager, NextAndPreviousMoveOnePageAndLeaveTheLabelForTheOwner) {
    bar_->set_total(120, 1);
    QSignalSpy spy(bar_, &TablePagerBar::page_changed);
    click_next();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 2);
    EXPECT_EQ(bar_->page(), 2);
    EXPECT_EQ(bar_->offset(), 50);
    EXPECT_EQ(bar_->_lbl->text(), QStringLiteral("第 1/3 页（共 120 条）"));
    EXPECT_FALSE(bar_->_btn_prev->isEnabled());  // not refreshed yet

    bar_->set_total(120, bar_->page());
    click_next();
    bar_->set_total(120, bar_->page());
    EXPECT_EQ(bar_->page(), 3);
    // A disabled button ignores the click, so the spy stays at 2.
    click_next();  // disabled on the last page
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(bar_->page(), 3);

    click_prev();
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(2).at(0).toInt(), 2);
    EXPECT_EQ(bar_->page(), 2);
}

TEST_F(Pager, ResetPageLeavesTheLabelUntilTheNextTotal) {
    bar_->set_total(120, 3);
    QSignalSpy spy(bar_, &TablePagerBar::page_changed);
    bar_->reset_page();
    EXPECT_EQ(bar_->page(), 1);
    EXPECT_EQ(bar_->offset(), 0);
    EXPECT_EQ(bar_->_lbl->text(), QStringLiteral("第 3/3 页（共 120 条）"));
    EXPECT_EQ(spy.count(), 0);
}

TEST(PagerSize, PageSizeBelowOneBecomesOne) {
    QWidget window;
    for (int size : {0, -3}) {
        // Declared after window, the bar is destroyed first and leaves its parent, which then does
        // not delete it a second time.
        TablePagerBar bar(size, &window);
        EXPECT_EQ(bar.page_size(), 1);
        // One row a page: 3 rows make 3 pages, and page 2 begins at offset 1.
        bar.set_total(3, 2);
        EXPECT_EQ(bar.page(), 2);
        EXPECT_EQ(bar.offset(), 1);
        EXPECT_EQ(bar._lbl->text(), QStringLiteral("第 2/3 页（共 3 条）"));
    }
}

TEST(PagerSize, HugeTotalDoesNotOverflowThePageCount) {
    QWidget window;
    TablePagerBar bar(50, &window);
    // The largest 32-bit int. Rounding up as (total + 49) / 50 in int would overflow; 2147483647 /
    // 50 is about 42949672.94, so the count is 42949673.
    bar.set_total(2147483647, 1);
    EXPECT_EQ(bar._page_count(), 42949673);
}

}  // namespace
