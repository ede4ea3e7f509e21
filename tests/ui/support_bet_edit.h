// A screen that owns a bet edit dialog the way every owner does (parse
// callable of its bet service, save_requested to the save routine), against
// the bets double over 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <memory>

#include "services/api_worker.h"
#include "services/bet_service.h"
#include "services/results_service.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/fake_bets_model.h"
#include "tests/support/fake_server.h"
#include "tests/support/service_session.h"
#include "tests/ui/support_edit_recorder.h"
#include "ui/resettlement/bet_resettlement.h"
#include "ui/tabs/bet_popups/bet_edit_dialog.h"
#include "ui/order_table/order_table.h"

namespace testsupport {

using Json = nlohmann::ordered_json;

// An `id` of 0 leaves the key out altogether, while odds of 0 or less are kept as an explicit
// null: `detail_line("01", 0)` has `"odds": null` and no `"id"`. Amount 10 times count 1 agrees
// with total 10, so change the three together.
inline Json detail_line(const char* data, double odds_or_zero, long long id = 0) {
    Json l = {{"lottery_type", "香港"}, {"bet_type", "特码"}, {"bet_data", data},
              {"amount", 10},           {"count", 1},         {"total", 10}};
    if (id) l["id"] = id;
    l["odds"] = odds_or_zero > 0 ? Json(odds_or_zero) : Json(nullptr);
    return l;
}

// Clicks an odds cell, waits for its editor and types `text` over it (no Return yet).
inline QLineEdit* type_odds_into(QTableWidget* t, int row, const QString& text) {
    const QRect cell = t->visualRect(t->model()->index(row, order_table::ODDS_COLUMN));
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, cell.center());
    QLineEdit* editor = nullptr;
    pump_until(
        [&] {
            editor = t->findChild<QLineEdit*>();
            return editor && editor->isVisible();
        },
        std::chrono::seconds(2));
    // The pointer is still null here when two seconds passed without a line edit below the table;
    // callers must check for that.
    if (!editor) return nullptr;
    editor->setFocus();
    editor->selectAll();
    // Backspace removes the selected old odds on its own, so an empty `text` leaves the editor
    // empty instead of keeping the old value.
    QTest::keyClick(editor, Qt::Key_Backspace);
    if (!text.isEmpty()) QTest::keyClicks(editor, text);
    return editor;
}

class EditOwner {
public:
    // The server comes first because the model and the session are built from it, and members are
    // destroyed in reverse order, so it also goes last.
    testdouble::FakeServer server;
    testdouble::FakeBetsModel model{server};
    ServiceSession session{server.api_base(), "tok"};
    std::shared_ptr<bet_service::BetService> bets = std::make_shared<bet_service::BetService>();
    std::shared_ptr<ResultsService> results = std::make_shared<ResultsService>();
    QWidget screen;
    QPointer<BetEditDialog> dlg;
    int refreshes = 0;
    std::atomic<int> parse_calls{0};
    // Read anew for each parse request, so a test can raise it between two parses to keep the
    // second one under way longer.
    std::atomic<int> parse_delay_ms{0};
    long long bet_id = 0;
    Json customers = Json::array({{{"id", 7}, {"name", "张三"}, {"customer_type", "buyer"}},
                                  {{"id", 8}, {"name", "李四"}, {"customer_type", "supplier"}}});

    EditOwner() {
        // Text, buyer 7 and odds 40 and 45 are repeated in `open()` and in the defaults of
        // `stored_details()`. Change them together, or the dialog starts from something else than
        // the model holds.
        bet_id = model.seed(7, "香港 特码 01,02 各10", Json::array({detail_line("01", 40), detail_line("02", 45)}));
        // The parse double: "香港 特码 01,02 各10" gives one line per number of the third word.
        server.on("POST", "parse_bet.php", [this](const testdouble::RecordedRequest& r) {
            ++parse_calls;
            const QStringList words =
                QString::fromStdString(r.json().value("content", std::string())).split(QLatin1Char(' '));
            Json lines = Json::array();
            if (words.size() >= 3)
                for (const QString& n : words[2].split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                    Json l = detail_line(n.toStdString().c_str(), 0);
                    // Erased after building because `detail_line` would leave a null there: a
                    // parsed line has no odds key at all, unlike a stored line without odds.
                    l.erase("odds");
                    lines.push_back(l);
                }
            testdouble::Reply rep = testdouble::Reply::ok({{"parsed_data", lines}});
            rep.delay_before_headers = std::chrono::milliseconds(parse_delay_ms.load());
            return rep;
        });
        screen.resize(1000, 700);
        screen.show();
        dlg = new BetEditDialog(&screen);
        dlg->set_parse_callback(bet_edit_dialog::service_parse_callback(bets));
        QObject::connect(dlg, &BetEditDialog::save_requested, &screen, [this] { commit_edit(); });
    }
    // The dialog goes first, while the service, the session and the server it works with still
    // exist. The wait then lets running workers end before those members are destroyed. A dialog
    // already deleted leaves the pointer null, and deleting null does nothing.
    ~EditOwner() {
        delete dlg.data();
        pump_until([] { return api_worker::live_worker_count() == 0; });
    }

    // The owner's handler of save_requested.
    void commit_edit() {
        if (!dlg) return;
        const bet_edit_dialog::FormData f = dlg->get_form_data();
        // A form without a bet id, content or customer sends nothing, so `saves()` and `refreshes`
        // stay as they were.
        if (!f.bet_id || f.content.isEmpty() || !f.customer_id) return;
        bet_resettlement::SubmitOptions o;
        o.edit_popup = dlg;
        o.on_refresh = [this] { ++refreshes; };
        bet_resettlement::submit_bet_update_async(&screen, bets, f.bet_id, f.content, f.customer_id, results,
                                                  f.detail_odds, o);
    }

    // Detail ids come from the bet id and the position counted from 1, so the lines belong to the
    // bet passed in. Other odds describe the state expected after a save.
    Json stored_details(long long id, double odds1 = 40, double odds2 = 45) const {
        using testdouble::FakeBetsModel;
        return Json::array({detail_line("01", odds1, FakeBetsModel::detail_id(id, 1)),
                            detail_line("02", odds2, FakeBetsModel::detail_id(id, 2))});
    }

    // An id of 0 means the seeded bet. Another id changes only the bet id and the detail ids made
    // from it; text, buyer and odds stay the same.
    void open(long long id = 0) {
        dlg->set_customers(customers);
        dlg->load_bet(id ? id : bet_id, QStringLiteral("香港 特码 01,02 各10"), 7, QStringLiteral("张三"),
                      QStringLiteral("buyer"), stored_details(id ? id : bet_id));
        dlg->set_network_available(true);
        dlg->show_centered(&screen);
        dlg->activateWindow();
        QApplication::setActiveWindow(dlg);
        pump_for(std::chrono::milliseconds(10));
    }

    QTableWidget* table() const { return dlg->_preview_table; }

    QLineEdit* type_odds(int row, const QString& text) { return type_odds_into(table(), row, text); }
    // Returns void because `ASSERT_NE` needs that. A missing editor ends only this method, and the
    // calling test runs on.
    void commit_odds(int row, const QString& text) {
        QLineEdit* e = type_odds(row, text);
        ASSERT_NE(e, nullptr) << "no odds editor";
        QTest::keyClick(e, Qt::Key_Return);
    }
    void settle() {
        // An odds save starts from a zero-time timer: run it before looking
        // at the workers, or a busy machine finds none yet and moves on.
        pump_for(std::chrono::milliseconds(30));
        pump_until([] { return api_worker::live_worker_count() == 0; });
        // One more turn of the event loop for whatever the finished workers left queued for the
        // screen.
        pump_for(std::chrono::milliseconds(30));
    }
    QString odds_text(int row) const {
        QTableWidgetItem* it = table()->item(row, order_table::ODDS_COLUMN);
        return it ? it->text() : QStringLiteral("<none>");
    }
    // Counts requests that reached the server, whatever the reply, so a refused save counts too.
    std::size_t saves() const { return server.request_count("update_bet.php"); }
};

}  // namespace testsupport
