// One customer's bets of a day against the order model of the double: the
// day shown, paging and numbering, the guards against replies for another
// customer, details and undo.
#include "tests/ui/test_customer_fixture.h"

#include "ui/tabs/bet_popups/bet_detail_dialog.h"
#include "ui/tabs/bet_popups/bet_edit_dialog.h"
#include "ui/tabs/customers/customer_bets_dialog.h"
#include "ui/widgets/table_pager_bar.h"
#include "tests/support/test_clock.h"
#include "tests/ui/support_undo_endings.h"

#include <QDateEdit>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

using namespace testsupport;

namespace {

using Json = nlohmann::ordered_json;

// Builds the content of one order: an array with a single bet line whose count is 1, so amount and
// total are the same figure. The order is therefore worth exactly the value passed in, and sums
// can be worked out from the seeded number, such as 3 orders of 12.5 giving 37.50.
Json line(double total) {
    return Json::array({{{"lottery_type", "澳门"}, {"bet_type", "特码"}, {"bet_data", "01"}, {"amount", total},
                         {"count", 1}, {"total", total}}});
}

// Shared ground for the tests below. Most seed orders, open the dialog for a customer, call
// drain() so that pending requests and replies are through, and then compare the widgets with what
// the server double recorded. Without the drain the table would still show the state before the
// reply.
class CustomerBets : public CustomerScreensTest {
protected:
    // The base set-up runs first because the seeding below goes through its members. Today is
    // pinned to 19 December while seed() defaults to the 16th; the gap lets a test tell the
    // picker's own day from the one the server names.
    void SetUp() override {
        CustomerScreensTest::SetUp();
        customer_bets_dialog::set_today_for_tests([] { return QDate(2026, 12, 19); });
        a_ = model_.seed("张三");
        b_ = model_.seed("李四");
    }
    // The queued panel answers are dropped before the base class tears down, so their hook does
    // not outlive what it works with. The empty function takes the pinned day away again, which
    // would otherwise carry over into later tests of the same process.
    void TearDown() override {
        answers_.reset();
        CustomerScreensTest::TearDown();
        customer_bets_dialog::set_today_for_tests({});
    }
    // Every dialog made here adds to the same changed_ counter. A test that makes several has to
    // reset the counter before it checks one of them.
    CustomerBetsDialog& dialog() {
        auto& d = keep(new CustomerBetsDialog(customers_, bets_, status_fn()));
        QObject::connect(&d, &CustomerBetsDialog::changed, [this] { ++changed_; });
        return d;
    }
    // Orders are added oldest first and named 单1 to 单n. The table lists the newest on top, so row
    // 0 matches orders().back() and, with two orders, row 1 matches orders().front(); several
    // tests rely on this to find an order's id.
    void seed(long long customer, int n, const std::string& day = "2026-12-16", double each = 10) {
        for (int i = 0; i < n; ++i) orders_.seed_on(day, customer, "单" + std::to_string(i + 1), line(each));
    }
    // Returns the date parameter of each recorded load in the order sent. The list covers
    // everything since the last clear_requests(), so comparing it whole checks the number of loads
    // as well as their days.
    std::vector<QString> asked_days() const {
        std::vector<QString> out;
        for (const auto& r : server_.requests("customer_bets.php")) out.push_back(query_value(r, "date"));
        return out;
    }
    static QStringList numbers(CustomerBetsDialog& d) {
        QStringList out;
        for (int r = 0; r < d.table->rowCount(); ++r) out << d.table->item(r, 0)->text();
        return out;
    }
    // Queues the button texts with which the coming confirmation panels are answered, first to
    // last; call it before the click that opens the panel. The new object is built before the
    // assignment destroys the old one, so a second call in one test needs answers_.reset() in
    // between.
    void answer(std::initializer_list<const char*> texts) {
        answers_ = std::make_unique<PanelAnswers>();
        for (const char* t : texts) answers_->answers.push_back(QString::fromUtf8(t));
    }
    // Finds a row's button by its caption: "详" for details, "改" for edit, "×" for undo. The row
    // must exist and have its cell widget in column 5. A caption that is not there gives nullptr.
    QPushButton* action(CustomerBetsDialog& d, int row, const QString& text) {
        for (QPushButton* b : d.table->cellWidget(row, 5)->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }

    // Ids of the two customers seeded in SetUp, 张三 and 李四.
    long long a_ = 0, b_ = 0;
    int changed_ = 0;
    // Null until answer() is called; a test that expects no confirmation panel leaves it so.
    std::unique_ptr<PanelAnswers> answers_;
};

// Zero and a negative id stand for the two sides of the lower limit. Both are turned down with a
// tip before the dialog is shown or a request is made.
TEST_F(CustomerBets, InvalidIdsShowNothingAndSendNothing) {
    auto& d = dialog();
    for (long long bad : {0LL, -7LL}) {
        // Emptied on each turn so the comparison proves one tip per call, not one in total.
        tips_.tips.clear();
        d.open_for_customer(bad, QStringLiteral("X"));
        EXPECT_EQ(tips_.tips, (std::vector<QString>{QStringLiteral("错误|无效的客户 ID")}));
    }
    // Gives a request that was merely queued the chance to go out; without it the count of 0 would
    // prove little.
    drain();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(server_.request_count("customer_bets.php"), 0u);
}

TEST_F(CustomerBets, ANewCustomerMovesToTheServersDayAndLoadsThatDay) {
    seed(a_, 3, "2026-12-16", 12.5);
    auto& d = dialog();
    EXPECT_EQ(d.date_edit->date(), QDate(2026, 12, 19));
    EXPECT_EQ(d.minimumSize(), QSize(800, 600));
    d.open_for_customer(a_, QStringLiteral("张三"));
    drain();
    EXPECT_TRUE(d.isVisible());
    // The first request asks for the picker's day; the server names its own, which is loaded once more.
    EXPECT_EQ(asked_days(), (std::vector<QString>{QStringLiteral("2026-12-19"), QStringLiteral("2026-12-16")}));
    EXPECT_EQ(d.date_edit->date(), QDate(2026, 12, 16));
    EXPECT_EQ(d._lbl_title->text(), QStringLiteral("下单记录 · 张三（共3条，¥37.50）"));
    // Numbering counts down from the day's total, so the newest of three bets is number 3 and sits
    // on top.
    EXPECT_EQ(numbers(d), (QStringList{"3", "2", "1"}));
    EXPECT_EQ(d.table->item(0, 2)->text(), QStringLiteral("单3"));
    EXPECT_EQ(d.table->item(0, 2)->toolTip(), QStringLiteral("单3"));
    EXPECT_EQ(d.table->item(0, 3)->text(), QStringLiteral("¥12.50"));
    EXPECT_EQ(d.table->item(0, 3)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_EQ(d.table->item(0, 4)->text(), QStringLiteral("2026-12-16 12:00:00"));
    EXPECT_EQ(d.table->item(0, 1)->text(), QStringLiteral("澳门"));

    // The same customer again keeps the day last shown, also one the user picked.
    d.date_edit->setDate(QDate(2026, 12, 15));
    // Changing the date is enough to start a load; no refresh click is needed.
    drain();
    EXPECT_EQ(d._lbl_title->text(), QStringLiteral("下单记录 · 张三（2026-12-15 暂无记录，可改日期或点刷新）"));
    EXPECT_EQ(d.table->rowCount(), 0);
    EXPECT_TRUE(d._pager->isHidden());
    // From here the record holds the requests of the reopening alone. A single one for the 15th
    // shows that the server's day is not followed when the customer stays the same.
    server_.clear_requests();
    d.open_for_customer(a_, QStringLiteral("张三"));
    drain();
    EXPECT_EQ(asked_days(), (std::vector<QString>{QStringLiteral("2026-12-15")}));
    EXPECT_EQ(d.date_edit->date(), QDate(2026, 12, 15));

    // Another customer asks with the picker's day and follows the reply's.
    server_.clear_requests();
    seed(b_, 1);
    d.open_for_customer(b_, QStringLiteral("李四"));
    drain();
    EXPECT_EQ(asked_days(), (std::vector<QString>{QStringLiteral("2026-12-15"), QStringLiteral("2026-12-16")}));
    EXPECT_EQ(d._lbl_title->text(), QStringLiteral("下单记录 · 李四（共1条，¥10.00）"));
}

TEST_F(CustomerBets, AGivenDayWinsOverTheServersAndABadOneIsIgnored) {
    seed(a_, 2, "2026-12-01");
    auto& d = dialog();
    // The time after the date is cut off, and since a day was given, one request is enough: there
    // is no second load for the server's day.
    d.open_for_customer(a_, QStringLiteral("张三"), QStringLiteral("2026-12-01 08:30:00"));
    drain();
    EXPECT_EQ(asked_days(), (std::vector<QString>{QStringLiteral("2026-12-01")}));
    EXPECT_EQ(d.date_edit->date(), QDate(2026, 12, 1));
    EXPECT_EQ(d.table->rowCount(), 2);
    server_.clear_requests();
    // There is no month 13, so this day cannot be read. The customer is new as well, which would
    // normally bring a second load for the server's day.
    d.open_for_customer(b_, QStringLiteral("李四"), QStringLiteral("2026-13-01"));
    drain();
    // The bad day leaves the picker as it was, and a given day (even a bad one) is not replaced by the server's.
    EXPECT_EQ(asked_days(), (std::vector<QString>{QStringLiteral("2026-12-01")}));
    EXPECT_EQ(d.date_edit->date(), QDate(2026, 12, 1));
    // In turn: a day February does not have, another order of the parts, a trailing letter within
    // the first ten characters, and an empty text.
    for (const char* bad : {"2026-2-30", "12/01/2026", "2026-1-5x", ""})
        EXPECT_FALSE(customer_bets_dialog::_parse_day(QString::fromUtf8(bad))) << bad;
    // The first ten characters are what counts: here they are "2026-01-05" and the rest is
    // ignored. In the last case below they are "2026-1-5 0", which is no date.
    EXPECT_EQ(customer_bets_dialog::_parse_day(QStringLiteral("2026-01-05 anything")), QDate(2026, 1, 5));
    EXPECT_EQ(customer_bets_dialog::_parse_day(QStringLiteral("2026-1-5")), QDate(2026, 1, 5));
    EXPECT_FALSE(customer_bets_dialog::_parse_day(QStringLiteral("2026-1-5 08")));  // ten characters as a whole
}

// With 120 bets and 50 to a page there are three pages. A row's number is the day's count less the
// offset less the row: page 1 runs from 120 to 71, and page 3, at offset 100, from 20 to 1.
TEST_F(CustomerBets, PagesAreNumberedFromTheDaysCountDown) {
    seed(a_, 120);
    auto& d = dialog();
    d.open_for_customer(a_, QStringLiteral("张三"), QStringLiteral("2026-12-16"));
    drain();
    ASSERT_EQ(d.table->rowCount(), 50);
    EXPECT_EQ(d.table->item(0, 0)->text(), QStringLiteral("120"));
    EXPECT_EQ(d.table->item(49, 0)->text(), QStringLiteral("71"));
    EXPECT_FALSE(d._pager->isHidden());
    EXPECT_EQ(d._pager->_page_count(), 3);
    EXPECT_TRUE(d._lbl_title->text().contains(QStringLiteral("共120条")));
    QTest::mouseClick(d._pager->_btn_next, Qt::LeftButton);
    // Each page is let in before the next click, so the second click starts from page 2.
    drain();
    QTest::mouseClick(d._pager->_btn_next, Qt::LeftButton);
    drain();
    ASSERT_EQ(d.table->rowCount(), 20);
    EXPECT_EQ(d.table->item(0, 0)->text(), QStringLiteral("20"));
    EXPECT_EQ(d.table->item(19, 0)->text(), QStringLiteral("1"));
    EXPECT_EQ(query_value(server_.requests("customer_bets.php").back(), "offset"), QStringLiteral("100"));
    // A new day starts again from page 1.
    d.date_edit->setDate(QDate(2026, 12, 17));
    drain();
    EXPECT_EQ(query_value(server_.requests("customer_bets.php").back(), "offset"), QStringLiteral("0"));
    EXPECT_EQ(d._pager->page(), 1);
}

// Checks both sides of the limit: 50 bets fill one page and need no pager, 51 make two. One dialog
// serves both customers, so the pager also has to come back after being hidden.
TEST_F(CustomerBets, ThePagerShowsOnlyAboveFiftyBets) {
    seed(a_, 50);
    seed(b_, 51);
    auto& d = dialog();
    d.open_for_customer(a_, QStringLiteral("张三"), QStringLiteral("2026-12-16"));
    drain();
    EXPECT_TRUE(d._pager->isHidden());
    d.open_for_customer(b_, QStringLiteral("李四"), QStringLiteral("2026-12-16"));
    drain();
    EXPECT_FALSE(d._pager->isHidden());
    EXPECT_EQ(d._pager->_page_count(), 2);
}

// Of 101 bets the third page holds one. Once it is undone 100 remain, page 3 no longer exists, and
// the dialog has to land on page 2 instead of an empty table.
TEST_F(CustomerBets, UndoingTheOnlyRowOfTheLastPageStepsBack) {
    seed(a_, 101);
    auto& d = dialog();
    d.open_for_customer(a_, QStringLiteral("张三"), QStringLiteral("2026-12-16"));
    drain();
    QTest::mouseClick(d._pager->_btn_next, Qt::LeftButton);
    drain();
    QTest::mouseClick(d._pager->_btn_next, Qt::LeftButton);
    drain();
    ASSERT_EQ(d.table->rowCount(), 1);
    answer({"确定"});
    QTest::mouseClick(action(d, 0, QStringLiteral("×")), Qt::LeftButton);
    drain();
    // The panel's title and its question are recorded as one text, parted by a line break.
    EXPECT_EQ(answers_->seen, (std::vector<QString>{QStringLiteral("确认\n确定撤销这条下单记录？")}));
    EXPECT_EQ(orders_.order_count(), 100u);
    EXPECT_EQ(d._pager->page(), 2);
    EXPECT_EQ(d._pager->_page_count(), 2);
    EXPECT_EQ(d.table->rowCount(), 50);
    // Page 2 starts at offset 50, and 100 less 50 gives 50 for its top row.
    EXPECT_EQ(d.table->item(0, 0)->text(), QStringLiteral("50"));
    EXPECT_TRUE(d._lbl_title->text().contains(QStringLiteral("共100条")));
    EXPECT_EQ(changed_, 1);
    EXPECT_EQ(status_, (std::vector<QString>{QStringLiteral("已撤销下单")}));
}

// Two answers are queued for two clicks on the same row: the first cancels at the panel and
// reaches no endpoint, the second goes through and is refused by the server.
TEST_F(CustomerBets, UndoCancelledSendsNothingAndARefusalKeepsTheRow) {
    seed(a_, 2);
    auto& d = dialog();
    d.open_for_customer(a_, QStringLiteral("张三"), QStringLiteral("2026-12-16"));
    drain();
    answer({"取消", "确定"});
    QTest::mouseClick(action(d, 0, QStringLiteral("×")), Qt::LeftButton);
    drain();
    EXPECT_EQ(server_.request_count("undo_bet.php"), 0u);
    // The newest order, which is the one in row 0 that the next click tries to undo.
    const long long first = orders_.orders().back().id;
    orders_.refuse_undo(first, "该订单已结算，不能撤销");
    // Taken before the undo, so that an equal count afterwards proves the refusal caused no
    // reload.
    const std::size_t loads = server_.request_count("customer_bets.php");
    QTest::mouseClick(action(d, 0, QStringLiteral("×")), Qt::LeftButton);
    drain();
    EXPECT_TRUE(tip_shown(QStringLiteral("撤销失败"), QStringLiteral("该订单已结算，不能撤销")));
    EXPECT_EQ(d.table->rowCount(), 2);
    EXPECT_EQ(server_.request_count("customer_bets.php"), loads);
    EXPECT_EQ(changed_, 0);
}

// An undo that heard no answer of its endpoint may be done: "撤销订单结果未知"
// stays until closed, with no page text, and the day is read again to show
// what the server holds. The endpoint's own refusal keeps its words.
TEST_F(CustomerBets, AnUndoWithoutItsEndpointsAnswerSaysItsOutcomeIsUnknownAndReloads) {
    // The model's own undo is kept for two uses: each ending is wrapped around it, and it is put
    // back at the end of every turn.
    const testdouble::Handler model = server_.handler("POST", "undo_bet.php");
    ASSERT_TRUE(model);
    for (const auto& c : undo_endings()) {
        SCOPED_TRACE(c.name);
        // Orders left over from earlier turns stay in the model, so the table grows from turn to
        // turn. That is why the counts are compared with order_count() and not with a fixed 2.
        seed(a_, 2);
        auto& d = dialog();
        d.open_for_customer(a_, QStringLiteral("张三"), QStringLiteral("2026-12-16"));
        drain();
        const std::size_t before = orders_.order_count();
        ASSERT_EQ(d.table->rowCount(), static_cast<int>(before));
        server_.on("POST", "undo_bet.php", undo_answering(model, c));
        tips_.tips.clear();
        changed_ = 0;
        const std::size_t loads = server_.request_count("customer_bets.php");
        answers_.reset();  // the hook of the one before goes first
        answer({"确定"});
        QTest::mouseClick(action(d, 0, QStringLiteral("×")), Qt::LeftButton);
        drain();
        if (c.unknown) {
            // Pictures are taken only when the environment variable names a folder, and here for
            // one ending alone: the undo was carried out but answered with status 502.
            if (const QString shots = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
                !shots.isEmpty() && c.done_first && c.answer.status == 502) {
                FloatingTip* shown = app_message::current_outcome(kUndoUnknownTitle);
                QPixmap shot = d.grab();
                if (shown) {
                    // Grabbing the dialog does not take in the tip, so the tip is painted on top,
                    // shifted by the distance between the two windows' frame corners.
                    QPainter p(&shot);
                    p.drawPixmap(shown->frameGeometry().topLeft() - d.frameGeometry().topLeft(), shown->grab());
                }
                shot.save(shots + QStringLiteral("/customer_bets_undo_unknown.png"));
            }
            expect_undo_unknown_stays(&d);
            // The outcome is unknown, so the dialog reads the day again and reports a change,
            // because the order may be gone.
            EXPECT_GT(server_.request_count("customer_bets.php"), loads);
            EXPECT_EQ(changed_, 1);
        } else {
            EXPECT_TRUE(tip_shown(QStringLiteral("撤销失败"), QString::fromUtf8(c.words)));
            EXPECT_EQ(server_.request_count("customer_bets.php"), loads);
            EXPECT_EQ(changed_, 0);
        }
        for (const QString& t : tips_.tips) EXPECT_FALSE(t.contains(QStringLiteral("html"))) << t.toStdString();
        // The rows are the server's.
        EXPECT_EQ(orders_.order_count(), before - (c.done_first ? 1 : 0));
        EXPECT_EQ(d.table->rowCount(), static_cast<int>(orders_.order_count()));
        // This tip stays until it is closed. Left open, it could be taken for the one of the next
        // turn.
        if (FloatingTip* t = app_message::current_outcome(kUndoUnknownTitle)) t->hide();
        server_.on("POST", "undo_bet.php", model);
        d.hide();
    }
}

TEST_F(CustomerBets, RepliesForAnotherCustomerChangeNothing) {
    seed(a_, 2);
    seed(b_, 3);
    auto& d = dialog();
    // A reply that arrives after another customer was opened is dropped without a word.
    orders_.delay_customer_bets(std::chrono::milliseconds(400));
    d.open_for_customer(a_, QStringLiteral("张三"), QStringLiteral("2026-12-16"));
    d.open_for_customer(b_, QStringLiteral("李四"), QStringLiteral("2026-12-16"));
    drain();
    EXPECT_EQ(d.table->rowCount(), 3);
    EXPECT_TRUE(d._lbl_title->text().startsWith(QStringLiteral("下单记录 · 李四")));
    EXPECT_TRUE(tips_.tips.empty());
    // A reply that names another customer is refused.
    orders_.customer_bets_claim(a_);
    QTest::mouseClick(d.btn_refresh, Qt::LeftButton);
    drain();
    EXPECT_TRUE(tip_shown(QStringLiteral("加载失败"), QStringLiteral("返回的客户与当前不一致，请重试")));
    EXPECT_EQ(d.table->rowCount(), 3);
    EXPECT_TRUE(d._lbl_title->text().startsWith(QStringLiteral("下单记录 · 李四")));
}

// A time is shown whole in its column, with the table's own font.
TEST_F(CustomerBets, ATimeIsShownWhole) {
    seed(a_, 2);
    auto& d = dialog();
    d.open_for_customer(a_, QStringLiteral("张三"), QStringLiteral("2026-12-16"));
    drain();
    ASSERT_EQ(d.table->rowCount(), 2);
    const QString time = d.table->item(0, 4)->text();
    EXPECT_TRUE(time.startsWith(QStringLiteral("2026-12-16 "))) << time.toStdString();
    // Ten characters of date, a space and eight of time make 19, so the seconds are included.
    EXPECT_EQ(time.size(), 19) << time.toStdString();
    // The text's width in the table's font plus 8 pixels has to fit, so the time is neither cut
    // off nor shortened with dots.
    EXPECT_GE(d.table->columnWidth(4), d.table->fontMetrics().horizontalAdvance(time) + 8);
    if (const QString shots = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR"); !shots.isEmpty())
        d.grab().save(shots + QStringLiteral("/customer_bets_time_whole.png"));
}

// A reload that fails keeps the rows on show, marked as the copy read before
// (whose, which day, when), and says why in the pop-up, not in a tip.
TEST_F(CustomerBets, AFailedReloadMarksTheRowsKeptAsTheEarlierCopyAndSaysWhyInThePopUp) {
    // Holds the wall clock at noon for the whole test, so the time of reading in the note is known
    // up to the minute; the checks leave the seconds open.
    const testsupport::WallClockAt noon;
    seed(a_, 2);
    auto& d = dialog();
    d.open_for_customer(a_, QStringLiteral("张三"), QStringLiteral("2026-12-16"));
    drain();
    ASSERT_EQ(d.table->rowCount(), 2);
    EXPECT_TRUE(d._failure->isHidden());
    // Kept so that the working endpoint can be put back after the failing one has done its part.
    const testdouble::Handler model = server_.handler("GET", "customer_bets.php");
    server_.on("GET", "customer_bets.php",
               [](const testdouble::RecordedRequest&) { return testdouble::Reply::fail("记录暂不可用"); });
    struct Step {
        const char* name;
        std::function<void()> act;
    };
    const Step steps[] = {
        {"刷新", [&] { QTest::mouseClick(d.btn_refresh, Qt::LeftButton); }},
        {"another day picked", [&] { d.date_edit->setDate(QDate(2026, 12, 17)); }},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        tips_.tips.clear();
        st.act();
        drain();
        ASSERT_FALSE(d._failure->isHidden());
        EXPECT_EQ(d.table->rowCount(), 2);
        const QString note = d._failure->text();
        EXPECT_TRUE(note.startsWith(QStringLiteral("刷新失败：记录暂不可用"))) << note.toStdString();
        EXPECT_TRUE(note.contains(QStringLiteral("下面仍是 12:00:"))) << note.toStdString();
        EXPECT_TRUE(note.contains(QStringLiteral("读取的「张三」2026-12-16 的记录"))) << note.toStdString();
        EXPECT_TRUE(tips_.tips.empty()) << "said in the pop-up, not in a tip";
    }
    if (const QString shots = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR"); !shots.isEmpty())
        d.grab().save(shots + QStringLiteral("/customer_bets_earlier_copy.png"));
    // Read again: the note goes.
    server_.on("GET", "customer_bets.php", model);
    QTest::mouseClick(d.btn_refresh, Qt::LeftButton);
    drain();
    EXPECT_TRUE(d._failure->isHidden());
    // A customer opened whose first load fails: the pop-up says so over no rows of its own.
    server_.on("GET", "customer_bets.php",
               [](const testdouble::RecordedRequest&) { return testdouble::Reply::fail("记录暂不可用"); });
    // A fresh dialog has no earlier copy to point to, so the text is the plain "加载失败" with the
    // reason, without the "刷新失败" wording and the time of reading.
    auto& other = dialog();
    other.open_for_customer(b_, QStringLiteral("李四"), QStringLiteral("2026-12-16"));
    drain();
    EXPECT_EQ(other._failure->text(), QStringLiteral("加载失败：记录暂不可用"));
    server_.on("GET", "customer_bets.php", model);
}

// Feeds a hand-made reply straight to _apply_loaded, with no request sent. The reply names no
// customer, so the check against another customer has to let it pass.
TEST_F(CustomerBets, RowsReadTheirTextFromEitherFieldAndAMissingCustomerIsTheCurrent) {
    auto& d = dialog();
    d._customer_id = a_;
    d._customer_name = QStringLiteral("张三");
    // The first bet has an empty raw_content and falls back to bet_content; the second has neither
    // and shows an empty text. Its amount comes as a string and is still read as 12.50. The
    // title's 22.50 is the reply's own figure, since the rows carry only 12.5.
    d._apply_loaded(Json::parse(R"({"bets": [{"id": 9, "raw_content": "", "bet_content": "澳门 01 10"},
                                              {"id": 8, "total_amount": "12.5"}], "total_amount": 22.5, "total": 2})"),
                    customer_bets_dialog::Load{a_, QStringLiteral("2026-12-19"), 1, 0, 0});
    ASSERT_EQ(d.table->rowCount(), 2);
    EXPECT_EQ(d.table->item(0, 2)->text(), QStringLiteral("澳门 01 10"));
    EXPECT_EQ(d.table->item(1, 2)->text(), QString());
    EXPECT_EQ(d.table->item(1, 3)->text(), QStringLiteral("¥12.50"));
    EXPECT_EQ(d._lbl_title->text(), QStringLiteral("下单记录 · 张三（共2条，¥22.50）"));
}

TEST_F(CustomerBets, DetailsOpenOneReusedPopUpOwnedByTheDialog) {
    seed(a_, 2);
    auto& d = dialog();
    d.open_for_customer(a_, QStringLiteral("张三"), QStringLiteral("2026-12-16"));
    drain();
    QTest::mouseClick(action(d, 0, QStringLiteral("详")), Qt::LeftButton);
    drain();
    ASSERT_TRUE(d._detail_popup);
    // The address is kept to prove reuse: the second details click has to fill this same pop-up
    // with the other order.
    BetDetailDialog* first = d._detail_popup;
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->parentWidget(), &d);
    EXPECT_EQ(first->bet_id(), orders_.orders().back().id);
    QTest::mouseClick(action(d, 1, QStringLiteral("详")), Qt::LeftButton);
    drain();
    EXPECT_EQ(d._detail_popup, first);
    EXPECT_EQ(first->bet_id(), orders_.orders().front().id);
    EXPECT_TRUE(d._owned_tool_windows().contains(first));
    // A failed detail load leaves the pop-up as it was.
    server_.reply("GET", "bet_details.php", testdouble::Reply::fail("明细暂不可用"));
    QTest::mouseClick(action(d, 0, QStringLiteral("详")), Qt::LeftButton);
    drain();
    EXPECT_TRUE(tip_shown(QStringLiteral("错误"), QStringLiteral("明细暂不可用")));
    EXPECT_EQ(first->bet_id(), orders_.orders().front().id);
}

TEST_F(CustomerBets, AnEditThroughTheSharedFlowIsCentredOverTheDialogAndSignalsOnce) {
    seed(a_, 2);
    auto& d = dialog();
    d.open_for_customer(a_, QStringLiteral("张三"), QStringLiteral("2026-12-16"));
    drain();
    const long long bet = orders_.orders().back().id;
    QPushButton* edit = action(d, 0, QStringLiteral("改"));
    ASSERT_TRUE(edit);
    EXPECT_TRUE(edit->isEnabled());
    QTest::mouseClick(edit, Qt::LeftButton);
    // The editor does not open within the click itself, so the test waits until it exists and is
    // visible.
    ASSERT_TRUE(pump_until([&] { return d._edit_popup() && d._edit_popup()->isVisible(); }));
    drain();
    BetEditDialog* popup = d._edit_popup();
    EXPECT_EQ(popup->parentWidget(), &d);
    EXPECT_TRUE(d._owned_tool_windows().contains(popup));
    // Centred on this dialog (not the main window); where the pop-up fits on
    // the screen its centre is the dialog's (the offscreen screen is small).
    EXPECT_EQ(popup->_anchor, &d);
    pump_for(std::chrono::milliseconds(50));  // the centring runs one turn later
    const QRect screen = popup->screen()->availableGeometry();
    // Centring is checked only where the screen leaves 100 pixels to spare each way, because a
    // pop-up held inside a smaller screen may sit off centre. The 24 pixels allow for small shifts
    // from frames and rounding.
    if (screen.width() >= popup->frameGeometry().width() + 100 && screen.height() >= popup->frameGeometry().height() + 100)
        EXPECT_LE((popup->frameGeometry().center() - d.frameGeometry().center()).manhattanLength(), 24);
    const std::size_t loads = server_.request_count("customer_bets.php");
    QTest::mouseClick(popup->_btn_save, Qt::LeftButton);
    // Saving leads to an update and then to a fresh read of the day; waiting for that read means
    // both have been sent. The later check for exactly one more load shows that a save does not
    // reload twice.
    ASSERT_TRUE(pump_until([&] { return server_.request_count("customer_bets.php") > loads; }));
    drain();
    EXPECT_EQ(server_.request_count("update_bet.php"), 1u);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(changed_, 1);
    EXPECT_EQ(server_.request_count("customer_bets.php"), loads + 1);
    ASSERT_FALSE(status_.empty());
    EXPECT_TRUE(status_.back().startsWith(QStringLiteral("已修改订单 #") + QString::number(bet)));
    // The second edit reuses the pop-up.
    QTest::mouseClick(action(d, 1, QStringLiteral("改")), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return popup->isVisible(); }));
    drain();
    EXPECT_EQ(d._edit_popup(), popup);
}

}  // namespace

namespace {

// The double ignores paging and returns 5000 rows at once. The table has to keep to the first 50
// in the order received, while the numbering, the title and the pager go by the reply's bet_count:
// row 0 is number 5000, and 5000 bets of 10 make the 50000.00 of the title.
TEST_F(CustomerBets, AReplyOfMoreRowsThanAPageShowsOnePageUnderTheDaysCount) {
    Json rows = Json::array();
    for (int i = 0; i < 5000; ++i)
        rows.push_back({{"id", i + 1}, {"raw_content", "单" + std::to_string(i + 1)}, {"total_amount", 10}});
    server_.reply("GET", "customer_bets.php",
                  testdouble::Reply::json(
                      Json{{"success", true}, {"bets", rows}, {"bet_count", 5000}, {"total_amount", 50000}}));
    auto& d = dialog();
    d.open_for_customer(a_, QStringLiteral("张三"), QStringLiteral("2026-12-16"));
    drain();
    ASSERT_EQ(d.table->rowCount(), table_pager_bar::LIST_PAGE_SIZE);
    EXPECT_EQ(d.table->item(0, 0)->text(), QStringLiteral("5000"));
    EXPECT_EQ(d.table->item(49, 2)->text(), QStringLiteral("单50"));
    EXPECT_EQ(d._lbl_title->text(), QStringLiteral("下单记录 · 张三（共5000条，¥50000.00）"));
    EXPECT_FALSE(d._pager->isHidden());
}

}  // namespace
