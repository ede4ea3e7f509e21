// The risk report: its number cell, the panel's construction, keys and grid
// sizing, and, against the server double, the current risk, the ceiling
// calculation, typed amounts, sorting, the report text and the order placed
// for a supplier.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include <set>

#include "app/money.h"
#include "services/reply_bounds.h"
#include "services/risk_maps.h"
#include "tests/ui/support_risk_report.h"
#include "ui/panels/app_message.h"
#include "ui/look/styles.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/tabs/risk/risk_report_cell.h"

using Json = nlohmann::ordered_json;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// ---------------- the cell ----------------

TEST(ReportCell, MetricsAreClampedAsSized) {
    // A cell starts with a 36 by 18 input box before any metrics reach it; set_metrics then
    // replaces that size.
    _ReportCell c(QStringLiteral("07"));
    EXPECT_EQ(c.input_report->size(), QSize(36, 18));
    // Each requested size has a floor, and the input width also a ceiling. Row height is at least
    // 26, input width stays within 26 to 44, the number column is at least 20. The middle column
    // follows the clamped input width plus 4, but not below 34: an input of 26 gives 30 and so 34,
    // while a request for 100 is cut to 44 and gives 48. The input height is 20 in every case
    // here.
    struct Case {
        int row_h, input_w, num_w;
        int h, iw, ih, nw, mw;
    } cases[] = {
        {0, 0, 0, 26, 26, 20, 20, 34},
        {40, 100, 35, 40, 44, 20, 35, 48},
        {28, 30, 22, 28, 30, 20, 22, 34},
        {55, 32, 24, 55, 32, 20, 24, 36},
    };
    // One cell takes all four sizes in turn, so the limits must be replaced and not merely raised:
    // after the 40 pixel row the third case brings minimum and maximum height back down to 28.
    for (const auto& k : cases) {
        c.set_metrics(k.row_h, k.input_w, k.num_w);
        EXPECT_EQ(c.minimumHeight(), k.h) << k.row_h;
        EXPECT_EQ(c.maximumHeight(), k.h) << k.row_h;
        EXPECT_EQ(c.input_report->size(), QSize(k.iw, k.ih)) << k.input_w;
        EXPECT_EQ(c._left_wrap->minimumWidth(), k.nw) << k.num_w;
        EXPECT_EQ(c._mid_wrap->minimumWidth(), k.mw) << k.input_w;
        EXPECT_EQ(c._input_wrap->minimumWidth(), k.iw) << k.input_w;
    }
}

// Which figures a row may carry and what the cell makes of them. The stake is original_amount when
// the key is present, otherwise amount; it fills the second tooltip line and decides whether the
// box is enabled. A key that is present but null counts as 0: the last case shows ¥80 yet is
// disabled, and its risk reads +0 although new_risk holds 9. Sign and colour follow the unrounded
// risk, so -0.4 prints as -0 in red.
TEST(ReportCell, RowLooks) {
    struct Case {
        const char* name;
        Json row;
        bool calculated;
        double manual;
        const char* amount;
        const char* risk;
        bool risk_red;
        bool changed;
        bool over;
        bool enabled;
        const char* tip_line2;  // "" when no tooltip
    } cases[] = {
        {"current risk", {{"amount", 1500}, {"risk_value", 0}}, false, 0, "¥1500", "+0", false, false, false, true,
         "原始金额: ¥1500.00"},
        {"risk -0.4 in red", {{"amount", 10}, {"risk_value", -0.4}}, false, 0, "¥10", "-0", true, false, false, true,
         "原始金额: ¥10.00"},
        {"halves to even", {{"amount", 1234.5}, {"risk_value", 1235.5}}, false, 0, "¥1234", "+1236", false, false,
         false, true, "原始金额: ¥1234.50"},
        {"amount 0 disables whatever is typed", {{"amount", 0}, {"risk_value", 5}}, false, 300, "¥0", "+5", false,
         true, false, false, ""},
        {"typed amount marks it changed",
         {{"original_amount", 1500}, {"amount", 1200}, {"risk_value", -7}},
         false,
         300,
         "¥1200",
         "-7",
         true,
         true,
         false,
         true,
         "原始金额: ¥1500.00"},
        {"over the limit only when calculated",
         {{"original_amount", 1500}, {"amount", 1000}, {"report_limit", 1000}, {"new_risk", -3}, {"changed", true}},
         true,
         500,
         "¥1000",
         "-3",
         true,
         true,
         true,
         true,
         "原始金额: ¥1500.00"},
        {"not calculated: never over the limit",
         {{"original_amount", 1500}, {"amount", 1500}, {"report_limit", 1000}, {"risk_value", 1}},
         false,
         0,
         "¥1500",
         "+1",
         false,
         false,
         false,
         true,
         "原始金额: ¥1500.00"},
        {"calculated with limit 0",
         {{"original_amount", 1500}, {"amount", 1500}, {"report_limit", 0}, {"risk_value", 1}},
         true,
         0,
         "¥1500",
         "+1",
         false,
         false,
         false,
         true,
         "原始金额: ¥1500.00"},
        {"null counts 0, no fall-back", {{"original_amount", nullptr}, {"amount", 80}, {"risk_value", nullptr}, {"new_risk", 9}},
         false, 0, "¥80", "+0", false, false, false, false, ""},
    };
    // A fresh cell per case, so neither flags nor text carry over. The handler is attached before
    // the value and the row are written; its counter therefore covers both writes.
    for (const auto& k : cases) {
        _ReportCell c(QStringLiteral("07"));
        int calls = 0;
        c.set_change_handler([&](const QString&) { ++calls; });
        // The table uses 0 for nothing typed; it becomes nullopt here, whereas apply_row below
        // takes the plain number.
        c.set_manual_value(k.manual > 0 ? std::optional<double>(k.manual) : std::nullopt);
        c.apply_row(k.row, k.calculated, k.manual);
        EXPECT_EQ(c.lbl_amount->text(), QString::fromUtf8(k.amount)) << k.name;
        EXPECT_EQ(c.lbl_risk->text(), QString::fromUtf8(k.risk)) << k.name;
        EXPECT_TRUE(c.lbl_risk->styleSheet().contains(k.risk_red ? "#dc3545" : "#28a745")) << k.name;
        EXPECT_EQ(c._changed, k.changed) << k.name;
        // The flag does not depend on the amount left over: with 1500 staked, 500 passed on and a
        // limit of 1000, the cell shows ¥1000 and still counts as over. It takes a calculated
        // preview and a limit other than 0; 1500 against 1000 without a calculation leaves it off.
        EXPECT_EQ(c._over_limit, k.over) << k.name;
        EXPECT_EQ(c.styleSheet(), risk_report::_cell_style(k.changed, k.over)) << k.name;
        EXPECT_EQ(c.input_report->isEnabled(), k.enabled) << k.name;
        // A filled tooltip has three lines: number with zodiac, the stake, and one more. Splitting
        // an empty string still yields one empty entry, which is why the disabled case below tests
        // isEmpty() on the tooltip and not the size of this list.
        const QStringList tip = c.input_report->toolTip().split(QLatin1Char('\n'));
        if (*k.tip_line2) {
            ASSERT_EQ(tip.size(), 3) << k.name;
            EXPECT_EQ(tip[1], QString::fromUtf8(k.tip_line2)) << k.name;
            EXPECT_EQ(c.input_report->styleSheet(), risk_report::_input_flat_style(false, k.manual > 0)) << k.name;
        } else {
            EXPECT_TRUE(c.input_report->toolTip().isEmpty()) << k.name;
            // In the case with amount 0 the value 300 was handed to the box just before apply_row,
            // so an empty box here proves that apply_row itself clears a disabled input, and the
            // counter below that it does so silently.
            EXPECT_TRUE(c.input_report->text().isEmpty()) << k.name;
            EXPECT_EQ(c.input_report->styleSheet(), risk_report::_input_flat_style(true)) << k.name;
        }
        EXPECT_EQ(calls, 0) << k.name << ": only the user's edits reach the handler";
    }
}

TEST(ReportCell, MissingZodiacAndTheStyles) {
    // The zodiac map is shared state outside the cell. With an entry for 01 alone, number 07 has
    // no zodiac, so the label is empty and the tooltip keeps its brackets with nothing between
    // them.
    risk_maps::apply_zodiac_map(risk_maps::ZodiacMap{{QStringLiteral("01"), QStringLiteral("马")}});
    _ReportCell c(QStringLiteral("07"));
    c.apply_row(Json{{"amount", 5}, {"risk_value", 1}}, false, 0);
    EXPECT_EQ(c.lbl_zodiac->text(), QString());
    EXPECT_EQ(c.input_report->toolTip().split(QLatin1Char('\n'))[0], QStringLiteral("号码: 07 ()"));
    // Puts an empty map in place of the one-entry map, so the tests that follow do not read this
    // test's entry.
    risk_maps::apply_zodiac_map(risk_maps::ZodiacMap{});
    // With both flags set the cell gets one look, the red background and border with bold text;
    // with neither it is white with a grey border and no font weight. RowLooks compares against
    // this function, so these literal strings are what pins the actual style.
    EXPECT_EQ(risk_report::_cell_style(true, true),
              QStringLiteral("background:#f8d7da;border:1px solid #dc3545;border-radius:2px;padding:0;margin:0;"
                             "font-weight:bold;"));
    EXPECT_EQ(risk_report::_cell_style(),
              QStringLiteral("background:#ffffff;border:1px solid #dee2e6;border-radius:2px;padding:0;margin:0;"));
    EXPECT_EQ(risk_report::_badge(QStringLiteral("¥1.00"), QStringLiteral("#dc3545")),
              QStringLiteral("<span style=\"background:#dc3545;color:#fff;padding:2px 8px;border-radius:4px;"
                             "font-weight:bold;\">¥1.00</span>"));
}

TEST(ReportCell, ManualValueIsWrittenSilentlyAndTypingIsHeard) {
    _ReportCell c(QStringLiteral("09"));
    QStringList heard;
    c.set_change_handler([&](const QString& n) { heard << n; });
    // The box is written with six significant digits: 12.5 stays as it is, 1234567 becomes
    // 1.23457e+06. Zero, a negative value and no value all leave it empty, so nothing that cannot
    // be reported is displayed as an amount.
    const struct {
        std::optional<double> v;
        const char* text;
    } cases[] = {{1500.0, "1500"}, {12.5, "12.5"}, {1234567.0, "1.23457e+06"}, {0.0, ""}, {-3.0, ""}, {std::nullopt, ""}};
    for (const auto& k : cases) {
        // The x makes sure there is something to erase, so the cases expecting an empty box cannot
        // pass by doing nothing. Whatever this preparation triggers is dropped by the clear that
        // follows, before the write under test.
        c.input_report->setText(QStringLiteral("x"));
        heard.clear();
        c.set_manual_value(k.v);
        EXPECT_EQ(c.input_report->text(), QString::fromUtf8(k.text));
        EXPECT_TRUE(heard.isEmpty());
    }
    // Two keystrokes are two edits, and each is reported at once with the cell's number, not with
    // the text typed. The receiver has to read the box itself.
    QTest::keyClicks(c.input_report, QStringLiteral("12"));
    EXPECT_EQ(heard, (QStringList{"09", "09"}));
}

TEST(ReportCell, DecimalParser) {
    const struct {
        const char* in;
        std::optional<double> out;
    } cases[] = {{"12.50", 12.5}, {"-5", -5.0}, {"+3", 3.0}, {".5", 0.5}, {"5.", 5.0}, {"1e3", 1000.0},
                 {"abc", std::nullopt}, {"", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
                 {"1,000", std::nullopt}, {"１２", std::nullopt}, {"1e999", std::nullopt}};
    // Plain decimals, a leading sign, a bare point on either side and an exponent are accepted.
    // Qt's own conversion would take inf and nan as numbers, so the parser must turn them away;
    // grouping commas, full-width digits and a value that overflows a double such as 1e999 give
    // nullopt as well.
    for (const auto& k : cases) EXPECT_EQ(risk_report::parse_decimal(QString::fromUtf8(k.in)), k.out) << k.in;
}

// ---------------- the panel ----------------

TEST(ReportPanel, ConstructionState) {
    QWidget host;
    int scope_calls = 0;
    // No services are passed, so this test may not start a load. The scope callback counts its
    // calls: building the panel sets 澳门 as the checked lottery, and a zero count shows that doing
    // so did not set off the handler that loads.
    RiskReportDialog d(&host, nullptr, nullptr, [&] {
        ++scope_calls;
        return RiskReportDialog::Scope{std::nullopt, true};
    });
    EXPECT_TRUE(d._rb_mo->isChecked());
    EXPECT_FALSE(d._rb_hk->isChecked());
    EXPECT_EQ(scope_calls, 0) << "no lottery handler ran";
    EXPECT_EQ(d._body_stack->currentWidget(), d._page_loading);
    EXPECT_TRUE(d.panel_submit->isHidden());
    EXPECT_EQ(d.summary->text(), risk_report::_GUIDE_HTML);
    EXPECT_EQ(d.combo_supplier->count(), 0);
    EXPECT_EQ(d.btn_sort_num->text(), QStringLiteral("号码"));
    EXPECT_EQ(d.btn_sort_risk->text(), QStringLiteral("风险↑"));
    EXPECT_EQ(d._cells.size(), 49);
    EXPECT_EQ(d._cells.firstKey(), QStringLiteral("01"));
    EXPECT_EQ(d._cells.lastKey(), QStringLiteral("49"));
    // All 49 cells exist from the start, hidden and parented to the grid host but not placed in
    // the layout, whose count is still 0. Rendering later places these same widgets, which lets
    // tests keep pointers to cells across renders.
    for (_ReportCell* c : d._cells) {
        EXPECT_TRUE(c->isHidden());
        EXPECT_EQ(c->parentWidget(), d._grid_host);
    }
    EXPECT_EQ(d._grid->count(), 0);
    EXPECT_FALSE(d._grid_metrics_key.has_value());
    EXPECT_FALSE(d._grid_metrics_timer->isActive());
    EXPECT_EQ(d.minimumSize(), QSize(1080, 640));
    EXPECT_EQ(d._grid_scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(risk_report::_GUIDE_HTML.startsWith(QStringLiteral("\n<p><b>操作指引</b></p>\n<ol style=\"")));
    EXPECT_TRUE(risk_report::_GUIDE_HTML.endsWith(QStringLiteral("<li>点击「确认上报」</li>\n</ol>\n")));
    // These four must not be default buttons even before the panel is shown. A QPushButton in a
    // dialog is an auto default otherwise, and Return in a line edit would then press it.
    for (QPushButton* b : {d.btn_calc, d.btn_submit, d.btn_close, d.btn_footer_close}) EXPECT_FALSE(b->autoDefault());
    // The others take the panel's rule when they are polished: once shown, no
    // button of the panel is an implicit default.
    d.show();
    QApplication::processEvents();
    for (QPushButton* b : {d._rb_hk, d._rb_mo, d.btn_sort_num, d.btn_sort_risk, d.btn_copy}) EXPECT_FALSE(b->autoDefault());
    d.hide();
}

TEST(ReportPanel, GridSizingRunsOncePerBurstAndOnlyOnTheContentPage) {
    QWidget host;
    RiskReportDialog d(&host, nullptr, nullptr, [] { return RiskReportDialog::Scope{std::nullopt, true}; });
    QWidget* vp = d._grid_scroll->viewport();
    // While the loading page shows, nothing is scheduled.
    QResizeEvent ev0(QSize(700, 400), QSize(10, 10));
    // sendEvent delivers at once and directly to the viewport, so the check on the next line sees
    // the effect of this very resize without running the event loop.
    QApplication::sendEvent(vp, &ev0);
    EXPECT_FALSE(d._grid_metrics_timer->isActive());
    // Switches the page by hand, since no load runs here that would do it. From now on a resize
    // counts.
    d._body_stack->setCurrentWidget(d._page_content);
    const struct {
        int w, h;
        int col, row, num, input;
    } cases[] = {{700, 400, 98, 55, 24, 32}, {1000, 520, 141, 72, 30, 44}, {300, 150, 64, 28, 22, 28}};
    // The grid has seven columns and seven rows, and the cell size is close to a seventh of the
    // viewport: for 700 by 400, 98 * 7 = 686 and 55 * 7 = 385. The small case stops at lower
    // bounds: 64 by 28 would need 448 by 196, more than the 300 by 150 available.
    for (const auto& k : cases) {
        const int passes = d._grid_metrics_passes;
        vp->resize(k.w, k.h);
        // Twenty resizes stand for a window being dragged. Since the event loop does not run in
        // between, the pass counter may not move until the timer fires.
        for (int i = 0; i < 20; ++i) {
            QResizeEvent ev(QSize(k.w, k.h), QSize(k.w - 1, k.h));
            QApplication::sendEvent(vp, &ev);
        }
        EXPECT_EQ(d._grid_metrics_timer->interval(), 16);
        EXPECT_TRUE(d._grid_metrics_timer->isActive());
        EXPECT_EQ(d._grid_metrics_passes, passes) << "nothing before the timer";
        // Emits the timer's signal directly, so the pass runs now and the test does not depend on
        // how fast 16 ms go by.
        QMetaObject::invokeMethod(d._grid_metrics_timer, "timeout");
        EXPECT_EQ(d._grid_metrics_passes, passes + 1) << k.w;
        ASSERT_TRUE(d._grid_metrics_key);
        // The key holds viewport width and height followed by the derived column, row, number and
        // input sizes, in that order. It is what a later pass compares against to decide that
        // there is nothing to do.
        EXPECT_EQ(*d._grid_metrics_key, (std::array<int, 6>{k.w, k.h, k.col, k.row, k.num, k.input})) << k.w;
        // Row 6 is the last of the seven, so a pass that sized only the rows in use would fail
        // here: no rows have been rendered in this test.
        EXPECT_EQ(d._grid->rowMinimumHeight(6), k.row);
        EXPECT_EQ(d._cells.value("33")->minimumHeight(), std::max(26, k.row));
        // An unchanged key does nothing.
        QMetaObject::invokeMethod(d._grid_metrics_timer, "timeout");
        EXPECT_EQ(d._grid_metrics_passes, passes + 1);
    }
}

TEST(ReportPanel, NarrowViewportScrollsVerticallyOnly) {
    QWidget host;
    host.resize(1300, 900);
    host.show();
    RiskReportDialog d(&host, nullptr, nullptr, [] { return RiskReportDialog::Scope{std::nullopt, true}; });
    d._preview_rows = Json::array();
    // Numbers are padded to two digits because the cells are keyed 01 to 49; a plain 7 would match
    // no cell. Every number gets a row, so the grid is full and has its greatest height.
    for (int n = 1; n <= 49; ++n)
        d._preview_rows.push_back(Json{{"number", QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')).toStdString()},
                                       {"original_amount", 10 * n},
                                       {"amount", 10 * n},
                                       {"risk_value", -n}});
    d.show_centered_with_size(1080, 640, &host);
    // Leaves the loading page without a reply. The content page must be the current one before the
    // resize below, otherwise no metrics pass would be scheduled.
    d._set_loading(false);
    d._render_grid();
    // The width of the vertical bar is added on top of 300, so about 300 pixels remain for the
    // viewport once the bar appears. Seven rows of at least 28 need 196 pixels, more than the 150
    // given, so the bar has to appear.
    d._grid_scroll->setFixedSize(300 + d._grid_scroll->verticalScrollBar()->sizeHint().width(), 150);
    // Element 3 of the key is the row height. Showing the bar resizes the viewport again, so the
    // wait also requires an idle timer: the visibility checks must see the settled layout, not one
    // between two passes.
    ASSERT_TRUE(pump_until([&] { return d._grid_metrics_key && (*d._grid_metrics_key)[3] == 28 && !d._grid_metrics_timer->isActive(); }));
    QApplication::processEvents();
    EXPECT_TRUE(d._grid_scroll->verticalScrollBar()->isVisible());
    EXPECT_FALSE(d._grid_scroll->horizontalScrollBar()->isVisible());
    d.hide();
}

// ---------------- against the double ----------------

Json numbers(std::initializer_list<std::pair<const char*, double>> stakes) {
    Json out = Json::array();
    for (const auto& [n, a] : stakes) out.push_back(Json{{"number", n}, {"amount", a}});
    return out;
}

TEST(ReportFlow, OpeningLoadsSuppliersFirstAndTheGridEvenWhenSuppliersFail) {
    ReportDouble d;
    StaleCacheClock clock;
    d.risk.seed_stake(5, "澳门", "07", 1500);
    d.risk.seed_stake(5, "澳门", "12", 800);
    d.risk.set_factors(40, 2.5, 0.9);
    d.customers.fail_lists(1);
    ASSERT_TRUE(d.open());
    // The supplier task failed: its tip, an empty box, and the grid loaded all the same.
    EXPECT_EQ(d.dlg->combo_supplier->count(), 0);
    // Default order is risk ascending. With a total of 2300 and factors 40 and 0.9, number 07 has
    // 2300*0.9 - 1500*40 = -57930 and 12 has 2070 - 32000 = -29930, so 07 comes first.
    EXPECT_EQ(d.grid_order(), (QStringList{"07", "12"}));
    EXPECT_EQ(d.dlg->lbl_calc_title->text(), QStringLiteral("- 澳门 (当前风险状态)"));
    EXPECT_EQ(d.dlg->_teuma_odds, 40);
    EXPECT_EQ(d.dlg->_teuma_rebate, 2.5);
    EXPECT_EQ(d.dlg->_risk_coefficient, 0.9);
    const QString summary = d.dlg->summary->text();
    EXPECT_TRUE(summary.contains(QStringLiteral(">¥2300.00</span>"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral(">2.5%</span>")));
    EXPECT_TRUE(summary.contains(QStringLiteral(">40</span>")));
    EXPECT_TRUE(summary.contains(QStringLiteral(">2</span>"))) << "two numbers at risk";
    // The supplier request went before the risk request.
    const auto reqs = d.server.requests();
    // Minus one means not seen yet; together with the check in the loop it keeps the position of
    // the first request of each kind, so later ones cannot disturb the comparison. The two asserts
    // after the loop keep a request that was never made from counting as an early one.
    int customers_at = -1, risk_at = -1;
    for (int i = 0; i < int(reqs.size()); ++i) {
        if (reqs[i].path.find("customers.php") != std::string::npos && customers_at < 0) customers_at = i;
        if (reqs[i].path.find("customer_tm_risk.php") != std::string::npos && risk_at < 0) risk_at = i;
    }
    ASSERT_GE(customers_at, 0);
    ASSERT_GE(risk_at, 0);
    EXPECT_LT(customers_at, risk_at);
    // Opened again: suppliers listed, the guidance entry first with no id.
    d.dlg->show_and_load();
    ASSERT_TRUE(d.wait_idle());
    // The guidance entry plus the two suppliers of the double. Supplier b stands at index 1
    // because the list comes newest first; the other tests rely on that when they choose index 1.
    ASSERT_EQ(d.dlg->combo_supplier->count(), 3);
    EXPECT_EQ(d.dlg->combo_supplier->itemText(0), QStringLiteral("请选择上家"));
    // An invalid QVariant, not an id of 0, marks the entry that is no supplier. Converting it with
    // toLongLong would give 0, so validity is the test that tells it apart.
    EXPECT_FALSE(d.dlg->combo_supplier->itemData(0).isValid());
    EXPECT_EQ(d.dlg->combo_supplier->itemData(1).toLongLong(), d.supplier_b);
    // A later failure keeps the list.
    hide_tip();
    d.customers.fail_lists(1, true);
    d.dlg->show_and_load();
    ASSERT_TRUE(d.wait_idle());
    EXPECT_TRUE(active_tip_text().startsWith(QStringLiteral("加载上家|"))) << active_tip_text().toStdString();
    // A failed reload must not empty the box: the entries from the last good answer are still
    // there and remain choosable.
    EXPECT_EQ(d.dlg->combo_supplier->count(), 3);
}

TEST(ReportFlow, SupplierFailureTipWhileTheGridStillLoads) {
    ReportDouble d;
    // The delay holds the risk answer back long enough for the busy state to be examined. Without
    // it the content page could already be showing by the time the checks run.
    d.risk.delay_next_risk({600ms});
    d.customers.fail_lists(1, true);
    d.dlg->show_and_load();
    ASSERT_TRUE(pump_until([&] { return d.dlg->_loading; }));
    EXPECT_TRUE(active_tip_text().startsWith(QStringLiteral("加载上家|"))) << active_tip_text().toStdString();
    EXPECT_EQ(d.dlg->_body_stack->currentWidget(), d.dlg->_page_loading);
    EXPECT_EQ(d.dlg->_lbl_loading->text(), QStringLiteral("正在加载风险数据…"));
    // While a load runs, the calculate button and the lottery buttons are locked, because each
    // would start another load. The ceiling box stays open for typing, since entering a ceiling
    // alone requests nothing.
    EXPECT_FALSE(d.dlg->btn_calc->isEnabled());
    EXPECT_FALSE(d.dlg->_rb_hk->isEnabled());
    EXPECT_TRUE(d.dlg->edit_limit->isEnabled());
    ASSERT_TRUE(d.wait_idle());
    EXPECT_EQ(d.dlg->_body_stack->currentWidget(), d.dlg->_page_content);
    EXPECT_TRUE(d.dlg->summary->text().contains(QStringLiteral(">¥0.00</span>"))) << "a lottery without rows";
}

TEST(ReportFlow, LotterySwitchAndEmptiedCeilingRules) {
    struct Case {
        const char* name;
        bool held;
        bool loading;
        bool switch_lottery;  // else: empty the ceiling box
        bool reloads;
    } cases[] = {
        {"switch, nothing held", false, false, true, true},
        {"switch, amounts held", true, false, true, true},
        {"switch while loading", false, true, true, false},
        {"ceiling emptied, nothing held", false, false, false, true},
        {"ceiling emptied, amounts held", true, false, false, false},
    };
    // Each case gets its own server double and panel, so request counts and held amounts start
    // fresh. Stakes exist in both lotteries for number 07, which means an amount left over after a
    // switch would have a cell to show up in.
    for (const auto& k : cases) {
        ReportDouble d;
        StaleCacheClock clock;
        d.risk.seed_stake(5, "澳门", "07", 1500);
        d.risk.seed_stake(5, "香港", "07", 900);
        ASSERT_TRUE(d.open()) << k.name;
        QTest::keyClicks(d.dlg->edit_limit, QStringLiteral("5000"));
        if (k.held) QTest::keyClicks(d.cell("07")->input_report, QStringLiteral("100"));
        ASSERT_EQ(d.dlg->_has_manual_amounts(), k.held) << k.name;
        // Sets the busy state by hand. No request is running behind it, so no reply will end it
        // either; it is lifted again right after the action.
        if (k.loading) d.dlg->_set_loading(true);
        const int before = d.risk.risk_requests();
        if (k.switch_lottery) {
            d.dlg->_rb_hk->setChecked(true);  // what a click does, also on a disabled button
        } else {
            // Select and delete make one edit from 5000 to empty. Deleting digit by digit would
            // pass through 500, 50 and 5 first.
            d.dlg->edit_limit->selectAll();
            QTest::keyClick(d.dlg->edit_limit, Qt::Key_Backspace);
        }
        if (k.loading) d.dlg->_set_loading(false);
        ASSERT_TRUE(d.wait_idle()) << k.name;
        // A switch loads once, whatever was held, unless the panel is busy, when it is ignored.
        // Emptying the ceiling goes back to the current risk, but with amounts held it loads
        // nothing, as a reload would discard what was typed.
        EXPECT_EQ(d.risk.risk_requests() - before, k.reloads ? 1 : 0) << k.name;
        // A switch leaves nothing of the other lottery; emptying the ceiling keeps what is held.
        const bool kept = k.held && !(k.switch_lottery && !k.loading);
        // Traced for the held cases: a switch gives kept = false, so the 100 typed for 澳门 is gone;
        // an emptied ceiling gives kept = true and the box still reads 100.
        EXPECT_EQ(d.dlg->_has_manual_amounts(), kept) << k.name;
        EXPECT_EQ(d.cell("07")->input_report->text(), kept ? QStringLiteral("100") : QString()) << k.name;
        if (k.switch_lottery && !k.loading) {
            EXPECT_TRUE(d.dlg->edit_limit->text().isEmpty()) << k.name;
            EXPECT_EQ(d.dlg->lbl_calc_title->text(), QStringLiteral("- 香港 (当前风险状态)")) << k.name;
            EXPECT_TRUE(d.dlg->_current_report_items.empty()) << k.name;
            EXPECT_FALSE(d.dlg->panel_submit->isVisible()) << k.name;
        }
    }
}

TEST(ReportFlow, AReplyOfTheOtherLotteryIsNeverShown) {
    ReportDouble d;
    StaleCacheClock clock;
    d.risk.seed_stake(5, "澳门", "01", 100);
    d.risk.seed_stake(5, "香港", "07", 1500);
    d.risk.seed_stake(5, "香港", "08", 900);
    // Chosen before the panel is opened, so the first load is already for 香港 and the request count
    // below starts from a settled state.
    d.dlg->_rb_hk->setChecked(true);
    ASSERT_TRUE(d.open());
    ASSERT_EQ(d.grid_order(), (QStringList{"07", "08"}));
    // One Return: two calculations of 香港, the second answered late.
    d.risk.delay_next_risk({0ms, 900ms});
    const int base = d.risk.risk_requests();
    d.dlg->activateWindow();
    d.dlg->edit_limit->setFocus();
    QTest::keyClicks(d.dlg->edit_limit, QStringLiteral("1000"));
    QTest::keyClick(d.dlg->edit_limit, Qt::Key_Return);
    // The first calculation has been applied at this point while the second is still held back by
    // the double. The switch below must happen inside this gap for the late reply to matter.
    ASSERT_TRUE(pump_until([&] { return d.dlg->_is_calculated && !d.dlg->_loading; }));
    EXPECT_EQ(d.risk.risk_requests(), base + 2);
    EXPECT_TRUE(d.dlg->_is_calculated);
    // The first answer re-enabled the lottery buttons: the operator switches to 澳门.
    QTest::mouseClick(d.dlg->_rb_mo, Qt::LeftButton);
    ASSERT_TRUE(d.wait_idle());
    // Two calculations and one load for the switch. The late reply for 香港 neither replaces the
    // grid of 澳门 nor causes another request; title, grid and held amounts checked below all belong
    // to the lottery now selected.
    EXPECT_EQ(d.risk.risk_requests(), base + 3);
    EXPECT_EQ(d.dlg->lbl_calc_title->text(), QStringLiteral("- 澳门 (当前风险状态)"));
    EXPECT_FALSE(d.dlg->_is_calculated);
    EXPECT_EQ(d.grid_order(), (QStringList{"01"}));
    // The amounts worked out for 香港 went with it: nothing of it can be reported under 澳门.
    EXPECT_FALSE(d.dlg->_has_manual_amounts());
    EXPECT_TRUE(d.dlg->_current_report_items.empty());
    EXPECT_FALSE(d.dlg->panel_submit->isVisible());
}

TEST(ReportFlow, WhatIsShownIsWhatIsSubmittedAcrossSwitchesAndAnEmptyReply) {
    ReportDouble d;
    StaleCacheClock clock;
    d.risk.seed_stake(5, "澳门", "07", 1500);
    d.risk.seed_stake(5, "香港", "08", 900);
    ASSERT_TRUE(d.open());
    // 100 of the 1500 on 07 is held for reporting; the report text is built right away from it as
    // lottery name, number, 各 and amount.
    QTest::keyClicks(d.cell("07")->input_report, QStringLiteral("100"));
    ASSERT_EQ(d.dlg->text_report->toPlainText(), QStringLiteral("澳门 07各100"));
    d.dlg->combo_supplier->setCurrentIndex(1);

    // A switch whose load fails: nothing of 澳门 stays, nothing can be reported under 香港.
    d.risk.refuse_next_risk(1);
    QTest::mouseClick(d.dlg->_rb_hk, Qt::LeftButton);
    ASSERT_TRUE(d.wait_idle());
    EXPECT_TRUE(active_tip_text().startsWith(QStringLiteral("加载失败|"))) << active_tip_text().toStdString();
    hide_tip();
    // After a failed switch the title names no lottery at all. Keeping 澳门 would label the panel
    // with a lottery that is no longer selected, and naming 香港 would claim figures that did not
    // arrive.
    EXPECT_EQ(d.dlg->lbl_calc_title->text(), QStringLiteral("- 当前风险状态"));
    EXPECT_TRUE(d.grid_order().isEmpty());
    EXPECT_FALSE(d.dlg->_has_manual_amounts());
    EXPECT_FALSE(d.dlg->panel_submit->isVisible());
    // Called directly because the panel with the button is hidden. The check for an empty report
    // sits in the submission itself, so it holds even when the button is not what starts it.
    d.dlg->_submit();
    EXPECT_TRUE(active_tip_text().contains(QStringLiteral("没有上报数据"))) << active_tip_text().toStdString();
    hide_tip();

    // A switch that loads: the figures, the grid and the report are 澳门's alone.
    QTest::mouseClick(d.dlg->_rb_mo, Qt::LeftButton);
    ASSERT_TRUE(d.wait_idle());
    EXPECT_EQ(d.dlg->lbl_calc_title->text(), QStringLiteral("- 澳门 (当前风险状态)"));
    EXPECT_EQ(d.grid_order(), (QStringList{"07"}));
    EXPECT_FALSE(d.dlg->_has_manual_amounts()) << "the amount typed before the failed switch is gone";
    QTest::keyClicks(d.cell("07")->input_report, QStringLiteral("50"));
    // Has to exist before the click: the confirmation is asked and answered while the click is
    // being handled, as the count right after it shows. The supplier chosen before the two
    // switches is still selected, which is why nobody is chosen again here.
    ModalAnswers yes;
    QTest::mouseClick(d.dlg->btn_submit, Qt::LeftButton);
    ASSERT_EQ(yes.asked.size(), 1);
    EXPECT_TRUE(yes.asked[0].contains(QStringLiteral("确认将澳门 1 个号码的风险数据下单到选择的上家吗？")))
        << yes.asked[0].toStdString();
    ASSERT_TRUE(pump_until([&] { return d.successes == 1; }));
    ASSERT_EQ(d.orders.orders().size(), 1u);
    EXPECT_EQ(d.orders.orders()[0].bet_content, "澳门 07各50");

    // A reply without rows empties the grid and what was held on it.
    d.dlg->show_and_load();
    // Placing the order closed the panel, so it is opened again before typing.
    ASSERT_TRUE(d.wait_idle());
    QTest::keyClicks(d.cell("07")->input_report, QStringLiteral("30"));
    ASSERT_TRUE(d.dlg->_has_manual_amounts());
    // A scope for which the double holds no stakes, so the next reply succeeds but has no rows.
    // That differs from a failed load: the title goes on naming 澳门 further down, while the grid
    // and the held amounts are emptied.
    d.scope = {424242, false};
    d.dlg->_load_current_risk();
    ASSERT_TRUE(d.wait_idle());
    EXPECT_TRUE(d.grid_order().isEmpty());
    // isVisibleTo asks whether the cell would show if the dialog did. It thereby tests the cell's
    // own hidden state and does not depend on whether the window is on screen.
    EXPECT_FALSE(d.cell("07")->isVisibleTo(d.dlg));
    EXPECT_FALSE(d.dlg->_has_manual_amounts());
    EXPECT_TRUE(d.dlg->_current_report_items.empty());
    EXPECT_EQ(d.dlg->lbl_calc_title->text(), QStringLiteral("- 澳门 (当前风险状态)"));
}

TEST(ReportFlow, ZeroAnswerOfAFailedFetchIsAFailure) {
    ReportDouble d;
    StaleCacheClock clock;
    d.risk.seed_stake(5, "澳门", "07", 1500);
    ASSERT_TRUE(d.open());
    ASSERT_EQ(d.grid_order(), (QStringList{"07"}));
    // A transient failure without a mirror: the service answers zeros, marked.
    d.risk.unavailable_next_risk(100);
    QTest::keyClicks(d.dlg->edit_limit, QStringLiteral("1000"));
    d.dlg->_calculate();
    ASSERT_TRUE(d.wait_idle());
    // Taking the marked zeros as figures would show a grid without any risk. They have to be
    // reported as a failed load instead.
    EXPECT_TRUE(active_tip_text().startsWith(QStringLiteral("加载失败|"))) << active_tip_text().toStdString();
    // A failed calculation for the same lottery leaves the last good state in place, including
    // grid and title. A failed switch, by contrast, empties them, because there the old figures
    // belong to another lottery.
    EXPECT_FALSE(d.dlg->_is_calculated);
    EXPECT_EQ(d.grid_order(), (QStringList{"07"}));
    EXPECT_EQ(d.dlg->lbl_calc_title->text(), QStringLiteral("- 澳门 (当前风险状态)"));
    // The failure path must end the busy state too; otherwise the operator could not try again.
    EXPECT_TRUE(d.dlg->btn_calc->isEnabled());
}

TEST(ReportFlow, RowSpellingsNumericTextAndAFailingZodiacTable) {
    const struct {
        const char* name;
        bool total_spelling;
        bool as_text;
        bool maps_down;
    } cases[] = {
        {"amount and risk_value as numbers", false, false, false},
        {"total_amount and risk_amount", true, false, false},
        {"figures as numeric text", false, true, false},
        {"both, with the zodiac table failing", true, true, true},
    };
    for (const auto& k : cases) {
        ReportDouble d;
        StaleCacheClock clock;
        // These switches change only how the double spells its reply. The expectations below are
        // the same for all four cases, so the panel has to read either field name and take numbers
        // as well as numeric text. They are set before opening because opening already sends the
        // requests.
        d.risk.use_total_spelling(k.total_spelling);
        d.risk.figures_as_text(k.as_text);
        d.risk.fail_lottery_maps(k.maps_down);
        d.risk.set_factors(40, 2.5, 0.9);
        d.risk.seed_stake(5, "澳门", "07", 1500);
        d.risk.seed_stake(5, "澳门", "12", 800);
        ASSERT_TRUE(d.open()) << k.name;
        EXPECT_EQ(active_tip_text(), QString()) << k.name << ": the warm-up's failure is ignored";
        EXPECT_EQ(d.grid_order(), (QStringList{"07", "12"})) << k.name;
        EXPECT_EQ(d.cell("07")->lbl_amount->text(), QStringLiteral("¥1500")) << k.name;
        EXPECT_EQ(d.cell("07")->lbl_risk->text(), QStringLiteral("-57930")) << k.name;  // 2300*0.9 - 1500*40
        EXPECT_EQ(d.dlg->_teuma_odds, 40) << k.name;
        EXPECT_EQ(d.dlg->_teuma_rebate, 2.5) << k.name;
        EXPECT_EQ(d.dlg->_risk_coefficient, 0.9) << k.name;
        EXPECT_EQ(d.dlg->combo_supplier->count(), 3) << k.name;
    }
}

TEST(ReportFlow, HideAndReopenForgetAmountsAndCeilingButKeepTheSort) {
    ReportDouble d;
    d.risk.seed_stake(5, "澳门", "07", 1500);
    ASSERT_TRUE(d.open());
    QTest::keyClicks(d.cell("07")->input_report, QStringLiteral("200"));
    QTest::keyClicks(d.dlg->edit_limit, QStringLiteral("900"));
    // One press on the number button moves the sort from risk to number ascending. It is the one
    // choice expected to outlive the closing below.
    d.dlg->_toggle_sort(QStringLiteral("number"));
    const int before = d.risk.risk_requests();
    d.dlg->hide();
    EXPECT_FALSE(d.dlg->_has_manual_amounts());
    EXPECT_TRUE(d.dlg->edit_limit->text().isEmpty());
    EXPECT_TRUE(d.dlg->_preview_rows.empty());
    EXPECT_TRUE(d.dlg->panel_submit->isHidden());
    EXPECT_EQ(d.dlg->summary->text(), risk_report::_GUIDE_HTML);
    EXPECT_TRUE(d.dlg->_grid_metrics_timer->isActive()) << "hiding leaves the busy state, which schedules a pass";
    // Emptying the ceiling by hand with nothing held reloads the current risk, and hiding clears
    // both the ceiling and the amounts. The wait gives such an unwanted request time to reach the
    // double before the count is compared.
    pump_for(100ms);
    EXPECT_EQ(d.risk.risk_requests(), before) << "hiding loads nothing";
    ASSERT_TRUE(d.open());
    EXPECT_TRUE(d.cell("07")->input_report->text().isEmpty());
    EXPECT_EQ(d.dlg->btn_sort_num->text(), QStringLiteral("号码↑"));
}

TEST(ReportCalc, CeilingTable) {
    ReportDouble d;
    StaleCacheClock clock;
    d.risk.seed_stake(5, "澳门", "07", 1500);
    d.risk.seed_stake(5, "澳门", "12", 800);
    d.risk.set_factors(47.5, 3.0, 0.97);
    ASSERT_TRUE(d.open());
    d.dlg->activateWindow();
    // hasFocus() is true only in the active window, so the focus checks in the loop would be
    // meaningless without waiting for activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(d.dlg));
    struct Case {
        const char* text;
        bool warns;
        bool focus_moves;
        std::map<QString, double> amounts;
    } cases[] = {
        {"abc", true, true, {}},
        {"", true, true, {}},
        {"0", true, false, {}},
        {"-5", true, false, {}},
        {"1500", false, false, {}},
        {"1000", false, false, {{"07", 500.0}}},
    };
    // The cases share one panel and run in order, each starting from the state the previous one
    // left. The tip is hidden first so a warning found later belongs to this case.
    for (const auto& k : cases) {
        hide_tip();
        d.dlg->edit_limit->setText(QString::fromUtf8(k.text));  // emptied: the current risk again
        ASSERT_TRUE(d.wait_idle());
        d.dlg->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(d.dlg));
        // Moves the focus away from the ceiling box, so finding it there afterwards can only be
        // the work of the check.
        d.dlg->btn_calc->setFocus();
        const int before = d.risk.risk_requests();
        QTest::mouseClick(d.dlg->btn_calc, Qt::LeftButton);
        ASSERT_TRUE(d.wait_idle()) << k.text;
        if (k.warns) {
            EXPECT_EQ(active_tip_text(), QStringLiteral("提示|请输入有效的风险上限金额")) << k.text;
            // Text that is no number, or none, puts the cursor back into the box. A number that is
            // not above zero gives the same warning but leaves the focus alone. No request is sent
            // in either case.
            EXPECT_EQ(d.dlg->edit_limit->hasFocus(), k.focus_moves) << k.text;
            EXPECT_EQ(d.risk.risk_requests(), before) << k.text;
            continue;
        }
        EXPECT_EQ(d.risk.risk_requests(), before + 1) << k.text << ": fresh amounts";
        const std::map<QString, double> got = d.dlg->_manual_amounts.toStdMap();
        // What exceeds the ceiling is passed on: 1500 - 1000 = 500 for number 07. Number 12 with
        // 800 stays below and gets no entry. A ceiling equal to the stake, 1500 here, gives
        // nothing, so the map stays empty and holds no zero entries.
        EXPECT_EQ(got, k.amounts) << k.text;
        EXPECT_TRUE(d.dlg->_is_calculated);
        EXPECT_EQ(d.dlg->lbl_calc_title->text(),
                  QStringLiteral("- 澳门 (手动上报模式 - 上限: ¥") + QString::fromUtf8(k.text) + QStringLiteral(")"));
        EXPECT_EQ(d.cell("07")->input_report->text(), k.amounts.empty() ? QString() : QStringLiteral("500"));
        EXPECT_TRUE(d.cell("12")->input_report->text().isEmpty());
        EXPECT_EQ(d.cell("07")->_over_limit, !k.amounts.empty()) << k.text;
        EXPECT_FALSE(d.cell("12")->_over_limit);
        if (k.amounts.empty()) {
            EXPECT_TRUE(d.dlg->panel_submit->isHidden());
            EXPECT_EQ(d.dlg->summary->text(), QStringLiteral("<p style='color:#6c757d;'>请在号码框中输入上报金额</p>"));
        } else {
            EXPECT_FALSE(d.dlg->panel_submit->isHidden());
            EXPECT_EQ(d.dlg->text_report->toPlainText(), QStringLiteral("澳门 07各500"));
            // Kept 1000 + 800: the risks of the preview.
            EXPECT_EQ(d.cell("07")->lbl_risk->text(), QStringLiteral("-45754"));  // 1800*0.97 - 1000*47.5
            EXPECT_EQ(d.cell("07")->lbl_amount->text(), QStringLiteral("¥1000"));
        }
    }
    // A typed amount is dropped by the next calculation.
    QTest::keyClicks(d.cell("12")->input_report, QStringLiteral("100"));
    ASSERT_TRUE(d.dlg->_manual_amounts.contains("12"));
    // A calculation starts from fresh stakes and replaces the whole map. Keeping the 100 typed for
    // 12 would mix a hand-made amount into a result presented as the outcome of the ceiling.
    d.dlg->_calculate();
    ASSERT_TRUE(d.wait_idle());
    EXPECT_FALSE(d.dlg->_manual_amounts.contains("12"));
    EXPECT_TRUE(d.cell("12")->input_report->text().isEmpty());
}

TEST(ReportCalc, ReturnTwiceWhileRunningLeavesOneConsistentResult) {
    ReportDouble d;
    StaleCacheClock clock;
    d.risk.seed_stake(5, "澳门", "07", 1500);
    ASSERT_TRUE(d.open());
    d.dlg->activateWindow();
    d.dlg->edit_limit->setFocus();
    QTest::keyClicks(d.dlg->edit_limit, QStringLiteral("1000"));
    // The first of the two calculations of one Return answers last: what
    // shows afterwards is one result, the grid, the boxes and the text agreeing.
    d.risk.delay_next_risk({500ms, 0ms});
    const int before = d.risk.risk_requests();
    QTest::keyClick(d.dlg->edit_limit, Qt::Key_Return);
    ASSERT_TRUE(d.wait_idle());
    EXPECT_EQ(d.risk.risk_requests(), before + 2) << "Return reaches the calculation twice";
    // Both calculations use the same ceiling and the same stakes, so applying the second answer
    // over the first must give 500 again, neither doubled nor reduced by what the first had
    // already passed on.
    ASSERT_EQ(d.dlg->_manual_amounts.size(), 1);
    const double amount = d.dlg->_manual_amounts.value("07");
    EXPECT_EQ(amount, 500.0);
    EXPECT_EQ(d.cell("07")->input_report->text(), money::qformat_g(amount));
    EXPECT_EQ(d.dlg->text_report->toPlainText(), QStringLiteral("澳门 07各") + money::qformat_g(amount));
    ASSERT_EQ(d.dlg->_preview_rows.size(), 1u);
    // The preview row carries the reported amount as well. Map, box, text and row are four places
    // for one figure, and all of them are checked because a late answer might update only some.
    EXPECT_EQ(d.dlg->_preview_rows[0]["report_amount"].get<double>(), amount);
}

TEST(ReportManual, TypedAmountsThroughKeys) {
    ReportDouble d;
    d.risk.seed_stake(5, "澳门", "07", 300);
    d.risk.seed_stake(5, "澳门", "08", 1000);
    d.risk.set_factors(40, 3, 1.0);
    ASSERT_TRUE(d.open());
    struct Case {
        const char* typed;
        const char* box;
        std::optional<double> stored;
    } cases[] = {
        {"500", "300", 300.0}, {"0", "0", std::nullopt}, {"-5", "", std::nullopt},
        {"abc", "abc", std::nullopt}, {"12.50", "12.50", 12.5}, {"  7 ", "  7 ", 7.0},
    };
    QLineEdit* box = d.cell("07")->input_report;
    for (const auto& k : cases) {
        box->clear();
        // Each key is an edit of its own. Typing 500 passes through 5 and 50, and at 500 the box
        // is cut back to 300, the whole stake on 07. A negative number clears the box, whereas 0,
        // abc and the spaces around 7 stay as typed; only the stored value decides, and 0 and abc
        // store nothing.
        QTest::keyClicks(box, QString::fromUtf8(k.typed));
        EXPECT_EQ(box->text(), QString::fromUtf8(k.box)) << k.typed;
        EXPECT_EQ(d.dlg->_manual_amounts.contains("07"), k.stored.has_value()) << k.typed;
        if (k.stored) EXPECT_EQ(d.dlg->_manual_amounts.value("07"), *k.stored) << k.typed;
    }
    // Risks follow the typed amount (7 passed on from 07): total kept 1293.
    EXPECT_EQ(d.cell("07")->lbl_amount->text(), QStringLiteral("¥293"));
    // A typed amount changes the risk of every number and not just its own, since the kept total
    // enters each of them. Here 300 - 7 + 1000 = 1293 is the total.
    EXPECT_EQ(d.cell("08")->lbl_risk->text(), QStringLiteral("-38707"));  // 1293 - 1000*40
    EXPECT_EQ(d.cell("07")->lbl_risk->text(), QStringLiteral("-10427"));  // 1293 - 293*40
    EXPECT_EQ(d.grid_order(), (QStringList{"08", "07"})) << "typing never re-sorts";
    // A burst of edits: each one handled at once, the last one stands.
    box->clear();
    QTest::keyClicks(d.cell("08")->input_report, QStringLiteral("123"));
    // Checked without running the event loop, so the third keystroke must already have been
    // processed when keyClicks returns. Number 07 is absent from the text on the next line because
    // clearing its box removed its amount.
    EXPECT_EQ(d.dlg->_manual_amounts.value("08"), 123.0);
    EXPECT_EQ(d.dlg->text_report->toPlainText(), QStringLiteral("澳门 08各123"));
    // A typed amount survives a change of the sort.
    d.dlg->_toggle_sort(QStringLiteral("number"));
    EXPECT_EQ(d.grid_order(), (QStringList{"07", "08"}));
    EXPECT_EQ(d.cell("08")->input_report->text(), QStringLiteral("123"));
    EXPECT_EQ(d.dlg->_manual_amounts.value("08"), 123.0);
    EXPECT_TRUE(d.cell("08")->_changed);
}

TEST(ReportManual, SortTableWithTies) {
    QWidget host;
    RiskReportDialog d(&host, nullptr, nullptr, [] { return RiskReportDialog::Scope{std::nullopt, true}; });
    d._preview_rows = Json::array();
    // 09 and 03 tie at -5, 20 and 02 at 7, in that order.
    for (auto [n, r] : std::initializer_list<std::pair<const char*, double>>{{"09", -5}, {"20", 7}, {"03", -5}, {"02", 7}, {"15", 0}})
        d._preview_rows.push_back(Json{{"number", n}, {"original_amount", 10}, {"amount", 10}, {"risk_value", r}});
    // Reads the order from the layout and not from the rows. Five cells fit into the first row of
    // seven columns, so row 0 is enough.
    auto order = [&] {
        QStringList out;
        for (int i = 0; i < 5; ++i) out << qobject_cast<_ReportCell*>(d._grid->itemAtPosition(0, i)->widget())->number;
        return out;
    };
    d._render_grid();
    // Ties keep the order in which the rows came: 09 before 03 at -5, 20 before 02 at 7.
    EXPECT_EQ(order(), (QStringList{"09", "03", "15", "20", "02"}));
    const struct {
        const char* field;
        const char* num_text;
        const char* risk_text;
        QStringList order;
    } steps[] = {
        {"number", "号码↑", "风险", {"02", "03", "09", "15", "20"}},
        {"number", "号码↓", "风险", {"20", "15", "09", "03", "02"}},
        {"risk", "号码", "风险↓", {"20", "02", "15", "09", "03"}},
        {"risk", "号码", "风险↑", {"09", "03", "15", "20", "02"}},
    };
    // Falling risk is not the rising list reversed: that would give 02, 20, 15, 03, 09, but the
    // expected order keeps 20 before 02 and 09 before 03, so the sort must be stable in both
    // directions. The button that is not sorting loses its arrow.
    for (const auto& s : steps) {
        (QString::fromLatin1(s.field) == "number" ? d.btn_sort_num : d.btn_sort_risk)->click();
        EXPECT_EQ(d.btn_sort_num->text(), QString::fromUtf8(s.num_text));
        EXPECT_EQ(d.btn_sort_risk->text(), QString::fromUtf8(s.risk_text));
        EXPECT_EQ(order(), s.order) << s.field << " " << s.risk_text;
    }
    // With no rows a sort button changes the texts and leaves the grid.
    d._preview_rows = Json::array();
    d.btn_sort_num->click();
    EXPECT_EQ(d.btn_sort_num->text(), QStringLiteral("号码↑"));
    // The order is still that of the last step. A render with no rows would otherwise clear the
    // layout, and itemAtPosition would have nothing to return.
    EXPECT_EQ(order(), (QStringList{"09", "03", "15", "20", "02"}));
}

TEST(ReportManual, PlaceholdersAreReused) {
    QWidget host;
    RiskReportDialog d(&host, nullptr, nullptr, [] { return RiskReportDialog::Scope{std::nullopt, true}; });
    auto rows = [](int count) {
        Json out = Json::array();
        for (int n = 1; n <= count; ++n)
            out.push_back(Json{{"number", QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')).toStdString()},
                               {"amount", n},
                               {"risk_value", 0}});
        return out;
    };
    // Whatever sits in the layout and is not a cell counts as a placeholder. They fill the grid up
    // to 49 places, so 10 rows leave 39 and 5 rows leave 44.
    auto placeholders = [&] {
        QList<QWidget*> out;
        for (int i = 0; i < d._grid->count(); ++i) {
            QWidget* w = d._grid->itemAt(i)->widget();
            if (w && !qobject_cast<_ReportCell*>(w)) out << w;
        }
        return out;
    };
    d._preview_rows = rows(10);
    d._render_grid();
    const QList<QWidget*> first = placeholders();
    ASSERT_EQ(first.size(), 39);
    EXPECT_EQ(first[0]->maximumHeight(), 38);
    // Places are filled row by row with seven columns: the tenth cell has index 9, which is row 1,
    // column 2, and the first placeholder follows directly. All risks are 0 here, so the sort
    // leaves the numbers in arrival order.
    EXPECT_EQ(d._grid->itemAtPosition(1, 2)->widget(), d._cells.value("10"));
    EXPECT_EQ(d._grid->itemAtPosition(1, 3)->widget(), first[0]);
    d._preview_rows = rows(49);
    d._render_grid();
    EXPECT_TRUE(placeholders().isEmpty());
    // The surplus boxes have left the layout but are deleted through the event loop, so this
    // pointer is still valid now. QPointer turns null on destruction, and sending the deferred
    // deletions explicitly makes that happen within the test.
    QPointer<QWidget> gone = first[0];
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull()) << "surplus boxes deleted later";
    d._preview_rows = rows(10);
    d._render_grid();
    const QList<QWidget*> again = placeholders();
    ASSERT_EQ(again.size(), 39);
    d._preview_rows = rows(5);
    d._render_grid();
    const QList<QWidget*> five = placeholders();
    ASSERT_EQ(five.size(), 44);
    // The 39 existing boxes come back in the same places, and only the 5 missing ones are made
    // anew.
    for (int i = 0; i < 39; ++i) EXPECT_EQ(five[i], again[i]) << "reused in order";
    // Rendering must leave repainting switched on, or the panel would appear frozen.
    EXPECT_TRUE(d.updatesEnabled());
}

// ---------------- report text and submission ----------------

TEST(ReportSubmit, TextInNumberOrderAndTheGeneralFormat) {
    ReportDouble d;
    d.risk.seed_stake(5, "香港", "01", 2000000);
    d.risk.seed_stake(5, "香港", "07", 500);
    d.dlg->_rb_hk->setChecked(true);
    ASSERT_TRUE(d.open());
    const struct {
        std::vector<std::pair<const char*, const char*>> typed;
        const char* text;
    } cases[] = {
        {{{"07", "100"}, {"01", "50.5"}}, "香港 01各50.5 07各100"},
        {{{"01", "50.5"}, {"07", "100"}}, "香港 01各50.5 07各100"},
        {{{"01", "1234567.5"}, {"07", "0.1"}}, "香港 01各1.23457e+06 07各0.1"},
    };
    for (const auto& k : cases) {
        // Both boxes are emptied before each case, because amounts are held until cleared and the
        // previous case would otherwise show in the text.
        for (const char* n : {"01", "07"}) d.cell(n)->input_report->clear();
        for (const auto& [n, v] : k.typed) QTest::keyClicks(d.cell(n)->input_report, QString::fromUtf8(v));
        // The first two cases type the same amounts in opposite order and expect one text, so the
        // order comes from the numbers. The third shows the six-digit format: 1234567.5 becomes
        // 1.23457e+06.
        EXPECT_EQ(d.dlg->text_report->toPlainText(), QString::fromUtf8(k.text));
        ASSERT_EQ(d.dlg->_current_report_items.size(), 2u);
        EXPECT_EQ(d.dlg->_current_report_items[0]["number"], "01");
        EXPECT_EQ(d.dlg->_current_report_items[1]["number"], "07");
    }
    const QString summary = d.dlg->summary->text();
    EXPECT_TRUE(summary.startsWith(QStringLiteral("<p><b>手动上报统计：</b></p>")));
    // The sum is formed from the exact amounts, 1234567.5 + 0.1, and not from the shortened
    // figures in the report text.
    EXPECT_TRUE(summary.contains(QStringLiteral(">¥1234567.60</span>"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral(">香港</span>")));
    EXPECT_TRUE(summary.contains(QStringLiteral(">3%</span>")));
    // Submitted: the order text carries six digits, the line the exact amount.
    d.dlg->combo_supplier->setCurrentIndex(1);
    ModalAnswers yes;
    QTest::mouseClick(d.dlg->btn_submit, Qt::LeftButton);
    ASSERT_EQ(yes.asked.size(), 1);
    EXPECT_TRUE(yes.asked[0].contains(QStringLiteral("确认将香港 2 个号码的风险数据下单到选择的上家吗？")))
        << yes.asked[0].toStdString();
    // Seen right after the click, while the request is still under way. The disabled button keeps
    // a second click from sending the same report again.
    EXPECT_EQ(d.dlg->btn_submit->text(), QStringLiteral("上报中…"));
    EXPECT_FALSE(d.dlg->btn_submit->isEnabled());
    ASSERT_TRUE(pump_until([&] { return d.successes == 1; }));
    const auto orders = d.orders.orders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].customer_id, d.supplier_b);
    EXPECT_EQ(orders[0].bet_content, "香港 01各1.23457e+06 07各0.1");
    // The order has the amount in two forms. The readable text is shortened to six digits, so the
    // exact value has to travel in the parsed line.
    EXPECT_EQ(orders[0].parsed_data[0]["amount"].get<double>(), 1234567.5);
    EXPECT_EQ(orders[0].parsed_data[0]["bet_type"], "特码");
    EXPECT_FALSE(orders[0].idempotency_key.empty());
    EXPECT_FALSE(d.dlg->isVisible());
    EXPECT_EQ(active_tip_text(),
              QStringLiteral("上报成功|下单上家：上家乙\n上报号码数：2\n上报金额：¥1234567.60"));
    EXPECT_EQ(d.dlg->btn_submit->text(), QStringLiteral("确认上报"));
}

// Suppliers beyond the first the picker offers are found by its search (on
// all of them), Enter takes the first match, whether the search has answered
// or not, and one chosen so stays choosable when the search is cleared: the
// report goes to it.
TEST(ReportSubmit, ASupplierBeyondTheOfferedIsFoundBySearchAndReportedTo) {
    ReportDouble d;
    // Listed newest first: 上家甲 and 上家乙 come after these 1,500.
    std::set<long long> suppliers = {d.supplier_a, d.supplier_b};
    for (int i = 0; i < 1500; ++i) suppliers.insert(d.customers.seed("远方上家" + std::to_string(i), "supplier"));
    // The double now knows 1,502 suppliers: the 1,500 seeded here and the two it had from the
    // start.
    d.risk.set_suppliers(suppliers);
    d.risk.seed_stake(5, "香港", "07", 500);
    d.dlg->_rb_hk->setChecked(true);
    ASSERT_TRUE(d.open());
    QComboBox* box = d.dlg->combo_supplier;
    QLineEdit* search = d.dlg->edit_supplier_search;
    // The box offers a limited number of suppliers, plus the guidance entry. The 502 reported as
    // not shown are what remains of 1,502, which puts the limit at 1,000.
    ASSERT_EQ(box->count(), int(risk_report::SUPPLIERS_OFFERED) + 1);
    EXPECT_EQ(box->findData(qlonglong(d.supplier_b)), -1) << "beyond the entries offered";
    EXPECT_EQ(d.dlg->_supplier_rest->text(), QStringLiteral("另有 502 项未显示"));
    EXPECT_EQ(search->placeholderText(), QStringLiteral("搜索姓名"));
    ModalAnswers yes;
    search->setFocus();

    // The search answered, then Enter.
    search->insert(QStringLiteral("上家乙"));  // as typed: textChanged
    // The count alone could be that of an intermediate list, so the wait also asks for the search
    // to have finished: the guidance entry and the single match.
    ASSERT_TRUE(pump_until([&] { return box->count() == 2 && !d.dlg->_supplier_searches.loading(); }));
    EXPECT_EQ(box->itemText(1), QStringLiteral("上家乙"));
    EXPECT_TRUE(d.dlg->_supplier_rest->isHidden());
    // The match is offered but not selected, so an operator who only looks up a name does not
    // change the supplier the report would go to.
    EXPECT_EQ(box->currentIndex(), 0) << "typing chooses nobody";
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_EQ(box->currentData().toLongLong(), d.supplier_b);
    EXPECT_TRUE(yes.asked.isEmpty()) << "Enter in the search presses no button";

    // Enter at once, before the new search answered: its first match is taken when it does.
    search->clear();
    search->insert(QStringLiteral(" 上家甲"));
    // At this moment the box still reflects an earlier search. Enter must not take its first entry
    // but wait for the answer to the new text; the leading space also has to be ignored in
    // matching.
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_TRUE(pump_until([&] { return box->currentData().toLongLong() == d.supplier_a; }));
    // The match, and after it the supplier chosen when the search was made.
    EXPECT_EQ(box->currentIndex(), 1);
    // The guidance entry, the match, and supplier b, who does not match the text but was selected
    // when the search began and therefore remains available.
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemData(2).toLongLong(), d.supplier_b);

    // The search cleared: the first entries again, the one chosen after them and still chosen.
    search->clear();
    ASSERT_TRUE(pump_until([&] { return box->count() == int(risk_report::SUPPLIERS_OFFERED) + 2; }));
    EXPECT_EQ(box->currentIndex(), box->count() - 1);
    EXPECT_EQ(box->currentData().toLongLong(), d.supplier_a);
    // Of 1,502 suppliers, 1,000 are offered and one more is appended because it is selected: 1502
    // - 1000 - 1 = 501.
    EXPECT_EQ(d.dlg->_supplier_rest->text(), QStringLiteral("另有 501 项未显示")) << "the one chosen is not counted";

    // A search that holds many: the first matches, the rest counted.
    search->insert(QStringLiteral("远方上家1"));
    ASSERT_TRUE(pump_until([&] { return box->count() > 2 && box->itemText(1).startsWith(QStringLiteral("远方上家1")); }));
    // The unfiltered list also begins with 远方上家1499, so the wait before this one cannot tell it
    // from the result of the search. Waiting for the search to finish is what makes the counts
    // below dependable.
    ASSERT_TRUE(pump_until([&] { return !d.dlg->_supplier_searches.loading(); }));
    // 1, 10-19, 100-199, 1000-1499: 611 names, newest first, and the one chosen after them.
    EXPECT_EQ(box->count(), 611 + 2);
    EXPECT_EQ(box->itemText(1), QStringLiteral("远方上家1499"));
    EXPECT_EQ(box->currentData().toLongLong(), d.supplier_a);
    // All 611 matches fit below the limit of 1,000, so no remainder is announced.
    EXPECT_TRUE(d.dlg->_supplier_rest->isHidden());
    search->clear();
    ASSERT_TRUE(pump_until([&] { return box->count() == int(risk_report::SUPPLIERS_OFFERED) + 2; }));

    // The report goes to the supplier found, over HTTP to the double.
    QTest::keyClicks(d.cell("07")->input_report, QStringLiteral("100"));
    QTest::mouseClick(d.dlg->btn_submit, Qt::LeftButton);
    ASSERT_EQ(yes.asked.size(), 1);
    ASSERT_TRUE(pump_until([&] { return d.successes == 1; }));
    const auto orders = d.orders.orders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].customer_id, d.supplier_a);
    EXPECT_EQ(orders[0].bet_content, "香港 07各100");
    EXPECT_EQ(active_tip_text(), QStringLiteral("上报成功|下单上家：上家甲\n上报号码数：1\n上报金额：¥100.00"));
}

// The search reads names as the entries show them whole: trimmed, either
// case, a name cut in the box found by its end, the list's order kept.
TEST(ReportPanel, SupplierSearchOverTheWholeList) {
    Json list = Json::array();
    for (int i = 0; i < 2500; ++i) list.push_back(Json{{"id", i + 1}, {"name", "上家" + std::to_string(i)}});
    list[7]["name"] = " Alpha 上家 ";
    list[2400]["name"] = std::string(300, 'x') + "尾巴";
    const risk_report::SupplierListPtr all = risk_report::_supplier_list(list);
    ASSERT_EQ(all->choices.size(), 2500u);
    // Ids are mapped to positions in the list: id 2401 was given to index 2400. The results of a
    // search are such positions too, not ids.
    EXPECT_EQ(all->positions.at(2401), 2400u);
    const struct {
        const char* name;
        const char* query;
        std::vector<std::size_t> first;
        std::size_t shown, rest;
    } cases[] = {
        {"blank: the list's first entries", "  ", {0, 1, 2}, risk_report::SUPPLIERS_OFFERED, 1500},
        {"case folded and trimmed", " alpha ", {7}, 1, 0},
        {"a cut name by its end", "尾巴", {2400}, 1, 0},
        {"many matches: the first offered, the rest counted", "上家", {0, 1, 2}, risk_report::SUPPLIERS_OFFERED, 1499},
        {"none", "无此人", {}, 0, 0},
    };
    for (const auto& c : cases) {
        const risk_report::SupplierChoices found = risk_report::_search_suppliers(all, QString::fromUtf8(c.query));
        ASSERT_EQ(found.shown.size(), c.shown) << c.name;
        // Only the leading positions are listed in the table; the sizes before and after cover the
        // remainder. For 上家 there are 2,499 matches, as the entry with the cut name lacks it, so
        // 1,000 are shown and 1,499 counted.
        for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(found.shown[i], c.first[i]) << c.name;
        EXPECT_EQ(found.rest, c.rest) << c.name;
    }
    // The name in the box is cut to the cell limit plus at most one character, while the tooltip
    // holds it whole. The search for 尾巴 above therefore succeeds only because it reads the full
    // name and not the shortened one.
    EXPECT_LE(all->choices[2400].name.size(), reply_bounds::CELL_CHARS + 1);
    EXPECT_EQ(plain_tool_tip::plain_of(all->choices[2400].tip), QString(300, QLatin1Char('x')) + QStringLiteral("尾巴"));
}

TEST(ReportSubmit, ChecksBeforeSendingAndCopy) {
    ReportDouble d;
    d.risk.seed_stake(5, "澳门", "07", 500);
    ASSERT_TRUE(d.open());
    d.dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(d.dlg));
    // Neither a report nor a supplier exists yet, and the missing report is named first. Once an
    // amount is typed, the same call asks for the supplier and puts the focus on the box.
    d.dlg->_submit();
    EXPECT_TRUE(active_tip_text().startsWith(QStringLiteral("提示|没有上报数据！\n\n请按以下步骤操作：\n1. ")));
    QTest::keyClicks(d.cell("07")->input_report, QStringLiteral("40"));
    d.dlg->_submit();
    EXPECT_EQ(active_tip_text(), QStringLiteral("提示|请选择上家"));
    EXPECT_TRUE(d.dlg->combo_supplier->hasFocus());
    {
        // The prepared answer is limited to this block, so the refusal applies to this one
        // confirmation only.
        ModalAnswers no(QStringLiteral("取消"));
        d.dlg->combo_supplier->setCurrentIndex(2);
        d.dlg->_submit();
        EXPECT_EQ(no.asked.size(), 1);
    }
    // Gives an order sent in spite of the refusal time to arrive; checked at once, the count would
    // be 0 either way.
    pump_for(50ms);
    EXPECT_EQ(d.orders.order_count(), 0u);
    EXPECT_EQ(d.dlg->btn_submit->text(), QStringLiteral("确认上报"));
    // A known text in the clipboard beforehand makes sure the copied report was put there by this
    // click and not by an earlier test.
    QApplication::clipboard()->setText(QStringLiteral("old"));
    QTest::mouseClick(d.dlg->btn_copy, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("澳门 07各40"));
    EXPECT_EQ(active_tip_text(), QStringLiteral("已复制|上报数据已复制到剪贴板"));
}

TEST(ReportSubmit, ARefusedOrderKeepsEverything) {
    ReportDouble d;
    d.risk.seed_stake(5, "澳门", "07", 500);
    ASSERT_TRUE(d.open());
    QTest::keyClicks(d.cell("07")->input_report, QStringLiteral("40"));
    d.dlg->combo_supplier->setCurrentIndex(1);
    d.server.reply("POST", "bets.php", testdouble::Reply::fail("上家额度不足"));
    ModalAnswers yes;
    d.dlg->_submit();
    ASSERT_TRUE(d.wait_idle());
    EXPECT_EQ(active_tip_text(), QStringLiteral("上报失败|上家额度不足"));
    EXPECT_EQ(d.dlg->btn_submit->text(), QStringLiteral("确认上报"));
    EXPECT_TRUE(d.dlg->btn_submit->isEnabled());
    EXPECT_TRUE(d.dlg->isVisible());
    // A refused order changes nothing on the panel: amounts, text and button are as before, so the
    // operator can choose another supplier and send again without retyping.
    EXPECT_EQ(d.dlg->_manual_amounts.value("07"), 40.0);
    EXPECT_EQ(d.dlg->text_report->toPlainText(), QStringLiteral("澳门 07各40"));
    EXPECT_EQ(d.successes, 0);
}

// The report is a direct order to the supplier, read as every direct write:
// sent without its endpoint's answer (a reply lost after booking, a
// gateway's page) it is "上报结果未知" with what to check, no page text, and
// stays until closed; only the endpoint's own refusal is "上报失败" with its
// words. The key is kept: the same report sent again is held once.
TEST(ReportSubmit, AReportWithoutItsEndpointsAnswerIsUnknownAndSentAgainIsHeldOnce) {
    enum class Ending { LostAfterBooking, GatewayPage, Refused };
    const struct {
        const char* what;
        Ending ending;
    } rows[] = {
        {"a reply lost after booking", Ending::LostAfterBooking},
        {"a 502 page, nothing booked", Ending::GatewayPage},
        {"the endpoint's own refusal", Ending::Refused},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ReportDouble d;
        d.risk.seed_stake(5, "澳门", "07", 500);
        ASSERT_TRUE(d.open());
        QTest::keyClicks(d.cell("07")->input_report, QStringLiteral("40"));
        d.dlg->combo_supplier->setCurrentIndex(1);
        // The normal booking handler is set aside, since two of the endings replace it, and is put
        // back before the second attempt.
        const testdouble::Handler book = d.server.handler("POST", "bets.php");
        // The order is stored but its reply does not arrive. From the panel this looks like the
        // gateway page, where nothing was stored, and for that reason both must lead to the same
        // message.
        if (r.ending == Ending::LostAfterBooking) d.orders.lose_replies_after_booking(1);
        if (r.ending == Ending::GatewayPage)
            d.server.reply("POST", "bets.php", testdouble::Reply::raw(502, "<html>Bad Gateway</html>", "text/html"));
        if (r.ending == Ending::Refused) d.server.reply("POST", "bets.php", testdouble::Reply::fail("上家额度不足"));
        ModalAnswers yes;
        d.dlg->_submit();
        ASSERT_TRUE(d.wait_idle());
        d.server.on("POST", "bets.php", book);
        const QString tip = active_tip_text();
        // Pictures are written only when the directory is set in the environment; the checks do
        // not depend on it.
        if (const QString shots = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
            !shots.isEmpty() && r.ending != Ending::Refused && shown_tip()) {
            // The tip over the panel, as the clerk sees them.
            QPixmap shot = d.dlg->grab();
            QPainter p(&shot);
            // The tip is placed by its screen position relative to the panel, so the combined
            // picture shows it where it appeared.
            const QPoint at = shown_tip()->frameGeometry().topLeft() - d.dlg->frameGeometry().topLeft();
            p.drawPixmap(at, shown_tip()->grab());
            // The painter must be finished with the pixmap before it is saved.
            p.end();
            shot.save(shots + QStringLiteral("/risk_report_outcome_unknown_%1.png").arg(static_cast<int>(r.ending)));
        }
        // The body of a gateway page is not meant for the clerk and may not reach the tip in any
        // of the endings.
        EXPECT_FALSE(tip.contains(QStringLiteral("<html>"))) << tip.toStdString();
        EXPECT_FALSE(tip.contains(QStringLiteral("Bad Gateway"))) << tip.toStdString();
        if (r.ending == Ending::Refused) {
            EXPECT_EQ(tip, QStringLiteral("上报失败|上家额度不足"));
            EXPECT_EQ(d.orders.order_count(), 0u);
        } else {
            EXPECT_EQ(tip, QStringLiteral("上报结果未知|没有收到服务器对这次上报的答复。订单可能已下到上家："
                                          "请先在「记录」页核对该上家的订单；原样再次上报不会重复下单。"));
            // It stays until the clerk closes it, whatever tip comes after.
            FloatingTip* stays = app_message::current_outcome(QStringLiteral("上报结果未知"));
            ASSERT_TRUE(stays);
            // Without a timer the tip cannot close by itself. The warning raised next checks the
            // other way it might vanish, being replaced by a later tip.
            EXPECT_EQ(stays->_timer, nullptr);
            app_message::warning(d.dlg, QStringLiteral("加载失败"), QStringLiteral("网络请求失败"));
            EXPECT_TRUE(stays->isVisible());
            FloatingTip::_active->hide();
            // The message is the same for both endings although the server's state differs: one
            // order held after the lost reply, none after the gateway page. That difference is why
            // the text asks the clerk to look at the orders first.
            EXPECT_EQ(d.orders.order_count(), r.ending == Ending::LostAfterBooking ? 1u : 0u);
        }
        EXPECT_TRUE(d.dlg->isVisible());
        EXPECT_EQ(d.dlg->btn_submit->text(), QStringLiteral("确认上报"));
        EXPECT_EQ(d.successes, 0);

        // The operator presses "确认上报" again: held once.
        hide_tip();
        d.dlg->_submit();
        ASSERT_TRUE(pump_until([&] { return d.successes == 1; }));
        // One order in every case. After the lost reply the second attempt carries the key already
        // used, so the double counts it as a duplicate and still answers with success; in the
        // other two cases the second attempt is the first to be booked.
        EXPECT_EQ(d.orders.order_count(), 1u);
        EXPECT_EQ(d.orders.duplicate_count(), r.ending == Ending::LostAfterBooking ? 1 : 0);
        if (r.ending != Ending::LostAfterBooking) continue;
        // A new report afterwards gets a key of its own.
        ASSERT_TRUE(d.open());
        QTest::keyClicks(d.cell("07")->input_report, QStringLiteral("40"));
        d.dlg->combo_supplier->setCurrentIndex(1);
        d.dlg->_submit();
        ASSERT_TRUE(pump_until([&] { return d.successes == 2; }));
        ASSERT_EQ(d.orders.order_count(), 2u);
        // The content and the supplier are the same as before, but the earlier report was
        // completed. A key kept beyond that would make this separate order count as a repetition
        // and it would be lost.
        EXPECT_NE(d.orders.orders()[0].idempotency_key, d.orders.orders()[1].idempotency_key);
    }
}

// ---------------- keys ----------------

TEST(ReportKeys, ReturnOverTheFocusedWidget) {
    ReportDouble d;
    StaleCacheClock clock;
    d.risk.seed_stake(5, "澳门", "07", 500);
    ASSERT_TRUE(d.open());
    QTest::keyClicks(d.cell("07")->input_report, QStringLiteral("40"));
    d.dlg->combo_supplier->setCurrentIndex(1);
    d.dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(d.dlg));
    struct Case {
        const char* name;
        QWidget* focus;
        std::function<bool()> clicked;
    };
    int sort_clicks = 0, copy_clicks = 0, calc_clicks = 0, submit_clicks = 0, close_clicks = 0;
    QObject::connect(d.dlg->btn_sort_num, &QPushButton::clicked, [&] { ++sort_clicks; });
    QObject::connect(d.dlg->btn_copy, &QPushButton::clicked, [&] { ++copy_clicks; });
    QObject::connect(d.dlg->btn_calc, &QPushButton::clicked, [&] { ++calc_clicks; });
    QObject::connect(d.dlg->btn_submit, &QPushButton::clicked, [&] { ++submit_clicks; });
    QObject::connect(d.dlg->btn_close, &QPushButton::clicked, [&] { ++close_clicks; });
    QObject::connect(d.dlg->btn_footer_close, &QPushButton::clicked, [&] { ++close_clicks; });
    const struct {
        const char* name;
        QWidget* focus;
        int* counter;
        bool clicked;
    } cases[] = {
        {"cell input swallows it", d.cell("07")->input_report, nullptr, false},
        {"number sort button", d.dlg->btn_sort_num, &sort_clicks, true},
        {"copy button", d.dlg->btn_copy, &copy_clicks, true},
        // Every button does what it says when it has the focus, and no other button acts.
        {"calculate button", d.dlg->btn_calc, &calc_clicks, true},
        {"close button", d.dlg->btn_close, &close_clicks, true},
        {"footer close button", d.dlg->btn_footer_close, &close_clicks, true},
    };
    // The sum over all buttons reveals a press that also reached some other button, which the
    // counter of the focused one alone would miss.
    auto total = [&] { return sort_clicks + copy_clicks + calc_clicks + submit_clicks + close_clicks; };
    // The order of the table matters. Closing forgets the typed amount and hides the report with
    // its copy button, so the two close buttons come last; the widgets themselves survive hiding,
    // so their pointers stay usable after reopening.
    for (const auto& k : cases) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            if (!d.dlg->isVisible()) ASSERT_TRUE(d.open());
            const int before = k.counter ? *k.counter : 0;
            const int all_before = total();
            const int requests = d.risk.risk_requests();
            hide_tip();
            d.dlg->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(d.dlg));
            k.focus->setFocus();
            // (A panel shown again after a close may take a moment to give the focus; the key goes to the button.)
            if (k.counter != &close_clicks) ASSERT_TRUE(k.focus->hasFocus()) << k.name;
            // Keypad Enter is a key code of its own and carries the keypad modifier, as a real key
            // press would, so both keys have to be handled.
            QTest::keyClick(k.focus, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            if (k.counter) EXPECT_EQ(*k.counter - before, k.clicked ? 1 : 0) << k.name;
            EXPECT_EQ(total() - all_before, k.clicked ? 1 : 0) << k.name;
            if (k.counter != &close_clicks) EXPECT_TRUE(d.dlg->isVisible()) << k.name;
            // Apart from the calculate button, no focused widget may cause a risk request. In
            // particular, Return in a number cell must not start a calculation that would replace
            // the amounts typed there.
            if (k.counter != &calc_clicks) EXPECT_EQ(d.risk.risk_requests(), requests) << k.name;
            ASSERT_TRUE(d.wait_idle());
        }
    }
    EXPECT_EQ(submit_clicks, 0);
    EXPECT_EQ(d.orders.order_count(), 0u);
    // The lottery buttons are clicked by Return too.
    if (!d.dlg->isVisible()) ASSERT_TRUE(d.open());
    d.dlg->_rb_hk->setFocus();
    QTest::keyClick(d.dlg->_rb_hk, Qt::Key_Return);
    EXPECT_TRUE(d.dlg->_rb_hk->isChecked());
    ASSERT_TRUE(d.wait_idle());
    // Return and keypad Enter in the ceiling box each reach the calculation twice.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        d.dlg->edit_limit->setText(QStringLiteral("100"));
        d.dlg->edit_limit->setFocus();
        const int requests = d.risk.risk_requests();
        QTest::keyClick(d.dlg->edit_limit, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        ASSERT_TRUE(d.wait_idle());
        // Both keys count the same, although the text is unchanged in the second round. What
        // matters for the result is that the second of the two calculations can be applied on top
        // of the first, as ReturnTwiceWhileRunningLeavesOneConsistentResult checks.
        EXPECT_EQ(d.risk.risk_requests() - requests, 2);
    }
}

TEST(ReportLook, WhatIsShownAfterAFailedSwitchABackSwitchAndAnEmptyReply) {
    const QString dir = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
    // This test produces pictures for the eye and has few checks of its own, so it is skipped
    // unless a directory is given. The directory must exist already, because saving a picture does
    // not create it and then fails.
    if (dir.isEmpty()) GTEST_SKIP() << "set TALLIMER_SCREENSHOT_DIR to write the pictures";
    styles::setup_app_font();
    ReportDouble d;
    StaleCacheClock clock;
    d.risk.seed_stake(5, "澳门", "07", 1500);
    d.risk.seed_stake(5, "澳门", "08", 600);
    d.risk.seed_stake(5, "香港", "09", 900);
    ASSERT_TRUE(d.open());
    auto shot = [&](const char* name) {
        // Pending layout and paint events are handled first, so the picture shows the state after
        // the last step and not the one before it.
        QApplication::processEvents();
        const QString file = dir + QStringLiteral("/") + QString::fromLatin1(name);
        EXPECT_TRUE(d.dlg->grab().save(file)) << file.toStdString();
    };
    QTest::keyClicks(d.cell("07")->input_report, QStringLiteral("100"));
    shot("risk_report_held_macau.png");
    d.risk.refuse_next_risk(1);
    QTest::mouseClick(d.dlg->_rb_hk, Qt::LeftButton);
    ASSERT_TRUE(d.wait_idle());
    // The failure tip is removed so that it cannot cover the emptied panel or linger into the next
    // pictures.
    hide_tip();
    shot("risk_report_failed_switch.png");
    QTest::mouseClick(d.dlg->_rb_mo, Qt::LeftButton);
    ASSERT_TRUE(d.wait_idle());
    shot("risk_report_back_to_macau.png");
    // From here the double has no stakes for the scope, which gives the last picture: an empty
    // grid under a title that still names the lottery.
    d.scope = {424242, false};
    d.dlg->_load_current_risk();
    ASSERT_TRUE(d.wait_idle());
    shot("risk_report_empty_reply.png");
}

}  // namespace
