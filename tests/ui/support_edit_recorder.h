// What a save of an edited bet showed, in order: the tips (caught as they
// show), the blocking questions (answered through the modal hook), and what
// the test's own pop-up and callbacks record.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <functional>
#include <ostream>

#include "tests/ui/quiet_qpa.h"
#include "tests/ui/support_login_fixture.h"
#include "ui/panels/floating_message.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace testsupport {

class EventLog : public QObject {
public:
    EventLog() {
        static const bool quiet = (quiet_offscreen_notes(), true);
        (void)quiet;
        qApp->installEventFilter(this);
    }
    ~EventLog() override {
        qApp->removeEventFilter(this);
        floating_message::set_modal_hook_for_tests({});
    }

    void add(const QString& e) { events << e; }

    // Questions are logged as "ask:title|text" and answered by `answer`
    // (true: "确定"); `during` runs first, inside the question's loop.
    void answer_questions(bool yes, std::function<void()> during = {}) {
        floating_message::set_modal_hook_for_tests([this, yes, during](QDialog* d) {
            add(QStringLiteral("ask:") + panel_text(d).replace(QLatin1Char('\n'), QStringLiteral("\\n")));
            QPointer<QDialog> guard = d;
            if (during) during();
            if (!guard) return;
            QPushButton* b = button_with_text(d, yes ? QStringLiteral("确定") : QStringLiteral("取消"));
            if (b)
                QTest::mouseClick(b, Qt::LeftButton);
            else
                d->reject();
        });
    }

    QStringList tips() const {
        QStringList out;
        for (const QString& e : events)
            if (e.startsWith(QLatin1String("tip:"))) out << e;
        return out;
    }

    QStringList events;

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override {
        if (ev->type() == QEvent::Show)
            if (auto* tip = qobject_cast<FloatingTip*>(obj)) {
                const QString title = tip->_title_label ? tip->_title_label->text() : QString();
                const QString text = tip->_message_label ? tip->_message_label->text() : QString();
                add(QStringLiteral("tip:%1|%2").arg(title, text));
            }
        return false;
    }
};

// Events equal, an expected entry ending in "*" matching by prefix.
inline void expect_events(const QStringList& got, const QStringList& want) {
    bool same = got.size() == want.size();
    for (int i = 0; same && i < want.size(); ++i) {
        const QString& w = want[i];
        same = w.endsWith(QLatin1Char('*')) ? got[i].startsWith(w.left(w.size() - 1)) : got[i] == w;
    }
    EXPECT_TRUE(same) << "got:\n  " << got.join(QStringLiteral("\n  ")).toStdString() << "\nwant:\n  "
                      << want.join(QStringLiteral("\n  ")).toStdString();
}

}  // namespace testsupport
