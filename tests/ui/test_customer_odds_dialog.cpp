// The odds dialogs of one customer, of several and of new customers,
// against the customer model of the double (and with a local store open,
// through the outbox).
#include "tests/ui/test_customer_fixture.h"

#include "ui/tabs/customers/customer_odds_dialog.h"
#include "ui/tabs/customers/default_customer_odds_dialog.h"
#include "ui/panels/floating_message.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QThread>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <sqlite3.h>

using namespace testsupport;

namespace {

using Json = nlohmann::ordered_json;

// Opens the odds dialogs for one customer, a batch or the defaults of new buyers, edits and saves
// through their widgets, and compares table, tips, status lines, signals and stored rows. A load
// puts its rows into the table by turns; _filling and _shown_customer_id tell whether the table
// stands and for whom, and until then a save must send nothing. model_ holds the odds that loads
// read and saves change, and server_ can hold replies back to fix their order. Results of
// background work are read only after drain() or pump_until().
QString spin_text(QTableWidget* t, int row, int col) {
    auto* box = qobject_cast<QDoubleSpinBox*>(t->cellWidget(row, col));
    return box ? box->text() : QStringLiteral("<none>");
}
QString cell(QTableWidget* t, int row, int col) {
    QTableWidgetItem* it = t->item(row, col);
    return it ? it->text() : QStringLiteral("<none>");
}
// Builds n rows with rising odds and rebate 1: rows_named("T", 2) gives T0 with 40 and T1 with 41.
// The odds tell the rows apart, and no specials are set, so a save of such rows sends none.
Json rows_named(const QString& prefix, int n) {
    Json rows = Json::array();
    for (int i = 0; i < n; ++i)
        rows.push_back({{"type_name", (prefix + QString::number(i)).toStdString()}, {"odds", 40 + i}, {"rebate", 1}});
    return rows;
}

class OddsDialogs : public CustomerScreensTest {
protected:
    // Each call makes another dialog, so a test calls it once and keeps the reference.
    CustomerOddsDialog& dialog() { return keep(new CustomerOddsDialog(customers_, status_fn())); }
    // Opens one customer and waits until the table of that customer is shown.
    void open_shown(CustomerOddsDialog& d, long long id, const QString& name) {
        d.open_single(id, name);
        drain();
        // All three conditions are needed. A dialog already on screen is visible with its old
        // rows, and the id alone does not say that the last row is in. A failed assertion here
        // leaves only this helper, not the test that called it.
        ASSERT_TRUE(pump_until([&] { return d.isVisible() && !d._filling && d._shown_customer_id == id; }));
    }
};

TEST_F(OddsDialogs, ReplyRowsFillTheCellsByTheReadingRules) {
    const long long a = model_.seed("甲");
    // A missing key and a null read alike: odds 1.00, rebate 3.00, specials 0.00, system rebate
    // "3%". A plain 0 is a value of its own and stays 0. Numbers may come as text, with blanks
    // around them.
    model_.set_odds(a, Json::parse(R"([
        {"type_name": "缺省"},
        {"type_name": "空值", "odds": null, "rebate": null, "special_odds": null, "special_rebate": null,
         "default_odds": null, "default_rebate": null},
        {"type_name": "零", "odds": 0, "rebate": 0, "special_odds": 0, "special_rebate": 0,
         "default_odds": 0, "default_rebate": 0},
        {"type_name": "文字", "odds": "1.5", "rebate": " 2.5 ", "special_odds": "0.01", "special_rebate": "0.5",
         "default_odds": "48", "default_rebate": "0.125"},
        {"type_name": "整数", "odds": 47, "default_odds": 47, "default_rebate": 2.5},
        {"type_name": "浮点", "odds": 47.0, "default_odds": 47.0, "default_rebate": 3.0},
        {"type_name": "小数", "odds": 47.5, "default_odds": 47.5, "default_rebate": 1234567},
        {"type_name": "过大", "odds": 12345, "rebate": 99999},
        {"type_name": "负数", "odds": -3, "rebate": -1}
    ])"));
    auto& d = dialog();
    EXPECT_FALSE(d.isVisible());
    open_shown(d, a, QStringLiteral("甲"));
    EXPECT_EQ(d._lbl_title->text(), QStringLiteral("赔率返点设置 · 甲"));
    QTableWidget* t = d.table;
    ASSERT_EQ(t->rowCount(), 9);
    // type, odds, special odds, rebate, special rebate, system odds, system rebate
    const QStringList expected[] = {
        {"缺省", "1.00", "0.00", "3.00", "0.00", "", "3%"},
        {"空值", "1.00", "0.00", "3.00", "0.00", "", "3%"},
        {"零", "0.00", "0.00", "0.00", "0.00", "0", "0%"},
        {"文字", "1.50", "0.01", "2.50", "0.50", "48", "0.125%"},
        {"整数", "47.00", "0.00", "3.00", "0.00", "47", "2.5%"},
        {"浮点", "47.00", "0.00", "3.00", "0.00", "47.0", "3%"},
        {"小数", "47.50", "0.00", "3.00", "0.00", "47.5", "1.23457e+06%"},
        {"过大", "9999.00", "0.00", "9999.00", "0.00", "", "3%"},
        {"负数", "0.00", "0.00", "0.00", "0.00", "", "3%"},
    };
    // The system columns are text and keep the form of the JSON number: 47 shows "47" but 47.0
    // shows "47.0". A system rebate is written with six significant digits, so 3.0 becomes "3%"
    // and 1234567 becomes "1.23457e+06%". The spin boxes clamp instead: 12345 shows 9999.00 and -3
    // shows 0.00.
    for (int r = 0; r < 9; ++r) {
        const QStringList got = {cell(t, r, 0),      spin_text(t, r, 1), spin_text(t, r, 2), spin_text(t, r, 3),
                                 spin_text(t, r, 4), cell(t, r, 5),      cell(t, r, 6)};
        EXPECT_EQ(got, expected[r]) << r;
    }
    EXPECT_EQ(qobject_cast<QDoubleSpinBox*>(t->cellWidget(0, 1))->buttonSymbols(), QAbstractSpinBox::NoButtons);
    // StrongFocus takes the focus by Tab or click but not by the wheel, so scrolling over the
    // table does not put the user into a value cell.
    EXPECT_EQ(t->cellWidget(0, 1)->focusPolicy(), Qt::StrongFocus);

    // What a save sends: odds and rebate always, the specials only above 0,
    // clamped values as shown.
    QSignalSpy saved(&d, &CustomerOddsDialog::saved);
    QTest::mouseClick(d.btn_save, Qt::LeftButton);
    // The signal comes only after the server has answered, so the stored rows are read after it.
    ASSERT_TRUE(pump_until([&] { return saved.count() == 1; }));
    EXPECT_EQ(model_.saved_odds(a), Json::parse(R"([
        {"type_name": "缺省", "odds": 1.0, "rebate": 3.0},
        {"type_name": "空值", "odds": 1.0, "rebate": 3.0},
        {"type_name": "零", "odds": 0.0, "rebate": 0.0},
        {"type_name": "文字", "odds": 1.5, "rebate": 2.5, "special_odds": 0.01, "special_rebate": 0.5},
        {"type_name": "整数", "odds": 47.0, "rebate": 3.0},
        {"type_name": "浮点", "odds": 47.0, "rebate": 3.0},
        {"type_name": "小数", "odds": 47.5, "rebate": 3.0},
        {"type_name": "过大", "odds": 9999.0, "rebate": 9999.0},
        {"type_name": "负数", "odds": 0.0, "rebate": 0.0}
    ])"));
    const auto posts = server_.requests("customer_odds.php");
    // The request list also holds the load, so the last entry is the save. The customer travels in
    // the query, not among the rows.
    ASSERT_EQ(posts.back().method, "POST");
    EXPECT_EQ(posts.back().query, "customer_id=" + std::to_string(a));
}

TEST_F(OddsDialogs, ASingleSaveHidesThenSignalsThenReportsTheCapturedName) {
    const long long a = model_.seed("甲");
    model_.set_odds(a, rows_named(QStringLiteral("T"), 2));
    auto& d = dialog();
    // The name is opened with blanks around it; the messages below must show it trimmed.
    open_shown(d, a, QStringLiteral(" 甲 "));
    std::vector<std::string> order;
    // Records the state at the moment of the signal. Visible 0 shows that the dialog was hidden
    // before it, and status 0 that the report had not been written yet.
    QObject::connect(&d, &CustomerOddsDialog::saved, [&] {
        order.push_back(std::string("saved visible=") + (d.isVisible() ? "1" : "0") + " mode=" + d._mode.toStdString() +
                        " status=" + std::to_string(status_.size()));
    });
    QTest::mouseClick(d.btn_save, Qt::LeftButton);
    drain();
    EXPECT_EQ(order, (std::vector<std::string>{"saved visible=0 mode=single status=0"}));
    EXPECT_EQ(status_, (std::vector<QString>{QStringLiteral("客户「甲」赔率设置已保存")}));
    EXPECT_TRUE(tip_shown(QStringLiteral("修改成功"), QStringLiteral("客户「甲」赔率设置已保存")));
    // One click gives one save.
    EXPECT_EQ(model_.odds_saves(), (std::vector<long long>{a}));
}

TEST_F(OddsDialogs, OpeningChecksTheIdsAndBatchTitlesCountEveryRecord) {
    const long long a = model_.seed("A");
    auto& d = dialog();
    // Zero and a negative id are both refused for a single customer, each with exactly one tip.
    for (long long bad : {0LL, -7LL}) {
        tips_.tips.clear();
        d.open_single(bad, QStringLiteral("X"));
        EXPECT_EQ(tips_.tips, (std::vector<QString>{QStringLiteral("错误|无效的客户 ID")}));
    }
    d.open_batch(Json::array());
    // No record here has a usable id: one lacks it, one is null, one is 0. That equals the empty
    // batch above, so there is no request, no title change and no window.
    d.open_batch(Json::parse(R"([{"name": "无号"}, {"id": null, "name": "空号"}, {"id": 0, "name": "零号"}])"));
    drain();
    EXPECT_EQ(requests_to("customer_odds.php"), 0u);
    EXPECT_EQ(d._lbl_title->text(), QStringLiteral("赔率返点设置"));
    EXPECT_FALSE(d.isVisible());

    Json seven = Json::array();
    seven.push_back({{"id", a}, {"name", "A"}});
    seven.push_back({{"name", "B"}});
    // Negative ids do go into a batch, unlike in open_single, and are passed over when it is
    // saved.
    for (const char* n : {"C", "D", "E", "F"}) seven.push_back({{"id", -5}, {"name", n}});
    // An id given as text counts too: "88" becomes 88.
    seven.push_back({{"id", "88"}, {"name", "G"}});
    d.open_batch(seven);
    // The title counts records, not ids. B has no id and is missing from _batch_ids, which holds
    // six, but it is still named and counted in the 7.
    EXPECT_EQ(d._lbl_title->text(), QStringLiteral("批量设置赔率 · A、B、C、D、E 等7人"));
    EXPECT_EQ(d._batch_ids, (std::vector<long long>{a, -5, -5, -5, -5, 88}));
    EXPECT_EQ(d._customer_id, a);
    ASSERT_TRUE(pump_until([&] { return d.isVisible(); }));
    // Only the first customer of the batch is read to fill the table.
    EXPECT_EQ(query_value(server_.requests("customer_odds.php").back(), "customer_id"), QString::number(a));
    Json five = Json::array();
    // Exactly five names fit, so no count follows them; the sixth is what brings "等…人".
    for (const char* n : {"A", "B", "C", "D", "E"}) five.push_back({{"id", a}, {"name", n}});
    d.open_batch(five);
    EXPECT_EQ(d._lbl_title->text(), QStringLiteral("批量设置赔率 · A、B、C、D、E"));
    drain();
}

TEST_F(OddsDialogs, BatchSavesReportOneSomeOrAllRefusals) {
    std::vector<long long> ids;
    for (int i = 0; i < 9; ++i) ids.push_back(model_.seed("客" + std::to_string(i)));
    // Only the first customer needs rows, because its table is what the batch saves to the others.
    model_.set_odds(ids[0], rows_named(QStringLiteral("T"), 1));
    auto batch_of = [&](std::size_t n) {
        Json list = Json::array();
        for (std::size_t i = 0; i < n; ++i) list.push_back({{"id", ids[i]}, {"name", "客" + std::to_string(i)}});
        return list;
    };
    auto& d = dialog();
    QSignalSpy saved(&d, &CustomerOddsDialog::saved);

    // Three customers, the second refused (a negative id in the batch is skipped).
    model_.refuse_odds_for(ids[1], "该客户已停用");
    // The negative id counts neither as saved nor as failed, so the tip below says 2 and 1 for a
    // list of four.
    Json three = batch_of(3);
    three.push_back({{"id", -9}, {"name", "待写入"}});
    d.open_batch(three);
    ASSERT_TRUE(pump_until([&] { return d.isVisible(); }));
    QTest::mouseClick(d.btn_save, Qt::LeftButton);
    drain();
    // One success is enough to hide the panel and to signal once, but the status line stays empty
    // as the batch was not saved whole.
    EXPECT_EQ(saved.count(), 1);
    EXPECT_FALSE(d.isVisible());
    EXPECT_TRUE(tip_shown(QStringLiteral("部分失败"),
                          QStringLiteral("成功 2 个，失败 1 个：\nID ") + QString::number(ids[1]) + QStringLiteral(": 该客户已停用")));
    EXPECT_TRUE(status_.empty());
    // The third customer was saved after the second was refused: a refusal by the server does not
    // stop the batch.
    EXPECT_EQ(model_.odds_saves(), (std::vector<long long>{ids[0], ids[2]}));

    // All nine refused: the panel stays open, nothing is signalled, eight lines shown.
    for (long long id : ids) model_.refuse_odds_for(id, "拒绝");
    model_.set_odds(ids[0], rows_named(QStringLiteral("T"), 1));
    d.open_batch(batch_of(9));
    // (Reads of the first customer are refused too now; the hidden panel kept its rows.)
    drain();
    // This row comes from the first batch. The failed load neither cleared the table nor showed
    // the panel, so it is shown by hand below to make the button clickable.
    ASSERT_EQ(d.table->rowCount(), 1);
    d.show_centered();
    tips_.tips.clear();
    QTest::mouseClick(d.btn_save, Qt::LeftButton);
    drain();
    // Still the one signal of the first batch.
    EXPECT_EQ(saved.count(), 1);
    EXPECT_TRUE(d.isVisible());
    QStringList eight;
    for (int i = 0; i < 8; ++i) eight << QStringLiteral("ID ") + QString::number(ids[i]) + QStringLiteral(": 拒绝");
    // The whole tip is compared, so the ninth refusal is neither listed nor hinted at.
    EXPECT_EQ(tips_.tips.back(), QStringLiteral("保存失败|") + eight.join(u'\n'));
}

TEST_F(OddsDialogs, ABatchOfFourWithOneRefusalNamesItAndTheCountsOfSaved) {
    std::vector<long long> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(model_.seed("客" + std::to_string(i)));
    model_.set_odds(ids[0], rows_named(QStringLiteral("T"), 1));
    auto& d = dialog();
    Json list = Json::array();
    for (int i = 0; i < 4; ++i) list.push_back({{"id", ids[i]}, {"name", "客" + std::to_string(i)}});
    d.open_batch(list);
    ASSERT_TRUE(pump_until([&] { return d.isVisible(); }));
    QTest::mouseClick(d.btn_save, Qt::LeftButton);
    drain();
    // All four saves go through, so status line and tip carry the same text with the count. No
    // customer is named, unlike after a single save.
    EXPECT_EQ(status_, (std::vector<QString>{QStringLiteral("已成功保存 4 位客户的赔率设置")}));
    EXPECT_TRUE(tip_shown(QStringLiteral("修改成功"), QStringLiteral("已成功保存 4 位客户的赔率设置")));
    // Hiding reset the mode: a later open_single is single again.
    EXPECT_EQ(d._mode, QStringLiteral("single"));
    EXPECT_TRUE(d._batch_ids.empty());
}

// "刷新" while a batch is being saved: the rows come back, "保存设置" stays off
// until the save's reply, and no second batch goes out.
TEST_F(OddsDialogs, ARefreshDuringABatchSaveLeavesSaveOffAndSendsNoSecondBatch) {
    const long long a = model_.seed("甲");
    const long long b = model_.seed("乙");
    model_.set_odds(a, rows_named(QStringLiteral("T"), 1));
    auto& d = dialog();
    d.open_batch(Json::array({{{"id", a}, {"name", "甲"}}, {{"id", b}, {"name", "乙"}}}));
    ASSERT_TRUE(pump_until([&] { return d.isVisible() && !d._filling && d._shown_customer_id == a; }));
    drain();
    // From here replies for this path wait on the server in order of arrival: the save's first
    // POST is number 0 and the refresh is number 1.
    server_.hold("customer_odds.php");
    QTest::mouseClick(d.btn_save, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return server_.held_count("customer_odds.php") == 1; }));
    // The old table already meets the other two conditions of the wait below. Only a higher
    // _fill_gen proves that the refreshed rows went in.
    const int fills = d._fill_gen;
    QTest::mouseClick(d.btn_refresh, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return server_.held_count("customer_odds.php") == 2; }));
    ASSERT_EQ(server_.held_requests("customer_odds.php")[1].method, "GET");
    // Answers the refresh alone, while the first POST of the batch is still waiting.
    ASSERT_TRUE(server_.release("customer_odds.php", 1));
    ASSERT_TRUE(pump_until([&] { return d._fill_gen > fills && !d._filling && d._shown_customer_id == a; }));
    EXPECT_FALSE(d.btn_save->isEnabled());
    // A click on a disabled button does nothing, so this alone would not reach the save. The
    // direct call after it gets past the button and must be turned away by _save itself.
    QTest::mouseClick(d.btn_save, Qt::LeftButton);
    d._save();  // as Enter on the panel would
    server_.unhold("customer_odds.php");
    // Waiting until no worker is alive gives a second batch, had one started, time to be counted.
    ASSERT_TRUE(pump_until([&] { return !d.isVisible() && api_worker::live_worker_count() == 0; }));
    // Two customers, one POST each; a second batch would have made it more.
    EXPECT_EQ(requests_to("customer_odds.php", "POST"), 2u);
    EXPECT_EQ(model_.odds_saves(), (std::vector<long long>{a, b}));
    EXPECT_TRUE(d.btn_save->isEnabled());
}

TEST_F(OddsDialogs, ASaveAnsweredWhileARefreshFillsLeavesSaveOffUntilTheRowsStand) {
    const long long a = model_.seed("甲");
    // Six turns of rows leave turns over in which the save's reply can arrive before the table is
    // complete.
    model_.set_odds(a, rows_named(QStringLiteral("T"), 6 * customer_odds_dialog::ODDS_ROWS_PER_TURN));
    auto& d = dialog();
    open_shown(d, a, QStringLiteral("甲"));
    drain();
    // As both requests are held, the refusal of the save can be released from within the fill.
    server_.hold("customer_odds.php");
    QTest::mouseClick(d.btn_save, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return server_.held_count("customer_odds.php") == 1; }));
    QTest::mouseClick(d.btn_refresh, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return server_.held_count("customer_odds.php") == 2; }));
    // The save is refused while the refreshed rows go in: the panel stays open.
    bool answered_during_fill = false;
    bool save_on_during_fill = false;
    // The hook runs before each turn with the number of rows already in. After the first turn it
    // lets the refusal go, then runs the event loop for up to 40 × 10 ms = 400 ms so that the
    // reply is handled in the middle of the fill.
    d._before_batch_for_tests = [&](std::size_t next) {
        if (next == static_cast<std::size_t>(customer_odds_dialog::ODDS_ROWS_PER_TURN))
            ASSERT_TRUE(server_.release("customer_odds.php", 0, testdouble::Reply::fail("赔率已锁定")));
        // Time for the refusal to come back before the next rows.
        for (int i = 0; i < 40 && d._saving.running() && next > 0; ++i) {
            QThread::msleep(10);
            QCoreApplication::processEvents();
        }
        // Notes what was seen instead of checking it here: the flags also show afterwards whether
        // this moment was reached at all.
        if (!d._saving.running() && d._filling) {
            answered_during_fill = true;
            save_on_during_fill = save_on_during_fill || d.btn_save->isEnabled();
        }
    };
    ASSERT_TRUE(server_.release("customer_odds.php", 1));
    ASSERT_TRUE(pump_until([&] { return !d._filling && !d._saving.running(); }));
    // The hook refers to locals of this test, so it is taken off as soon as it has done its work.
    d._before_batch_for_tests = {};
    server_.unhold("customer_odds.php");
    // Without this, the check that the button stayed off could pass because the reply had missed
    // the fill.
    ASSERT_TRUE(answered_during_fill);
    EXPECT_FALSE(save_on_during_fill);
    EXPECT_TRUE(d.isVisible());
    // With both the fill and the save over, the button must come back, or the refused save could
    // not be tried again.
    EXPECT_TRUE(d.btn_save->isEnabled());
    EXPECT_TRUE(tips_.tips.back().startsWith(QStringLiteral("保存失败|"))) << tips_.tips.back().toStdString();
}

TEST_F(OddsDialogs, AStoreErrorInTheMiddleStopsTheBatchAndKeepsThePanelOpen) {
    open_store();
    std::vector<long long> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(model_.seed("客" + std::to_string(i)));
    model_.set_odds(ids[0], rows_named(QStringLiteral("T"), 1));
    {
        // The store's own lock is held while its connection is used directly.
        std::lock_guard lk(local_store::_lock());
        // The trigger fails only the insert whose payload names the second customer alone. The
        // closing bracket in the pattern matters: for id 2 it matches [2] but not [21]. ABORT
        // undoes that one statement, so the row queued before it stays. A TEMP trigger exists only
        // on the connection that made it, so the inserts must come through the same one.
        const std::string sql = "CREATE TEMP TRIGGER odds_full BEFORE INSERT ON outbox WHEN NEW.payload_json LIKE "
                                "'%\"customer_ids\":[" + std::to_string(ids[1]) + "]%' BEGIN SELECT RAISE(ABORT, '磁盘已满'); END;";
        ASSERT_EQ(sqlite3_exec(local_store::_require_conn(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    auto& d = dialog();
    QSignalSpy saved(&d, &CustomerOddsDialog::saved);
    Json list = Json::array();
    for (int i = 0; i < 3; ++i) list.push_back({{"id", ids[i]}, {"name", "客" + std::to_string(i)}});
    d.open_batch(list);
    ASSERT_TRUE(pump_until([&] { return d.isVisible(); }));
    QTest::mouseClick(d.btn_save, Qt::LeftButton);
    drain();
    // The first customer's save was queued, yet nothing is signalled. A store error ends the whole
    // batch as failed, while a refusal by the server still counts the customers that went through.
    EXPECT_EQ(saved.count(), 0);
    EXPECT_TRUE(d.isVisible());
    ASSERT_FALSE(tips_.tips.empty());
    EXPECT_TRUE(tips_.tips.back().startsWith(QStringLiteral("保存失败|"))) << tips_.tips.back().toStdString();
    EXPECT_TRUE(tips_.tips.back().contains(QStringLiteral("磁盘已满"))) << tips_.tips.back().toStdString();
    // The first customer's save stays queued; the third was never tried.
    const auto queued = queued_in("odds");
    // One queued row means that the batch ended at the second customer. Had it gone on as after a
    // refusal, the third would be here too.
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(payload_of(queued[0])["customer_ids"], Json::array({ids[0]}));
}

TEST_F(OddsDialogs, WithTheStoreOpenSavesAreQueuedAndReportedAtOnce) {
    open_store();
    const long long a = model_.seed("甲");
    model_.set_odds(a, rows_named(QStringLiteral("T"), 1));
    model_.set_default_odds(rows_named(QStringLiteral("D"), 2));
    auto& d = dialog();
    open_shown(d, a, QStringLiteral("甲"));
    QTest::mouseClick(d.btn_save, Qt::LeftButton);
    drain();
    // The success text is the same as after a save to the server, though here the save has only
    // been queued.
    EXPECT_TRUE(status_has(QStringLiteral("客户「甲」赔率设置已保存")));
    auto& def = keep(new DefaultCustomerOddsDialog(customers_, status_fn()));
    def.open_dialog();
    ASSERT_TRUE(pump_until([&] { return def.isVisible(); }));
    QTest::mouseClick(def.btn_save, Qt::LeftButton);
    drain();
    EXPECT_TRUE(status_has(DefaultCustomerOddsDialog::SAVED_TEXT));
    // Loads still go to the server; only the saves are kept back from it.
    EXPECT_EQ(requests_to("customer_odds.php", "POST"), 0u);
    EXPECT_EQ(requests_to("default_customer_odds.php", "POST"), 0u);
    const auto queued = queued_in("odds");
    ASSERT_EQ(queued.size(), 2u);
    // The queue keeps the order of the two saves. Both stand under "odds" and are told apart by
    // op.
    EXPECT_EQ(queued[0]["op"], "save_customer");
    EXPECT_EQ(payload_of(queued[0])["customer_ids"], Json::array({a}));
    // The settings are what the table would have sent: T0 with 40 and 1, and no specials because
    // they are 0.
    EXPECT_EQ(payload_of(queued[0])["settings"], Json::parse(R"([{"type_name": "T0", "odds": 40.0, "rebate": 1.0}])"));
    EXPECT_EQ(queued[1]["op"], "save_default");
    // The defaults belong to no customer, so the list of ids is there but empty.
    EXPECT_EQ(payload_of(queued[1])["customer_ids"], Json::array());
}

TEST_F(OddsDialogs, TheWheelOverASpinBoxScrollsTheTableAndKeepsTheValue) {
    const long long a = model_.seed("甲");
    model_.set_odds(a, rows_named(QStringLiteral("T"), 40));
    auto& d = dialog();
    open_shown(d, a, QStringLiteral("甲"));
    auto* box = qobject_cast<QDoubleSpinBox*>(d.table->cellWidget(0, 1));
    ASSERT_TRUE(box);
    QScrollBar* bar = d.table->verticalScrollBar();
    // Forty rows must overflow the view. With nothing to scroll, the last check could not tell a
    // wheel passed on from a wheel lost.
    ASSERT_GT(bar->maximum(), 0);
    const int before = bar->value();
    const QPointF local(box->width() / 2.0, box->height() / 2.0);
    // An angle delta of -120 is one notch towards the user, which scrolls down.
    QWheelEvent wheel(local, box->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // As the platform delivers it (spontaneous), so that an ignored wheel goes on to the parent.
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    // notify() is called directly because sendEvent() would clear the spontaneous flag set above.
    QApplication::instance()->notify(box, &wheel);
    // A spin box that took the wheel would have stepped down from 40.
    EXPECT_EQ(box->value(), 40.0);
    EXPECT_GT(bar->value(), before);
}

TEST_F(OddsDialogs, OnlyTheCustomerOnShowFillsTheTable) {
    const long long a = model_.seed("A");
    const long long b = model_.seed("B");
    model_.set_odds(a, rows_named(QStringLiteral("A型"), 2));
    model_.set_odds(b, rows_named(QStringLiteral("B型"), 3));
    auto& d = dialog();
    // A slow load of A overtaken by B: A's late rows are dropped.
    model_.delay_next("ODDS", std::chrono::milliseconds(400), std::to_string(a));
    // Both openings follow each other without a wait, so the load of A is still under way when B
    // is asked for.
    d.open_single(a, QStringLiteral("A"));
    d.open_single(b, QStringLiteral("B"));
    drain();
    ASSERT_TRUE(d.isVisible());
    // Three rows are B's; A has two, so the count alone shows whose reply filled the table.
    EXPECT_EQ(d.table->rowCount(), 3);
    EXPECT_EQ(cell(d.table, 0, 0), QStringLiteral("B型0"));
    EXPECT_EQ(d._lbl_title->text(), QStringLiteral("赔率返点设置 · B"));

    // A failed reload of the same customer keeps the table and its edits.
    qobject_cast<QDoubleSpinBox*>(d.table->cellWidget(0, 1))->setValue(12.5);
    model_.refuse_odds_for(b, "服务器忙");
    QTest::mouseClick(d.btn_refresh, Qt::LeftButton);
    drain();
    EXPECT_TRUE(tip_shown(QStringLiteral("加载失败"), QStringLiteral("服务器忙")));
    // The typed 12.50 stands, not the 40.00 of the last load, so the table was left alone rather
    // than filled again from old rows.
    EXPECT_EQ(spin_text(d.table, 0, 1), QStringLiteral("12.50"));

    // A failed load of another customer on screen: B's rows must not stand under A's title.
    model_.refuse_odds_for(a, "无此客户");
    // The panel is visible with B's rows and the edit when A is opened, and it stays visible when
    // that load fails.
    d.open_single(a, QStringLiteral("A"));
    drain();
    EXPECT_EQ(d._lbl_title->text(), QStringLiteral("赔率返点设置 · A"));
    // The table is emptied since its rows belong to B; kept, they could be saved to A.
    EXPECT_EQ(d.table->rowCount(), 0);
    tips_.tips.clear();
    QTest::mouseClick(d.btn_save, Qt::LeftButton);
    drain();
    // With no rows a save ends in this one tip, and nothing reaches the model.
    EXPECT_EQ(tips_.tips, (std::vector<QString>{QStringLiteral("保存失败|没有可保存的赔率项")}));
    EXPECT_TRUE(model_.odds_saves().empty());
}

TEST_F(OddsDialogs, ASaveWhileTheNextCustomersRowsLoadSavesNothing) {
    const long long a = model_.seed("A");
    const long long b = model_.seed("B");
    model_.set_odds(a, rows_named(QStringLiteral("A型"), 2));
    model_.set_odds(b, rows_named(QStringLiteral("B型"), 3));
    auto& d = dialog();
    open_shown(d, a, QStringLiteral("A"));
    // B is chosen while A's rows are on screen; B's rows are slow.
    model_.delay_next("ODDS", std::chrono::milliseconds(400), std::to_string(b));
    d.open_single(b, QStringLiteral("B"));
    // The title changes at once, but the table still holds A's rows until B's reply. In that gap
    // _customer_id and _shown_customer_id differ.
    EXPECT_EQ(d._lbl_title->text(), QStringLiteral("赔率返点设置 · B"));
    EXPECT_EQ(cell(d.table, 0, 0), QStringLiteral("A型0"));
    tips_.tips.clear();
    QTest::mouseClick(d.btn_save, Qt::LeftButton);
    // Compared before any wait: the save is refused on the spot. Otherwise A's rows would be sent
    // under B's id.
    EXPECT_EQ(tips_.tips, (std::vector<QString>{QStringLiteral("保存失败|没有可保存的赔率项")}));
    drain();
    EXPECT_TRUE(model_.odds_saves().empty());
    // Once B's rows are in, they are what a save sends.
    ASSERT_EQ(d._shown_customer_id, b);
    // The same click as before now goes through, so the earlier refusal left nothing blocked.
    QTest::mouseClick(d.btn_save, Qt::LeftButton);
    drain();
    EXPECT_EQ(model_.odds_saves(), (std::vector<long long>{b}));
}

TEST_F(OddsDialogs, ALoadThatFailsShowsNothing) {
    const long long a = model_.seed("A");
    model_.refuse_odds_for(a, "无权查看");
    auto& d = dialog();
    d.open_single(a, QStringLiteral("A"));
    drain();
    // The window was never open, so a failed first load leaves only the tip. An already visible
    // panel would have stayed, with its table emptied.
    EXPECT_FALSE(d.isVisible());
    EXPECT_TRUE(tip_shown(QStringLiteral("加载失败"), QStringLiteral("无权查看")));
}

TEST_F(OddsDialogs, DefaultsLoadShowAndSaveInTheirOrder) {
    auto& d = keep(new DefaultCustomerOddsDialog(customers_, status_fn()));
    EXPECT_EQ(d._lbl_title->text(), QStringLiteral("新建买家默认赔率设置"));
    // The type and four value columns; the system odds and system rebate of the customer table
    // have no place here, as these rows are the defaults themselves.
    ASSERT_EQ(d.table->columnCount(), 5);
    EXPECT_EQ(d.table->horizontalHeaderItem(1)->text(), QStringLiteral("默认赔率"));
    EXPECT_EQ(d.minimumSize(), QSize(640, 380));
    EXPECT_EQ(d._lbl_hint->text(), DefaultCustomerOddsDialog::HINT);

    // Not shown before a load succeeds.
    model_.refuse_default_odds(1, 1, "默认赔率暂不可用");
    // The refusal set above is used up by one load here and one save further down; the next load
    // and the next save succeed.
    d.open_dialog();
    drain();
    EXPECT_FALSE(d.isVisible());
    EXPECT_TRUE(tip_shown(QStringLiteral("加载失败"), QStringLiteral("默认赔率暂不可用")));

    // The reading rules are those of the customer dialog: the null rebate becomes 3.00, and the
    // text "12345" is read as a number and clamped to 9999.00.
    model_.set_default_odds(Json::parse(R"([{"type_name": "特码", "odds": 47.5, "special_odds": 0, "rebate": null,
                                             "special_rebate": 2.5}, {"type_name": "平码", "odds": "12345"}])"));
    d.open_dialog();
    ASSERT_TRUE(pump_until([&] { return d.isVisible(); }));
    EXPECT_EQ(spin_text(d.table, 0, 1), QStringLiteral("47.50"));
    EXPECT_EQ(spin_text(d.table, 0, 3), QStringLiteral("3.00"));
    EXPECT_EQ(spin_text(d.table, 1, 1), QStringLiteral("9999.00"));

    // A refused save keeps the dialog open with its edits.
    qobject_cast<QDoubleSpinBox*>(d.table->cellWidget(1, 3))->setValue(1.25);
    QTest::mouseClick(d.btn_save, Qt::LeftButton);
    drain();
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(tip_shown(QStringLiteral("保存失败"), QStringLiteral("默认赔率暂不可用")));
    EXPECT_EQ(spin_text(d.table, 1, 3), QStringLiteral("1.25"));

    std::vector<std::string> order;
    // Same order as for a customer's odds: hidden first, then the signal, then the status line.
    QObject::connect(&d, &DefaultCustomerOddsDialog::saved, [&] {
        order.push_back(std::string("saved visible=") + (d.isVisible() ? "1" : "0") + " status=" +
                        std::to_string(status_.size()));
    });
    QTest::mouseClick(d.btn_save, Qt::LeftButton);
    drain();
    EXPECT_EQ(order, (std::vector<std::string>{"saved visible=0 status=0"}));
    EXPECT_EQ(status_, (std::vector<QString>{DefaultCustomerOddsDialog::SAVED_TEXT}));
    EXPECT_TRUE(tip_shown(QStringLiteral("修改成功"), DefaultCustomerOddsDialog::SAVED_TEXT));
    // Special odds of 0 are left out and the special rebate of 2.5 is sent. The 1.25 was typed
    // before the refused save, so it came through that refusal.
    EXPECT_EQ(model_.saved_default_odds(), Json::parse(R"([{"type_name": "特码", "odds": 47.5, "rebate": 3.0,
        "special_rebate": 2.5}, {"type_name": "平码", "odds": 9999.0, "rebate": 1.25}])"));

    // An empty list opens an empty table; saving it sends nothing.
    model_.set_default_odds(Json::array());
    d.open_dialog();
    // The row count is part of the wait, so the dialog must show the new empty list and not the
    // two rows of the load before.
    ASSERT_TRUE(pump_until([&] { return d.isVisible() && d.table->rowCount() == 0; }));
    QTest::mouseClick(d.btn_save, Qt::LeftButton);
    drain();
    EXPECT_TRUE(tip_shown(QStringLiteral("保存失败"), QStringLiteral("没有可保存的赔率项")));
    // Three clicks on save, one stored: the refused one and the empty one do not count.
    EXPECT_EQ(model_.default_odds_saves(), 1);
}

}  // namespace

namespace {

TEST_F(OddsDialogs, ALongReplyShowsAPageCountsTheRestAndSavesEveryRowAsRead) {
    const long long a = model_.seed("甲");
    Json rows = rows_named(QStringLiteral("T"), customer_odds_dialog::ODDS_ROWS_SHOWN + 3);
    // This row is never shown, yet it must be sent as a spin box would hold it: 12345.678 becomes
    // 9999.0, and the text "1.005" becomes 1.0 at two decimals.
    rows.back() = {{"type_name", "末"}, {"odds", 12345.678}, {"rebate", "1.005"}, {"special_odds", 0.5}};
    model_.set_odds(a, rows);
    model_.set_default_odds(rows);
    auto& d = dialog();
    open_shown(d, a, QStringLiteral("甲"));
    ASSERT_EQ(d.table->rowCount(), customer_odds_dialog::ODDS_ROWS_SHOWN);
    EXPECT_FALSE(d._lbl_rest->isHidden());
    EXPECT_EQ(d._lbl_rest->text(), QStringLiteral("另有 3 项未显示，保存时保持原值"));
    // The first row edited, the rest sent as the spin boxes would hold them.
    qobject_cast<QDoubleSpinBox*>(d.table->cellWidget(0, 1))->setValue(9);
    QSignalSpy saved(&d, &CustomerOddsDialog::saved);
    QTest::mouseClick(d.btn_save, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return saved.count() == 1; }));
    const Json sent = model_.saved_odds(a);
    // All 103 rows go out: the 100 in the table and the 3 behind them.
    ASSERT_EQ(sent.size(), rows.size());
    // Json is an ordered_json, whose objects compare with the order of their keys, so type_name,
    // odds, rebate is checked as a sequence too.
    EXPECT_EQ(sent[0], Json::parse(R"({"type_name": "T0", "odds": 9.0, "rebate": 1.0})"));
    EXPECT_EQ(sent[customer_odds_dialog::ODDS_ROWS_SHOWN],
              Json({{"type_name", "T100"}, {"odds", 140.0}, {"rebate", 1.0}}));
    EXPECT_EQ(sent.back(), Json::parse(R"({"type_name": "末", "odds": 9999.0, "rebate": 1.0, "special_odds": 0.5})"));

    // A short list afterwards hides the count and leaves no rest to save.
    model_.set_odds(a, rows_named(QStringLiteral("S"), 2));
    open_shown(d, a, QStringLiteral("甲"));
    EXPECT_TRUE(d._lbl_rest->isHidden());
    // Null when nothing is left over. Rows kept from the long list would otherwise be added to the
    // next save of the short one.
    EXPECT_EQ(d._rest_settings, nullptr);

    // The default odds dialog pages the same way.
    auto& def = keep(new DefaultCustomerOddsDialog(customers_, status_fn()));
    def.open_dialog();
    ASSERT_TRUE(pump_until([&] { return def.isVisible(); }));
    // The defaults were set to the same 103 rows at the start and the customer's shorter list did
    // not touch them, so again 3 are left over.
    EXPECT_EQ(def.table->rowCount(), customer_odds_dialog::ODDS_ROWS_SHOWN);
    EXPECT_EQ(def._lbl_rest->text(), QStringLiteral("另有 3 项未显示，保存时保持原值"));
    QSignalSpy def_saved(&def, &DefaultCustomerOddsDialog::saved);
    QTest::mouseClick(def.btn_save, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return def_saved.count() == 1; }));
    // The rows not shown are sent here too, so the count is that of the list and not of the table.
    EXPECT_EQ(model_.saved_default_odds().size(), rows.size());
}

// A batch over customers with more bet types than the table shows: every
// customer keeps its own values of the rows not shown, whatever the first
// one (whose table is shown) holds there; one whose own values cannot be
// read is not saved at all.
TEST_F(OddsDialogs, ABatchSaveKeepsEachCustomersOwnValuesOfTheRowsNotShown) {
    const int shown = customer_odds_dialog::ODDS_ROWS_SHOWN;
    const long long a = model_.seed("甲");
    const long long b = model_.seed("乙");
    const long long c = model_.seed("丙");
    const long long gone = model_.seed("丁");
    // Same types, other values; 乙 holds one more type than 甲 and one fewer row shown.
    auto rows_of = [&](int base, int count) {
        // The base tells whose values were sent: with base 300, T0 has 300 and T100 has 400.
        // Special odds are set only beyond the table, base / 10 = 30 there, so a hidden row has
        // two values to lose.
        Json rows = Json::array();
        for (int i = 0; i < count; ++i)
            rows.push_back({{"type_name", "T" + std::to_string(i)}, {"odds", base + i}, {"rebate", 1},
                            {"special_odds", i >= shown ? base / 10 : 0}});
        return rows;
    };
    model_.set_odds(a, rows_of(100, shown + 3));
    model_.set_odds(b, rows_of(300, shown + 4));
    model_.set_odds(c, rows_of(500, shown + 3));
    model_.set_odds(gone, rows_of(700, shown + 3));
    auto& d = dialog();
    d.open_batch(Json::array({{{"id", a}, {"name", "甲"}}, {{"id", b}, {"name", "乙"}},
                              {{"id", c}, {"name", "丙"}}, {{"id", gone}, {"name", "丁"}}}));
    ASSERT_TRUE(pump_until([&] { return d.isVisible() && !d._filling && d._shown_customer_id == a; }));
    // The 3 is 甲's count. 乙 has four hidden rows, which the dialog cannot know yet because only
    // the first customer has been read.
    ASSERT_EQ(d._lbl_rest->text(), QStringLiteral("另有 3 项未显示，保存时保持原值"));
    // Refused only now, after the table is filled, so the failure falls on the reading of 丁's own
    // values during the save.
    model_.refuse_odds_for(gone, "该客户已停用");
    qobject_cast<QDoubleSpinBox*>(d.table->cellWidget(0, 1))->setValue(9);
    QSignalSpy saved(&d, &CustomerOddsDialog::saved);
    QTest::mouseClick(d.btn_save, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return saved.count() == 1; }));
    drain();

    // The table as edited, then each customer's own rows beyond it.
    auto expected = [&](long long id, int base, int count) {
        // The visible part is the same for all: T0 as edited to 9, then 甲's 101, 102 and so on.
        // Beyond it the customer's own list takes over, in its own length: 乙 gets T100 with 400 up
        // to T103 with 403, each with special odds 30.
        Json sent = Json::array();
        for (int i = 0; i < shown; ++i)
            sent.push_back({{"type_name", "T" + std::to_string(i)}, {"odds", i == 0 ? 9.0 : 100.0 + i}, {"rebate", 1.0}});
        for (int i = shown; i < count; ++i)
            sent.push_back({{"type_name", "T" + std::to_string(i)}, {"odds", double(base + i)}, {"rebate", 1.0},
                            {"special_odds", double(base / 10)}});
        EXPECT_EQ(model_.saved_odds(id), sent) << "customer " << id;
    };
    expected(a, 100, shown + 3);
    expected(b, 300, shown + 4);
    expected(c, 500, shown + 3);
    // A null value means that nothing was stored for 丁, not even the visible part.
    EXPECT_EQ(model_.saved_odds(gone), Json()) << "saved with another customer's hidden values";
    // The three customers that could be read are saved all the same. The message for 丁 says that
    // nothing was saved and why, then quotes the server.
    EXPECT_TRUE(tip_shown(QStringLiteral("部分失败"), QStringLiteral("成功 3 个，失败 1 个：\nID ") + QString::number(gone) +
                                                       QStringLiteral(": 未保存，未显示项的原值读取失败：该客户已停用")));
    // TALLIMER_SCREENSHOT_DIR: the tip as it shows, for a look.
    if (const QString shots = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR"); !shots.isEmpty() && FloatingTip::_active)
        EXPECT_TRUE(FloatingTip::_active->grab().save(shots + QStringLiteral("/odds_batch_not_saved.png")));
}

TEST_F(OddsDialogs, RowsGoInByTurnsAndNoHalfTableIsSavedOrShownUnderAnotherCustomer) {
    const int per_turn = customer_odds_dialog::ODDS_ROWS_PER_TURN;
    const long long a = model_.seed("甲");
    const long long b = model_.seed("乙");
    // Five rows more than are shown, so the count of the rest must wait for the last turn as well.
    model_.set_odds(a, rows_named(QStringLiteral("A"), customer_odds_dialog::ODDS_ROWS_SHOWN + 5));
    model_.set_odds(b, rows_named(QStringLiteral("B"), 2));
    auto& d = dialog();

    // The first opening: hidden until the last row stands, the save off meanwhile.
    std::vector<std::size_t> batches;
    // The call with 0 comes before any row is in and is only recorded. After that the row count
    // must equal next: the table grows with each turn and holds no empty rows in advance.
    d._before_batch_for_tests = [&](std::size_t next) {
        batches.push_back(next);
        if (next == 0) return;
        EXPECT_FALSE(d.isVisible());
        EXPECT_TRUE(d._filling);
        EXPECT_FALSE(d.btn_save->isEnabled());
        EXPECT_EQ(d.table->rowCount(), static_cast<int>(next));
        EXPECT_TRUE(d._lbl_rest->isHidden());
    };
    open_shown(d, a, QStringLiteral("甲"));
    // One call for each turn and none after the last row.
    ASSERT_EQ(batches.size(), static_cast<std::size_t>(customer_odds_dialog::ODDS_ROWS_SHOWN / per_turn));
    EXPECT_EQ(batches[1], static_cast<std::size_t>(per_turn));
    EXPECT_EQ(d.table->rowCount(), customer_odds_dialog::ODDS_ROWS_SHOWN);
    EXPECT_TRUE(d.btn_save->isEnabled());
    EXPECT_EQ(d._lbl_rest->text(), QStringLiteral("另有 5 项未显示，保存时保持原值"));

    // "刷新" over the standing table: half-way through, a save sends nothing.
    batches.clear();
    // The hook replaces the first one, whose check for a hidden dialog would fail here: a refresh
    // runs with the panel on screen.
    d._before_batch_for_tests = [&](std::size_t next) {
        batches.push_back(next);
        if (next != static_cast<std::size_t>(per_turn)) return;
        EXPECT_FALSE(d.btn_save->isEnabled());
        // Called directly because the button is off. Half a table sent now would drop the bet
        // types still to come.
        d._save();
    };
    QTest::mouseClick(d.btn_refresh, Qt::LeftButton);
    drain();
    ASSERT_TRUE(pump_until([&] { return !d._filling && d._shown_customer_id == a; }));
    EXPECT_GT(batches.size(), 1u);
    EXPECT_EQ(requests_to("customer_odds.php", "POST"), 0u);
    // The refused save did not break off the fill; all rows came in.
    EXPECT_EQ(d.table->rowCount(), customer_odds_dialog::ODDS_ROWS_SHOWN);

    // Another customer opened half-way: the first one's rows stop going in and never stand under the new title.
    d._before_batch_for_tests = [&](std::size_t next) {
        // Opens 乙 from inside 甲's fill, after its first turn. The test on _customer_id keeps the
        // hook from acting again once 乙 is the customer.
        if (next == static_cast<std::size_t>(per_turn) && d._customer_id == a) d.open_single(b, QStringLiteral("乙"));
    };
    // Hidden first, so that only the completed table of 乙 can make the panel visible again.
    d.hide();
    d.open_single(a, QStringLiteral("甲"));
    drain();
    ASSERT_TRUE(pump_until([&] { return d.isVisible() && !d._filling && d._shown_customer_id == b; }));
    // Exactly 乙's two rows: those of 甲 that were already in have been taken out, not added to.
    EXPECT_EQ(d.table->rowCount(), 2);
    EXPECT_EQ(cell(d.table, 0, 0), QStringLiteral("B0"));
    EXPECT_TRUE(d._lbl_rest->isHidden());
    // Removed because it refers to locals of this test.
    d._before_batch_for_tests = {};
    QSignalSpy saved(&d, &CustomerOddsDialog::saved);
    QTest::mouseClick(d.btn_save, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return saved.count() == 1; }));
    EXPECT_EQ(model_.saved_odds(b).size(), 2u);
    // Null: through the half-way refresh and the switch, nothing was ever saved for 甲.
    EXPECT_EQ(model_.saved_odds(a), Json());
}

// A table refilled while the user types into one of its value cells (a
// reload that was under way, another part of the program asking again)
// keeps what was typed, with the focus, in the row of its own type, wherever
// the new rows put it; the other cells show the new rows. No item view
// complains of an editor it does not know.
TEST_F(OddsDialogs, ARefillWhileAValueIsTypedKeepsItInItsOwnRow) {
    // The same steps run over both dialogs. They share OddsFrame but are opened, fed and reloaded
    // differently, so each entry brings its own functions.
    struct Table {
        const char* name;
        std::function<FloatingPanel*()> open;      // shown with the first rows
        std::function<void(const Json&)> set_rows;  // what the next load reads
        std::function<void(FloatingPanel*)> reload;
        // Both dialogs are a FloatingPanel and an OddsFrame. The way from one base to the other
        // goes through the concrete dialog, so each entry casts for itself.
        std::function<customer_odds_dialog::OddsFrame*(FloatingPanel*)> frame;
    };
    const long long id = model_.seed("甲");
    const Json first = Json::parse(R"([{"type_name": "特码", "odds": 40, "rebate": 1},
                                       {"type_name": "平码", "odds": 10, "rebate": 1}])");
    // Read again: a new type first, 特码 moved down and changed on the server.
    const Json again = Json::parse(R"([{"type_name": "二中二", "odds": 60, "rebate": 2},
                                       {"type_name": "平码", "odds": 11, "rebate": 1},
                                       {"type_name": "特码", "odds": 41, "rebate": 1}])");
    const std::vector<Table> tables = {
        {"a customer's odds",
         [&]() -> FloatingPanel* {
             auto& d = dialog();
             model_.set_odds(id, first);
             open_shown(d, id, QStringLiteral("甲"));
             return &d;
         },
         [&](const Json& rows) { model_.set_odds(id, rows); },
         [](FloatingPanel* p) { static_cast<CustomerOddsDialog*>(p)->_load_and_show(); },
         [](FloatingPanel* p) -> customer_odds_dialog::OddsFrame* { return static_cast<CustomerOddsDialog*>(p); }},
        {"the defaults of new buyers",
         [&]() -> FloatingPanel* {
             auto& d = keep(new DefaultCustomerOddsDialog(customers_, status_fn()));
             model_.set_default_odds(first);
             d.open_dialog();
             drain();
             EXPECT_TRUE(pump_until([&] { return d.isVisible() && !d._filling; }));
             return &d;
         },
         [&](const Json& rows) { model_.set_default_odds(rows); },
         [](FloatingPanel* p) { static_cast<DefaultCustomerOddsDialog*>(p)->_load_and_show(); },
         [](FloatingPanel* p) -> customer_odds_dialog::OddsFrame* {
             return static_cast<DefaultCustomerOddsDialog*>(p);
         }},
    };
    // The message handler must be a plain function pointer, so its lambda cannot capture; what it
    // uses has to be static.
    static QStringList complaints;
    // A static keeps its contents between runs in one process, so it is emptied first.
    complaints.clear();
    static QtMessageHandler previous = nullptr;
    // Collects the one warning of interest and passes every message on to the handler that was
    // there before, if there was one.
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& ctx, const QString& text) {
        if (text.contains(QStringLiteral("does not belong to this view"))) complaints << text;
        if (previous) previous(type, ctx, text);
    });
    for (const Table& t : tables) {
        SCOPED_TRACE(t.name);
        FloatingPanel* panel = t.open();
        ASSERT_TRUE(panel && panel->isVisible());
        QTableWidget* table = t.frame(panel)->table;
        ASSERT_EQ(cell(table, 0, 0), QStringLiteral("特码"));
        // hasFocus() is true only in the active window, so the focus checks below depend on this.
        panel->activateWindow();
        ASSERT_TRUE(pump_until([&] { return panel->isActiveWindow(); }));
        // 特码's odds: a double click into the cell, "45" typed over it.
        auto* spin = qobject_cast<QDoubleSpinBox*>(table->cellWidget(0, 1));
        ASSERT_NE(spin, nullptr);
        // The mouse and key events go to the line edit inside the spin box, as a user's would.
        QLineEdit* line = spin->findChild<QLineEdit*>();
        QTest::mouseDClick(line, Qt::LeftButton);
        // A double click may select only part of "40.00". With everything selected, "45" replaces
        // the old value whole.
        spin->selectAll();
        QTest::keyClicks(line, "45");
        ASSERT_TRUE(spin->hasFocus());
        t.set_rows(again);
        // Reloaded with the cursor still in the cell and no Enter pressed, so the 45 exists only
        // as an open edit.
        t.reload(panel);
        drain();
        // Three rows tell the new table from the old one, which had two.
        ASSERT_TRUE(pump_until([&] { return !t.frame(panel)->_filling && table->rowCount() == 3; }));
        EXPECT_EQ(cell(table, 2, 0), QStringLiteral("特码"));
        // 特码 moved from row 0 to row 2, and its odds are 41 on the server. 45.00 in row 2 and
        // 60.00 in row 0 show that the edit follows the type, not the row number.
        EXPECT_EQ(spin_text(table, 2, 1), QStringLiteral("45.00")) << "the typed value, in 特码's row";
        EXPECT_EQ(spin_text(table, 0, 1), QStringLiteral("60.00"));
        EXPECT_EQ(spin_text(table, 1, 1), QStringLiteral("11.00"));
        // Only the cell being typed in is kept; the rebate beside it comes from the new rows.
        EXPECT_EQ(spin_text(table, 2, 3), QStringLiteral("1.00"));
        // Looked up again in the new row, since the box of the old row 0 need not be the one
        // standing here.
        auto* kept = qobject_cast<QDoubleSpinBox*>(table->cellWidget(2, 1));
        EXPECT_TRUE(kept && kept->hasFocus()) << "the edit stays open";
        // A look at the refilled table (under xvfb-run or offscreen) when a folder is named.
        if (const QString shots = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR"); !shots.isEmpty())
            EXPECT_TRUE(panel->grab().save(shots + QStringLiteral("/odds_refill_kept_edit_") +
                                           QString::number(&t - tables.data()) + QStringLiteral(".png")));
        // With no edit open (the focus gone from the cell), a refill shows the server's rows as they are.
        table->setFocus();
        t.set_rows(first);
        t.reload(panel);
        drain();
        ASSERT_TRUE(pump_until([&] { return !t.frame(panel)->_filling && table->rowCount() == 2; }));
        // The earlier 45 is gone: it was held for the open edit only and must not come back in
        // later loads.
        EXPECT_EQ(spin_text(table, 0, 1), QStringLiteral("40.00"));
        panel->hide();
    }
    // The handler is process-wide, so the former one is put back before the test ends.
    qInstallMessageHandler(previous);
    // Checked once for both dialogs; a warning from either refill fails the test with its text.
    EXPECT_TRUE(complaints.isEmpty()) << complaints.join(u'\n').toStdString();
}

}  // namespace
