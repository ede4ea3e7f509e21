// How the settlement sheet looks, grabbed with the CJK font into PNG files
// (folder: TALLIMER_SETTLEMENT_SHOTS, else "settlement_shots" in the working
// folder): several columns with long win lines and the footer, the empty
// sheet, the loading overlay, a wide page with its horizontal bar, the
// floaters. Under xvfb-run with QT_QPA_PLATFORM=xcb it also grabs the screen
// with the floaters below the panel.
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QToolTip>

#include "services/local_store.h"
#include "tests/support/test_paths.h"
#include "tests/ui/support_settlement_sheet.h"
#include "ui/look/styles.h"
#include "ui/tabs/bet_popups/bet_edit_dialog.h"

using namespace testsupport;

namespace {

QString shots_dir() {
    const QByteArray env = qgetenv("TALLIMER_SETTLEMENT_SHOTS");
    const QString dir = env.isEmpty() ? QDir::current().filePath("settlement_shots") : QString::fromLocal8Bit(env);
    QDir().mkpath(dir);
    return dir;
}

void save(const QPixmap& shot, const QString& name) {
    ASSERT_FALSE(shot.isNull()) << name.toStdString();
    ASSERT_TRUE(shot.save(QDir(shots_dir()).filePath(name))) << name.toStdString();
}

class SheetLookTest : public SheetTest {
protected:
    void SetUp() override {
        styles::install_safe_font_substitutions();
        styles::setup_app_font();
        styles::setup_app_styles();
        SheetTest::SetUp();
    }
};

Json long_lines_sheet(int bets, int every) {
    Json data = FakeSettlementModel::sheet(bets, 1001, 1, true, 88);
    for (int i = 0; i < bets; i += every) {
        data["bet_records"][i]["grouped_details"]["三中二"] = {
            FakeSettlementModel::win_line(12.5, 20, "特别赔率 三中二之中三"),
        };
        data["bet_records"][i]["grouped_details"]["连肖"] = {
            FakeSettlementModel::win_line(3, 5.5, "特别返水 二连肖 鼠"),
        };
        Json lo = FakeSettlementModel::win_line(8, 47.5);
        lo["line_odds"] = 47.5;
        data["bet_records"][i]["grouped_details"]["特码"].push_back(lo);
    }
    return data;
}

TEST_F(SheetLookTest, TheLocalCopyMarkBesideTheTitle) {
    ScopedAppDir app;
    local_store::open_store(QStringLiteral("t9_u5"));
    model.set_sheet(1, long_lines_sheet(20, 6));
    open(1, QStringLiteral("张三"));
    ASSERT_TRUE(wait_loaded());
    data_cache::cache_invalidate();
    model.refuse(1, std::string("服务器维护中"));
    dlg->_load(false);
    ASSERT_TRUE(pump_until([&] { return dlg->_lbl_source->isVisible(); }));
    pump_for(std::chrono::milliseconds(120));
    save(dlg->_header_wrap->grab(), QStringLiteral("sheet_header_local_copy.png"));
    save(dlg->grab(), QStringLiteral("sheet_local_copy.png"));
    local_store::close_store();
}

TEST_F(SheetLookTest, SheetsFooterEmptyOverlayWideAndFloaters) {
    model.set_sheet(1, long_lines_sheet(75, 12));
    dlg->set_customer_navigation(Json::array({{{"id", 1}, {"name", "张三"}}, {{"id", 2}, {"name", "李四"}}}), 1);
    open(1, QStringLiteral("张三"));
    ASSERT_TRUE(wait_loaded());
    pump_for(std::chrono::milliseconds(120));
    save(dlg->grab(), QStringLiteral("sheet_columns.png"));
    save(dlg->_stats_box->grab(), QStringLiteral("sheet_footer.png"));
    save(dlg->_nav_prev_win->grab(), QStringLiteral("nav_prev_disabled.png"));
    save(dlg->_nav_next_win->grab(), QStringLiteral("nav_next.png"));
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        pump_for(std::chrono::milliseconds(300));
        save(dlg->screen()->grabWindow(0), QStringLiteral("screen_floaters.png"));
        // The disabled first button with its tooltip.
        QPushButton* first = dlg->_nav_prev_win->button;
        QToolTip::showText(first->mapToGlobal(QPoint(26, 40)), first->toolTip(), first);
        pump_for(std::chrono::milliseconds(400));
        save(dlg->screen()->grabWindow(0), QStringLiteral("screen_first_button_tooltip.png"));
        QToolTip::hideText();
        // The edit pop-up over the sheet after another window had the focus.
        dlg->_edit_popup = new BetEditDialog(dlg->app_anchor());
        dlg->_edit_popup->load_bet(1001, QStringLiteral("香港 特码 01,02 各10"), 7, QStringLiteral("张三"),
                                   QStringLiteral("buyer"), Json::array());
        dlg->_edit_popup->show_centered(dlg);
        pump_for(std::chrono::milliseconds(300));
        anchor.raise();
        anchor.activateWindow();
        pump_for(std::chrono::milliseconds(200));
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        emit app->applicationStateChanged(Qt::ApplicationInactive);
        emit app->applicationStateChanged(Qt::ApplicationActive);
        pump_for(std::chrono::milliseconds(300));
        save(dlg->screen()->grabWindow(0), QStringLiteral("screen_edit_popup_on_top.png"));
        dlg->_edit_popup->hide();
    }

    // The overlay turning over the column area, its load held until the
    // picture is taken (a delay could end first on a loaded machine).
    server.hold("customer_settlement.php");
    data_cache::cache_invalidate();
    dlg->_load(false);
    ASSERT_TRUE(pump_until([&] { return server.held_count("customer_settlement.php") >= 1; }));
    pump_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(dlg->_load_overlay->isVisible());
    EXPECT_NE(dlg->_load_overlay->_spinner->_angle, 0);
    save(dlg->grab(), QStringLiteral("sheet_loading.png"));
    server.unhold("customer_settlement.php");
    ASSERT_TRUE(wait_loaded());

    // A wide page in a narrow sheet: the horizontal bar below the rows.
    model.set_sheet(2, long_lines_sheet(140, 20));
    QTest::mouseClick(dlg->_nav_next_win->button, Qt::LeftButton);
    ASSERT_TRUE(wait_loaded());
    dlg->resize(900, 640);
    ASSERT_TRUE(pump_until([&] {
        return dlg->_cols_scroll->horizontalScrollBarPolicy() == Qt::ScrollBarAsNeeded;
    }, std::chrono::seconds(2)));
    pump_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(dlg->_cols_scroll->horizontalScrollBar()->isVisible());
    save(dlg->grab(), QStringLiteral("sheet_wide.png"));

    // The empty sheet.
    model.set_sheet(1, Json{{"bet_records", Json::array()}, {"summary", {{"total_bet", 0}}}});
    data_cache::cache_invalidate();
    QTest::mouseClick(dlg->_nav_prev_win->button, Qt::LeftButton);
    ASSERT_TRUE(wait_loaded());
    pump_for(std::chrono::milliseconds(100));
    save(dlg->grab(), QStringLiteral("sheet_empty.png"));
}

}  // namespace
