// Editing a bet the server has stored, from any list that offers "改" (the
// records tab, a customer's bets of a day, ...). The host hands over its
// widget, services, status line and refresh step once; each opening then
// fetches the stored text, its detail lines and the customers on one worker,
// which also prepares what the pop-up shows of them (bounded, whatever their
// size), fills the host's one edit pop-up and, when the user saves, passes
// the form to bet_resettlement::submit_bet_update_async. GUI thread only.
//
//   _edit = new StoredBetEditFlow({.widget = this, .bets = service, .customers = customers,
//                                  .results = _results, .on_status = on_status,
//                                  .refresh = [this](long long id) { refresh(true, id); }});
//   ... "改" clicked: _edit->_on_edit(bet_id, raw_content);
//
// A host that is itself a floating panel lists `_edit->_edit_popup` in its
// _owned_tool_windows(), so that the pop-up goes with it at quit.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "ui/rules/task_failure.h"

class BetEditDialog;
class QWidget;
namespace bet_edit_dialog {
struct Opening;
}
class ResultsService;
namespace bet_service {
class BetService;
}
namespace customer_service {
class CustomerService;
}

namespace stored_bet_edit_flow {

using Json = nlohmann::ordered_json;

// Read time-out of the pop-up's live parse, seconds.
inline constexpr double PARSE_TIMEOUT_SEC = 120;

struct Host {
    // Parent of the background tasks (nothing is handled once it is gone)
    // and of the warnings. Required.
    QWidget* widget = nullptr;
    // Parent and anchor of the edit pop-up; the host widget's window when empty.
    std::function<QWidget*()> window;
    std::shared_ptr<bet_service::BetService> bets;
    std::shared_ptr<customer_service::CustomerService> customers;
    std::shared_ptr<ResultsService> results;
    std::function<void(const QString&)> on_status;  // may be empty
    // Runs once after every successful save, with the saved bet's id.
    std::function<void(long long bet_id)> refresh;
};

// What an opening needs, fetched in this order on a worker thread: the
// stored order (get_raw_content), its detail lines, the customers of both
// kinds (highest id first). The first failure ends it.
struct Opening {
    Json info = Json::object();
    Json details = Json::array();
    Json customers = Json::array();
};
Opening fetch_opening(bet_service::BetService& bets, customer_service::CustomerService& customers, long long bet_id);
// What the pop-up shows of a fetched opening, on the worker that fetched it:
// the stored text (`fallback_text` when the server's is empty), the order's
// customer (a buyer unless the server names a supplier), the lines and the
// customers. The fetched replies are freed with `fetched`.
bet_edit_dialog::Opening prepare_opening(Opening fetched, long long bet_id, const QString& fallback_text);

using task_failure::error_text;

}  // namespace stored_bet_edit_flow

class StoredBetEditFlow : public QObject {
    Q_OBJECT
public:
    // A child of the host widget: it lives and goes with the host.
    explicit StoredBetEditFlow(stored_bet_edit_flow::Host host);

    // "改" (or a double click) on a stored bet; `raw_content` is the list's
    // text, shown when the server's copy is empty. Returns at once.
    void _on_edit(long long bet_id, const QString& raw_content);
    // The pop-up's save_requested (its save button and its own odds saves).
    void _after_edit_saved();

    // The one pop-up of the host: null until the first opening answered.
    QPointer<BetEditDialog> _edit_popup;
    const stored_bet_edit_flow::Host& host() const { return _host; }

    void _show_opening(bet_edit_dialog::Opening& opening);
    QWidget* _window() const;

    // Number of the newest opening; replies of older ones are dropped, so
    // that two quick "改" clicks never leave the wrong bet on screen.
    long long _open_seq = 0;

private:
    stored_bet_edit_flow::Host _host;
};
