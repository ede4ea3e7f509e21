// The program's application object: an exception that escapes an event
// handler is reported, written to the start-up log in the release build,
// and the event loop goes on.
#include "app/app_paths.h"
#include "tests/support/test_paths.h"
#include "ui/app/start_loop.h"

#include <QEvent>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <stdexcept>

namespace {

class Thrower : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) throw std::runtime_error("handler failed on purpose");
        return QObject::event(e);
    }
};

}  // namespace

class AppNotifyTest : public QObject {
    Q_OBJECT
private slots:
    void an_escaping_exception_is_logged_and_the_loop_goes_on() {
        testsupport::TempDir root;
        std::filesystem::create_directories(root.path() / "2.3.0");
        app_paths::set_frozen_for_tests(true);
        app_paths::set_program_path_for_tests(root.path() / "2.3.0" / "Tallimer助手");
        app_paths::reset_app_dir_cache_for_tests();
        // No launcher beside the version folder: the version folder is the root.
        const auto log = root.path() / "2.3.0" / "startup_error.log";

        Thrower thrower;
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(5);
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QTRY_VERIFY(std::filesystem::exists(log));
        const int before = ticks;
        QTRY_VERIFY(ticks > before + 2);
        const std::string text = testsupport::read_file(log);
        QVERIFY(text.find("handler failed on purpose") != std::string::npos);
        QVERIFY(text.find("runtime_error") != std::string::npos);

        app_paths::set_frozen_for_tests(std::nullopt);
        app_paths::set_program_path_for_tests(std::nullopt);
        app_paths::reset_app_dir_cache_for_tests();
    }
};

int main(int argc, char** argv) {
    start_loop::TallimerApplication app(argc, argv);
    AppNotifyTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_app_notify.moc"
