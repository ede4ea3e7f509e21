// The bet-entry screen's double-click capture on a real X server: the
// screen against the double in a child run under Xvfb, the other program
// from the capture test (its CaptureForeignWindow.Show), xdotool clicks.
// With CAPTURE_SHOTS set to a folder, pictures of the switch on, off and
// unavailable are written there.
#include "platform/dblclick_capture.h"
#include "tests/ui/support_bet_parse.h"
#include "ui/tabs/bet_entry/entry_aids.h"

#include <QCheckBox>
#include <QClipboard>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QToolTip>

#include <cstdio>

namespace {

using namespace testsupport;

bool child_mode() { return qEnvironmentVariableIsSet("CAPTURE_SCREEN_CHILD"); }

void shot(const QString& name) {
    const QString dir = qEnvironmentVariable("CAPTURE_SHOTS");
    if (dir.isEmpty()) return;
    pump_for(std::chrono::milliseconds(150));
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QChar('/') + name + QStringLiteral(".png"));
}

class CaptureScreen : public BetParseTest {
protected:
    void SetUp() override {
        if (!child_mode()) GTEST_SKIP() << "runs as a child under Xvfb";
        BetParseTest::SetUp();
        dblclick_capture::set_accept_injected_for_tests(true);
    }
    void TearDown() override {
        if (!child_mode()) return;
        dblclick_capture::set_accept_injected_for_tests(false);
        entry_aids::set_capture_available_for_tests(std::nullopt);
        foreign_.kill();
        foreign_.waitForFinished(3000);
        BetParseTest::TearDown();
    }
    bool start_foreign(const QString& text) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("CAPTURE_SCREEN_CHILD"));
        env.insert(QStringLiteral("CAPTURE_FOREIGN_TEXT"), text);
        foreign_.setProcessEnvironment(env);
        foreign_.start(QCoreApplication::applicationDirPath() + QStringLiteral("/ui_test_dblclick_capture_x11"),
                       {QStringLiteral("--gtest_filter=CaptureForeignWindow.Show")});
        return pump_until([&] { return foreign_.readAllStandardOutput().contains("READY"); }, std::chrono::seconds(8));
    }
    QProcess foreign_;
};

TEST_F(CaptureScreen, ADoubleClickInAnotherProgramLandsInTheBetTextAndIsParsed) {
    BetTab& tab = ready({"张三"});
    window_->move(0, 160);  // below the other program's line
    tab.set_main_tab_active(true);
    ASSERT_EQ(tab.selected_customer_name, QStringLiteral("张三"));
    ASSERT_TRUE(tab.chk_external_dbl_paste->isEnabled());
    shot(QStringLiteral("capture_off"));
    tab.chk_external_dbl_paste->setChecked(true);
    ASSERT_TRUE(pump_until([&] { return status_has(QStringLiteral("监听双击已就绪")); }));
    ASSERT_TRUE(start_foreign(QStringLiteral("3/5/7各10")));
    shot(QStringLiteral("capture_on"));

    // The capture gives the other program 80 ms to copy; a sanitized child on
    // a machine running a test a core may take longer, and then nothing is
    // taken (the older clipboard is never used). Such a click is made again.
    bool appended = false;
    for (int attempt = 0; attempt < 3 && !appended; ++attempt) {
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                    {QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("70"),
                                     QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                                     QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("1")}),
                  0);
        appended = pump_until([&] { return tab.content_text->toPlainText().contains(QStringLiteral("各10")); },
                              std::chrono::seconds(4));
        if (appended) break;
        std::printf("[ again    ] the double click took nothing (attempt %d)\n", attempt + 1);
        pump_for(std::chrono::milliseconds(800));  // the next pair starts afresh
    }
    ASSERT_TRUE(appended);
    EXPECT_EQ(tab.content_text->toPlainText(), QStringLiteral("张三：\n3/5/7各10\n\n"));
    EXPECT_TRUE(status_contains(QStringLiteral("已追加到下单内容（张三）")));
    settle(tab);
    EXPECT_GE(parses(), 1u);
    shot(QStringLiteral("capture_appended"));
    tab.chk_external_dbl_paste->setChecked(false);
}

TEST_F(CaptureScreen, WithoutABackendTheSwitchIsDisabledWithItsTip) {
    entry_aids::set_capture_available_for_tests(false);
    BetTab& tab = ready({"张三"});
    EXPECT_FALSE(tab.chk_external_dbl_paste->isEnabled());
    EXPECT_EQ(tab.chk_external_dbl_paste->toolTip(), QStringLiteral("仅 Windows 支持监听双击"));
    QToolTip::showText(tab.chk_external_dbl_paste->mapToGlobal(QPoint(10, 10)), tab.chk_external_dbl_paste->toolTip(),
                       tab.chk_external_dbl_paste);
    shot(QStringLiteral("capture_unavailable"));
}

TEST(CaptureScreenUnderXvfb, Run) {
    if (child_mode() || qEnvironmentVariableIsSet("CAPTURE_FOREIGN_TEXT")) GTEST_SKIP() << "the child itself";
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xvfb-run or xdotool missing";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CAPTURE_SCREEN_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Its own range of display numbers: parallel runs of -a race for one.
    child.start(QStringLiteral("xvfb-run"), {QStringLiteral("-a"), QStringLiteral("-n"), QStringLiteral("160"), QStringLiteral("-s"), QStringLiteral("-screen 0 1400x1000x24"),
                                             QCoreApplication::applicationFilePath(),
                                             QStringLiteral("--gtest_filter=CaptureScreen.*")});
    // A loaded machine starts the X server and three sanitized programs slowly.
    const bool finished = child.waitForFinished(240000);
    if (!finished) child.kill();
    const QString out = QString::fromUtf8(child.readAll());
    ASSERT_TRUE(finished) << "still running after 240 s:\n" << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 2 tests"))) << out.toStdString();
}

}  // namespace
