// The records screens against the server double over 127.0.0.1: a logged-in
// session, the bets and customers models, a fixed business day, the screen's
// status lines, the tips it showed and its questions answered.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <memory>
#include <string>

#include "services/api_worker.h"
#include "services/data_cache.h"
#include "services/local_store.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_customers_model.h"
#include "tests/support/fake_server.h"
#include "tests/support/service_session.h"
#include "tests/support/test_paths.h"
#include "tests/ui/support_edit_recorder.h"
#include "ui/tabs/records/bets_tab.h"
#include "ui/tabs/records/records_today.h"

namespace testsupport {

using Json = nlohmann::ordered_json;

// Sets up a records tab whose bets, customers and calendar day are all under the test's control.
// Two models hang on one server double, and the customers seeded in one are named in the other
// under the same ids, so bets and customers agree. A test seeds bets, calls make_tab(), and then
// reads cells, statuses, tips or the recorded requests. The pinned day and the data cache are
// global, so SetUp sets them and TearDown resets them.
inline const QDate kRecordsDay(2026, 3, 5);
// Has to name the same day as kRecordsDay: the bets model is built with this text while the screen
// takes the date.
inline const std::string kRecordsDayText = "2026-03-05";

// The count is fixed at 1, so total equals amount: an amount of 25 gives a total of 25.
inline Json records_line(const char* data, double amount = 10, const char* lottery = "香港") {
    return Json{{"lottery_type", lottery}, {"bet_type", "特码"}, {"bet_data", data}, {"amount", amount},
                {"count", 1},              {"total", amount}};
}

// The n-th button (from 0) of a row's action cell.
inline QPushButton* action_button(QTableWidget* t, int row, int col, const QString& text) {
    // The match is by label, not by position; a cell without a widget, or without a button of that
    // text, gives nullptr.
    QWidget* cell = t->cellWidget(row, col);
    if (!cell) return nullptr;
    for (QPushButton* b : cell->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

inline QString param_of(const testdouble::RecordedRequest& r, const std::string& name) {
    for (const auto& [k, v] : r.query_params())
        if (k == name) return QString::fromStdString(v);
    // Tells a parameter that was not sent from one sent empty, which returns an empty string.
    return QStringLiteral("<absent>");
}

class RecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        records_today::set_today_for_tests(kRecordsDay);
        // Drops entries an earlier test may have cached, before the first load can read them.
        data_cache::cache_invalidate();
        session_ = std::make_unique<ServiceSession>(server_.api_base(), "tok");
        events_ = std::make_unique<EventLog>();
        zhang_ = customers_.seed("张三", "buyer");
        li_ = customers_.seed("李四", "supplier");
        model_.name_customer(zhang_, "张三", "buyer");
        model_.name_customer(li_, "李四", "supplier");
    }
    void TearDown() override {
        // Deletes the tab along with its window, so tab_ must not be used afterwards. Workers
        // still running are then waited for while the session and the server exist.
        window_.reset();
        settle();
        if (store_open_) local_store::close_store();
        session_.reset();
        events_.reset();
        records_today::set_today_for_tests(std::nullopt);
        data_cache::cache_invalidate();
    }

    // A new records tab in a shown window of 1100 x 700; its first load waited for.
    BetsTab& make_tab(bool wait = true) {
        // A second call destroys the earlier window and its tab, so references returned before
        // become invalid.
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        tab_ = new BetsTab([this](const QString& s) { statuses_ << s; });
        layout->addWidget(tab_);
        window_->resize(1100, 700);
        window_->show();
        // With wait false the test gets the tab while its first load may still be under way.
        if (wait) settle();
        return *tab_;
    }
    void open_store() {
        // The directory object is created before the store opens and outlives it, since TearDown
        // closes the store before members are destroyed.
        app_dir_ = std::make_unique<ScopedAppDir>();
        local_store::open_store(QStringLiteral("records_tests"));
        store_open_ = true;
    }
    static void settle() {
        pump_until([] { return api_worker::live_worker_count() == 0; });
        // Gives events queued by the finished workers time to reach the widgets.
        pump_for(std::chrono::milliseconds(20));
    }
    long long seed(long long customer, const std::string& content, double amount = 10, const char* lottery = "香港") {
        // The content is free text and is not parsed here: whatever it says, the stored line is
        // number "01" with the given amount.
        return model_.seed(customer, content, Json::array({records_line("01", amount, lottery)}));
    }
    void seed_many(int n) {
        // Numbers the texts from 0 to n-1, so n = 3 ends with "香港 特码 2 各10" and rows can be told
        // apart.
        for (int i = 0; i < n; ++i) seed(zhang_, "香港 特码 " + std::to_string(i) + " 各10");
    }
    QString last_status() const { return statuses_.isEmpty() ? QString() : statuses_.back(); }
    QStringList tips() const { return events_->tips(); }
    std::vector<testdouble::RecordedRequest> list_requests() const { return server_.requests("bets_list.php"); }
    QString cell(int row, int col) const {
        QTableWidgetItem* it = tab_->bets_table->item(row, col);
        return it ? it->text() : QStringLiteral("<none>");
    }

    // Declared before the models that are built on it, so it is also destroyed after them.
    testdouble::FakeServer server_;
    testdouble::FakeBetsModel model_{server_, kRecordsDayText};
    testdouble::FakeCustomersModel customers_{server_};
    std::unique_ptr<ServiceSession> session_;
    std::unique_ptr<EventLog> events_;
    std::unique_ptr<ScopedAppDir> app_dir_;
    bool store_open_ = false;
    std::unique_ptr<QWidget> window_;
    BetsTab* tab_ = nullptr;
    QStringList statuses_;
    long long zhang_ = 0;
    long long li_ = 0;
};

}  // namespace testsupport
