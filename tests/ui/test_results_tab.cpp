// The draw results tab against the draw model of the server double over
// 127.0.0.1: history pages, fetching and settling, editing and deleting.
#include "tests/ui/support_draw_actions.h"
#include "tests/ui/support_results_tab.h"

#include "services/reply_bounds.h"
#include "tests/support/test_clock.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/tabs/results/edit_draw_dialog.h"
#include "ui/tabs/results/settlement_numbers_input.h"

#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDir>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTableWidget>

// Every test here works on one fixed day, whatever the hour it runs at.
static const testsupport::WallClockAt kFixedClock;

using namespace testsupport;

namespace {

using Json = nlohmann::ordered_json;

// Returns the first descendant button of root whose text equals the given text exactly, or
// nullptr. findChildren searches the whole object tree, so a button in a nested child widget
// counts too.
QPushButton* button(QWidget* root, const QString& text) {
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Reads the number boxes in order. It takes the input widget itself, so the same helper serves the
// tab's boxes and those of the edit dialog.
QStringList box_texts(SettlementNumbersInput* in) {
    QStringList out;
    for (auto& c : in->_number_cells) out << c.edit->text();
    return out;
}

// The first value of the key wins. A parameter that was not sent and one sent empty both come back
// as an empty string.
std::string query_param(const testdouble::RecordedRequest& r, const std::string& key) {
    for (const auto& [k, v] : r.query_params())
        if (k == key) return v;
    return {};
}

// Adds user gestures and request filters to the base fixture. The tests drive the tab through its
// buttons and then compare three sides: what the widgets show, what the server double recorded,
// and what the base fixture collected in status_ and tips_.
class ResultsTabTest : public ResultsDoubleTest {
protected:
    // Looks for the button only inside the tab. ASSERT_NE in a helper leaves the helper alone:
    // when the button is missing, the failure is recorded but the calling test runs on.
    void click(const QString& text) {
        QPushButton* b = button(tab_.get(), text);
        ASSERT_NE(b, nullptr) << text.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Runs the event loop until the fixture reports idle. As in click, a timeout fails the test
    // without stopping it at this point.
    void wait_idle() { ASSERT_TRUE(pump_until([&] { return idle(); })); }
    // Needs at least seven entries, since the list is indexed without a check. setText emits
    // textChanged but not textEdited, so slots bound to real typing do not run.
    void type_numbers(const QStringList& nums) {
        for (int i = 0; i < 7; ++i) tab_->_numbers_input->_number_cells[i].edit->setText(nums[i]);
    }
    // The page that the last listing asked for.
    std::string last_page() const {
        // Each matching GET overwrites the value, so the last listing stands. Writes go to
        // results.php as well, which is why the method is checked. Without any listing the result
        // is empty.
        std::string p;
        for (const auto& r : server_.requests("results.php"))
            if (r.method == "GET") p = query_param(r, "page");
        return p;
    }
    std::vector<testdouble::RecordedRequest> posts() const {
        std::vector<testdouble::RecordedRequest> out;
        for (const auto& r : server_.requests("results.php"))
            if (r.method == "POST") out.push_back(r);
        return out;
    }
    // Answers the confirmation panels. A test sets answers before the click that opens a panel:
    // "确定" accepts, an empty string declines. The texts of the panels shown collect in seen, so
    // its size also tells how often the tab asked.
    PanelAnswers panels_;
};

TEST_F(ResultsTabTest, FreshTabShowsItsDefaultsAndSendsNoHistoryRequest) {
    ResultsTab& t = make_tab();
    // Gives an unwanted history request time to go out; without this wait the zero count further
    // down would prove little.
    pump_for(std::chrono::milliseconds(100));
    EXPECT_EQ(t._get_lottery_type(), QStringLiteral("澳门"));
    // The selected lottery type is recognised by this colour in its button's style sheet, so
    // exactly one of the two buttons may contain it.
    EXPECT_TRUE(t._btn_type_macau->styleSheet().contains("#2563eb"));
    EXPECT_FALSE(t._btn_type_hk->styleSheet().contains("#2563eb"));
    EXPECT_EQ(t._query_date(), wall_clock::today().toString("yyyy-MM-dd"));
    // Seven empty strings: the comparison fails if a box holds text and also if there are not
    // seven boxes.
    EXPECT_EQ(box_texts(t._numbers_input), QStringList(7, QString()));
    EXPECT_EQ(t.history_table->rowCount(), 0);
    QStringList headers;
    for (int c = 0; c < 4; ++c) headers << t.history_table->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, (QStringList{"日期", "类型", "开奖号码", "操作"}));
    EXPECT_EQ(t.history_table->horizontalHeader()->sectionSize(3), 70);
    EXPECT_EQ(t.combo_page_size->currentText(), "10");
    EXPECT_EQ(t.lbl_history_page->text(), QStringLiteral("加载中…"));
    EXPECT_EQ(results_gets(), 0);
    EXPECT_EQ(server_.request_count("lottery_maps.php"), 1u);  // the zodiac map preload

    click(QStringLiteral("香港"));
    EXPECT_TRUE(t._btn_type_hk->styleSheet().contains("#2563eb"));
    EXPECT_TRUE(t._btn_type_hk->styleSheet().contains("bold"));
    EXPECT_FALSE(t._btn_type_macau->styleSheet().contains("bold"));
    // Without a second argument _fill_numbers leaves the chosen lottery alone; with one it also
    // switches the type buttons to that lottery.
    t._fill_numbers({"1", "2", "3", "4", "5", "6", "7"});
    EXPECT_EQ(t._get_lottery_type(), QStringLiteral("香港"));
    t._fill_numbers({"1", "2", "3", "4", "5", "6", "7"}, QStringLiteral("澳门"));
    EXPECT_EQ(t._get_lottery_type(), QStringLiteral("澳门"));
}

TEST_F(ResultsTabTest, EachRowsEditAndDeleteButtonsShowWholeInTheirSeventyPixelColumn) {
    model_.seed_many(14);
    ResultsTab& t = make_tab();
    load(1);
    QTableWidget* table = t.history_table;
    ASSERT_GT(table->rowCount(), 0);
    // A wide and a narrow tab: the action column must keep its 70 pixels in both, whatever the
    // other columns give up.
    for (int width : {1000, 760}) {
        t.resize(width, 640);
        pump_for(std::chrono::milliseconds(30));  // the view lays its cells out on a zero timer
        SCOPED_TRACE(width);
        EXPECT_EQ(table->horizontalHeader()->sectionSize(3), 70);
        const QRect column(table->columnViewportPosition(3), 0, table->columnWidth(3), table->viewport()->height());
        // Cutting the column by the viewport leaves only the part on screen, so a button pushed
        // out by horizontal scrolling fails the check below.
        const QRect shown = column.intersected(table->viewport()->rect());
        for (int row = 0; row < table->rowCount(); ++row) {
            for (auto [which, text] : {std::pair{DrawActionDelegate::Edit, "改"}, std::pair{DrawActionDelegate::Delete, "×"}}) {
                // Two buttons of 28 pixels with a gap of 2 take 58 of the 70 pixels.
                // QRect::right() is the last pixel inside the rectangle, so the bounds are
                // compared inclusively.
                const QRect at = draw_actions(table)->_button_rect(row, which);
                ASSERT_EQ(at.size(), QSize(28, 24)) << "row " << row << " " << text;
                EXPECT_TRUE(at.left() >= shown.left() && at.right() <= shown.right())
                    << "row " << row << " \"" << text << "\" spans x " << at.left() << ".." << at.right()
                    << ", its column shows " << shown.left() << ".." << shown.right();
            }
        }
    }
}

TEST_F(ResultsTabTest, PaintedRowButtonsTakeTheirClicksAndKeepTheSelection) {
    model_.seed_many(3);
    ResultsTab& t = make_tab();
    load(1);
    QTableWidget* table = t.history_table;
    ASSERT_EQ(table->rowCount(), 3);
    DrawActionDelegate* d = draw_actions(table);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(table->cellWidget(0, 3), nullptr) << "no widget per row";
    EXPECT_EQ(table->cellWidget(0, 2), nullptr) << "no widget per row";
    // The selection sits on the third row while the mouse works on the second, so a click that
    // moved the selection would show.
    table->selectRow(2);

    // Hover marks the button under the mouse only.
    const QRect edit1 = draw_action_button(table, 1, DrawActionDelegate::Edit);
    // The event is built by hand with no button pressed. sendEvent delivers it before returning,
    // so the hover state can be read right away.
    QMouseEvent move(QEvent::MouseMove, QPointF(edit1.center()), table->viewport()->mapToGlobal(QPointF(edit1.center())),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(table->viewport(), &move);
    EXPECT_EQ(d->_hover_button(1), DrawActionDelegate::Edit);
    // -1 means that no button of the row is hovered.
    EXPECT_EQ(d->_hover_button(0), -1);

    // A press released off the button opens nothing; the selection stays.
    QTest::mousePress(table->viewport(), Qt::LeftButton, Qt::NoModifier, edit1.center());
    // The buttons are 24 pixels high, so 20 pixels below the centre lies outside the button that
    // was pressed.
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, Qt::NoModifier, edit1.center() + QPoint(0, 20));
    EXPECT_FALSE(t._edit_draw_dialog->isVisible());
    // value(0) yields an invalid index with row -1 when nothing is selected, so a lost selection
    // fails here instead of crashing.
    EXPECT_EQ(table->selectionModel()->selectedRows().value(0).row(), 2);

    // "改" of the second row opens that row's draw; the selection stays on the third.
    ASSERT_TRUE(click_draw_action(table, 1, DrawActionDelegate::Edit));
    ASSERT_TRUE(t._edit_draw_dialog->isVisible());
    EXPECT_EQ(t._edit_draw_dialog->_draw_id, model_.draws()[1].id);
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(table->selectionModel()->selectedRows().value(0).row(), 2);
    t._edit_draw_dialog->hide();

    // Between the buttons and beside them: no click.
    const QRect del1 = draw_action_button(table, 1, DrawActionDelegate::Delete);
    // right() is the last pixel of the edit button, hence the extra 1: the gap is the pixels right
    // + 1 and right + 2. The next click hits the first of them.
    EXPECT_EQ(del1.left() - edit1.right() - 1, 2);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(edit1.right() + 1, edit1.center().y()));
    // A click taken as "×" would have asked for confirmation and left an entry in seen.
    EXPECT_TRUE(panels_.seen.empty());
    EXPECT_FALSE(t._edit_draw_dialog->isVisible());
}

TEST_F(ResultsTabTest, HistoryPagesWithTheirLabelsAndButtons) {
    ResultsTab& t = make_tab();
    // An empty history has no page to move to, but page size and refresh stay usable.
    load(1);
    EXPECT_EQ(t.lbl_history_page->text(), QStringLiteral("暂无开奖记录"));
    EXPECT_FALSE(t.btn_history_prev->isEnabled());
    EXPECT_FALSE(t.btn_history_next->isEnabled());
    EXPECT_TRUE(t.combo_page_size->isEnabled());
    EXPECT_TRUE(t.btn_refresh_history->isEnabled());

    // 25 draws at 10 a page make pages of 10, 10 and 5, so both ends of the pager and a short last
    // page are covered.
    model_.seed_many(25);
    load(1);
    EXPECT_EQ(t.lbl_history_page->text(), QStringLiteral("第 1/3 页，共 25 条"));
    EXPECT_EQ(t.history_table->rowCount(), 10);
    EXPECT_EQ(t.history_table->rowHeight(0), 58);
    EXPECT_FALSE(t.btn_history_prev->isEnabled());
    EXPECT_TRUE(t.btn_history_next->isEnabled());
    EXPECT_EQ(status_.back(), QStringLiteral("已加载第 1 页，共 25 条开奖记录"));

    click(QStringLiteral("下一页"));
    // Read before the event loop runs again, so the reply cannot have been handled yet and the
    // loading state is still on screen.
    EXPECT_FALSE(t.btn_history_next->isEnabled());  // disabled while it loads
    EXPECT_FALSE(t.combo_page_size->isEnabled());
    EXPECT_EQ(t.lbl_history_page->text(), QStringLiteral("加载中…"));
    wait_idle();
    click(QStringLiteral("下一页"));
    wait_idle();
    EXPECT_EQ(t.lbl_history_page->text(), QStringLiteral("第 3/3 页，共 25 条"));
    EXPECT_EQ(t.history_table->rowCount(), 5);
    EXPECT_FALSE(t.btn_history_next->isEnabled());
    EXPECT_TRUE(t.btn_history_prev->isEnabled());

    t.combo_page_size->setCurrentText("20");  // a new size starts at page 1
    // Changing the combo box starts the reload by itself. The tab was on page 3, which does not
    // exist at 20 a page: 25 draws fill only 2.
    wait_idle();
    EXPECT_EQ(last_page(), "1");
    EXPECT_EQ(t.history_table->rowCount(), 20);
    EXPECT_EQ(t.lbl_history_page->text(), QStringLiteral("第 1/2 页，共 25 条"));
    // Moves to page 2 first, so that the refresh has a page to return from.
    click(QStringLiteral("下一页"));
    wait_idle();
    click(QStringLiteral("刷新"));
    wait_idle();
    EXPECT_EQ(last_page(), "1");
    EXPECT_EQ(t._history_page, 1);

    // A failed move keeps the rows, shows the requested page with the old totals.
    t.combo_page_size->setCurrentText("10");
    // Back at 10 a page there is again a page 2 to fail on.
    wait_idle();
    const QString first_date = t.history_table->item(0, 0)->text();
    model_.fail_listing(true, "数据库忙");
    click(QStringLiteral("下一页"));
    wait_idle();
    EXPECT_TRUE(tips_.saw(QStringLiteral("加载失败|数据库忙")));
    EXPECT_EQ(t.history_table->item(0, 0)->text(), first_date);
    EXPECT_EQ(t.lbl_history_page->text(), QStringLiteral("第 2/3 页，共 25 条"));
    // The pager now stands on page 2 although the rows are still those of page 1, so "上一页" is
    // enabled and asks for page 1.
    EXPECT_TRUE(t.btn_history_prev->isEnabled());
    model_.fail_listing(false);
    click(QStringLiteral("上一页"));
    wait_idle();
    EXPECT_EQ(last_page(), "1");
    EXPECT_EQ(t.lbl_history_page->text(), QStringLiteral("第 1/3 页，共 25 条"));
}

// Covers the contract of refresh_history: its callback runs exactly once per call, on success and
// on failure, and a call made during a load is queued rather than dropped or run alongside.
TEST_F(ResultsTabTest, OnDoneOnceForEveryRequestAndAReloadDuringALoadGoesAfterIt) {
    ResultsTab& t = make_tab();
    model_.seed_many(13);
    int first = 0, second = 0;
    // Counts are compared with this starting value, so requests made before this point do not
    // matter.
    const auto gets = results_gets();
    t.refresh_history(1, true, [&] { ++first; });
    t.refresh_history(2, true, [&] { ++second; });  // one is under way: sent after it
    ASSERT_TRUE(pump_until([&] { return first == 1 && second == 1; }));
    // Extra time for a callback run twice or a third request to show itself; the loop above stops
    // as soon as both counters reach 1.
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(results_gets(), gets + 2);
    EXPECT_EQ(last_page(), "2");
    EXPECT_TRUE(status_.empty());  // the start-up load writes no status
    EXPECT_EQ(t.lbl_history_page->text(), QStringLiteral("第 2/2 页，共 13 条")) << "the newer page, not the first";
    EXPECT_EQ(t.history_table->rowCount(), 3);

    // With an empty server message the tip falls back to the tab's own text. It appears even for a
    // call that writes no status.
    model_.fail_listing(true, "");
    int failed = 0;
    t.refresh_history(1, true, [&] { ++failed; });
    ASSERT_TRUE(pump_until([&] { return failed == 1; }));
    EXPECT_TRUE(tips_.saw(QStringLiteral("加载失败|获取开奖记录失败")));
    EXPECT_EQ(t.history_table->rowCount(), 3) << "the shown rows stay";
}

TEST_F(ResultsTabTest, EditAndDeleteReloadThePageTheChangeLeaves) {
    ResultsTab& t = make_tab();
    // 21 draws at 10 a page leave a single draw on page 3, the case where the page on screen and
    // the page after the change can differ.
    model_.seed_many(21);
    load(3);
    ASSERT_EQ(t.history_table->rowCount(), 1);
    const long long v0 = data_cache::business_data_version();
    // -1 stands for "no success status seen yet".
    long long version_at_reload = -1;
    // Replaces the fixture's callback, so it must go on filling status_, which is read further
    // down. It also notes the data version at the moment success is reported: the version has to
    // be raised by then, not some time later.
    t.on_status = [&](const QString& s) {
        status_.push_back(s);
        if (s == QStringLiteral("开奖记录已删除") || s == QStringLiteral("开奖已更新"))
            version_at_reload = data_cache::business_data_version();
    };

    // The only draw of page 3 edited through "改" and the dialog: back to page 2.
    ASSERT_TRUE(click_draw_action(t.history_table, 0, DrawActionDelegate::Edit));
    EditDrawDialog* dlg = t._edit_draw_dialog;
    ASSERT_TRUE(dlg->isVisible());
    const long long id = model_.draws().back().id;  // the oldest: last on the last page
    EXPECT_EQ(dlg->_draw_id, id);
    EXPECT_TRUE(dlg->_lbl_title->text().startsWith(QStringLiteral("编辑开奖 · 澳门 2026-")));
    auto* box0 = dlg->_numbers->_number_cells[0].edit;
    box0->setText("48");
    // setText does not count as typing, so the box's input handler is called by hand.
    dlg->_numbers->_on_number_input(0);
    QTest::mouseClick(dlg->btn_save, Qt::LeftButton);
    // The dialog closes on saving, before the server has answered.
    EXPECT_FALSE(dlg->isVisible());
    wait_idle();
    EXPECT_EQ(version_at_reload, v0 + 1);
    EXPECT_TRUE(tips_.saw(QStringLiteral("完成|已更新并重新结算")));
    EXPECT_EQ(last_page(), "2");
    ASSERT_FALSE(posts().empty());
    const auto edit = model_.writes().back();
    EXPECT_EQ(edit.action, "edit_draw");
    EXPECT_EQ(edit.form.at("draw_id"), std::to_string(id));
    // The write carries its numbers twice, in the query and in the form body, and both must hold
    // the edited value.
    EXPECT_EQ(edit.query.at("number_1"), "48");
    EXPECT_EQ(edit.form.at("number_1"), "48");
    EXPECT_EQ(model_.draws().back().numbers.front(), "48");

    // One of several on page 2 deleted: page 2 again; declining sends nothing.
    panels_.answers = {QString()};
    // This is page 2 of 21 draws. Deleting one leaves 20, so page 2 still exists and is the one to
    // reload.
    ASSERT_TRUE(click_draw_action(t.history_table, 0, DrawActionDelegate::Delete));
    EXPECT_FALSE(t._settling);
    // The one write is the edit from above; the declined delete added none.
    EXPECT_EQ(model_.writes().size(), 1u);
    panels_.answers = {QStringLiteral("确定")};
    ASSERT_TRUE(click_draw_action(t.history_table, 0, DrawActionDelegate::Delete));
    wait_idle();
    EXPECT_EQ(model_.draws().size(), 20u);
    // One step for the edit and one for the accepted delete; the declined delete raised nothing.
    EXPECT_EQ(version_at_reload, v0 + 2);
    EXPECT_TRUE(tips_.saw(QStringLiteral("完成|已删除")));
    EXPECT_EQ(last_page(), "2");
    // Two deletes asked, one declined and one accepted. Saving the edit asked nothing.
    ASSERT_EQ(panels_.seen.size(), 2u);
    EXPECT_TRUE(panels_.seen[1].contains(QStringLiteral("确定删除该开奖记录？删除后可重新下单和结算。")));

    // A refused delete: the row stays.
    model_.refuse_writes(true, "已结算的开奖不可删除");
    panels_.answers = {QStringLiteral("确定")};
    ASSERT_TRUE(click_draw_action(t.history_table, 0, DrawActionDelegate::Delete));
    wait_idle();
    EXPECT_TRUE(tips_.saw(QStringLiteral("失败|已结算的开奖不可删除")));
    EXPECT_EQ(status_.back(), QStringLiteral("删除失败"));
    EXPECT_EQ(model_.draws().size(), 20u);
}

// A server that answers a page with more draws than asked: the page asked
// is shown, the rest counted under the table, the pager as the server counts.
TEST_F(ResultsTabTest, APageAnsweredWithMoreDrawsThanAskedShowsThePageAndCountsTheRest) {
    ResultsTab& t = make_tab();
    Json draws = Json::array();
    for (int i = 0; i < 57; ++i)
        draws.push_back({{"id", i + 1}, {"draw_date", "2026-12-16"}, {"lottery_type", "澳门"},
                         {"winning_numbers", "01-02-03-04-05-06-07"}});
    // A fixed reply takes the place of the model's listing. It names 6 pages, whereas 57 draws at
    // 15 a page would make 4, so the label below shows that the server's count is used and not one
    // worked out from the page size.
    server_.reply("GET", "results.php",
                  testdouble::Reply::json(Json{{"success", true}, {"draws", draws}, {"total", 57}, {"total_pages", 6}}));
    t.combo_page_size->setCurrentText("15");
    wait_idle();
    EXPECT_EQ(t.history_table->rowCount(), 15);
    // The kept draws are cut along with the rows, so that a row number is also the index of its
    // draw. Of the 57, 42 are left over.
    EXPECT_EQ(t._draws.size(), 15u);
    EXPECT_TRUE(t._history_rest->isVisible());
    EXPECT_EQ(t._history_rest->text(), QStringLiteral("另有 42 项未显示"));
    EXPECT_EQ(t.lbl_history_page->text(), QStringLiteral("第 1/6 页，共 57 条"));
    EXPECT_EQ(status_.back(), QStringLiteral("已加载第 1 页，共 57 条开奖记录"));
    // The last row shown is the fifteenth draw: its "改" opens that draw.
    ASSERT_TRUE(click_draw_action(t.history_table, 14, DrawActionDelegate::Edit));
    EXPECT_EQ(t._edit_draw_dialog->_draw_id, 15);
    t._edit_draw_dialog->hide();
    // A page that holds what it was asked for says nothing more.
    draws.erase(draws.begin() + 10, draws.end());
    // Ten draws against a page size that is still 15: nothing is left over, and the line under the
    // table must vanish again.
    server_.reply("GET", "results.php",
                  testdouble::Reply::json(Json{{"success", true}, {"draws", draws}, {"total", 10}, {"total_pages", 1}}));
    load(1);
    EXPECT_EQ(t.history_table->rowCount(), 10);
    EXPECT_FALSE(t._history_rest->isVisible());
}

// A draw whose date and lottery are longer than a cell shows: the cells and
// the edit pop-up's title show their start (the whole in the tool tip), the
// edit and its re-settlement send them whole.
TEST_F(ResultsTabTest, ADrawWithLongTextsIsCutOnScreenAndEditedWhole) {
    ResultsTab& t = make_tab();
    // size() counts UTF-8 bytes, and each Chinese character here takes 3. The lottery starts at 6
    // bytes and reaches 900 after 298 more characters, 300 in all.
    std::string date = "2026-12-16";
    std::string lottery = "澳门";
    while (date.size() < 900) date += "日";   // 300 code points
    while (lottery.size() < 900) lottery += "门";
    const long long id = model_.seed(date, lottery, {"01", "02", "03", "04", "05", "06", "07"});
    load(1);
    ASSERT_EQ(t.history_table->rowCount(), 1);
    const QString whole_date = QString::fromStdString(date);
    const QString whole_lottery = QString::fromStdString(lottery);
    for (const auto& [col, whole] : {std::pair{0, whole_date}, std::pair{1, whole_lottery}}) {
        const QTableWidgetItem* item = t.history_table->item(0, col);
        // The extra 1 is the ellipsis that marks the cut.
        EXPECT_LE(item->text().size(), reply_bounds::CELL_CHARS + 1) << col;
        EXPECT_TRUE(item->text().endsWith(QStringLiteral("…"))) << col;
        // plain_of turns the tool tip back into plain text, so the comparison is with the whole
        // value and not with its tool tip form.
        EXPECT_EQ(plain_tool_tip::plain_of(item->toolTip()), whole) << col;
    }
    ASSERT_TRUE(click_draw_action(t.history_table, 0, DrawActionDelegate::Edit));
    EditDrawDialog* dlg = t._edit_draw_dialog;
    ASSERT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->_draw_id, id);
    // The dialog keeps the uncut texts for the write; only its title is shortened.
    EXPECT_EQ(dlg->_draw_date, whole_date);
    EXPECT_EQ(dlg->_lottery_type, whole_lottery);
    EXPECT_LT(dlg->_lbl_title->text().size(), 80);
    EXPECT_TRUE(dlg->_lbl_title->text().startsWith(QStringLiteral("编辑开奖 · 澳门")));
    EXPECT_EQ(plain_tool_tip::plain_of(dlg->_lbl_title->toolTip()), whole_lottery + u' ' + whole_date);
    // The title keeps to the panel: "×" where a short title leaves it.
    EXPECT_TRUE(dlg->rect().contains(QRect(dlg->btn_close->mapTo(dlg, QPoint(0, 0)), dlg->btn_close->size())));
    EXPECT_LE(dlg->width(), 700);
    // Takes a picture only when the variable is set. The directory is made first, because saving
    // an image does not create it.
    if (const QString shots = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR"); !shots.isEmpty()) {
        QDir().mkpath(shots);
        dlg->grab().save(QDir(shots).filePath(QStringLiteral("edit_draw_long_texts.png")));
    }
    // Saved without touching a number: even an unchanged draw is sent, with its date and lottery
    // whole.
    QTest::mouseClick(dlg->btn_save, Qt::LeftButton);
    wait_idle();
    ASSERT_FALSE(model_.writes().empty());
    const auto edit = model_.writes().back();
    EXPECT_EQ(edit.action, "edit_draw");
    EXPECT_EQ(edit.form.at("draw_id"), std::to_string(id));
    EXPECT_EQ(edit.form.at("draw_date"), date);
    EXPECT_EQ(edit.form.at("lottery_type"), lottery);
}

TEST_F(ResultsTabTest, StoredNumbersThatCannotBeReadOpenNoDialog) {
    // An empty expect list means that the stored value cannot be read.
    struct Case {
        Json stored;
        QStringList expect;
    };
    // Readable are seven numbers joined by dashes, or a JSON array inside a string whose entries
    // may be objects, strings or plain numbers, even mixed. Numbers keep their written form: 9
    // becomes "9", not "09". Six entries, an empty string or a bare number give an empty list,
    // never a partial one.
    const std::vector<Case> cases = {
        {"01-02-03-04-05-06-07", {"01", "02", "03", "04", "05", "06", "07"}},
        {R"([{"number":"08"},{"number":9},"10",11,{"number":"12"},{"number":"13"},{"number":"14"}])",
         {"08", "9", "10", "11", "12", "13", "14"}},
        {"[1,2,3,4,5,6]", {}},
        {"", {}},
        {"01-02-03-04-05-06", {}},
        {Json(7), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ResultsTab::_parse_draw_numbers(c.stored), c.expect) << c.stored.dump();

    ResultsTab& t = make_tab();
    const long long id = model_.seed("2026-02-02", "香港", {"01", "02", "03", "04", "05", "06", "07"});
    // The draw is seeded whole and then its stored text replaced by six numbers, so the row is
    // listed normally and only opening it fails.
    model_.set_stored_text(id, "[1,2,3,4,5,6]");
    load(1);
    ASSERT_TRUE(click_draw_action(t.history_table, 0, DrawActionDelegate::Edit));
    EXPECT_TRUE(tips_.saw(QStringLiteral("提示|无法解析该条开奖号码")));
    EXPECT_FALSE(t._edit_draw_dialog->isVisible());
}

TEST_F(ResultsTabTest, FetchFillsTheBoxesAndSelectsTheFetchedLottery) {
    ResultsTab& t = make_tab();
    ASSERT_EQ(t._get_lottery_type(), QStringLiteral("澳门"));
    // Fetched while 澳门 is selected, so the later check on the type shows that the fetch itself
    // switched it.
    click(QStringLiteral("获取香港当期开奖号码"));
    EXPECT_FALSE(t._btn_fetch_hk->isEnabled());
    EXPECT_EQ(status_.back(), QStringLiteral("正在获取香港开奖号码…"));
    wait_idle();
    EXPECT_TRUE(t._btn_fetch_hk->isEnabled());
    EXPECT_EQ(box_texts(t._numbers_input), (QStringList{"05", "12", "18", "24", "33", "41", "09"}));
    EXPECT_EQ(t._get_lottery_type(), QStringLiteral("香港"));
    EXPECT_EQ(status_.back(), QStringLiteral("已获取香港开奖号码，请核对后结算"));
    const auto req = server_.requests("fetch_lottery.php").back();
    EXPECT_EQ(query_param(req, "region"), "hk");
    EXPECT_EQ(query_param(req, "draw_date"), t._query_date().toStdString());

    // arrange prepares the server double for one failure. tip holds the title and the message with
    // a bar between them.
    struct Case {
        std::string name;
        std::function<void()> arrange;
        QString tip;
    };
    const std::vector<Case> cases = {
        {"six numbers", [&] { model_.set_official("macau", {"1", "2", "3", "4", "5", "6"}); },
         QStringLiteral("获取失败|开奖号码数量不正确")},
        {"eight numbers", [&] { model_.set_official("macau", {"1", "2", "3", "4", "5", "6", "7", "8"}); },
         QStringLiteral("获取失败|开奖号码数量不正确")},
        {"refusal without message", [&] { model_.refuse_fetch(true); }, QStringLiteral("获取失败|获取开奖号码失败")},
        {"refusal with message", [&] { model_.refuse_fetch(true, "尚未开奖"); }, QStringLiteral("获取失败|尚未开奖")},
    };
    for (const Case& c : cases) {
        c.arrange();
        // The first two cases expect the same tip; without clearing, the second would pass on the
        // tip of the first.
        tips_.tips.clear();
        click(QStringLiteral("获取澳门当期开奖号码"));
        wait_idle();
        EXPECT_TRUE(tips_.saw(c.tip)) << c.name;
        // The status line says the fetch failed, not that one is under way.
        EXPECT_EQ(status_.back(), QStringLiteral("获取澳门开奖号码失败：") + c.tip.section(u'|', 1)) << c.name;
        // The numbers stay: they are the fetched draw's, as the type buttons say.
        EXPECT_EQ(box_texts(t._numbers_input), (QStringList{"05", "12", "18", "24", "33", "41", "09"})) << c.name;
        EXPECT_EQ(t._get_lottery_type(), QStringLiteral("香港")) << c.name;
        EXPECT_TRUE(t._btn_fetch_macau->isEnabled()) << c.name;
        // Lifts the refusal so that it does not carry over into the next round.
        model_.refuse_fetch(false);
    }

    // The tab moved to another draw: a failed fetch leaves no numbers of the
    // earlier one that would pass for this draw's; numbers the operator
    // changed are the operator's and stay.
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "edited by the operator" : "as fetched");
        model_.refuse_fetch(false);
        model_.set_official("hk", {"05", "12", "18", "24", "33", "41", "09"});
        click(QStringLiteral("获取香港当期开奖号码"));
        wait_idle();
        if (edited) t._numbers_input->_all_edits()[0]->setText(QStringLiteral("06"));
        // Taken after the possible edit, so it holds either the fetched numbers or those with "06"
        // in the first box.
        const QStringList shown = box_texts(t._numbers_input);
        // Selecting 澳门 by hand is what separates this loop from the cases above, where the type
        // buttons still named the lottery of the numbers shown.
        click(QStringLiteral("澳门"));
        model_.refuse_fetch(true, "尚未开奖");
        click(QStringLiteral("获取澳门当期开奖号码"));
        wait_idle();
        EXPECT_EQ(status_.back(), QStringLiteral("获取澳门开奖号码失败：尚未开奖"));
        EXPECT_EQ(box_texts(t._numbers_input), edited ? shown : QStringList(7, QString()));
    }
    model_.refuse_fetch(false);
}

TEST_F(ResultsTabTest, SettlementSucceedsInOrderAndLandsOnPageOne) {
    ResultsTab& t = make_tab();
    model_.seed_many(12);
    // Starts on page 2, so that ending on page 1 after the settlement is a real move.
    load(2);
    // Typed as "3", the first number must appear as "03" in the confirmation and in the request.
    type_numbers({"3", "11", "19", "27", "35", "43", "07"});
    const long long v0 = data_cache::business_data_version();
    panels_.answers = {QString()};  // declined: nothing sent, nothing changed
    click(QStringLiteral("开始结算"));
    EXPECT_TRUE(posts().empty());
    EXPECT_FALSE(t._settling);
    ASSERT_EQ(panels_.seen.size(), 1u);
    EXPECT_TRUE(panels_.seen[0].contains(QStringLiteral("确认开奖结算吗？\n澳门 ") + t._query_date() +
                                         QStringLiteral("\n号码: 03 11 19 27 35 43 07")))
        << panels_.seen[0].toStdString();

    // Emptied so that the whole sequence of status lines can be compared, order included. The 13
    // in the last one is the 12 seeded draws plus the settled one.
    status_.clear();
    panels_.answers = {QStringLiteral("确定")};
    click(QStringLiteral("开始结算"));
    EXPECT_EQ(panels_.seen.size(), 2u);  // asked again
    wait_idle();
    ASSERT_EQ(posts().size(), 1u);
    const auto w = model_.writes().back();
    EXPECT_EQ(w.action, "settlement");
    // As with an edit, the fields travel in both the form body and the query.
    for (const auto* fields : {&w.form, &w.query}) {
        EXPECT_EQ(fields->at("lottery_type"), "澳门");
        EXPECT_EQ(fields->at("draw_date"), t._query_date().toStdString());
        EXPECT_EQ(fields->at("number_1"), "03");
        EXPECT_EQ(fields->at("number_7"), "07");
    }
    EXPECT_EQ(data_cache::business_data_version(), v0 + 1);
    EXPECT_TRUE(tips_.saw(QStringLiteral("结算完成|结算成功，共结算 3 笔")));
    EXPECT_EQ(status_, (std::vector<QString>{QStringLiteral("正在结算，请稍候…"), QStringLiteral("结算完成"),
                                             QStringLiteral("已加载第 1 页，共 13 条开奖记录")}));
    EXPECT_EQ(box_texts(t._numbers_input), QStringList(7, QString()));
    EXPECT_EQ(t._history_page, 1);
    EXPECT_EQ(t.history_table->item(0, 0)->text(), t._query_date());

    // A refusal without a message: boxes kept, no bump, no reload.
    model_.refuse_writes(true);
    type_numbers({"1", "2", "3", "4", "5", "6", "7"});
    panels_.answers = {QStringLiteral("确定")};
    const auto gets = results_gets();
    click(QStringLiteral("开始结算"));
    wait_idle();
    EXPECT_TRUE(tips_.saw(QStringLiteral("结算失败|操作失败")));
    EXPECT_EQ(status_.back(), QStringLiteral("结算失败"));
    // Kept for another try, though now in two digits: "1" was typed and "01" is shown.
    EXPECT_EQ(box_texts(t._numbers_input), (QStringList{"01", "02", "03", "04", "05", "06", "07"}));
    EXPECT_EQ(data_cache::business_data_version(), v0 + 1);
    EXPECT_EQ(results_gets(), gets);
}

TEST_F(ResultsTabTest, OneSettlementAtATimeAndEditsDuringItComeBack) {
    ResultsTab& t = make_tab();
    const long long id = model_.seed("2026-03-01", "香港", {"01", "02", "03", "04", "05", "06", "07"});
    load(1);
    // Holding the reply keeps the settlement open long enough for all the clicks that follow.
    model_.hold_writes(std::chrono::milliseconds(700));
    type_numbers({"3", "11", "19", "27", "35", "43", "07"});
    panels_.answers = {QStringLiteral("确定")};
    click(QStringLiteral("开始结算"));
    ASSERT_TRUE(t._settling);
    // Waits until the server has recorded the write, so that everything below happens during the
    // settlement.
    ASSERT_TRUE(pump_until([&] { return model_.writes().size() == 1; }));

    click(QStringLiteral("开始结算"));  // complete boxes: nothing at all
    EXPECT_EQ(panels_.seen.size(), 1u);
    // The boxes are checked before the running settlement is: complete boxes are ignored silently,
    // incomplete ones still bring the warning.
    t._numbers_input->_number_cells[2].edit->clear();
    click(QStringLiteral("开始结算"));  // incomplete: the warning even now
    EXPECT_TRUE(tips_.saw(QStringLiteral("提示|请填写完整且有效的 7 个开奖号码（01-49，且不重复）")));
    // Both counts are taken before the click. The tips are compared at once, the requests only
    // after the settlement is over, so a late fetch would be caught too.
    const auto fetches = server_.request_count("fetch_lottery.php");
    const auto tip_count = tips_.tips.size();
    click(QStringLiteral("获取澳门当期开奖号码"));  // refused silently
    EXPECT_TRUE(t._btn_fetch_macau->isEnabled());
    EXPECT_EQ(tips_.tips.size(), tip_count);

    // An edit saved meanwhile is not lost: a warning, and the dialog is back with it.
    ASSERT_TRUE(click_draw_action(t.history_table, 0, DrawActionDelegate::Edit));
    EditDrawDialog* dlg = t._edit_draw_dialog;
    dlg->_numbers->_number_cells[6].edit->setText("49");
    QTest::mouseClick(dlg->btn_save, Qt::LeftButton);
    EXPECT_TRUE(tips_.saw(QStringLiteral("提示|正在结算，请稍后再保存")));
    EXPECT_FALSE(dlg->isVisible());
    // The dialog hides on saving and returns only once the event loop has run, hence the short
    // pump between the two checks.
    pump_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->_draw_id, id);
    EXPECT_EQ(box_texts(dlg->_numbers), (QStringList{"01", "02", "03", "04", "05", "06", "49"}));

    wait_idle();
    EXPECT_EQ(model_.writes().size(), 1u);  // one settlement, no edit
    EXPECT_EQ(server_.request_count("fetch_lottery.php"), fetches);
    // Without the hold the second save is answered at once. The dialog still has the edited
    // number, so it is sent without typing it again.
    model_.hold_writes(std::chrono::milliseconds(0));
    QTest::mouseClick(dlg->btn_save, Qt::LeftButton);  // now it goes
    wait_idle();
    ASSERT_EQ(model_.writes().size(), 2u);
    EXPECT_EQ(model_.writes().back().action, "edit_draw");
    EXPECT_EQ(model_.writes().back().form.at("number_7"), "49");
}

TEST_F(ResultsTabTest, TabDestroyedWhileASettlementIsHeldSkipsItsCallbacks) {
    ResultsTab& t = make_tab();
    model_.hold_writes(std::chrono::milliseconds(400));
    type_numbers({"3", "11", "19", "27", "35", "43", "07"});
    panels_.answers = {QStringLiteral("确定")};
    click(QStringLiteral("开始结算"));
    // The request must have reached the server before the tab goes, or the draw count at the end
    // would not be certain.
    ASSERT_TRUE(pump_until([&] { return model_.writes().size() == 1; }));
    const long long v0 = data_cache::business_data_version();
    // Drops the lines written while the tab was alive; whatever appears later comes from a
    // callback that outlived it.
    status_.clear();
    // Destroys the tab with its reply outstanding. The reference t dangles from here on and must
    // not be used.
    tab_.reset();
    // The worker outlives the tab, so the test waits for it to end. The short pump after it lets
    // callbacks already queued run, which makes the empty status and the unchanged version
    // meaningful.
    ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
    pump_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(status_.empty());
    EXPECT_EQ(data_cache::business_data_version(), v0);
    EXPECT_EQ(model_.draws().size(), 1u);  // the server did its part
}

}  // namespace
