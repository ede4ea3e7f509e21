// The bet-entry screen against the server double: a logged-in session, the
// customer model of the double, the screen in a shown window, what it put on
// the status line and whom it told of changed customers.
#pragma once

#include "services/api_worker.h"
#include "services/data_cache.h"
#include "services/local_store.h"
#include "services/session.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/fake_customers_model.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_paths.h"
#include "tests/ui/quiet_qpa.h"
#include "tests/ui/support_login_fixture.h"
#include "ui/panels/floating_message.h"
#include "ui/tabs/bet_entry/bet_tab.h"

#include <QApplication>
#include <QListWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class BetTabTest : public ::testing::Test {
protected:
    using Json = nlohmann::ordered_json;

    // The start-up's recent-bets load finds no orders (a failing load would
    // put up a tip); a test of orders installs the orders double over this.
    BetTabTest() { server_.reply("GET", "bets_list.php", testdouble::Reply::ok({{"bets", Json::array()}})); }

    void SetUp() override {
        static const bool quiet = (quiet_offscreen_notes(), true);
        (void)quiet;
        qputenv("LOTTERY_USE_COMPILED_UI", "1");
        saved_ = session::hooks();
        session::Hooks h;
        h.clear_caches = session::default_hooks().clear_caches;
        session::set_hooks(h);
        client_ = std::make_shared<ApiClient>(QString::fromStdString(server_.api_base()), QStringLiteral("tok-1"));
        session::init_session(client_, Json{{"id", 5}, {"tenant_id", 9}, {"username", "boss"}});
        pump_for(std::chrono::milliseconds(5));
        data_cache::cache_invalidate();
    }
    void TearDown() override {
        tab_.reset();
        window_.reset();
        session::clear_session(false);
        pump_until([] { return api_worker::live_worker_count() == 0; });
        local_store::close_store();
        session::set_hooks(saved_);
        data_cache::cache_invalidate();
        server_.stop();
    }

    // A new screen in a shown window of 1280 x 780.
    BetTab& make_tab() {
        window_ = std::make_unique<QWidget>();
        tab_ = std::make_unique<BetTab>([this](const QString& s) { statuses_.push_back(s); }, nullptr,
                                        [this](const QString& s) { changed_.push_back(s); });
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(tab_.get());
        window_->resize(1280, 780);
        window_->show();
        // The tab's keys work only in the active window, as a user's is.
        window_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        return *tab_;
    }
    // The start-up loads, waited for.
    void load(BetTab& tab) {
        int done = 0;
        tab.load_initial_data([&] { ++done; }, [&] { ++done; }, [&] { ++done; });
        ASSERT_TRUE(pump_until([&] { return done == 3; }));
    }
    // Runs until the screen's background work has ended.
    static void drain() { ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; })); }

    QStringList rows(BetTab& tab) const {
        QStringList out;
        for (int i = 0; i < tab.customer_list->count(); ++i) out << tab.customer_list->item(i)->text();
        return out;
    }
    bool status_has(const QString& s) const {
        return std::find(statuses_.begin(), statuses_.end(), s) != statuses_.end();
    }
    // The texts of the tip and the outcomes showing now (empty when none).
    static QString tip_text() {
        QStringList out;
        for (const auto& o : FloatingTip::_outcomes)
            if (o && o->isVisible()) out << panel_text(o);
        if (FloatingTip::_active) out << panel_text(FloatingTip::_active);
        return out.join(u'\n');
    }

    testdouble::FakeServer server_;
    testdouble::FakeCustomersModel model_{server_};
    ScopedAppDir app_;
    std::shared_ptr<ApiClient> client_;
    session::Hooks saved_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<BetTab> tab_;
    std::vector<QString> statuses_;
    std::vector<QString> changed_;
};

}  // namespace testsupport
