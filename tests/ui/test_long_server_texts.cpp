// A server text of a megabyte where no list holds it: the message pop-ups,
// the status line, the window title and the update window. Each shows the
// start of the text, lays it out in a short time and moves nothing.
#include "tests/ui/support_main_window.h"

#include "services/reply_bounds.h"
#include "ui/rules/plain_tool_tip.h"

#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <ctime>

using namespace testsupport;
using floating_message::set_modal_hook_for_tests;

namespace {

// A megabyte in lines of 40 characters: a word-wrapped label lays out every one.
const QString kMegabyte = [] {
    QString s;
    const QString line = QStringLiteral("服务器说明文字服务器说明文字服务器说明文字服务器说明文字服务器说明文字服务器说明文字\n");
    while (s.size() < 512 * 1024) s += line;
    return s;
}();

// The GUI thread's own time (a loaded machine's waits are not the window's work).
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// A sanitized -O1 build; laid out whole, each of these took seconds.
constexpr double kShowMs = 500;

QString label_text_of(QDialog* d) {
    QString longest;
    for (const QLabel* l : d->findChildren<QLabel*>())
        if (l->text().size() > longest.size()) longest = l->text();
    return longest;
}

// The start of the long text and the line that says it goes on.
void expect_start_shown(const QString& shown) {
    EXPECT_LT(shown.size(), plain_tool_tip::SHOWN_CHARS + 100);
    EXPECT_TRUE(kMegabyte.startsWith(shown.left(40))) << shown.left(40).toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("未完，全文共"))) << shown.right(40).toStdString();
}

// With TALLIMER_SCREENSHOT_DIR set, `w` is written there as long_<name>.png.
void picture(QWidget& w, const char* name) {
    const QString dir = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    w.grab().save(dir + QStringLiteral("/long_") + QLatin1String(name) + QStringLiteral(".png"));
}

class LongServerTexts : public MainWindowTest {};

TEST_F(LongServerTexts, EachPlaceShowsTheStartInAShortTimeAndMovesNothing) {
    BrindleApp& w = open_window();
    const int width = w.width();
    struct Case {
        const char* place;
        // Shows the text and checks what stands (a blocking panel answers in the hook).
        std::function<void()> run;
    };
    QString seen;
    auto read_and_close = [&](QDialog* d) {
        seen = label_text_of(d);
        d->reject();
    };
    const std::vector<Case> cases = {
        {"a tip",
         [&] {
             FloatingTip tip(&w);
             tip.show_tip(&w, QStringLiteral("error"), QStringLiteral("加载失败"), kMegabyte);
             // A tip shows its first lines only.
             const QString shown = tip._message_label->text();
             EXPECT_LE(shown.count(QLatin1Char('\n')), 9);
             EXPECT_TRUE(kMegabyte.startsWith(shown.left(40)));
             EXPECT_TRUE(shown.contains(QStringLiteral("未完，全文共")));
             picture(tip, "tip");
             tip.hide();
         }},
        {"an alert",
         [&] {
             set_modal_hook_for_tests(read_and_close);
             FloatingAlert::show_blocking(&w, QStringLiteral("提示"), kMegabyte);
             set_modal_hook_for_tests(nullptr);
             expect_start_shown(seen);
         }},
        {"a question",
         [&] {
             set_modal_hook_for_tests(read_and_close);
             FloatingConfirm::ask(&w, QStringLiteral("确认"), kMegabyte);
             set_modal_hook_for_tests(nullptr);
             expect_start_shown(seen);
         }},
        {"a parse retry question",
         [&] {
             set_modal_hook_for_tests(read_and_close);
             FloatingParseRetryDialog::ask(&w, QStringLiteral("解析失败"), kMegabyte);
             set_modal_hook_for_tests(nullptr);
             expect_start_shown(seen);
         }},
        {"a registration's details, copied whole",
         [&] {
             QString copied;
             set_modal_hook_for_tests([&](QDialog* d) {
                 seen = label_text_of(d);
                 for (QPushButton* b : d->findChildren<QPushButton*>())
                     if (b->text() == QStringLiteral("复制全部")) b->click();
                 copied = QGuiApplication::clipboard()->text();
                 d->reject();
             });
             FloatingRegisterSuccessDialog::show_blocking(&w, QStringLiteral("找回授权信息"), kMegabyte);
             set_modal_hook_for_tests(nullptr);
             expect_start_shown(seen);
             EXPECT_EQ(copied, kMegabyte);
         }},
        {"the status line",
         [&] {
             w._set_status(QStringLiteral("买家列表加载失败：") + kMegabyte);
             QApplication::processEvents();
             EXPECT_LE(w.label_status->text().size(), reply_bounds::CELL_CHARS + 1);
             EXPECT_TRUE(w.label_status->text().startsWith(QStringLiteral("买家列表加载失败：服务器")));
             EXPECT_FALSE(w.label_status->text().contains(QLatin1Char('\n')));
             EXPECT_EQ(plain_tool_tip::plain_of(w.label_status->toolTip()), QStringLiteral("买家列表加载失败：") + kMegabyte);
             EXPECT_EQ(w.width(), width);
             picture(w, "status_line");
             // A short one after it has no tool tip of its own.
             w._set_status(QStringLiteral("就绪"));
             EXPECT_EQ(w.label_status->text(), QStringLiteral("就绪"));
             EXPECT_TRUE(w.label_status->toolTip().isEmpty());
         }},
        {"the window title",
         [&] {
             window_.reset();
             BrindleApp& titled = open_window(Json{{"id", 5}, {"username", kMegabyte.toStdString()},
                                                   {"role", "admin"}, {"tenant_name", kMegabyte.toStdString()}});
             EXPECT_LT(titled.windowTitle().size(), 200);
             EXPECT_TRUE(titled.windowTitle().contains(QStringLiteral(" - 服务器说明文字")));
             EXPECT_TRUE(titled.windowTitle().endsWith(QStringLiteral("… (管理员)")));
         }},
        {"the update window",
         [&] {
             UpdateDialog d(Json{{"latest_version", kMegabyte.toStdString()},
                                 {"release_notes", kMegabyte.toStdString()},
                                 {"kicked_for_update", true}});
             d.show();
             QApplication::processEvents();
             EXPECT_LE(d._versions->text().size(), 80);
             EXPECT_LE(d._kicked_notice->text().size(), 120);
             EXPECT_LT(d.width(), 900);
             const QString notes = d._notes->toPlainText();
             EXPECT_LT(notes.size(), reply_bounds::TEXT_CHARS + 100);
             EXPECT_TRUE(kMegabyte.startsWith(notes.left(100)));
             EXPECT_TRUE(notes.endsWith(QStringLiteral("此处只显示前 20000 字）"))) << notes.right(40).toStdString();
             picture(d, "update_window");
             d.hide();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.place);
        const double t0 = thread_cpu_ms();
        c.run();
        EXPECT_LT(thread_cpu_ms() - t0, kShowMs);
    }
}

}  // namespace
