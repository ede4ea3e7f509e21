// The edit flow of a stored bet, run by both of its kinds of host: the
// records tab (pop-up over the main window, refresh keeps the bet selected)
// and a floating panel standing in for a customer's bets of a day (pop-up
// over the panel itself, refresh counted). Against the bets double.
#include <QComboBox>
#include <QPlainTextEdit>

#include "services/bet_service.h"
#include "services/customer_service.h"
#include "services/reply_bounds.h"
#include "services/results_service.h"
#include "tests/ui/support_bet_edit.h"
#include "tests/ui/support_records.h"
#include "ui/tabs/bet_popups/bet_edit_dialog.h"
#include "ui/panels/floating_panel.h"
#include "ui/tabs/records/stored_bet_edit_flow.h"

using namespace testsupport;

namespace {

// A pop-up that lists bets and hosts the flow the way a customer's bets of a
// day does: services of its own, the pop-up parented on itself.
class PanelHost : public FloatingPanel {
public:
    // `statuses` is only borrowed: the status callback keeps the pointer and appends through it,
    // so the list has to outlive the panel.
    explicit PanelHost(QWidget* parent, QStringList* statuses) : FloatingPanel(parent) {
        resize(700, 500);
        stored_bet_edit_flow::Host h;
        // Both the widget and the window are the panel itself, which is why the pop-up's parent is
        // the panel and not the main window.
        h.widget = this;
        h.window = [this] { return static_cast<QWidget*>(this); };
        h.bets = std::make_shared<bet_service::BetService>();
        h.customers = std::make_shared<customer_service::CustomerService>();
        h.results = std::make_shared<ResultsService>();
        h.on_status = [statuses](const QString& s) { *statuses << s; };
        // The bet id is ignored, since a plain count is enough to show that one save refreshes
        // once.
        h.refresh = [this](long long) { ++refreshes; };
        // The host description is moved into the flow, so every field has to be set above this
        // line.
        flow = new StoredBetEditFlow(std::move(h));
    }
    // Until the first opening succeeds there is no pop-up, and the list then holds one null
    // pointer.
    QList<QWidget*> _owned_tool_windows() const override { return {flow->_edit_popup.data()}; }
    StoredBetEditFlow* flow = nullptr;
    int refreshes = 0;
};

// The parameter picks the host, so each test body runs once per host and has to hold for both; the
// helpers below hide the difference.
class EditFlow : public RecordsTest, public ::testing::WithParamInterface<std::string> {
protected:
    bool records() const { return GetParam() == "records"; }
    // The records tab is built in both runs; the panel run adds its own host on top of it.
    void make_host() {
        BetsTab& tab = make_tab();
        if (!records()) {
            panel_ = new PanelHost(window_.get(), &statuses_);
            panel_->show_centered(window_.get());
        }
        // Taken last, so that list requests made while the tab was being built do not count as
        // refreshes.
        lists_at_start_ = list_requests().size();
        (void)tab;
    }
    // `raw` stands for the text of the list row, which the flow falls back on when the server's
    // text is empty.
    void edit(long long id, const QString& raw) {
        if (records())
            tab_->_on_edit(id, raw);
        else
            panel_->flow->_on_edit(id, raw);
    }
    // Null until an opening has succeeded, so check it before use.
    BetEditDialog* popup() const { return records() ? tab_->_edit_popup() : panel_->flow->_edit_popup.data(); }
    // The cast gives both branches a common type; the window then converts to QWidget* as well.
    QWidget* expected_parent() const { return records() ? window_.get() : static_cast<QWidget*>(panel_); }
    // The tab has no counter, so each list request since make_host() counts as one refresh; the
    // panel counts its callback instead.
    int refreshes() const {
        return records() ? static_cast<int>(list_requests().size() - lists_at_start_) : panel_->refreshes;
    }
    // A failed ASSERT leaves only this helper, not the calling test, which carries on with its own
    // checks.
    void save() {
        ASSERT_NE(popup(), nullptr);
        QTest::mouseClick(popup()->_btn_save, Qt::LeftButton);
        settle();
    }

    PanelHost* panel_ = nullptr;
    std::size_t lists_at_start_ = 0;
};

TEST_P(EditFlow, OnePopupServesEveryOpeningAndEachSaveSendsOneRequestAndRefreshesOnce) {
    const long long a = seed(zhang_, "香港 特码 01 各10");
    const long long b = seed(li_, "澳门 特码 02 各20", 20, "澳门");
    make_host();

    edit(a, QStringLiteral("row text"));
    settle();
    // A QPointer turns null if the pop-up is destroyed, so the later comparison with popup()
    // proves that the same object was kept and refilled.
    QPointer<BetEditDialog> first = popup();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->parentWidget(), expected_parent());
    EXPECT_EQ(first->_bet_id, a);
    EXPECT_EQ(first->_content->toPlainText(), QStringLiteral("香港 特码 01 各10"));
    EXPECT_EQ(first->_customer_combo->count(), 3);
    EXPECT_EQ(first->_customer_combo->currentText(), QStringLiteral("[买家] 张三"));
    const auto raw_reqs = server_.requests("get_raw_content.php");
    ASSERT_EQ(raw_reqs.size(), 1u);
    EXPECT_EQ(param_of(raw_reqs[0], "raw_id"), QString::number(a));
    // No type filter is sent, because the choice has to offer both kinds of customer: 张三 is listed
    // as 买家 and 李四 as 上家.
    EXPECT_EQ(param_of(server_.requests("customers.php").back(), "customer_type"), QStringLiteral("<absent>"));
    EXPECT_EQ(param_of(server_.requests("customers.php").back(), "sort"), QStringLiteral("id_desc"));

    // The second opening refills the same pop-up, customer choice included.
    customers_.seed("王五", "buyer");
    // Drops the cached customer list so that the next opening asks again; the count below then
    // goes from 3 to 4 with 王五.
    customer_service::CustomerService().invalidate_cache();
    edit(b, QString());
    settle();
    EXPECT_EQ(popup(), first.data());
    EXPECT_EQ(first->_bet_id, b);
    EXPECT_EQ(first->_content->toPlainText(), QStringLiteral("澳门 特码 02 各20"));
    EXPECT_EQ(first->_customer_combo->count(), 4);
    EXPECT_EQ(first->_customer_combo->currentText(), QStringLiteral("[上家] 李四"));

    save();
    EXPECT_EQ(server_.request_count("update_bet.php"), 1u);
    EXPECT_EQ(server_.requests("update_bet.php")[0].json()["raw_id"], b);
    // Both openings lie before this check, so it also shows that opening a bet refreshes nothing.
    EXPECT_EQ(refreshes(), 1);
    EXPECT_FALSE(first->isVisible());
    EXPECT_TRUE(statuses_.contains(QStringLiteral("已修改订单 #%1：订单已修改").arg(b)));
    EXPECT_TRUE(tips().contains(QStringLiteral("tip:修改成功|订单已修改")));
    if (records()) {
        // The saved bet is selected again with its lines loaded anew.
        EXPECT_EQ(tab_->_bet_id_at_row(tab_->bets_table->currentRow()), b);
        EXPECT_EQ(tab_->detail_table->rowCount(), 1);
    }
}

TEST_P(EditFlow, AnEmptyServerTextFallsBackToTheRowsTextAndAnUnknownCustomerIsAddedAsBuyer) {
    const long long a = seed(zhang_, "香港 特码 01 各10");
    make_host();
    // Customer 321 is not among the seeded ones and the reply names no type, so the entry has to
    // be built from the id and name alone.
    server_.reply("GET", "get_raw_content.php",
                  testdouble::Reply::ok({{"raw_content", ""}, {"customer_id", 321}, {"customer_name", "新客"}}));
    edit(a, QStringLiteral("列表里的文本"));
    settle();
    ASSERT_NE(popup(), nullptr);
    EXPECT_EQ(popup()->_content->toPlainText(), QStringLiteral("列表里的文本"));
    EXPECT_EQ(popup()->_customer_combo->currentText(), QStringLiteral("[买家] 新客"));
}

TEST_P(EditFlow, AnUnreachableServerWarnsAndOpensNothing) {
    const long long a = seed(zhang_, "香港 特码 01 各10");
    make_host();
    // Without this reset the new session would be constructed first and the old one destroyed
    // after it, running the old teardown over the new setup.
    session_.reset();
    session_ = std::make_unique<ServiceSession>(
        "http://127.0.0.1:" + std::to_string(testdouble::unused_local_port()) + "/api/desktop", "tok");
    edit(a, QString());
    settle();
    EXPECT_EQ(popup(), nullptr);
    ASSERT_EQ(tips().size(), 1);
    EXPECT_TRUE(tips()[0].startsWith(QStringLiteral("tip:错误|"))) << tips()[0].toStdString();
}

TEST_P(EditFlow, OfTwoQuickOpeningsTheLaterOneStaysWhenTheEarlierAnswersLast) {
    const long long a = seed(zhang_, "香港 特码 01 各10");
    const long long b = seed(li_, "澳门 特码 02 各20", 20, "澳门");
    make_host();
    // Only the request for `a` is held back, so the reply for `b` comes first although it was
    // asked second.
    model_.delay_next("get_raw_content.php", std::chrono::milliseconds(400), "raw_id=" + std::to_string(a));
    edit(a, QString());
    edit(b, QString());
    ASSERT_TRUE(pump_until([&] { return popup() != nullptr; }));
    // The pop-up is already there with `b`; the late answer for `a` has to come in before the
    // checks, or they would prove nothing about it.
    settle();
    EXPECT_EQ(server_.request_count("get_raw_content.php"), 2u);
    EXPECT_EQ(popup()->_bet_id, b);
    EXPECT_EQ(popup()->_content->toPlainText(), QStringLiteral("澳门 特码 02 各20"));
}

// A bet of more lines than the pop-up shows: every save (an odds change,
// "保存修改") sends the odds of every line in line order, the lines not
// shown with the odds and ids they were read with, and the stored text.
TEST_P(EditFlow, ASaveOfABetLongerThanThePopupShowsSendsTheOddsOfEveryLine) {
    const int lines = int(reply_bounds::ROWS_SHOWN) + 150;
    Json stored = Json::array();
    for (int i = 0; i < lines; ++i) {
        Json l = records_line(std::to_string(i + 1).c_str());
        // Neighbouring lines get different odds, so a shifted or swapped line shows up: i = 0
        // gives 30, i = 1 gives 31.5, i = 8 gives 38 and i = 9 gives 30.5.
        l["odds"] = 30 + i % 9 + 0.5 * (i % 2);
        stored.push_back(l);
    }
    const std::string content = "香港 特码 1-250 各10";
    const long long id = model_.seed(zhang_, content, stored);
    make_host();
    edit(id, QString());
    settle();
    BetEditDialog* p = popup();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->_preview_table->rowCount(), int(reply_bounds::ROWS_SHOWN));
    EXPECT_TRUE(p->_rest_note->isVisible());
    EXPECT_EQ(p->_rest_note->text(), QStringLiteral("另有 150 项未显示"));
    // The full list a save has to send, hidden lines included; detail ids count from 1 while `i`
    // counts from 0.
    Json expected = Json::array();
    for (int i = 0; i < lines; ++i)
        expected.push_back({{"id", testdouble::FakeBetsModel::detail_id(id, i + 1)}, {"odds", stored[i]["odds"]}});
    // Looks the order up afresh on each call and returns a copy, so every check sees the state
    // after the latest save.
    auto order = [&] {
        for (const testdouble::BookedOrder& o : model_.orders())
            if (o.id == id) return o;
        return testdouble::BookedOrder{};
    };

    // An odds change on a shown line is saved at once, with every other line's odds.
    QLineEdit* editor = type_odds_into(p->_preview_table, 0, QStringLiteral("55"));
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Return);
    pump_for(std::chrono::milliseconds(30));
    settle();
    // Only the first line changes; all other entries keep the odds they were seeded with.
    expected[0]["odds"] = 55.0;
    EXPECT_EQ(order().edit_count, 1);
    EXPECT_EQ(order().last_detail_odds, expected);

    // Nothing was edited since the odds change, so this second save has to send the same odds
    // again.
    save();
    EXPECT_EQ(order().edit_count, 2);
    EXPECT_EQ(order().last_detail_odds, expected);
    const Json body = server_.requests("update_bet.php").back().json();
    EXPECT_EQ(body["new_content"], content);
    EXPECT_EQ(body["customer_id"], zhang_);
}

// `refreshes` and `resettlements` are the increases one case causes, not running totals.
struct SaveCase {
    const char* name;
    bool settled;        // the draw is settled: the save asks about re-settling
    bool agree;          // the answer to that question
    bool refused;        // the server refuses the save
    int refreshes;
    std::size_t resettlements;
    const char* tip;
};

TEST_P(EditFlow, TheRefreshStepRunsOncePerSuccessfulSaveWhateverTheResettlementDoes) {
    const SaveCase cases[] = {
        {"plain save", false, false, false, 1, 0, "tip:修改成功|订单已修改"},
        {"re-settled", true, true, false, 1, 1, "tip:重新结算成功|已重新结算 1 单"},
        {"re-settlement declined", true, false, false, 1, 0, "tip:修改成功|订单已修改"},
        {"refused save", false, false, true, 0, 0, "tip:修改失败|不能修改"},
    };
    // One host and one pop-up serve all cases, so the counters are compared with their values from
    // before each save.
    make_host();
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        const long long id = seed(zhang_, "香港 特码 01 各10");
        if (c.settled) model_.mark_settled(id);
        if (c.refused) server_.reply("POST", "update_bet.php", testdouble::Reply::fail("不能修改"));
        // The plain and the declined case expect the same tip, so one left over from an earlier
        // case could hide a missing one.
        events_->events.clear();
        events_->answer_questions(c.agree);
        const int refreshed = refreshes();
        const std::size_t resettled = model_.resettlements().size();
        edit(id, QString());
        settle();
        save();
        EXPECT_EQ(refreshes() - refreshed, c.refreshes);
        EXPECT_EQ(model_.resettlements().size() - resettled, c.resettlements);
        EXPECT_TRUE(tips().contains(QString::fromUtf8(c.tip))) << tips().join(QStringLiteral(", ")).toStdString();
        // A refused save leaves the pop-up open with the user's input; a successful one closes it,
        // even when re-settling is declined.
        EXPECT_EQ(popup()->isVisible(), c.refused);
        if (c.refused) {
            popup()->hide();
            testdouble::FakeBetsModel* m = &model_;
            // Puts the bets double back in charge of this endpoint, since the fixed refusal would
            // otherwise answer the saves of any case added after this one.
            server_.on("POST", "update_bet.php", [m](const testdouble::RecordedRequest& r) { return m->serve(r); });
        }
    }
}

// The value doubles as the test name suffix, so it may hold only letters, digits and underscores;
// records() compares against the exact text "records".
INSTANTIATE_TEST_SUITE_P(BothHosts, EditFlow, ::testing::Values("records", "panel"),
                         [](const auto& info) { return info.param; });

}  // namespace
