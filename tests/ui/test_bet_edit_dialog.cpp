// The bet edit dialog through real key and mouse events on the offscreen
// platform, its owner saving through the save routine against the bets
// double over 127.0.0.1.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWindow>

#include "services/reply_bounds.h"
#include "tests/ui/support_bet_edit.h"
#include "ui/tabs/bet_popups/bet_edit_dialog.h"

using namespace testsupport;
using testdouble::FakeBetsModel;

namespace {

const QString INVALID_TIP = QStringLiteral("tip:提示|赔率须为大于 0 的数字");

// Needs at least one recorded save, as back() on an empty list is undefined; check the number of
// saves first.
Json last_save_body(const EditOwner& o) {
    return o.server.requests("update_bet.php").back().json();
}

// ---- loading, customers, states ------------------------------------------------

TEST(BetEditDialog, CustomersLoadingAndSummary) {
    BetEditDialog d;
    // Ids may come as numbers or as strings, and a customer without a type is shown as a buyer.
    d.set_customers(Json::array({{{"id", 3}, {"name", "甲"}, {"customer_type", "buyer"}},
                                 {{"id", "4"}, {"name", "乙"}},
                                 {{"id", 5}, {"name", "丙"}, {"customer_type", "supplier"}}}));
    QStringList items;
    for (int i = 0; i < d._customer_combo->count(); ++i) items << d._customer_combo->itemText(i);
    EXPECT_EQ(items, (QStringList{"请选择用户", "[买家] 甲", "[买家] 乙", "[上家] 丙"}));
    EXPECT_EQ(d._customer_combo->itemData(2).toLongLong(), 4);
    // The placeholder carries no id at all, not 0, which is how no choice differs from a customer.
    EXPECT_FALSE(d._customer_combo->itemData(0).isValid());
    EXPECT_EQ(d._customer_combo->currentIndex(), 0);

    // Totals 10, "2.5" and absent; an unknown supplier gets its own item.
    const Json details = Json::array({{{"id", 1}, {"total", 10}}, {{"id", 2}, {"total", "2.5"}}, {{"id", 3}}});
    d.load_bet(9, QStringLiteral("文本"), 77, QStringLiteral("丁"), QStringLiteral("supplier"), details);
    // 10 + 2.5 + 0 = 12.50: a line without a total adds nothing but is still counted among the 3.
    EXPECT_EQ(d._summary->text(), QStringLiteral("共处理 3 条下单记录，总计金额：¥12.50"));
    EXPECT_EQ(d._customer_combo->currentText(), QStringLiteral("[上家] 丁"));
    EXPECT_EQ(d._customer_combo->currentData().toLongLong(), 77);
    EXPECT_FALSE(d._parse_timer->isActive());  // loading never parses
    EXPECT_EQ(d._preview_table->rowCount(), 3);
    // Customer 0 leaves the selection; no details: empty summary and table; any type but supplier is a buyer.
    d.load_bet(10, QString(), 0, QString(), QString(), Json::array());
    EXPECT_EQ(d._customer_combo->currentData().toLongLong(), 77);
    EXPECT_TRUE(d._summary->text().isEmpty());
    EXPECT_EQ(d._preview_table->rowCount(), 0);
    d.load_bet(11, QString(), 78, QStringLiteral("戊"), QStringLiteral("agent"), Json());
    EXPECT_EQ(d._customer_combo->currentText(), QStringLiteral("[买家] 戊"));
    EXPECT_EQ(d.minimumSize(), QSize(820, 520));
}

TEST(BetEditDialog, BusyOfflineAndHideStates) {
    EditOwner o;
    o.open();
    BetEditDialog& d = *o.dlg;
    d.set_network_available(false);
    EXPECT_TRUE(d._offline_hint->isVisible());
    EXPECT_EQ(d._offline_hint->text(), QStringLiteral("网络连接不可用，请检查网络"));
    // Offline bars saving only. The text and the customer stay usable, unlike during a save
    // further down, where those are locked too.
    EXPECT_FALSE(d._btn_save->isEnabled());
    EXPECT_TRUE(d._btn_cancel->isEnabled());
    EXPECT_FALSE(d._content->isReadOnly());
    EXPECT_TRUE(d._customer_combo->isEnabled());
    // A hide returns it online.
    d.hide();
    o.open();
    EXPECT_FALSE(d._offline_hint->isVisible());
    EXPECT_TRUE(d._offline_hint->text().isEmpty());
    EXPECT_TRUE(d._btn_save->isEnabled());

    const QString before = d._summary->text();
    d.set_saving(true);
    EXPECT_EQ(d._summary->text(), before);
    d.set_saving(true, QStringLiteral("正在保存修改，请稍候…"));
    EXPECT_EQ(d._summary->text(), QStringLiteral("正在保存修改，请稍候…"));
    EXPECT_TRUE(d._content->isReadOnly());
    EXPECT_FALSE(d._customer_combo->isEnabled());
    EXPECT_FALSE(d._btn_save->isEnabled());
    EXPECT_FALSE(d._btn_cancel->isEnabled());
    // "×" still closes while saving.
    QTest::mouseClick(d._btn_close, Qt::LeftButton);
    EXPECT_FALSE(d.isVisible());
    // The hide ends the saving state, or the dialog would come back locked the next time it is
    // opened.
    EXPECT_FALSE(d._saving);

    // Enter in the customer selector presses neither button.
    o.open();
    int saves = 0;
    QObject::connect(&d, &BetEditDialog::save_requested, [&] { ++saves; });
    d._customer_combo->setFocus();
    QTest::keyClick(d._customer_combo, Qt::Key_Return);
    o.settle();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(saves, 0);
    // In a dialog Return presses the default button, and a QPushButton is auto-default there
    // unless told otherwise, so both flags have to be off on both buttons.
    EXPECT_FALSE(d._btn_save->isDefault() || d._btn_save->autoDefault());
    EXPECT_FALSE(d._btn_cancel->isDefault() || d._btn_cancel->autoDefault());
}

// ---- re-parse -----------------------------------------------------------------

TEST(BetEditDialog, TypingParsesOnce600msAfterTheLastKey) {
    EditOwner o;
    o.open();
    BetEditDialog& d = *o.dlg;
    d.load_bet(o.bet_id, QStringLiteral("香港 特码 01,02"), 7, {}, {}, o.stored_details(o.bet_id));
    d._content->setFocus();
    d._content->moveCursor(QTextCursor::End);
    QTest::keyClicks(d._content, QStringLiteral(","));
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_key = start;
    for (const QString& k : {"0", "3", ",", "0", "4", ",", "0"}) {
        // Seven keys 300 ms apart take 2.1 s. Each must restart the 600 ms timer; one that ran on
        // from the first comma would have fired at about the second of them.
        QTest::qWait(300);
        QTest::keyClicks(d._content, k);
        last_key = std::chrono::steady_clock::now();
    }
    EXPECT_EQ(o.parse_calls.load(), 0);  // never a pause of 600 ms
    ASSERT_TRUE(pump_until([&] { return o.parse_calls.load() > 0; }, std::chrono::seconds(3)));
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - last_key);
    // last_key is read after the key was handled, so the timer started slightly before it; 10 ms
    // are allowed for that.
    EXPECT_GE(waited.count(), 590);
    o.settle();
    EXPECT_EQ(o.parse_calls.load(), 1);
    EXPECT_EQ(o.server.requests("parse_bet.php").at(0).json()["content"], "香港 特码 01,02,03,04,0");
    EXPECT_EQ(d._summary->text(), QStringLiteral("共处理 5 条下单记录，总计金额：¥50.00"));
    // Carried over: 01 and 02 keep their odds, the new lines have none.
    EXPECT_EQ(o.odds_text(0), "40");
    EXPECT_EQ(o.odds_text(1), "45");
    EXPECT_EQ(o.odds_text(2), "");
}

TEST(BetEditDialog, LateParseRepliesChangeNothing) {
    EditOwner o;
    // Long enough for the dialog to be loaded anew, hidden or emptied while the reply is still on
    // its way.
    o.parse_delay_ms = 300;
    for (const char* what : {"load", "hide", "empty"}) {
        SCOPED_TRACE(what);
        o.open();
        BetEditDialog& d = *o.dlg;
        d._content->setPlainText(QStringLiteral("香港 特码 09 各10"));
        // Setting the text starts the timer. Stopping it and calling the parse directly gives
        // exactly one parse, now, and none 600 ms later; tests below do the same.
        d._parse_timer->stop();
        d._do_parse_preview();
        EXPECT_EQ(d._summary->text(), QStringLiteral("解析中，请稍候…"));
        EXPECT_FALSE(d._btn_save->isEnabled());
        // The parse just started is not in this number yet, hence calls + 1 at the end. The empty
        // text adds no call of its own.
        const int calls = o.parse_calls.load();
        if (std::string(what) == "load") o.open();
        if (std::string(what) == "hide") d.hide();
        if (std::string(what) == "empty") {
            d._content->clear();
            d._parse_timer->stop();
            d._do_parse_preview();
            EXPECT_EQ(d._preview_table->rowCount(), 0);
            EXPECT_TRUE(d._summary->text().isEmpty());
        }
        o.settle();
        EXPECT_EQ(o.parse_calls.load(), calls + 1);
        // However the reply is dropped, the parsing state has to be over, since the save button is
        // off while it lasts.
        EXPECT_FALSE(d._parsing);
        if (std::string(what) != "empty") {
            EXPECT_EQ(d._preview_table->rowCount(), 2);  // the loaded bet's lines
            EXPECT_EQ(o.odds_text(0), "40");
        } else {
            EXPECT_EQ(d._preview_table->rowCount(), 0);
        }
        d.hide();
    }
}

TEST(BetEditDialog, ParseFailuresShowAMessageRowAndOddsAreNotCarriedFromIt) {
    EditOwner o;
    o.open();
    BetEditDialog& d = *o.dlg;
    o.server.reply("POST", "parse_bet.php", testdouble::Reply::fail("无法识别"));
    d._content->setPlainText(QStringLiteral("乱码"));
    d._parse_timer->stop();
    d._do_parse_preview();
    o.settle();
    EXPECT_EQ(d._preview_table->rowCount(), 1);
    EXPECT_EQ(d._preview_table->columnSpan(0, 0), 7);
    EXPECT_EQ(d._preview_table->item(0, 0)->text(), QStringLiteral("无法识别"));
    EXPECT_TRUE(d._summary->text().isEmpty());
    // A save now sends no detail odds at all.
    QTest::mouseClick(d._btn_save, Qt::LeftButton);
    o.settle();
    ASSERT_EQ(o.saves(), 1u);
    // A message row is not a bet line, so the key is absent altogether; a table without rows gives
    // [] instead, as the next test shows.
    EXPECT_FALSE(last_save_body(o).contains("detail_odds"));
    EXPECT_FALSE(d.isVisible());
}

TEST(BetEditDialog, ReparsedRowsCarryOddsByLineInOrderWithNullIds) {
    BetEditDialog d;
    d.show();
    const Json two_equal =
        Json::array({detail_line("01", 40, 11), detail_line("01", 41, 12), detail_line("02", 45, 13)});
    d.set_customers(Json::array({{{"id", 7}, {"name", "甲"}}}));
    d.load_bet(1, QStringLiteral("x"), 7, {}, {}, two_equal);
    Json parsed = Json::array({detail_line("01", 0), detail_line("03", 0), detail_line("01", 0), detail_line("01", 0)});
    // Without odds of their own, whatever the parsed lines show was carried over.
    for (auto& l : parsed) l.erase("odds");
    d.set_parse_callback([parsed](const QString&) { return Json{{"success", true}, {"parsed_data", parsed}}; });
    d._do_parse_preview();
    ASSERT_TRUE(pump_until([&] { return !d._parsing; }));
    QStringList odds;
    for (int r = 0; r < d._preview_table->rowCount(); ++r) odds << d._preview_table->item(r, 6)->text();
    // The stored 01 lines hand over 40 and 41 in their order, one each, so the third 01 stays
    // empty. 03 has no stored line to match, and the 45 of 02 is not used.
    EXPECT_EQ(odds, (QStringList{"40", "", "41", ""}));
    const auto collected = d._collect_detail_odds();
    ASSERT_TRUE(collected);
    // Parsed lines are not stored yet, so their id is null; an empty odds cell is sent as null and
    // not as 0.
    EXPECT_EQ(collected->joined(), (Json::array({{{"id", nullptr}, {"odds", 40.0}},
                                        {{"id", nullptr}, {"odds", nullptr}},
                                        {{"id", nullptr}, {"odds", 41.0}},
                                        {{"id", nullptr}, {"odds", nullptr}}})));
    // Stored lines keep their ids; an empty table gives [].
    d.load_bet(1, QStringLiteral("x"), 7, {}, {}, two_equal);
    EXPECT_EQ(d._collect_detail_odds()->joined().at(2), (Json{{"id", 13}, {"odds", 45.0}}));
    d.load_bet(1, QStringLiteral("x"), 7, {}, {}, Json::array());
    EXPECT_EQ(d._collect_detail_odds()->joined(), Json::array());
}

// A re-parse of more lines than the table shows: the odds typed or stored
// go over to equal lines by their key, those of the lines not shown too, and
// a save sends every parsed line's odds in order.
TEST(BetEditDialog, AReparseOfMoreLinesThanShownCarriesAndSavesTheOddsOfEveryLine) {
    EditOwner o;
    // The texts expected below name 150 lines with 50 not shown, so they hold for a ROWS_SHOWN of
    // 100 and have to change with it.
    const int n = int(reply_bounds::ROWS_SHOWN) + 50;
    Json stored = Json::array();
    QStringList reversed;
    for (int i = 0; i < n; ++i) {
        const QString number = QString::number(i + 1).rightJustified(3, QLatin1Char('0'));
        // Odds run 40 to 44 in cycles of five, so a line matched to its neighbour's odds is
        // noticed. The temporary std::string lives to the end of the statement, which keeps the
        // c_str() valid.
        stored.push_back(detail_line(number.toStdString().c_str(), 40 + i % 5, 5000 + i));
        reversed.prepend(number);
    }
    o.open();
    BetEditDialog& d = *o.dlg;
    d.load_bet(o.bet_id, QStringLiteral("香港 特码 01,02 各10"), 7, {}, {}, stored);
    ASSERT_EQ(d._preview_table->rowCount(), int(reply_bounds::ROWS_SHOWN));
    EXPECT_EQ(d._rest_note->text(), QStringLiteral("另有 50 项未显示"));

    // The double parses one line per number, here last number first.
    const QString text = QStringLiteral("香港 特码 ") + reversed.join(QLatin1Char(',')) + QStringLiteral(" 各10");
    d._content->setPlainText(text);
    ASSERT_TRUE(pump_until([&] { return o.parse_calls == 1 && !d._parsing; }, std::chrono::seconds(10)));
    EXPECT_EQ(d._summary->text(), QStringLiteral("共处理 150 条下单记录，总计金额：¥1500.00"));
    ASSERT_EQ(d._preview_table->rowCount(), int(reply_bounds::ROWS_SHOWN));
    EXPECT_EQ(d._preview_table->item(0, 2)->text(), QStringLiteral("150"));
    EXPECT_EQ(d._rest_note->text(), QStringLiteral("另有 50 项未显示"));
    Json expected = Json::array();
    for (int j = 0; j < n; ++j) expected.push_back({{"id", nullptr}, {"odds", 40.0 + (n - 1 - j) % 5}});
    EXPECT_EQ(d._collect_detail_odds()->joined(), expected);

    QTest::mouseClick(d._btn_save, Qt::LeftButton);
    o.settle();
    ASSERT_EQ(o.saves(), 1u);
    EXPECT_EQ(last_save_body(o)["detail_odds"], expected);
    EXPECT_EQ(last_save_body(o)["new_content"], text.toStdString());
}

// ---- odds -----------------------------------------------------------------------

TEST(BetEditDialog, AnOddsEditSavesOnceAndKeepsTheDialogOpen) {
    EditOwner o;
    o.open();
    o.commit_odds(0, QStringLiteral("47.50"));
    o.settle();
    EXPECT_EQ(o.odds_text(0), "47.5");
    ASSERT_EQ(o.saves(), 1u);  // delivered twice (delegate and editor), saved once
    const long long id1 = FakeBetsModel::detail_id(o.bet_id, 1), id2 = FakeBetsModel::detail_id(o.bet_id, 2);
    // One edit sends the odds of every line: the untouched 45 goes along with the new 47.5.
    EXPECT_EQ(last_save_body(o)["detail_odds"],
              (Json::array({{{"id", id1}, {"odds", 47.5}}, {{"id", id2}, {"odds", 45.0}}})));
    EXPECT_TRUE(o.dlg->isVisible());
    EXPECT_EQ(o.dlg->_summary->text(), QStringLiteral("赔率已保存"));
    EXPECT_EQ(o.model.orders().at(0).parsed_data.at(0)["odds"], 47.5);
    EXPECT_EQ(o.refreshes, 1);
    EXPECT_FALSE(o.dlg->keep_open_after_save);

    // Re-typing the value the cell showed saves nothing; clearing sends null.
    o.commit_odds(0, QStringLiteral("47.5"));
    o.settle();
    EXPECT_EQ(o.saves(), 1u);
    o.commit_odds(1, QString());
    o.settle();
    ASSERT_EQ(o.saves(), 2u);
    EXPECT_EQ(last_save_body(o)["detail_odds"][1], (Json{{"id", id2}, {"odds", nullptr}}));
    EXPECT_TRUE(o.model.orders().at(0).parsed_data.at(1)["odds"].is_null());
}

TEST(BetEditDialog, InvalidOddsAreRestoredAndWarned) {
    EditOwner o;
    o.open();
    // inf is greater than 0 and 1e999 exceeds the range of a double, so a test for > 0 alone would
    // not do; the value must be finite as well.
    for (const char* bad : {"abc", "0", "-3", "inf", "nan", "1e999"}) {
        SCOPED_TRACE(bad);
        EventLog log;
        o.commit_odds(0, QString::fromLatin1(bad));
        o.settle();
        EXPECT_EQ(o.odds_text(0), "40");
        EXPECT_EQ(log.tips(), QStringList{INVALID_TIP});
        EXPECT_EQ(o.saves(), 0u);
    }
    // A cell holding invalid text stops the save button too.
    o.table()->item(1, 6)->setText(QStringLiteral("inf"));
    EventLog log;
    QTest::mouseClick(o.dlg->_btn_save, Qt::LeftButton);
    o.settle();
    EXPECT_EQ(log.tips(), QStringList{INVALID_TIP});
    EXPECT_EQ(o.saves(), 0u);
}

TEST(BetEditDialog, SaveChecksComeInOrder) {
    EditOwner o;
    o.open();
    o.dlg->set_customers(o.customers);  // back to "请选择用户"
    o.dlg->_content->clear();
    o.dlg->_parse_timer->stop();
    EventLog log;
    QTest::mouseClick(o.dlg->_btn_save, Qt::LeftButton);
    o.dlg->_content->setPlainText(QStringLiteral("香港 特码 01 各10"));
    o.dlg->_parse_timer->stop();
    QTest::mouseClick(o.dlg->_btn_save, Qt::LeftButton);
    o.settle();
    // With text and customer both missing only the text is reported; the customer comes up on the
    // second click, once there is text.
    EXPECT_EQ(log.tips(), (QStringList{"tip:提示|请输入下单内容", "tip:提示|请选择所属用户"}));
    EXPECT_EQ(o.saves(), 0u);
}

TEST(BetEditDialog, AnEditDuringASlowSaveIsSavedAfterwardsOnlyWhileVisible) {
    EditOwner o;
    o.open();
    // The first save is slow.
    o.server.on("POST", "update_bet.php", [&o](const testdouble::RecordedRequest& r) {
        // The model takes the change at once and only the answer is held back. The request being
        // served is already counted, so a count of 1 means the first save.
        testdouble::Reply rep = o.model.serve(r);
        if (o.server.request_count("update_bet.php") == 1) rep.delay_before_headers = std::chrono::milliseconds(400);
        return rep;
    });
    o.commit_odds(0, QStringLiteral("50"));
    ASSERT_TRUE(pump_until([&] { return o.dlg->_saving; }));
    o.commit_odds(1, QStringLiteral("60"));  // during the save: waits
    pump_for(std::chrono::milliseconds(50));
    // The second edit does not start a save beside the running one; it is only noted and sent when
    // that one ends.
    EXPECT_TRUE(o.dlg->_odds_save_pending);
    o.settle();
    // The second save starts after the first has ended, so idle workers alone could mean the gap
    // between the two; the count is waited for as well.
    ASSERT_TRUE(pump_until([&] { return o.saves() == 2 && api_worker::live_worker_count() == 0; }));
    o.settle();
    EXPECT_EQ(o.saves(), 2u);
    EXPECT_EQ(last_save_body(o)["detail_odds"][1]["odds"], 60.0);
    EXPECT_TRUE(o.dlg->isVisible());

    // Hidden meanwhile: not saved.
    o.server.clear_requests();
    o.server.on("POST", "update_bet.php", [&o](const testdouble::RecordedRequest& r) {
        testdouble::Reply rep = o.model.serve(r);
        rep.delay_before_headers = std::chrono::milliseconds(300);
        return rep;
    });
    o.commit_odds(0, QStringLiteral("51"));
    ASSERT_TRUE(pump_until([&] { return o.dlg->_saving; }));
    o.commit_odds(1, QStringLiteral("61"));
    pump_for(std::chrono::milliseconds(30));
    o.dlg->hide();
    o.settle();
    // The save under way at the hide is the one counted; the waiting edit of 61 goes with the
    // hide.
    EXPECT_EQ(o.saves(), 1u);
}

// An odds save normally ends with a note in the summary and a save of the form with closing the
// dialog. Neither may reach a bet opened meanwhile, so the answer has to be matched to the bet it
// was sent for.
TEST(BetEditDialog, ASaveAnswersOnlyTheBetItSaved) {
    struct Case {
        const char* name;
        bool odds_save;  // else the whole form with "保存修改"
    } cases[] = {{"an odds save", true}, {"a save of the form", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditOwner o;
        const long long second = o.model.seed(7, "香港 特码 01,02 各10", Json::array({detail_line("01", 30), detail_line("02", 35)}));
        o.open();
        // Holding the request fixes the order without timing: the answer cannot come before
        // unhold().
        o.server.hold("update_bet.php");
        if (c.odds_save)
            o.commit_odds(0, QStringLiteral("47"));
        else
            QTest::mouseClick(o.dlg->_btn_save, Qt::LeftButton);
        ASSERT_TRUE(pump_until([&] { return o.server.held_count("update_bet.php") == 1; }));
        ASSERT_TRUE(o.dlg->_saving);
        // Another bet is opened while the first one's save runs.
        o.open(second);
        EXPECT_FALSE(o.dlg->_saving) << "the second bet is not the one being saved";
        EXPECT_TRUE(o.dlg->_btn_save->isEnabled());
        const QString summary = o.dlg->_summary->text();
        o.server.unhold("update_bet.php");
        o.settle();
        EXPECT_EQ(o.saves(), 1u);
        EXPECT_EQ(last_save_body(o)["raw_id"], o.bet_id);
        EXPECT_TRUE(o.dlg->isVisible()) << "the first save's answer does not close the second bet";
        EXPECT_EQ(o.dlg->_bet_id, second);
        EXPECT_EQ(o.dlg->_summary->text(), summary) << "nothing of the first save is written under the second";
        EXPECT_FALSE(o.dlg->_saving);
        EXPECT_TRUE(o.dlg->_btn_save->isEnabled());
    }
}

TEST(BetEditDialog, AReparseDueDuringAnOddsSaveRunsAfterIt) {
    EditOwner o;
    o.open();
    // Three numbers typed; the odds of a shown line are changed before the re-parse is due.
    o.dlg->_content->setPlainText(QStringLiteral("香港 特码 01,02,03 各10"));
    ASSERT_TRUE(o.dlg->_parse_timer->isActive());
    o.server.hold("update_bet.php");
    o.commit_odds(0, QStringLiteral("47"));
    ASSERT_TRUE(pump_until([&] { return o.server.held_count("update_bet.php") == 1; }));
    const int parses = o.parse_calls.load();
    // The re-parse falls due while the save runs.
    o.dlg->_parse_timer->stop();
    // With the timer stopped this call is the only request for the parse. While the save runs it
    // may neither start nor be forgotten, hence parses + 1 once the save has ended.
    o.dlg->_do_parse_preview();
    pump_for(std::chrono::milliseconds(30));
    EXPECT_EQ(o.parse_calls.load(), parses) << "not while the save runs";
    o.server.unhold("update_bet.php");
    o.settle();
    EXPECT_EQ(o.parse_calls.load(), parses + 1) << "run once the save has ended";
    // Two lines were loaded and the new text gives three, so this row count proves the re-parse
    // reached the table; row 2, edited next, exists only because of it.
    ASSERT_EQ(o.table()->rowCount(), 3);
    // The next odds edit sends the lines of the new text, which have no ids yet.
    o.commit_odds(2, QStringLiteral("44"));
    o.settle();
    ASSERT_EQ(o.saves(), 2u);
    EXPECT_EQ(last_save_body(o)["new_content"], "香港 特码 01,02,03 各10");
    const Json sent = last_save_body(o)["detail_odds"];
    ASSERT_EQ(sent.size(), 3u);
    for (const Json& l : sent) EXPECT_TRUE(l["id"].is_null()) << sent.dump();
    EXPECT_EQ(sent[2]["odds"], 44.0);
}

TEST(BetEditDialog, CancelWithAnOpenEditorSavesNothing) {
    EditOwner o;
    o.open();
    ASSERT_NE(o.type_odds(0, QStringLiteral("55")), nullptr);
    // Through the window, as the platform delivers them (enter, press, release).
    QWindow* win = o.dlg->windowHandle();
    const QPoint at = o.dlg->_btn_cancel->mapTo(o.dlg.data(), o.dlg->_btn_cancel->rect().center());
    // Moving from a far corner onto the button makes Qt send the enter event; underMouse()
    // confirms it.
    QTest::mouseMove(win, QPoint(5, 5));
    QTest::mouseMove(win, at);
    EXPECT_TRUE(o.dlg->_btn_cancel->underMouse());
    // The press takes the focus from the editor, which commits 55 and queues a save, while the
    // click of the button counts only at the release. The queued save therefore runs in between
    // and has to see that cancelling has begun.
    QTest::mousePress(win, Qt::LeftButton, {}, at);
    pump_for(std::chrono::milliseconds(20));  // the editor's end and its deferred save run here
    QTest::mouseRelease(win, Qt::LeftButton, {}, at);
    o.settle();
    EXPECT_FALSE(o.dlg->isVisible());
    EXPECT_EQ(o.saves(), 0u);
}

TEST(BetEditDialog, DestroyedWithAnOpenOddsEditorSavesNothing) {
    EditOwner o;
    o.open();
    ASSERT_NE(o.type_odds(0, QStringLiteral("66")), nullptr);
    // Destroying the dialog takes the open editor with it; its end must not be taken as a commit
    // that starts a save.
    delete o.dlg.data();
    o.settle();
    EXPECT_EQ(o.saves(), 0u);
}

TEST(BetEditDialog, TheSameChangeOnTheNextBetIsSaved) {
    EditOwner o;
    o.open();
    o.commit_odds(0, QStringLiteral("50"));
    o.settle();
    ASSERT_EQ(o.saves(), 1u);
    const long long other =
        o.model.seed(7, "香港 特码 01,02 各10", Json::array({detail_line("01", 40), detail_line("02", 45)}));
    o.dlg->hide();
    o.open(other);
    // Same row and same value as on the first bet. What keeps an edit delivered twice from being
    // saved twice must not see this as a repeat, so it has to start afresh with each bet.
    o.commit_odds(0, QStringLiteral("50"));
    o.settle();
    ASSERT_EQ(o.saves(), 2u);
    EXPECT_EQ(last_save_body(o)["raw_id"], other);
}

}  // namespace
