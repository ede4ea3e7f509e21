#include "ui/resettlement/bet_undo.h"

#include "services/bet_service.h"
#include "ui/panels/app_message.h"
#include "ui/rules/task_failure.h"

namespace bet_undo {

void undo_on_worker(bet_service::BetService& bets, long long bet_id) {
    try {
        bets.undo_bet(bet_id);
    } catch (...) {
        // Perhaps done: what was read before may be gone.
        if (task_failure::write_unknown(std::current_exception())) try {
                bet_service::BetService::invalidate_after_write();
            } catch (...) {
                // The undo's own failure is what is reported.
            }
        throw;
    }
}

bool show_failure(QWidget* parent, const std::exception_ptr& error, const QString& failed_title,
                  const QString& kind) {
    const auto shown =
        task_failure::direct_write_failure(error, failed_title, QStringLiteral("撤销订单"), QStringLiteral("订单可能已撤销"),
                                           QStringLiteral("请刷新记录核对；订单仍在时可再次撤销。"));
    return app_message::write_failure(parent, shown, kind);
}

}  // namespace bet_undo
