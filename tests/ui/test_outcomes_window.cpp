// What the clerk is told stays until read, through the real main window
// against the doubles: a direct write whose reply is lost says "…结果未知"
// until the clerk closes it, whatever tips come after, and the list it
// concerns is read again; an order's outcome stays beside later tips; after
// the start-up's loading the status line says what waits or was refused.
//
// TALLIMER_SCREENSHOT_DIR names a folder for the pictures:
//   TALLIMER_SCREENSHOT_DIR=/tmp/shots ./ui_test_outcomes_window
#include "tests/ui/support_main_window.h"

#include "app/atomic_file.h"
#include "app/values.h"
#include "services/data_cache.h"
#include "services/outbox_payloads.h"
#include "services/outbox_worker.h"
#include "services/repository.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_customers_model.h"
#include "tests/support/fake_parse_model.h"
#include "tests/support/test_clock.h"
#include "ui/panels/app_message.h"
#include "ui/panels/floating_message.h"
#include "ui/tabs/bet_entry/bet_tab.h"
#include "ui/tabs/customers/add_customer_dialog.h"
#include "ui/tabs/customers/customer_list_panel.h"
#include "ui/tabs/customers/customer_odds_dialog.h"
#include "ui/tabs/customers/customers_tab.h"
#include "ui/tabs/customers/default_customer_odds_dialog.h"
#include "ui/tabs/customers/edit_customer_dialog.h"
#include "ui/tabs/records/bets_tab.h"

#include <QDir>
#include <filesystem>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>

// Every test here works on one fixed day, whatever the hour it runs at.
static const testsupport::WallClockAt kFixedClock;

using namespace testsupport;

namespace {

std::string today() { return wall_clock::today_text().toStdString(); }

void type_into(QWidget* w, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
    }
}

// The visible tips, notices and outcomes, each as "title|message".
std::vector<FloatingTip*> tips_on_screen() {
    std::vector<FloatingTip*> out;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* tip = qobject_cast<FloatingTip*>(top); tip && tip->isVisible() && tip->_title_label) out.push_back(tip);
    return out;
}

FloatingTip* tip_titled(const QString& title) {
    for (FloatingTip* t : tips_on_screen())
        if (t->_title_label->text() == title) return t;
    return nullptr;
}

// The clerk looks away for a while (5 s and more): every tip that hides by
// itself has hidden (its timer fired).
void time_passes() {
    std::vector<QPointer<QTimer>> timers;
    for (FloatingTip* t : tips_on_screen())
        if (t->_timer && t->_timer->isActive()) {
            t->_timer->start(0);
            timers.emplace_back(t->_timer);
        }
    pump_until([&] { return std::all_of(timers.begin(), timers.end(), [](const QPointer<QTimer>& x) { return !x || !x->isActive(); }); });
    QApplication::processEvents();
}

// The window as the clerk sees it, its tips painted where they show.
QImage window_with_tips(QWidget* w) {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QImage shot = w->grab().toImage();
    QPainter p(&shot);
    const QPoint origin = w->frameGeometry().topLeft();
    // The dialogs first: a tip stands above the dialog it belongs to.
    for (const bool tips : {false, true})
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top == w || !top->isVisible()) continue;
            if (tips ? qobject_cast<FloatingTip*>(top) != nullptr : qobject_cast<FloatingPanel*>(top) != nullptr)
                p.drawPixmap(top->frameGeometry().topLeft() - origin, top->grab());
        }
    return shot;
}

class OutcomesWindow : public MainWindowTest {
public:
    void SetUp() override {
        MainWindowTest::SetUp();
        main_tabs::set_factories_for_tests(std::nullopt);  // the program's own tabs
        data_cache::cache_invalidate();
        shots_ = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
        if (!shots_.isEmpty()) QDir().mkpath(shots_);
    }
    void TearDown() override {
        local_store::_set_journal_fault_hook_for_tests(nullptr);
        atomic_file::set_fault_hook_for_tests(nullptr);
        outbox_worker::_reset_for_tests();
        MainWindowTest::TearDown();
        // The double's threads may still serve a request through the models
        // below, which go before the base's server: it stops first.
        server_.stop();
    }
    // The window with no local store: every write goes straight to the server.
    BrindleApp& open() {
        BrindleApp& w = open_window();
        w.resize(1280, 780);
        w.show();
        settle();
        hold_heartbeats();
        pump_for(std::chrono::milliseconds(brindle_app::_QUEUE_NOTICE_MS + 100));
        drain();
        close_all_tips();
        return w;
    }
    static void drain() { ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; })); }
    testdouble::FakeServer& server() { return server_; }
    static void close_all_tips() {
        for (FloatingTip* t : tips_on_screen()) t->hide();
        QApplication::processEvents();
    }
    BetTab* bet_tab() { return dynamic_cast<BetTab*>(window_->bet_tab); }
    CustomersTab* customers_tab() { return dynamic_cast<CustomersTab*>(window_->customers_tab); }
    BetsTab* records_tab() { return dynamic_cast<BetsTab*>(window_->bets_tab); }
    // The records tab shown, its list read.
    BetsTab* records_page(BrindleApp& w) {
        w.tab_widget->setCurrentIndex(w.tab_widget->indexOf(w.bets_tab->widget()));
        BetsTab* tab = records_tab();
        tab->refresh(true);
        EXPECT_TRUE(pump_until([&] { return tab->bets_table->rowCount() > 0; })) << "the order listed";
        drain();
        return tab;
    }
    // An order of 甲's booked on the server.
    long long seed_order() {
        return orders_.seed(customers_.ids_named("甲")[0], "05各10",
                            Json::array({Json{{"lottery_type", "香港"}, {"bet_type", "特码"}, {"bet_data", "05"},
                                              {"amount", 10}, {"total", 10}}}));
    }
    // The write of `method` to `endpoint` is made, and its answer lost on the
    // way back: a gateway's page instead of the endpoint's reply.
    void lose_answers(const std::string& method, const std::string& endpoint) {
        testdouble::Handler made = server_.handler(method, endpoint);
        server_.on(method, endpoint, [made](const testdouble::RecordedRequest& r) {
            (void)made(r);
            return testdouble::Reply::raw(502, "<html>Bad Gateway</html>", "text/html");
        });
    }
    std::size_t reads_of(const std::string& endpoint) const {
        std::size_t n = 0;
        for (const auto& r : server_.requests(endpoint)) n += r.method == "GET";
        return n;
    }
    void save(QWidget* w, const QString& name) {
        if (shots_.isEmpty()) return;
        EXPECT_TRUE(window_with_tips(w).save(shots_ + "/" + name + ".png")) << name.toStdString();
    }
    static QStringList names(const _CustomerListPanel* p) {
        QStringList out;
        for (int r = 0; r < p->table->rowCount(); ++r)
            if (p->table->item(r, 1)) out << p->table->item(r, 1)->text();
        return out;
    }
    static QStringList entry_names(BetTab* tab) {
        QStringList out;
        for (int i = 0; i < tab->customer_list->count(); ++i) out << tab->customer_list->item(i)->text();
        return out;
    }
    static int entry_row(BetTab* tab, const QString& name) { return int(entry_names(tab).indexOf(name)); }
    void answer_yes() {
        modal_.answers.push_back([](QDialog* d) {
            for (QPushButton* b : d->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("确定")) {
                    QTest::mouseClick(b, Qt::LeftButton);
                    return;
                }
            d->reject();
        });
    }
    void select_and_type(BetTab* tab, const QString& customer, const QString& text) {
        if (!customer.isEmpty()) {
            const QList<QListWidgetItem*> found = tab->customer_list->findItems(customer, Qt::MatchExactly);
            ASSERT_EQ(found.size(), 1);
            QTest::mouseClick(tab->customer_list->viewport(), Qt::LeftButton, {},
                              tab->customer_list->visualItemRect(found.front()).center());
        }
        tab->content_text->setFocus();
        tab->content_text->clear();
        // Typed, or pasted where it is more than Latin-1.
        if (text.toLatin1() == text.toUtf8())
            QTest::keyClicks(tab->content_text, text);
        else
            tab->content_text->insertPlainText(text);
        ASSERT_TRUE(pump_until([&] {
            return !tab->_bet_content_parsing && tab->_parse_busy_depth == 0 && api_worker::live_worker_count() == 0 &&
                   !tab->_parse_timer->isActive() && !tab->_parse_immediate_timer->isActive();
        }));
        ASSERT_TRUE(tab->btn_submit->isEnabled());
        window_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        QTest::keyClick(window_.get(), Qt::Key_S, Qt::ControlModifier);
        QApplication::processEvents();
    }

    testdouble::FakeCustomersModel customers_{server_};
    testdouble::FakeParseModel parse_{server_};
    testdouble::FakeBetsModel orders_{server_, today()};
    WindowModalAnswers modal_;
    QString shots_;
};

// A direct write of each screen, its reply lost: what it is titled, the list
// read again (its endpoint) and what that list shows once read.
struct LostWrite {
    const char* name;  // also the case's name in the test's list
    std::string method, endpoint;  // the write
    QString title;
    std::string list;  // the list read again
    std::function<void(OutcomesWindow&, BrindleApp&)> act;
    std::function<bool(OutcomesWindow&, BrindleApp&)> list_shows_it;
    bool direct_only = false;  // never queued, with a local store or without
    // A creation: its form opened again, and the name typed for it.
    std::function<AddCustomerDialog*(OutcomesWindow&, BrindleApp&)> form_again = {};
    QString typed = {};
};

void PrintTo(const LostWrite& c, std::ostream* os) { *os << c.name; }

std::vector<LostWrite> lost_writes() {
    using W = OutcomesWindow;
    const auto customers_page = [](W& t, BrindleApp& w) {
        w.tab_widget->setCurrentIndex(1);
        W::drain();
        return t.customers_tab();
    };
    const auto entry_page = [](W& t, BrindleApp& w) {
        w.tab_widget->setCurrentIndex(0);
        W::drain();
        return t.bet_tab();
    };
    const std::vector<LostWrite> writes = {
        {"customers tab: a creation", "POST", "customers.php", QStringLiteral("添加客户结果未知"), "customers.php",
         [=](W& t, BrindleApp& w) {
             CustomersTab* tab = customers_page(t, w);
             QTest::mouseClick(tab->panel_buyer->btn_new, Qt::LeftButton);
             type_into(tab->_add_popup->edit_name, QStringLiteral("张三"));
             QTest::keyClick(tab->_add_popup->edit_name, Qt::Key_Return);
         },
         [](W& t, BrindleApp&) { return W::names(t.customers_tab()->panel_buyer).contains(QStringLiteral("张三")); },
         false,
         [=](W& t, BrindleApp& w) {
             QTest::mouseClick(customers_page(t, w)->panel_buyer->btn_new, Qt::LeftButton);
             return t.customers_tab()->_add_popup.data();
         },
         QStringLiteral("张三")},
        {"customers tab: a change", "PUT", "customers.php", QStringLiteral("修改客户结果未知"), "customers.php",
         [=](W& t, BrindleApp& w) {
             CustomersTab* tab = customers_page(t, w);
             tab->open_edit_customer(t.customers_.ids_named("甲")[0], QStringLiteral("甲"), QString(), QStringLiteral("buyer"));
             tab->_edit_popup->edit_name->setText(QStringLiteral("甲二"));
             QTest::mouseClick(tab->_edit_popup->btn_save, Qt::LeftButton);
         },
         [](W& t, BrindleApp&) { return W::names(t.customers_tab()->panel_buyer).contains(QStringLiteral("甲二")); }},
        {"customers tab: a deletion", "DELETE", "customers.php", QStringLiteral("删除客户结果未知"), "customers.php",
         [=](W& t, BrindleApp& w) {
             CustomersTab* tab = customers_page(t, w);
             t.answer_yes();
             tab->delete_one(t.customers_.ids_named("甲")[0], QStringLiteral("甲"), QStringLiteral("buyer"));
         },
         [](W& t, BrindleApp&) { return !W::names(t.customers_tab()->panel_buyer).contains(QStringLiteral("甲")); }},
        {"customers tab: a batch deletion", "DELETE", "customers.php", QStringLiteral("批量删除结果未知"), "customers.php",
         [=](W& t, BrindleApp& w) {
             CustomersTab* tab = customers_page(t, w);
             t.answer_yes();
             tab->delete_batch(Json::array({Json{{"id", t.customers_.ids_named("甲")[0]}, {"name", "甲"},
                                                 {"customer_type", "buyer"}}}));
         },
         [](W& t, BrindleApp&) { return !W::names(t.customers_tab()->panel_buyer).contains(QStringLiteral("甲")); }},
        {"bet tab: a creation", "POST", "customers.php", QStringLiteral("添加客户结果未知"), "customers.php",
         [=](W& t, BrindleApp& w) {
             BetTab* tab = entry_page(t, w);
             QTest::mouseClick(tab->btn_new_customer, Qt::LeftButton);
             auto* add = static_cast<AddCustomerDialog*>(tab->_add_customer_popup.data());
             type_into(add->edit_name, QStringLiteral("新人"));
             QTest::mouseClick(add->btn_add, Qt::LeftButton);
         },
         [](W& t, BrindleApp&) { return W::entry_names(t.bet_tab()).contains(QStringLiteral("新人")); },
         false,
         [=](W& t, BrindleApp& w) {
             QTest::mouseClick(entry_page(t, w)->btn_new_customer, Qt::LeftButton);
             return static_cast<AddCustomerDialog*>(t.bet_tab()->_add_customer_popup.data());
         },
         QStringLiteral("新人")},
        {"bet tab: a change", "PUT", "customers.php", QStringLiteral("修改客户结果未知"), "customers.php",
         [=](W& t, BrindleApp& w) {
             BetTab* tab = entry_page(t, w);
             tab->_edit_customer_at_row(W::entry_row(tab, QStringLiteral("甲")));
             auto* edit = static_cast<EditCustomerDialog*>(tab->_edit_customer_popup.data());
             edit->edit_name->setText(QStringLiteral("甲二"));
             QTest::mouseClick(edit->btn_save, Qt::LeftButton);
         },
         [](W& t, BrindleApp&) { return W::entry_names(t.bet_tab()).contains(QStringLiteral("甲二")); }},
        {"bet tab: a deletion", "DELETE", "customers.php", QStringLiteral("删除客户结果未知"), "customers.php",
         [=](W& t, BrindleApp& w) {
             BetTab* tab = entry_page(t, w);
             t.answer_yes();
             tab->_delete_customer_at_row(W::entry_row(tab, QStringLiteral("甲")));
         },
         [](W& t, BrindleApp&) { return !W::entry_names(t.bet_tab()).contains(QStringLiteral("甲")); }},
        {"odds of a customer", "POST", "customer_odds.php", QStringLiteral("保存赔率结果未知"), "customer_odds.php",
         [=](W& t, BrindleApp& w) {
             CustomersTab* tab = customers_page(t, w);
             tab->open_odds(t.customers_.ids_named("甲")[0], QStringLiteral("甲"));
             ASSERT_TRUE(pump_until([&] { return tab->_odds_popup->isVisible() && !tab->_odds_popup->_filling; }));
             W::drain();
             QTest::mouseClick(tab->_odds_popup->btn_save, Qt::LeftButton);
         },
         [](W& t, BrindleApp&) {
             CustomerOddsDialog* d = t.customers_tab()->_odds_popup;
             return d && d->isVisible() && !d->_filling && d->table->rowCount() > 0;
         }},
        {"default odds", "POST", "default_customer_odds.php", QStringLiteral("保存默认赔率结果未知"),
         "default_customer_odds.php",
         [=](W& t, BrindleApp& w) {
             CustomersTab* tab = customers_page(t, w);
             tab->open_default_odds();
             ASSERT_TRUE(pump_until([&] { return tab->_default_odds_popup->isVisible() && !tab->_default_odds_popup->_filling; }));
             W::drain();
             QTest::mouseClick(tab->_default_odds_popup->btn_save, Qt::LeftButton);
         },
         [](W& t, BrindleApp&) {
             DefaultCustomerOddsDialog* d = t.customers_tab()->_default_odds_popup;
             return d && d->isVisible() && !d->_filling && d->table->rowCount() > 0;
         }},
        {"customers tab: clearing the records", "POST", "clear_customer_records.php", QStringLiteral("清空记录结果未知"),
         "customers.php",
         [=](W& t, BrindleApp& w) {
             CustomersTab* tab = customers_page(t, w);
             t.answer_yes();
             tab->clear_records(t.customers_.ids_named("甲")[0], QStringLiteral("甲"), QStringLiteral("buyer"));
         },
         [](W& t, BrindleApp&) {
             return t.customers_.clearings().size() == 1 && W::names(t.customers_tab()->panel_buyer).contains(QStringLiteral("甲"));
         },
         true},
        {"bet tab: clearing the records", "POST", "clear_customer_records.php", QStringLiteral("清空记录结果未知"),
         "bets_list.php",
         [=](W& t, BrindleApp& w) {
             t.seed_order();
             BetTab* tab = entry_page(t, w);
             tab->refresh_recent_bets(true, true, false, {});
             ASSERT_TRUE(pump_until([&] { return tab->table_recent->rowCount() == 1; }));
             W::drain();
             t.answer_yes();
             tab->_clear_customer_records_at_row(W::entry_row(tab, QStringLiteral("甲")), false);
         },
         // The double clears the records but keeps the orders: the list shows them as read.
         [](W& t, BrindleApp&) { return t.customers_.clearings().size() == 1 && t.bet_tab()->table_recent->rowCount() == 1; },
         true},
        {"records tab: an undo", "POST", "undo_bet.php", QStringLiteral("撤销订单结果未知"), "bets_list.php",
         [=](W& t, BrindleApp& w) {
             const long long id = t.seed_order();
             BetsTab* tab = t.records_page(w);
             t.answer_yes();
             tab->_on_undo_row(id);
         },
         [](W& t, BrindleApp&) { return t.records_tab()->bets_table->rowCount() == 0; }, true},
        {"records tab: clearing all data", "POST", "clear_data.php", QStringLiteral("清空业务数据结果未知"), "bets_list.php",
         [=](W& t, BrindleApp& w) {
             t.seed_order();
             BetsTab* tab = t.records_page(w);
             t.answer_yes();
             tab->clear_data({});
         },
         [](W& t, BrindleApp&) { return t.records_tab()->bets_table->rowCount() == 0; }, true},
    };
    return writes;
}

// The writes a local store would queue, and those only ever queued.
std::vector<LostWrite> queued_writes() {
    std::vector<LostWrite> out;
    for (LostWrite& c : lost_writes())
        if (!c.direct_only) out.push_back(std::move(c));
    out.push_back({"bet tab: an undo", "POST", "undo_bet.php", QStringLiteral("撤销订单结果未知"), "bets_list.php",
                   [](OutcomesWindow& t, BrindleApp& w) {
                       const long long id = t.seed_order();
                       w.tab_widget->setCurrentIndex(0);
                       OutcomesWindow::drain();
                       BetTab* tab = t.bet_tab();
                       tab->refresh_recent_bets(true, true, false, {});
                       ASSERT_TRUE(pump_until([&] { return tab->table_recent->rowCount() == 1; }));
                       OutcomesWindow::drain();
                       t.answer_yes();
                       tab->_undo_bet_by_id(id);
                   },
                   {}});
    return out;
}

class LostWriteWindow : public OutcomesWindow, public ::testing::WithParamInterface<LostWrite> {};

}  // namespace

// Whichever screen makes it, a write whose answer is lost stays on screen
// as "…结果未知" after the clerk has looked away and after other tips and
// notices, until the clerk closes it; its list is read again and shows what
// the server holds.
TEST_P(LostWriteWindow, SaysSoUntilClosedAndReadsItsListAgain) {
    const LostWrite& c = GetParam();
    {
        customers_.seed("甲");
        customers_.set_odds(customers_.ids_named("甲")[0], Json::parse(R"([{"type_name": "特码", "odds": 47}])"));
        customers_.set_default_odds(Json::parse(R"([{"type_name": "特码", "odds": 47}])"));
        lose_answers(c.method, c.endpoint);
        BrindleApp& w = open();

        const std::size_t reads = reads_of(c.list);
        c.act(*this, w);
        ASSERT_TRUE(pump_until([&] { return tip_titled(c.title) != nullptr; })) << "the write's outcome";
        drain();
        // With what to check (an undo's own: it can be sent again while the order is there).
        EXPECT_TRUE(tip_titled(c.title)->_message_label->text().contains(QStringLiteral("核对")))
            << tip_titled(c.title)->_message_label->text().toStdString();
        // Its list is read again, past any cache, and shows what the server holds.
        EXPECT_GT(reads_of(c.list), reads);
        EXPECT_TRUE(pump_until([&] { return c.list_shows_it(*this, w); }));
        drain();

        // The clerk looks away; other tips and a notice come and go: it stays.
        time_passes();
        EXPECT_TRUE(tip_titled(c.title)) << "after the tip's time";
        app_message::warning(w.bet_tab->widget(), QStringLiteral("加载失败"), QStringLiteral("网络请求失败"));
        app_message::success(customers_tab(), QStringLiteral("修改成功"), QStringLiteral("客户「乙」信息已更新"));
        app_message::notice(&w, QStringLiteral("warning"), QStringLiteral("本地数据无法保存"), QStringLiteral("磁盘空间不足"));
        FloatingTip* shown = tip_titled(c.title);
        ASSERT_TRUE(shown) << "after other tips";
        const FloatingTip* other = tip_titled(QStringLiteral("修改成功"));
        ASSERT_TRUE(other);
        EXPECT_FALSE(other->frameGeometry().intersects(shown->frameGeometry())) << "a tip shows beside it, not over it";
        save(&w, QStringLiteral("lost_write_%1").arg(QString::fromLatin1(c.name).replace(QRegularExpression("[^a-z]+"), "_")));
        time_passes();
        EXPECT_TRUE(tip_titled(c.title)) << "after those tips' time";

        // The clerk closes the dialog it came from and turns to another tab:
        // unread, it stays over the window.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* panel = qobject_cast<FloatingPanel*>(top); panel && panel->isVisible()) {
                panel->close();
                EXPECT_FALSE(panel->isVisible());
            }
        w.tab_widget->setCurrentIndex(w.tab_widget->currentIndex() == 0 ? 2 : 0);
        pump_for(std::chrono::milliseconds(50));
        shown = tip_titled(c.title);
        ASSERT_TRUE(shown) << "after its dialog closed and another tab shown";
        EXPECT_TRUE(w.frameGeometry().contains(shown->frameGeometry().center())) << "over the window";
        drain();

        // Closed by the clerk, it goes.
        QTest::mouseClick(shown->_close_button, Qt::LeftButton);
        EXPECT_FALSE(tip_titled(c.title));
        close_all_tips();
        drain();

        // What was typed for a creation is still in its form, and sent again
        // as it was it makes no second customer.
        if (c.form_again) {
            AddCustomerDialog* form = c.form_again(*this, w);
            ASSERT_TRUE(form && form->isVisible());
            EXPECT_EQ(form->edit_name->text(), c.typed);
            QTest::mouseClick(form->btn_add, Qt::LeftButton);
            ASSERT_TRUE(pump_until([&] { return tip_titled(c.title) != nullptr; })) << "sent again";
            drain();
            EXPECT_EQ(customers_.ids_named(c.typed.toStdString()).size(), 1u) << "made once";
            close_all_tips();
            drain();
        }
    }
}

namespace {

class UnsureWriteWindow : public OutcomesWindow, public ::testing::WithParamInterface<LostWrite> {};

// A disk that keeps a queued write's record but cannot make it durable,
// seal the store, nor make the record's removal durable: the write stays
// queued, and may still go.
void disk_keeps_it_unsure() {
    local_store::_set_journal_fault_hook_for_tests([](std::string_view stage) {
        if (stage == "sync" || stage == "cut")
            throw std::filesystem::filesystem_error("输入/输出错误", std::make_error_code(std::errc::io_error));
    });
    atomic_file::set_fault_hook_for_tests([](std::string_view stage, const std::filesystem::path& target) {
        if (stage == "write")
            throw std::filesystem::filesystem_error("磁盘已满", target, std::make_error_code(std::errc::no_space_on_device));
    });
}

}  // namespace

// The same writes queued with a local store open, whose enqueue ends unsure:
// each screen titles it as its words say (it stays queued), not as failed.
TEST_P(UnsureWriteWindow, IsTitledAsStillQueuedNotAsFailed) {
    const LostWrite& c = GetParam();
    // A write's own kick only counts: no pass runs behind the test.
    session::Hooks h = session::hooks();
    h.kick_outbox_async = [] {};
    session::set_hooks(h);
    customers_.seed("甲");
    customers_.set_odds(customers_.ids_named("甲")[0], Json::parse(R"([{"type_name": "特码", "odds": 47}])"));
    customers_.set_default_odds(Json::parse(R"([{"type_name": "特码", "odds": 47}])"));
    local_store::open_store(QStringLiteral("t9_u5"));
    BrindleApp& w = open();
    disk_keeps_it_unsure();
    const QString title = c.title.chopped(4) + QStringLiteral("，本地保存未确认");  // "…结果未知" → "…，本地保存未确认"
    c.act(*this, w);
    ASSERT_TRUE(pump_until([&] { return tip_titled(title) != nullptr; }))
        << "the write's words under their own title";
    drain();
    FloatingTip* shown = tip_titled(title);
    EXPECT_EQ(shown->_message_label->text(), QString::fromUtf8(local_store::kMsgMaybeQueued));
    EXPECT_TRUE(shown->_floating_surface->styleSheet().contains(floating_message::_kind_style("warning").accent));
    for (const char* failed : {"错误", "保存失败", "删除失败"}) EXPECT_FALSE(tip_titled(QString::fromUtf8(failed))) << failed;
    // "请勿重新录入": it stays until read, beside later tips.
    time_passes();
    app_message::success(customers_tab(), QStringLiteral("修改成功"), QStringLiteral("客户「乙」信息已更新"));
    time_passes();
    EXPECT_TRUE(tip_titled(title)) << "after the tip's time and a later tip";
    save(&w, QStringLiteral("unsure_write_%1").arg(QString::fromLatin1(c.name).replace(QRegularExpression("[^a-z]+"), "_")));
    local_store::_set_journal_fault_hook_for_tests(nullptr);
    atomic_file::set_fault_hook_for_tests(nullptr);
    close_all_tips();
}

INSTANTIATE_TEST_SUITE_P(EveryQueuedWrite, UnsureWriteWindow, ::testing::ValuesIn(queued_writes()),
                         [](const ::testing::TestParamInfo<LostWrite>& i) {
                             std::string n;
                             for (const char ch : std::string(i.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

INSTANTIATE_TEST_SUITE_P(EveryDirectWrite, LostWriteWindow, ::testing::ValuesIn(lost_writes()),
                         [](const ::testing::TestParamInfo<LostWrite>& i) {
                             std::string n;
                             for (const char ch : std::string(i.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

namespace {

// An order submitted with a double that refuses it, loses its answer, or
// loses the answer of a batch; then a later tip of another kind.
struct OrderCase {
    const char* name;
    QString title;
    std::function<void(OutcomesWindow&)> arrange;
    QString buyer;  // selected before typing ("" for a text naming its buyers)
    QString text;
};

struct LaterTip {
    const char* name;
    QString title;
    std::function<void(OutcomesWindow&, BrindleApp&, BetTab*)> act;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

std::vector<OrderCase> order_cases() {
    return {
        {"a refused order", QStringLiteral("下单失败"),
         [](OutcomesWindow& t) {
             t.server().on("POST", "bets.php", [](const testdouble::RecordedRequest&) {
                 return testdouble::Reply::fail("该号码已停售，拒绝下单", "CONFLICT", 409);
             });
         },
         QStringLiteral("甲"), QStringLiteral("03=7")},
        {"an order whose answer is lost", QStringLiteral("下单结果未知"),
         [](OutcomesWindow& t) { t.lose_answers("POST", "bets.php"); }, QStringLiteral("甲"), QStringLiteral("03=7")},
        {"a batch whose answer is lost", QStringLiteral("多段下单结果未知"),
         [](OutcomesWindow& t) { t.lose_answers("POST", "bets_batch.php"); }, QString(),
         QStringLiteral("甲：03各5\n乙：04各6\n")},
    };
}

class OrderOutcomeWindow : public OutcomesWindow, public ::testing::WithParamInterface<OrderCase> {};

}  // namespace

// An order's outcome stays beside every later tip: the failed reload of the
// recent orders, an odds save's, a customer change's; only the next submit's
// outcome takes its place.
TEST_P(OrderOutcomeWindow, StaysBesideLaterTipsUntilTheNextSubmit) {
    const OrderCase& o = GetParam();
    const std::vector<LaterTip> later = {
        {"the recent orders' failed reload", QStringLiteral("加载失败"),
         [](OutcomesWindow& t, BrindleApp&, BetTab* tab) {
             t.server().reply("GET", "bets_list.php", testdouble::Reply::fail("服务器繁忙"));
             data_cache::cache_invalidate(std::string("bets_list:"));  // the list's copy has aged
             QTest::mouseClick(tab->btn_refresh_recent, Qt::LeftButton);
         }},
        {"an odds save", QStringLiteral("修改成功"),
         [](OutcomesWindow&, BrindleApp&, BetTab* tab) {
             tab->_open_customer_odds_at_row(entry_row(tab, QStringLiteral("甲")));
             auto* odds = static_cast<CustomerOddsDialog*>(tab->_customer_odds_popup.data());
             ASSERT_TRUE(pump_until([&] { return odds->isVisible() && !odds->_filling; }));
             drain();
             QTest::mouseClick(odds->btn_save, Qt::LeftButton);
         }},
        {"a customer's change", QStringLiteral("修改成功"),
         [](OutcomesWindow&, BrindleApp&, BetTab* tab) {
             tab->_edit_customer_at_row(entry_row(tab, QStringLiteral("乙")));
             auto* edit = static_cast<EditCustomerDialog*>(tab->_edit_customer_popup.data());
             edit->edit_name->setText(QStringLiteral("乙二"));
             QTest::mouseClick(edit->btn_save, Qt::LeftButton);
         }},
    };
    {
        customers_.seed("甲");
        customers_.seed("乙");
        customers_.set_odds(customers_.ids_named("甲")[0], Json::parse(R"([{"type_name": "特码", "odds": 47}])"));
        o.arrange(*this);
        BrindleApp& w = open();
        BetTab* tab = bet_tab();
        ASSERT_TRUE(tab);
        ASSERT_TRUE(pump_until([&] { return tab->customer_list->count() == 2; }));
        select_and_type(tab, o.buyer, o.text);
        ASSERT_TRUE(pump_until([&] { return tip_titled(o.title) != nullptr; })) << "the order's outcome";
        drain();
        for (const LaterTip& l : later) {
            SCOPED_TRACE(l.name);
            l.act(*this, w, tab);
            EXPECT_TRUE(pump_until([&] { return tip_titled(l.title) != nullptr; })) << "the later tip shows";
            drain();
            EXPECT_TRUE(tip_titled(o.title)) << "beside it, the order's outcome";
            time_passes();
            EXPECT_TRUE(tip_titled(o.title)) << "after the later tip's time";
        }
        save(&w, QStringLiteral("order_outcome_%1").arg(QString::fromLatin1(o.name).replace(QRegularExpression("[^a-z]+"), "_")));
        // The next submit's outcome takes its place.
        server_.on("POST", "bets.php", [this](const testdouble::RecordedRequest& r) { return orders_.serve(r); });
        select_and_type(tab, QStringLiteral("甲"), QStringLiteral("05=2"));
        EXPECT_TRUE(pump_until([&] { return tip_titled(QStringLiteral("成功")) != nullptr; }));
        EXPECT_FALSE(tip_titled(o.title)) << "replaced by the next submit's";
        drain();
        close_all_tips();
    }
}

INSTANTIATE_TEST_SUITE_P(EachOutcome, OrderOutcomeWindow, ::testing::ValuesIn(order_cases()),
                         [](const ::testing::TestParamInfo<OrderCase>& i) {
                             std::string n;
                             for (const char ch : std::string(i.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

// With a refused order waiting from the last session, the status line names
// it once the start-up's loading ends, whether the loads end before the
// queue's notice (the session's first pass said it meanwhile) or after it.
class StartUpWindow : public OutcomesWindow, public ::testing::WithParamInterface<bool> {};

TEST_P(StartUpWindow, AfterItsLoadingTheStatusLineNamesTheRefusedOrder) {
    struct Case {
        bool loads_end_first;
    } c{GetParam()};
    {
        main_tabs::set_factories_for_tests(double_factories(log_));
        log_.hold_startup = true;
        const long long jia = customers_.seed("甲");
        local_store::open_store(QStringLiteral("t9_u5"));
        const auto order = [&](const char* text) {
            repository::BetSubmitRequest r;
            r.customer_id = jia;
            r.customer_name = "甲";
            r.bet_content = text;
            r.parsed_data = Json::array({Json{{"lottery_type", "香港"}, {"bet_type", "特码"}, {"bet_data", "05"},
                                              {"amount", 10}, {"total", 10}}});
            r.total_amount = 10;
            return repository::enqueue_bet_submit(r);
        };
        const long long refused = order("07各10");
        Json payload = outbox_payloads::decode_payload(local_store::outbox_get(refused)->at("payload_json"));
        payload[outbox_payloads::kRefusedByServer] = true;
        local_store::outbox_replace_payload(refused, payload);
        local_store::outbox_update(refused, local_store::kConflict, std::string("该号码已停售，拒绝下单"));
        order("05各10");

        BrindleApp& w = open_window();
        hold_heartbeats();  // no replay but the test's own
        w.resize(1280, 780);
        w.show();
        ASSERT_TRUE(pump_until([&] { return log_.startup_done.size() == 4; }));
        if (c.loads_end_first) {
            // The session's start replays the queue; its report comes while the window loads.
            outbox_worker::kick_outbox_async(nullptr);
            ASSERT_TRUE(pump_until([&] { return w.label_status->text().startsWith(QStringLiteral("写入完成")); }));
        } else {
            ASSERT_TRUE(pump_until([&] { return w.label_status->text().contains(QStringLiteral("已拒绝 1 条")); }))
                << "the queue's notice";
            ASSERT_TRUE(pump_until([] { return !outbox_worker::_is_busy_for_tests(); }));
        }
        drain();
        for (auto& [name, done] : log_.startup_done) done();
        ASSERT_TRUE(pump_until([&] { return w._startup_complete; }));
        EXPECT_TRUE(w.label_status->text().contains(QStringLiteral("已拒绝 1 条"))) << w.label_status->text().toStdString();
        EXPECT_NE(w.label_status->text(), brindle_app::READY_TEXT);
        save(&w, QStringLiteral("startup_status_%1").arg(c.loads_end_first ? "loads_first" : "notice_first"));
        ASSERT_TRUE(pump_until([] { return !outbox_worker::_is_busy_for_tests(); }));
        drain();
    }
}

INSTANTIATE_TEST_SUITE_P(EitherOrder, StartUpWindow, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& i) {
    return std::string(i.param ? "LoadsEndBeforeTheQueuesNotice" : "LoadsEndAfterTheQueuesNotice");
});
