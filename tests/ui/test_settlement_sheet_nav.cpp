// The settlement sheet's customer floaters and window behaviour: the
// navigation list, switching customers against the double, placement, the
// application-state hook, the edge hit test, the resize filter's targets,
// and releasing the owned windows on hide and at quit. Offscreen: placement
// arithmetic, flags, filters and lifetimes, not real stacking.
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include "tests/ui/support_settlement_sheet.h"
#include "ui/tabs/bet_popups/bet_edit_dialog.h"

using namespace testsupport;
using namespace customer_settlement_dialog;
using floating_panel::_EDGE_BOTTOM;
using floating_panel::_EDGE_LEFT;
using floating_panel::_EDGE_RIGHT;
using floating_panel::_EDGE_TOP;

namespace {

// Checks the pair of customer buttons floating below the settlement sheet, and how the sheet
// behaves as a window. A navigation list and a current id decide whether the pair is shown and
// where it leads; a switch then starts a load for the neighbouring customer. Other tests drive
// geometry, edge drags, the application-state signal and the mouse filter through the sheet's own
// methods and fields. The last ones follow the native windows of the floaters and the edit pop-up
// through hide, show and quit, where the widgets outlive their windows. Entries built without a
// name leave the key out.
Json entry(Json id, Json name = nullptr) {
    Json e = {{"id", id}};
    if (!name.is_null()) e["name"] = name;
    return e;
}

// Both steps are needed: a widget can keep its QWindow after the platform window behind it has
// been destroyed, and then handle() is null.
bool native_window_alive(QWidget* w) { return w->windowHandle() && w->windowHandle()->handle(); }

}  // namespace

TEST_F(SheetTest, NavigationListAndButtons) {
    // The sheet is shown first because the floaters are hidden along with it, which would make the
    // visibility column of the table meaningless.
    dlg->show();
    pump_for(std::chrono::milliseconds(10));
    const Json three = Json::array({entry(1, "甲"), entry(2, "乙"), entry(3, "丙")});
    // An index of -1 means the current id is not in the filtered list. For rows that are not
    // shown, the enabled states and tooltips are not compared.
    struct Case {
        const char* name;
        Json list;
        long long current;
        int index;
        bool shown;
        bool prev_on, next_on;
        const char* prev_tip;
        const char* next_tip;
    } cases[] = {
        {"empty list", Json::array(), 1, -1, false, false, false, "", ""},
        {"one customer", Json::array({entry(1, "甲")}), 1, 0, false, false, false, "", ""},
        {"current id missing", three, 9, -1, false, false, false, "", ""},
        {"ids 0 and negative dropped", Json::array({entry(0, "零"), entry(-2, "负"), entry(5, "戊")}), 0, -1, false,
         false, false, "", ""},
        {"only a dropped entry had the id", Json::array({entry(-2, "负"), entry(5, "戊")}), -2, -1, false, false,
         false, "", ""},
        {"first", three, 1, 0, true, false, true, "已是第一位", "下一个：乙"},
        {"middle", three, 2, 1, true, true, true, "上一个：甲", "下一个：丙"},
        {"last", three, 3, 2, true, true, false, "上一个：乙", "已是最后一位"},
        {"repeated id: first occurrence", Json::array({entry(1, "甲"), entry(2, "乙"), entry(1, "又甲")}), 1, 0,
         true, false, true, "已是第一位", "下一个：乙"},
        {"ids as texts, empty name", Json::array({entry("7", "庚"), entry("8"), entry(0)}), 7, 0, true, false, true,
         "已是第一位", "下一个："},
        {"two customers", Json::array({entry(1, "甲"), entry(2, "乙")}), 2, 1, true, true, false, "上一个：甲",
         "已是最后一位"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dlg->set_customer_navigation(c.list, c.current);
        EXPECT_EQ(dlg->_nav_index, c.index);
        EXPECT_EQ(dlg->_nav_prev_win->isVisible(), c.shown);
        EXPECT_EQ(dlg->_nav_next_win->isVisible(), c.shown);
        // get<long long>() throws on a JSON text, so this also proves that ids given as texts,
        // such as "7", were stored as numbers.
        for (const Json& e : dlg->_nav_customers) EXPECT_GT(e["id"].get<long long>(), 0);
        // Hidden covers two states: no current entry (-1), and a single customer, whose index is 0
        // but who has no neighbour. In both a switch must leave the index alone and start no load,
        // which the unchanged token shows.
        if (!c.shown) {
            const int before = dlg->_nav_index;
            const long long loads = dlg->_load_token;
            dlg->_nav_switch(1);
            dlg->_nav_switch(-1);
            EXPECT_EQ(dlg->_nav_index, before);
            EXPECT_EQ(dlg->_load_token, loads);
            continue;
        }
        EXPECT_EQ(dlg->_nav_prev_win->button->isEnabled(), c.prev_on);
        EXPECT_EQ(dlg->_nav_next_win->button->isEnabled(), c.next_on);
        EXPECT_EQ(dlg->_nav_prev_win->button->toolTip(), QString::fromUtf8(c.prev_tip));
        EXPECT_EQ(dlg->_nav_next_win->button->toolTip(), QString::fromUtf8(c.next_tip));
    }
    // The floaters' look and window kind.
    _SettlementNavFloater* f = dlg->_nav_prev_win;
    EXPECT_EQ(f->size(), QSize(52, 80));
    EXPECT_EQ(f->button->size(), QSize(52, 80));
    // Qt::Tool consists of several bits, so the masked flags are compared with the whole mask; a
    // non-zero test would accept other window types too.
    EXPECT_EQ(f->windowFlags() & (Qt::Tool | Qt::FramelessWindowHint), Qt::Tool | Qt::FramelessWindowHint);
    EXPECT_TRUE(f->testAttribute(Qt::WA_TranslucentBackground));
    // Clicking a floater must not take the keyboard focus.
    EXPECT_EQ(f->button->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(f->button->styleSheet(), _NAV_BTN_QSS);
    EXPECT_TRUE(_NAV_BTN_QSS.contains(QStringLiteral("QPushButton:disabled { background-color: #fca5a5;")));
    EXPECT_EQ(f->parentWidget(), dlg.data());
    EXPECT_EQ(dlg->_nav_prev_win->button->text(), QStringLiteral("上一个"));
    EXPECT_EQ(dlg->_nav_next_win->button->text(), QStringLiteral("下一个"));
}

TEST_F(SheetTest, SwitchingLoadsPageOneOfTheNextCustomerForTheSameDayAndFilter) {
    // The first bet ids of 100, 200 and 300 tell later which customer's sheet is on screen.
    model.set_sheet(1, FakeSettlementModel::sheet(150, 100, 0));
    model.set_sheet(2, FakeSettlementModel::sheet(150, 200, 0));
    model.set_sheet(3, FakeSettlementModel::sheet(10, 300, 0));
    // The third customer has an empty name, so the title further down has to fall back to the id.
    dlg->set_customer_navigation(Json::array({entry(1, "甲"), entry(2, "乙"), entry(3, "")}), 2);
    open(2, QStringLiteral("乙"), QStringLiteral("2024-06-03"), QStringLiteral("香港"));
    ASSERT_TRUE(wait_loaded());
    EXPECT_TRUE(dlg->_nav_prev_win->isVisible());
    // Leaves page one, so that the reset to index 0 after the switch is visible.
    dlg->_next_page();
    ASSERT_EQ(dlg->_page_index, 1);

    QTest::mouseClick(dlg->_nav_next_win->button, Qt::LeftButton);
    EXPECT_EQ(dlg->_nav_index, 2);
    // Customer, page and title change with the click itself; the load is awaited only after these
    // checks.
    EXPECT_EQ(dlg->_customer_id, 3);
    EXPECT_EQ(dlg->_page_index, 0);
    EXPECT_EQ(dlg->_lbl_title->text(), QStringLiteral("买家结算单 · 3  日期: 2024-06-03"));
    ASSERT_TRUE(wait_loaded());
    EXPECT_EQ(first_bet_shown(), 300);
    // The date and the lottery filter given when the sheet was opened must travel with the new
    // customer id.
    EXPECT_EQ(server.requests("customer_settlement.php").back().query_params(),
              (std::vector<std::pair<std::string, std::string>>{
                  {"customer_id", "3"}, {"date", "2024-06-03"}, {"lottery_type", "香港"}}));
    EXPECT_FALSE(dlg->_nav_next_win->button->isEnabled());
    EXPECT_EQ(dlg->_nav_next_win->button->toolTip(), QStringLiteral("已是最后一位"));
    // No wrap-around at the end.
    const long long loads = dlg->_load_token;
    dlg->_nav_switch(1);
    EXPECT_EQ(dlg->_load_token, loads);

    QTest::mouseClick(dlg->_nav_prev_win->button, Qt::LeftButton);
    // The second click follows without waiting, so the load for customer 2 is overtaken. Once all
    // is idle the sheet must show bet 100, not 200.
    QTest::mouseClick(dlg->_nav_prev_win->button, Qt::LeftButton);
    EXPECT_EQ(dlg->_customer_id, 1);
    EXPECT_EQ(dlg->_lbl_title->text(), QStringLiteral("买家结算单 · 甲  日期: 2024-06-03"));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(first_bet_shown(), 100);
    EXPECT_FALSE(dlg->_nav_prev_win->button->isEnabled());
    EXPECT_EQ(dlg->_nav_prev_win->button->toolTip(), QStringLiteral("已是第一位"));
}

// The pair is 112 wide: two buttons of 52 and a gap of 8. A width of 901 gives 789 / 2 = 394 with
// the half dropped, and 100 would give -6, which is raised to 0 so that the pair does not start
// left of the frame.
TEST(SettlementNavPlacement, CentredBelowTheFrameWithTheRemainderDropped) {
    struct Case {
        int width;
        int offset;
    } cases[] = {{1100, 494}, {800, 344}, {901, 394}, {112, 0}, {113, 0}, {100, 0}};
    for (const auto& c : cases) {
        const QRect frame(150, 60, c.width, 500);
        EXPECT_EQ(_nav_floaters_origin(frame), QPoint(150 + c.offset, 60 + 500 + 7)) << c.width;
    }
}

TEST_F(SheetTest, FloatersFollowThePanelAndAreNeverKeptOnTheScreen) {
    dlg->set_customer_navigation(Json::array({entry(1, "甲"), entry(2, "乙")}), 1);
    dlg->show();
    pump_for(std::chrono::milliseconds(20));
    for (int width : {1100, 800, 901}) {
        SCOPED_TRACE(width);
        dlg->setGeometry(150, 60, width, 500);
        pump_for(std::chrono::milliseconds(10));
        const QRect fg = dlg->frameGeometry();
        ASSERT_EQ(fg.width(), width);
        EXPECT_EQ(dlg->_nav_prev_win->pos(), QPoint(fg.left() + (width - 112) / 2, fg.top() + fg.height() + 7));
        // The second floater starts 60 to the right of the first: 52 for the button and 8 for the
        // gap.
        EXPECT_EQ(dlg->_nav_next_win->pos(), QPoint(fg.left() + (width - 112) / 2 + 60, fg.top() + fg.height() + 7));
    }
    // A move moves them at once, also past the screen's bottom.
    dlg->move(150, 4000);
    // Read straight after the move with no events pumped, so the floaters must follow inside the
    // move itself.
    EXPECT_EQ(dlg->_nav_prev_win->y(), dlg->frameGeometry().top() + dlg->frameGeometry().height() + 7);
    // A size change without an edge drag waits for the column fit.
    const QPoint before = dlg->_nav_prev_win->pos();
    dlg->resize(1000, 500);
    // One pass over the pending events is not enough to place the floaters; they wait for the
    // timer behind the column fit.
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg->_nav_prev_win->pos(), before);
    ASSERT_TRUE(pump_until([&] { return dlg->_nav_prev_win->pos() != before; }, std::chrono::seconds(2)));
    EXPECT_EQ(dlg->_nav_prev_win->x(), dlg->frameGeometry().left() + (1000 - 112) / 2);
}

// Sets the drag flag by hand instead of simulating the mouse, then calls the end-of-drag step with
// both values of its argument.
TEST_F(SheetTest, DuringAnEdgeDragEverySizeStepMovesTheFloatersAndItsEndSchedulesTheFit) {
    dlg->set_customer_navigation(Json::array({entry(1, "甲"), entry(2, "乙")}), 1);
    dlg->show();
    pump_for(std::chrono::milliseconds(30));
    dlg->_frameless_resizing = true;
    dlg->resize(dlg->width() + 40, dlg->height());
    // No events are pumped in between: while the flag is set, the resize alone has to place the
    // floaters.
    EXPECT_EQ(dlg->_nav_prev_win->pos(), _nav_floaters_origin(dlg->frameGeometry()));
    dlg->_frameless_resizing = false;

    // Released while still counted as resizing: only the fit, at once.
    dlg->_cols_fit_timer->stop();
    const QPoint before = dlg->_nav_prev_win->pos();
    // The extra 30 pixels of height move the wanted position down by 30, so the position kept in
    // before is now out of date and any later placement can be detected.
    dlg->resize(dlg->width(), dlg->height() + 30);  // not a drag step: nothing follows yet
    EXPECT_EQ(dlg->_nav_prev_win->pos(), before);
    dlg->_frameless_resize_after(true);
    EXPECT_TRUE(dlg->_cols_fit_timer->isActive());
    // An interval of 1 ms makes the fit run on one of the next turns of the event loop, without
    // the usual debounce.
    EXPECT_EQ(dlg->_cols_fit_timer->interval(), 1);
    EXPECT_EQ(dlg->_nav_prev_win->pos(), before);
    ASSERT_TRUE(pump_until([&] { return dlg->_nav_prev_win->pos() == _nav_floaters_origin(dlg->frameGeometry()); },
                           std::chrono::seconds(1)));
    // Otherwise the floaters are placed at once.
    dlg->_nav_prev_win->move(before);
    // With false the placement happens inside the call, so it is checked without pumping.
    dlg->_frameless_resize_after(false);
    EXPECT_EQ(dlg->_nav_prev_win->pos(), _nav_floaters_origin(dlg->frameGeometry()));
}

TEST_F(SheetTest, TheApplicationHookIsConnectedOncePerShowAndGoneAfterHideAndDestruction) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(app);
    // Three rounds of showing and hooking followed by one signal must add one call; repeated
    // connections would add more.
    for (int i = 0; i < 3; ++i) {
        dlg->show();
        dlg->_hook_app_activation(true);
    }
    EXPECT_TRUE(dlg->_app_activation_hooked);
    emit app->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(dlg->_app_activation_calls, 1);
    dlg->hide();
    EXPECT_FALSE(dlg->_app_activation_hooked);
    emit app->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(dlg->_app_activation_calls, 1);
    // A second unhook after the one done by hide() must be harmless.
    dlg->_hook_app_activation(false);  // not hooked: nothing
    dlg->show();
    emit app->applicationStateChanged(Qt::ApplicationInactive);
    // Showing the sheet hooked it again without an explicit call, and any change of state counts,
    // not just activation.
    EXPECT_EQ(dlg->_app_activation_calls, 2);
    // Destroyed while hooked: the signal reaches nothing (the sanitizer watches).
    delete dlg.data();
    // The connection has to end with the sheet, or this signal would run code on a deleted object.
    emit app->applicationStateChanged(Qt::ApplicationActive);
    pump_for(std::chrono::milliseconds(10));
}

TEST_F(SheetTest, EdgeHitTestLeavesTheHeadersTopToDragging) {
    dlg->show();
    pump_for(std::chrono::milliseconds(20));
    dlg->_frameless_resize_grip = 40;  // wide enough to reach into the header strip
    // Mapped into the sheet's own coordinates, which is what the hit test expects.
    const QRect hr(dlg->_header_wrap->mapTo(dlg.data(), QPoint(0, 0)), dlg->_header_wrap->size());
    const int w = dlg->width();
    const int h = dlg->height();
    // The header must begin within the 40-pixel grip; otherwise the header rows of the table would
    // yield no top edge anyway and prove nothing.
    ASSERT_LT(hr.top(), 40);
    struct Case {
        const char* name;
        QPoint p;
        int edges;
    } cases[] = {
        {"header inside the top grip", {hr.center().x(), hr.top() + 2}, 0},
        {"header at the left grip: left alone", {hr.left() + 2, hr.top() + 2}, _EDGE_LEFT},
        {"header at the right grip: right alone", {hr.right() - 2, hr.top() + 2}, _EDGE_RIGHT},
        {"top band above the header", {hr.center().x(), hr.top() - 2}, _EDGE_TOP},
        {"top-left corner outside the header", {2, 2}, _EDGE_LEFT | _EDGE_TOP},
        {"bottom-right corner", {w - 2, h - 2}, _EDGE_RIGHT | _EDGE_BOTTOM},
        {"middle", {w / 2, h / 2}, 0},
        {"outside left", {-1, h / 2}, 0},
        {"outside below", {w / 2, h + 1}, 0},
    };
    // Inside the header the top edge is dropped but the side edges stay, so a point 2 pixels in
    // from its top-left gives left alone, while (2, 2) in the sheet's corner gives left and top.
    // Points outside the sheet give 0.
    for (const auto& c : cases) EXPECT_EQ(dlg->_frameless_resize_hit(c.p), c.edges) << c.name;
    // Pins the number itself. The table is written with the constants and would still pass if
    // their values changed.
    EXPECT_EQ(dlg->_frameless_resize_hit({w - 2, h - 2}), 10);
}

TEST_F(SheetTest, AVisibleFloaterCountsAsInsideTheSheet) {
    dlg->set_customer_navigation(Json::array({entry(1, "甲"), entry(2, "乙")}), 1);
    dlg->show();
    pump_for(std::chrono::milliseconds(20));
    const QPoint on_floater = dlg->_nav_next_win->frameGeometry().center();
    // The point must lie outside the sheet's frame, or the next check would hold without the
    // floater.
    ASSERT_FALSE(dlg->frameGeometry().contains(on_floater));
    EXPECT_TRUE(dlg->_contains_global_point(on_floater));
    // The same point is tested again, so the difference can only come from the floater's
    // visibility.
    dlg->_hide_nav_floaters();
    EXPECT_FALSE(dlg->_contains_global_point(on_floater));
    EXPECT_TRUE(dlg->_contains_global_point(dlg->frameGeometry().center()));
    EXPECT_TRUE(dlg->_block_outside_dismiss);
}

TEST_F(SheetTest, TheResizeFilterSitsOnTheContainersAndTheShownColumnsOnly) {
    model.set_sheet(1, FakeSettlementModel::sheet(300, 1));
    dlg->set_customer_navigation(Json::array({entry(1, "甲"), entry(2, "乙")}), 1);
    open(1);
    ASSERT_TRUE(wait_loaded());
    auto* filter = dlg->_frameless_resize_filter;
    // Run after loading, after paging and after repeated hide and show, so that leftovers from any
    // of these are caught.
    auto check = [&] {
        const QList<QWidget*> containers{dlg->_scroll_host, dlg->_cols_body, dlg->_header_wrap, dlg->_pager_wrap,
                                         dlg->_cols_scroll->viewport()};
        for (QWidget* c : containers) {
            EXPECT_TRUE(filter->is_watched(c));
            EXPECT_TRUE(c->hasMouseTracking());
        }
        for (const auto& c : dlg->_page_columns) EXPECT_TRUE(filter->is_watched(c));
        // The exact total catches what the single checks cannot: columns of earlier pages that are
        // still registered, or a widget counted twice.
        EXPECT_EQ(filter->watched_count(), containers.size() + dlg->_page_columns.size());
        for (_SettlementNavFloater* f : {dlg->_nav_prev_win, dlg->_nav_next_win}) {
            EXPECT_FALSE(filter->is_watched(f));
            EXPECT_FALSE(filter->is_watched(f->button));
            EXPECT_FALSE(f->hasMouseTracking());
            EXPECT_FALSE(f->button->hasMouseTracking());
        }
        EXPECT_FALSE(filter->is_watched(dlg->_lbl_title));
        EXPECT_FALSE(filter->is_watched(dlg->_btn_page_next));
        EXPECT_FALSE(filter->is_watched(dlg.data()));
    };
    check();
    // Whoever switched tracking on for a floater, the next pass takes it off.
    dlg->_nav_prev_win->button->setMouseTracking(true);
    for (int i = 0; i < 100; ++i) {
        if (i % 3 == 2)
            dlg->_prev_page();
        else
            dlg->_next_page();
        // Objects given to deleteLater() are freed by the event loop, which does not run inside
        // this loop, so their deletion is delivered by hand after each page change.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    check();
    // Showing the sheet again must neither add watchers a second time nor turn tracking back on
    // for the floaters.
    for (int i = 0; i < 20; ++i) {
        dlg->hide();
        dlg->show();
        QCoreApplication::processEvents();
    }
    check();
}

TEST_F(SheetTest, HidingReleasesTheFloatersAndUnbindsTheOpenEditPopup) {
    dlg->set_customer_navigation(Json::array({entry(1, "甲"), entry(2, "乙")}), 1);
    dlg->show();
    pump_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(dlg->_nav_prev_win->isVisible());
    ASSERT_TRUE(native_window_alive(dlg->_nav_prev_win));
    EXPECT_EQ(dlg->_nav_prev_win->windowHandle()->transientParent(), dlg->windowHandle());

    // Built by hand and without a bet, since only its window matters here. Its parent is the
    // anchor and not the sheet, so hiding the sheet does not hide it.
    dlg->_edit_popup = new BetEditDialog(dlg->app_anchor());
    dlg->_edit_popup->show_centered(dlg);
    pump_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(dlg->_edit_popup->isVisible());
    dlg->_raise_nav_stack();
    EXPECT_EQ(dlg->_edit_popup->windowHandle()->transientParent(), dlg->windowHandle());
    // The order is part of the check: the edit pop-up comes first, then the two floaters.
    EXPECT_EQ(dlg->_owned_tool_windows(),
              (QList<QWidget*>{dlg->_edit_popup.data(), dlg->_nav_prev_win, dlg->_nav_next_win}));

    dlg->hide();
    EXPECT_TRUE(dlg->_edit_popup->isVisible());
    // The pop-up stays open, so its tie to the sheet's window has to be cut before that window
    // goes away.
    EXPECT_EQ(dlg->_edit_popup->windowHandle()->transientParent(), nullptr);
    for (_SettlementNavFloater* f : {dlg->_nav_prev_win, dlg->_nav_next_win}) {
        EXPECT_FALSE(f->isVisible());
        // Only the native window is gone; the floater widgets live on and are used again below.
        EXPECT_FALSE(native_window_alive(f));
    }
    // Shown again: new native windows, bound again.
    dlg->show();
    pump_for(std::chrono::milliseconds(30));
    for (_SettlementNavFloater* f : {dlg->_nav_prev_win, dlg->_nav_next_win}) {
        EXPECT_TRUE(f->isVisible());
        ASSERT_TRUE(native_window_alive(f));
        EXPECT_EQ(f->windowHandle()->transientParent(), dlg->windowHandle());
    }
    // The pop-up belongs to the anchor, so deleting the sheet would not remove it.
    delete dlg->_edit_popup.data();
}

TEST_F(SheetTest, QuittingWithEverythingOpenDestroysEachNativeWindowOnce) {
    dlg->set_customer_navigation(Json::array({entry(1, "甲"), entry(2, "乙")}), 1);
    dlg->show();
    dlg->_edit_popup = new BetEditDialog(dlg->app_anchor());
    dlg->_edit_popup->show_centered(dlg);
    pump_for(std::chrono::milliseconds(30));
    QPointer<BetEditDialog> popup = dlg->_edit_popup;
    // Guarded pointers let the loop below tell a destroyed native window from a deleted widget:
    // the windows must be gone and the widgets still there.
    QList<QPointer<QWidget>> owned{popup.data(), dlg->_nav_prev_win, dlg->_nav_next_win};

    FloatingPanel::_on_application_quit();
    // The flag is static and so shared by all panels. The test therefore waits at its end until it
    // has been cleared, or a later test would start in the quitting state.
    ASSERT_TRUE(FloatingPanel::_shutting_down);
    for (const auto& w : owned) {
        ASSERT_TRUE(w);
        EXPECT_TRUE(w->property("_tool_window_destroyed").toBool());
        EXPECT_FALSE(w->isVisible());
        EXPECT_FALSE(native_window_alive(w));
    }
    // While quitting, placement, stacking and hiding do nothing, and a hide
    // or close passes over the windows already destroyed.
    const QPoint floater_pos = dlg->_nav_prev_win->pos();
    // Outside of quitting this move would carry the floaters along by 40 pixels each way, so an
    // unchanged position shows that placement is off.
    dlg->move(dlg->pos() + QPoint(40, 40));
    dlg->_position_nav_floaters();
    dlg->_raise_nav_stack();
    EXPECT_EQ(dlg->_nav_prev_win->pos(), floater_pos);
    dlg->close();
    dlg->hide();
    // A sheet whose floaters were never shown passes over them too.
    CustomerSettlementDialog never_shown;
    // Its floaters have no native window yet, so the release must cope with there being nothing to
    // destroy.
    never_shown._release_owned_windows();
    // The clean-up of a closing main window ends on the next turn.
    ASSERT_TRUE(pump_until([] { return !FloatingPanel::_shutting_down; }));
    delete popup.data();
}
