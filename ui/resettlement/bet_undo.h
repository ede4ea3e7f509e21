// The direct undo of a stored bet, as every list that offers one (the
// records tab, a customer's bets of a day, the supplier records) sends it
// and reads its failure: the one reading of a write's reply decides it.
#pragma once

#include <QString>
#include <exception>

class QWidget;
namespace bet_service {
class BetService;
}

namespace bet_undo {

// On the worker: undoes `bet_id`. An undo that went out without its
// endpoint's answer may be done, so the bet caches are dropped before its
// failure is passed on (rethrown as it came).
void undo_on_worker(bet_service::BetService& bets, long long bet_id);

// On the GUI thread: shows a failed undo over `parent`. When no endpoint
// answered, "撤销订单结果未知" with what to check, an outcome that stays until
// closed; else a tip of `kind` titled `failed_title` with the endpoint's own
// words. True when the result is unknown: the caller then reads its list
// again.
bool show_failure(QWidget* parent, const std::exception_ptr& error, const QString& failed_title,
                  const QString& kind = QStringLiteral("error"));

}  // namespace bet_undo
