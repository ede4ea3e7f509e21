// Edge resizing and header dragging of frameless panels, by the platform's
// system resize and by hand.
#include "ui/panels/floating_panel.h"

#include "tests/ui/quiet_qpa.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

using namespace floating_panel;

namespace {

class ResizePanel : public FramelessResizeMixin {
public:
    explicit ResizePanel(bool with_header, QWidget* parent = nullptr) : FramelessResizeMixin(parent) {
        header = new QWidget;
        header->setFixedHeight(40);
        auto* hl = new QHBoxLayout(header);
        hl->setContentsMargins(20, 0, 20, 0);
        title = new QLabel(QStringLiteral("标题"));
        hl->addWidget(title, 1);
        close = new QPushButton(QStringLiteral("\u00d7"));
        close->setFixedSize(28, 28);
        hl->addWidget(close);
        _root_layout->addWidget(header);
        body = new QLabel(QStringLiteral("正文"));
        body->setMinimumSize(100, 60);
        _root_layout->addWidget(body, 1);
        _suppress_deferred_center = true;
        _init_frameless_resize(12, with_header ? header : nullptr);
    }
    void _frameless_resize_after(bool was) override { afters.append(was); }
    void _on_resize_layout_deferred() override {
        ++settles;
        FramelessResizeMixin::_on_resize_layout_deferred();
    }
    QWidget* header = nullptr;
    QLabel* title = nullptr;
    QPushButton* close = nullptr;
    QLabel* body = nullptr;
    QList<bool> afters;
    int settles = 0;
};

// Counts paint events of the objects it watches.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

QRect area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

void send_mouse(QWidget* to, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(local), QPointF(to->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(to, &e);
}
// The same at a global point, as the window gets it while it grabs the mouse.
void send_global(QWidget* to, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(to->mapFromGlobal(global)), QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(to, &e);
}

std::unique_ptr<ResizePanel> shown_panel(bool header, QRect geometry) {
    auto p = std::make_unique<ResizePanel>(header);
    p->show();
    p->setGeometry(geometry.translated(area().topLeft()));
    QCoreApplication::processEvents();
    return p;
}

}  // namespace

class TestFramelessResize : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { testsupport::quiet_offscreen_notes(); }
    void cleanup() { FramelessResizeMixin::set_system_resize_for_tests(nullptr); }

    void edges_and_cursors_of_points_data() {
        QTest::addColumn<QPoint>("local");
        QTest::addColumn<int>("edges");
        QTest::addColumn<int>("cursor");
        QTest::newRow("top-left corner") << QPoint(0, 0) << (_EDGE_LEFT | _EDGE_TOP) << int(Qt::SizeFDiagCursor);
        QTest::newRow("last column of the left band") << QPoint(12, 100) << _EDGE_LEFT << int(Qt::SizeHorCursor);
        QTest::newRow("just inside: none") << QPoint(13, 100) << 0 << int(Qt::ArrowCursor);
        QTest::newRow("first column of the right band") << QPoint(288, 100) << _EDGE_RIGHT << int(Qt::SizeHorCursor);
        QTest::newRow("just before the right band") << QPoint(287, 100) << 0 << int(Qt::ArrowCursor);
        QTest::newRow("bottom-right at w,h still inside")
            << QPoint(300, 200) << (_EDGE_RIGHT | _EDGE_BOTTOM) << int(Qt::SizeFDiagCursor);
        QTest::newRow("past the right: none") << QPoint(301, 100) << 0 << int(Qt::ArrowCursor);
        QTest::newRow("left of the window: none") << QPoint(-1, 5) << 0 << int(Qt::ArrowCursor);
        QTest::newRow("top-right corner") << QPoint(300, 0) << (_EDGE_RIGHT | _EDGE_TOP) << int(Qt::SizeBDiagCursor);
        QTest::newRow("bottom-left corner") << QPoint(0, 195) << (_EDGE_LEFT | _EDGE_BOTTOM) << int(Qt::SizeBDiagCursor);
        QTest::newRow("top band") << QPoint(150, 3) << _EDGE_TOP << int(Qt::SizeVerCursor);
    }
    void edges_and_cursors_of_points() {
        QFETCH(QPoint, local);
        QFETCH(int, edges);
        QFETCH(int, cursor);
        ResizePanel p(false);
        p.setMinimumSize(0, 0);
        p.resize(300, 200);
        QCOMPARE(p.size(), QSize(300, 200));
        QCOMPARE(p._frameless_resize_hit(local), edges);
        QCOMPARE(int(FramelessResizeMixin::_frameless_resize_cursor(edges)), cursor);
    }

    void a_narrow_window_grips_left_never_right() {
        ResizePanel p(false);
        p.setMinimumSize(0, 0);
        p.setFixedSize(20, 200);
        QCOMPARE(p._frameless_resize_hit(QPoint(10, 100)), _EDGE_LEFT);
    }

    void hover_sets_the_window_cursor_per_edge_set() {
        auto p = shown_panel(false, QRect(100, 100, 300, 200));
        p->_frameless_resize_update_hover_cursor(QPoint(2, 100));
        QCOMPARE(p->cursor().shape(), Qt::SizeHorCursor);
        p->_frameless_resize_update_hover_cursor(QPoint(2, 2));
        QCOMPARE(p->cursor().shape(), Qt::SizeFDiagCursor);
        p->_frameless_resize_update_hover_cursor(QPoint(150, 100));
        QCOMPARE(p->cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(p->_frameless_resize_hover_edge, 0);
        // The forward filter does it for moves over a watched child as well.
        auto* card = p->findChild<QFrame*>(QStringLiteral("floatingSurface"));
        QVERIFY(card->hasMouseTracking());
        send_mouse(card, QEvent::MouseMove, QPoint(1, 60), Qt::NoButton, Qt::NoButton);
        QCOMPARE(p->_frameless_resize_hover_edge, _EDGE_LEFT);
        QCOMPARE(p->cursor().shape(), Qt::SizeHorCursor);
    }

    void hand_made_resize_springs_back_below_the_minimum() {
        auto p = shown_panel(false, QRect(100, 100, 230, 200));
        p->setMinimumWidth(200);
        const QRect start = p->frameGeometry();
        const QPoint press = p->mapToGlobal(QPoint(5, 100));
        send_global(p.get(), QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(p->_frameless_resize_edge, _EDGE_LEFT);
        QVERIFY(!p->_frameless_resize_native);
        QCOMPARE(QWidget::mouseGrabber(), p.get());
        struct Step {
            int dx, x, w;
        };
        for (const Step s : {Step{20, start.x() + 20, 210}, Step{40, start.x(), 230}, Step{30, start.x() + 30, 200}}) {
            send_global(p.get(), QEvent::MouseMove, press + QPoint(s.dx, 0), Qt::NoButton, Qt::LeftButton);
            QCOMPARE(p->x(), s.x);
            QCOMPARE(p->width(), s.w);
        }
        send_global(p.get(), QEvent::MouseButtonRelease, press + QPoint(30, 0), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(p->_frameless_resize_edge, 0);
        QCOMPARE(QWidget::mouseGrabber(), nullptr);
        QCOMPARE(p->afters, QList<bool>{true});
    }

    void hand_made_corner_resize_paints_nothing_until_release_data() {
        QTest::addColumn<bool>("fixed");
        QTest::newRow("a remembered fixed size becomes the new size") << true;
        QTest::newRow("a content-sized panel stays content-sized") << false;
    }
    void hand_made_corner_resize_paints_nothing_until_release() {
        QFETCH(bool, fixed);
        auto p = shown_panel(false, QRect(100, 100, 300, 200));
        if (fixed) p->_fixed_frame_size = std::make_pair(300, 200);
        QVERIFY(QTest::qWaitForWindowExposed(p.get()));
        PaintCounter counter;
        p->installEventFilter(&counter);
        p->body->installEventFilter(&counter);
        QTest::qWait(20);
        counter.paints = 0;
        const QPoint press = p->mapToGlobal(QPoint(298, 198));
        send_global(p.get(), QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(p->_frameless_resize_edge, _EDGE_RIGHT | _EDGE_BOTTOM);
        QCOMPARE(p->cursor().shape(), Qt::SizeFDiagCursor);
        QVERIFY(!p->updatesEnabled());
        for (int i = 1; i <= 20; ++i) {
            send_global(p.get(), QEvent::MouseMove, press + QPoint(3 * i, 2 * i), Qt::NoButton, Qt::LeftButton);
            QCoreApplication::processEvents();
        }
        QCOMPARE(p->size(), QSize(360, 240));
        QTest::qWait(60);  // a pause longer than the settle time: still no paint
        QCOMPARE(counter.paints, 0);
        QVERIFY(p->_frameless_resize_edge != 0);
        send_global(p.get(), QEvent::MouseButtonRelease, press + QPoint(60, 40), Qt::LeftButton, Qt::NoButton);
        QVERIFY(p->updatesEnabled());
        QCOMPARE(p->cursor().shape(), Qt::ArrowCursor);
        QTRY_VERIFY(counter.paints > 0);
        if (fixed)
            QCOMPARE(p->_fixed_frame_size, std::make_optional(std::make_pair(360, 240)));
        else
            QVERIFY(!p->_fixed_frame_size);
    }

    void a_lost_release_ends_the_hand_made_resize_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("a move without the button ends it") << "move";
        QTest::newRow("hiding the window ends it") << "hide";
        QTest::newRow("losing activation ends it") << "deactivate";
    }
    void a_lost_release_ends_the_hand_made_resize() {
        QFETCH(QString, how);
        auto p = shown_panel(false, QRect(100, 100, 300, 200));
        const QPoint press = p->mapToGlobal(QPoint(298, 100));
        send_global(p.get(), QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        send_global(p.get(), QEvent::MouseMove, press + QPoint(10, 0), Qt::NoButton, Qt::LeftButton);
        QVERIFY(!p->updatesEnabled());
        if (how == "move") {
            send_global(p.get(), QEvent::MouseMove, press + QPoint(20, 0), Qt::NoButton, Qt::NoButton);
            QCOMPARE(p->width(), 310);  // the buttonless move resizes no more
        } else if (how == "hide") {
            p->hide();
        } else {
            QWidget other;
            other.show();
            QApplication::setActiveWindow(&other);
            QVERIFY(!p->isActiveWindow());
        }
        QCOMPARE(p->_frameless_resize_edge, 0);
        QVERIFY(p->updatesEnabled());
        QCOMPARE(QWidget::mouseGrabber(), nullptr);
        QVERIFY(!p->_frameless_resizing);
    }

    void system_resize_leaves_painting_on_and_settles_after_the_last_change() {
        Qt::Edges asked;
        FramelessResizeMixin::set_system_resize_for_tests([&asked](QWindow*, Qt::Edges e) {
            asked = e;
            return true;
        });
        auto p = shown_panel(false, QRect(100, 100, 300, 200));
        p->_fixed_frame_size = std::make_pair(300, 200);
        send_mouse(p.get(), QEvent::MouseButtonPress, QPoint(2, 198), Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(asked, Qt::Edges(Qt::LeftEdge | Qt::BottomEdge));
        QVERIFY(p->_frameless_resizing && p->_frameless_resize_native);
        QCOMPARE(p->_frameless_resize_edge, 0);
        QVERIFY(!p->_frameless_resize_start);
        QCOMPARE(QWidget::mouseGrabber(), nullptr);
        QVERIFY(p->updatesEnabled());
        QCOMPARE(p->cursor().shape(), Qt::SizeBDiagCursor);
        // The platform resizes the window; each change pushes the settling.
        QElapsedTimer clock;
        for (int i = 1; i <= 3; ++i) {
            p->resize(300 + 10 * i, 200);
            clock.start();
            QVERIFY(p->_resize_layout_timer->isActive());
            QCOMPARE(p->_resize_layout_timer->interval(), 48);
            QVERIFY(p->_frameless_resizing);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!p->_frameless_resizing, 1000);
        QVERIFY(clock.elapsed() >= 40);
        QCOMPARE(p->settles, 1);
        QVERIFY(!p->_frameless_resize_native);
        QCOMPARE(p->cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(p->_fixed_frame_size, std::make_optional(std::make_pair(300, 200)));  // not updated
        QVERIFY(p->afters.isEmpty());
    }

    void a_system_resize_without_change_ends_on_the_release() {
        FramelessResizeMixin::set_system_resize_for_tests([](QWindow*, Qt::Edges) { return true; });
        auto p = shown_panel(false, QRect(100, 100, 300, 200));
        send_mouse(p.get(), QEvent::MouseButtonPress, QPoint(298, 100), Qt::LeftButton, Qt::LeftButton);
        QTest::qWait(80);
        QVERIFY(p->_frameless_resizing && p->_frameless_resize_native);
        send_mouse(p.get(), QEvent::MouseButtonRelease, QPoint(298, 100), Qt::LeftButton, Qt::NoButton);
        QVERIFY(!p->_frameless_resizing && !p->_frameless_resize_native);
        QCOMPARE(p->afters, QList<bool>{true});
    }

    void the_platform_refusing_gives_the_hand_made_resize() {
        int asked = 0;
        FramelessResizeMixin::set_system_resize_for_tests([&asked](QWindow*, Qt::Edges) {
            ++asked;
            return false;
        });
        auto p = shown_panel(false, QRect(100, 100, 300, 200));
        send_mouse(p.get(), QEvent::MouseButtonPress, QPoint(150, 2), Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(asked, 1);
        QCOMPARE(p->_frameless_resize_edge, _EDGE_TOP);
        QVERIFY(!p->_frameless_resize_native);
        send_mouse(p.get(), QEvent::MouseButtonRelease, QPoint(150, 2), Qt::LeftButton, Qt::NoButton);
    }

    void header_presses_drag_edges_resize_buttons_keep_theirs() {
        auto p = shown_panel(true, QRect(100, 100, 300, 200));
        const QPoint start = p->pos();
        // The title: a drag that follows the pointer without screen clamping.
        send_mouse(p->title, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
        QVERIFY(p->_drag_pos);
        QCOMPARE(p->_frameless_resize_edge, 0);
        send_mouse(p->title, QEvent::MouseMove, QPoint(5, 5) + QPoint(5000, 0), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(p->pos(), start + QPoint(5000, 0));
        send_mouse(p->title, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton, Qt::NoButton);
        QVERIFY(!p->_drag_pos);
        p->move(start);
        // The grip band of the header resizes.
        const QPoint header_left = p->header->mapTo(p.get(), QPoint(0, 20));
        QVERIFY(p->_frameless_resize_hit(header_left) & _EDGE_LEFT);
        send_mouse(p.get(), QEvent::MouseButtonPress, header_left, Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(p->_frameless_resize_edge, _EDGE_LEFT);
        QVERIFY(!p->_drag_pos);
        send_mouse(p.get(), QEvent::MouseButtonRelease, header_left, Qt::LeftButton, Qt::NoButton);
        // The header's button takes its own press; the drag declines it.
        int clicks = 0;
        connect(p->close, &QPushButton::clicked, p.get(), [&clicks] { ++clicks; });
        QTest::mouseClick(p->close, Qt::LeftButton);
        QCOMPARE(clicks, 1);
        QVERIFY(!p->_drag_pos);
        const QPoint on_button = p->close->mapTo(p.get(), QPoint(10, 10));
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(on_button), QPointF(p->mapToGlobal(on_button)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QVERIFY(!p->_frameless_resize_try_header_drag(&press));
        // A left press on the body starts nothing; a right press on an edge neither.
        send_mouse(p->body, QEvent::MouseButtonPress, QPoint(40, 20), Qt::LeftButton, Qt::LeftButton);
        QVERIFY(!p->_drag_pos);
        send_mouse(p->body, QEvent::MouseButtonRelease, QPoint(40, 20), Qt::LeftButton, Qt::NoButton);
        send_mouse(p.get(), QEvent::MouseButtonPress, QPoint(2, 100), Qt::RightButton, Qt::RightButton);
        QCOMPARE(p->_frameless_resize_edge, 0);
        QVERIFY(!p->_frameless_resizing);
    }

    void without_a_header_the_panel_drags_by_its_body() {
        auto p = shown_panel(false, QRect(100, 100, 300, 200));
        const QPoint start = p->pos();
        send_mouse(p->body, QEvent::MouseButtonPress, QPoint(40, 20), Qt::LeftButton, Qt::LeftButton);
        QVERIFY(p->_drag_pos);
        send_mouse(p->body, QEvent::MouseMove, QPoint(50, 25), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(p->pos(), start + QPoint(10, 5));
        send_mouse(p->body, QEvent::MouseButtonRelease, QPoint(50, 25), Qt::LeftButton, Qt::NoButton);
        QVERIFY(!p->_drag_pos);
    }

    void the_forward_filter_stays_off_table_internals() {
        auto p = std::make_unique<ResizePanel>(false);
        p->_root_layout->setContentsMargins(0, 0, 0, 0);
        auto* table = new QTableWidget(1000, 3);
        for (int r = 0; r < 50; ++r) table->setCellWidget(r, 0, new QLabel(QString::number(r)));
        p->_root_layout->addWidget(table, 1);
        auto* scroll = new QScrollArea;
        scroll->setWidget(new QLabel(QStringLiteral("长内容")));
        p->_root_layout->addWidget(scroll);
        p->show();
        p->setGeometry(QRect(area().topLeft() + QPoint(100, 100), QSize(400, 400)));
        _FramelessResizeForwardFilter* f = p->_frameless_resize_filter;
        QVERIFY(f->is_watched(p.get()));
        QVERIFY(f->is_watched(p->findChild<QFrame*>(QStringLiteral("floatingSurface"))));
        QVERIFY(f->is_watched(table));
        QVERIFY(!f->is_watched(table->viewport()));
        QVERIFY(f->is_watched(scroll));
        QVERIFY(f->is_watched(scroll->viewport()));
        QVERIFY(!f->is_watched(p->body));  // not a direct child of the window
        QVERIFY(f->watched_count() < 12);
        const int count = f->watched_count();
        p->hide();
        auto* extra = new QLabel(QStringLiteral("新"), p.get());
        p->show();
        QCOMPARE(f->watched_count(), count + 1);
        QVERIFY(f->is_watched(extra));
        delete extra;
        QCOMPARE(f->watched_count(), count);

        // A press on the table's own frame inside the grip band resizes.
        const QPoint on_table(1, 100);
        QVERIFY(p->_frameless_resize_hit(table->mapTo(p.get(), on_table)) & _EDGE_LEFT);
        send_mouse(table, QEvent::MouseButtonPress, on_table, Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(p->_frameless_resize_edge, _EDGE_LEFT);
        send_global(p.get(), QEvent::MouseButtonRelease, table->mapToGlobal(on_table), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(p->_frameless_resize_edge, 0);
    }

    void a_panel_without_the_mixin_consumes_nothing() {
        FloatingPanel plain;
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QVERIFY(!plain._frameless_resize_handle_press(&press));
        QVERIFY(!plain.frameless_resizing());
        QCOMPARE(_edges_to_qt(0), Qt::Edges());
        QCOMPARE(_edges_to_qt(_EDGE_RIGHT | _EDGE_TOP), Qt::Edges(Qt::RightEdge | Qt::TopEdge));
    }
};

QTEST_MAIN(TestFramelessResize)
#include "tst_frameless_resize.moc"
