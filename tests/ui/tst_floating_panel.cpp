// The floating panel base: registry, sizing and centring, dragging, outside
// presses, native tool windows and the clean-up when the main window closes.
#include "ui/panels/floating_panel.h"

#include "tests/ui/quiet_qpa.h"
#include "ui/rules/popup_close.h"
#include "ui/look/styles.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QMouseEvent>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <memory>

using namespace floating_panel;

namespace {

// A panel whose content has a fixed size, so its frame is known: the shell
// adds its 8 px margin and the card its 1 px border on every side.
class BoxPanel : public FloatingPanel {
public:
    // The default content of 182 x 82 gives a 200 x 100 frame, because 2 * (8 + 1) = 18 px is
    // added in each direction. The position tests rely on that round size.
    explicit BoxPanel(QWidget* parent = nullptr, QSize content = QSize(182, 82)) : FloatingPanel(parent) {
        label = new QLabel(QStringLiteral("内容"));
        label->setFixedSize(content);
        _root_layout->addWidget(label);
    }
    // Counts the pass before handing on to the base, which still does the real work. A test can
    // therefore tell "no pass ran" from "a pass ran but moved nothing".
    void _run_deferred_centered_geometry() override {
        ++passes;
        FloatingPanel::_run_deferred_centered_geometry();
    }
    // Lets a test name the tool windows this panel reports as its own; the list is empty unless a
    // test fills it.
    QList<QWidget*> _owned_tool_windows() const override { return owned; }
    QLabel* label = nullptr;
    int passes = 0;
    QList<QWidget*> owned;
};

// Shows a frameless window, so its frame geometry equals the rectangle asked for. The caller must
// hold the returned pointer for as long as a panel is parented to or centred on it.
std::unique_ptr<QWidget> make_anchor(const QRect& geometry) {
    auto w = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
    w->setGeometry(geometry);
    w->show();
    return w;
}

// Runs several rounds of the event loop, since handling one event may post another. Deferred
// centring passes get their turn here.
void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// The available area need not start at (0, 0), so tests add its top left corner to their positions
// instead of using absolute ones.
QRect area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Delivers the event synchronously through QApplication, so application-wide event filters see it
// and a press the widget ignores goes on to its parents. The global position is worked out from
// where the widget is now, which matters in drags, where the panel has moved between two calls.
// `button` is the one that changed and `buttons` those still held, so a move passes Qt::NoButton
// for the first.
void send_mouse(QWidget* to, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(local), QPointF(to->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(to, &e);
}

// Records presses that reach it.
class PressTarget : public QWidget {
public:
    int presses = 0;

protected:
    // Counts first, then lets QWidget treat the press as usual, so counting does not alter how the
    // event ends.
    void mousePressEvent(QMouseEvent* e) override {
        ++presses;
        QWidget::mousePressEvent(e);
    }
};

}  // namespace

// Qt Test runs the slots in the order they are declared, and the order matters here: the first
// test needs a process in which no panel has been shown, and the last one tears down native
// windows. New tests belong between these two.
class TestFloatingPanel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { testsupport::quiet_offscreen_notes(); }
    // Runs after each test and each data row, also when a check failed and the test returned
    // early. Resetting the static flag keeps a quitting test from disabling centring in the next
    // one, and settling drains work that is still queued.
    void cleanup() {
        FloatingPanel::_shutting_down = false;
        settle();
    }

    void construction_gives_the_frameless_card_and_registers_for_esc() {
        QVERIFY(!FloatingPanel::_quit_hooked);  // no panel shown yet in this process
        QWidget owner;
        BoxPanel panel(&owner);
        QCOMPARE(panel.windowFlags(), Qt::WindowFlags(Qt::Tool | Qt::FramelessWindowHint));
        QCOMPARE(panel._root_layout, styles::floating_root_layout(&panel));
        QVERIFY(styles::floating_surface(&panel));
        QCOMPARE(panel._anchor.data(), &owner);
        QCOMPARE(panel.app_anchor(), &owner);
        QVERIFY(panel.property(popup_close::_POPUP_ESC_INSTALLED).toBool());
        // Construction alone does not enter the panel in the registry; the hooks checked below
        // appear once it has been shown.
        QVERIFY(!FloatingPanel::_instances.contains(&panel));
        QVERIFY(panel._block_outside_dismiss);
        panel.show_centered();
        QVERIFY(FloatingPanel::_quit_hooked);
        QVERIFY(FloatingPanel::_outside_filter);
        // Esc closes it even though the focus is elsewhere.
        QWidget other;
        other.show();
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&other, &esc);
        QVERIFY(!panel.isVisible());
    }

    // The topmost panel is the one shown last. Hiding it passes the role back to the one before,
    // and the outside-press filter lives on until the last panel has gone.
    void registry_follows_show_hide_and_close() {
        BoxPanel a, b;
        a.show();
        b.show();
        QCOMPARE(FloatingPanel::topmost_visible(), &b);
        b.hide();
        QCOMPARE(FloatingPanel::topmost_visible(), &a);
        QVERIFY(FloatingPanel::_outside_filter);
        a.close();
        QCOMPARE(FloatingPanel::topmost_visible(), nullptr);
        QVERIFY(!FloatingPanel::_outside_filter);
        QVERIFY(FloatingPanel::_instances.isEmpty());
    }

    // The panel is deleted while still visible, without hide() or close(), so destruction itself
    // has to remove the entry. A pointer left behind would be returned as the topmost panel.
    void a_destroyed_panel_drops_out_of_the_registry() {
        BoxPanel a;
        a.show();
        auto* c = new BoxPanel;
        c->show();
        QCOMPARE(FloatingPanel::topmost_visible(), c);
        delete c;
        QCOMPARE(FloatingPanel::topmost_visible(), &a);
        QCOMPARE(FloatingPanel::_instances.size(), 1);
        a.hide();
    }

    // Positions are relative to the top left of the available area. The last two rows are worked
    // out for an available width of 800.
    void show_centered_places_the_frame_data() {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QSize>("content");
        QTest::addColumn<QPoint>("expected");
        // Frames are content + 18 (margins and border).
        QTest::newRow("centred on the anchor window") << QRect(100, 50, 600, 400) << QSize(182, 82) << QPoint(300, 200);
        // The halves are 401 / 2 = 200.5 and 301 / 2 = 150.5; both lose the fraction, giving the
        // same point as the row above.
        QTest::newRow("odd difference rounds down") << QRect(100, 50, 601, 401) << QSize(182, 82) << QPoint(300, 200);
        // The frame is 500 wide on an anchor of 300. Plain centring would give x = 100 - 100 = 0,
        // but the panel does not start left of its anchor.
        QTest::newRow("wider than the anchor: its left edge")
            << QRect(100, 50, 300, 400) << QSize(482, 82) << QPoint(100, 200);
        // The 400 wide frame first takes the anchor's left edge, 450, and would end at 850.
        // Pulling it in by 50 gives x = 400.
        QTest::newRow("reaching past the screen: pulled in")
            << QRect(450, 50, 300, 400) << QSize(382, 82) << QPoint(400, 200);
        // A 900 wide frame cannot fit into 800. Aligning its right edge would put x at -100, so
        // the left edge wins and x is 0.
        QTest::newRow("wider than the screen: the screen's left edge")
            << QRect(100, 50, 300, 400) << QSize(882, 82) << QPoint(0, 200);
    }
    void show_centered_places_the_frame() {
        QFETCH(QRect, anchor);
        QFETCH(QSize, content);
        QFETCH(QPoint, expected);
        QVERIFY(area().width() >= 800 && area().height() >= 600);
        const QRect moved = anchor.translated(area().topLeft());
        auto win = make_anchor(moved);
        // Makes sure the platform placed the anchor exactly as asked; otherwise the expected
        // positions below would mean nothing.
        QCOMPARE(win->frameGeometry(), moved);
        BoxPanel panel(win.get(), content);
        panel.show_centered();
        // The pass runs on a later turn of the event loop, so the test waits for it before reading
        // the geometry.
        QTRY_COMPARE(panel.passes, 1);
        QCOMPARE(panel.frameGeometry().size(), content + QSize(18, 18));
        QCOMPARE(panel.pos(), expected + area().topLeft());
    }

    void clamp_frame_to_screen_keeps_the_frame_inside() {
        QWidget w;
        w.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
        w.setGeometry(area().x() + 10, area().y() + 10, 200, 100);
        w.show();
        QSignalSpy moves(w.windowHandle(), &QWindow::xChanged);
        clamp_frame_to_screen(&w);
        QCOMPARE(w.pos(), area().topLeft() + QPoint(10, 10));  // inside: untouched
        // The 200 x 100 window now hangs over both the right and the bottom edge, so both axes
        // have to be corrected in one call.
        w.move(area().right() - 50, area().bottom() - 20);
        clamp_frame_to_screen(&w);
        QCOMPARE(w.frameGeometry().right(), area().right());
        QCOMPARE(w.frameGeometry().bottom(), area().bottom());
        w.resize(area().width() + 100, 100);
        // With the second argument true the window is also shrunk: the 100 px of excess width
        // goes, and the left edges then coincide.
        clamp_frame_to_screen(&w, true);
        QCOMPARE(w.width(), area().width());
        QCOMPARE(w.x(), area().left());
    }

    // The first row leaves both limits open. Each of the others sets one limit that conflicts with
    // the requested 300 x 200, and only that dimension may differ from the request.
    void fixed_size_is_held_within_minimum_and_maximum_data() {
        QTest::addColumn<int>("min_w");
        QTest::addColumn<int>("max_h");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("no limits: as asked") << 0 << 16777215 << QSize(300, 200);
        QTest::newRow("minimum width 360 wins") << 360 << 16777215 << QSize(360, 200);
        QTest::newRow("maximum height 150 wins") << 0 << 150 << QSize(300, 150);
    }
    void fixed_size_is_held_within_minimum_and_maximum() {
        QFETCH(int, min_w);
        QFETCH(int, max_h);
        QFETCH(QSize, expected);
        auto win = make_anchor(QRect(area().topLeft() + QPoint(50, 50), QSize(600, 450)));
        BoxPanel panel(win.get(), QSize(40, 20));
        panel.setMinimumWidth(min_w);
        panel.setMaximumHeight(max_h);
        panel.show_centered_with_size(300, 200);
        // The size is in force as soon as the call returns, and the deferred pass that follows
        // must not undo it.
        QCOMPARE(panel.size(), expected);  // before the first pass
        QTRY_COMPARE(panel.passes, 1);
        QCOMPARE(panel.size(), expected);
        // Content-sized again after show_centered.
        panel.show_centered();
        // The fixed size is dropped at once, while the resize to the content is checked only after
        // the second pass.
        QVERIFY(!panel._fixed_frame_size);
        QTRY_COMPARE(panel.passes, 2);
        // Only the height is compared, because the minimum width of 360 still applies in one row.
        // A height of 38 is below the maximum of 150, so it holds in all rows.
        QCOMPARE(panel.height(), 38);  // 20 + margins and border
    }

    void requests_within_one_turn_give_one_pass() {
        auto win = make_anchor(QRect(area().topLeft() + QPoint(50, 50), QSize(600, 450)));
        BoxPanel panel(win.get());
        panel.show_centered();
        // show_centered() has already queued a pass. These three requests arrive before the event
        // loop runs and must merge into it.
        panel._schedule_deferred_centered_geometry();
        panel._schedule_deferred_centered_geometry();
        panel._deferred_centered_geometry();
        settle();
        QCOMPARE(panel.passes, 1);
        // On a visible panel show_centered re-centres once, a turn later.
        panel.move(area().topLeft());
        panel.show_centered();
        panel.show_centered();
        panel.show_centered();
        // Still at the old place straight after the calls, which shows that nothing is moved
        // synchronously on a visible panel.
        QCOMPARE(panel.pos(), area().topLeft());
        settle();
        QCOMPARE(panel.passes, 2);
        QVERIFY(panel.pos() != area().topLeft());
    }

    void a_suppressed_or_anchorless_or_quitting_panel_is_not_moved_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("suppressed: no pass at all") << "suppressed";
        QTest::newRow("no anchor: the pass moves nothing") << "anchorless";
        QTest::newRow("quitting: the pass does nothing") << "quitting";
    }
    // The pass counter separates the cases: a suppressed panel never gets a pass, while in the
    // other two the pass runs and leaves the position alone.
    void a_suppressed_or_anchorless_or_quitting_panel_is_not_moved() {
        QFETCH(QString, mode);
        auto win = make_anchor(QRect(area().topLeft() + QPoint(50, 50), QSize(600, 450)));
        BoxPanel panel(mode == "anchorless" ? nullptr : win.get());
        panel._suppress_deferred_center = mode == "suppressed";
        const QPoint start = area().topLeft() + QPoint(5, 7);
        panel.move(start);
        panel.show_centered();
        // Set after show_centered(), so the pass is already queued and has to notice the flag when
        // it runs. cleanup() resets it.
        if (mode == "quitting") FloatingPanel::_shutting_down = true;
        settle();
        QCOMPARE(panel.passes, mode == "suppressed" ? 0 : 1);
        QCOMPARE(panel.pos(), start);
    }

    // The anchor is deleted between the request and the pass. The pass still runs, but must see
    // that its anchor is gone and leave the panel where it is; a plain pointer kept until then
    // would dangle.
    void an_anchor_destroyed_before_the_pass_is_not_used() {
        auto win = make_anchor(QRect(area().topLeft() + QPoint(50, 50), QSize(600, 450)));
        BoxPanel panel;
        auto* anchor = new QWidget(win.get());
        panel.move(area().topLeft());
        panel.show_centered(anchor);
        delete anchor;
        settle();
        QCOMPARE(panel.passes, 1);
        QCOMPARE(panel.pos(), area().topLeft());
    }

    void dragging_moves_and_clamps_to_the_screen() {
        BoxPanel panel;
        // Without this, the centring pass could move the panel away from the position the drag is
        // measured from.
        panel._suppress_deferred_center = true;
        panel.move(area().topLeft() + QPoint(100, 100));
        panel.show();
        const QPoint start = panel.pos();
        const QPoint at(20, 20);  // on the label, which takes no press
        send_mouse(panel.label, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        QVERIFY(panel._drag_pos);
        // The pointer travels (30, 20) from the point of the press, and the panel follows by the
        // same amount.
        send_mouse(panel.label, QEvent::MouseMove, at + QPoint(30, 20), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(panel.pos(), start + QPoint(30, 20));
        // The target lies far beyond the screen, so the panel stops with its right edge on the
        // screen's right edge.
        send_mouse(panel.label, QEvent::MouseMove, at + QPoint(5000, 0), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(panel.frameGeometry().right(), area().right());
        send_mouse(panel.label, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        QVERIFY(!panel._drag_pos);
        const QPoint after = panel.pos();
        // The left button is reported as held, yet nothing moves: the stored drag position
        // decides, not the button state of the move event.
        send_mouse(panel.label, QEvent::MouseMove, at - QPoint(40, 0), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(panel.pos(), after);
        // A right press starts nothing; a release of any button ends a drag.
        send_mouse(panel.label, QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
        QVERIFY(!panel._drag_pos);
        send_mouse(panel.label, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        send_mouse(panel.label, QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::LeftButton);
        QVERIFY(!panel._drag_pos);
    }

    // Panel `a` keeps the default blocking flag throughout, while `b` gives it up halfway. The
    // press count of the outside window shows that presses are observed and not swallowed.
    void outside_presses_close_nothing_by_default() {
        BoxPanel a, b;
        a._suppress_deferred_center = b._suppress_deferred_center = true;
        a.move(area().topLeft() + QPoint(10, 10));
        b.move(area().topLeft() + QPoint(10, 200));
        a.show();
        b.show();
        PressTarget outside;
        outside.setGeometry(QRect(area().topLeft() + QPoint(500, 400), QSize(100, 100)));
        // A plain label ignores mouse presses, so a press sent to it travels on to the parent,
        // where it is counted.
        auto* inner = new QLabel(QStringLiteral("外面"), &outside);
        outside.show();
        send_mouse(inner, QEvent::MouseButtonPress, QPoint(3, 3), Qt::LeftButton, Qt::LeftButton);
        QVERIFY(a.isVisible() && b.isVisible());
        QCOMPARE(outside.presses, 1);

        // From here on `b` may be dismissed by an outside press. A press on its own label must
        // still leave it open.
        b._block_outside_dismiss = false;
        send_mouse(b.label, QEvent::MouseButtonPress, QPoint(3, 3), Qt::LeftButton, Qt::LeftButton);
        QVERIFY(b.isVisible());
        // The press propagates from the label to its window; only the topmost
        // panel is ever hidden, and the press still arrives.
        send_mouse(inner, QEvent::MouseButtonPress, QPoint(3, 3), Qt::LeftButton, Qt::LeftButton);
        QVERIFY(!b.isVisible());
        QVERIFY(a.isVisible());
        QCOMPARE(outside.presses, 2);
        a.hide();
        send_mouse(inner, QEvent::MouseButtonPress, QPoint(3, 3), Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(outside.presses, 3);
    }

    void a_child_window_of_the_panel_counts_as_inside() {
        BoxPanel panel;
        panel._suppress_deferred_center = true;
        panel.move(area().topLeft() + QPoint(10, 10));
        panel.show();
        // A window of its own on the screen, but a descendant of the panel through the label. Its
        // position is well away from the panel's frame, so a test of the frame rectangle alone
        // would call it outside.
        QWidget* pop = new QWidget(panel.label, Qt::Tool | Qt::FramelessWindowHint);
        pop->setGeometry(QRect(area().topLeft() + QPoint(500, 400), QSize(80, 60)));
        pop->show();
        QVERIFY(QTest::qWaitForWindowExposed(pop));
        const QPoint inside_pop = pop->mapToGlobal(QPoint(40, 30));
        QVERIFY(!panel.frameGeometry().contains(inside_pop));
        QVERIFY(panel._contains_global_point(inside_pop));
        // This point lies in neither the panel nor its child window, so the answer is not simply
        // true everywhere.
        QVERIFY(!panel._contains_global_point(area().topLeft() + QPoint(700, 100)));
    }

    void liveness_and_global_positions() {
        QVERIFY(!_qt_obj_alive(static_cast<QObject*>(nullptr)));
        auto* obj = new QObject;
        // QPointer becomes null when the object is destroyed, which is what lets the check after
        // the delete work at all. A raw pointer would keep its old value.
        QPointer<QObject> guard(obj);
        QVERIFY(_qt_obj_alive(guard));
        delete obj;
        QVERIFY(!_qt_obj_alive(guard));
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(10.6, 20.4), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
        // Coordinates are rounded to the nearest pixel: 10.6 becomes 11 and 20.4 becomes 20.
        // Truncation would give 10 for the first.
        QCOMPARE(_mouse_event_global_pos(&e), QPoint(11, 20));
    }

    void binding_needs_two_native_windows_and_no_quit() {
        QWidget host;
        host.show();
        QWidget child(&host, Qt::Tool);
        // The child has not been shown, so it has no QWindow yet. Binding must leave it that way
        // and not create one as a side effect.
        _bind_window_transient_parent(&child, &host);  // no native window yet
        QVERIFY(!child.windowHandle());
        child.show();
        // Clears any link Qt made while showing the child, so that a transient parent seen later
        // can only come from the function under test.
        child.windowHandle()->setTransientParent(nullptr);
        // A window must not become its own transient parent, so this call has no effect.
        _bind_window_transient_parent(&child, &child);
        QCOMPARE(child.windowHandle()->transientParent(), nullptr);
        FloatingPanel::_shutting_down = true;
        _bind_window_transient_parent(&child, &host);
        QCOMPARE(child.windowHandle()->transientParent(), nullptr);
        FloatingPanel::_shutting_down = false;
        // The same call that was refused during shutdown now succeeds, which shows that the flag
        // alone held it back.
        _bind_window_transient_parent(&child, &host);
        QCOMPARE(child.windowHandle()->transientParent(), host.windowHandle());
        _clear_window_transient_parent(&child);
        QCOMPARE(child.windowHandle()->transientParent(), nullptr);
    }

    void a_tool_window_is_destroyed_once_and_released_ones_come_back() {
        QWidget host;
        host.show();
        BoxPanel panel(&host);
        panel.show();
        // windowHandle() is the QWindow object and handle() its platform window. Destroying the
        // tool window removes the latter while the QWindow stays, so the two have to be checked
        // separately.
        QVERIFY(panel.windowHandle()->handle());
        _destroy_tool_window(&panel);
        QVERIFY(!panel.isVisible());
        QVERIFY(!panel.windowHandle()->handle());
        QVERIFY(panel.property("_tool_window_destroyed").toBool());
        // Showing the panel again creates a new platform window, but the destroyed mark stays on
        // the widget, which is why the second destroy call does nothing.
        panel.show();
        QVERIFY(panel.windowHandle()->handle());
        _destroy_tool_window(&panel);  // marked: nothing happens
        QVERIFY(panel.isVisible());
        QVERIFY(panel.windowHandle()->handle());

        QWidget floater(&host, Qt::Tool | Qt::FramelessWindowHint);
        floater.show();
        floater.hide();
        // The window is hidden already, so releasing its platform window must not produce another
        // visibility change.
        QSignalSpy hides(floater.windowHandle(), &QWindow::visibleChanged);
        _release_native_tool_window(&floater);
        QCOMPARE(hides.count(), 0);
        QVERIFY(!floater.windowHandle()->handle());
        floater.show();
        QVERIFY(QTest::qWaitForWindowExposed(&floater));
        QVERIFY(floater.windowHandle()->handle());
        panel.hide();
    }

    void esc_closes_stacked_panels_newest_first_and_leaves_menus_alone() {
        QWidget main;
        main.show();
        BoxPanel a(&main), b(&main);
        auto* x = new QPushButton(QStringLiteral("\u00d7"));
        b._root_layout->addWidget(x);
        int b_closed = 0;
        // The hide happens only in this handler, so the counter proves that Esc clicked the button
        // and did not hide the panel directly.
        connect(x, &QPushButton::clicked, &b, [&] {
            ++b_closed;
            b.hide();
        });
        a.show_centered();
        b.show_centered();
        settle();
        QMenu menu;
        menu.addAction(QStringLiteral("复制"));
        menu.popup(area().topLeft() + QPoint(5, 5));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        // While a menu is open, Esc belongs to it. Both panels must survive, although `b` is the
        // topmost panel and would otherwise be closed.
        QTest::keyClick(&menu, Qt::Key_Escape);
        QTRY_VERIFY(!menu.isVisible());
        QVERIFY(a.isVisible() && b.isVisible());
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&main, &esc);
        QCOMPARE(b_closed, 1);  // through its "×"
        QVERIFY(a.isVisible());
        // Esc with a modifier is not a close request, so the remaining panel stays open.
        QKeyEvent shift_esc(QEvent::KeyPress, Qt::Key_Escape, Qt::ShiftModifier);
        QApplication::sendEvent(&main, &shift_esc);
        QVERIFY(a.isVisible());
        QApplication::sendEvent(&main, &esc);  // no "×": hidden
        QVERIFY(!a.isVisible());
        QCOMPARE(FloatingPanel::topmost_visible(), nullptr);
    }

    // Last: tears down every native window of the process.
    void quit_clean_up_unbinds_all_then_destroys_owned_windows_first() {
        QWidget main(nullptr, Qt::FramelessWindowHint);
        main.setObjectName("main");
        main.setGeometry(QRect(area().topLeft() + QPoint(20, 20), QSize(600, 450)));
        main.show();
        BoxPanel settle_sheet(&main);
        settle_sheet.setObjectName("sheet");
        BoxPanel edit(&main);
        edit.setObjectName("edit");
        // `edit` is also in the registry as a visible panel, so the clean-up meets it twice, and
        // the null entry must be skipped.
        settle_sheet.owned = {&edit, nullptr};
        settle_sheet.show_centered();
        edit.show_centered();
        settle();
        QStringList log;
        QList<QWidget*> watched{&main, &settle_sheet, &edit};
        // Installed on the QWindow, which is told just before its platform window goes. Returning
        // false lets the event continue, so logging does not disturb the teardown.
        struct SurfaceLog : QObject {
            QStringList* log;
            QString name;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::PlatformSurface &&
                    static_cast<QPlatformSurfaceEvent*>(e)->surfaceEventType() ==
                        QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
                    log->append("destroy:" + name);
                return false;
            }
        };
        // Declared after the widgets and the log, hence destroyed first. That removes the filters
        // and cuts the connections, whose context object is the logger, before the string list
        // they write to disappears.
        std::vector<std::unique_ptr<SurfaceLog>> logs;
        for (QWidget* w : watched) {
            QWindow* h = w->windowHandle();
            QVERIFY(h);
            auto l = std::make_unique<SurfaceLog>();
            l->log = &log;
            l->name = w->objectName();
            h->installEventFilter(l.get());
            connect(h, &QWindow::transientParentChanged, l.get(), [&log, name = w->objectName()](QWindow* p) {
                if (!p) log.append("unbind:" + name);
            });
            logs.push_back(std::move(l));
        }
        // The panels must be bound at this point; without a transient parent to lose, no "unbind"
        // entry could appear.
        QCOMPARE(settle_sheet.windowHandle()->transientParent(), main.windowHandle());

        // Called directly, so the order can be examined while the application goes on running.
        FloatingPanel::_on_application_quit();
        QVERIFY(FloatingPanel::_shutting_down);
        QVERIFY(FloatingPanel::_instances.isEmpty());
        QVERIFY(!FloatingPanel::_outside_filter);
        QCOMPARE(log.count("destroy:edit"), 1);  // collected once, though listed twice
        QCOMPARE(log.count("destroy:main"), 1);
        // Qt may hand a dialog its transient parent back while hiding it;
        // what counts is that every window was unbound before the first
        // native window went.
        int first_destroy = int(log.size());
        for (int i = 0; i < log.size(); ++i)
            if (log[i].startsWith("destroy:")) first_destroy = std::min(first_destroy, int(i));
        for (const QString name : {"sheet", "edit"}) {
            // indexOf() finds the first unbinding, so later changes of the transient parent do not
            // affect the result. -1 would mean the window was never unbound.
            const int unbind = int(log.indexOf("unbind:" + name));
            QVERIFY2(unbind >= 0 && unbind < first_destroy, qPrintable(log.join(", ")));
        }
        QVERIFY(log.indexOf("destroy:sheet") < log.indexOf("destroy:main"));
        QVERIFY(log.indexOf("destroy:edit") < log.indexOf("destroy:main"));
        QVERIFY(!main.isVisible() && !settle_sheet.isVisible());

        // A second run skips what it handled already.
        log.clear();
        FloatingPanel::_on_application_quit();
        QVERIFY(!log.contains("destroy:main"));

        // The next main window's panels centre again (re-login).
        settle();
        // The test does not reset the flag itself: the clean-up has to have arranged for it to
        // clear once the event loop ran. Otherwise the panel below would never be centred.
        QVERIFY(!FloatingPanel::_shutting_down);
        QWidget main2(nullptr, Qt::FramelessWindowHint);
        main2.setGeometry(QRect(area().topLeft() + QPoint(100, 50), QSize(600, 400)));
        main2.show();
        BoxPanel again(&main2);
        again.move(area().topLeft());
        again.show_centered();
        QTRY_COMPARE(again.passes, 1);
        // Centred as in the first data row: 100 + (600 - 200) / 2 = 300 and 50 + (400 - 100) / 2 =
        // 200. Its old position at the corner shows that the pass really moved it.
        QCOMPARE(again.pos(), area().topLeft() + QPoint(300, 200));
        QVERIFY(FloatingPanel::_outside_filter);
        QCOMPARE(again.windowHandle()->transientParent(), main2.windowHandle());
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc include below is required
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestFloatingPanel)
#include "tst_floating_panel.moc"
