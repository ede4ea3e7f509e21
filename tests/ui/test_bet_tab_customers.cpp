// The buyer and supplier panel of the bet-entry screen and its customer
// maintenance, against the customer model of the double.
#include "tests/ui/support_bet_tab.h"

#include "services/customer_service.h"
#include "services/outbox_worker.h"
#include "tests/support/test_clock.h"

#include <QContextMenuEvent>
#include <QDate>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>

// Every test here works on one fixed day, whatever the hour it runs at.
static const testsupport::WallClockAt kFixedClock;

using namespace testsupport;

namespace {

using Json = nlohmann::ordered_json;

// Seeds two buyers and two suppliers before each test. The list shows the newest customer first,
// so the buyers come up as 乙, 甲 and the suppliers as 丁, 丙. A plain load selects row 0, which is
// why many tests pick 甲 on row 1: a kept selection then can't be mistaken for the default one.
class CustomerPanel : public BetTabTest {
protected:
    void SetUp() override {
        BetTabTest::SetUp();
        jia_ = model_.seed("甲");
        yi_ = model_.seed("乙");
        bing_ = model_.seed("丙", "supplier");
        ding_ = model_.seed("丁", "supplier");
    }
    // Whatever a test wants in the start-up list has to be seeded in the model before this call.
    // The load also selects the first row, so 乙 is the current customer when it returns.
    BetTab& loaded() {
        BetTab& tab = make_tab();
        load(tab);
        return tab;
    }
    // Index 0 is the buyers' tab and 1 the suppliers'. A real mouse click is sent, so the switch
    // runs through the tab bar's own signals as it does for a user.
    void click_type(BetTab& tab, int index) {
        QTabBar* bar = tab.tab_customer_type->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }
    // The row must exist and be in view, because the click goes to the centre of its visible
    // rectangle.
    void click_row(BetTab& tab, int row) {
        QTest::mouseClick(tab.customer_list->viewport(), Qt::LeftButton, {},
                          tab.customer_list->visualItemRect(tab.customer_list->item(row)).center());
    }
    // Opens the list's menu at `pos` and returns its entries as (text, enabled);
    // `choose` (when not empty) is triggered, else the menu is dismissed.
    // `while_open` runs while the menu is up, before the entry is chosen.
    std::vector<std::pair<QString, bool>> menu_at(BetTab& tab, QPoint pos, const QString& choose = {},
                                                  const std::function<void()>& while_open = {}) {
        std::vector<std::pair<QString, bool>> entries;
        // Queued before the event is sent: the menu runs its own event loop inside sendEvent
        // below, and a timer firing in that loop is what reaches the open menu. The entries are
        // therefore filled in by the time sendEvent returns.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) {
                ADD_FAILURE() << "no menu";
                return;
            }
            // Runs with the menu already built, so a test can change the customer list between the
            // right click and the choice.
            if (while_open) while_open();
            QAction* pick = nullptr;
            for (QAction* a : menu->actions()) {
                entries.emplace_back(a->text(), a->isEnabled());
                // If no entry has the wanted text, `pick` stays null and the menu is closed with
                // nothing triggered. The test then fails on the missing effect, not here.
                if (a->text() == choose) pick = a;
            }
            if (pick) {
                // The entry is made active and confirmed with Return, so it is triggered by the
                // menu's own key handling, which also closes the menu.
                menu->setActiveAction(pick);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                // Without this the menu's loop would keep running and sendEvent would not return.
                menu->close();
            }
        });
        // The event carries the point twice: in viewport coordinates, which decide the row that
        // was hit, and in screen coordinates.
        QContextMenuEvent ev(QContextMenuEvent::Mouse, pos, tab.customer_list->viewport()->mapToGlobal(pos));
        QApplication::sendEvent(tab.customer_list->viewport(), &ev);
        return entries;
    }
    // Gives the centre of a row in viewport coordinates, as menu_at expects. It is worked out from
    // the current layout, so take a new point after the list has changed.
    QPoint row_point(BetTab& tab, int row) { return tab.customer_list->visualItemRect(tab.customer_list->item(row)).center(); }

    long long jia_ = 0, yi_ = 0, bing_ = 0, ding_ = 0;
};

// ---- switching, cache, remembered selection ----

TEST_F(CustomerPanel, SwitchLoadsSuppliersOnceThenCachedListsComeBackWithTheirSelection) {
    BetTab& tab = loaded();
    // Picks the second row on purpose: when the buyers come back from the cache, row 1 proves that
    // the selection was remembered, since a fresh load would give row 0.
    click_row(tab, 1);
    ASSERT_EQ(tab.selected_customer_name, QStringLiteral("甲"));
    click_type(tab, 1);
    EXPECT_EQ(tab.label_list_title->text(), QStringLiteral("上家列表"));
    EXPECT_EQ(rows(tab), (QStringList{"乙", "甲"}));  // until the reply comes
    EXPECT_EQ(tab.selected_customer_id, jia_);
    ASSERT_TRUE(pump_until([&] { return rows(tab) == QStringList{"丁", "丙"}; }));
    // No supplier has been remembered yet, so the first of the list is taken.
    EXPECT_EQ(tab.selected_customer_id, ding_);
    EXPECT_TRUE(status_has(QStringLiteral("已选择上家 丁")));
    EXPECT_EQ(tab.label_customer_badge->text(), QStringLiteral("[丁]"));

    // Counted after both lists have been loaded once, so any further request means that a switch
    // went past the cache.
    const std::size_t requests = server_.request_count("customers.php");
    click_type(tab, 0);
    EXPECT_EQ(rows(tab), (QStringList{"乙", "甲"}));
    EXPECT_EQ(tab.selected_customer_id, jia_);
    EXPECT_EQ(tab.customer_list->currentRow(), 1);
    click_type(tab, 1);
    EXPECT_EQ(tab.selected_customer_id, ding_);
    // A short wait gives a stray request time to reach the server before the counts are compared.
    pump_for(std::chrono::milliseconds(30));
    EXPECT_EQ(server_.request_count("customers.php"), requests);  // both from the cache
}

TEST_F(CustomerPanel, AReloadKeepsTheSelectedCustomerWhileListedAndAnEmptyListSelectsNobody) {
    BetTab& tab = loaded();
    // 甲 is chosen because it is not the first row. Falling back to the first customer after the
    // reload would show up as a wrong id.
    ASSERT_TRUE(tab._select_customer_by_id(jia_));
    const std::size_t said = statuses_.size();
    // A new buyer on top: 甲's row moves, 甲 stays selected, nothing more is said.
    model_.seed("戊");
    // The data cache is emptied so that the reload reads the model as it is now, with 戊 in it.
    data_cache::cache_invalidate();
    tab.refresh_customers(true, {});
    ASSERT_TRUE(pump_until([&] { return rows(tab).size() == 3; }));
    EXPECT_EQ(tab.selected_customer_id, jia_);
    EXPECT_EQ(tab.customer_list->currentItem()->text(), QStringLiteral("甲"));
    EXPECT_EQ(tab.label_customer_badge->text(), QStringLiteral("[甲]"));
    EXPECT_EQ(statuses_.size(), said);
    // Gone from the list: the first is selected.
    tab.customers().delete_customer(jia_, QStringLiteral("buyer"));
    data_cache::cache_invalidate();
    tab.refresh_customers(true, {});
    ASSERT_TRUE(pump_until([&] { return rows(tab).size() == 2; }));
    // 戊 and 乙 are left and the deleted 甲 was the selected one, so the selection falls back to the
    // top row instead of staying on an id that is no longer listed.
    EXPECT_EQ(tab.selected_customer_id, tab._customer_ids.front());
    // An empty list clears the id and the badge and switches off undo and the text field, since
    // there is nobody to bet for.
    tab._apply_customers_list(Json::array());
    EXPECT_FALSE(tab.selected_customer_id);
    EXPECT_EQ(tab.label_customer_badge->text(), QString());
    EXPECT_FALSE(tab.btn_undo_bet->isEnabled());
    EXPECT_FALSE(tab.content_text->isEnabled());
    // The key stays in the map with an empty value. Erasing it would make at() throw here.
    EXPECT_FALSE(tab._customer_selection.at("buyer"));
    // A remembered id that is gone, or one that is no number, selects the first.
    const Json list = Json::array({Json{{"id", 7}, {"name", "七"}}, Json{{"id", 9}, {"name", "九"}}});
    // Id 8 lies between the two listed ids and matches neither, so 7, the first, is taken. The
    // text "abc" below ends the same way, while the text "9" is read as a number and finds the
    // second customer.
    tab._apply_customers_list(list, 8);
    EXPECT_EQ(tab.selected_customer_id, 7);
    tab._apply_customers_list(list, "abc");
    EXPECT_EQ(tab.selected_customer_id, 7);
    tab._apply_customers_list(list, "9");
    EXPECT_EQ(tab.selected_customer_id, 9);
}

TEST_F(CustomerPanel, ABadgeShowsMarkupAsText) {
    // Seeded last and so listed first, which makes the load itself select this customer and put
    // the name on the badge.
    model_.seed("<b>粗</b>");
    BetTab& tab = loaded();
    EXPECT_EQ(tab.label_customer_badge->text(), QStringLiteral("[<b>粗</b>]"));
    // A QLabel left on its automatic format would take this name for rich text and show a bold
    // word without the tags.
    EXPECT_EQ(tab.label_customer_badge->textFormat(), Qt::PlainText);
}

// ---- replies that come late ----

TEST_F(CustomerPanel, ABuyersReplyArrivingAfterTheSwitchIsNeverShownAsSuppliers) {
    BetTab& tab = loaded();
    data_cache::cache_invalidate();
    // The delay applies to buyers' lists alone, so the suppliers' request, sent later, is answered
    // first.
    model_.delay_next("GET", std::chrono::milliseconds(500), "buyer");
    tab.refresh_customers(true, {});  // the buyers' list, held back
    click_type(tab, 1);               // the suppliers' list comes first
    ASSERT_TRUE(pump_until([&] { return rows(tab) == QStringList{"丁", "丙"}; }));
    // Lets the held-back buyers' reply come in and be handled. Checking the rows sooner would
    // prove nothing, as the late reply could still replace them.
    drain();
    pump_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rows(tab), (QStringList{"丁", "丙"}));
    EXPECT_EQ(tab.selected_customer_id, ding_);
    ASSERT_EQ(tab._customer_list_cache.at("supplier").size(), 2u);
    EXPECT_EQ((*tab._customer_list_cache.at("supplier")[0])["id"], ding_);
    EXPECT_EQ((*tab._customer_list_cache.at("buyer")[0])["id"], yi_);  // filed under its own type
    // The late reply was stored although it was not shown, so switching back finds the buyers
    // ready.
    click_type(tab, 0);
    EXPECT_EQ(rows(tab), (QStringList{"乙", "甲"}));
}

TEST_F(CustomerPanel, AnOlderLoadOfTheSameTypeIsDroppedButStillDone) {
    BetTab& tab = loaded();
    data_cache::cache_invalidate();
    model_.delay_next("GET", std::chrono::milliseconds(500), "buyer");
    int done = 0;
    tab.refresh_customers(true, [&] { ++done; });  // sees 乙 and 甲 only
    // Gives the older request time to reach the server before 戊 is seeded. Its delayed answer then
    // lacks 戊, and showing it would be noticed in the rows below.
    pump_for(std::chrono::milliseconds(50));
    model_.seed("戊");
    data_cache::cache_invalidate();
    tab.refresh_customers(true, [&] { ++done; });
    // Both callbacks have to run, also the one whose list is thrown away. Otherwise `done` would
    // stop at 1 and whoever waits for that load would wait for good.
    ASSERT_TRUE(pump_until([&] { return done == 2; }));
    EXPECT_EQ(rows(tab), (QStringList{"戊", "乙", "甲"}));
    EXPECT_EQ(tab.selected_customer_id, yi_) << "the customer selected before stays selected";
    EXPECT_EQ(server_.request_count("customers.php"), 3u) << "the start-up list, the older load, then the newer";
}

TEST_F(CustomerPanel, AFailedLoadKeepsWhatWasShownAndSaysSoOnce) {
    BetTab& tab = loaded();
    // Moves the selection off the first row, so the check after the failure can tell a kept
    // selection from a reset one.
    click_row(tab, 1);
    data_cache::cache_invalidate();
    model_.fail_lists(1, true);
    int done = 0;
    tab.refresh_customers(true, [&] { ++done; });
    // The callback runs after a failed load too, so a caller can go on whatever the outcome.
    ASSERT_TRUE(pump_until([&] { return done == 1; }));
    EXPECT_EQ(rows(tab), (QStringList{"乙", "甲"}));
    EXPECT_EQ(tab.selected_customer_id, jia_);
    EXPECT_TRUE(tip_text().contains(QStringLiteral("加载失败")));
    EXPECT_TRUE(tip_text().contains(QStringLiteral("列表暂不可用")));
}

// ---- automatic selection from a split message ----

TEST_F(CustomerPanel, KnownCustomersOfASplitMessageAreSelected) {
    BetTab& tab = make_tab();
    // The list is applied directly, without a server load. Its ids are 11, 7 and 9 in row order,
    // and the cases below refer to them.
    tab._apply_customers_list(Json::array({Json{{"id", 11}, {"name", "乙"}}, Json{{"id", 7}, {"name", "甲"}},
                                           Json{{"id", 9}, {"name", "丙"}}}));
    // The arguments are Json and not plain types, so that a case can pass a null id, an id as text
    // or one that is no number.
    auto seg = [](Json name, Json found, Json id) {
        return Json{{"customer_name", name}, {"customer_found", found}, {"customer_id", id}};
    };
    // Each case names the selection before the call, the segments of the message, the status text
    // expected back and the selection afterwards. Keep the selected ids among 11, 7 and 9, as the
    // loop asserts that the first selection succeeds.
    struct Case {
        const char* name;
        long long selected_before;
        Json segments;
        // Empty means that nothing was selected automatically and there is nothing to report.
        std::optional<QString> text;
        long long selected_after;
    } cases[] = {
        {"two known, one twice", 11,
         Json::array({seg("甲", true, 7), seg("甲", true, 7), seg("丙", true, 9)}),
         QStringLiteral("已自动选择买家 甲（共识别 2 位已有买家）"), 7},
        {"one known", 11, Json::array({seg("甲", true, 7), seg("戊", false, nullptr)}),
         QStringLiteral("已自动选择买家 甲"), 7},
        {"the selected one is among them", 9, Json::array({seg("甲", true, 7), seg("丙", true, 9)}), std::nullopt, 9},
        {"waiting, zero, unknown, no name, no number", 11,
         Json::array({seg("新", true, -5), seg("零", true, 0), seg("戊", false, 7), seg("", true, 7), seg("字", true, "x")}),
         std::nullopt, 11},
        {"first found is not in the list", 11, Json::array({seg("外", true, 99), seg("甲", true, 7)}), std::nullopt, 11},
        {"id as text", 11, Json::array({seg("丙", true, "9")}), QStringLiteral("已自动选择买家 丙"), 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one tab, so the selection is set anew for each and the order of the
        // cases doesn't matter.
        ASSERT_TRUE(tab._select_customer_by_id(c.selected_before));
        // In the first case 甲 appears twice and 丙 once: that counts as 2 customers, and the first
        // one, 7, is selected. With 9 selected before, 丙 is among those found, so the choice stays
        // although 甲 comes first. When the first one found is 99, which is not listed, the search
        // stops there and 甲 is not tried in its place.
        const auto text = tab._auto_select_found_customers_from_multi(Json{{"has_multi_customers", true}, {"segments", c.segments}});
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(tab.selected_customer_id, c.selected_after);
    }
    // No parsed message at all gives no text either.
    EXPECT_EQ(tab._auto_select_found_customers_from_multi(std::nullopt), std::nullopt);
}

TEST_F(CustomerPanel, SelectingTheSelectedCustomerByIdOnlyScrolls) {
    BetTab& tab = loaded();
    statuses_.clear();
    // 乙 is already selected by the load, so the call succeeds without a new status text.
    EXPECT_TRUE(tab._select_customer_by_id(yi_));
    EXPECT_TRUE(statuses_.empty());
    EXPECT_TRUE(tab._select_customer_by_id(jia_, QStringLiteral("自定")));
    EXPECT_EQ(statuses_, (std::vector<QString>{QStringLiteral("自定")}));  // its own text instead of "已选择"
    // Null, text that is no number and an unlisted id are all refused. Unlike a list reload, this
    // call does not fall back to the first row.
    EXPECT_FALSE(tab._select_customer_by_id(nullptr));
    EXPECT_FALSE(tab._select_customer_by_id("x"));
    EXPECT_FALSE(tab._select_customer_by_id(12345));
}

// ---- menu ----

TEST_F(CustomerPanel, TheMenuOffersEveryEntryOnARowAndOnlyAdditionBesideTheRows) {
    BetTab& tab = loaded();
    // Clears the texts of the start-up load, so that the one for 甲 checked below has to come from
    // the right click.
    statuses_.clear();
    const auto entries = menu_at(tab, row_point(tab, 1));
    const std::vector<QString> texts = {"新增买家", "修改名称", "赔率设置", "查看当天订单", "此买家风险监控",
                                        "清空此买家今日记录", "清空此买家全部记录", "删除此买家"};
    ASSERT_EQ(entries.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(entries[i].first, texts[i]);
    for (const auto& e : entries) EXPECT_TRUE(e.second) << e.first.toStdString();
    // The row was made current first, with its status text, although the menu was dismissed.
    EXPECT_EQ(tab.selected_customer_id, jia_);
    EXPECT_TRUE(status_has(QStringLiteral("已选择买家 甲")));

    // Five pixels above the lower edge of the viewport, well below the two rows, so the point hits
    // no item.
    const QPoint beside(10, tab.customer_list->viewport()->height() - 5);
    const auto only = menu_at(tab, beside);
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].first, QStringLiteral("新增买家"));
    EXPECT_EQ(tab.selected_customer_id, jia_);

    // Until the suppliers arrive the rows are buyers: no row action under the supplier label.
    model_.delay_next("GET", std::chrono::milliseconds(300), "supplier");
    click_type(tab, 1);
    EXPECT_EQ(rows(tab), (QStringList{"乙", "甲"}));
    EXPECT_EQ(tab._customer_record_at_row(0), nullptr);
    const auto waiting = menu_at(tab, row_point(tab, 0));
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].first, QStringLiteral("新增上家"));
    // Waiting for the supplier's id, and not just for the rows, makes sure that the reply has been
    // applied and row actions are offered again.
    ASSERT_TRUE(pump_until([&] { return tab.selected_customer_id == ding_; }));
    EXPECT_EQ(menu_at(tab, row_point(tab, 0)).back().first, QStringLiteral("删除此上家"));
}

TEST_F(CustomerPanel, TheRiskEntryOpensTheMonitorForThatCustomerAlone) {
    BetTab& tab = loaded();
    menu_at(tab, row_point(tab, 1), QStringLiteral("此买家风险监控"));
    ASSERT_TRUE(tab._risk_monitor_popup);
    EXPECT_TRUE(tab._risk_monitor_popup->isVisible());
    EXPECT_EQ(tab.selected_customer_id, jia_);
    // The button is off while the monitor is visible and comes back once it is hidden, however the
    // monitor was opened.
    EXPECT_FALSE(tab.btn_risk_monitor->isEnabled());
    tab._risk_monitor_popup->hide();
    EXPECT_TRUE(tab.btn_risk_monitor->isEnabled());
    drain();
}

// ---- maintenance without a local store ----

TEST_F(CustomerPanel, DeletionAsksThenReloadsAndTellsTheOtherScreens) {
    BetTab& tab = loaded();
    ModalAnswers modal;
    // Answers are queued before the question appears and used in order: the first deletion is
    // cancelled, the second confirmed.
    modal.click(QStringLiteral("取消"));
    menu_at(tab, row_point(tab, 1), QStringLiteral("删除此买家"));
    drain();
    // The one request taken off is the start-up list, so a cancelled question has sent neither a
    // deletion nor a reload.
    EXPECT_EQ(server_.request_count("customers.php") - 1, 0u);  // only the start-up list
    modal.click(QStringLiteral("确定"));
    menu_at(tab, row_point(tab, 1), QStringLiteral("删除此买家"));
    ASSERT_TRUE(pump_until([&] { return rows(tab) == QStringList{"乙"}; }));
    drain();
    ASSERT_EQ(modal.seen.size(), 2u);
    EXPECT_TRUE(modal.seen[1].contains(QStringLiteral("确定删除买家「甲」？\n如有下单记录将无法删除。")));
    EXPECT_EQ(model_.rows().count(jia_), 0u);
    EXPECT_TRUE(status_has(QStringLiteral("已删除买家 甲")));
    // One notice for two tries: the cancelled deletion told the other screens nothing.
    EXPECT_EQ(changed_, (std::vector<QString>{QStringLiteral("bet")}));
    // The right click had selected 甲, so after its deletion the selection moves to 乙, the customer
    // that remains.
    EXPECT_EQ(tab.selected_customer_id, yi_);
}

TEST_F(CustomerPanel, ARefusedDeletionKeepsTheListAndSaysWhy) {
    // Refusal is set for 乙, which is on row 0, the row deleted below.
    model_.refuse_delete(yi_);
    BetTab& tab = loaded();
    ModalAnswers modal;
    modal.click(QStringLiteral("确定"));
    tab._delete_customer_at_row(0);
    drain();
    EXPECT_EQ(rows(tab), (QStringList{"乙", "甲"}));
    EXPECT_TRUE(tip_text().contains(QStringLiteral("删除失败")));
    EXPECT_TRUE(tip_text().contains(QStringLiteral("无法删除")));
    EXPECT_TRUE(changed_.empty());
    // A row without a customer asks nothing (an unplanned panel would fail here).
    tab._delete_customer_at_row(5);
    tab._clear_customer_records_at_row(-1, true);
}

TEST_F(CustomerPanel, TheRecordHeldAcrossTheQuestionIsTheOneDeletedAfterAReload) {
    BetTab& tab = loaded();
    ModalAnswers modal;
    // This handler runs while the question is open. It swaps the list for a single stranger with
    // id 500 before confirming, so row 1 no longer exists when the answer comes back.
    modal.push([&](QDialog* d) {
        // While the question waits, a reload replaces the list.
        tab._apply_customers_list(Json::array({Json{{"id", 500}, {"name", "别人"}}}));
        QTest::mouseClick(button_with_text(d, QStringLiteral("确定")), Qt::LeftButton);
    });
    tab._delete_customer_at_row(1);  // 甲
    drain();
    const auto deletes = server_.requests("customers.php");
    long long deleted = 0;
    // Looks for the id that was really sent. It has to be 甲's, taken when the question was asked;
    // looking the row up again after the answer would not find that customer.
    for (const auto& r : deletes)
        if (r.method == "DELETE") deleted = r.json().at("id");
    EXPECT_EQ(deleted, jia_);
}

TEST_F(CustomerPanel, ClearingSendsTheScopeAndTheDayOfTheAnswer) {
    BetTab& tab = loaded();
    ModalAnswers modal;
    // Three answers for three questions: clearing today, clearing everything, and the clearing at
    // the end that the server fails.
    modal.click(QStringLiteral("确定"));
    modal.click(QStringLiteral("确定"));
    modal.click(QStringLiteral("确定"));
    tab._clear_customer_records_at_row(1, true);
    drain();
    tab._clear_customer_records_at_row(1, false);
    drain();
    const auto clearings = model_.clearings();
    ASSERT_EQ(clearings.size(), 2u);
    EXPECT_EQ(clearings[0].customer_id, jia_);
    EXPECT_EQ(clearings[0].scope, "today");
    // Clearing today sends the scope together with the day, while clearing everything leaves both
    // fields empty, as the next two checks show.
    EXPECT_EQ(clearings[0].date, wall_clock::today().toString("yyyy-MM-dd").toStdString());
    EXPECT_EQ(clearings[1].scope, "");
    EXPECT_EQ(clearings[1].date, "");
    EXPECT_TRUE(modal.seen[0].contains(QStringLiteral("确定清空买家「甲」的今日下注与结算记录？\n此操作不可恢复！")));
    EXPECT_TRUE(modal.seen[1].contains(QStringLiteral("确定清空买家「甲」的所有下注与结算记录？\n此操作不可恢复！")));
    EXPECT_TRUE(status_has(QStringLiteral("已清空今日记录")));
    EXPECT_TRUE(status_has(QStringLiteral("已清空全部记录")));
    EXPECT_TRUE(tip_text().contains(QStringLiteral("操作成功")));
    EXPECT_TRUE(changed_.empty());  // records, not customers
    model_.fail_clears(1);
    tab._clear_customer_records_at_row(1, true);
    drain();
    EXPECT_TRUE(tip_text().contains(QStringLiteral("清空失败")));
}

TEST_F(CustomerPanel, AnEditChangesTheHeldRecordTheRowTheIndexAndTheBadge) {
    BetTab& tab = loaded();
    click_row(tab, 1);
    // Taken before the edit and looked at again after it, to show that the list goes on using the
    // same record.
    const BetTab::Record held = tab._customer_record_at_row(1);
    // The name index is asked for before the edit, so the later checks show that an index already
    // in use drops the old name and gains the new one.
    ASSERT_TRUE(tab._customer_name_map()->count(QStringLiteral("甲")));
    tab._on_customer_edited(jia_, QStringLiteral("甲二"), QStringLiteral("138"));
    drain();
    EXPECT_EQ(model_.rows().at(jia_)["name"], "甲二");
    EXPECT_EQ(model_.rows().at(jia_)["phone"], "138");
    EXPECT_EQ((*held)["name"], "甲二");  // the record itself, not a copy
    EXPECT_EQ(tab.customer_list->item(1)->text(), QStringLiteral("甲二"));
    EXPECT_EQ(tab.selected_customer_name, QStringLiteral("甲二"));
    EXPECT_EQ(tab.label_customer_badge->text(), QStringLiteral("[甲二]"));
    EXPECT_FALSE(tab._customer_name_map()->count(QStringLiteral("甲")));
    // The index goes from the name to the customer type and then to the record, so a buyer and a
    // supplier can share a name.
    EXPECT_EQ((*tab._customer_name_map()->at(QStringLiteral("甲二")).at(QStringLiteral("buyer")))["id"], jia_);
    EXPECT_TRUE(status_has(QStringLiteral("已更新买家 甲二")));
    EXPECT_TRUE(tip_text().contains(QStringLiteral("客户「甲二」信息已更新")));
    EXPECT_EQ(changed_, (std::vector<QString>{QStringLiteral("bet")}));
    // The model has no customer 4242, so saving fails. The count of notices staying at 1 shows
    // that a failed edit isn't announced.
    tab._on_customer_edited(4242, QStringLiteral("无"), QString());
    drain();
    EXPECT_TRUE(tip_text().contains(QStringLiteral("保存失败")));
    EXPECT_EQ(changed_.size(), 1u);
}

// ---- with a local store ----

class CustomerPanelStore : public CustomerPanel {
protected:
    // The store is opened after the base has seeded its customers and before a test builds its
    // tab, so the tab works with the store from its first load.
    void SetUp() override {
        CustomerPanel::SetUp();
        local_store::open_store(QStringLiteral("t9_u5"));
        ASSERT_TRUE(customer_service::_local_store_open());
        outbox_worker::set_status_handler([this](const QString& s) { outbox_status_.push_back(s); }, nullptr);
    }
    // The worker is reset first and then loses its handler. The handler captures this fixture and
    // must not be called once the fixture is gone.
    void TearDown() override {
        outbox_worker::_reset_for_tests();
        outbox_worker::set_status_handler({}, nullptr);
        CustomerPanel::TearDown();
    }
    bool outbox_said(const QString& part) const {
        for (const auto& s : outbox_status_)
            if (s.contains(part)) return true;
        return false;
    }
    std::vector<QString> outbox_status_;
};

TEST_F(CustomerPanelStore, AnOfflineAdditionIsSelectedAtOnceAndDeliveredLater) {
    BetTab& tab = loaded();
    // The count is far above the number of tries made here, so creation keeps failing until it is
    // set back to 0 below.
    model_.fail_creates(1000);  // the server cannot be reached for creations
    tab._on_add_customer_submitted(QStringLiteral("新客"), QStringLiteral("139"));
    // (The mirror lists by id, newest first, so the waiting customer's negative id sorts last.)
    ASSERT_TRUE(pump_until([&] { return rows(tab).contains(QStringLiteral("新客")); }));
    // Checked with ASSERT because the next line dereferences the id.
    ASSERT_TRUE(tab.selected_customer_id);
    // A customer the server hasn't confirmed yet has a negative id, which tells it apart from the
    // server's own.
    EXPECT_LT(*tab.selected_customer_id, 0);
    EXPECT_EQ(tab.selected_customer_name, QStringLiteral("新客"));
    EXPECT_TRUE(tab.content_text->isEnabled());
    EXPECT_TRUE(tab.btn_paste->isEnabled());
    EXPECT_TRUE(status_has(QStringLiteral("已添加买家 新客")));
    EXPECT_EQ(changed_, (std::vector<QString>{QStringLiteral("bet")}));
    outbox_worker::kick_outbox_async(nullptr);
    // Waits for the outbox to report a finished run with 0 successes. Lifting the failure earlier
    // could let this first run deliver the customer.
    ASSERT_TRUE(pump_until([&] { return outbox_said(QStringLiteral("写入完成：成功 0，")); }));
    outbox_worker::_reset_for_tests();
    EXPECT_TRUE(model_.ids_named("新客").empty());
    model_.fail_creates(0);
    outbox_worker::kick_outbox_async(nullptr);
    ASSERT_TRUE(pump_until([&] { return !model_.ids_named("新客").empty(); }));
    outbox_worker::_reset_for_tests();
    // Exactly one: the failed tries before must not leave a second customer behind.
    EXPECT_EQ(model_.ids_named("新客").size(), 1u);
}

TEST_F(CustomerPanelStore, AQueuedDeletionThatTheServerRefusesShowsAsAConflict) {
    model_.refuse_delete(jia_);
    BetTab& tab = loaded();
    ModalAnswers modal;
    modal.click(QStringLiteral("确定"));
    tab._delete_customer_at_row(1);
    // With a store the deletion is reported as done as soon as it is queued, before the server has
    // had a say. The refusal turns up later, when the outbox is sent.
    ASSERT_TRUE(pump_until([&] { return status_has(QStringLiteral("已删除买家 甲")); }));
    EXPECT_EQ(model_.rows().count(jia_), 1u);  // success at once, the server not asked yet
    outbox_worker::kick_outbox_async(nullptr);
    ASSERT_TRUE(pump_until([&] { return outbox_said(QStringLiteral("已拒绝 1 条")); }));
    // The refused customer is still on the server, although the panel has already reported the
    // deletion.
    EXPECT_EQ(model_.rows().count(jia_), 1u);
}

}  // namespace

TEST_F(CustomerPanel, AListReplyWhileTheMenuIsOpenLeavesItsEntriesOnTheCustomerRightClicked) {
    BetTab& tab = loaded();
    ASSERT_EQ(rows(tab), (QStringList{"乙", "甲"}));
    ModalAnswers modal;
    modal.click(QStringLiteral("确定"));
    // 甲 right-clicked; while the menu is open a reload puts a new buyer on top, so 甲's row moves.
    menu_at(tab, row_point(tab, 1), QStringLiteral("删除此买家"), [&] {
        model_.seed("戊");
        data_cache::cache_invalidate();
        tab.refresh_customers(true, {});
        // A failed ASSERT leaves just this lambda, so menu_at still goes on to answer the menu.
        ASSERT_TRUE(pump_until([&] { return rows(tab).size() == 3; }));
    });
    drain();
    ASSERT_EQ(modal.seen.size(), 1u);
    // The rows are now 戊, 乙, 甲, so the row clicked belongs to 乙. The question still names 甲
    // because the entry is tied to the customer and not to the row number.
    EXPECT_TRUE(modal.seen[0].contains(QStringLiteral("确定删除买家「甲」？"))) << modal.seen[0].toStdString();
    EXPECT_EQ(model_.rows().count(jia_), 0u);
    EXPECT_EQ(model_.rows().count(yi_), 1u);

    // Right-clicked, then gone before the entry is chosen: nothing is asked or sent.
    const std::size_t requests = server_.request_count("customers.php");
    // The row is looked up by id, since the reload and the deletion above have moved 乙 from where
    // it started.
    const int row_of_yi = static_cast<int>(std::find(tab._customer_ids.begin(), tab._customer_ids.end(), yi_) -
                                           tab._customer_ids.begin());
    menu_at(tab, row_point(tab, row_of_yi), QStringLiteral("删除此买家"), [&] {
        // The list now holds a single stranger, 700, so the customer of the open menu can no
        // longer be found when the entry is chosen.
        tab._apply_customers_list(Json::array({Json{{"id", 700}, {"name", "别人"}}}));
    });
    drain();
    EXPECT_EQ(modal.seen.size(), 1u) << "no question about another customer";
    EXPECT_EQ(server_.request_count("customers.php"), requests);
}
