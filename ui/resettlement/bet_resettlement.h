// Saving an edited bet and, when its draw has been settled already, settling
// it again after the user agrees. Every screen that corrects a recorded bet
// (recent bets, records, a customer's bets of a day, the settlement sheet)
// goes through submit_bet_update_async; the routine owns no widget and keeps
// nothing between calls. GUI thread only.
#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

class QWidget;
class ResultsService;
namespace bet_service {
class BetService;
}

namespace bet_resettlement {

using Json = nlohmann::ordered_json;
using StatusFn = std::function<void(const QString&)>;
using RefreshFn = std::function<void()>;

// What the routine may ask of the edit pop-up that requested the save. Every
// member is optional: a pop-up that lacks one says so and it is skipped. The
// pop-up is a QWidget implementing this beside it (hide is the widget's own).
class SavePopup {
public:
    virtual ~SavePopup() = default;
    // The two one-shot flags of the request; null when the pop-up has none.
    virtual bool* keep_open_after_save_flag() { return nullptr; }
    virtual bool* quiet_save_flag() { return nullptr; }
    virtual bool has_set_saving() const { return false; }
    virtual void set_saving(bool saving, const QString& message = {}) {
        (void)saving;
        (void)message;
    }
    virtual bool has_note_odds_saved() const { return false; }
    virtual void note_odds_saved() {}
    // Whether the pop-up still shows that bet: a save's answer reaches only
    // the bet it saved, never one opened while it ran.
    virtual bool shows_bet(long long bet_id) const {
        (void)bet_id;
        return true;
    }
};

// The odds a save sends, one entry per detail line: those of the lines the
// pop-up's table holds, then those of the lines it does not show (shared
// with the pop-up, read when the reply came; joined on the save's worker, so
// that a bet of 100,000 lines is never copied on the GUI thread).
struct DetailOdds {
    DetailOdds(Json shown_odds = Json::array(), std::shared_ptr<const Json> rest_odds = {})
        : shown(std::move(shown_odds)), rest(std::move(rest_odds)) {}
    Json shown;
    std::shared_ptr<const Json> rest;
    // The whole list, as the request carries it.
    Json joined() const;
};

struct SubmitOptions {
    // The pop-up that asked for the save (a QWidget, ideally a SavePopup); may be null.
    QWidget* edit_popup = nullptr;
    StatusFn on_status;
    // Required: reloads what the screen shows.
    RefreshFn on_refresh;
};

// The save's failure as every direct write reads it: an unknown result is
// "修改订单结果未知" and stays until closed; the endpoint's refusal keeps its
// words. True when unknown: the caller reads the list again.
bool show_update_failure(QWidget* parent, const std::exception_ptr& error);

// Starts the save and returns at once; the outcome arrives on the GUI thread.
// `parent` owns both background tasks (nothing happens once it is gone) and
// anchors every message. `detail_odds` nullopt: the server keeps the odds.
void submit_bet_update_async(QWidget* parent, std::shared_ptr<bet_service::BetService> bets_service, long long bet_id,
                             const QString& content, long long customer_id,
                             std::shared_ptr<ResultsService> results_service, std::optional<DetailOdds> detail_odds,
                             const SubmitOptions& options);

struct AfterSaveOptions {
    StatusFn on_status;
    RefreshFn on_refresh;
    QString success_title = QStringLiteral("修改成功");
    bool notify_success = true;
};

// The GUI-thread step after a successful save: the message, or the
// re-settlement question and its run.
void after_bet_update_saved(QWidget* parent, const Json& result, long long bet_id,
                            std::shared_ptr<ResultsService> results_service, const AfterSaveOptions& options);

// The question asked before a re-settlement.
QString resettlement_confirm_text(const Json& result, const QString& prefix = QStringLiteral("修改成功！"));

// The top-level window of `widget`, or the widget itself when it has none.
QWidget* _parent_window(QWidget* widget);

}  // namespace bet_resettlement
