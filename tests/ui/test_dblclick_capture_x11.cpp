// The double-click capture on a real X server: a child run of this program
// under Xvfb with the xcb platform watches the desktop, a second child shows
// a line of text as another program would, and xdotool double-clicks.
#include "platform/dblclick_capture.h"
#include "services/external_double_click_paste.h"
#include "tests/services/support_event_wait.h"
#include "ui/tabs/bet_entry/entry_aids.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using testsupport::pump_for;
using testsupport::pump_until;

bool child_mode() { return qEnvironmentVariableIsSet("CAPTURE_X11_CHILD"); }
bool foreign_mode() { return qEnvironmentVariableIsSet("CAPTURE_FOREIGN_TEXT"); }

const QRect kForeign(40, 40, 520, 60);
const QRect kOurs(40, 300, 400, 120);

// The other program: its line selects all on a double-click and copies on
// Ctrl+C, unless told to ignore the keys.
class ForeignLine : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    bool ignore_copy = false;

protected:
    void mouseDoubleClickEvent(QMouseEvent*) override { selectAll(); }
    void keyPressEvent(QKeyEvent* e) override {
        if (ignore_copy && e->matches(QKeySequence::Copy)) return;
        QLineEdit::keyPressEvent(e);
    }
};

TEST(CaptureForeignWindow, Show) {
    if (!foreign_mode()) GTEST_SKIP() << "the other program of the test under Xvfb";
    ForeignLine line(qEnvironmentVariable("CAPTURE_FOREIGN_TEXT"));
    line.ignore_copy = qEnvironmentVariableIsSet("CAPTURE_FOREIGN_IGNORE_COPY");
    line.setGeometry(kForeign);
    line.show();
    line.activateWindow();
    line.setFocus();
    if (qEnvironmentVariableIsSet("CAPTURE_FOREIGN_OLD_CLIPBOARD"))
        QGuiApplication::clipboard()->setText(qEnvironmentVariable("CAPTURE_FOREIGN_OLD_CLIPBOARD"));
    pump_until([&] { return line.isActiveWindow(); }, std::chrono::seconds(3));
    std::printf("READY\n");
    std::fflush(stdout);
    pump_for(std::chrono::seconds(60));  // ended by the test
}

bool xdotool_double_click(QPoint at) {
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                              QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                              QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("1")}) == 0;
}

// The other program, running until the test ends.
struct Foreign {
    QProcess process;
    explicit Foreign(const QString& text, bool ignore_copy = false, const QString& old_clipboard = QString()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("CAPTURE_X11_CHILD"));
        env.insert(QStringLiteral("CAPTURE_FOREIGN_TEXT"), text);
        if (ignore_copy) env.insert(QStringLiteral("CAPTURE_FOREIGN_IGNORE_COPY"), QStringLiteral("1"));
        if (!old_clipboard.isEmpty()) env.insert(QStringLiteral("CAPTURE_FOREIGN_OLD_CLIPBOARD"), old_clipboard);
        process.setProcessEnvironment(env);
        process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=CaptureForeignWindow.Show")});
    }
    bool ready() {
        return pump_until([&] { return process.readAllStandardOutput().contains("READY"); }, std::chrono::seconds(8));
    }
    ~Foreign() {
        process.kill();
        process.waitForFinished(3000);
    }
};

// The screen's path: the hook from the factory, the copy, the clipboard
// read and the block under the customer's name.
struct Capture {
    std::unique_ptr<entry_aids::CaptureHook> hook;
    int captures = 0;
    int copies_done = 0;
    QString appended;
    std::optional<bool> started;

    Capture() {
        hook = entry_aids::capture_hook_factory()(
            [this] {
                ++captures;
                hook->set_busy(true);
                entry_aids::external_copy()([this] {
                    ++copies_done;
                    const QString text = entry_aids::read_clipboard_text();
                    if (!text.isEmpty()) {
                        appended += entry_aids::format_order_content_with_customer(QStringLiteral("张三"), text);
                        entry_aids::clear_clipboard_text();
                    }
                    hook->set_busy(false);
                });
            },
            nullptr);
        hook->start([this](bool ok) { started = ok; });
    }
};

class CaptureX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!child_mode()) GTEST_SKIP() << "runs as a child under Xvfb";
        dblclick_capture::set_accept_injected_for_tests(true);
        ours_.setGeometry(kOurs);
        ours_.show();
        ASSERT_TRUE(pump_until([&] { return ours_.windowHandle() && ours_.windowHandle()->isExposed(); }));
    }
    void TearDown() override { dblclick_capture::set_accept_injected_for_tests(false); }
    QLabel ours_{QStringLiteral("我们的窗口")};
};

TEST_F(CaptureX11, ADoubleClickInAnotherProgramIsCopiedUnderTheCustomersName) {
    ASSERT_TRUE(dblclick_capture::available());
    Foreign foreign(QStringLiteral("3/5/7各10"));
    ASSERT_TRUE(foreign.ready());
    Capture capture;
    ASSERT_TRUE(pump_until([&] { return capture.started.has_value(); }));
    ASSERT_TRUE(*capture.started);

    // Our own window: nothing.
    ASSERT_TRUE(xdotool_double_click(kOurs.center()));
    pump_for(std::chrono::milliseconds(500));
    EXPECT_EQ(capture.captures, 0);

    ASSERT_TRUE(xdotool_double_click(kForeign.center()));
    ASSERT_TRUE(pump_until([&] { return capture.copies_done == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(capture.captures, 1);
    EXPECT_EQ(capture.appended, QStringLiteral("张三：\n3/5/7各10\n\n"));
    capture.hook->stop();
}

TEST_F(CaptureX11, AnIgnoredCopyLeavesTheOlderClipboardUnused) {
    // The older text is the other program's own, then one of ours.
    for (const bool ours_hold_it : {false, true}) {
        SCOPED_TRACE(ours_hold_it ? "held by us" : "held by the other program");
        Foreign foreign(QStringLiteral("1/2/3各5"), true, ours_hold_it ? QString() : QStringLiteral("旧密码 hunter2"));
        ASSERT_TRUE(foreign.ready());
        if (ours_hold_it) QGuiApplication::clipboard()->setText(QStringLiteral("别人的旧消息"));
        Capture capture;
        ASSERT_TRUE(pump_until([&] { return capture.started.has_value(); }));
        ASSERT_TRUE(xdotool_double_click(kForeign.center()));
        ASSERT_TRUE(pump_until([&] { return capture.copies_done == 1; }, std::chrono::seconds(5)));
        EXPECT_EQ(capture.appended, QString());
        // Outside a completion the clipboard reads as it is.
        EXPECT_FALSE(entry_aids::read_clipboard_text().isEmpty());
        capture.hook->stop();
        pump_for(std::chrono::milliseconds(800));  // the next pair starts afresh
    }
}

TEST_F(CaptureX11, StopEndsTheWatchAtOnce) {
    ExternalDoubleClickPasteHook hook([] {});
    QSignalSpy spy(&hook, &ExternalDoubleClickPasteHook::started);
    hook.start();
    ASSERT_TRUE(pump_until([&] { return spy.count() == 1; }));
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    const auto t0 = std::chrono::steady_clock::now();
    hook.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
}

TEST(CapturedText, TheEndsLoseWhiteSpaceAndTheInformationSeparators) {
    using entry_aids::format_order_content_with_customer;
    struct Case {
        QString name, body, block;
    };
    const QChar fs(0x1C), us(0x1F);
    const Case cases[] = {
        {QString(fs) + QStringLiteral("\u3000张三 "), QStringLiteral(" 01各5\r\n02各5\r") + us, QStringLiteral("张三：\n01各5\n02各5\n\n")},
        {QStringLiteral("张三"), QString(us) + QStringLiteral(" \n") + QChar(0x1E), QStringLiteral("张三：\n\n")},
        {QString(fs) + QChar(0x1D), QStringLiteral("x") + QChar(0x1D) + QStringLiteral("y"), QStringLiteral("x") + QChar(0x1D) + QStringLiteral("y\n\n")},
        {QStringLiteral("\u3000"), QString(fs), QString()},
    };
    for (const Case& c : cases) EXPECT_EQ(format_order_content_with_customer(c.name, c.body), c.block) << c.body.toStdString();
}

TEST(CaptureUnderXvfb, Run) {
    if (child_mode() || foreign_mode()) GTEST_SKIP() << "the child itself";
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xvfb-run or xdotool missing";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CAPTURE_X11_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Its own range of display numbers: parallel runs of -a race for one.
    child.start(QStringLiteral("xvfb-run"), {QStringLiteral("-a"), QStringLiteral("-n"), QStringLiteral("140"), QStringLiteral("-s"), QStringLiteral("-screen 0 1024x768x24"),
                                             QCoreApplication::applicationFilePath(),
                                             QStringLiteral("--gtest_filter=CaptureX11.*")});
    // A loaded machine starts the X server and its sanitized programs slowly.
    const bool finished = child.waitForFinished(240000);
    if (!finished) child.kill();
    const QString out = QString::fromUtf8(child.readAll());
    ASSERT_TRUE(finished) << "still running after 240 s:\n" << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 3 tests"))) << out.toStdString();
}

}  // namespace
