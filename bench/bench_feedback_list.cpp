// The feedback window's live merge on the GUI thread: _apply_live_list with
// the in-place repaint of the list, for 1,000 and 5,000 tickets (half of them
// in the shown group, a tenth unread, one open and read here). Prints the
// median and worst pause of a few rounds. Offscreen:
//   QT_QPA_PLATFORM=offscreen build/test/bench/bench_feedback_list
#include "ui/tabs/feedback/feedback_dialog.h"

#include <QApplication>
#include <QListWidget>
#include <QTabBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using Json = nlohmann::ordered_json;

namespace {

Json reply(int n) {
    Json rows = Json::array();
    for (int i = 1; i <= n; ++i) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2026-12-%02d %02d:%02d:00", 1 + i % 28, i % 24, i % 60);
        rows.push_back(Json{{"id", i},
                            {"status", i % 2 ? "pending" : (i % 4 ? "replied" : "closed")},
                            {"category_name", i % 3 ? "账号登录" : "开奖结算"},
                            {"content", "第 " + std::to_string(i) + " 条反馈的描述 [附件]\nhttps://h/a.png"},
                            {"unread", i % 10 == 0 ? 1 : 0},
                            {"created_at", stamp},
                            {"updated_at", stamp}});
    }
    return Json{{"success", true}, {"unread_count", n / 10}, {"feedbacks", rows}};
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    for (int n : {1000, 5000}) {
        FeedbackDialog d;
        d.resize(1180, 760);
        d.show();
        const Json payload = reply(n);
        d._apply_list(payload);
        d._status_bar->setCurrentIndex(1);
        d._current_id = 10;
        d._read_stamp[10] = FeedbackDialog::_row_stamp(payload["feedbacks"][9]);
        QApplication::processEvents();
        std::vector<double> ms;
        for (int round = 0; round < 7; ++round) {
            const auto t0 = std::chrono::steady_clock::now();
            d._apply_live_list(payload);
            const auto t1 = std::chrono::steady_clock::now();
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            QApplication::processEvents();
        }
        std::sort(ms.begin(), ms.end());
        std::printf("%d tickets (%d listed): merge + repaint median %.2f ms, worst %.2f ms\n", n, d._list->count(),
                    ms[ms.size() / 2], ms.back());
        // The merge alone, with the compose tab shown (no repaint).
        d._status_bar->setCurrentIndex(0);
        std::vector<double> merge;
        for (int round = 0; round < 7; ++round) {
            const auto t0 = std::chrono::steady_clock::now();
            d._apply_live_list(payload);
            merge.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        std::sort(merge.begin(), merge.end());
        std::printf("%d tickets: merge alone median %.2f ms\n", n, merge[merge.size() / 2]);
        d.hide();
    }
    return 0;
}
