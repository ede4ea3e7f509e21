// Shared set-up of the login and sign-up tests: a temporary install root, the
// account model of the test double on 127.0.0.1, and the blocking panels
// answered through the modal hook by clicking their buttons.
#pragma once

#include "app/api_env.h"
#include "services/api_worker.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/fake_account_model.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_paths.h"
#include "ui/panels/floating_message.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace testsupport {

// What a blocking panel showed: every label text, joined by line breaks.
inline QString panel_text(QDialog* d) {
    QStringList parts;
    for (QLabel* l : d->findChildren<QLabel*>())
        if (!l->text().isEmpty()) parts << l->text();
    return parts.join(QLatin1Char('\n'));
}

inline QPushButton* button_with_text(QWidget* root, const QString& text) {
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisible()) return b;
    return nullptr;
}

// Answers blocking panels in order: each answer gets the panel and clicks.
class ModalAnswers {
public:
    using Answer = std::function<void(QDialog*)>;
    ModalAnswers() {
        floating_message::set_modal_hook_for_tests([this](QDialog* d) {
            seen.push_back(panel_text(d));
            if (next < answers.size()) {
                answers[next++](d);
            } else {
                // Unplanned panel: close it so the test cannot hang, and say so.
                ADD_FAILURE() << "unexpected panel: " << panel_text(d).toStdString();
                d->reject();
            }
        });
    }
    ~ModalAnswers() { floating_message::set_modal_hook_for_tests({}); }
    void push(Answer a) { answers.push_back(std::move(a)); }
    void click(const QString& text) {
        push([text](QDialog* d) {
            QPushButton* b = button_with_text(d, text);
            if (!b) {
                ADD_FAILURE() << "no button " << text.toStdString();
                d->reject();
                return;
            }
            QTest::mouseClick(b, Qt::LeftButton);
        });
    }
    std::vector<Answer> answers;
    std::size_t next = 0;
    std::vector<QString> seen;
};

struct AccountDouble {
    ScopedAppDir dir;
    testdouble::FakeServer server;
    testdouble::FakeAccountModel model{server};
    AccountDouble() {
        // The temporary install root has no form files: use the compiled ones.
        setenv("LOTTERY_USE_COMPILED_UI", "1", 1);
        api_env::set_api_base_for_tests(QString::fromStdString(server.api_base()));
        api_worker::reset_exit_request_for_tests();
    }
    ~AccountDouble() {
        // Let replies still under way arrive before the double goes.
        pump_until([] { return api_worker::live_worker_count() == 0; }, std::chrono::seconds(5));
        api_env::set_api_base_for_tests(QString());
    }
    std::size_t count(const char* endpoint) const { return server.request_count(endpoint); }
};

}  // namespace testsupport
