// How a direct undo of a stored bet can end, one table for every list that
// offers it (the records tab, a customer's bets of a day, the supplier
// records): the answers of undo_bet.php a screen must read alike.
#pragma once

#include "tests/support/fake_server.h"
#include "ui/panels/app_message.h"
#include "ui/panels/floating_message.h"

#include <QLabel>
#include <QTest>
#include <QString>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

struct UndoEnding {
    const char* name;
    bool done_first;  // the server undoes the order before its answer is lost
    testdouble::Reply answer;
    bool unknown;        // no endpoint answered: "撤销订单结果未知"
    const char* words;   // the endpoint's own words of a refusal
};

inline std::vector<UndoEnding> undo_endings() {
    return {
        {"a 502 page after the undo", true, testdouble::Reply::raw(502, "<html>Bad Gateway</html>", "text/html"), true,
         ""},
        {"a 200 page after the undo", true,
         testdouble::Reply::raw(200, "<html><body>维护中</body></html>", "text/html"), true, ""},
        {"a missing route with its code", false, testdouble::Reply::fail("接口不存在: bets.php", "NOT_FOUND", 404),
         true, ""},
        {"the undo's own missing route", false,
         testdouble::Reply::fail("接口不存在: undo_bet.php", "NOT_FOUND", 404), true, ""},
        {"the endpoint's own refusal", false, testdouble::Reply::fail("订单已结算，不能撤销"), false,
         "订单已结算，不能撤销"},
    };
}

inline const QString kUndoUnknownTitle = QStringLiteral("撤销订单结果未知");
inline const QString kUndoUnknownText =
    QStringLiteral("没有收到服务器对这次撤销订单的答复。订单可能已撤销：请刷新记录核对；订单仍在时可再次撤销。");

// undo_bet.php answered as `e` says, around the double's own `model`.
inline testdouble::Handler undo_answering(testdouble::Handler model, const UndoEnding& e) {
    return [model = std::move(model), done_first = e.done_first, answer = e.answer](
               const testdouble::RecordedRequest& r) {
        if (done_first) model(r);
        return answer;
    };
}

inline QString tip_words(const FloatingTip* t) {
    if (!t) return {};
    return (t->_title_label ? t->_title_label->text() : QString()) + QStringLiteral("|") +
           (t->_message_label ? t->_message_label->text() : QString());
}

// The unknown undo's outcome over `over`: its words and no page text, and it
// stays after the timers of a tip's time have run and another tip came.
inline void expect_undo_unknown_stays(QWidget* over) {
    FloatingTip* stays = app_message::current_outcome(kUndoUnknownTitle);
    ASSERT_TRUE(stays);
    const QString words = tip_words(stays);
    EXPECT_EQ(words, kUndoUnknownTitle + QStringLiteral("|") + kUndoUnknownText);
    EXPECT_FALSE(words.contains(QStringLiteral("html"), Qt::CaseInsensitive)) << words.toStdString();
    EXPECT_FALSE(words.contains(QStringLiteral("维护中"))) << words.toStdString();
    app_message::warning(over, QStringLiteral("加载失败"), QStringLiteral("网络请求失败"));
    QTest::qWait(floating_message::_TIP_AUTO_MS + 500);
    ASSERT_EQ(app_message::current_outcome(kUndoUnknownTitle), stays);
    EXPECT_TRUE(stays->isVisible());
}

}  // namespace testsupport
