// The day's orders passed on to suppliers, each of which can be deleted
// (an undo of that order on the server).
#pragma once

#include <functional>
#include <memory>

#include "app/values.h"
#include "ui/rules/load_queue.h"
#include "ui/panels/floating_panel.h"
#include "ui/rules/request_once.h"

class QButtonGroup;
class QLabel;
class QTableWidget;
namespace bet_service {
class BetService;
}

class ReportRecordsDialog : public FloatingPanel {
    Q_OBJECT
public:
    ReportRecordsDialog(QWidget* parent, std::shared_ptr<bet_service::BetService> bets,
                        std::function<void()> on_changed = {});

    void show_and_load();
    void reload();
    void _set_filter(const QString& lottery_type);
    void _fill_rows(const values::Json& bets);
    void _delete_one(long long bet_id, const QString& raw_content);

    // Shared with the tasks it starts: a worker keeps the service alive past a re-login.
    std::shared_ptr<bet_service::BetService> _bets;
    // One deletion at a time, from its question to its reply.
    RequestOnce _deleting;
    std::function<void()> _on_changed;
    QString _filter;
    QButtonGroup* _filter_group = nullptr;
    QTableWidget* table = nullptr;
    // "另有 N 项未显示" under the table when the day holds more.
    QLabel* _rest = nullptr;
    // "上家下单记录 (当天数据)", or that the rows are an earlier copy.
    QLabel* _title = nullptr;
    // A failed load, said in the pop-up; the rows kept marked as the earlier copy.
    QLabel* _failure = nullptr;
    // When the rows on show were read ("HH:mm:ss"), empty before any.
    QString _read_at;
    void _load_failed(std::exception_ptr error);
    // The rows a load shows, and how many it left out.
    struct Page {
        values::Json rows = values::Json::array();
        std::size_t rest = 0;
    };
    static constexpr int FILL_ROWS_PER_TURN = 10;
    long long _fill_seq = 0;
    // Loads by lottery filter: a list read before a deletion never shows after it.
    load_queue::LoadQueue<QString, Page> _loads;
};
