// Esc closing of registered pop-ups and the "关闭(Esc)" hint of close buttons.
#include "ui/rules/popup_close.h"

#include "tests/ui/quiet_qpa.h"

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>
#include <vector>

using namespace popup_close;

namespace {

// The sign is U+00D7, not the letter x. The close-button rule compares the whole text, so "x" and
// " ×" do not count, as close_button_rule checks.
const QString kClose = QStringLiteral("\u00d7");

// The widget that has the keyboard focus; records the keys it is given.
class KeyRecorder : public QWidget {
public:
    // A plain QWidget takes no focus by default, so without this policy the setFocus() in init()
    // would do nothing.
    KeyRecorder() { setFocusPolicy(Qt::StrongFocus); }
    int escapes = 0;

protected:
    // Counts the Esc presses that nothing took before the widget. A count of 0 after a key
    // therefore means the key was consumed on its way, and 1 means it was passed on.
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape) ++escapes;
        QWidget::keyPressEvent(e);
    }
};

// A registered pop-up dialog with a "×" that hides it.
struct Popup {
    // Owns the dialog, and through Qt's parent chain the button that `close` points to. The click
    // handler keeps the address of this struct, so a Popup must not be moved or copied once made;
    // make_popup returns it on the heap for that reason.
    std::unique_ptr<QDialog> dlg;
    QPushButton* close = nullptr;
    int closes = 0;
};

// Builds the dialog hidden and registers it before its first show, so the tests set the stacking
// order simply by the order of their show() calls.
std::unique_ptr<Popup> make_popup(const QString& name) {
    auto p = std::make_unique<Popup>();
    p->dlg = std::make_unique<QDialog>();
    p->dlg->setObjectName(name);
    p->dlg->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    auto* lay = new QVBoxLayout(p->dlg.get());
    auto* header = new QHBoxLayout;
    header->addWidget(new QLabel(name), 1);
    p->close = new QPushButton(kClose);
    header->addWidget(p->close);
    lay->addLayout(header);
    Popup* raw = p.get();
    // The dialog is the context object, so the connection ends with it. `closes` tells a close
    // through the button from a bare hide() or reject(), which leave it at 0.
    QObject::connect(p->close, &QPushButton::clicked, p->dlg.get(), [raw] {
        ++raw->closes;
        raw->dlg->hide();
    });
    install_popup_esc(p->dlg.get());
    return p;
}

// sendEvent delivers at once, passing the application's event filters first, so a test can check
// the outcome on the next line without waiting. Only a press is sent, with no release.
// `auto_repeat` marks it as coming from a key held down.
void send_key(QWidget* to, Qt::KeyboardModifiers mods = Qt::NoModifier, bool auto_repeat = false) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, mods, QString(), auto_repeat);
    QApplication::sendEvent(to, &press);
}

}  // namespace

// The full-screen video window of the tutorial: takes the first Esc.
class FullscreenVideo : public QWidget {
    Q_OBJECT
public:
    // The property is what marks a window as the full-screen video; the tests set the same one on
    // a plain QWidget to get a marked window that lacks the operation.
    FullscreenVideo() { setProperty(_TUTORIAL_VIDEO_FULLSCREEN, true); }
    int exits = 0;
    // Q_INVOKABLE makes the method callable by name through the meta-object, without the caller
    // knowing this class. It hides the window, so a second Esc finds nothing to leave and goes on
    // to the pop-ups.
    Q_INVOKABLE void exit_on_escape() {
        ++exits;
        hide();
    }
};

class TestPopupClose : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<KeyRecorder> focus;

private slots:
    void initTestCase() { testsupport::quiet_offscreen_notes(); }
    // Runs before each test function and again for each data row, so the Esc count starts at 0
    // every time.
    void init() {
        focus = std::make_unique<KeyRecorder>();
        focus->show();
        focus->setFocus();
    }
    void cleanup() {
        // The hint filter outlives a single test, so a hint or a running wait is dropped here and
        // cannot reach into the next one. The pointer may be null when no pop-up has been
        // registered yet.
        if (auto* f = hint_filter()) f->hide_hint();
        focus.reset();
    }

    void esc_closes_the_most_recent_popup_then_the_next_then_passes() {
        auto a = make_popup("A");
        auto b = make_popup("B");
        a->dlg->show();
        b->dlg->show();
        // B was shown last and so is on top: the first Esc closes B, the second A, and the third
        // finds no pop-up and reaches the focus widget.
        send_key(focus.get());
        QVERIFY(!b->dlg->isVisible());
        QVERIFY(a->dlg->isVisible());
        QCOMPARE(b->closes, 1);
        QCOMPARE(focus->escapes, 0);
        send_key(focus.get());
        QVERIFY(!a->dlg->isVisible());
        QCOMPARE(focus->escapes, 0);
        send_key(focus.get());
        QCOMPARE(focus->escapes, 1);
    }

    void a_popup_shown_again_goes_back_on_top() {
        auto a = make_popup("A");
        auto b = make_popup("B");
        a->dlg->show();
        b->dlg->show();
        // Hiding and showing A moves it from below B to the top; the order of showing counts, not
        // the order of registration.
        a->dlg->hide();
        a->dlg->show();
        send_key(focus.get());
        QVERIFY(!a->dlg->isVisible());
        QVERIFY(b->dlg->isVisible());
    }

    void modifiers_decide_whether_esc_closes_data() {
        // The modifiers travel as int and are turned back into Qt::KeyboardModifiers in the test.
        // The keypad flag alone is no real modifier and still closes, but it does not excuse
        // another one: keypad with Ctrl passes.
        QTest::addColumn<int>("mods");
        QTest::addColumn<bool>("closes");
        QTest::newRow("plain Esc closes") << int(Qt::NoModifier) << true;
        QTest::newRow("keypad Esc closes") << int(Qt::KeypadModifier) << true;
        QTest::newRow("Shift+Esc passes") << int(Qt::ShiftModifier) << false;
        QTest::newRow("Ctrl+Esc passes") << int(Qt::ControlModifier) << false;
        QTest::newRow("Alt+Esc passes") << int(Qt::AltModifier) << false;
        QTest::newRow("Meta+Esc passes") << int(Qt::MetaModifier) << false;
        QTest::newRow("keypad+Ctrl passes") << int(Qt::KeypadModifier | Qt::ControlModifier) << false;
    }
    void modifiers_decide_whether_esc_closes() {
        QFETCH(int, mods);
        QFETCH(bool, closes);
        auto a = make_popup("A");
        a->dlg->show();
        send_key(focus.get(), Qt::KeyboardModifiers(mods));
        QCOMPARE(!a->dlg->isVisible(), closes);
        // A key that closes nothing must not be lost: it has to arrive at the focus widget, hence
        // exactly one of the two outcomes per row.
        QCOMPARE(focus->escapes, closes ? 0 : 1);
    }

    void a_held_esc_closes_one_popup_only() {
        auto a = make_popup("A");
        auto b = make_popup("B");
        a->dlg->show();
        b->dlg->show();
        send_key(focus.get());
        // These two repeats of the held key must not go on to close A. They reach the focus widget
        // instead, which gives the count of 2 below.
        send_key(focus.get(), Qt::NoModifier, true);
        send_key(focus.get(), Qt::NoModifier, true);
        QVERIFY(!b->dlg->isVisible());
        QVERIFY(a->dlg->isVisible());
        QCOMPARE(focus->escapes, 2);
    }

    void an_open_menu_keeps_esc_for_itself() {
        auto a = make_popup("A");
        a->dlg->show();
        QMenu menu;
        menu.addAction(QStringLiteral("复制"));
        menu.popup(QPoint(10, 10));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        // Confirms the precondition: the menu must be Qt's active pop-up, or the Esc below would
        // not test that case.
        QCOMPARE(QApplication::activePopupWidget(), &menu);
        QTest::keyClick(&menu, Qt::Key_Escape);
        QTRY_VERIFY(!menu.isVisible());
        QVERIFY(a->dlg->isVisible());
        // With the menu gone the same pop-up answers to Esc again, so the menu only deferred the
        // closing.
        send_key(focus.get());
        QVERIFY(!a->dlg->isVisible());
    }

    void the_fullscreen_video_takes_esc_before_any_popup() {
        auto a = make_popup("A");
        a->dlg->show();
        FullscreenVideo video;
        video.show();
        // The video goes first although the pop-up is open too: exits becomes 1 and the pop-up
        // stays. After the video has hidden itself, the next Esc closes the pop-up.
        send_key(focus.get());
        QCOMPARE(video.exits, 1);
        QVERIFY(a->dlg->isVisible());
        send_key(focus.get());
        QCOMPARE(video.exits, 1);  // hidden now: skipped
        QVERIFY(!a->dlg->isVisible());
    }

    void a_marked_window_without_the_operation_is_skipped() {
        auto a = make_popup("A");
        a->dlg->show();
        QWidget marked;
        // Marked like the video but a plain QWidget with no exit_on_escape. Esc must not get stuck
        // on it and has to close the pop-up.
        marked.setProperty(_TUTORIAL_VIDEO_FULLSCREEN, true);
        marked.show();
        send_key(focus.get());
        QVERIFY(!a->dlg->isVisible());
    }

    void without_a_usable_close_button_esc_rejects_or_hides_data() {
        // The three ways of having no usable "×" lead to one of two fallbacks, chosen by modality:
        // a modal dialog is rejected, so that its caller gets a result, and any other is just
        // hidden.
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("modal");
        QTest::addColumn<bool>("rejected");
        QTest::newRow("disabled ×, modal: rejected") << "disabled" << true << true;
        QTest::newRow("hidden ×, modal: rejected") << "hidden" << true << true;
        QTest::newRow("disabled ×, not modal: hidden") << "disabled" << false << false;
        QTest::newRow("no ×, not modal: hidden") << "none" << false << false;
    }
    void without_a_usable_close_button_esc_rejects_or_hides() {
        QFETCH(QString, button);
        QFETCH(bool, modal);
        QFETCH(bool, rejected);
        auto a = make_popup("A");
        if (button == "disabled") a->close->setEnabled(false);
        if (button == "hidden") a->close->hide();
        // The button stays visible and enabled; only its text changes, which is enough for it not
        // to count as a "×".
        if (button == "none") a->close->setText(QStringLiteral("关闭"));
        if (modal) a->dlg->setWindowModality(Qt::ApplicationModal);
        // QDialog emits rejected() from reject() and not from hide(), so this count tells the two
        // fallbacks apart.
        QSignalSpy rejects(a->dlg.get(), &QDialog::rejected);
        a->dlg->show();
        send_key(focus.get());
        QVERIFY(!a->dlg->isVisible());
        QCOMPARE(a->closes, 0);
        QCOMPARE(rejects.count(), rejected ? 1 : 0);
    }

    void esc_clicks_the_popup_close_button_not_a_chip_remove() {
        auto a = make_popup("A");
        // A chip's "×" that comes first in child order.
        QWidget* holder = new QWidget(a->dlg.get());
        auto* chip_x = new QPushButton(kClose, holder);
        chip_x->setObjectName(QStringLiteral("keywordChipRemove"));
        a->dlg->layout()->addWidget(holder);
        // Put the chip first among the dialog's children.
        holder->lower();
        QSignalSpy chip_clicks(chip_x, &QPushButton::clicked);
        a->dlg->show();
        // Guards the set-up: the chip's button must really come first in the search order, or a
        // rule that took the first "×" would pass this test by luck.
        QVERIFY(a->dlg->findChildren<QPushButton*>().first() == chip_x);
        send_key(focus.get());
        QCOMPARE(chip_clicks.count(), 0);
        QCOMPARE(a->closes, 1);
    }

    void close_button_rule_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("counts");
        QTest::newRow("× in a dialog counts") << "dialog" << kClose << "" << true;
        QTest::newRow("× deep inside a dialog counts") << "dialog-deep" << kClose << "" << true;
        QTest::newRow("× in the find bar counts") << "findbar" << kClose << "" << true;
        QTest::newRow("× in a plain window does not") << "window" << kClose << "" << false;
        QTest::newRow("chip × in a dialog does not") << "dialog" << kClose << "keywordChipRemove" << false;
        QTest::newRow("letter x does not") << "dialog" << "x" << "" << false;
        QTest::newRow("× with spaces does not") << "dialog" << (" " + kClose) << "" << false;
    }
    void close_button_rule() {
        QFETCH(QString, where);
        QFETCH(QString, text);
        QFETCH(QString, name);
        QFETCH(bool, counts);
        std::unique_ptr<QWidget> top;
        QWidget* host = nullptr;
        if (where.startsWith("dialog")) {
            top = std::make_unique<QDialog>();
            host = top.get();
            // Puts the button three levels below the dialog, so a rule that looked at the direct
            // parent alone would fail this row.
            if (where == "dialog-deep") host = new QFrame(new QWidget(host));
        } else if (where == "findbar") {
            top = std::make_unique<QWidget>();
            auto* bar = new QFrame(top.get());
            bar->setObjectName(QStringLiteral("contentFindBar"));
            host = new QWidget(bar);
        } else {
            top = std::make_unique<QWidget>();
            host = new QWidget(top.get());
        }
        auto* btn = new QPushButton(text, host);
        btn->setObjectName(name);
        QCOMPARE(_is_popup_close_button(btn), counts);
    }

    void hint_placement_data() {
        // The anchor is the button's bottom right corner. For (100, 50) it is (128, 74): x = 128 -
        // 70 = 58 and y = 74 + 6 = 80. For (10, 50) x would be -32 and is raised to 0.
        QTest::addColumn<QPoint>("button");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("below, right edges aligned") << QPoint(100, 50) << QPoint(58, 80);
        QTest::newRow("raised to the left edge") << QPoint(10, 50) << QPoint(0, 80);
        QTest::newRow("above the button at the bottom") << QPoint(1500, 1010) << QPoint(1458, 980);
        QTest::newRow("pulled in from the right edge") << QPoint(1900, 50) << QPoint(1849, 80);
    }
    void hint_placement() {
        QFETCH(QPoint, button);
        QFETCH(QPoint, expected);
        // QRect::right() is 1919 here, one less than the width, so the last row's x of 1858 is
        // pulled in to 1919 - 70 = 1849. For (1500, 1010) there is no room below, so y is 1034 -
        // 24 - 6 - 24 = 980.
        const QRect area(0, 0, 1920, 1040);
        const QPoint anchor = button + QPoint(28, 24);
        QCOMPARE(_hint_position(QSize(70, 24), anchor, 24, area), expected);
    }

    void hint_shows_after_rest_and_hides_on_leave_and_press() {
        auto a = make_popup("A");
        a->dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(a->dlg.get()));
        _PopupCloseHintFilter* f = hint_filter();
        QVERIFY(f);
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), a->close->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(a->close, &enter);
        QCOMPARE(f->hint_button(), a->close);
        QVERIFY(f->dwell_timer()->isActive());
        QCOMPARE(f->dwell_timer()->interval(), 400);
        QTRY_VERIFY_WITH_TIMEOUT(f->_hint_visible(), 1000);
        QCOMPARE(f->hint_label()->text(), QStringLiteral("关闭(Esc)"));
        // Right edge on the button's right edge, 6 px below it (inside the screen).
        const QPoint corner = a->close->mapToGlobal(QPoint(a->close->width(), a->close->height()));
        const QRect area = a->close->screen()->availableGeometry();
        // The exact position is checked only where the hint fits below and to the right on this
        // screen; elsewhere it is moved, which hint_placement covers with fixed numbers.
        if (corner.y() + 6 + f->hint_label()->height() <= area.bottom() && corner.x() <= area.right()) {
            QCOMPARE(f->hint_label()->pos(), QPoint(corner.x() - f->hint_label()->width(), corner.y() + 6));
        }
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(a->close, &leave);
        QVERIFY(!f->_hint_visible());
        QVERIFY(!f->hint_button());

        // Leaving before 400 ms: no hint.
        QApplication::sendEvent(a->close, &enter);
        // 150 ms of rest and then 400 ms after leaving add up to more than the 400 ms wait, so a
        // timer that leaving had not stopped would show the hint by now.
        QTest::qWait(150);
        QApplication::sendEvent(a->close, &leave);
        QTest::qWait(400);
        QVERIFY(!f->_hint_visible());

        // A press hides it at once and the click still goes through.
        QApplication::sendEvent(a->close, &enter);
        QTRY_VERIFY_WITH_TIMEOUT(f->_hint_visible(), 1000);
        QTest::mouseClick(a->close, Qt::LeftButton);
        QVERIFY(!f->_hint_visible());
        QCOMPARE(a->closes, 1);
    }

    void every_move_restarts_the_wait() {
        auto a = make_popup("A");
        a->dlg->show();
        _PopupCloseHintFilter* f = hint_filter();
        QElapsedTimer clock;
        clock.start();
        // Six moves 100 ms apart last longer than one 400 ms wait. The hint staying away
        // throughout shows that each move starts the wait anew.
        for (int i = 0; i < 6; ++i) {
            QMouseEvent move(QEvent::MouseMove, QPointF(4, 4), a->close->mapToGlobal(QPointF(4, 4)), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(a->close, &move);
            QTest::qWait(100);
            QVERIFY(!f->_hint_visible());
        }
        QTRY_VERIFY_WITH_TIMEOUT(f->_hint_visible(), 1000);
        // The last move comes about 500 ms after the start and the wait adds 400 ms, so the hint
        // cannot come before roughly 900 ms.
        QVERIFY(clock.elapsed() >= 600 + 300);
    }

    void no_hint_for_buttons_outside_popups() {
        QWidget window;
        auto* x = new QPushButton(kClose, &window);
        window.show();
        // The same "×" in a plain window: entering it must neither make it the hint's button nor
        // start the wait.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), x->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(x, &enter);
        QVERIFY(hint_filter()->hint_button() != x);
        QVERIFY(!hint_filter()->dwell_timer()->isActive());
    }

    void the_find_bar_closes_by_esc_through_its_close_button() {
        QWidget window;
        auto* bar = new QFrame(&window);
        bar->setObjectName(QStringLiteral("contentFindBar"));
        auto* x = new QPushButton(kClose, bar);
        int closed = 0;
        // The find bar is a frame inside a window, not a dialog. Its counter rises only through
        // the click, so Esc must press the button and not merely hide the bar.
        connect(x, &QPushButton::clicked, bar, [&] {
            ++closed;
            bar->hide();
        });
        install_popup_esc(bar);
        window.show();
        send_key(focus.get());
        QCOMPARE(closed, 1);
    }

    void registration_is_once_and_a_visible_widget_goes_on_top() {
        auto a = make_popup("A");
        a->dlg->show();
        QDialog b;
        b.setWindowFlags(Qt::Tool);
        b.show();
        // Taken before the two registrations; they must raise it by one in total, not by two.
        const int watched = hint_filter()->watched_count();
        install_popup_esc(&b);  // visible already: on top at once
        install_popup_esc(&b);
        QCOMPARE(hint_filter()->watched_count(), watched + 1);
        QCOMPARE(hint_filter()->top_popup(), &b);
        send_key(focus.get());
        QVERIFY(!b.isVisible());
        QVERIFY(a->dlg->isVisible());
    }

    void destroyed_popups_leave_the_registry() {
        const int before = hint_filter() ? hint_filter()->watched_count() : 0;
        {
            std::vector<std::unique_ptr<Popup>> many;
            for (int i = 0; i < 50; ++i) {
                many.push_back(make_popup(QString::number(i)));
                many.back()->dlg->show();
            }
            // At least, not exactly, 50 more: the check asks that the pop-ups are registered, and
            // the exact count matters after the block, when they are destroyed.
            QVERIFY(hint_filter()->watched_count() >= before + 50);
        }
        QCOMPARE(hint_filter()->watched_count(), before);
        // All 50 were destroyed while shown. A pointer left in the stack would appear here, or
        // swallow the Esc that must now reach the focus widget.
        QCOMPARE(hint_filter()->top_popup(), nullptr);
        send_key(focus.get());
        QCOMPARE(focus->escapes, 1);
    }
};

QTEST_MAIN(TestPopupClose)
#include "tst_popup_close.moc"
