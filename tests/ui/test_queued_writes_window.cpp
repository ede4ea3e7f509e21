// What the outbox holds and delivers, seen through the real main window with
// a local store open against the doubles: customers added, renamed and
// deleted show at once in the customers tab and the bet-entry list and stay
// right after delivery without "刷新"; an odds save shows when its dialog
// opens again; an order queued offline is in the recent bets once after
// delivery; an order the server refuses for good stays on show as refused.
//
// TALLIMER_SCREENSHOT_DIR names a folder for the pictures:
//   TALLIMER_SCREENSHOT_DIR=/tmp/shots xvfb-run -a env QT_QPA_PLATFORM=xcb ./ui_test_queued_writes_window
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
#include "tests/ui/support_login_fixture.h"
#include "ui/tabs/bet_entry/bet_tab.h"
#include "ui/tabs/customers/add_customer_dialog.h"
#include "ui/tabs/customers/customer_list_panel.h"
#include "ui/tabs/customers/customer_odds_dialog.h"
#include "ui/tabs/customers/customers_tab.h"
#include "ui/tabs/customers/edit_customer_dialog.h"
#include "ui/tabs/records/undo_bet_dialog.h"
#include "ui/panels/floating_message.h"

#include <QClipboard>
#include <QPainter>
#include <QDate>
#include <QDir>
#include <atomic>
#include <memory>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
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

QStringList button_texts(QWidget* cell) {
    QStringList out;
    if (cell)
        for (QPushButton* b : cell->findChildren<QPushButton*>()) out << b->text();
    return out;
}

QPushButton* button_in(QWidget* cell, const QString& text) {
    if (cell)
        for (QPushButton* b : cell->findChildren<QPushButton*>())
            if (b->text() == text) return b;
    return nullptr;
}

class QueuedWritesWindow : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        main_tabs::set_factories_for_tests(std::nullopt);  // the program's own tabs
        data_cache::cache_invalidate();
        // A write's own kick only counts: the replay runs when the test lets it.
        session::Hooks h = session::hooks();
        h.kick_outbox_async = [this] { ++kicks_; };
        session::set_hooks(h);
        shots_ = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
        if (!shots_.isEmpty()) QDir().mkpath(shots_);
    }
    void TearDown() override {
        local_store::_set_journal_fault_hook_for_tests(nullptr);
        atomic_file::set_fault_hook_for_tests(nullptr);
        outbox_worker::_reset_for_tests();
        MainWindowTest::TearDown();
    }
    BrindleApp& open() {
        BrindleApp& w = open_window();
        local_store::open_store(QStringLiteral("t9_u5"));
        w.resize(1280, 780);
        w.show();
        settle();
        beat();  // registers the window's outbox handlers
        // A heartbeat replays the outbox: only the test's own beats come.
        w._session_timer->stop();
        // The window's own replays (first heartbeat, queue notice) are over
        // before the test queues anything.
        pump_for(std::chrono::milliseconds(brindle_app::_QUEUE_NOTICE_MS + 100));
        EXPECT_TRUE(pump_until([] { return !outbox_worker::_is_busy_for_tests(); }));
        drain();
        return w;
    }
    BetTab* bet_tab() { return dynamic_cast<BetTab*>(window_->bet_tab); }
    static void drain() { ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; })); }
    // The replay, started as the window starts it, until it is over.
    void deliver() {
        outbox_worker::kick_outbox_async(window_.get());
        ASSERT_TRUE(pump_until([] { return !outbox_worker::_is_busy_for_tests(); }));
        drain();
    }
    void save(QWidget* w, const QString& name) {
        if (shots_.isEmpty()) return;
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_TRUE(w->grab().save(shots_ + "/" + name + ".png")) << name.toStdString();
    }

    static QStringList names(const _CustomerListPanel* p) {
        QStringList out;
        for (int r = 0; r < p->table->rowCount(); ++r) out << p->table->item(r, 1)->text();
        return out;
    }
    static std::vector<long long> ids(const _CustomerListPanel* p) {
        std::vector<long long> out;
        for (const auto& r : p->_rows) out.push_back(values::to_int(values::get(r, "id")).value_or(0));
        return out;
    }
    static QStringList entry_names(BetTab* tab) {
        QStringList out;
        for (int i = 0; i < tab->customer_list->count(); ++i) out << tab->customer_list->item(i)->text();
        return out;
    }
    static int row_of(const _CustomerListPanel* p, const QString& name) { return int(names(p).indexOf(name)); }
    static QPushButton* row_button(_CustomerListPanel* p, const QString& name, const QString& text) {
        const int row = row_of(p, name);
        return row < 0 ? nullptr : button_in(p->table->cellWidget(row, 4), text);
    }
    // W waiting, R refused, S booked, per row of the recent bets.
    static std::string kinds(const BetTab* tab) {
        std::string out;
        for (const auto& r : tab->_recent_bets) {
            if (values::truthy_at(r, "_refused"))
                out += 'R';
            else
                out += values::to_int(values::get(r, "id")).value_or(0) < 0 ? 'W' : 'S';
        }
        return out;
    }
    void select_and_type(BetTab* tab, const QString& customer, const QString& text) {
        const QList<QListWidgetItem*> found = tab->customer_list->findItems(customer, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        QTest::mouseClick(tab->customer_list->viewport(), Qt::LeftButton, {},
                          tab->customer_list->visualItemRect(found.front()).center());
        tab->content_text->setFocus();
        tab->content_text->clear();
        QTest::keyClicks(tab->content_text, text);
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

    static long long entries_waiting() { return static_cast<long long>(local_store::outbox_list_domain("bet", {"pending", "failed"}).size()); }

    testdouble::FakeCustomersModel customers_{server_};
    testdouble::FakeParseModel parse_{server_};
    testdouble::FakeBetsModel orders_{server_, today()};
    WindowModalAnswers modal_;
    int kicks_ = 0;
    QString shots_;
};

TEST_F(QueuedWritesWindow, CustomersAddedRenamedAndDeletedShowAtOnceAndAfterDelivery) {
    const long long old = customers_.seed("老客");
    const long long wang = customers_.seed("王五");
    BrindleApp& w = open();
    BetTab* bet = bet_tab();
    auto* tab = dynamic_cast<CustomersTab*>(w.customers_tab);
    ASSERT_TRUE(bet && tab);
    w.tab_widget->setCurrentIndex(1);
    drain();
    _CustomerListPanel* buyers = tab->panel_buyer;
    ASSERT_EQ(names(buyers), (QStringList{"王五", "老客"}));
    const auto listings = [&] { return server_.request_count("customers.php"); };

    // Added: on show at once under its temporary id, the server not asked to create it yet.
    QTest::mouseClick(buyers->btn_new, Qt::LeftButton);
    type_into(tab->_add_popup->edit_name, QStringLiteral("张三"));
    QTest::keyClick(tab->_add_popup->edit_name, Qt::Key_Return);
    ASSERT_TRUE(pump_until([&] {
        return names(buyers).contains(QStringLiteral("张三")) && entry_names(bet).contains(QStringLiteral("张三"));
    })) << names(buyers).join(u',').toStdString();
    drain();
    EXPECT_TRUE(customers_.ids_named("张三").empty());
    EXPECT_LT(ids(buyers).at(static_cast<std::size_t>(row_of(buyers, QStringLiteral("张三")))), 0);
    EXPECT_EQ(buyers->table->item(row_of(buyers, QStringLiteral("张三")), 3)->text(), QStringLiteral("待写入"));
    save(&w, QStringLiteral("customers_tab_queued_addition"));

    // Renamed by a double click on the name.
    const QRect cell = buyers->table->visualRect(buyers->table->model()->index(row_of(buyers, QStringLiteral("王五")), 1));
    QTest::mouseClick(buyers->table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(buyers->table->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_TRUE(tab->_edit_popup && tab->_edit_popup->isVisible());
    QTest::keyClick(tab->_edit_popup->edit_name, Qt::Key_End);
    type_into(tab->_edit_popup->edit_name, QStringLiteral("丰"));
    QTest::keyClick(tab->_edit_popup->edit_name, Qt::Key_Return);
    ASSERT_TRUE(pump_until([&] {
        return names(buyers).contains(QStringLiteral("王五丰")) && entry_names(bet).contains(QStringLiteral("王五丰"));
    }));
    drain();
    EXPECT_EQ(customers_.rows().at(wang)["name"], "王五");

    // Deleted from its row.
    modal_.answers.push_back([](QDialog* d) { QTest::mouseClick(button_with_text(d, QStringLiteral("确定")), Qt::LeftButton); });
    QPushButton* del = row_button(buyers, QStringLiteral("老客"), QStringLiteral("删除"));
    ASSERT_TRUE(del);
    QTest::mouseClick(del, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] {
        return !names(buyers).contains(QStringLiteral("老客")) && !entry_names(bet).contains(QStringLiteral("老客"));
    }));
    drain();
    EXPECT_EQ(customers_.rows().count(old), 1u);
    EXPECT_EQ(names(buyers), (QStringList{"王五丰", "张三"}));

    // Delivered: the server holds the three changes and both lists show its rows, real ids included.
    const std::size_t before = listings();
    deliver();
    ASSERT_EQ(customers_.ids_named("张三").size(), 1u);
    const long long zhang = customers_.ids_named("张三").at(0);
    EXPECT_EQ(customers_.rows().at(wang)["name"], "王五丰");
    EXPECT_EQ(customers_.rows().count(old), 0u);
    ASSERT_TRUE(pump_until([&] { return ids(buyers) == std::vector<long long>{zhang, wang}; }));
    drain();
    EXPECT_EQ(names(buyers), (QStringList{"张三", "王五丰"}));
    EXPECT_EQ(entry_names(bet), (QStringList{"张三", "王五丰"}));
    EXPECT_GT(listings(), before);
    EXPECT_TRUE(modal_.saw_text(QStringLiteral("确定删除买家「老客」？")));
}

// One change reloads each list that shows it once: an addition held in the
// outbox shows at once from the local copy in the customers tab's list and
// the bet-entry screen's, and its delivery brings one listing to each (the
// outbox's own read of the list for the mirror besides); an odds save the
// customers tab's list on show. Nothing reloads the suppliers.
TEST_F(QueuedWritesWindow, OneChangeListsEachListThatShowsItOnce) {
    customers_.seed("老客");
    customers_.seed("上家甲", "supplier");
    BrindleApp& w = open();
    BetTab* bet = bet_tab();
    auto* tab = dynamic_cast<CustomersTab*>(w.customers_tab);
    ASSERT_TRUE(bet && tab);
    w.tab_widget->setCurrentIndex(1);
    drain();
    pump_for(std::chrono::milliseconds(200));
    drain();
    _CustomerListPanel* buyers = tab->panel_buyer;
    auto listings = [&](const char* type) {
        std::size_t n = 0;
        for (const auto& r : server_.requests("customers.php")) {
            if (r.method != "GET") continue;
            for (const auto& [k, v] : r.query_params()) n += k == "customer_type" && v == type;
        }
        return n;
    };
    auto quiet = [&] {
        drain();
        pump_for(std::chrono::milliseconds(300));
        drain();
    };

    server_.clear_requests();
    QTest::mouseClick(buyers->btn_new, Qt::LeftButton);
    type_into(tab->_add_popup->edit_name, QStringLiteral("张三"));
    QTest::mouseClick(tab->_add_popup->btn_add, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] {
        return names(buyers).contains(QStringLiteral("张三")) && entry_names(bet).contains(QStringLiteral("张三"));
    }));
    quiet();
    EXPECT_EQ(listings("buyer"), 0u) << "held in the outbox: shown from the local copy";
    deliver();
    ASSERT_EQ(customers_.ids_named("张三").size(), 1u);
    const long long zhang = customers_.ids_named("张三").at(0);
    ASSERT_TRUE(pump_until([&] { return ids(buyers).front() == zhang; }));
    // Counted once they came and the window is quiet: on a loaded machine
    // the last may come after any fixed pause.
    ASSERT_TRUE(pump_until([&] { return listings("buyer") >= 3; }));
    quiet();
    EXPECT_EQ(listings("buyer"), 3u) << "the mirror's, the tab's and the bet-entry screen's, once each";
    EXPECT_EQ(listings("supplier"), 0u);

    customers_.set_odds(zhang, Json::parse(R"([{"type_name": "特码", "odds": 46, "rebate": 2}])"));
    QTest::mouseClick(row_button(buyers, QStringLiteral("张三"), QStringLiteral("赔率设置")), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return tab->_odds_popup && tab->_odds_popup->isVisible() && !tab->_odds_popup->_filling; }));
    quiet();
    server_.clear_requests();
    QTest::mouseClick(tab->_odds_popup->btn_save, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return !tab->_odds_popup->isVisible(); }));
    quiet();
    deliver();
    ASSERT_TRUE(pump_until([&] { return !customers_.saved_odds(zhang).is_null() && listings("buyer") >= 1; }));
    quiet();
    EXPECT_EQ(listings("buyer"), 1u);
    EXPECT_EQ(listings("supplier"), 0u);
    // The suppliers' page, shown again, reads its list once.
    tab->tabs->setCurrentIndex(1);
    ASSERT_TRUE(pump_until([&] { return listings("supplier") >= 1; }));
    quiet();
    EXPECT_EQ(listings("supplier"), 1u);
    EXPECT_EQ(names(tab->panel_supplier), QStringList{QStringLiteral("上家甲")});
}

TEST_F(QueuedWritesWindow, AnOddsSaveWaitingInTheOutboxShowsWhenItsDialogOpensAgain) {
    const long long jia = customers_.seed("甲");
    customers_.set_odds(jia, Json::parse(R"([{"type_name": "特码", "odds": 46, "rebate": 2}])"));
    BrindleApp& w = open();
    auto* tab = dynamic_cast<CustomersTab*>(w.customers_tab);
    ASSERT_TRUE(tab);
    w.tab_widget->setCurrentIndex(1);
    drain();
    _CustomerListPanel* buyers = tab->panel_buyer;
    const auto spin = [&](int col) { return qobject_cast<QDoubleSpinBox*>(tab->_odds_popup->table->cellWidget(0, col)); };
    const auto open_odds = [&] {
        QTest::mouseClick(row_button(buyers, QStringLiteral("甲"), QStringLiteral("赔率设置")), Qt::LeftButton);
        EXPECT_TRUE(pump_until([&] { return tab->_odds_popup && tab->_odds_popup->isVisible() && spin(1); }));
        drain();
    };
    open_odds();
    ASSERT_TRUE(spin(1));
    EXPECT_EQ(spin(1)->value(), 46.0);
    spin(1)->setValue(47.5);
    spin(2)->setValue(50);
    QTest::mouseClick(tab->_odds_popup->btn_save, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return !tab->_odds_popup->isVisible(); }));
    drain();
    EXPECT_TRUE(customers_.saved_odds(jia).is_null());  // queued, not sent

    open_odds();
    ASSERT_TRUE(spin(1) && spin(2) && spin(3));
    EXPECT_EQ(spin(1)->value(), 47.5);
    EXPECT_EQ(spin(2)->value(), 50.0);
    EXPECT_EQ(spin(3)->value(), 2.0);
    tab->_odds_popup->hide();

    deliver();
    EXPECT_EQ(customers_.saved_odds(jia),
              Json::parse(R"([{"type_name": "特码", "odds": 47.5, "rebate": 2.0, "special_odds": 50.0}])"));
}

TEST_F(QueuedWritesWindow, AnOrderQueuedOfflineIsInTheRecentBetsOnceAfterDelivery) {
    customers_.seed("甲");
    BrindleApp& w = open();
    BetTab* tab = bet_tab();
    ASSERT_TRUE(tab);
    ASSERT_TRUE(pump_until([&] { return tab->customer_list->count() == 1; }));
    w._set_network_offline(true);
    w._session_timer->stop();  // going offline polls again: no heartbeat may bring the window back

    select_and_type(tab, QStringLiteral("甲"), QStringLiteral("03=7"));
    ASSERT_TRUE(pump_until([&] { return kinds(tab) == "W"; }));
    drain();
    EXPECT_EQ(orders_.order_count(), 0u);

    // The server is reachable again before the window's next heartbeat says so.
    const std::size_t lists = server_.request_count("bets_list.php");
    deliver();
    ASSERT_EQ(orders_.order_count(), 1u);
    ASSERT_TRUE(pump_until([&] { return kinds(tab) == "S"; })) << kinds(tab);
    EXPECT_TRUE(w._network_offline);
    EXPECT_GT(server_.request_count("bets_list.php"), lists);
    EXPECT_EQ(tab->table_recent->item(0, 3)->text(), QStringLiteral("03=7"));

    // The heartbeat brings the window back: the recent bets reload from the server, the order still once.
    const std::size_t again = server_.request_count("bets_list.php");
    beat();
    EXPECT_FALSE(w._network_offline);
    ASSERT_TRUE(pump_until([&] { return server_.request_count("bets_list.php") > again; }));
    drain();
    EXPECT_EQ(kinds(tab), "S");
    EXPECT_EQ(tab->table_recent->rowCount(), 1);
    EXPECT_EQ(orders_.order_count(), 1u);
}

TEST_F(QueuedWritesWindow, AnOrderRefusedForGoodStaysOnShowAsRefusedAndIsCounted) {
    customers_.seed("甲");
    server_.on("POST", "bets.php", [this](const testdouble::RecordedRequest& r) {
        if (r.json().value("bet_content", std::string()).find("09") != std::string::npos)
            return testdouble::Reply::fail("该号码已停售，拒绝下单", "CONFLICT", 409);
        return orders_.serve(r);
    });
    BrindleApp& w = open();
    BetTab* tab = bet_tab();
    ASSERT_TRUE(tab);
    ASSERT_TRUE(pump_until([&] { return tab->customer_list->count() == 1; }));

    select_and_type(tab, QStringLiteral("甲"), QStringLiteral("03=7"));
    ASSERT_TRUE(pump_until([&] { return kinds(tab) == "W"; }));
    deliver();
    ASSERT_TRUE(pump_until([&] { return kinds(tab) == "S"; })) << kinds(tab);
    select_and_type(tab, QStringLiteral("甲"), QStringLiteral("09=5"));
    ASSERT_TRUE(pump_until([&] { return kinds(tab) == "WS"; })) << kinds(tab);
    deliver();
    ASSERT_TRUE(pump_until([&] { return kinds(tab) == "RS"; })) << kinds(tab);
    EXPECT_EQ(orders_.order_count(), 1u);

    // Its buyer, text and the server's reason; marked, with nothing to edit or undo.
    EXPECT_EQ(tab->table_recent->item(0, 1)->text(), QStringLiteral("甲"));
    EXPECT_EQ(tab->table_recent->item(0, 2)->text(), QStringLiteral("已拒绝"));
    EXPECT_EQ(tab->table_recent->item(0, 3)->text(), QStringLiteral("〔拒绝原因：该号码已停售，拒绝下单〕09=5"));
    EXPECT_EQ(tab->table_recent->item(0, 3)->foreground().color(), QColor(QStringLiteral("#b91c1c")));
    EXPECT_EQ(button_texts(tab->table_recent->cellWidget(0, 6)), QStringList{QStringLiteral("复")});
    EXPECT_EQ(button_texts(tab->table_recent->cellWidget(1, 6)),
              (QStringList{QStringLiteral("改"), QStringLiteral("详"), QStringLiteral("×")}));
    EXPECT_EQ(tab->table_recent->item(1, 3)->foreground().style(), Qt::NoBrush);
    save(tab->table_recent, QStringLiteral("recent_bets_refused_row"));
    save(&w, QStringLiteral("bet_entry_refused_row"));

    // Its text can be copied to be entered again; a double click says why, opens nothing.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(button_in(tab->table_recent->cellWidget(0, 6), QStringLiteral("复")), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("09=5"));
    EXPECT_EQ(w.label_status->text(), QStringLiteral("已复制被拒绝订单的下单内容"));
    const QRect first = tab->table_recent->visualRect(tab->table_recent->model()->index(0, 3));
    QTest::mouseDClick(tab->table_recent->viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_FALSE(tab->_edit_popup && tab->_edit_popup->isVisible());

    // Kept in the store and in the count; a reload from the server keeps the row.
    EXPECT_EQ(repository::offline_pending_count(), 1);
    const auto refused = local_store::outbox_list_domain("bet", {"conflict"});
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].at("last_error"), "该号码已停售，拒绝下单");
    QTest::mouseClick(tab->btn_refresh_recent, Qt::LeftButton);
    drain();
    EXPECT_EQ(kinds(tab), "RS");
    // Counted as refused, not as waiting to be written: it never goes by itself.
    w._notify_offline_queue();
    EXPECT_EQ(w.label_status->text(), QStringLiteral("已拒绝 1 条"));
}


// A visible tip or notice of the window, read as the clerk reads it.
struct ShownTip {
    QString title;
    QString message;
    QRect frame;
    bool auto_hides = false;
};

std::vector<ShownTip> shown_tips() {
    std::vector<ShownTip> out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* tip = qobject_cast<FloatingTip*>(top);
        if (!tip || !tip->isVisible() || !tip->_title_label || !tip->_message_label) continue;
        out.push_back({tip->_title_label->text(), tip->_message_label->text(), tip->frameGeometry(),
                       tip->_timer && tip->_timer->isActive()});
    }
    return out;
}

const ShownTip* tip_titled(const std::vector<ShownTip>& tips, const QString& title) {
    for (const ShownTip& t : tips)
        if (t.title == title) return &t;
    return nullptr;
}

// The clerk reads for a while: every tip that hides by itself has hidden.
void time_passes() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* tip = qobject_cast<FloatingTip*>(top);
        if (tip && tip->isVisible() && tip->_timer && tip->_timer->isActive()) tip->hide();
    }
    QApplication::processEvents();
}

// The window as the clerk sees it, its tips and notices painted where they show.
QImage window_with_tips(QWidget* w) {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QImage shot = w->grab().toImage();
    QPainter p(&shot);
    const QPoint origin = w->frameGeometry().topLeft();
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* tip = qobject_cast<FloatingTip*>(top);
        if (tip && tip->isVisible()) p.drawPixmap(tip->frameGeometry().topLeft() - origin, tip->grab());
    }
    return shot;
}

// A disk that takes nothing: neither a queued write's record nor a seal.
void refuse_the_disk() {
    const auto full = [](const std::filesystem::path& target) {
        return std::filesystem::filesystem_error("cannot write file", target, std::error_code(ENOSPC, std::generic_category()));
    };
    local_store::_set_journal_fault_hook_for_tests([full](std::string_view stage) {
        if (stage == "append" || stage == "sync" || stage == "cut") throw full("/home/clerk/local_data/t9_u5.db.enc.journal");
    });
    atomic_file::set_fault_hook_for_tests([full](std::string_view stage, const std::filesystem::path& target) {
        if (stage == "write") throw full(target);
    });
}

void take_the_disk_back() {
    local_store::_set_journal_fault_hook_for_tests(nullptr);
    atomic_file::set_fault_hook_for_tests(nullptr);
}

// On a full disk the order that could not be saved says "下单失败" with its
// words, beside the store's notice and after the clerk has read it; the
// notice stays until saving works and then says so within seconds; meanwhile
// the status line says what waits once, not "正在写入" at each retry.
TEST_F(QueuedWritesWindow, OnAFullDiskTheFailedOrderShowsBesideTheStoresNoticeWhichSaysWhenSavingWorks) {
    customers_.seed("甲");
    BrindleApp& w = open();
    BetTab* tab = bet_tab();
    ASSERT_TRUE(tab);
    ASSERT_TRUE(pump_until([&] { return tab->customer_list->count() == 1; }));
    // Queued before the disk filled: it waits.
    select_and_type(tab, QStringLiteral("甲"), QStringLiteral("03=7"));
    ASSERT_TRUE(pump_until([&] { return kinds(tab) == "W"; }));
    drain();

    refuse_the_disk();
    select_and_type(tab, QStringLiteral("甲"), QStringLiteral("04=8"));
    drain();
    pump_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(entries_waiting() == 1) << "the refused order is not queued";
    const std::vector<ShownTip> at_once = shown_tips();
    const ShownTip* notice = tip_titled(at_once, QStringLiteral("本地数据无法保存"));
    const ShownTip* failed = tip_titled(at_once, QStringLiteral("下单失败"));
    ASSERT_TRUE(notice) << "the store's notice stands over the window";
    ASSERT_TRUE(failed) << "the order's own outcome shows beside it";
    EXPECT_TRUE(failed->message.contains(QStringLiteral("磁盘空间不足，本地数据无法保存"))) << failed->message.toStdString();
    EXPECT_FALSE(notice->frame.intersects(failed->frame)) << "neither covers the other";
    EXPECT_TRUE(notice->message.contains(QStringLiteral("“下单失败”的订单没有记下"))) << notice->message.toStdString();
    if (!shots_.isEmpty()) window_with_tips(&w).save(shots_ + QStringLiteral("/full_disk_order_failed.png"));

    // Read for a while, the notice first: the order's failure is still on show.
    time_passes();
    const std::vector<ShownTip> later = shown_tips();
    EXPECT_TRUE(tip_titled(later, QStringLiteral("本地数据无法保存")));
    ASSERT_TRUE(tip_titled(later, QStringLiteral("下单失败")));
    EXPECT_TRUE(modal_.seen.empty()) << "nothing blocks the window";

    // The waiting order's pass cannot save its claim: one steady line, at its start and its end.
    outbox_worker::reset_retry_spacing();
    server_.hold("bets.php");
    const QString steady = QStringLiteral("本地数据无法保存：待写入 1 条暂不发送，能保存后自动继续");
    w._on_outbox_status(QStringLiteral("正在写入（待写入 1 条）…"));
    EXPECT_EQ(w.label_status->text(), steady);
    deliver();
    EXPECT_EQ(w.label_status->text(), steady);
    EXPECT_EQ(orders_.order_count(), 0u);
    if (!shots_.isEmpty()) window_with_tips(&w).save(shots_ + QStringLiteral("/full_disk_status_line.png"));
    server_.unhold("bets.php");

    // Space is back: the next retry's seal says so in the notice, and the waiting order goes.
    take_the_disk_back();
    ASSERT_TRUE(w._save_retry_timer && w._save_retry_timer->isActive());
    EXPECT_LE(w._save_retry_timer->interval(), 5000);
    w._retry_saving();
    ASSERT_TRUE(pump_until([&] { return tip_titled(shown_tips(), QStringLiteral("本地数据已恢复保存")) != nullptr; }));
    EXPECT_FALSE(tip_titled(shown_tips(), QStringLiteral("本地数据无法保存")));
    if (!shots_.isEmpty()) window_with_tips(&w).save(shots_ + QStringLiteral("/full_disk_saving_again.png"));
    ASSERT_TRUE(pump_until([&] { return orders_.order_count() == 1u; }));
    EXPECT_TRUE(pump_until([] { return !outbox_worker::_is_busy_for_tests(); }));
    drain();
    EXPECT_FALSE(w._save_retry_timer->isActive());
}

// A login whose local data cannot be kept says so from the start in a
// notice that stands until closed: data that cannot be opened (the data
// folder's place is a regular file, which no permission can mend, as when
// the tests run as root) says why, that orders go straight to the server and
// cannot wait while it is away, and what to do; data that opens on a disk
// that refuses its first seal says it cannot be saved, though that failure
// came before the window listened. An order while the server is away is told
// "下单失败" beside the notice and is neither queued nor booked.
struct StoreAtLoginCase {
    const char* name;
    bool opens;          // the store opens (its first seal is refused), else it cannot be opened
    const char* title;   // the standing notice's
    std::vector<const char*> says;
    const char* order_says;  // in the order's "下单失败"
};

const StoreAtLoginCase kStoreAtLoginCases[] = {
    {"cannot be opened", false, "本地数据无法打开",
     {"本地数据无法打开", "下单和修改直接发送到服务器", "服务器连不上时不能暂存待写入", "“下单失败”", "重新登录"},
     "无法连接服务器"},
    {"opens, its first seal refused", true, "本地数据无法保存",
     {"磁盘空间不足，本地数据无法保存", "“下单失败”的订单没有记下"}, "磁盘空间不足，本地数据无法保存"},
};

class StoreAtLogin : public QueuedWritesWindow, public testing::WithParamInterface<std::size_t> {};

TEST_P(StoreAtLogin, ANoticeStandsFromTheStartAndAnOrderWhileTheServerIsAwayIsToldItFailed) {
    const StoreAtLoginCase& c = kStoreAtLoginCases[GetParam()];
    SCOPED_TRACE(c.name);
    customers_.seed("甲");
    const std::filesystem::path local_data = app_.path() / "local_data";
    if (c.opens) {
        // The key goes in; no image of the store does, nor its records.
        const auto full = [](const std::filesystem::path& target) {
            return std::filesystem::filesystem_error("cannot write file", target,
                                                     std::error_code(ENOSPC, std::generic_category()));
        };
        local_store::_set_journal_fault_hook_for_tests([full](std::string_view stage) {
            if (stage == "append" || stage == "sync" || stage == "cut") throw full("local_data/x.db.enc.journal");
        });
        atomic_file::set_fault_hook_for_tests([full](std::string_view stage, const std::filesystem::path& target) {
            if (stage == "write" && target.extension() != ".key") throw full(target);
        });
    } else {
        std::filesystem::remove_all(local_data);
        write_file(local_data, "not a folder");
    }
    session::Hooks h = session::hooks();
    h.open_for_user = session::default_hooks().open_for_user;
    session::set_hooks(h);
    BrindleApp& w = open_window();
    w.resize(1280, 780);
    w.show();
    settle();
    hold_heartbeats();
    ASSERT_EQ(local_store::is_open(), c.opens);
    BetTab* tab = bet_tab();
    ASSERT_TRUE(tab);
    ASSERT_TRUE(pump_until([&] { return tab->customer_list->count() == 1; }));
    drain();
    const QString title = QString::fromUtf8(c.title);
    const std::vector<ShownTip> at_start = shown_tips();
    const ShownTip* notice = tip_titled(at_start, title);
    ASSERT_TRUE(notice) << "the session cannot keep its local data and says nothing";
    EXPECT_FALSE(notice->auto_hides);
    for (const char* words : c.says)
        EXPECT_TRUE(notice->message.contains(QString::fromUtf8(words))) << words << " not in " << notice->message.toStdString();
    EXPECT_FALSE(notice->message.contains(QStringLiteral("local_data"))) << "the system's text is for the log";
    if (!shots_.isEmpty())
        window_with_tips(&w).save(shots_ + (c.opens ? QStringLiteral("/unsealed_store_notice.png") : QStringLiteral("/no_store_notice.png")));
    time_passes();
    ASSERT_TRUE(tip_titled(shown_tips(), title)) << "it stands until read";

    // The order is parsed while the server answers; then it is away.
    const QList<QListWidgetItem*> found = tab->customer_list->findItems(QStringLiteral("甲"), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    QTest::mouseClick(tab->customer_list->viewport(), Qt::LeftButton, {},
                      tab->customer_list->visualItemRect(found.front()).center());
    tab->content_text->setFocus();
    QTest::keyClicks(tab->content_text, QStringLiteral("04=8"));
    ASSERT_TRUE(pump_until([&] {
        return !tab->_bet_content_parsing && tab->_parse_busy_depth == 0 && api_worker::live_worker_count() == 0 &&
               !tab->_parse_timer->isActive() && !tab->_parse_immediate_timer->isActive();
    }));
    ASSERT_TRUE(tab->btn_submit->isEnabled());
    // The kept-alive connections go first: the double's stop waits for them.
    client_->close();
    server_.stop();
    window_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QTest::keyClick(window_.get(), Qt::Key_S, Qt::ControlModifier);
    drain();
    ASSERT_TRUE(pump_until([&] { return !tab->_bet_submit_in_progress; }));
    const std::vector<ShownTip> after = shown_tips();
    const ShownTip* failed = tip_titled(after, QStringLiteral("下单失败"));
    ASSERT_TRUE(failed) << "the order's own outcome";
    EXPECT_TRUE(failed->message.contains(QString::fromUtf8(c.order_says))) << failed->message.toStdString();
    const ShownTip* still = tip_titled(after, title);
    ASSERT_TRUE(still) << "the notice that says why it was not kept stays beside it";
    EXPECT_FALSE(still->frame.intersects(failed->frame)) << "neither covers the other";
    EXPECT_EQ(orders_.order_count(), 0u);
    EXPECT_EQ(local_store::is_open(), c.opens);
    if (c.opens) EXPECT_EQ(entries_waiting(), 0) << "nothing is queued";
    if (!shots_.isEmpty())
        window_with_tips(&w).save(shots_ + (c.opens ? QStringLiteral("/unsealed_store_order_failed.png") : QStringLiteral("/no_store_order_failed.png")));
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreAtLogin, testing::Range<std::size_t>(0, std::size(kStoreAtLoginCases)),
                         [](const testing::TestParamInfo<std::size_t>& i) {
                             return i.param == 0 ? std::string("CannotBeOpened") : std::string("FirstSealRefused");
                         });

// After a login with a previous session's writes waiting (an order, a
// two-buyer order and an order the server refused), the window counts
// orders as its rows show them, and each order that the session's first
// replay books leaves "待写入" for its booked row without "刷新", though the
// replay began before the window's first heartbeat.
TEST_F(QueuedWritesWindow, AfterALoginTheCountsAreOfOrdersAndEachReplayedOrderLeavesWaiting) {
    const long long jia = customers_.seed("甲");
    const long long yi = customers_.seed("乙");
    const Json line = Json::array({Json{{"lottery_type", "香港"}, {"bet_type", "特码"}, {"bet_data", "05"},
                                        {"amount", 10}, {"total", 10}}});
    // The last session's queue, in the store this login opens.
    local_store::open_store(QStringLiteral("t9_u5"));
    const auto order = [&](long long customer, const char* name, const char* text) {
        repository::BetSubmitRequest r;
        r.customer_id = customer;
        r.customer_name = name;
        r.bet_content = text;
        r.parsed_data = line;
        r.total_amount = 10;
        return repository::enqueue_bet_submit(r);
    };
    const long long refused = order(jia, "甲", "07各10");
    Json refused_payload = outbox_payloads::decode_payload(local_store::outbox_get(refused)->at("payload_json"));
    refused_payload[outbox_payloads::kRefusedByServer] = true;
    local_store::outbox_replace_payload(refused, refused_payload);
    local_store::outbox_update(refused, local_store::kConflict, std::string("该号码已停售，拒绝下单"));
    order(jia, "甲", "05各10");
    Json items = Json::array();
    int index = 0;
    for (const auto& [id, name] : {std::pair<long long, const char*>{jia, "甲"}, {yi, "乙"}})
        items.push_back(Json{{"index", ++index}, {"customer_id", id}, {"customer_name", name}, {"customer_type", "buyer"},
                             {"bet_content", "06各10"}, {"parsed_data", line}, {"content_hash", ""}});
    repository::enqueue_bet_submit_multi(items);
    // What the status line says of it: orders as the rows show them.
    EXPECT_EQ(repository::offline_queue_text(repository::offline_queue_counts()), "待写入 3 条，已拒绝 1 条");

    // The login: the window opens on that store, and the session's start
    // kicks the replay (no window of its own) before any heartbeat of the
    // window. The window's first list of the day is on its way meanwhile,
    // its waiting rows read before the replay books them.
    server_.hold("bets_list.php");
    BrindleApp& w = open_window();
    hold_heartbeats();
    w.resize(1280, 780);
    w.show();
    outbox_worker::kick_outbox_async(nullptr);
    ASSERT_TRUE(pump_until([&] { return server_.held_count("bets_list.php") >= 1; }));
    ASSERT_TRUE(pump_until([&] { return orders_.order_count() == 3u && !outbox_worker::_is_busy_for_tests(); }));
    pump_for(std::chrono::milliseconds(50));
    server_.unhold("bets_list.php");
    settle();
    drain();
    BetTab* tab = bet_tab();
    ASSERT_TRUE(tab);
    // Booked, each shows once as the server's row; the refused one stays marked.
    EXPECT_TRUE(pump_until([&] { return kinds(tab) == "RSSS"; })) << kinds(tab);
    drain();
    EXPECT_EQ(kinds(tab), "RSSS");
    // The window's queue notice: only the refused order is left, counted apart.
    w._notify_offline_queue();
    EXPECT_EQ(w.label_status->text(), QStringLiteral("已拒绝 1 条"));
    save(&w, QStringLiteral("login_replay_after_pass"));
}

// The start notice and the status line of the window's pass count apart the
// order not sent yet, the one the server may hold and the one it refused,
// while the pass runs and after it, in the words the rows use.
TEST_F(QueuedWritesWindow, TheStatusLineCountsUnsentUnconfirmedAndRefusedOrdersApart) {
    const long long jia = customers_.seed("甲");
    BrindleApp& w = open();
    const auto order = [&](const std::string& text) {
        repository::BetSubmitRequest r;
        r.customer_id = jia;
        r.customer_name = "甲";
        r.bet_content = text;
        r.parsed_data = Json::array({Json{{"lottery_type", "香港"}, {"bet_type", "特码"}, {"bet_data", "05"},
                                          {"amount", 10}, {"total", 10}}});
        r.total_amount = 10;
        return repository::enqueue_bet_submit(r);
    };
    const auto mark = [](long long id, const char* key) {
        Json payload = outbox_payloads::decode_payload(local_store::outbox_get(id)->at("payload_json"));
        payload[key] = true;
        local_store::outbox_replace_payload(id, payload);
    };
    order("05各10");
    mark(order("06各10"), outbox_payloads::kOutcomeUnknown);
    const long long refused = order("07各10");
    mark(refused, outbox_payloads::kRefusedByServer);
    local_store::outbox_update(refused, local_store::kConflict, std::string("该号码已停售，拒绝下单"));
    const QString each = QStringLiteral("待写入 1 条，待确认 1 条，已拒绝 1 条");

    // The notice as the window gives it, then its pass, held at the first order's submit.
    server_.hold("bets.php");
    outbox_worker::reset_retry_spacing();
    w._notify_offline_queue();
    EXPECT_EQ(w.label_status->text(), each);
    save(w.label_status, QStringLiteral("status_line_notice_each_kind"));
    EXPECT_TRUE(pump_until([&] { return server_.held_count("bets.php") >= 1; }));
    // The refused order is named apart: it is not what is being written.
    const QString writing = QStringLiteral("正在写入（待写入 1 条，待确认 1 条）…；已拒绝 1 条不再自动发送");
    EXPECT_TRUE(pump_until([&] { return w.label_status->text() == writing; })) << w.label_status->text().toStdString();
    save(w.label_status, QStringLiteral("status_line_during_pass_each_kind"));
    server_.unhold("bets.php");
    EXPECT_TRUE(pump_until([] { return !outbox_worker::_is_busy_for_tests(); }));
    drain();
    // Both orders that could go went (the unconfirmed one under its key); the refused one waits for the operator.
    EXPECT_EQ(w.label_status->text(), QStringLiteral("写入完成：成功 2，已拒绝 1 条"));
    EXPECT_EQ(orders_.order_count(), 2u);
    save(w.label_status, QStringLiteral("status_line_after_pass_refused_left"));

    // A new order meets a gateway's page: after the pass it may be booked, and says so.
    const testdouble::Handler model = server_.handler("POST", "bets.php");
    server_.on("POST", "bets.php", [](const testdouble::RecordedRequest&) {
        return testdouble::Reply::raw(502, "<html>Bad Gateway</html>", "text/html");
    });
    order("08各10");
    outbox_worker::reset_retry_spacing();
    deliver();
    EXPECT_EQ(w.label_status->text(), QStringLiteral("写入完成：成功 0，待确认 1 条，已拒绝 1 条"));
    save(w.label_status, QStringLiteral("status_line_after_pass_unconfirmed_and_refused"));
    server_.on("POST", "bets.php", model);
    outbox_worker::reset_retry_spacing();
    w._notify_offline_queue();
    EXPECT_EQ(w.label_status->text(), QStringLiteral("待确认 1 条，已拒绝 1 条"));
    EXPECT_TRUE(pump_until([] { return !outbox_worker::_is_busy_for_tests(); }));
    drain();
    EXPECT_EQ(orders_.order_count(), 3u);
}

// A write the server may hold (it booked it, then answered with a server
// error) reads "待确认" on every screen that lists it, the status line counts
// it apart from writes not sent, "×" says at once that it cannot remove it,
// and the replay under its key settles it once.
TEST_F(QueuedWritesWindow, AWriteTheServerMayHoldReadsUnconfirmedOnEveryScreenThatListsIt) {
    const long long jia = customers_.seed("甲");
    // Read on the double's threads, kept alive by its handlers.
    const auto lose_answers = std::make_shared<std::atomic<bool>>(true);
    for (const char* ep : {"bets.php", "customers.php"}) {
        testdouble::Handler booked = server_.handler("POST", ep);
        server_.on("POST", ep, [booked, lose_answers](const testdouble::RecordedRequest& r) {
            testdouble::Reply reply = booked(r);
            return lose_answers->load() ? testdouble::Reply::raw(500, "Internal Server Error") : reply;
        });
    }
    BrindleApp& w = open();
    BetTab* bet = bet_tab();
    auto* tab = dynamic_cast<CustomersTab*>(w.customers_tab);
    ASSERT_TRUE(bet && tab);
    ASSERT_TRUE(pump_until([&] { return bet->customer_list->count() == 1; }));
    select_and_type(bet, QStringLiteral("甲"), QStringLiteral("03=7"));
    ASSERT_TRUE(pump_until([&] { return kinds(bet) == "W"; }));
    w.tab_widget->setCurrentIndex(1);
    drain();
    _CustomerListPanel* buyers = tab->panel_buyer;
    QTest::mouseClick(buyers->btn_new, Qt::LeftButton);
    type_into(tab->_add_popup->edit_name, QStringLiteral("张三"));
    QTest::keyClick(tab->_add_popup->edit_name, Qt::Key_Return);
    ASSERT_TRUE(pump_until([&] { return names(buyers).contains(QStringLiteral("张三")); }));
    drain();

    deliver();
    EXPECT_EQ(orders_.order_count(), 1u);
    EXPECT_EQ(customers_.ids_named("张三").size(), 1u);

    // Today's orders of 甲, opened from the bet-entry screen.
    w.tab_widget->setCurrentIndex(0);
    QTest::mouseClick(bet->btn_undo_bet, Qt::LeftButton);
    auto* today = dynamic_cast<UndoBetDialog*>(bet->popups().undo_popup.data());
    ASSERT_TRUE(today && today->isVisible());
    drain();

    // The waiting rows of each screen: those under the outbox's ids.
    const auto waiting_texts = [](QTableWidget* table, int id_col_rows, int text_col, auto id_of) {
        QStringList out;
        for (int r = 0; r < id_col_rows; ++r)
            if (id_of(r) < 0 && table->item(r, text_col)) out << table->item(r, text_col)->text();
        return out;
    };
    struct Place {
        const char* where;
        std::function<QStringList()> waiting;
    };
    const std::vector<Place> places = {
        {"bet entry, recent orders",
         [&] {
             return waiting_texts(bet->table_recent, std::min<int>(bet->table_recent->rowCount(), int(bet->_recent_bets.size())), 2,
                                  [&](int r) { return values::to_int(values::get(bet->_recent_bets[std::size_t(r)], "id")).value_or(0); });
         }},
        {"records, today's orders of the buyer",
         [&] {
             QStringList out;
             for (int r = 0; r < today->table->rowCount(); ++r) {
                 const QString t = today->table->item(r, UndoBetDialog::_COL_LOTTERY)->text();
                 if (t == QStringLiteral("待写入") || t == QStringLiteral("待确认")) out << t;
             }
             return out;
         }},
        {"customers, buyers",
         [&] {
             const std::vector<long long> shown = ids(buyers);
             return waiting_texts(buyers->table, std::min<int>(buyers->table->rowCount(), int(shown.size())), 3,
                                  [&](int r) { return shown[std::size_t(r)]; });
         }},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.where);
        EXPECT_TRUE(pump_until([&] { return p.waiting() == QStringList{QStringLiteral("待确认")}; }))
            << p.waiting().join(u',').toStdString();
    }
    w.tab_widget->setCurrentIndex(0);
    save(&w, QStringLiteral("bet_entry_unconfirmed_row"));
    save(today, QStringLiteral("today_orders_unconfirmed_row"));
    w.tab_widget->setCurrentIndex(1);
    save(&w, QStringLiteral("customers_tab_unconfirmed_addition"));

    // The status line counts them apart from a write not sent yet.
    repository::enqueue_odds_save({jia}, Json::array({Json{{"type_name", "特码"}, {"odds", 47.5}, {"rebate", 3}}}));
    const auto notice = [&](const QString& shot) {
        outbox_worker::reset_retry_spacing();  // the failing passes' pause is over
        w._notify_offline_queue();
        const QString text = w.label_status->text();
        // The line as set, before the kick's pass tells its progress over it.
        if (!shots_.isEmpty()) EXPECT_TRUE(w.label_status->grab().save(shots_ + "/" + shot + ".png"));
        // Its kick replays: the odds go, the creation is settled by the
        // server's list (the customer is there), the order stays unconfirmed.
        EXPECT_TRUE(pump_until([] { return !outbox_worker::_is_busy_for_tests(); }));
        drain();
        return text;
    };
    EXPECT_EQ(notice(QStringLiteral("status_line_unsent_and_unconfirmed")), QStringLiteral("待写入 1 条，待确认 2 条"));
    EXPECT_EQ(customers_.saved_odds(jia).size(), 1u);
    EXPECT_EQ(notice(QStringLiteral("status_line_unconfirmed")), QStringLiteral("待确认 1 条"));

    // "×" on the order, in each list that shows it: no question, the reason
    // at once, and the order stays queued.
    const auto tip = [] {
        FloatingTip* t = FloatingTip::_active;
        return t && t->isVisible() && t->_message_label ? t->_message_label->text() : QString();
    };
    struct Cross {
        const char* where;
        int tab;
        std::function<QPushButton*()> button;
    };
    const std::vector<Cross> crosses = {
        {"bet entry, recent orders", 0,
         [&]() -> QPushButton* {
             for (int r = 0; r < int(bet->_recent_bets.size()); ++r)
                 if (values::to_int(values::get(bet->_recent_bets[std::size_t(r)], "id")).value_or(0) < 0)
                     return button_in(bet->table_recent->cellWidget(r, 6), QStringLiteral("×"));
             return nullptr;
         }},
        {"records, today's orders of the buyer", 0,
         [&]() -> QPushButton* {
             for (int r = 0; r < int(today->_bets.size()); ++r)
                 if (values::to_int(values::get(today->_bets[std::size_t(r)], "id")).value_or(0) < 0)
                     return button_in(today->table->cellWidget(r, UndoBetDialog::_COL_ACTION), QStringLiteral("×"));
             return nullptr;
         }},
    };
    for (const Cross& c : crosses) {
        SCOPED_TRACE(c.where);
        w.tab_widget->setCurrentIndex(c.tab);
        if (FloatingTip::_active) FloatingTip::_active->hide();
        modal_.seen.clear();
        QPushButton* cross = c.button();
        ASSERT_TRUE(cross);
        QTest::mouseClick(cross, Qt::LeftButton);
        EXPECT_TRUE(modal_.seen.empty()) << (modal_.seen.empty() ? "" : modal_.seen.front().text.toStdString());
        EXPECT_TRUE(tip().contains(QStringLiteral("该订单可能已写入服务器"))) << tip().toStdString();
        drain();
        EXPECT_EQ(local_store::outbox_list_domain("bet", {"pending"}).size(), 1u);
    }
    save(&w, QStringLiteral("bet_entry_unconfirmed_cross"));

    // The answers come through again: the replay under the keys settles both, once each.
    lose_answers->store(false);
    deliver();
    EXPECT_EQ(orders_.order_count(), 1u);
    EXPECT_EQ(customers_.ids_named("张三").size(), 1u);
    ASSERT_TRUE(pump_until([&] { return kinds(bet) == "S"; })) << kinds(bet);
    w.tab_widget->setCurrentIndex(1);
    for (const Place& p : places) {
        SCOPED_TRACE(p.where);
        EXPECT_TRUE(pump_until([&] { return p.waiting().isEmpty(); })) << p.waiting().join(u',').toStdString();
    }
    EXPECT_EQ(names(buyers).count(QStringLiteral("张三")), 1);
}

}  // namespace
