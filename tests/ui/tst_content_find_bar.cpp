// The find-and-replace bar on its own: default place and clamp, dragging by
// the title strip through real mouse events, Esc and "×".
#include "ui/tabs/bet_entry/content_find_bar.h"

#include "ui/rules/popup_close.h"
#include "ui/look/styles.h"
#include "tests/ui/quiet_qpa.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>

// Drives a ContentFindBar through its public calls and its underscore members, so renaming
// _title_bar, _dragging, _edit_find, _edit_replace, _lbl_status or _close breaks the build here.
// Hosts are declared before their bars: locals die in reverse order, so a bar leaves its host
// before the host deletes its children.
class TestContentFindBar : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        testsupport::quiet_offscreen_notes();
        styles::setup_app_font(qApp);
        popup_close::ensure_popup_close_support(qApp);
    }

    void defaultPlaceAndClamp() {
        QWidget host;
        host.resize(700, 500);
        QWidget anchor(&host);
        host.show();
        ContentFindBar bar(&host);
        QCOMPARE(bar.objectName(), QStringLiteral("contentFindBar"));
        QCOMPARE(bar.size(), bar.sizeHint());
        QCOMPARE(bar.minimumSize(), bar.maximumSize());
        // Expected places are computed from the bar's own size, so they hold whatever font is in
        // use. For the first case the anchor ends at x = 100 + 500 = 600, which gives 600 - bw - 8
        // across and 60 + 8 = 68 down.
        const int bw = bar.width();
        const int bh = bar.height();
        struct Case {
            const char* name;
            QRect anchor;
            QPoint expected;
        } cases[] = {
            {"top-right corner, 8 in and 8 down", QRect(100, 60, 500, 300), QPoint(600 - bw - 8, 68)},
            {"corner closer than bar + 16 to the left edge: x held at 8", QRect(0, 60, bw + 15, 300), QPoint(8, 68)},
            {"anchor at the top: y held at 8", QRect(100, 0, 500, 300), QPoint(600 - bw - 8, 8)},
            {"anchor above the host: y held at 8", QRect(100, -40, 500, 300), QPoint(600 - bw - 8, 8)},
        };
        // In the second case the right-aligned x would be bw + 15 - bw - 8 = 7, one short of the
        // margin, so 8 wins. In the last, -40 + 8 = -32 is raised to 8 in the same way.
        for (const Case& c : cases) {
            anchor.setGeometry(c.anchor);
            bar.place_default_near(&anchor);
            QVERIFY2(bar.pos() == c.expected, c.name);
        }
        struct Clamp {
            QPoint from;
            QPoint to;
        } clamps[] = {{QPoint(-30, -30), QPoint(0, 0)},
                      {QPoint(900, 900), QPoint(700 - bw, 500 - bh)},
                      {QPoint(50, 60), QPoint(50, 60)}};
        for (const Clamp& c : clamps) {
            bar.move(c.from);
            bar.clamp_to_parent();
            QCOMPARE(bar.pos(), c.to);
        }
        // A host narrower and lower than the bar: clamp to 0, default at 8.
        host.resize(bw - 20, bh - 10);
        // Here the clamp's upper limits are negative, -20 across and -10 down, so the lower bound
        // 0 has to win over them. The default x would be bw - 20 - bw - 8 = -28 and ends at 8.
        anchor.setGeometry(0, 0, bw - 20, bh - 10);
        bar.move(30, 30);
        bar.clamp_to_parent();
        QCOMPARE(bar.pos(), QPoint(0, 0));
        bar.place_default_near(&anchor);
        QCOMPARE(bar.pos(), QPoint(8, 8));
        // Without a parent nothing moves.
        ContentFindBar lone;
        lone.move(5, 6);
        lone.clamp_to_parent();
        lone.place_default_near(&anchor);
        QCOMPARE(lone.pos(), QPoint(5, 6));
    }

    void dragging() {
        QWidget host;
        host.resize(800, 600);
        host.show();
        ContentFindBar bar(&host);
        bar.move(300, 200);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const int bw = bar.width();
        const int bh = bar.height();
        QWidget* strip = bar._title_bar;
        const QPoint grip(20, 10);

        // Press and release without moving: not moved.
        QTest::mousePress(strip, Qt::LeftButton, {}, grip);
        QVERIFY(bar._dragging);
        QTest::mouseRelease(strip, Qt::LeftButton, {}, grip);
        // A plain click must not count as the user placing the bar; user_has_moved() is expected
        // to turn true only after the real drags below.
        QVERIFY(!bar._dragging && !bar.user_has_moved());
        QCOMPARE(bar.pos(), QPoint(300, 200));

        // A right press starts nothing.
        QTest::mousePress(strip, Qt::RightButton, {}, grip);
        QVERIFY(!bar._dragging);
        QTest::mouseRelease(strip, Qt::RightButton, {}, grip);

        // Past every edge: stopped at the edge, the pointer far outside.
        struct Edge {
            QPoint host_point;  // where the pointer goes, in host coordinates
            QPoint expected;
        } edges[] = {{QPoint(-500, 250), QPoint(0, 250 - grip.y() - strip->y())},
                     {QPoint(400, -500), QPoint(400 - grip.x(), 0)},
                     {QPoint(5000, 250), QPoint(800 - bw, 250 - grip.y() - strip->y())},
                     {QPoint(400, 5000), QPoint(400 - grip.x(), 600 - bh)}};
        // Each row pushes one axis past its limit and leaves the other free. On the free axis the
        // grip stays under the pointer: pointer x 400 less grip x 20 puts the bar at 380.
        // Vertically the strip's own offset inside the bar is subtracted too.
        for (const Edge& e : edges) {
            bar.move(300, 200);
            QTest::mousePress(strip, Qt::LeftButton, {}, grip);
            // The target is given in host coordinates and mapped just before use, because the
            // bar's own coordinates shift as it moves. The release below maps the same point again
            // for that reason.
            QTest::mouseMove(&bar, bar.mapFrom(&host, e.host_point));
            // The edge exactly; along it, within the 1 px that the synthetic
            // move through the window may round away.
            if (e.expected.x() == 0 || e.expected.x() == 800 - bw) QCOMPARE(bar.x(), e.expected.x());
            else QVERIFY2(std::abs(bar.x() - e.expected.x()) <= 1, qPrintable(QString::number(bar.x())));
            if (e.expected.y() == 0 || e.expected.y() == 600 - bh) QCOMPARE(bar.y(), e.expected.y());
            else QVERIFY2(std::abs(bar.y() - e.expected.y()) <= 1, qPrintable(QString::number(bar.y())));
            QTest::mouseRelease(&bar, Qt::LeftButton, {}, bar.mapFrom(&host, e.host_point));
            QVERIFY(!bar._dragging);
            // A grab left behind would send later mouse events to the wrong widget.
            QVERIFY(QWidget::mouseGrabber() == nullptr);
        }
        QVERIFY(bar.user_has_moved());

        // The caption lets the press through to the strip.
        auto* caption = strip->findChild<QLabel*>();
        QVERIFY(caption);
        // The press is aimed at the label, so _dragging turns true only if the strip gets to see
        // it.
        QTest::mousePress(caption, Qt::LeftButton, {}, QPoint(3, 3));
        QVERIFY(bar._dragging);
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, caption->mapTo(&bar, QPoint(3, 3)));
    }

    void closeAndEsc() {
        QWidget host;
        host.resize(800, 600);
        host.show();
        ContentFindBar bar(&host);
        bar.show();
        QSignalSpy closed(&bar, &ContentFindBar::closed);
        connect(&bar, &ContentFindBar::closed, &bar, &QWidget::hide);
        // A drag in progress ends before closed.
        QTest::mousePress(bar._title_bar, Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(bar._dragging);
        // Starts true, so the check below also fails if the slot never runs.
        bool grab_at_close = true;
        connect(&bar, &ContentFindBar::closed, this, [&] { grab_at_close = bar._dragging; });
        bar._close();
        QVERIFY(!grab_at_close && QWidget::mouseGrabber() == nullptr);
        QCOMPARE(closed.count(), 1);

        bar.show();
        bar.focus_search();
        QTest::keyClick(bar._edit_find, Qt::Key_Escape);
        QCOMPARE(closed.count(), 2);
        QVERIFY(!bar.isVisible());

        // Status: colours, and cleared by typing.
        bar.show();
        // The second argument selects the red error colour. Typing into the replace field must
        // then clear the text and bring back the grey, or the next status would start out red.
        bar.set_status(QStringLiteral("未找到"), true);
        QVERIFY(bar._lbl_status->styleSheet().contains(QStringLiteral("#dc2626")));
        QTest::keyClicks(bar._edit_replace, QStringLiteral("x"));
        QVERIFY(bar._lbl_status->text().isEmpty());
        QVERIFY(bar._lbl_status->styleSheet().contains(QStringLiteral("#64748b")));
        // A longer status must fit in the space already there, since the bar's minimum and maximum
        // size are equal.
        const QSize fixed = bar.size();
        bar.set_status(QStringLiteral("已替换 12345 处"));
        QCOMPARE(bar.size(), fixed);
    }
};

QTEST_MAIN(TestContentFindBar)
#include "tst_content_find_bar.moc"
