// The results tab and its widgets against the draw model of the server
// double: a session whose client points at it, the tips and blocking
// panels recorded, the confirmations answered by clicking.
#pragma once

#include "services/api_worker.h"
#include "services/data_cache.h"
#include "services/lottery_maps.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/fake_results_model.h"
#include "tests/support/fake_server.h"
#include "tests/support/service_session.h"
#include "tests/ui/quiet_qpa.h"
#include "ui/panels/floating_message.h"
#include "ui/look/styles.h"
#include "ui/tabs/results/results_tab.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// Every tip shown, as "title|message", in order.
class TipRecorder : public QObject {
public:
    // Filtering on the application object catches tips whatever their parent; the QApplication
    // must therefore exist before the recorder is made.
    TipRecorder() { qApp->installEventFilter(this); }
    ~TipRecorder() override { qApp->removeEventFilter(this); }
    std::vector<QString> tips;
    bool eventFilter(QObject* obj, QEvent* ev) override {
        // The labels are read at the moment of showing, so later text changes are not recorded,
        // and a tip shown twice gives two entries.
        if (ev->type() == QEvent::Show)
            if (auto* tip = qobject_cast<FloatingTip*>(obj)) {
                const QString t = tip->_title_label ? tip->_title_label->text() : QString();
                const QString m = tip->_message_label ? tip->_message_label->text() : QString();
                tips.push_back(t + u'|' + m);
            }
        // Lets the event continue to the tip, which is observed and not blocked.
        return false;
    }
    // Compares the whole entry: a tip titled "A" without a message is found as "A|", not as "A".
    bool saw(const QString& entry) const { return std::find(tips.begin(), tips.end(), entry) != tips.end(); }
};

// Answers blocking panels in order by clicking a button of that text ("" declines);
// an unplanned panel is declined and recorded.
class PanelAnswers {
public:
    PanelAnswers() {
        // The hook captures this object, which is why the destructor clears it.
        floating_message::set_modal_hook_for_tests([this](QDialog* d) {
            QStringList parts;
            for (QLabel* l : d->findChildren<QLabel*>())
                if (!l->text().isEmpty()) parts << l->text();
            // Recorded before any answer is chosen, so unplanned panels appear here too.
            seen.push_back(parts.join(u'\n'));
            if (answers.empty()) {
                ++unplanned;
                d->reject();
                return;
            }
            // Copied before pop_front() destroys the queue's element.
            const QString text = answers.front();
            answers.pop_front();
            // Runs with the answer already taken from the queue, so answers it appends serve later
            // panels.
            if (on_panel) on_panel(d);
            for (QPushButton* b : d->findChildren<QPushButton*>())
                if (b->text() == text && b->isVisible()) {
                    QTest::mouseClick(b, Qt::LeftButton);
                    return;
                }
            // Reached when no visible button carries the text; the panel is declined without
            // raising unplanned.
            d->reject();
        });
    }
    ~PanelAnswers() { floating_message::set_modal_hook_for_tests({}); }
    std::deque<QString> answers;
    std::vector<QString> seen;
    int unplanned = 0;
    std::function<void(QDialog*)> on_panel;  // sees the panel before it is answered
};

// Holds a results tab, its session and the draw model together for one test. make_tab() shows the
// tab without waiting; load() asks for a page and blocks until its callback has run, and idle()
// tells whether settling, history and number fetching are all at rest.
class ResultsDoubleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A static initialiser, so the call is made once per process however many tests run.
        static const bool quiet = (quiet_offscreen_notes(), true);
        (void)quiet;
        styles::setup_app_font();
        // The maps are global state; resetting them here and in TearDown keeps one test's maps out
        // of the next.
        lottery_maps::reset_for_tests();
        model_.hang_lottery_maps(server_, std::chrono::milliseconds(0));
        session_ = std::make_unique<ServiceSession>(server_.api_base(), "tok-r");
    }
    void TearDown() override {
        // The tab goes first, then the workers it started are waited for while the session is
        // still there.
        tab_.reset();
        pump_until([] { return api_worker::live_worker_count() == 0; });
        session_.reset();
        lottery_maps::reset_for_tests();
    }
    ResultsTab& make_tab() {
        tab_ = std::make_unique<ResultsTab>([this](const QString& s) { status_.push_back(s); });
        tab_->resize(1000, 640);
        tab_->show();
        return *tab_;
    }
    // Loads a page and waits for it.
    void load(std::optional<int> page) {
        // With loads_ at 2 the wait ends once it reaches 3. The callback captures the fixture and
        // no local, so it may still run after a timed-out wait. A failed ASSERT leaves load() but
        // not the calling test.
        const int before = loads_;
        tab_->refresh_history(page, false, [this] { ++loads_; });
        ASSERT_TRUE(pump_until([&] { return loads_ > before; }));
    }
    // False before make_tab(), so a wait on it cannot succeed without a tab.
    bool idle() const { return tab_ && !tab_->_settling && !tab_->_history_loading() && !tab_->_fetching_numbers; }
    long long results_gets() const {
        long long n = 0;
        // Adds 1 for a GET and 0 for other methods: two GETs and a POST give 2.
        for (const auto& r : server_.requests("results.php")) n += r.method == "GET";
        return n;
    }

    testdouble::FakeServer server_;
    testdouble::FakeResultsModel model_{server_};
    std::unique_ptr<ServiceSession> session_;
    std::unique_ptr<ResultsTab> tab_;
    std::vector<QString> status_;
    int loads_ = 0;
    // Declared last, so it is destroyed first, taking its event filter off the application before
    // the other members go.
    TipRecorder tips_;
};

}  // namespace testsupport
