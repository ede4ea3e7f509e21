// The message panels and the application's message functions. Blocking
// panels are answered through the modal hook, with real clicks and keys.
#include "ui/panels/app_message.h"
#include "ui/panels/floating_message.h"

#include "platform/link_opener.h"
#include "tests/ui/quiet_qpa.h"
#include "ui/rules/popup_close.h"
#include "ui/look/styles.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

using namespace floating_message;

namespace {

// The caption by which act() and the look checks find a panel's close button.
const QString kClose = QStringLiteral("\u00d7");

// The usable screen area need not start at (0, 0), so the tests place windows relative to its top
// left corner.
QRect area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// processEvents() alone does not reliably carry out deleteLater(), so the deferred deletions are
// sent explicitly. The second send catches objects whose deletion was requested while the events
// in between were handled.
void flush_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Searches the whole widget tree for an exact caption and gives the first match, or null when
// there is none. Most callers use the result directly, so a changed caption must be changed in the
// tests as well.
QPushButton* button(QWidget* root, const QString& text) {
    const auto buttons = root->findChildren<QPushButton*>();
    for (QPushButton* b : buttons)
        if (b->text() == text) return b;
    return nullptr;
}

// findChildren() follows the object tree, not the screen, so the buttons are sorted by position.
// Global coordinates make buttons with different parents comparable. The close button is left out,
// which leaves the footer.
QStringList button_texts_left_to_right(QWidget* root) {
    auto buttons = root->findChildren<QPushButton*>();
    buttons.removeIf([](QPushButton* b) { return b->text() == QStringLiteral("\u00d7"); });
    std::sort(buttons.begin(), buttons.end(),
              [](QPushButton* a, QPushButton* b) { return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x(); });
    QStringList out;
    for (QPushButton* b : buttons) out << b->text();
    return out;
}

// Compares the text as it was set, not as it is drawn, so a label holding markup is found by its
// source text.
QLabel* label_with(QWidget* root, const QString& text) {
    const auto labels = root->findChildren<QLabel*>();
    for (QLabel* l : labels)
        if (l->text() == text) return l;
    return nullptr;
}

// Answers each blocking panel with `answer`; a panel left open is rejected
// after 5 s so that a broken test fails instead of hanging.
struct ModalAnswer {
    // The hook captures this and a copy of the answer, so the object has to outlive the panels it
    // answers. The dialog is the context of the 5 s timer, which drops the pending rejection if
    // the dialog is destroyed first.
    explicit ModalAnswer(std::function<void(QDialog*)> answer) {
        set_modal_hook_for_tests([this, answer](QDialog* d) {
            // Counted before the answer runs, so a panel opened from inside another panel's answer
            // is counted as well.
            ++shown;
            last = d;
            QTimer::singleShot(5000, d, [d] { d->reject(); });
            answer(d);
        });
    }
    // Takes the hook away before the captured this dangles.
    ~ModalAnswer() { set_modal_hook_for_tests(nullptr); }
    int shown = 0;
    // Turns null when the dialog is destroyed, which lets a test check that an answered panel was
    // released.
    QPointer<QDialog> last;
};

// Hands the key straight to the given widget, whether or not it has the focus or its window is
// active. It still passes through the application's event filters. The event lives on the stack,
// as sendEvent() finishes with it before returning.
void press_esc(QWidget* somewhere) {
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(somewhere, &esc);
}

// How the user leaves a blocking panel.
void act(QDialog* d, const QString& action, const QString& primary, const QString& secondary) {
    // An action that matches none of these does nothing and leaves the panel to the 5 s rejection.
    // "hide" goes round the buttons and Esc, so the result then has to come from what the panel
    // answers when nobody chose.
    if (action == "primary") QTest::mouseClick(button(d, primary), Qt::LeftButton);
    if (action == "secondary") QTest::mouseClick(button(d, secondary), Qt::LeftButton);
    if (action == "close") QTest::mouseClick(button(d, kClose), Qt::LeftButton);
    if (action == "esc") press_esc(d);
    if (action == "hide") d->hide();
}

// Stands in for the real opener so that no test starts a browser. Both answers are false until
// set, meaning that both ways refuse. The call lists are mutable because the overridden methods
// are const.
struct FakeOpener : link_opener::LinkOpener {
    bool browser = false;
    bool system = false;
    mutable QStringList browser_calls, system_calls;
    bool open_in_browser(const QString& a) const override {
        browser_calls << a;
        return browser;
    }
    bool open_with_system(const QString& a) const override {
        system_calls << a;
        return system;
    }
};

// Collects what is written to the error stream while it lives.
class StderrCapture {
public:
    // Redirects descriptor 2 itself rather than the stream object, so whatever ends up on that
    // descriptor is caught, by whichever route it was written. Flushing first keeps earlier
    // buffered output out of the file.
    StderrCapture() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = ::dup(2);
        ::dup2(::fileno(file_), 2);
    }
    ~StderrCapture() { restore(); }
    // Ends the capture before reading, so anything written after this call goes to the real stream
    // again. The rewind is needed because the duplicated descriptor shares its position with
    // file_, which stands at the end after the writes.
    std::string text() {
        restore();
        std::string out;
        std::rewind(file_);
        char buf[4096];
        // Reads in blocks until one comes back empty: 5000 captured bytes arrive as 4096, then
        // 904, then 0.
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) out.append(buf, n);
        return out;
    }

private:
    void restore() {
        // A negative saved_ means the stream was already given back. That makes the destructor
        // harmless after text(), where a second close could hit a descriptor reused by someone
        // else.
        if (saved_ < 0) return;
        // Text still in the buffer belongs to the capture, so it must reach the file before
        // descriptor 2 is switched back.
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

}  // namespace

// Covers tips, which return at once and are inspected afterwards, and blocking panels, which are
// inspected inside a ModalAnswer while the call under test waits. A failed check inside such a
// lambda leaves only the lambda, so results are carried out in captured variables and checked
// again after the call. The static slots _active and _standing outlive a single test and are
// emptied in cleanup().
class TestFloatingMessage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { testsupport::quiet_offscreen_notes(); }
    void cleanup() {
        // Hiding a tip frees its slot and schedules its deletion; the flush then carries that out,
        // so the next test starts without leftovers.
        if (FloatingTip::_active) FloatingTip::_active->hide();
        if (FloatingTip::_standing) FloatingTip::_standing->hide();
        flush_deletes();
    }

    // ---- tip ----------------------------------------------------------------

    void tip_kinds_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("accent");
        QTest::addColumn<QString>("card");
        QTest::newRow("info with its default title") << "info" << "" << "提示" << "#0d6efd" << "#eff6ff";
        QTest::newRow("success") << "success" << "" << "成功" << "#198754" << "#ecfdf5";
        QTest::newRow("empty warning title reads 注意") << "warning" << "" << "注意" << "#f59e0b" << "#fffbeb";
        QTest::newRow("error with a title of its own") << "error" << "保存失败" << "保存失败" << "#dc3545" << "#fef2f2";
        QTest::newRow("unknown kind shows as info") << "fatal" << "" << "提示" << "#0d6efd" << "#eff6ff";
    }
    void tip_kinds() {
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QString, shown);
        QFETCH(QString, accent);
        QFETCH(QString, card);
        // Created with new and not deleted here: a tip deletes itself once hidden, and cleanup()
        // hides the active one.
        auto* tip = new FloatingTip;
        tip->show_tip(nullptr, kind, title, QStringLiteral("已保存"));
        QCOMPARE(tip->_title_label->text(), shown);
        QVERIFY(tip->_title_label->styleSheet().contains("color: " + accent + ";"));
        // The expected sheet comes from the same function the panel uses, so this comparison
        // proves which options were chosen, not what the sheet says. The border check below pins a
        // piece of the actual text.
        styles::FloatingOptions o;
        o.variant = "tip";
        o.accent = accent;
        o.bg = card;
        QCOMPARE(tip->_floating_surface->styleSheet(), styles::floating_surface_qss(o));
        QVERIFY(tip->_floating_surface->styleSheet().contains("border-left: 3px solid " + accent));
        QCOMPARE(tip->windowFlags(), Qt::WindowFlags(Qt::Tool | Qt::FramelessWindowHint));
        // A tip must not take the keyboard away from the window the clerk is typing in.
        QVERIFY(tip->testAttribute(Qt::WA_ShowWithoutActivating));
        QCOMPARE(tip->_close_button->size(), QSize(24, 24));
    }

    void tip_display_time() {
        auto* timed = new FloatingTip;
        timed->show_tip(nullptr, "info", "", "a");
        // No time was passed, so this is the default of 2000 ms.
        QVERIFY(timed->_timer && timed->_timer->isActive());
        QCOMPARE(timed->_timer->interval(), 2000);
        QVERIFY(timed->_timer->isSingleShot());

        // Held in a QPointer because the tip may be deleted while the wait below is still polling
        // it; a null pointer counts as gone.
        QPointer<FloatingTip> quick = new FloatingTip;
        quick->show_tip(nullptr, "info", "", "b", 100);
        QTRY_VERIFY_WITH_TIMEOUT(!quick || !quick->isVisible(), 2000);
        flush_deletes();
        QVERIFY(!quick);  // hidden tips are deleted
        QCOMPARE(FloatingTip::_active.data(), nullptr);

        // Zero and negative times both mean no timer at all. The wait of 150 ms is longer than the
        // 100 ms that made the previous tip vanish.
        for (int ms : {0, -5}) {
            auto* stays = new FloatingTip;
            stays->show_tip(nullptr, "success", "", "c", ms);
            QVERIFY(!stays->_timer);
            QTest::qWait(150);
            QVERIFY(stays->isVisible());
            stays->hide();
        }
    }

    // One slot, _active, decides which tip is on show: show_tip() hides the holder and takes its
    // place. The replaced tip is hidden at once but lives until its deferred deletion runs.
    void a_new_tip_replaces_the_shown_one() {
        QPointer<FloatingTip> a = new FloatingTip;
        a->show_tip(nullptr, "info", "", "A");
        auto* b = new FloatingTip;
        b->show_tip(nullptr, "info", "", "B");
        QVERIFY(a && !a->isVisible());
        QCOMPARE(FloatingTip::_active.data(), b);
        flush_deletes();
        QVERIFY(!a);
        // A tip that is not the active one leaves the slot alone when it hides.
        auto* c = new FloatingTip;
        // Shown with show() instead of show_tip(), so c never enters the slot, and hiding it must
        // not clear an entry that belongs to b.
        c->show();
        c->hide();
        QCOMPARE(FloatingTip::_active.data(), b);
        // Showing the active tip again rebuilds it in place and restarts the time.
        QTimer* first = b->_timer;
        b->show_tip(nullptr, "error", "", "B2");
        QVERIFY(b->isVisible());
        QCOMPARE(b->_message_label->text(), QStringLiteral("B2"));
        // The rebuild makes a new timer object, so a pointer to the old one must not be kept
        // across show_tip().
        QVERIFY(b->_timer != first && b->_timer->isActive());
    }

    // A standing notice and the tips live side by side: a tip never takes
    // its place nor it a tip's, it stays until closed, shown again it
    // changes its words where it is, and it sits above a centred tip.
    void a_standing_notice_and_a_tip_never_replace_each_other() {
        QWidget window;
        window.setGeometry(100, 100, 1280, 780);
        window.show();
        app_message::notice(&window, "warning", "本地数据无法保存", "磁盘空间不足");
        QPointer<FloatingTip> notice = app_message::current_notice();
        QVERIFY(notice && notice->isVisible());
        QVERIFY(!notice->_timer);
        // The last argument turns the automatic hiding off, hence the missing timer below.
        app_message::error(&window, "下单失败", "磁盘空间不足，本地数据无法保存", false);
        QPointer<FloatingTip> failed = FloatingTip::_active.data();
        QVERIFY(failed && failed->isVisible() && failed != notice);
        QVERIFY(notice->isVisible());
        QVERIFY(!failed->_timer);
        QVERIFY(!notice->frameGeometry().intersects(failed->frameGeometry()));
        // The notice has to end strictly above the tip; sharing a row of pixels would fail.
        QVERIFY(notice->frameGeometry().bottom() < failed->frameGeometry().top());
        // Another tip replaces the tip, not the notice.
        app_message::info(&window, "", "已复制");
        QVERIFY(notice->isVisible());
        QVERIFY(!failed || !failed->isVisible());
        // Shown again: the same notice with new words and a time of its own.
        app_message::notice(&window, "success", "本地数据已恢复保存", "已能保存", 8000);
        // Unlike a tip, the notice is reused: the same object gets the new words, the new kind
        // and, with 8000 given, a timer it did not have before.
        QCOMPARE(app_message::current_notice(), notice.data());
        QCOMPARE(notice->_title_label->text(), QStringLiteral("本地数据已恢复保存"));
        QVERIFY(notice->_timer && notice->_timer->interval() == 8000);
        QVERIFY(FloatingTip::_active && FloatingTip::_active->isVisible());
        // Closed, the slot is free; the tip on show is not touched.
        QTest::mouseClick(notice->_close_button, Qt::LeftButton);
        // Checked without flushing deletions, so the slot has to be given up when the notice
        // closes, not when the object is finally destroyed.
        QVERIFY(!app_message::current_notice());
        QVERIFY(FloatingTip::_active && FloatingTip::_active->isVisible());
    }

    // An outcome stays beside tips and the standing notice, each clear of
    // the other; only the next outcome of its slot replaces it, outcomes of
    // other slots stand one below the other, and the clerk's "×" closes it.
    void an_outcome_stays_until_closed_or_replaced_by_the_next_of_its_slot() {
        QWidget window;
        window.setGeometry(100, 100, 1280, 780);
        window.show();
        // Outcomes are filed under a string. The order uses a fixed key, while the write further
        // down uses its own title, which is what keeps the two from replacing each other. Without
        // a sixth argument an outcome has no timer.
        app_message::outcome(&window, app_message::ORDER_OUTCOME, "error", "下单失败", "该号码已停售");
        QPointer<FloatingTip> order = app_message::current_outcome(app_message::ORDER_OUTCOME);
        QVERIFY(order && order->isVisible() && !order->_timer);
        // Tips and a notice come: the outcome stays, none covers it.
        app_message::warning(&window, "加载失败", "网络请求失败");
        // Remembered now, because the info call below replaces it in _active.
        QPointer<FloatingTip> tip = FloatingTip::_active.data();
        app_message::notice(&window, "warning", "本地数据无法保存", "磁盘空间不足");
        app_message::info(&window, "", "已复制");
        QVERIFY(order && order->isVisible());
        QVERIFY(!tip || !tip->isVisible());  // a tip still replaces a tip
        QPointer<FloatingTip> copied = FloatingTip::_active.data();
        QVERIFY(copied && copied->isVisible());
        QVERIFY(!copied->frameGeometry().intersects(order->frameGeometry()));
        QVERIFY(!app_message::current_notice()->frameGeometry().intersects(order->frameGeometry()));
        // A write's unknown outcome stands below it; neither replaces the other.
        app_message::outcome(&window, "修改客户结果未知", "error", "修改客户结果未知", "修改可能已保存");
        QPointer<FloatingTip> write = app_message::current_outcome("修改客户结果未知");
        QVERIFY(write && write->isVisible() && order->isVisible());
        QVERIFY(write->frameGeometry().top() > order->frameGeometry().bottom());
        QVERIFY(!copied->frameGeometry().intersects(write->frameGeometry()));
        // The next submit's outcome takes the order's place, timed when it went well.
        app_message::outcome(&window, app_message::ORDER_OUTCOME, "success", "成功", "下单成功", false);
        // The trailing false works the other way round from the tips' last argument: here it asks
        // for the timed form, with the usual _TIP_AUTO_MS, while false given to success() or
        // error() makes a tip stay.
        QPointer<FloatingTip> next = app_message::current_outcome(app_message::ORDER_OUTCOME);
        QVERIFY(!order || !order->isVisible());
        QVERIFY(next && next->isVisible() && next->_timer && next->_timer->interval() == _TIP_AUTO_MS);
        QVERIFY(write->isVisible());
        // Closed, the one below moves up into the middle.
        QTest::mouseClick(next->_close_button, Qt::LeftButton);
        QVERIFY(!app_message::current_outcome(app_message::ORDER_OUTCOME));
        // With one outcome left it is centred vertically on the window. A window frame at y 100
        // with height 780 and an outcome 80 high give 100 + (780 - 80) / 2 = 450.
        QCOMPARE(write->frameGeometry().top(), window.frameGeometry().y() +
                                                   (window.frameGeometry().height() - write->frameGeometry().height()) / 2);
        QTest::mouseClick(write->_close_button, Qt::LeftButton);
        QVERIFY(!app_message::current_outcome("修改客户结果未知"));
        QVERIFY(app_message::current_notice());
    }

    // A failed direct write: unknown, it stays as an outcome of its own;
    // still queued, a warning that stays too; refused, a tip of the caller's kind.
    void a_write_failure_is_shown_by_what_is_known_of_it() {
        QWidget window;
        window.setGeometry(100, 100, 1280, 780);
        window.show();
        // After title and message, the first flag marks a result that is unknown and the second a
        // write that is still queued. With both false the write was refused.
        const task_failure::WriteFailure unknown{"添加客户结果未知", "客户可能已添加", true, false};
        // The return value is true only for the unknown result; queued and refused failures both
        // give false, although the queued one also stays on show.
        QVERIFY(app_message::write_failure(&window, unknown));
        FloatingTip* stays = app_message::current_outcome("添加客户结果未知");
        QVERIFY(stays && stays->isVisible() && !stays->_timer);
        QCOMPARE(stays->_title_label->text(), QStringLiteral("添加客户结果未知"));
        const task_failure::WriteFailure queued{"添加客户，本地保存未确认", "它留在待写入中", false, true};
        QVERIFY(!app_message::write_failure(&window, queued));
        // Its words ask the clerk not to enter it again: it stays too.
        FloatingTip* unsure = app_message::current_outcome("添加客户，本地保存未确认");
        // Filed under its own title, like the unknown one, so both can stand at the same time.
        QVERIFY(unsure && unsure->isVisible() && !unsure->_timer);
        QVERIFY(unsure->_floating_surface->styleSheet().contains(_kind_style("warning").accent));
        const task_failure::WriteFailure refused{"保存失败", "客户不存在", false, false};
        // The kind passed here colours a refused write's tip; left out, as in the second call, it
        // is shown as an error. The two failures above were given no kind.
        QVERIFY(!app_message::write_failure(&window, refused, "warning"));
        QVERIFY(FloatingTip::_active->_floating_surface->styleSheet().contains(_kind_style("warning").accent));
        QVERIFY(!app_message::write_failure(&window, refused));
        QVERIFY(FloatingTip::_active->_floating_surface->styleSheet().contains(_kind_style("error").accent));
        QVERIFY(stays->isVisible());
        QVERIFY(unsure->isVisible());
        // cleanup() hides what is in _active and _standing, and these two outcomes have slots of
        // their own.
        stays->hide();
        unsure->hide();
    }

    // Shows one tip again and again with different texts. Each show_tip() rebuilds the content, so
    // the labels are read afresh from the tip every time instead of being kept in variables.
    void tip_label_widths() {
        auto* tip = new FloatingTip;
        tip->show_tip(nullptr, "info", "", "好");
        QVERIFY(tip->_message_label->width() >= 280);
        tip->show_tip(nullptr, "info", "", QString(400, QChar(u'长')));
        QVERIFY(tip->_message_label->width() <= 480);
        // 400 characters cannot fit on a line of at most 480 px, so the label has to wrap, and its
        // height must grow with the lines or text would be cut off.
        QVERIFY(tip->_message_label->height() > 3 * tip->_message_label->fontMetrics().height());
        tip->show_tip(nullptr, "info", "", "短");
        const int plain = tip->width();
        tip->show_tip(nullptr, "info", QString(26, QChar(u'题')), "短");
        // The title does not wrap: it widens the whole tip.
        QVERIFY(!tip->_title_label->wordWrap());
        QVERIFY(tip->_title_label->width() >= tip->_title_label->sizeHint().width());
        // Makes sure that the title is really wide enough for the width comparison below to mean
        // something.
        QVERIFY(tip->_title_label->sizeHint().width() > 300);
        QVERIFY(tip->width() > plain + 20);
    }

    void tip_centres_on_its_anchor_without_clamping() {
        QWidget win(nullptr, Qt::FramelessWindowHint);
        // Frameless, so frame and content geometry coincide. At 201 px the window is narrower than
        // the tip, whose message label alone takes at least 280 px.
        win.setGeometry(QRect(area().topLeft() + QPoint(101, 50), QSize(201, 400)));
        win.show();
        auto* tip = new FloatingTip(&win);
        tip->show_tip(&win, "info", "", "x");
        // Wider than the window: left edges meet.
        QVERIFY(tip->frameGeometry().width() > win.width());
        // The horizontal offset is not allowed to go negative: a tip 320 px wide would give (201 -
        // 320) / 2, which is below 0, so 0 is used and the left edges line up.
        QCOMPARE(tip->frameGeometry().x(), win.frameGeometry().x());
        QCOMPARE(tip->frameGeometry().y(),
                 win.frameGeometry().y() + (win.frameGeometry().height() - tip->frameGeometry().height()) / 2);
        win.setGeometry(QRect(area().topLeft() + QPoint(0, 0), QSize(701, 400)));
        tip->show_tip(&win, "info", "", "x");
        // Now the window is the wider one. Halves are cut off: a 320 px tip gives (701 - 320) / 2
        // = 190.
        QCOMPARE(tip->frameGeometry().x(), (701 - tip->frameGeometry().width()) / 2 + area().left());
        // No anchor: shown and timed, not moved.
        auto* free_tip = new FloatingTip;
        free_tip->move(area().topLeft() + QPoint(33, 44));
        free_tip->show_tip(nullptr, "info", "", "y");
        QCOMPARE(free_tip->pos(), area().topLeft() + QPoint(33, 44));
        QVERIFY(free_tip->_timer->isActive());
    }

    void esc_hides_a_tip_that_never_took_the_focus() {
        QWidget win;
        auto* edit = new QLabel(&win);
        // A label does not accept the focus by default; with this policy it can play the focused
        // input field.
        edit->setFocusPolicy(Qt::StrongFocus);
        win.show();
        // focusWidget() reports a widget of the active window, so the window has to be active
        // before the focus is set and compared.
        QApplication::setActiveWindow(&win);
        edit->setFocus();
        QCOMPARE(QApplication::focusWidget(), edit);
        QPointer<FloatingTip> tip = new FloatingTip(&win);
        app_message::info(&win, "", "x");  // replaced at once by the next line
        tip->show_tip(&win, "info", "", "y");
        QCOMPARE(QApplication::focusWidget(), edit);
        // The key goes to the label holding the focus, not to the tip, so the tip has to close
        // without receiving the key itself.
        press_esc(edit);
        QVERIFY(!tip || !tip->isVisible());
    }

    void a_day_of_messages_leaves_at_most_one_live_tip() {
        QWidget win;
        win.show();
        popup_close::ensure_popup_close_support();
        auto* filter = popup_close::hint_filter();
        QVERIFY(filter);
        // A baseline rather than zero, since other widgets may already be watched by the filter.
        // The one live tip may add a single entry to it.
        const int watched_before = filter->watched_count();
        // Each call replaces the tip before it, so the hidden ones pile up as pending deletions
        // until the flush. What is left afterwards shows whether tips or their entries in the
        // filter leak.
        for (int i = 0; i < 1000; ++i) {
            app_message::info(&win, "", QString::number(i));
            if (i % 100 == 0) QCoreApplication::processEvents();
        }
        flush_deletes();
        QVERIFY(win.findChildren<FloatingTip*>().size() <= 1);
        QVERIFY(filter->watched_count() <= watched_before + 1);
        FloatingTip::_active->hide();
        flush_deletes();
        QCOMPARE(win.findChildren<FloatingTip*>().size(), 0);
    }

    // ---- confirm and parse-retry ---------------------------------------------

    void answers_by_action_data() {
        // One action is tried on both kinds of question: confirmed is the expected result of
        // confirm(), choice that of the parse retry. Every way out other than the primary button
        // has to give the cautious answer.
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<QString>("choice");
        QTest::newRow("primary button: yes, retry now") << "primary" << true << "retry_now";
        QTest::newRow("secondary button: no, later") << "secondary" << false << "retry_later";
        QTest::newRow("close button: no, later") << "close" << false << "retry_later";
        QTest::newRow("Esc: no, later") << "esc" << false << "retry_later";
        QTest::newRow("hidden some other way: no, later") << "hide" << false << "retry_later";
    }
    void answers_by_action() {
        QFETCH(QString, action);
        QFETCH(bool, confirmed);
        QFETCH(QString, choice);
        QWidget win;
        win.show();
        {
            // Each panel has its own block, so this hook is removed before the next one is set.
            ModalAnswer answer([&](QDialog* d) { act(d, action, "确定", "取消"); });
            QCOMPARE(app_message::confirm(&win, "删除", "确定删除？"), confirmed);
            QCOMPARE(answer.shown, 1);
            // Holds without a flush: the panel is already destroyed when confirm() returns.
            QVERIFY(!answer.last);  // released once answered
        }
        {
            ModalAnswer answer([&](QDialog* d) { act(d, action, "马上重试", "稍后重试"); });
            QCOMPARE(app_message::parse_server_busy_retry(&win), choice);
        }
    }

    void question_panels_look_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QStringList>("footer");
        QTest::addColumn<QString>("default_button");
        QTest::newRow("confirm") << "confirm" << "确认" << "#111827" << QStringList{"取消", "确定"} << "确定";
        QTest::newRow("parse retry") << "retry" << "提示" << "#b45309" << QStringList{"稍后重试", "马上重试"}
                                     << "马上重试";
    }
    void question_panels_look() {
        QFETCH(QString, which);
        QFETCH(QString, title);
        QFETCH(QString, color);
        QFETCH(QStringList, footer);
        QFETCH(QString, default_button);
        bool checked = false;
        // The checks run while the panel is on show. The flag checked is set after the last of
        // them, so a check that fails midway, or a panel that never appears, is noticed after the
        // call.
        ModalAnswer answer([&](QDialog* d) {
            auto* panel = qobject_cast<FloatingPanel*>(d);
            QVERIFY(panel);
            QVERIFY(d->isVisible());
            QCOMPARE(d->windowModality(), Qt::ApplicationModal);
            QVERIFY(d->width() >= 360);
            QLabel* t = label_with(d, title);
            QVERIFY(t);
            QVERIFY(t->styleSheet().contains("color: " + color + ";"));
            QCOMPARE(button_texts_left_to_right(d), footer);
            QVERIFY(button(d, default_button)->isDefault());
            QCOMPARE(button(d, kClose)->size(), QSize(28, 28));
            // Both buttons at the right for confirm; spread for retry.
            QPushButton* last = button(d, footer.last());
            // The button's right edge is taken through global coordinates into the dialog's, since
            // the button may sit in a nested widget. It has to end less than 30 px from the
            // dialog's edge, of which the margin takes 16.
            QVERIFY(d->mapFromGlobal(last->mapToGlobal(QPoint(last->width(), 0))).x() > d->width() - 30);
            const QMargins m = panel->_root_layout->contentsMargins();
            QCOMPARE(m, QMargins(16, 14, 16, 14));
            QCOMPARE(panel->_root_layout->spacing(), 12);
            // A press outside changes nothing.
            QWidget elsewhere;
            elsewhere.show();
            QTest::mouseClick(&elsewhere, Qt::LeftButton);
            QVERIFY(d->isVisible());
            checked = true;
            d->reject();
        });
        // Both calls pass an empty title, so the titles expected in the table are the panels' own
        // defaults.
        if (which == "confirm")
            QVERIFY(!FloatingConfirm::ask(nullptr, "", "要继续吗？"));
        else
            QCOMPARE(FloatingParseRetryDialog::ask(nullptr, "", "忙"), QStringLiteral("retry_later"));
        QVERIFY(checked);
    }

    void a_question_from_inside_a_panel_belongs_to_that_panel() {
        QWidget main(nullptr, Qt::FramelessWindowHint);
        main.setGeometry(QRect(area().topLeft() + QPoint(10, 10), QSize(700, 550)));
        main.show();
        FloatingPanel host(&main);
        auto* inner = new QLabel(QStringLiteral("内"));
        // A fixed size gives the host panel a known minimum extent to centre the question on.
        inner->setFixedSize(500, 300);
        host._root_layout->addWidget(inner);
        host.show_centered();
        // Lets pending layout and resize events run, so that the host's geometry is settled before
        // the question is centred on it.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        QWidget* owner = nullptr;
        QRect frame;
        ModalAnswer answer([&](QDialog* d) {
            // Copied out here because the dialog no longer exists once confirm() has returned.
            owner = d->parentWidget();
            frame = d->frameGeometry();
            QTest::mouseClick(button(d, "确定"), Qt::LeftButton);
        });
        QVERIFY(app_message::confirm(inner, "", QString(300, QChar(u'长'))));
        // The parent passed in was the label, yet the owner is the panel around it. Tips behave
        // differently and keep the very widget they were given.
        QCOMPARE(owner, &host);
        const QRect hf = host.frameGeometry();
        // Centred on the host, with offsets never below 0: a host 532 px wide and a question 360
        // px wide give (532 - 360) / 2 = 86.
        QCOMPARE(frame.x(), hf.x() + std::max(0, (hf.width() - frame.width()) / 2));
        QCOMPARE(frame.y(), hf.y() + std::max(0, (hf.height() - frame.height()) / 2));
        QVERIFY(frame.height() > 150);  // grew with the wrapped text
        // Without a parent the panel has no owner.
        ModalAnswer none([&](QDialog* d) {
            owner = d->parentWidget();
            d->reject();
        });
        // Setting the hook of none replaced that of answer, so this panel is handled by the second
        // lambda.
        app_message::confirm(nullptr, "", "x");
        QCOMPARE(owner, nullptr);
    }

    // ---- alert ---------------------------------------------------------------

    void link_button_appears_only_for_a_link_data() {
        // In mode "none" the link arguments are left out of the call; in mode "set" they are
        // passed even when empty or blank, and both must lead to the same single button.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("footer");
        QTest::newRow("no link: only 确定") << "none" << "" << "打开链接" << QStringList{"确定"};
        QTest::newRow("empty link: only 确定") << "set" << "" << "打开链接" << QStringList{"确定"};
        QTest::newRow("blank link: only 确定") << "set" << "   " << "打开链接" << QStringList{"确定"};
        QTest::newRow("a link with its label") << "set" << "https://a.example" << "去看看" << QStringList{"去看看", "确定"};
        QTest::newRow("empty label reads 打开链接") << "set" << "https://a.example" << "" << QStringList{"打开链接", "确定"};
    }
    void link_button_appears_only_for_a_link() {
        QFETCH(QString, mode);
        QFETCH(QString, url);
        QFETCH(QString, label);
        QFETCH(QStringList, footer);
        QStringList seen;
        QString title;
        ModalAnswer answer([&](QDialog* d) {
            seen = button_texts_left_to_right(d);
            title = label_with(d, "提示") ? "提示" : "";
            auto* text = label_with(d, "消息");
            QCOMPARE(text->textInteractionFlags(), Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            QVERIFY(button(d, "确定")->isDefault());
            // The key goes to the dialog, so its default button answers. Were the link button the
            // default, Enter would open the link and leave the panel standing.
            QTest::keyClick(d, Qt::Key_Return);  // Enter presses 确定
        });
        if (mode == "none")
            app_message::alert(nullptr, "", "消息");
        else
            app_message::alert(nullptr, "", "消息", url, label);
        QCOMPARE(answer.shown, 1);
        QCOMPARE(seen, footer);
        QCOMPARE(title, QStringLiteral("提示"));
    }

    void register_info_never_has_a_link_and_ends_by_any_close() {
        for (const QString how : {"close", "esc", "primary"}) {
            QStringList seen;
            ModalAnswer answer([&](QDialog* d) {
                seen = button_texts_left_to_right(d);
                // The empty secondary caption is never looked up, as none of the three actions is
                // "secondary".
                act(d, how, "确定", "");
            });
            app_message::register_info(nullptr, "注册须知", "请先联系管理员");
            QCOMPARE(seen, QStringList{"确定"});
            QCOMPARE(answer.shown, 1);
        }
    }

    void opening_a_link_tries_browser_then_desktop_then_clipboard_data() {
        QTest::addColumn<bool>("browser");
        QTest::addColumn<bool>("system");
        QTest::addColumn<bool>("copied");
        QTest::newRow("the browser takes it: nothing else") << true << false << false;
        QTest::newRow("the desktop opener takes it: no copy") << false << true << false;
        QTest::newRow("both refuse: copied and said so on the button") << false << false << true;
    }
    void opening_a_link_tries_browser_then_desktop_then_clipboard() {
        QFETCH(bool, browser);
        QFETCH(bool, system);
        QFETCH(bool, copied);
        // Installed below as a plain pointer to this local, so it has to be taken out again before
        // the test returns.
        FakeOpener opener;
        opener.browser = browser;
        opener.system = system;
        link_opener::set_opener_for_tests(&opener);
        // A known text, so that a clipboard left alone can be told from one that was written to.
        QGuiApplication::clipboard()->setText("before");
        // The blank inside the address matters: the alert receives it padded with spaces and a
        // line break, and only that padding may be removed.
        const QString url = QStringLiteral("https://a.example/x?a=1&b=two words");
        QStringList captions;
        ModalAnswer answer([&](QDialog* d) {
            QPushButton* link = button(d, "查看");
            QTest::mouseClick(link, Qt::LeftButton);
            // In the refused case this list ends up with three entries: the caption after the
            // first click, the clipboard after the second, and the caption a second later.
            // Otherwise it holds just the unchanged caption.
            captions << link->text();
            if (copied) {
                // A second failed click copies again but changes no caption.
                QGuiApplication::clipboard()->setText("cleared");
                QTest::mouseClick(link, Qt::LeftButton);
                captions << QGuiApplication::clipboard()->text();
                // The notice on the button must still be there after one second and be gone within
                // two more. Together that stays below the 5 s after which ModalAnswer rejects the
                // panel.
                QTest::qWait(1000);
                captions << link->text();
                QTRY_COMPARE_WITH_TIMEOUT(link->text(), QStringLiteral("查看"), 2000);
            }
            QTest::mouseClick(button(d, "确定"), Qt::LeftButton);
        });
        app_message::alert(nullptr, "", "有新版本", "  " + url + " \n", "查看");
        link_opener::set_opener_for_tests(nullptr);
        QCOMPARE(opener.browser_calls.value(0), url);
        // The desktop opener may be asked only after the browser has refused, so its list is empty
        // exactly when browser is true.
        QCOMPARE(opener.system_calls.isEmpty(), browser);
        if (!browser) QCOMPARE(opener.system_calls.value(0), url);
        if (copied) {
            QCOMPARE(captions, (QStringList{"链接已复制", url, "链接已复制"}));
            QCOMPARE(QGuiApplication::clipboard()->text(), url);
        } else {
            QCOMPARE(captions, QStringList{"查看"});
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        }
    }

    // ---- registration notice -------------------------------------------------

    // Server and user texts (tenant names, refusals) reach every panel: markup in
    // them is shown as written, never rendered (an <img> could name local files).
    void markup_in_titles_and_messages_is_shown_as_written_data() {
        QTest::addColumn<QString>("which");
        QTest::newRow("tip") << "tip";
        QTest::newRow("confirm") << "confirm";
        QTest::newRow("alert") << "alert";
        QTest::newRow("sign-up notice") << "notice";
    }
    void markup_in_titles_and_messages_is_shown_as_written() {
        QFETCH(QString, which);
        const QString title = QStringLiteral("<i>租户</i>");
        const QString message = QStringLiteral("<b>张三</b><img src=\"file:///etc/hostname\">");
        int checked = 0;
        // Shared by both kinds of panel: blocking ones are checked from inside the hook, a tip
        // after its call has returned.
        auto check = [&](QWidget* root) {
            for (const QString& text : {title, message}) {
                QLabel* l = label_with(root, text);
                QVERIFY2(l, qPrintable(text));
                // Finding the text is not enough, because a QLabel returns its source even when it
                // draws it as rich text. By default it decides the format by looking at the text,
                // so plain text has to be set explicitly.
                QCOMPARE(l->textFormat(), Qt::PlainText);
                ++checked;
            }
        };
        ModalAnswer answer([&](QDialog* d) {
            check(d);
            d->reject();
        });
        if (which == "tip") {
            app_message::info(nullptr, title, message);
            QVERIFY(FloatingTip::_active);
            check(FloatingTip::_active);
        } else if (which == "confirm") {
            app_message::confirm(nullptr, title, message);
        } else if (which == "alert") {
            app_message::alert(nullptr, title, message);
        } else {
            app_message::register_success(nullptr, title, message);
        }
        // Title and message of one panel make two. A panel that never appeared or a check that
        // stopped early leaves a smaller number.
        QCOMPARE(checked, 2);
    }

    void the_sign_up_notice_copies_only_the_message() {
        const QString message = QStringLiteral("租户：T01\n账号：admin\n授权码：ABCD-1234");
        QStringList steps;
        ModalAnswer answer([&](QDialog* d) {
            // Wider than the 360 px asked of the question panels.
            QVERIFY(d->width() >= 400);
            QLabel* title = label_with(d, "注册成功");
            QVERIFY(title && title->styleSheet().contains("color: #198754;"));
            QVERIFY(label_with(d, "请务必保存以下登录信息（建议复制后妥善保管），关闭后无法再次查看完整授权码。"));
            // The message cannot be selected by mouse or keyboard, so the copy button is the way
            // to get at it, and it must deliver the text without title or hint.
            QVERIFY(!(label_with(d, message)->textInteractionFlags() &
                      (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)));
            QCOMPARE(button_texts_left_to_right(d), (QStringList{"复制全部", "我已保存"}));
            QVERIFY(button(d, "我已保存")->isDefault());
            QPushButton* copy = button(d, "复制全部");
            QTest::mouseClick(copy, Qt::LeftButton);
            // Both values are taken right after the click, because the changed caption is shown
            // only for a while.
            steps << QGuiApplication::clipboard()->text() << copy->text();
            QTRY_COMPARE_WITH_TIMEOUT(copy->text(), QStringLiteral("复制全部"), 2500);
            QTest::mouseClick(button(d, "我已保存"), Qt::LeftButton);
        });
        app_message::register_success(nullptr, "", message);
        QCOMPARE(steps, (QStringList{message, "已复制"}));
    }

    // The hook is entered twice, one call inside the other. Clicking 忘记密码？ runs the callback,
    // whose confirm() opens a second panel and calls the same lambda again before the click
    // returns. The cast tells the two panels apart.
    void forgot_password_keeps_the_notice_open_under_its_own_dialog() {
        QPointer<FloatingRegisterSuccessDialog> notice;
        bool still_open_after = false;
        int reset_asked = 0;
        ModalAnswer answer([&](QDialog* d) {
            if (auto* n = qobject_cast<FloatingRegisterSuccessDialog*>(d)) {
                // Must be stored before the click, since the nested call compares its parent with
                // it.
                notice = n;
                QCOMPARE(button_texts_left_to_right(d), (QStringList{"复制全部", "忘记密码？", "我已保存"}));
                QPushButton* forgot = button(d, "忘记密码？");
                // Push buttons in a dialog are autoDefault unless told otherwise, and Enter could
                // then trigger the reset by accident.
                QVERIFY(!forgot->autoDefault());
                QTest::mouseClick(forgot, Qt::LeftButton);
                // Read after the nested question was answered: closing that one must leave the
                // notice visible and still modal.
                still_open_after = n->isVisible() && n->isModal();
                // Enter presses the focused button: 我已保存 closes the notice.
                QPushButton* saved = button(d, "我已保存");
                saved->setFocus();
                QTest::keyClick(saved, Qt::Key_Return);
            } else {
                // The callback's own dialog, on top of the notice.
                QCOMPARE(d->parentWidget(), notice.data());
                QVERIFY(notice->isVisible());
                QTest::mouseClick(button(d, "确定"), Qt::LeftButton);
            }
        });
        app_message::register_success(nullptr, "本机注册信息", "账号：a", [&](FloatingRegisterSuccessDialog* dlg) {
            ++reset_asked;
            QVERIFY(app_message::confirm(dlg, "重置密码", "重置管理员密码？"));
        });
        QCOMPARE(reset_asked, 1);
        QVERIFY(still_open_after);
        // The notice and the question on top of it.
        QCOMPARE(answer.shown, 2);
        QVERIFY(!notice);
    }

    // Exceptions must not travel through Qt's event handling, so the notice has to catch what the
    // callback throws and write it to the error stream. That the lambda gets past its first click
    // and can close the notice normally shows that it did.
    void forgot_password_callback_that_throws_is_reported_and_the_notice_stays() {
        bool open_after = false;
        ModalAnswer answer([&](QDialog* d) {
            QTest::mouseClick(button(d, "忘记密码？"), Qt::LeftButton);
            open_after = d->isVisible();
            QTest::mouseClick(button(d, "我已保存"), Qt::LeftButton);
        });
        StderrCapture err;
        app_message::register_success(nullptr, "本机注册信息", "账号：a", [](FloatingRegisterSuccessDialog*) {
            throw std::runtime_error("cannot write config.json: disk full");
        });
        // Reading the text also gives the error stream back before the checks run.
        const std::string text = err.text();
        QVERIFY2(text.find("cannot write config.json: disk full") != std::string::npos, text.c_str());
        QVERIFY(open_after);
        QCOMPARE(answer.shown, 1);
    }

    // ---- message functions ----------------------------------------------------

    void tips_return_at_once_and_belong_to_the_caller() {
        QWidget win;
        auto* inner = new QWidget(&win);
        win.show();
        app_message::success(inner, "", "已保存", false);
        // Read without running the event loop: the tip is already in its slot and visible when
        // success() returns.
        FloatingTip* tip = FloatingTip::_active;
        QVERIFY(tip && tip->isVisible());
        // The parent is the widget passed in, not its window.
        QCOMPARE(tip->parentWidget(), inner);
        QVERIFY(!tip->_timer);
        QCOMPARE(tip->_title_label->text(), QStringLiteral("成功"));
        app_message::warning(nullptr, "", "w");
        QCOMPARE(FloatingTip::_active->parentWidget(), nullptr);
        QCOMPARE(FloatingTip::_active->_timer->interval(), 2000);
        app_message::error(inner, "", "e");
        QCOMPARE(FloatingTip::_active->_title_label->text(), QStringLiteral("错误"));
        app_message::success(inner, "", "s");
        QVERIFY(FloatingTip::_active->_timer->isActive());
    }

    void parse_retry_defaults() {
        // These carry what was seen out of the lambda, since the panel is gone by the time the
        // checks below run.
        QString title, message;
        ModalAnswer answer([&](QDialog* d) {
            title = label_with(d, "提示") ? "提示" : "";
            message = label_with(d, "解析服务器忙，请重试") ? "ok" : "";
            press_esc(d);
        });
        QWidget win;
        win.show();
        // Only the parent is passed, so the title and the message found on the panel are its
        // defaults. The answer to Esc is the later retry.
        QCOMPARE(app_message::parse_server_busy_retry(&win), QStringLiteral("retry_later"));
        QCOMPARE(title, QStringLiteral("提示"));
        QCOMPARE(message, QStringLiteral("ok"));
        QCOMPARE(answer.last.isNull(), true);
    }
};

QTEST_MAIN(TestFloatingMessage)
#include "tst_floating_message.moc"
