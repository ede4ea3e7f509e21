// The rules every screen keeps, each checked as one table over the screens it
// applies to: Enter presses the focused button, and only that one; a button
// that starts a request ignores clicks while it runs; server and user text
// shows as typed, tool tips included; an empty list says so; a spin box shows
// its step buttons; a reply's "success" is read one way.
#include "tests/ui/test_customer_fixture.h"
#include "tests/ui/support_draw_actions.h"
#include "tests/ui/support_main_window.h"

#include "tests/support/fake_tutorials_model.h"
#include "tests/support/test_clock.h"

#include "ui/login/register_dialog.h"
#include "ui/order_table/order_table.h"
#include "ui/tabs/customers/customer_detail_dialog.h"
#include "ui/tabs/feedback/feedback_dialog.h"
#include "ui/tabs/reconcile/reconcile_tab.h"
#include "ui/tabs/risk/report_records_dialog.h"
#include "ui/tabs/risk/risk_monitor_dialog.h"
#include "ui/tabs/settlement/customer_settlement_dialog.h"
#include "ui/tabs/settlement/settlement_nav_floater.h"
#include "ui/tabs/tutorials/tutorial_dialog.h"
#include "ui/tabs/tutorials/tutorial_video.h"
#include "ui/widgets/keyword_chip_editor.h"
#include "ui/login/reset_registration_password_dialog.h"
#include "ui/panels/floating_panel.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/look/styles.h"
#include "ui/tabs/bet_popups/bet_detail_dialog.h"
#include "ui/tabs/bet_popups/bet_edit_dialog.h"
#include "ui/tabs/customers/add_customer_dialog.h"
#include "ui/tabs/customers/customer_bets_dialog.h"
#include "ui/tabs/customers/customer_odds_dialog.h"
#include "ui/tabs/customers/default_customer_odds_dialog.h"
#include "ui/tabs/customers/edit_customer_dialog.h"
#include "ui/tabs/operators/change_password_dialog.h"
#include "ui/tabs/operators/create_operator_dialog.h"
#include "ui/tabs/operators/operator_management_dialog.h"
#include "ui/tabs/operators/reset_operator_password_dialog.h"
#include "ui/tabs/operators/wipe_login_password_dialog.h"
#include "ui/tabs/records/undo_bet_dialog.h"
#include "ui/tabs/results/edit_draw_dialog.h"
#include "ui/tabs/risk/risk_report_dialog.h"
#include "ui/widgets/table_pager_bar.h"
#include "tests/support/fake_account_model.h"
#include "tests/support/fake_feedback_model.h"
#include "tests/support/fake_parse_model.h"
#include "tests/support/fake_results_model.h"
#include "services/bet_keywords.h"
#include "ui/tabs/bet_entry/bet_tab.h"
#include "ui/tabs/review/multi_segment_dialog.h"
#include "tests/support/fake_risk_model.h"
#include "ui/panels/floating_message.h"
#include "ui/update/update_dialog.h"
#include "app/api_env.h"
#include "tests/support/fake_system_config_model.h"
#include "ui/login/login_window.h"
#include "ui/tabs/sysconfig/system_config_tab.h"
#include "ui/tabs/operators/operator_management_dialog.h"
#include "ui/tabs/customers/customer_list_panel.h"
#include "ui/tabs/customers/customers_tab.h"
#include "ui/tabs/records/bets_tab.h"
#include "ui/tabs/records/records_today.h"
#include "ui/tabs/results/results_tab.h"
#include "ui/tabs/results/settlement_numbers_input.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QComboBox>
#include <QTextEdit>
#include <QTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QContextMenuEvent>
#include <QMediaPlayer>
#include <QTabBar>
#include <QTextDocumentFragment>
#include <QDateEdit>
#include <QAbstractSpinBox>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QDir>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QScreen>
#include <QToolTip>
#include <QSignalSpy>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <tuple>
#include <map>

using namespace testsupport;

namespace {

// The fixture of the table tests below. main_ is a shown 1200 by 800 window that the panels are
// opened over, and the names bets_, customers_, model_, orders_ and server_ used in the tests come
// from the base fixture. Being a member of this class, main_ is destroyed after TearDown() has run
// and before the members of the base class go.
class ScreenRules : public CustomerScreensTest {
protected:
    // The base fixture is set up first, and then the modal hook is set, so the hook in force when
    // a test body starts is this one. A test that puts its own hook in place sets this declining
    // one again before it ends.
    void SetUp() override {
        CustomerScreensTest::SetUp();
        main_.resize(1200, 800);
        main_.show();
        // Every question a click opens is declined.
        floating_message::set_modal_hook_for_tests([](QDialog* d) { d->reject(); });
    }
    // drain() runs before the base class takes its part down, so whatever a test left pending
    // still meets main_ and the base fixture's members.
    void TearDown() override {
        drain();
        CustomerScreensTest::TearDown();
    }
    QWidget main_;
};

// The panel's own buttons outside its tables, as shown now.
std::vector<QPushButton*> panel_buttons(FloatingPanel* panel) {
    std::vector<QPushButton*> out;
    for (QPushButton* b : panel->findChildren<QPushButton*>()) {
        // findChildren() also returns the buttons of child windows, such as another panel opened
        // over this one, so a button whose window() is not the panel is left out. Hidden and
        // disabled buttons go too, since a key press could not click them.
        if (b->window() != panel || !b->isVisible() || !b->isEnabled()) continue;
        bool in_view = false;
        // Walks from the button up to the panel. A button in a table cell has the table among its
        // ancestors (cell widget, viewport, table), so one item view on the way is enough to leave
        // it out. A button outside the tables meets none and is kept.
        for (QWidget* p = b->parentWidget(); p && p != panel; p = p->parentWidget())
            in_view = in_view || qobject_cast<QAbstractItemView*>(p);
        if (!in_view) out.push_back(b);
    }
    return out;
}

// One line of the panel table: the name goes into the failure trace, and open() makes a new panel
// on the main window it is given. Lambdas returning different panel types fit the same field,
// because std::function converts the derived pointer to FloatingPanel*.
struct PanelCase {
    const char* name;
    // Builds the panel (owned by the test) and opens it.
    std::function<FloatingPanel*(QWidget* main)> open;
};

// Each panel is opened in turn, and each of its own visible, enabled buttons is focused and sent
// Return. Signal spies on all buttons of the panel then have to show one click on the focused
// button and none on the others, so a default button that answers in place of the focused one is
// caught as well as a key that presses nothing.
TEST_F(ScreenRules, EnterOnAFocusedButtonPressesThatButtonOnlyOnEveryPanel) {
    // Local copies, because a lambda cannot capture a member by its own name, only through this.
    // The panels below take the copies by value.
    auto bets = bets_;
    auto customers = customers_;
    const std::vector<PanelCase> cases = {
        {"edit draw",
         [](QWidget* m) {
             auto* p = new EditDrawDialog(m);
             p->open_for_draw(7, QStringLiteral("澳门"), QStringLiteral("2026-12-16"),
                              {"01", "02", "03", "04", "05", "06", "07"});
             return p;
         }},
        {"add customer",
         [](QWidget* m) {
             auto* p = new AddCustomerDialog(m);
             p->open_for_type(QStringLiteral("buyer"));
             type_text(p->edit_name, QStringLiteral("张三"));
             return p;
         }},
        {"edit customer",
         [](QWidget* m) {
             auto* p = new EditCustomerDialog(m);
             p->open_for_customer(3, QStringLiteral("李四"), QString(), QStringLiteral("buyer"));
             return p;
         }},
        {"change password",
         [](QWidget* m) {
             auto* p = new ChangePasswordDialog(m);
             p->open_dialog();
             return p;
         }},
        {"wipe password",
         [](QWidget* m) {
             auto* p = new WipeLoginPasswordDialog(m);
             p->show();
             // show() and _apply_mode(false) put the panel into one mode directly. The
             // second-click table further down goes through open_dialog() instead and has to wait
             // for the buttons to appear.
             p->_apply_mode(false);
             return p;
         }},
        {"create operator",
         [](QWidget* m) {
             auto* p = new CreateOperatorDialog(m);
             p->open_dialog();
             return p;
         }},
        {"reset operator password",
         [](QWidget* m) {
             auto* p = new ResetOperatorPasswordDialog(m);
             p->open_for_user(5, QStringLiteral("op1"), false);
             return p;
         }},
        {"reset registration password",
         [](QWidget* m) {
             auto* p = new ResetRegistrationPasswordDialog(m);
             p->show();
             return p;
         }},
        {"today's orders",
         [bets](QWidget* m) {
             auto* p = new UndoBetDialog(m);
             p->open_for_customer(3, QStringLiteral("李四"), bets);
             p->show_centered(m);
             return p;
         }},
        {"customer bets",
         [bets, customers](QWidget* m) {
             auto* p = new CustomerBetsDialog(customers, bets, {}, m);
             p->open_for_customer(3, QStringLiteral("李四"));
             return p;
         }},
        {"customer odds",
         [customers](QWidget* m) {
             auto* p = new CustomerOddsDialog(customers, {}, m);
             p->open_single(3, QStringLiteral("李四"));
             return p;
         }},
        {"default odds",
         [customers](QWidget* m) {
             auto* p = new DefaultCustomerOddsDialog(customers, {}, m);
             p->open_dialog();
             return p;
         }},
        {"risk report",
         [bets, customers](QWidget* m) {
             auto* p = new RiskReportDialog(m, bets, customers, [] {
                 // The scope is a function and not a value: the dialog is handed the lambda and
                 // gets its Scope by calling it.
                 return RiskReportDialog::Scope{std::nullopt, true};
             });
             p->show();
             return p;
         }},
        {"bet detail",
         [](QWidget* m) {
             auto* p = new BetDetailDialog(m);
             p->show();
             return p;
         }},
        {"bet edit",
         [](QWidget* m) {
             auto* p = new BetEditDialog(m);
             p->show();
             return p;
         }},
    };
    for (const PanelCase& c : cases) {
        SCOPED_TRACE(c.name);
        // keep() takes the new panel over for the test and hands back a reference, so the plain
        // pointer used below stays good while the loop runs.
        FloatingPanel* panel = &keep(c.open(&main_));
        // The panel must be visible before its buttons are gathered: panel_buttons() drops
        // whatever is not shown, and a panel still hidden would give an empty list.
        ASSERT_TRUE(pump_until([&] { return panel->isVisible(); }));
        drain();
        // The list is taken once for the panel, while the state of each button is checked again in
        // its own round, since a press may have changed the panel in between.
        const std::vector<QPushButton*> buttons = panel_buttons(panel);
        // Without this check a panel that offers no button would run zero rounds and pass without
        // having tested anything.
        ASSERT_FALSE(buttons.empty());
        for (QPushButton* pressed : buttons) {
            // The button pressed in the round before may have closed the panel, as a cancel or
            // close button does. It is shown again so that the remaining buttons get their turn.
            if (!panel->isVisible()) panel->show();
            drain();
            // An earlier press may have hidden or disabled this button, for instance by switching
            // the panel's mode. It is then skipped, because a click count of 0 would say nothing
            // about the Enter key.
            if (!pressed->isVisible() || !pressed->isEnabled()) continue;
            // New spies in each round, so the counts start at 0. They cover more than the list
            // above: buttons inside tables are watched too, as Enter must not reach those either.
            // A QSignalSpy can be neither copied nor moved, hence the unique_ptr in the map.
            std::map<QPushButton*, std::unique_ptr<QSignalSpy>> spies;
            for (QPushButton* b : panel->findChildren<QPushButton*>())
                if (b->window() == panel) spies[b] = std::make_unique<QSignalSpy>(b, &QPushButton::clicked);
            // With autoDefault on, a QDialog makes a push button its default while the button has
            // the focus, and may choose one by itself when the focus is elsewhere. The rule is
            // that no button tried here takes part in that.
            EXPECT_FALSE(pressed->autoDefault()) << pressed->text().toStdString();
            pressed->setFocus();
            QTest::keyClick(pressed, Qt::Key_Return);
            // The expected count is 1 for the focused button and 0 for the rest. With the focus on
            // a cancel button, a default save button that also fired would show up here by its own
            // text.
            for (const auto& [b, spy] : spies)
                EXPECT_EQ(spy->count(), b == pressed ? 1 : 0) << "Enter on \"" << pressed->text().toStdString()
                                                              << "\" pressed \"" << b->text().toStdString() << "\"";
            drain();
        }
        // The panel is hidden before the next one opens, so two panels of the table are never up
        // together.
        panel->hide();
    }
}

// The panels whose rows, row buttons included, come with a reply after the
// panel showed: a row button clicked once (its question declined, its
// pop-up closed) never becomes the panel's Enter key, whenever it was made.
TEST_F(ScreenRules, EnterAfterARowButtonWasClickedPressesNoRowButtonOnEveryPanelWithLateRows) {
    // Two separate pins of the day: the records side takes a date, the customer bets dialog a
    // function that returns one. Both are set to the same day, so the orders seeded as today's are
    // listed, and both are cleared at the end of the test.
    records_today::set_today_for_tests(QDate(2026, 12, 16));
    customer_bets_dialog::set_today_for_tests([] { return QDate(2026, 12, 16); });
    // One stored bet line shared by the four orders. The test needs rows with buttons and not
    // sums, so it does not matter that the order texts name other numbers and amounts.
    const Json one = Json::array({{{"lottery_type", "澳门"}, {"bet_type", "特码"}, {"bet_data", "01"}, {"amount", 10},
                                   {"count", 1}, {"total", 10}}});
    // The buyer gets two orders and the supplier two, which gives each of the three panels exactly
    // two rows: row 0 has its button clicked, row 1 is where the user goes on and presses Enter.
    const long long buyer = model_.seed("甲");
    orders_.name_customer(buyer, "甲", "buyer");
    orders_.seed(buyer, "01各5", one);
    orders_.seed(buyer, "02各6", one);
    const long long supplier = model_.seed("上家乙", "supplier");
    orders_.name_customer(supplier, "上家乙", "supplier");
    orders_.seed(supplier, "澳门 03各7", one);
    orders_.seed(supplier, "澳门 04各8", one);
    // The risk double is given the orders double and, in the next call, the supplier's id. That
    // lets the supplier records panel list the supplier's two orders without a second set of data.
    testdouble::FakeRiskModel risk(server_, &orders_);
    risk.set_suppliers({supplier});

    // One panel whose rows arrive with a reply. table() picks the table out of the panel with a
    // static_cast, so it must be paired with the open() that makes that same type.
    struct LateRowsCase {
        const char* name;
        std::function<FloatingPanel*(QWidget*)> open;
        std::function<QTableWidget*(FloatingPanel*)> table;
        // The column that holds the row buttons, or -1 to search all columns. A value of 5 makes
        // row_buttons() look at column 5 alone.
        int action_column;
        std::vector<QString> clicked;  // the row buttons clicked, one per round
    };
    auto bets = bets_;
    auto customers = customers_;
    const std::vector<LateRowsCase> cases = {
        {"today's orders",
         [bets, buyer](QWidget* m) -> FloatingPanel* {
             auto* p = new UndoBetDialog(m);
             p->open_for_customer(buyer, QStringLiteral("甲"), bets);
             p->show_centered(m);
             return p;
         },
         [](FloatingPanel* p) { return static_cast<UndoBetDialog*>(p)->table; }, UndoBetDialog::_COL_ACTION,
         {QStringLiteral("×"), QStringLiteral("详"), QStringLiteral("改")}},
        {"customer bets of a day",
         [bets, customers, buyer](QWidget* m) -> FloatingPanel* {
             auto* p = new CustomerBetsDialog(customers, bets, {}, m);
             p->open_for_customer(buyer, QStringLiteral("甲"));
             return p;
         },
         [](FloatingPanel* p) { return static_cast<CustomerBetsDialog*>(p)->table; }, -1,
         {QStringLiteral("×"), QStringLiteral("详")}},
        {"supplier records",
         [bets](QWidget* m) -> FloatingPanel* {
             auto* p = new ReportRecordsDialog(m, bets);
             p->show_and_load();
             return p;
         },
         [](FloatingPanel* p) { return static_cast<ReportRecordsDialog*>(p)->table; }, 5, {QStringLiteral("删")}},
    };
    // Counts the questions asked, so that one raised by the Enter key can be told from the one
    // raised by the click. The hook still declines each question, so nothing is deleted and both
    // rows stay.
    int questions = 0;
    floating_message::set_modal_hook_for_tests([&](QDialog* d) {
        ++questions;
        d->reject();
    });
    // The row buttons of a row, found in whichever column holds them.
    auto row_buttons = [](QTableWidget* t, int row, int column) {
        std::vector<QPushButton*> out;
        for (int c = 0; c < t->columnCount(); ++c) {
            // A column of 0 or more narrows the search to that column; a negative one lets all
            // columns through.
            if (column >= 0 && c != column) continue;
            QWidget* cell = t->cellWidget(row, c);
            if (!cell) continue;
            // The cell widget is either the button itself, as in the supplier records, or a
            // container with several buttons in it. findChildren() does not return the widget it
            // is called on, so both forms have to be looked at.
            if (auto* b = qobject_cast<QPushButton*>(cell)) out.push_back(b);
            for (QPushButton* b : cell->findChildren<QPushButton*>()) out.push_back(b);
        }
        return out;
    };
    // Finds the button by its text each time it is needed, because a reply may have rebuilt the
    // rows since the last round. It gives nullptr when the row has no visible button of that text,
    // which the caller asserts on.
    auto button_of = [&](QTableWidget* t, int row, int column, const QString& text) -> QPushButton* {
        for (QPushButton* b : row_buttons(t, row, column))
            if (b->text() == text && b->isVisible()) return b;
        return nullptr;
    };
    for (const LateRowsCase& c : cases) {
        SCOPED_TRACE(c.name);
        FloatingPanel* panel = &keep(c.open(&main_));
        QTableWidget* table = c.table(panel);
        // Being visible is not enough here, as the rows come later than the panel. The wait ends
        // once both rows exist and both have buttons, so the buttons are certain to have been made
        // after the panel was shown.
        ASSERT_TRUE(pump_until([&] {
            return panel->isVisible() && table->rowCount() == 2 && !row_buttons(table, 0, c.action_column).empty() &&
                   !row_buttons(table, 1, c.action_column).empty();
        }));
        drain();
        // The default button the panel names for itself, or nullptr. It is noted before the first
        // row button is clicked and compared after each click, which shows whether a click moved
        // it.
        QPushButton* named_default = panel->default_button();
        for (const QString& text : c.clicked) {
            SCOPED_TRACE(text.toStdString());
            // Qt gives the keyboard focus to widgets of the active window only. A pop-up from the
            // round before may have taken the activation, so the panel gets it back before the
            // click.
            panel->activateWindow();
            ASSERT_TRUE(pump_until([&] { return panel->isActiveWindow(); }));
            QPushButton* row_button = button_of(table, 0, c.action_column, text);
            ASSERT_NE(row_button, nullptr);
            QTest::mouseClick(row_button, Qt::LeftButton);
            drain();
            // Whatever the click opened (a question is declined by the hook) goes.
            while (FloatingPanel* top = FloatingPanel::topmost_visible()) {
                // Pop-ups are hidden from the top down until the panel itself is on top or nothing
                // is visible. The panel must not be hidden here, since the Enter key is still to
                // be tried in it.
                if (top == panel) break;
                top->hide();
            }
            panel->activateWindow();
            ASSERT_TRUE(pump_until([&] { return panel->isActiveWindow(); }));
            // The spies are made after the row button was clicked, so that click is not counted,
            // and after any rebuild of the rows, so they sit on the buttons that exist now.
            std::map<QPushButton*, std::unique_ptr<QSignalSpy>> spies;
            for (QPushButton* b : panel->findChildren<QPushButton*>()) {
                if (b->window() != panel) continue;
                // A QDialog that has no explicit default may pick an auto-default button for Enter
                // when the focus is on some other widget. A row button made late would qualify if
                // its flag were on, which is why the flag is checked on each button and not just
                // on the clicked one.
                EXPECT_FALSE(b->autoDefault()) << "\"" << b->text().toStdString() << "\" is an implicit default";
                spies[b] = std::make_unique<QSignalSpy>(b, &QPushButton::clicked);
            }
            // Holds for both kinds of panel: one that names a default keeps it, and one that names
            // none still has none after the click.
            EXPECT_EQ(panel->default_button(), named_default);
            // Taken after the row button's own question was counted. If the × asked one question,
            // asked is 1, and the count has to be 1 still after Enter.
            const int asked = questions;
            // The user goes on to another row and presses Enter there.
            const QRect other = table->visualRect(table->model()->index(1, 0));
            // visualRect() is in the coordinates of the viewport, so the click goes to the
            // viewport and not to the table. It lands on row 1, column 0, away from the row button
            // clicked before.
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, other.center());
            // The key is sent to the table directly, so the focus is asserted first: without it
            // the round would not show what a user in the table meets.
            ASSERT_TRUE(table->hasFocus());
            QTest::keyClick(table, Qt::Key_Return);
            drain();
            // (Enter away from a button presses the panel's one named default, if it has one.)
            for (const auto& [b, spy] : spies)
                if (b != named_default)
                    EXPECT_EQ(spy->count(), 0) << "Enter in the table pressed \"" << b->text().toStdString() << "\"";
            // A question could also come from a path that emits no clicked signal on a watched
            // button, so the counter is compared as well as the spies.
            EXPECT_EQ(questions, asked) << "Enter in the table asked a question";
            // The picture is named after the position of the case and of the button text in their
            // lists: the second case with its first button gives late_rows_1_0.png. With the
            // variable unset nothing is written.
            if (const QString shots = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR"); !shots.isEmpty())
                EXPECT_TRUE(panel->grab().save(shots + QStringLiteral("/late_rows_") + QString::number(&c - cases.data()) +
                                               QStringLiteral("_") + QString::number(&text - c.clicked.data()) +
                                               QStringLiteral(".png")));
            // Enter may have pressed the panel's named default, which is allowed, and that may
            // have opened something. It is cleared away so the next round starts with the panel on
            // top.
            while (FloatingPanel* top = FloatingPanel::topmost_visible()) {
                if (top == panel) break;
                top->hide();
            }
        }
        panel->hide();
    }
    // The risk model on this frame answers the panels' last requests.
    EXPECT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
    // Puts back what this test replaced: the fixture's declining hook, whose replacement here
    // refers to a local counter, and the two pinned days.
    floating_message::set_modal_hook_for_tests([](QDialog* d) { d->reject(); });
    records_today::set_today_for_tests(std::nullopt);
    customer_bets_dialog::set_today_for_tests({});
}

// A paged panel has previous and next buttons that Enter could press by accident. Each panel is
// put on a middle page, Return and the keypad's Enter are sent to its input widgets, and the pager
// must report neither a page change nor a click on its back button.
TEST_F(ScreenRules, EnterInTheTableOrTheDateBoxOfAPagedPanelTurnsNoPage) {
    struct PagedCase {
        const char* name;
        std::function<FloatingPanel*(QWidget*)> open;
        std::function<TablePagerBar*(FloatingPanel*)> pager;
        // The widgets the keys are sent to: the table in both panels, and the date box too where
        // the panel has one.
        std::function<std::vector<QWidget*>(FloatingPanel*)> fields;
    };
    auto bets = bets_;
    auto customers = customers_;
    const std::vector<PagedCase> cases = {
        {"today's orders",
         [bets](QWidget* m) -> FloatingPanel* {
             auto* p = new UndoBetDialog(m);
             p->open_for_customer(3, QStringLiteral("李四"), bets);
             p->show_centered(m);
             return p;
         },
         [](FloatingPanel* p) { return static_cast<UndoBetDialog*>(p)->_pager; },
         [](FloatingPanel* p) { return std::vector<QWidget*>{static_cast<UndoBetDialog*>(p)->table}; }},
        {"customer bets",
         [bets, customers](QWidget* m) -> FloatingPanel* {
             auto* p = new CustomerBetsDialog(customers, bets, {}, m);
             p->open_for_customer(3, QStringLiteral("李四"));
             return p;
         },
         [](FloatingPanel* p) { return static_cast<CustomerBetsDialog*>(p)->_pager; },
         [](FloatingPanel* p) {
             auto* d = static_cast<CustomerBetsDialog*>(p);
             return std::vector<QWidget*>{d->table, d->date_edit};
         }},
    };
    for (const PagedCase& c : cases) {
        SCOPED_TRACE(c.name);
        FloatingPanel* panel = &keep(c.open(&main_));
        ASSERT_TRUE(pump_until([&] { return panel->isVisible(); }));
        drain();
        TablePagerBar* pager = c.pager(panel);
        // Page 2 of 3, whatever the page size is: with 50 rows to a page the total is 150. On a
        // middle page there is a page to go back to, so the previous button is enabled and could
        // be pressed.
        pager->set_total(3 * pager->page_size(), 2);
        // A disabled button cannot be clicked, so on page 1 the test would pass without checking
        // anything.
        ASSERT_TRUE(pager->_btn_prev->isEnabled());
        // The spies are made after set_total(), so nothing the set-up itself may emit is counted.
        QSignalSpy pages(pager, &TablePagerBar::page_changed);
        QSignalSpy back(pager->_btn_prev, &QPushButton::clicked);
        EXPECT_EQ(panel->default_button(), nullptr);
        for (QWidget* field : c.fields(panel)) {
            field->setFocus();
            // Qt has two keys for this: Key_Return for the main keyboard and Key_Enter for the
            // number pad. Code may handle one and miss the other, so both are sent.
            QTest::keyClick(field, Qt::Key_Return);
            QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
        }
        drain();
        // (A date box may query its day again from page 1: that is its own action, not a page back.)
        EXPECT_EQ(pages.count(), 0);
        EXPECT_EQ(back.count(), 0);
        panel->hide();
    }
}

// What Qt shows for a tool tip: rich text whenever it guesses so.
QString tip_as_shown(const QString& tip) {
    // Example: a tool tip set to <b>x</b> looks like rich text to Qt and comes back as x, so a
    // comparison with the typed text fails. A tip whose markup was escaped first comes back with
    // its angle brackets and passes.
    return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
}

// A missing cell gives the words "(no item)", so the case fails with a readable difference and the
// test does not dereference a null pointer.
QString tip_as_shown(const QTableWidgetItem* item) {
    return item ? tip_as_shown(item->toolTip()) : QStringLiteral("(no item)");
}

QString label_as_shown(const QLabel* label) {
    // A label set to RichText is always read as markup, one left at AutoText only when Qt guesses
    // so, and a PlainText label never. The last is shown exactly as its text stands.
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    return rich ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : label->text();
}

// The system tool tip's label while one shows.
QLabel* shown_tip_label() {
    // Qt shows a tool tip in a top-level label with the object name qtooltip_label. Finding that
    // label gives the real size and place, which QToolTip itself does not tell. The result is
    // nullptr while no tip is visible.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible()) return qobject_cast<QLabel*>(w);
    return nullptr;
}

// Hovers `at` of `widget` as Qt delivers it (through the application's
// filters): the tip shows within its screen, every line of it inside, and
// ends with the note that tells how long `whole` is.
void expect_whole_tip_on_screen(const char* where, QWidget* widget, QPoint at, const QString& whole) {
    SCOPED_TRACE(where);
    // A tip left over from an earlier hover is asked to go first, so that what is measured below
    // belongs to this hover.
    QToolTip::hideText();
    // A window being activated hides any tip: hover once it is active.
    widget->window()->activateWindow();
    ASSERT_TRUE(pump_until([&] { return widget->window()->isActiveWindow(); }));
    // A help event carries the position twice, in the widget's own coordinates and on the screen.
    // sendEvent() delivers it at once, so the tip can be looked for on the next line without
    // waiting for the hover delay.
    QHelpEvent hover(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QCoreApplication::sendEvent(widget, &hover);
    QLabel* tip = shown_tip_label();
    ASSERT_NE(tip, nullptr) << "no tool tip shows";
    // Where Qt places it (the offscreen platform gives a window a frame beside that).
    const QRect placed(tip->pos(), tip->size());
    // The limit is the screen the tip is on, and contains() checks all four edges. The width is
    // compared separately, so a line that was never broken is reported as such and not just as a
    // misplaced tip.
    const QRect screen = tip->screen()->geometry();
    EXPECT_LE(placed.width(), screen.width());
    EXPECT_TRUE(screen.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                         << placed.height();
    // The closing note gives the length of the full text, not of the part shown. For the 503 page
    // built below, which is 3000 characters long, it ends with 全文共 3000 字. size() counts UTF-16
    // units.
    const QString note = QStringLiteral("\n……（未完，全文共 %1 字）").arg(whole.size());
    // The tip on show may be wrapped in markup, so plain_of() brings it back to plain text before
    // its end is compared. On failure the last 40 characters are printed.
    const QString text = plain_tool_tip::plain_of(QToolTip::text());
    EXPECT_TRUE(text.endsWith(note)) << text.right(40).toStdString();
    // Pending events could still resize, replace or close the tip. The label must be the same one
    // afterwards, and the checks below compare its height and its size with those it had at first.
    QCoreApplication::processEvents();
    ASSERT_EQ(shown_tip_label(), tip);
    // What the label lays out at its width stands in its height: the note's line is not cut off.
    EXPECT_LE(tip->heightForWidth(tip->width()), tip->height());
    EXPECT_EQ(tip->size(), placed.size());
    // The picture is taken after the checks and needs the folder, which is made if it is missing.
    // The name of the case becomes part of the file name, so two cases must not share one.
    const QString shots = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        QDir().mkpath(shots);
        tip->grab().save(QDir(shots).filePath(QStringLiteral("long_tip_%1.png").arg(QLatin1String(where))));
    }
    QToolTip::hideText();
}

// One text with markup in it goes through each place that shows server or user text in a tool tip
// or chip, and the result is compared with the typed text. Three long texts are also hovered for
// real, which shows how the tip is cut and placed.
TEST_F(ScreenRules, ServerAndUserTextInToolTipsAndChipsShowsAsTyped) {
    // Read as markup this would lose its tags, show a bold x and refer to an image in a local
    // file. Read as plain text it stays as it stands here, brackets included.
    const QString evil = QStringLiteral("<b>x</b><img src=file:///etc/passwd>");
    const std::string e = evil.toStdString();
    // Long texts of one line: a 503 page, bet text that looks like markup,
    // numbers with no place a line may break.
    QString page = QStringLiteral("HTTP 503 Service Unavailable: ");
    while (page.size() < 3000) page += QStringLiteral("解析服务正在维护，请稍后再试。");
    // The start is markup, so Qt would take the whole for rich text. It is 36 characters, and each
    // round adds 15, so 198 rounds give 3006, the first length that is not below 3000.
    QString long_bet = evil;
    while (long_bet.size() < 3000) long_bet += QStringLiteral(" 01各5 02各5 特码10");
    // Three characters a round, 01. up to 49. and round again, so 1000 rounds give exactly 3000
    // characters without a single blank. A tip that wraps at blanks alone would become one line
    // far wider than the screen.
    QString numbers;
    for (int i = 0; numbers.size() < 3000; ++i) numbers += QStringLiteral("%1.").arg(i % 49 + 1, 2, 10, QLatin1Char('0'));
    // The application's font and style sheet belong to the whole process. Both are kept before
    // setup_app_font() runs and put back after the table, so later tests do not inherit them.
    const QFont font_before = QApplication::font();
    const QString sheet_before = qApp->styleSheet();
    styles::setup_app_font();
    // Without the animation and the fade the tip has its final size and look as soon as it shows,
    // so it can be measured and grabbed at once.
    QApplication::setEffectEnabled(Qt::UI_AnimateTooltip, false);
    QApplication::setEffectEnabled(Qt::UI_FadeTooltip, false);
    // One place where text is shown. shown() builds the screen, feeds it the text and returns what
    // a user would read there; expected also holds the fixed words the screen puts around the
    // text.
    struct TipCase {
        const char* where;
        QString expected;
        std::function<QString()> shown;
    };
    auto bets = bets_;
    auto customers = customers_;
    QWidget* main = &main_;
    const std::vector<TipCase> cases = {
        {"bet detail lines (bet_data)", evil,
         [&] {
             // No dialog is needed here: the shared table helpers are run on a bare table, which
             // covers the screens that fill their detail rows through them.
             QTableWidget t;
             order_table::setup_bet_detail_table(&t);
             order_table::fill_bet_detail_rows(
                 &t,
                 Json::array({Json{{"lottery_type", "澳门"}, {"bet_type", "特码"}, {"bet_data", e}, {"amount", 10}}}));
             return tip_as_shown(t.item(0, 2));
         }},
        {"edit hint of a row (bet text)", order_table::EDIT_ROW_HINT + u'\n' + evil,
         [&] {
             QTableWidgetItem item;
             order_table::apply_edit_row_hint(&item, evil);
             return tip_as_shown(item.toolTip());
         }},
        {"supplier records (bet text)", evil,
         [&] {
             ReportRecordsDialog dlg(main, bets);
             // The rows are handed to the fill method directly. The dialog is neither shown nor
             // loaded, so this case needs no reply from the server.
             dlg._fill_rows(Json::array({Json{{"id", 4}, {"raw_content", e}, {"lottery_type", "澳门"}}}));
             return tip_as_shown(dlg.table->item(0, 3));
         }},
        {"customer win detail (bet_data)", evil,
         [&] {
             CustomerDetailDialog dlg(nullptr, {}, main);
             dlg._apply(Json{{"bets", Json::array({Json{{"bet_data", e}, {"win_info", "特码中"}}})}});
             return tip_as_shown(dlg._table->item(0, 3));
         }},
        {"customer win detail (win_info)", evil,
         [&] {
             CustomerDetailDialog dlg(nullptr, {}, main);
             dlg._apply(Json{{"bets", Json::array({Json{{"bet_data", "07"}, {"win_info", e}}})}});
             return tip_as_shown(dlg._table->item(0, 12));
         }},
        {"customer bets of a day (bet text)", evil,
         [&] {
             CustomerBetsDialog dlg(customers, bets, {}, main);
             // The load describes the query a reply belongs to. It names the customer and the day
             // the dialog itself stands on, as it would for the answer to the dialog's own query.
             dlg._customer_id = 9;
             customer_bets_dialog::Load load;
             load.customer_id = 9;
             load.day = dlg.date_edit->date().toString(QStringLiteral("yyyy-MM-dd"));
             load.size = 50;
             dlg._apply_loaded(
                 Json{{"bets", Json::array({Json{{"id", 9}, {"raw_content", e}, {"total_amount", 10}}})}, {"total", 1}},
                 load);
             return tip_as_shown(dlg.table->item(0, 2));
         }},
        {"settlement sheet's next customer (name)", QStringLiteral("下一个：") + evil,
         [&] {
             CustomerSettlementDialog sheet({}, bets, customers, {}, {}, main);
             // The sheet stands on customer 1, so the next one in the list is customer 2, whose
             // name is the markup text. The tool tip puts 下一个： in front of it.
             sheet.set_customer_navigation(Json::array({Json{{"id", 1}, {"name", "甲"}}, Json{{"id", 2}, {"name", e}}}),
                                           1);
             return tip_as_shown(sheet._nav_next_win->button->toolTip());
         }},
        {"feedback list (description)", evil,
         [&] {
             FeedbackDialog d(main);
             d._apply_list(Json{{"success", true},
                                {"feedbacks", Json::array({Json{{"id", 1}, {"status", "pending"}, {"content", e}}})}});
             // The list is read after the status bar was switched to index 1. If no ticket is
             // listed there, the result is an empty string, which differs from the expected text
             // and fails the case.
             d._status_bar->setCurrentIndex(1);
             return d._list->count() ? tip_as_shown(d._list->item(0)->toolTip()) : QString();
         }},
        {"risk monitor's failure note (server message)", QStringLiteral("未能加载风险数据：") + evil,
         [&] {
             RiskMonitorDialog w(main, bets);
             w._apply_risk_data(Json{{"_fetch_failed", e}}, true);
             return tip_as_shown(w.lbl_source->toolTip());
         }},
        {"recent bets' refused order (server reason)",
         QStringLiteral("服务器拒绝了这笔订单，未写入：") + evil + QStringLiteral("\n01各5"),
         [&] {
             qputenv("LOTTERY_USE_COMPILED_UI", "1");  // no form files in the temporary install root
             BetTab tab([](const QString&) {}, main);
             // The variable is set around the constructor and taken away right after it, so the
             // other cases of this test run without it.
             qunsetenv("LOTTERY_USE_COMPILED_UI");
             // An order the server refused, as the recent table gets it: a negative id and the
             // reason beside the bet text. The tip joins both, the reason on the first line after
             // its fixed words and 01各5 on the second.
             tab._fill_recent_table(Json::array({Json{{"id", -3},
                                                      {"_refused", true},
                                                      {"_refused_by_server", true},
                                                      {"_refused_reason", e},
                                                      {"raw_content", "01各5"},
                                                      {"customer_name", "甲"}}}),
                                    false);
             return tip_as_shown(tab.table_recent->item(0, 3));
         }},
        {"supplier-records cell, a long bet text taken as markup", long_bet,
         [&] {
             ReportRecordsDialog dlg(main, bets);
             // This case is shown, unlike the short one for the same dialog, because a hover needs
             // a window that can be active and a cell that has a place on it.
             dlg.show();
             dlg._fill_rows(Json::array({Json{{"id", 4}, {"raw_content", long_bet.toStdString()}, {"lottery_type", "澳门"}}}));
             QTableWidgetItem* cell = dlg.table->item(0, 3);
             // An ASSERT cannot be used in a lambda that returns a QString, so a missing cell ends
             // the case with an empty text, which the comparison below reports.
             if (!cell) return QString();
             expect_whole_tip_on_screen("records-cell", dlg.table->viewport(), dlg.table->visualItemRect(cell).center(),
                                        long_bet);
             // The tool tip stored in the cell still holds the whole text, 3006 characters, and is
             // compared with it here. The cut with its closing note belongs to the tip on the
             // screen, checked in the call before.
             return tip_as_shown(cell);
         }},
        {"customer win detail, numbers without a break", numbers,
         [&] {
             CustomerDetailDialog dlg(nullptr, {}, main);
             dlg.show();
             dlg._apply(Json{{"bets", Json::array({Json{{"bet_data", numbers.toStdString()}, {"win_info", "特码中"}}})}});
             QTableWidgetItem* cell = dlg._table->item(0, 3);
             if (!cell) return QString();
             expect_whole_tip_on_screen("numbers-cell", dlg._table->viewport(), dlg._table->visualItemRect(cell).center(),
                                        numbers);
             return tip_as_shown(cell);
         }},
        {"bet entry's error line, a 503 page", page,
         [&] {
             qputenv("LOTTERY_USE_COMPILED_UI", "1");
             BetTab tab([](const QString&) {}, main);
             qunsetenv("LOTTERY_USE_COMPILED_UI");
             tab.resize(1024, 640);
             tab.show();
             tab._set_parse_error(page, 503);
             QApplication::processEvents();
             expect_whole_tip_on_screen("bet-error", tab.error_label, tab.error_label->rect().center(), page);
             return plain_tool_tip::plain_of(tab.error_label->toolTip());
         }},
        {"keyword chip (keyword)", evil,
         [&] {
             KeywordChipEditor editor;
             editor.set_keywords(QStringList{evil});
             // The chips are not there as soon as set_keywords() returns: the editor builds them
             // over several turns of the event loop and tells through is_building() when it is
             // done.
             pump_until([&] { return !editor.is_building(); });
             for (QLabel* l : editor.findChildren<QLabel*>())
                 if (l->objectName() == QLatin1String("keywordChipLabel")) return label_as_shown(l);
             return QString();
         }},
    };
    // Both sides are compared as UTF-8 std::string, which the test library prints as readable text
    // when they differ.
    for (const TipCase& c : cases) EXPECT_EQ(c.shown().toStdString(), c.expected.toStdString()) << c.where;
    qApp->setStyleSheet(sheet_before);
    QApplication::setFont(font_before);
    // The order tables' own hint label (plain text) shows a wrapped tool tip as typed, blanks and lines kept.
    const QString two_lines = evil + QStringLiteral("\n  第二行 & <i>");
    EXPECT_EQ(plain_tool_tip::plain_of(plain_tool_tip::tip_for(two_lines)).toStdString(), two_lines.toStdString());
    // Text that Qt would not take for markup is handed back unchanged: an & alone does not turn it
    // into rich text, so no wrapping is added. The two-line text above has tags, is wrapped, and
    // keeps its line break and its two leading blanks.
    EXPECT_EQ(plain_tool_tip::tip_for(QStringLiteral("甲 & 乙")), QStringLiteral("甲 & 乙"));
}

// An empty list says so: one row across its whole table with the text
// centred, never a bare header; the next reply with rows splits it again.
TEST_F(ScreenRules, AnEmptyListSaysSoInOneRowAcrossItsTable) {
    const QString shot_dir = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
    const QString shots = shot_dir.isEmpty() ? QString() : QDir(shot_dir).filePath(QStringLiteral("empty_lists"));
    if (!shots.isEmpty()) QDir().mkpath(shots);
    // The three screens are made once and shared by the cases, some of which use the same table.
    // Each case therefore sets the content it needs itself and does not rely on an empty start.
    CustomerDetailDialog win_detail(nullptr, {}, &main_);
    BetDetailDialog bet_detail(&main_);
    ReconcileTab reconcile([](const QString&) {});
    reconcile.resize(1100, 700);
    // One list and the two replies it can get. window is what is shown and grabbed, table what is
    // checked; the table may sit on a page of the window that is not the current one.
    struct EmptyCase {
        const char* name;
        QString text;
        QWidget* window;
        QTableWidget* table;
        std::function<void()> show_empty;
        std::function<void()> show_one_row;
    };
    // One bet with a type, numbers and an amount, enough for one row. Both win detail cases use it
    // for their filled state.
    const Json one_bet = Json{{"bets", Json::array({Json{{"bet_type", "特码"}, {"bet_data", "07"}, {"bet_amount", 20}}})}};
    const std::vector<EmptyCase> cases = {
        {"customer win detail", customer_detail_dialog::EMPTY_TEXT, &win_detail, win_detail._table,
         [&] {
             // Shown as the reconciliation tab's "详情" shows it, then the reply.
             win_detail.show_centered_with_size(customer_detail_dialog::_DEFAULT_WIDTH,
                                                customer_detail_dialog::_DEFAULT_HEIGHT);
             pump_for(std::chrono::milliseconds(30));
             win_detail._apply(Json{{"bets", Json::array()}});
         },
         [&] { win_detail._apply(one_bet); }},
        {"customer win detail, a reply without a list", customer_detail_dialog::EMPTY_TEXT, &win_detail,
         win_detail._table, [&] { win_detail._apply(Json::object()); }, [&] { win_detail._apply(one_bet); }},
        {"bet detail", bet_detail_dialog::DEFAULT_EMPTY_MESSAGE, &bet_detail, bet_detail._table,
         [&] { bet_detail.set_bet(7, Json::array()); },
         [&] { bet_detail.set_bet(7, Json::array({Json{{"bet_type", "特码"}, {"bet_data", "07"}, {"amount", 20}}})); }},
        {"reconciliation buyers", QStringLiteral("暂无买家数据"), &reconcile, reconcile.buyers_table,
         [&] { reconcile._fill_customer_table(reconcile.buyers_table, Json::array(), QStringLiteral("买家")); },
         [&] {
             reconcile._fill_customer_table(reconcile.buyers_table, Json::array({{{"id", 4}, {"name", "甲"}}}),
                                            QStringLiteral("买家"));
         }},
        {"reconciliation bet-type wins", QStringLiteral("暂无中奖数据"), &reconcile, reconcile._tbl_bet_types,
         [&] { reconcile._fill_bet_type_wins(Json::array()); },
         [&] { reconcile._fill_bet_type_wins(Json::array({{{"bet_type", "特码"}, {"win_count", 1}, {"total_win_amount", 3}}})); }},
    };
    for (const EmptyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A row is filled in first, so the empty reply has to clear a table that had content and
        // not just leave a new one alone. After the checks the row comes back, which tests the way
        // from empty to filled as well.
        c.show_one_row();
        c.show_empty();
        c.window->show();
        pump_for(std::chrono::milliseconds(30));
        // A table on a page not shown is grabbed alone.
        QWidget* shown = c.table->isVisible() ? c.window : static_cast<QWidget*>(c.table);
        if (!shots.isEmpty())
            shown->grab().save(QDir(shots).filePath(QString::number(&c - cases.data()) + QStringLiteral(".png")));
        QTableWidget* t = c.table;
        // Exactly one row, and it has an item: both are asserted, because the lines after them
        // dereference item(0, 0).
        ASSERT_EQ(t->rowCount(), 1);
        ASSERT_TRUE(t->item(0, 0));
        EXPECT_EQ(t->item(0, 0)->text(), c.text);
        EXPECT_EQ(t->item(0, 0)->textAlignment(), int(Qt::AlignCenter));
        // The span covers all columns, so the text is centred over the whole table and not within
        // its first column.
        EXPECT_EQ(t->columnSpan(0, 0), t->columnCount());
        EXPECT_FALSE(t->item(0, 0)->flags() & Qt::ItemIsEditable);
        // The row is no record: it has no number where the rows are numbered.
        EXPECT_EQ(t->model()->headerData(0, Qt::Vertical).toString(), QString());
        c.show_one_row();
        EXPECT_GE(t->rowCount(), 1);
        EXPECT_EQ(t->columnSpan(0, 0), 1);
        // QTableWidget numbers its rows from 1 when no header item is set. The number must be gone
        // for the empty message, as checked above, and back for the real row.
        EXPECT_EQ(t->model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("1"));
        // The first cell of a real row may have no item at all. That counts as an empty text,
        // which also differs from the message.
        EXPECT_NE(t->item(0, 0) ? t->item(0, 0)->text() : QString(), c.text);
        c.window->hide();
    }
}

// A spin box that steps shows its step buttons, an arrow drawn in each,
// whatever its style sheet makes of its frame. A box typed only (no buttons)
// and a date box with a calendar drop-down have no step buttons. Each screen's
// boxes are grabbed, also eight times enlarged (PNG files under "spin_boxes" in
// TALLIMER_SCREENSHOT_DIR, when it is set).
TEST_F(ScreenRules, ASpinBoxThatStepsDrawsAnArrowInEachStepButton) {
    const QString shot_dir = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
    const QString shots = shot_dir.isEmpty() ? QString() : QDir(shot_dir).filePath(QStringLiteral("spin_boxes"));
    if (!shots.isEmpty()) QDir().mkpath(shots);
    struct SpinCase {
        const char* name;
        // Builds the screen (kept by the test), shows it and returns it.
        std::function<QWidget*()> show;
        // Guards the filter in the loop below. A box that lost its step buttons would be skipped
        // there without any check, and then the count falls short of this number.
        int stepping_boxes;  // spin boxes with step buttons on it
    };
    // Owns the screens until the test ends. The lambda moves its screen in here and returns the
    // plain pointer.
    std::vector<std::unique_ptr<QWidget>> screens;
    const std::vector<SpinCase> cases = {
        {"system configuration's zodiac page (the year box)",
         [&]() -> QWidget* {
             auto tab = std::make_unique<SystemConfigTab>([](const QString&) {});
             tab->resize(1100, 700);
             // The zodiac page is made current because a box on a hidden page is not visible and
             // would be skipped, which leaves a count of 0 where 1 is expected.
             tab->_inner->setCurrentWidget(tab->_zodiac_page);
             tab->show();
             screens.push_back(std::move(tab));
             return screens.back().get();
         },
         1},
    };
    // Dark pixels inside a button, off its bevel: what an arrow leaves.
    const auto dark_inside = [](const QImage& image, QRect r) {
        // Takes 3 pixels off each side, so a button of 16 by 10 is searched in its inner 10 by 4.
        // A button of 5 pixels in height has nothing left, the loops do not run and the result is
        // 0, which fails the check below.
        r.adjust(3, 3, -3, -3);
        int dark = 0;
        // QRect's bottom() and right() are the last pixels inside the rectangle, hence <= in both
        // loops. Pixels outside the image are skipped, and one counts as dark when its grey value,
        // from 0 to 255, is below 110.
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (image.rect().contains(x, y) && qGray(image.pixel(x, y)) < 110) ++dark;
        return dark;
    };
    for (const SpinCase& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* screen = c.show();
        pump_for(std::chrono::milliseconds(30));
        int stepping = 0;
        for (QAbstractSpinBox* box : screen->findChildren<QAbstractSpinBox*>()) {
            if (!box->isVisible() || box->buttonSymbols() == QAbstractSpinBox::NoButtons) continue;
            // A date box with a calendar pop-up shows a drop-down and no step buttons, so it is no
            // part of the count. Other date boxes are checked like any spin box.
            if (auto* date = qobject_cast<QDateTimeEdit*>(box); date && date->calendarPopup()) continue;
            SCOPED_TRACE(box->objectName().toStdString() + " " + box->text().toStdString());
            const int n = stepping++;
            // The option is filled by hand, since initStyleOption() of the spin box is protected.
            // It must carry the frame and the kind of button symbols, because the style uses both
            // to place the sub-controls.
            QStyleOptionSpinBox opt;
            opt.initFrom(box);
            opt.subControls = QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField | QStyle::SC_SpinBoxUp |
                              QStyle::SC_SpinBoxDown;
            opt.buttonSymbols = box->buttonSymbols();
            opt.frame = box->hasFrame();
            opt.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
            // The box's own style is asked, so a style sheet in force on the box has its say in
            // where the two buttons lie.
            const QRect up = box->style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxUp, box);
            const QRect down = box->style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxDown, box);
            const QPixmap pixmap = box->grab();
            if (!shots.isEmpty()) {
                const QString stem = QDir(shots).filePath(QString::number(&c - cases.data()) + u'_' + QString::number(n));
                // Two pictures of each box: its surroundings at normal size, and the box alone
                // eight times enlarged. The fast transformation repeats pixels and does not blend
                // them, so the arrow can be judged pixel by pixel.
                box->parentWidget()->grab().save(stem + QStringLiteral("_around.png"));
                pixmap.scaled(pixmap.size() * 8, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                    .save(stem + QStringLiteral("_x8.png"));
            }
            const QImage image = pixmap.toImage();
            // contains() is false for a null rectangle, so this catches a button the style does
            // not place at all as well as one that sticks out of the box.
            EXPECT_TRUE(box->rect().contains(up) && box->rect().contains(down)) << up.width() << "x" << up.height();
            // Three dark pixels are enough for a small arrow, while an empty button face gives
            // none. The two buttons are checked apart, so one missing arrow is named as up or
            // down.
            EXPECT_GE(dark_inside(image, up), 3) << "up " << up.width() << "x" << up.height();
            EXPECT_GE(dark_inside(image, down), 3) << "down " << down.width() << "x" << down.height();
        }
        EXPECT_EQ(stepping, c.stepping_boxes);
    }
}

// Long server text never moves the controls: a customer name or a draw date
// of 300 characters (markup shown as text) leaves every button and the
// columns after it where a short one puts them, the text cut with its whole in
// the plain tool tip. Each screen is grabbed with both texts (PNG files under
// "long_text" in TALLIMER_SCREENSHOT_DIR, when it is set).
TEST_F(ScreenRules, LongServerTextLeavesTheControlsWhereTheyWere) {
    // The start is 8 characters and each round adds 8, so 37 rounds give 304, which is cut to
    // exactly 300. The leading tags make the text one that Qt would take for markup.
    QString long_text = QStringLiteral("<b>长</b>");
    while (long_text.size() < 300) long_text += QStringLiteral("很长的服务器文字");
    long_text = long_text.left(300);
    const QString shot_dir = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
    const QString shots = shot_dir.isEmpty() ? QString() : QDir(shot_dir).filePath(QStringLiteral("long_text"));
    if (!shots.isEmpty()) QDir().mkpath(shots);
    // What one run of a screen tells. where stays a null rectangle when the control could not be
    // found, and the loop at the end stops on that.
    struct Place {
        QRect where;           // the control, in its window
        QString cut;           // the text as shown
        QString tip;           // its tool tip
        bool in_view = true;   // the control is inside its window
    };
    struct LongCase {
        const char* name;
        QString short_text;  // what the server sends as a rule
        // Shows the screen with `text` in place, grabs it as `shot` and tells where the control is.
        std::function<Place(const QString& text, const QString& shot)> place;
    };
    // Gives a widget's rectangle in the coordinates of its window, and whether the window holds
    // all of it. Working in window coordinates lets two runs in two different windows be compared
    // directly.
    auto in_window = [](QWidget* w) {
        const QRect r(w->mapTo(w->window(), QPoint(0, 0)), w->size());
        return std::make_pair(r, w->window()->rect().contains(r));
    };
    // Makes the place function for one field of a draw, so the date and the lottery share one
    // body. field is captured by value, because the parameter is gone by the time the returned
    // lambda runs.
    auto history = [&](const char* field) {
        return [&, field](const QString& text, const QString& shot) {
            ResultsTab tab([](const QString&) {});
            tab.resize(1000, 640);
            tab.show();
            Json draw{{"id", 5}, {"draw_date", "2026-12-15"}, {"lottery_type", "澳门"},
                      {"winning_numbers", "01,02,03,04,05,06,07"}};
            // An ordinary draw with a single field replaced. The rest of the row is the same in
            // both runs, so a column that moves can only have been moved by this text.
            draw[field] = text.toStdString();
            // The draws are set and the table rendered directly, without a request to the server.
            // _history_rows() has to run in between, since it makes the rows from the draws.
            tab._draws = Json::array({draw});
            tab._rows = ResultsTab::_history_rows(tab._draws);
            tab._render_history_table();
            pump_for(std::chrono::milliseconds(30));
            if (!shots.isEmpty()) tab.grab().save(QDir(shots).filePath(shot));
            QTableWidget* t = tab.history_table;
            const int col = std::string(field) == "draw_date" ? 0 : 1;
            // "改" and "×" are painted in column 3: where that column is, and whether it is in view.
            Place p;
            const QRect cell(t->columnViewportPosition(3), t->rowViewportPosition(0), t->columnWidth(3),
                             t->rowHeight(0));
            // A column without width would hold no button to click. The place is returned empty
            // then, so a missing column is not taken for an unmoved one.
            if (cell.width() <= 0) return p;
            p.where = cell;
            p.in_view = t->viewport()->rect().contains(cell);
            // The item keeps the whole text; the view paints it cut to its column.
            p.cut = QFontMetrics(t->font()).elidedText(t->item(0, col)->text(), t->textElideMode(),
                                                       t->columnWidth(col) - 16);
            p.tip = tip_as_shown(t->item(0, col));
            return p;
        };
    };
    const std::vector<LongCase> cases = {
        {"draw history's date", QStringLiteral("2026-12-16"), history("draw_date")},
        {"draw history's lottery", QStringLiteral("香港"), history("lottery_type")},
        {"bet-entry header's buyer", QStringLiteral("张三"),
         [&](const QString& text, const QString& shot) {
             qputenv("LOTTERY_USE_COMPILED_UI", "1");
             QWidget window;
             auto* layout = new QVBoxLayout(&window);
             auto* tab = new BetTab([](const QString&) {});
             layout->addWidget(tab);
             qunsetenv("LOTTERY_USE_COMPILED_UI");
             window.resize(1280, 780);
             window.show();
             tab->selected_customer_name = text;
             // The name is set on the tab and the badge updated by hand, which stands in for
             // choosing this customer in the list.
             tab->_update_customer_badge();
             pump_for(std::chrono::milliseconds(30));
             if (!shots.isEmpty()) window.grab().save(QDir(shots).filePath(shot));
             Place p;
             const auto [r, seen] = in_window(tab->btn_quick_select);
             p.where = r;
             // Two controls are watched: the position of btn_quick_select is compared, and
             // btn_undo_bet has to be inside the window as well, so a header that pushes its
             // buttons out at the edge is caught.
             p.in_view = seen && in_window(tab->btn_undo_bet).second;
             p.cut = tab->label_customer_badge->text();
             p.tip = tip_as_shown(tab->label_customer_badge->toolTip());
             return p;
         }},
        {"risk monitor's scope button", QStringLiteral("张三"),
         [&](const QString& text, const QString& shot) {
             RiskMonitorDialog w(&main_, bets_);
             w._skip_deferred_layout = true;
             // A selected customer together with the show-all state is set up by hand, and then
             // the text of the button is made anew. The control whose place is compared is the
             // close button, not the button that carries the name.
             w._customer_id = 9;
             w._customer_name = text;
             w._show_all = true;
             w._update_show_toggle_text();
             w.show();
             pump_for(std::chrono::milliseconds(30));
             if (!shots.isEmpty()) w.grab().save(QDir(shots).filePath(shot));
             Place p;
             const auto [r, seen] = in_window(w.btn_close);
             p.where = r;
             p.in_view = seen;
             p.cut = w.btn_show_toggle->text();
             p.tip = tip_as_shown(w.btn_show_toggle->toolTip());
             w.hide();
             return p;
         }},
    };
    for (const LongCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The screen is built twice from nothing, first with the short text and then with the long
        // one. Nothing of the first run can hold the layout of the second in place.
        const Place before = c.place(c.short_text, QString::number(&c - cases.data()) + QStringLiteral("_short.png"));
        const Place after = c.place(long_text, QString::number(&c - cases.data()) + QStringLiteral("_long.png"));
        ASSERT_FALSE(before.where.isNull());
        EXPECT_TRUE(before.in_view);
        EXPECT_TRUE(after.in_view);
        // The rectangles must be equal to the pixel, in place and in size, so a button that keeps
        // its corner but is squeezed narrower also fails.
        EXPECT_EQ(after.where, before.where);
        // Out of 300 characters fewer than 60 may be left on the control, and the ellipsis must
        // show that something is missing. The whole text has to be in the tip, which may say more
        // than that.
        EXPECT_LT(after.cut.size(), 60);
        EXPECT_TRUE(after.cut.contains(QChar(0x2026)));  // "…"
        EXPECT_TRUE(after.tip.contains(long_text)) << after.tip.toStdString();
        // A text that fits needs no help: no tip and no ellipsis. A screen that cuts each text or
        // always sets a tip fails here.
        EXPECT_TRUE(before.tip.isEmpty());
        EXPECT_FALSE(before.cut.contains(QChar(0x2026)));
    }
}

// A window can go in three ways: a second attachment replaces it, Escape closes it, or close() is
// called. For a picture and for a video each way is taken once, and both the window and what it
// holds must be deleted, not just hidden.
TEST_F(ScreenRules, AFeedbackPictureOrVideoWindowClosedOrReplacedIsFreedWithWhatItHolds) {
    FeedbackDialog d(&main_);
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // Embedded playback on, so the video window has its player; the address
    // is no web address, so the player is never given a source.
    tutorial_video::set_has_video_for_tests(true);
    // QPointers become null when their object is deleted, so they can be asked after the window is
    // gone. The held object is watched on its own, since it could outlive the window if it
    // belonged to something else.
    struct Opened {
        QPointer<QWidget> window;
        QPointer<QObject> held;  // what the window keeps: its picture label or its player
    };
    struct ViewerCase {
        const char* name;
        std::function<Opened()> open;
    };
    const std::vector<ViewerCase> cases = {
        {"picture",
         [&] {
             d._show_image(image);
             return Opened{d._image_viewer.data(), d._image_viewer ? d._image_viewer->label() : nullptr};
         }},
        {"video",
         [&] {
             d._show_video(QStringLiteral("file:///tmp/clip.mp4"));
             return Opened{d._video_player.data(), d._video_player ? d._video_player->player() : nullptr};
         }},
    };
    auto freed = [](const Opened& o) {
        return pump_until([&] {
            // An object given to deleteLater() is deleted by a deferred-delete event, and
            // processEvents() may leave that event in the queue. It is sent by hand on each turn
            // of the wait, otherwise a window that is closed properly could look as if it were
            // kept.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return o.window.isNull() && o.held.isNull();
        });
    };
    for (const ViewerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Opened first = c.open();
        ASSERT_TRUE(first.window && first.held);
        // The first window must be up before the second is opened, so the replacing is tried on a
        // window a user could really have had in front of them.
        ASSERT_TRUE(pump_until([&] { return first.window->isVisible(); }));
        const Opened second = c.open();  // another attachment opened: the first window goes
        ASSERT_TRUE(second.window && second.held);
        EXPECT_TRUE(freed(first));
        ASSERT_TRUE(pump_until([&] { return second.window->isVisible(); }));
        QTest::keyClick(second.window.data(), Qt::Key_Escape);
        EXPECT_TRUE(freed(second));
        const Opened third = c.open();
        ASSERT_TRUE(third.window && third.held);
        third.window->close();
        EXPECT_TRUE(freed(third));
    }
    // The override is for the whole process, so it is taken back for the tests that follow.
    tutorial_video::set_has_video_for_tests(std::nullopt);
}

// The screens that read a reply's "success" outside the feedback window
// (whose four places are a table of their own in test_feedback_submit.cpp).
class SuccessReadRules : public MainWindowTest {
protected:
    // The tutorials double answers on the base fixture's server. Base classes are constructed
    // first, so server_ exists when this member is made from it.
    testdouble::FakeTutorialsModel tutorials_{server_};
};

// Replies with "success" as the text "false" are fed to each reader in turn. Such a reply has to
// count as a failure: the list and the count shown before stay, and no set-up mode is entered that
// would lock the tabs.
TEST_F(SuccessReadRules, SuccessAsTheTextFalseIsAFailureThatClearsNothingAndOpensNoGate) {
    using testdouble::Reply;
    // The text "false" is not empty, so a reader that asks only whether something is there takes
    // it for a success. The rest of the reply would then do visible harm: a count of 0 and an
    // empty list would replace what is shown.
    const Reply text_false = Reply::json(Json{{"success", "false"}, {"unread_count", 0}, {"tutorials", Json::array()}});
    tutorials_.set_tutorials(Json::array({Json{{"id", 1}, {"title", "第一篇"}, {"updated_at", "2026-12-01 10:00"},
                                               {"content", "<p>one</p>"}}}));
    // True when no tab of the window is disabled, which is how the cases see that a set-up mode is
    // not holding the user back.
    auto all_tabs_enabled = [](BrindleApp& w) {
        for (int i = 0; i < w.tab_widget->count(); ++i)
            if (!w.tab_widget->isTabEnabled(i)) return false;
        return true;
    };
    struct Case {
        const char* where;
        std::function<void()> run;
    };
    const std::vector<Case> cases = {
        {"tutorials list, nothing shown yet",
         [&] {
             login();
             TutorialDialog w;
             // Only the next reply is replaced. This is the first load of the window, so the
             // failure has to be told in the title too, as there is no earlier tutorial to keep.
             tutorials_.script_next(text_false);
             w.open_dialog();
             ASSERT_TRUE(pump_until([&] { return w.isVisible(); }));
             EXPECT_EQ(w.title_label()->text(), QStringLiteral("教程加载失败"));
             EXPECT_EQ(w.meta_label()->text(), QStringLiteral("响应格式错误"));
             EXPECT_EQ(w.list()->count(), 0);
         }},
        {"tutorials list, one shown",
         [&] {
             login();
             TutorialDialog w;
             w.open_dialog();
             ASSERT_TRUE(pump_until([&] { return w.list()->count() == 1; }));
             // The first opening loaded one tutorial properly and the second gets the bad reply.
             // The list and the title must stay as they were, and the error goes into the line
             // below the title alone.
             tutorials_.script_next(text_false);
             // The number of requests is noted before the second opening. Waiting only for idle
             // workers could end before the request has even started.
             const std::size_t before = tutorials_.list_requests();
             w.open_dialog();
             ASSERT_TRUE(pump_until(
                 [&] { return tutorials_.list_requests() > before && api_worker::live_worker_count() == 0; }));
             // The worker is finished, but its result may still be waiting as a posted event. It
             // has to be delivered before the labels are read, or the test would look at the old
             // state.
             ASSERT_TRUE(testsupport::pump_posted(2));
             EXPECT_EQ(w.list()->count(), 1);
             EXPECT_EQ(w.title_label()->text(), QStringLiteral("第一篇"));
             EXPECT_EQ(w.meta_label()->text(), QStringLiteral("响应格式错误"));
         }},
        {"start-up setup check",
         [&] {
             // Replaces the good reply that the loop set just before, and does so before the
             // window opens, since the check runs as part of the start-up.
             server_.reply("GET", "me.php", text_false);
             WindowModalAnswers modal;
             BrindleApp& w = open_window();
             settle();
             ASSERT_TRUE(testsupport::pump_posted(2));
             EXPECT_FALSE(w._zodiac_setup_mode);
             EXPECT_FALSE(w._wipe_password_setup_mode);
             EXPECT_FALSE(log_.has("config.focus_zodiac"));
             EXPECT_TRUE(all_tabs_enabled(w));
             EXPECT_TRUE(modal.seen.empty());
         }},
        {"wipe check after the zodiac table",
         [&] {
             // The first reply says the zodiac table is not ready, which puts the window into that
             // set-up mode. The check under test is the second one, sent when the configuration
             // tab reports the table as saved.
             server_.reply("GET", "me.php", Reply::json(me_reply(Json{{"zodiac_mapping_ready", false}})));
             WindowModalAnswers modal;
             BrindleApp& w = open_window();
             settle();
             ASSERT_TRUE(w._zodiac_setup_mode);
             server_.reply("GET", "me.php", text_false);
             const std::size_t before = server_.request_count("me.php");
             emit w.system_config_tab->zodiac_mapping_ready(true);
             ASSERT_TRUE(pump_until(
                 [&] { return server_.request_count("me.php") > before && api_worker::live_worker_count() == 0; }));
             ASSERT_TRUE(testsupport::pump_posted(2));
             // The zodiac step really is done, so its mode ends. The bad reply says nothing usable
             // about the wipe password, so that mode must not begin and the tabs are free.
             EXPECT_FALSE(w._zodiac_setup_mode);
             EXPECT_FALSE(w._wipe_password_setup_mode);
             EXPECT_TRUE(all_tabs_enabled(w));
             EXPECT_FALSE(log_.has("config.open_wipe_password"));
         }},
        {"unread count",
         [&] {
             // A proper reply with 3 unread tickets comes first, so the button has a count to
             // lose. The bad reply carries 0, and the button must go on showing (3).
             server_.reply("GET", "feedback.php", Reply::ok(Json{{"unread_count", 3}}));
             BrindleApp& w = open_window();
             w.show();
             ASSERT_TRUE(pump_until([&] { return w._btn_feedback->text() == QStringLiteral("问题反馈 (3)"); }));
             server_.reply("GET", "feedback.php", text_false);
             const std::size_t before = server_.request_count("feedback.php");
             w._refresh_feedback_unread();
             ASSERT_TRUE(pump_until(
                 [&] { return server_.request_count("feedback.php") > before && api_worker::live_worker_count() == 0; }));
             ASSERT_TRUE(testsupport::pump_posted(2));
             EXPECT_EQ(w._btn_feedback->text(), QStringLiteral("问题反馈 (3)"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // Each case starts from an empty call log and a good me.php, whatever the case before it
        // had set. A case overrides what it needs inside run().
        log_.calls.clear();
        server_.reply("GET", "me.php", Reply::json(me_reply()));
        // run() returns nothing, so a failed ASSERT inside it leaves just that case and the loop
        // goes on. The window is closed here in the loop for that reason, and the workers are
        // waited for before the next case.
        c.run();
        window_.reset();
        ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
    }
}


// ---- a second click ---------------------------------------------------------

using Json = nlohmann::ordered_json;

// The double, the session and the screens of one case of the second-click
// table; gone (screens first) when the case ends.
struct ClickWorld {
    // Members are destroyed in reverse order, so the server, declared first, goes last. The models
    // hold a reference to it and must not outlive it.
    testdouble::FakeServer server;
    // A shared_ptr<void> keeps the deleter of the type it was made with, so doubles of different
    // types can share one list. The main window's call log and the login dialog are kept here too,
    // for the same length of life.
    std::vector<std::shared_ptr<void>> models;
    std::shared_ptr<customer_service::CustomerService> customers;
    std::shared_ptr<bet_service::BetService> bets;
    QWidget main;
    std::vector<std::unique_ptr<QWidget>> widgets;
    session::Hooks saved_hooks;
    // Run by the destructor in the order they were added, so a case that registers a step before
    // logging in has it run before the session is cleared.
    std::vector<std::function<void()>> at_end;  // after the screens went

    // Builds a double on this world's server, passing any further arguments on, and keeps it until
    // the world ends. The reference returned stays good for as long as the screens need it.
    template <class M, class... A>
    M& model(A&&... args) {
        auto m = std::make_shared<M>(server, std::forward<A>(args)...);
        models.push_back(m);
        return *m;
    }
    // Starts a session without any request, as user 5 of tenant 9. Only the hook that clears the
    // caches keeps its default behaviour. The two services are made after the session exists, and
    // cases refer to the same token, tok-once, when a double has to know who is asking.
    void log_in() {
        saved_hooks = session::hooks();
        session::Hooks h;
        h.clear_caches = session::default_hooks().clear_caches;
        session::set_hooks(h);
        auto client = std::make_shared<ApiClient>(QString::fromStdString(server.api_base()), QStringLiteral("tok-once"));
        session::init_session(client, Json{{"id", 5}, {"tenant_id", 9}, {"username", "boss"}});
        // The session is cleared while the hooks of this case are still in force, and then the
        // earlier hooks come back.
        at_end.push_back([this] {
            session::clear_session(false);
            session::set_hooks(saved_hooks);
        });
        customers = std::make_shared<customer_service::CustomerService>();
        bets = std::make_shared<bet_service::BetService>();
        main.resize(1200, 800);
        main.show();
    }
    // Logged in as `user` of the account model (its own token), for the
    // operator and password screens.
    void log_in_account(testdouble::FakeAccountModel& accounts, const std::string& user) {
        saved_hooks = session::hooks();
        // The five hooks set here do nothing, so logging in opens no local store, loads no maps
        // and sends no queued work. The requests a case sees are then those of its own screen.
        session::Hooks h;
        h.open_for_user = [](const SessionUser&) {};
        h.close_for_session = [] {};
        h.load_lottery_maps = [] {};
        h.kick_outbox_async = [] {};
        h.clear_caches = [] {};
        session::set_hooks(h);
        // The account model gives out a real token for the user, and client->me() asks the server
        // who it belongs to. The session so has the user's true role and id. The two services are
        // not made here; the screens opened after this login do not take them.
        const std::string token = accounts.open_session("DEMO01", user, "this-machine");
        auto client = std::make_shared<ApiClient>(QString::fromStdString(server.api_base()), QString::fromStdString(token));
        session::init_session(client, client->me());
        at_end.push_back([this] {
            session::clear_session(false);
            session::set_hooks(saved_hooks);
        });
        main.resize(1200, 800);
        main.show();
    }
    // Takes a widget over. One that also has main as its parent is still deleted once: the
    // destructor clears this list first, and a deleted child removes itself from its parent.
    template <class W>
    W& keep(W* w) {
        widgets.emplace_back(w);
        return *w;
    }
    // A widget of the main window stand-in, laid out to fill it.
    template <class W>
    W& in_main(W* w) {
        // The layout is made with the first widget. main has a fixed size from the login, so a tab
        // placed here is laid out at a real size and its buttons can be clicked.
        if (!main.layout()) new QVBoxLayout(&main);
        main.layout()->addWidget(w);
        return keep(w);
    }
    // The order matters. The hook goes first, as it refers to the test's locals; then the screens,
    // which may still have workers running; then those workers are waited for while the server can
    // answer; last come the steps that clear the session and stores.
    ~ClickWorld() {
        floating_message::set_modal_hook_for_tests({});
        widgets.clear();
        pump_until([] { return api_worker::live_worker_count() == 0; });
        for (auto& f : at_end) f();
    }
};

// The visible button with this text under `root` (row cells included).
QPushButton* button_in(QWidget* root, const QString& text) {
    // A null root is allowed and gives nullptr, so callers can pass cellWidget() straight in even
    // while a table is being rebuilt.
    if (!root) return nullptr;
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisible()) return b;
    return nullptr;
}

// The customers tab logged in over the double's customers, once `rows` are listed.
CustomersTab* customers_tab_listing(ClickWorld& w, int rows) {
    // Returns when the table has exactly as many rows as the caller seeded, so the row buttons the
    // cases look up are there.
    w.log_in();
    auto* tab = &w.in_main(new CustomersTab([](const QString&) {}));
    pump_until([&] { return tab->_current_panel()->table->rowCount() == rows; });
    return tab;
}

// A double click as the platform delivers it (press, release, double click,
// release), to whatever the button is then: a hidden or disabled button takes none.
void double_click(QPushButton* b) {
    if (!b || !b->isVisible()) return;
    QTest::mouseClick(b, Qt::LeftButton);
    // The first click may already have hidden or disabled the button, which is one of the ways a
    // screen keeps the second one out. A button that is still enabled gets the double click and
    // must ignore it by itself.
    if (!b->isVisible() || !b->isEnabled()) return;
    QTest::mouseDClick(b, Qt::LeftButton);
    QTest::mouseRelease(b, Qt::LeftButton);
}

// What a case gives to the loop at the end. The functions capture the screen, which the ClickWorld
// owns, so a ClickScreen must not be used after its world is gone.
struct ClickScreen {
    std::function<QPushButton*()> button;  // looked up at each click
    std::function<bool()> done;            // the screen's outcome once the reply is in
    // A menu entry instead of a button: one choice of it through the real menu.
    std::function<void()> choose = {};
    // A batch: the queries of its requests, one each (empty: one request).
    std::vector<std::string> each = {};
};

// endpoint is both what the server holds back and what is counted, together with method. The count
// leaves other methods out, since a list is often read again with GET from the endpoint it was
// changed through.
struct ClickCase {
    const char* name;
    const char* endpoint;
    const char* method;
    bool asks;  // a question comes before the request
    std::function<ClickScreen(ClickWorld&)> open;
};

// Adds the comparison as 0 or 1. After a customer is deleted, one DELETE and one GET for the fresh
// list may both stand under customers.php; asked for DELETE, this gives 1.
std::size_t sent(const testdouble::FakeServer& server, const char* endpoint, const char* method) {
    std::size_t n = 0;
    for (const auto& r : server.requests(endpoint)) n += r.method == method;
    return n;
}

// The fixture for the second-click table. It pins the day for the whole process and empties the
// shared caches; the server, the session and the screens are made anew for each case in a
// ClickWorld.
class SecondClick : public ::testing::Test {
protected:
    // The clock stands at noon on the day the two screens below are pinned to, so code that reads
    // the wall clock and code that asks the pinned day agree.
    testsupport::WallClockAt clock_{testsupport::local_time(QDate(2026, 12, 16), 12)};
    void SetUp() override {
        // A static local is initialised once, so the call is made for the first test of this
        // fixture and not repeated for later ones.
        static const bool quiet = (quiet_offscreen_notes(), true);
        (void)quiet;
        styles::setup_app_font();
        // The temporary install root has no form files: use the compiled ones.
        qputenv("LOTTERY_USE_COMPILED_UI", "1");
        // These caches outlive a test. They are emptied on both sides, so that a list loaded from
        // another test's server is never taken for an answer from this one.
        data_cache::cache_invalidate();
        lottery_maps::reset_for_tests();
        records_today::set_today_for_tests(QDate(2026, 12, 16));
        customer_bets_dialog::set_today_for_tests([] { return QDate(2026, 12, 16); });
    }
    void TearDown() override {
        floating_message::set_modal_hook_for_tests({});
        records_today::set_today_for_tests(std::nullopt);
        customer_bets_dialog::set_today_for_tests({});
        lottery_maps::reset_for_tests();
        data_cache::cache_invalidate();
    }
    ScopedAppDir app_;
};

// The lines of one small order: a single number at 10, counted once, total 10. Cases that need an
// order just to undo or edit it use this.
Json one_line() {
    return Json::array({{{"lottery_type", "澳门"}, {"bet_type", "特码"}, {"bet_data", "01"}, {"amount", 10},
                         {"count", 1}, {"total", 10}}});
}


// The operator and password screens' double: tenant "DEMO01", administrator
// "demo" ("demo123"), operator "clerk".
testdouble::FakeAccountModel& accounts_of(ClickWorld& w) {
    // The double belongs to the world, so the reference may be kept by the case. The user demo is
    // the administrator the operator screens log in as, and clerk is the one they act on.
    auto& accounts = w.model<testdouble::FakeAccountModel>();
    accounts.add_tenant("DEMO01", "东区", "demo", "demo123");
    accounts.add_user("DEMO01", "clerk", "clerk123");
    accounts.with([](auto& s) { s.me_reports_wipe_ready = true; });
    return accounts;
}

// Finds the row by the user name in column 0 and then the button in column 4. A row that is gone,
// or a button that now has another text, gives nullptr, so cases can use this both to press a
// button and to see its label change.
QPushButton* operator_row_button(OperatorManagementDialog* d, const QString& user, const QString& text) {
    for (int r = 0; r < d->_table->rowCount(); ++r)
        if (d->_table->item(r, 0) && d->_table->item(r, 0)->text() == user)
            return button_in(d->_table->cellWidget(r, 4), text);
    return nullptr;
}

// The bet-entry screen with its doubles (customers, orders of today, parse),
// loaded, `buyers` known and the first one selected, `text` typed and parsed.
BetTab* bet_entry(ClickWorld& w, const std::vector<std::string>& buyers, const QString& text,
                  const std::function<void(testdouble::FakeBetsModel&, long long first_buyer)>& orders_of = {}) {
    auto& customers = w.model<testdouble::FakeCustomersModel>();
    auto& orders =
        w.model<testdouble::FakeBetsModel>(wall_clock::today_text().toStdString());
    w.model<testdouble::FakeParseModel>();
    // Keeps the id of the first buyer, with 0 standing for none yet. orders_of gets that id and
    // runs before the login, so its orders are on the server when the tab first loads.
    long long first = 0;
    for (const auto& b : buyers) {
        const long long id = customers.seed(b);
        if (!first) first = id;
    }
    if (orders_of) orders_of(orders, first);
    // The keywords are cached for the process. Emptied here, they are read from this world's
    // server, and the step added at the end empties them again for the next case.
    bet_keywords::invalidate_bet_keywords_cache();
    w.log_in();
    auto* tab = &w.in_main(new BetTab([](const QString&) {}));
    w.main.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&w.main));
    // The initial load reports through three callbacks, one for each of its parts. Only when all
    // three have come is the tab ready to take text.
    int loaded = 0;
    tab->load_initial_data([&] { ++loaded; }, [&] { ++loaded; }, [&] { ++loaded; });
    pump_until([&] { return loaded == 3; });
    tab->set_main_tab_active(true);
    // The keywords the split of several buyers reads, loaded before the text comes.
    tab->_segment_parser_or_none();
    pump_until([] { return bet_keywords::get_cached_bet_keywords() && api_worker::live_worker_count() == 0; });
    // The text is set after the tab is active and the keywords are there. An empty text is not set
    // at all, for cases that use just the customer list or the recent orders.
    if (!text.isEmpty()) tab->content_text->setPlainText(text);
    // A parse may be running, counted as busy, or still waiting on one of two timers with no
    // worker yet. All of these have to be quiet; looking at the workers alone could end the wait
    // in the gap before a timer fires.
    pump_until([&] {
        return !tab->_bet_content_parsing && tab->_parse_busy_depth == 0 && api_worker::live_worker_count() == 0 &&
               !tab->_parse_timer->isActive() && !tab->_parse_immediate_timer->isActive();
    });
    w.at_end.push_back([] { bet_keywords::invalidate_bet_keywords_cache(); });
    return tab;
}

// Opens the bet entry's customer menu on `row` and chooses `entry`: triggered
// when enabled, else the menu is closed.
void choose_in_customer_menu(BetTab* tab, int row, const QString& entry) {
    bool shown = false;
    // The menu runs its own event loop, and sendEvent() below does not return until it closes. The
    // choice is therefore queued first with a zero timer, which fires inside that loop and finds
    // the menu as the active pop-up.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        shown = true;
        QAction* pick = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == entry) pick = a;
        // A disabled entry is a valid answer to the second choice while the first is still
        // running: the menu is just closed then. A missing entry is a failure.
        if (pick && pick->isEnabled()) {
            menu->setActiveAction(pick);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            if (!pick) ADD_FAILURE() << "no entry " << entry.toStdString();
            menu->close();
        }
    });
    QListWidget* list = tab->customer_list;
    const QPoint at = list->visualItemRect(list->item(row)).center();
    // The event goes to the viewport, with the row's centre in viewport coordinates and again on
    // the screen, as a real right click on that row would bring it.
    QContextMenuEvent ev(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &ev);
    if (!shown) ADD_FAILURE() << "no menu";
}

// Gives nullptr as long as the pop-up has not been opened. The type is known because this is the
// pop-up the tab opens for several buyers.
MultiSegmentDialog* multi_popup(BetTab* tab) { return static_cast<MultiSegmentDialog*>(tab->_multi_popup.data()); }

// The real main window on this double, its tabs doubles except the records
// tab; logged in as an administrator, its start-up done.
BrindleApp* main_window(ClickWorld& w) {
    // The tab doubles write to this log, so it is kept among the models, which go after the window
    // does.
    auto log = std::make_shared<TabLog>();
    w.models.push_back(log);
    // The hooks are kept in a shared_ptr, so the step that runs at the end can hold them in a
    // copyable lambda.
    auto saved = std::make_shared<session::Hooks>(session::hooks());
    session::Hooks h;
    h.store_timeout_ms = 120000;
    session::set_hooks(h);
    api_env::set_api_base_for_tests(QString::fromStdString(w.server.api_base()));
    // A request to end the program is swallowed, as it would end the test run.
    update_dialog::set_exit_for_tests([](int) {});
    main_tabs::Factories f = double_factories(*log);
    f.bets_tab = nullptr;
    main_tabs::set_factories_for_tests(f);
    // The window asks these endpoints during its start-up. They all get ordinary replies, with the
    // tutorials and the feedback switched on, so that the buttons for both can be used.
    w.server.reply("GET", "me.php", testdouble::Reply::json(me_reply()));
    w.server.reply("POST", "logout.php", testdouble::Reply::ok());
    w.server.reply("GET", "public_config.php",
                   testdouble::Reply::ok(Json{{"tutorial_enabled", true}, {"feedback_enabled", true}}));
    w.server.reply("GET", "feedback.php", testdouble::Reply::ok(Json{{"unread_count", 0}}));
    w.server.reply("GET", "check_update.php", testdouble::Reply::ok(Json{{"update_enabled", true}}));
    auto client = std::make_shared<ApiClient>(QString::fromStdString(w.server.api_base()), QStringLiteral("tok-1"));
    session::init_session(client, Json{{"id", 5}, {"username", "boss"}, {"role", "admin"}, {"tenant_name", "东区"}});
    // First the session ends, then its last workers are waited for, and only then is the store
    // closed, so none of them meets a closed store. The overrides of the process come back after
    // that.
    w.at_end.push_back([saved] {
        session::clear_session(false);
        pump_until([] { return api_worker::live_worker_count() == 0; });
        local_store::close_store();
        main_tabs::set_factories_for_tests(std::nullopt);
        update_dialog::set_exit_for_tests(nullptr);
        api_env::set_api_base_for_tests(QString());
        session::set_hooks(*saved);
    });
    auto* app = &w.keep(new BrindleApp());
    app->show();
    // The start-up is over when the window says so and no worker is left. Requests of the start-up
    // must not fall into the count the case makes afterwards.
    pump_until([app] { return app->_startup_complete && api_worker::live_worker_count() == 0; });
    return app;
}

// Each case opens one screen on its own server and leaves it just before the request. The loop at
// the end then clicks twice, clicks again behind a question if one is asked, and clicks twice more
// while the reply is held: up to five presses, for which one request and at most one question are
// allowed.
TEST_F(SecondClick, EveryButtonThatStartsARequestSendsItOnceWhileItRuns) {
    // Not const, because the three entries of the bet entry's customer menu are added from a
    // smaller table below.
    std::vector<ClickCase> cases = {
        {"customers: 删除 of a row", "customers.php", "DELETE", true,
         [](ClickWorld& w) {
             w.model<testdouble::FakeCustomersModel>().seed("甲");
             auto* tab = customers_tab_listing(w, 1);
             // The row button is looked up again for each click, since the row may have been
             // rebuilt. The case is done when the tab's own deleting state has ended.
             return ClickScreen{
                 [tab] {
                     return button_in(tab->_current_panel()->table->cellWidget(0, _CustomerListPanel::_COL_ACTION),
                                      QStringLiteral("删除"));
                 },
                 [tab] { return !tab->_deleting.running(); }};
         }},
        {"customers: 批量删除", "customers.php", "DELETE", true,
         [](ClickWorld& w) {
             w.model<testdouble::FakeCustomersModel>().seed("甲");
             auto* tab = customers_tab_listing(w, 1);
             // One row is ticked, so the batch stands for a single customer and one DELETE is the
             // right count.
             tab->_current_panel()->table->item(0, _CustomerListPanel::_COL_CHECK)->setCheckState(Qt::Checked);
             return ClickScreen{[tab] { return tab->_current_panel()->btn_batch_del; },
                                [tab] { return !tab->_deleting.running(); }};
         }},
        {"customers: 清空记录 of a row", "clear_customer_records.php", "POST", true,
         [](ClickWorld& w) {
             w.model<testdouble::FakeCustomersModel>().seed("甲");
             auto* tab = customers_tab_listing(w, 1);
             return ClickScreen{
                 [tab] {
                     return button_in(tab->_current_panel()->table->cellWidget(0, _CustomerListPanel::_COL_ACTION),
                                      QStringLiteral("清空记录"));
                 },
                 [tab] { return !tab->_clearing.running(); }};
         }},
        {"customers: 新建 and its 添加", "customers.php", "POST", false,
         [](ClickWorld& w) {
             w.model<testdouble::FakeCustomersModel>();
             w.log_in();
             auto* tab = &w.in_main(new CustomersTab([](const QString&) {}));
             tab->open_add_customer();
             type_text(tab->_add_popup->edit_name, QStringLiteral("新人"));
             return ClickScreen{[tab] { return tab->_add_popup->btn_add; },
                                [tab] { return tab->_current_panel()->table->rowCount() == 1; }};
         }},
        {"customers: rename and its 保存", "customers.php", "PUT", false,
         [](ClickWorld& w) {
             auto& model = w.model<testdouble::FakeCustomersModel>();
             const long long id = model.seed("甲");
             auto* tab = customers_tab_listing(w, 1);
             tab->open_edit_customer(id, QStringLiteral("甲"), QString(), QStringLiteral("buyer"));
             tab->_edit_popup->edit_name->setText(QStringLiteral("甲二"));
             return ClickScreen{[tab] { return button_in(tab->_edit_popup, QStringLiteral("保存")); },
                                [tab] {
                                    // Done when the list shows the new name, which takes the
                                    // reload after the save and not just the reply to it.
                                    auto* item = tab->_current_panel()->table->item(0, _CustomerListPanel::_COL_NAME);
                                    return item && item->text() == QStringLiteral("甲二");
                                }};
         }},
        {"customer odds: 保存", "customer_odds.php", "POST", false,
         [](ClickWorld& w) {
             auto& model = w.model<testdouble::FakeCustomersModel>();
             const long long id = model.seed("甲");
             model.set_odds(id, Json::array({{{"type_name", "特码"}, {"odds", 40}, {"rebate", 1}}}));
             w.log_in();
             auto* d = &w.keep(new CustomerOddsDialog(w.customers, {}, &w.main));
             d->open_single(id, QStringLiteral("甲"));
             pump_until([&] { return d->table->rowCount() == 1; });
             return ClickScreen{[d] { return d->btn_save; }, [d] { return !d->isVisible(); }};
         }},
        {"customers: 批量设置赔率 and its 保存设置", "customer_odds.php", "POST", false,
         [](ClickWorld& w) {
             auto& model = w.model<testdouble::FakeCustomersModel>();
             const long long jia = model.seed("甲");
             const long long yi = model.seed("乙");
             for (long long id : {jia, yi})
                 model.set_odds(id, Json::array({{{"type_name", "特码"}, {"odds", 40}, {"rebate", 1}}}));
             w.log_in();
             auto* tab = &w.in_main(new CustomersTab([](const QString&) {}));
             _CustomerListPanel* panel = tab->_current_panel();
             pump_until([&] { return panel->table->rowCount() == 2; });
             // Both rows are ticked and the dialog is opened through its real button, since the
             // dialog has to learn which customers it stands for.
             for (int r = 0; r < 2; ++r) panel->table->item(r, _CustomerListPanel::_COL_CHECK)->setCheckState(Qt::Checked);
             QTest::mouseClick(panel->btn_batch_odds, Qt::LeftButton);
             pump_until([&] { return tab->_odds_popup && tab->_odds_popup->isVisible() && tab->_odds_popup->btn_save->isEnabled(); });
             CustomerOddsDialog* d = tab->_odds_popup;
             ClickScreen screen{[d] { return d->btn_save; }, [d] { return !d->isVisible(); }};
             // A batch sends one request for each customer, so two are right here. The queries are
             // compared and not just counted: two requests for the same customer would give the
             // right number and still be wrong.
             screen.each = {"customer_id=" + std::to_string(jia), "customer_id=" + std::to_string(yi)};
             return screen;
         }},
        {"default odds: 保存", "default_customer_odds.php", "POST", false,
         [](ClickWorld& w) {
             auto& model = w.model<testdouble::FakeCustomersModel>();
             model.set_default_odds(Json::array({{{"type_name", "特码"}, {"odds", 40}, {"rebate", 1}}}));
             w.log_in();
             auto* d = &w.keep(new DefaultCustomerOddsDialog(w.customers, {}, &w.main));
             d->open_dialog();
             pump_until([&] { return d->isVisible() && d->table->rowCount() > 0; });
             return ClickScreen{[d] { return d->btn_save; }, [d] { return !d->isVisible(); }};
         }},
        {"customer bets: × of a row", "undo_bet.php", "POST", true,
         [](ClickWorld& w) {
             auto& customers = w.model<testdouble::FakeCustomersModel>();
             auto& orders = w.model<testdouble::FakeBetsModel>("2026-12-16");
             const long long id = customers.seed("甲");
             orders.seed_on("2026-12-16", id, "单一", one_line());
             w.log_in();
             auto* d = &w.keep(new CustomerBetsDialog(w.customers, w.bets, {}, &w.main));
             d->open_for_customer(id, QStringLiteral("甲"));
             // Waits for the row and for the widget in its action column, since the case needs the
             // × and not just the text.
             pump_until([&] { return d->table->rowCount() == 1 && d->table->cellWidget(0, 5); });
             return ClickScreen{[d] { return button_in(d->table->cellWidget(0, 5), QStringLiteral("×")); },
                                [d] { return !d->_undoing.running() && d->table->rowCount() == 0; }};
         }},
        {"records: × of a row", "undo_bet.php", "POST", true,
         [](ClickWorld& w) {
             auto& customers = w.model<testdouble::FakeCustomersModel>();
             auto& orders = w.model<testdouble::FakeBetsModel>("2026-12-16");
             const long long id = customers.seed("甲");
             orders.name_customer(id, "甲", "buyer");
             orders.seed(id, "单一", one_line());
             w.log_in();
             auto* tab = &w.in_main(new BetsTab([](const QString&) {}));
             pump_until([&] { return tab->bets_table->rowCount() == 1 && tab->bets_table->cellWidget(0, BetsTab::_COL_ACTION); });
             return ClickScreen{
                 [tab] { return button_in(tab->bets_table->cellWidget(0, BetsTab::_COL_ACTION), QStringLiteral("×")); },
                 [tab] { return !tab->_undoing.running() && tab->bets_table->rowCount() == 0; }};
         }},
        {"risk report: 确认上报", "bets.php", "POST", true,
         [](ClickWorld& w) {
             auto& orders = w.model<testdouble::FakeBetsModel>("2026-12-16");
             auto& customers = w.model<testdouble::FakeCustomersModel>();
             auto& risk = w.model<testdouble::FakeRiskModel>(&orders);
             const long long supplier = customers.seed("上家甲", "supplier");
             risk.set_suppliers({supplier});
             // The seeded 500 on number 07 is what the report screen has to offer. 40 is then
             // typed into the cell of 07, and a supplier is chosen, which completes the report for
             // the button to send.
             risk.seed_stake(5, "澳门", "07", 500);
             w.log_in();
             auto* d = &w.keep(new RiskReportDialog(&w.main, w.bets, w.customers,
                                                    [] { return RiskReportDialog::Scope{std::nullopt, true}; }));
             d->show_and_load();
             pump_until([&] { return !d->_loading && api_worker::live_worker_count() == 0; });
             QTest::keyClicks(d->_cells.value(QStringLiteral("07"))->input_report, QStringLiteral("40"));
             d->combo_supplier->setCurrentIndex(1);
             return ClickScreen{[d] { return d->btn_submit; }, [d] { return !d->isVisible(); }};
         }},
        {"supplier records: 删 of a row", "undo_bet.php", "POST", true,
         [](ClickWorld& w) {
             auto& orders = w.model<testdouble::FakeBetsModel>("2026-12-16");
             const long long bet = orders.seed(9, "澳门 07各120", Json::array());
             // The list is made from the orders double at each request. Once the undo has gone
             // through, the reload brings no order, and the empty table is the sign that the case
             // is done.
             w.server.on("GET", "supplier_bets.php", [&orders](const testdouble::RecordedRequest&) {
                 Json list = Json::array();
                 for (const auto& o : orders.orders())
                     list.push_back(Json{{"id", o.id}, {"raw_content", o.bet_content}, {"lottery_type", "澳门"},
                                         {"total_amount", 120}, {"created_at", "2026-12-16 12:30:00"}});
                 return testdouble::Reply::ok({{"bets", list}});
             });
             (void)bet;
             w.log_in();
             auto* d = &w.keep(new ReportRecordsDialog(&w.main, w.bets));
             d->show_and_load();
             pump_until([&] { return d->table->rowCount() == 1; });
             return ClickScreen{[d] { return qobject_cast<QPushButton*>(d->table->cellWidget(0, 5)); },
                                [d] { return !d->_deleting.running() && d->table->rowCount() == 0; }};
         }},
        {"draw results: 开始结算", "results.php", "POST", true,
         [](ClickWorld& w) {
             auto& draws = w.model<testdouble::FakeResultsModel>();
             draws.hang_lottery_maps(w.server, std::chrono::milliseconds(0));
             w.log_in();
             auto* tab = &w.in_main(new ResultsTab([](const QString&) {}));
             tab->_numbers_input->fill_numbers({"3", "11", "19", "27", "35", "43", "07"});
             return ClickScreen{[tab] { return button_in(tab, QStringLiteral("开始结算")); },
                                [tab] { return !tab->_settling && !tab->_history_loading(); }};
         }},
        {"draw results: × of a draw", "results.php", "POST", true,
         [](ClickWorld& w) {
             auto& draws = w.model<testdouble::FakeResultsModel>();
             draws.hang_lottery_maps(w.server, std::chrono::milliseconds(0));
             draws.seed_many(1);
             w.log_in();
             auto* tab = &w.in_main(new ResultsTab([](const QString&) {}));
             tab->refresh_history(1);
             pump_until([&] { return tab->history_table->rowCount() == 1; });
             // A painted button: each choice is a real click at it.
             return ClickScreen{[] { return nullptr; },
                                [tab] { return !tab->_settling && tab->history_table->rowCount() == 0; },
                                [tab] { click_draw_action(tab->history_table, 0, DrawActionDelegate::Delete); }};
         }},
        {"draw results: 获取澳门当期开奖号码", "fetch_lottery.php", "GET", false,
         [](ClickWorld& w) {
             auto& draws = w.model<testdouble::FakeResultsModel>();
             draws.hang_lottery_maps(w.server, std::chrono::milliseconds(0));
             w.log_in();
             auto* tab = &w.in_main(new ResultsTab([](const QString&) {}));
             return ClickScreen{[tab] { return tab->_btn_fetch_macau; }, [tab] { return !tab->_fetching_numbers; }};
         }},
        {"draw results: 改 and its 保存", "results.php", "POST", false,
         [](ClickWorld& w) {
             auto& draws = w.model<testdouble::FakeResultsModel>();
             draws.hang_lottery_maps(w.server, std::chrono::milliseconds(0));
             draws.seed_many(1);
             w.log_in();
             auto* tab = &w.in_main(new ResultsTab([](const QString&) {}));
             tab->refresh_history(1);
             pump_until([&] { return tab->history_table->rowCount() == 1; });
             // Opens the edit dialog through the painted action, with the numbers of the seeded
             // draw in it, so its save button has something valid to send.
             click_draw_action(tab->history_table, 0, DrawActionDelegate::Edit);
             return ClickScreen{[tab] { return tab->_edit_draw_dialog->btn_save; },
                                [tab] { return !tab->_settling && !tab->_history_loading(); }};
         }},
        {"operators: 新建操作员 and its 确定", "operators.php", "POST", false,
         [](ClickWorld& w) {
             auto& accounts = accounts_of(w);
             w.log_in_account(accounts, "demo");
             auto* d = &w.keep(new CreateOperatorDialog(&w.main));
             d->open_dialog();
             d->edit_username->setText(QStringLiteral("amy"));
             d->edit_password->setText(QStringLiteral("amy123"));
             d->edit_password2->setText(QStringLiteral("amy123"));
             return ClickScreen{[d] { return d->_btn_ok; }, [d] { return !d->isVisible(); }};
         }},
        {"operators: 改密 and its 确定", "operators.php", "POST", false,
         [](ClickWorld& w) {
             auto& accounts = accounts_of(w);
             w.log_in_account(accounts, "demo");
             auto* d = &w.keep(new ResetOperatorPasswordDialog(&w.main));
             d->open_for_user(accounts.tenants()[0].user_ids.at("clerk"), QStringLiteral("clerk"), false);
             d->edit_password->setText(QStringLiteral("clerk456"));
             d->edit_password2->setText(QStringLiteral("clerk456"));
             return ClickScreen{[d] { return d->_btn_ok; }, [d] { return !d->isVisible(); }};
         }},
        {"operators: 禁用 of a row", "operators.php", "POST", true,
         [](ClickWorld& w) {
             auto& accounts = accounts_of(w);
             w.log_in_account(accounts, "demo");
             auto* d = &w.keep(new OperatorManagementDialog(&w.main));
             d->open_dialog();
             pump_until([&] { return operator_row_button(d, QStringLiteral("clerk"), QStringLiteral("禁用")); });
             return ClickScreen{[d] { return operator_row_button(d, QStringLiteral("clerk"), QStringLiteral("禁用")); },
                                [d] { return operator_row_button(d, QStringLiteral("clerk"), QStringLiteral("启用")); }};
         }},
        {"operators: 删除 of a row", "operators.php", "POST", true,
         [](ClickWorld& w) {
             auto& accounts = accounts_of(w);
             w.log_in_account(accounts, "demo");
             auto* d = &w.keep(new OperatorManagementDialog(&w.main));
             d->open_dialog();
             pump_until([&] { return operator_row_button(d, QStringLiteral("clerk"), QStringLiteral("删除")); });
             return ClickScreen{[d] { return operator_row_button(d, QStringLiteral("clerk"), QStringLiteral("删除")); },
                                [d] { return d->_table->rowCount() == 1; }};
         }},
        {"password: 修改密码's 确定", "change_password.php", "POST", false,
         [](ClickWorld& w) {
             auto& accounts = accounts_of(w);
             w.log_in_account(accounts, "demo");
             auto* d = &w.keep(new ChangePasswordDialog(&w.main));
             d->open_dialog();
             d->edit_old->setText(QStringLiteral("demo123"));
             d->edit_new->setText(QStringLiteral("demo456"));
             d->edit_new2->setText(QStringLiteral("demo456"));
             return ClickScreen{[d] { return d->_btn_ok; }, [d] { return !d->isVisible(); }};
         }},
        {"wipe password: 保存", "wipe_login_password.php", "POST", false,
         [](ClickWorld& w) {
             auto& accounts = accounts_of(w);
             w.log_in_account(accounts, "demo");
             auto* d = &w.keep(new WipeLoginPasswordDialog(&w.main));
             d->open_dialog();
             pump_until([&] { return d->isVisible() && d->btn_save->isVisible(); });
             d->edit_password->setText(QStringLiteral("wipe-secret-1"));
             d->edit_password2->setText(QStringLiteral("wipe-secret-1"));
             return ClickScreen{[d] { return d->btn_save; }, [d] { return !d->_saving; }};
         }},
        {"wipe password: 清除", "wipe_login_password.php", "POST", false,
         [](ClickWorld& w) {
             auto& accounts = accounts_of(w);
             w.log_in_account(accounts, "demo");
             // A wipe password set first, by another opening of the panel.
             auto* first = &w.keep(new WipeLoginPasswordDialog(&w.main));
             first->open_dialog();
             pump_until([&] { return first->isVisible() && first->btn_save->isVisible(); });
             first->edit_password->setText(QStringLiteral("wipe-secret-1"));
             first->edit_password2->setText(QStringLiteral("wipe-secret-1"));
             QTest::mouseClick(first->btn_save, Qt::LeftButton);
             pump_until([&] { return !first->_saving && api_worker::live_worker_count() == 0; });
             first->hide();
             auto* d = &w.keep(new WipeLoginPasswordDialog(&w.main));
             d->open_dialog();
             pump_until([&] { return d->isVisible() && d->btn_clear->isVisible(); });
             // With the password cleared the panel offers to set a new one, so the return of the
             // save button is the outcome to wait for.
             return ClickScreen{[d] { return d->btn_clear; }, [d] { return d->btn_save->isVisible(); }};
         }},
        {"feedback: 提交 a new ticket", "feedback.php", "POST", false,
         [](ClickWorld& w) {
             w.model<testdouble::FakeFeedbackModel>();
             w.log_in();
             auto* d = &w.keep(new FeedbackDialog(&w.main));
             d->open_dialog();
             pump_until([&] { return d->isVisible() && api_worker::live_worker_count() == 0; });
             // The poll reads the list from the same endpoint that is held and watched below. Left
             // running, its request could be the one that is held, and the loop would take it for
             // the ticket.
             d->_list_poll->stop();
             QAbstractButton* category = d->_category_group->buttons().value(1);
             // The click goes 4 pixels in from the left edge, at half height. Some Qt buttons,
             // radio buttons and check boxes among them, take clicks only on their indicator and
             // text, so the centre of a wide one can miss.
             QTest::mouseClick(category, Qt::LeftButton, {}, QPoint(4, category->height() / 2));
             d->_edit->setPlainText(QStringLiteral("登录后白屏"));
             return ClickScreen{[d] { return d->_btn_submit; },
                                [d] { return !d->_busy && d->_edit->toPlainText().isEmpty(); }};
         }},
        {"feedback: 发送 a follow-up", "feedback.php", "POST", false,
         [](ClickWorld& w) {
             auto& tickets = w.model<testdouble::FakeFeedbackModel>();
             const long long id = tickets.add_ticket("登录后白屏");
             w.log_in();
             auto* d = &w.keep(new FeedbackDialog(&w.main));
             d->open_dialog();
             pump_until([&] { return d->isVisible() && api_worker::live_worker_count() == 0; });
             d->_list_poll->stop();
             d->_load(id);
             pump_until([&] { return d->_current_id == id && api_worker::live_worker_count() == 0; });
             d->_follow->setPlainText(QStringLiteral("再说一句"));
             return ClickScreen{[d] { return d->_btn_follow; },
                                [d] { return !d->_busy && d->_follow->toPlainText().isEmpty(); }};
         }},
        {"bet entry: 提交下单", "bets.php", "POST", false,
         [](ClickWorld& w) {
             BetTab* tab = bet_entry(w, {"甲"}, QStringLiteral("01各5"));
             return ClickScreen{[tab] { return tab->btn_submit; },
                                [tab] { return !tab->_bet_submit_in_progress && tab->table_recent->rowCount() == 1; }};
         }},
        {"bet entry: 新建并继续 of several buyers", "customers.php", "POST", false,
         [](ClickWorld& w) {
             // Three lines, but only one unknown buyer: 甲 exists, and 新一 stands on two lines. One
             // request to make the customer is therefore right, and a second one would be a
             // duplicate.
             BetTab* tab = bet_entry(w, {"甲"}, QStringLiteral("甲：01各5\n新一：02各6\n新一：04各1\n"));
             tab->do_submit();
             // The pop-up may be gone by the time of a later click, so the button is nullptr then,
             // which double_click() accepts.
             return ClickScreen{[tab] { return multi_popup(tab) ? multi_popup(tab)->_btn_create : nullptr; },
                                [tab] { return !tab->_bet_submit_in_progress && !multi_popup(tab)->isVisible(); }};
         }},
        {"bet entry: 提交下单 of several known buyers", "bets_batch.php", "POST", false,
         [](ClickWorld& w) {
             // Both buyers are known, so nobody has to be made first and the two orders go out in
             // one batch request. Two rows in the recent table show that both were taken.
             BetTab* tab = bet_entry(w, {"甲", "乙"}, QStringLiteral("甲：03各5\n乙：04各6\n"));
             return ClickScreen{[tab] { return tab->btn_submit; },
                                [tab] { return !tab->_bet_submit_in_progress && tab->table_recent->rowCount() == 2; }};
         }},
        {"bet entry: 新建 and its 添加", "customers.php", "POST", false,
         [](ClickWorld& w) {
             BetTab* tab = bet_entry(w, {"甲"}, QString());
             QTest::mouseClick(tab->btn_new_customer, Qt::LeftButton);
             auto* add = static_cast<AddCustomerDialog*>(tab->_add_customer_popup.data());
             type_text(add->edit_name, QStringLiteral("新人"));
             return ClickScreen{[add] { return add->btn_add; }, [tab] { return tab->customer_list->count() == 2; }};
         }},
        // The undo is queued in the store; its request reads the order's lines.
        {"bet entry: × of a recent order", "bet_details.php", "GET", true,
         [](ClickWorld& w) {
             local_store::open_store(QStringLiteral("t9_u5"));
             // Added before bet_entry() logs in, so this runs first at the end: the worker of the
             // queue is reset and the store closed while the session is still there.
             w.at_end.push_back([] {
                 outbox_worker::_reset_for_tests();
                 local_store::close_store();
             });
             // Seeded through the callback, because the order has to be on the server before the
             // tab loads its recent list. The buyer's id is not known outside bet_entry().
             BetTab* tab = bet_entry(w, {"甲"}, QString(), [](testdouble::FakeBetsModel& orders, long long buyer) {
                 orders.name_customer(buyer, "甲", "buyer");
                 orders.seed(buyer, "01各5", one_line());
             });
             pump_until([&] { return tab->table_recent->rowCount() == 1 && tab->table_recent->cellWidget(0, 6); });
             return ClickScreen{[tab] { return button_in(tab->table_recent->cellWidget(0, 6), QStringLiteral("×")); },
                                [tab] { return !tab->_undoing.running(); }};
         }},
        {"records: 改 and the edit's 保存", "update_bet.php", "POST", false,
         [](ClickWorld& w) {
             auto& customers = w.model<testdouble::FakeCustomersModel>();
             auto& orders = w.model<testdouble::FakeBetsModel>("2026-12-16");
             w.model<testdouble::FakeParseModel>();
             const long long id = customers.seed("甲");
             orders.name_customer(id, "甲", "buyer");
             orders.seed(id, "01各5", one_line());
             w.log_in();
             auto* tab = &w.in_main(new BetsTab([](const QString&) {}));
             pump_until([&] { return tab->bets_table->rowCount() == 1 && tab->bets_table->cellWidget(0, BetsTab::_COL_ACTION); });
             // The edit pop-up is opened by a real click on the row's 改. Its loading has to be
             // over before the loop starts counting.
             QTest::mouseClick(button_in(tab->bets_table->cellWidget(0, BetsTab::_COL_ACTION), QStringLiteral("改")),
                               Qt::LeftButton);
             pump_until([&] { return tab->_edit_popup() && tab->_edit_popup()->isVisible() && api_worker::live_worker_count() == 0; });
             return ClickScreen{[tab] { return tab->_edit_popup() ? tab->_edit_popup()->_btn_save : nullptr; },
                                [tab] { return !tab->_edit_popup()->isVisible(); }};
         }},
        {"system configuration: 按年份生成生肖与五行并保存", "system_config.php", "POST", true,
         [](ClickWorld& w) {
             auto& config = w.model<testdouble::FakeSystemConfigModel>();
             // The double answers by token, so it is told that the one log_in() uses belongs to
             // this tenant.
             config.bind_token("tok-once", "DEMO01");
             w.log_in();
             auto* tab = &w.in_main(new SystemConfigTab([](const QString&) {}));
             tab->on_tab_activated();
             pump_until([&] { return tab->_loaded && !tab->_applying && api_worker::live_worker_count() == 0; });
             tab->_year_spin->setValue(2026);
             // The tab keeps a set of the saves that are running, by key. The case is done when
             // the key of this button has left the set.
             return ClickScreen{[tab] { return tab->btn_year_sync; },
                                [tab] { return !tab->_save_busy.count(QStringLiteral("lottery_year_sync")); }};
         }},
        {"login: 登录", "login.php", "POST", false,
         [](ClickWorld& w) {
             auto& accounts = accounts_of(w);
             (void)accounts;
             // There is no session yet, so the login dialog takes the server's address from this
             // override. It is removed again at the end, after the session the login makes has
             // been cleared.
             api_env::set_api_base_for_tests(QString::fromStdString(w.server.api_base()));
             api_worker::reset_exit_request_for_tests();
             w.at_end.push_back([] {
                 session::clear_session(false);
                 api_env::set_api_base_for_tests(QString());
             });
             // The dialog is kept among the models and not among the widgets, so it goes after the
             // destructor's steps have run, the clearing of its session included.
             auto login = std::make_shared<LoginDialog>();
             w.models.push_back(login);
             login->window->show();
             pump_until([] { return api_worker::live_worker_count() == 0; });
             login->combo_license_code->lineEdit()->setText(QStringLiteral("DEMO01"));
             login->combo_username->setEditText(QStringLiteral("demo"));
             login->edit_password->setText(QStringLiteral("demo123"));
             LoginDialog* d = login.get();
             return ClickScreen{[d] { return d->btn_login; }, [d] { return d->accepted(); }};
         }},
        {"sign-up: 注册", "register.php", "POST", false,
         [](ClickWorld& w) {
             accounts_of(w);
             auto* d = &w.keep(new RegisterDialog(&w.main, QString::fromStdString(w.server.api_base())));
             w.main.show();
             // A fixed machine code in place of the computer's own. The case for finding a
             // registration again seeds a tenant with the same code, which is what makes it match.
             d->machine_code_source = [] { return QStringLiteral("mc-test-1"); };
             d->show_register(&w.main);
             pump_until([&] { return !d->_busy; });
             d->edit_invitation->setText(QStringLiteral("INV2026"));
             d->edit_tenant_name->setText(QStringLiteral("新店"));
             d->edit_admin->setText(QStringLiteral("amy"));
             d->edit_password->setText(QStringLiteral("pass12"));
             // The captcha is loaded by a request of its own. It must be there and the dialog
             // idle, otherwise the submit button would meet a form that is not complete.
             pump_until([&] { return d->_captcha_loaded && !d->_busy; });
             d->edit_captcha->setText(QStringLiteral("7K3P"));
             return ClickScreen{[d] { return d->btn_submit; }, [d] { return !d->isVisible(); }};
         }},
        {"sign-up: 找回注册信息", "register_recover.php", "POST", false,
         [](ClickWorld& w) {
             auto& accounts = accounts_of(w);
             accounts.add_tenant("A1", "甲", "amy", "pw1", "mc-test-1");
             auto* d = &w.keep(new RegisterDialog(&w.main, QString::fromStdString(w.server.api_base())));
             w.main.show();
             d->machine_code_source = [] { return QStringLiteral("mc-test-1"); };
             d->show_register(&w.main);
             pump_until([&] { return !d->_busy; });
             return ClickScreen{[d] { return d->btn_recover; }, [d] { return !d->_busy && !d->isVisible(); }};
         }},
        {"sign-up: 重置密码's 确定", "register_reset_password.php", "POST", true,
         [](ClickWorld& w) {
             auto& accounts = accounts_of(w);
             const long long id = accounts.add_tenant("A1", "甲", "amy", "old", "mc-test-1");
             auto* d = &w.keep(new ResetRegistrationPasswordDialog(&w.main));
             w.main.show();
             d->_fill(Json::array({{{"tenant_id", id}, {"tenant_name", "甲"}, {"admin_username", "amy"}}}),
                      QString::fromStdString(w.server.api_base()), QStringLiteral("mc-test-1"));
             d->show();
             d->edit_password->setText(QStringLiteral("fresh123"));
             d->edit_password2->setText(QStringLiteral("fresh123"));
             return ClickScreen{[d] { return d->btn_ok; }, [d] { return !d->isVisible(); }};
         }},
        {"main window: 清空数据", "clear_data.php", "POST", true,
         [](ClickWorld& w) {
             w.model<testdouble::FakeBetsModel>("2026-12-16");
             w.model<testdouble::FakeCustomersModel>();
             BrindleApp* app = main_window(w);
             // The records tab is the real one here, so the cast succeeds and its clearing state
             // can be watched. Were it a double, the pointer would be null and the case could not
             // count as done.
             auto* records = dynamic_cast<BetsTab*>(app->bets_tab);
             return ClickScreen{[app] { return app->_btn_clear_data; },
                                [records] { return records && !records->_clearing.running(); }};
         }},
        {"main window: 使用教程", "public_config.php", "GET", false,
         [](ClickWorld& w) {
             w.model<testdouble::FakeBetsModel>("2026-12-16");
             w.model<testdouble::FakeCustomersModel>();
             BrindleApp* app = main_window(w);
             return ClickScreen{[app] { return app->_btn_tutorial; }, [app] { return !app->_support_busy; }};
         }},
        {"main window: 问题反馈", "public_config.php", "GET", false,
         [](ClickWorld& w) {
             w.model<testdouble::FakeBetsModel>("2026-12-16");
             w.model<testdouble::FakeCustomersModel>();
             BrindleApp* app = main_window(w);
             return ClickScreen{[app] { return app->_btn_feedback; }, [app] { return !app->_support_busy; }};
         }},
        {"sign-up: 刷新验证码", "register_captcha.php", "GET", false,
         [](ClickWorld& w) {
             accounts_of(w);
             auto* d = &w.keep(new RegisterDialog(&w.main, QString::fromStdString(w.server.api_base())));
             w.main.show();
             d->machine_code_source = [] { return QStringLiteral("mc-test-1"); };
             d->show_register(&w.main);
             pump_until([&] { return !d->_busy; });
             d->edit_invitation->setText(QStringLiteral("INV2026"));
             d->edit_tenant_name->setText(QStringLiteral("新店"));
             d->edit_admin->setText(QStringLiteral("amy"));
             d->edit_password->setText(QStringLiteral("pass12"));
             // The dialog has already loaded one captcha, from the very endpoint that is counted.
             // All workers are waited for, so that this first request is finished before the loop
             // clears the record.
             pump_until([&] { return d->_captcha_loaded && !d->_busy && api_worker::live_worker_count() == 0; });
             return ClickScreen{[d] { return d->btn_refresh_captcha; }, [d] { return !d->_busy && d->_captcha_loaded; }};
         }},
        {"bet entry: 重试 of a failed parse", "parse_bet.php", "POST", false,
         [](ClickWorld& w) {
             BetTab* tab = bet_entry(w, {"甲"}, QStringLiteral("01各5"));
             // The text was parsed successfully by bet_entry(); the error is then put up by hand,
             // which brings the retry button without a server that has to fail first.
             tab->_set_parse_error(QStringLiteral("请求超时"), 0);
             return ClickScreen{[tab] { return tab->btn_parse_retry; },
                                [tab] { return !tab->_bet_content_parsing && tab->_parse_error_row->isHidden(); }};
         }},
    };
    // The bet entry's customer menu: each write of a buyer's row.
    for (const auto& [name, entry, endpoint, method] :
         std::vector<std::tuple<const char*, QString, const char*, const char*>>{
             {"bet entry: menu 清空此买家今日记录", QStringLiteral("清空此买家今日记录"), "clear_customer_records.php",
              "POST"},
             {"bet entry: menu 清空此买家全部记录", QStringLiteral("清空此买家全部记录"), "clear_customer_records.php",
              "POST"},
             {"bet entry: menu 删除此买家", QStringLiteral("删除此买家"), "customers.php", "DELETE"}}) {
        // The menu entries have no button to look up, so button() gives nullptr and the loop uses
        // choose(). The entry's text is captured by value, as the small table is gone when the
        // case runs.
        cases.push_back({name, endpoint, method, true, [entry](ClickWorld& w) {
                             BetTab* tab = bet_entry(w, {"甲"}, QString());
                             const bool deleting = entry.startsWith(QStringLiteral("删除"));
                             return ClickScreen{
                                 [] { return nullptr; },
                                 [tab, deleting] {
                                     return !tab->_clearing_today.running() && !tab->_clearing_all.running() &&
                                            !tab->_deleting_customer.running() &&
                                            (!deleting || tab->customer_list->count() == 0);
                                 },
                                 [tab, entry] { choose_in_customer_menu(tab, 0, entry); }};
                         }});
    }
    for (const ClickCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own world, which ends with the round, early exits by continue
        // included. screen is declared after it and so goes first, before the widgets its
        // functions point to.
        auto world = std::make_unique<ClickWorld>();
        ClickScreen screen = c.open(*world);
        // Whatever opening the screen has started must be finished first. A late request would
        // otherwise be counted, or held in place of the one the click sends.
        ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
        testdouble::FakeServer& server = world->server;
        server.clear_requests();
        // From here on replies of this endpoint are kept back, so the request runs for as long as
        // the test wants. With a quick reply the later clicks would meet a button that is rightly
        // free again.
        server.hold(c.endpoint);
        int questions = 0;
        // A question is answered "确定", after a second click on the button behind it.
        floating_message::set_modal_hook_for_tests([&](QDialog* d) {
            if (auto* q = qobject_cast<FloatingConfirm*>(d)) {
                // The click behind the question is made for the first question only. If that click
                // wrongly opened a second question, clicking again from there could go on without
                // end; this way it is counted and fails at the bottom.
                if (++questions == 1) {
                    if (screen.choose) screen.choose();
                    else if (QPushButton* b = screen.button()) QTest::mouseClick(b, Qt::LeftButton);
                }
                q->_accept();
                return;
            }
            // Other dialogs are simply accepted and not counted as questions.
            d->accept();
        });
        // A double click; on a menu entry, the entry chosen twice in a row.
        auto press_twice = [&] {
            if (!screen.choose) return double_click(screen.button());
            screen.choose();
            screen.choose();
        };
        // Without a button there would be no request and the wait below would just run out, so the
        // case is reported with the true reason and left.
        if (!screen.choose && !screen.button()) {
            ADD_FAILURE() << "no button";
            continue;
        }
        press_twice();
        // The request must have reached the server before the buttons are pressed again, otherwise
        // the second pair of clicks would test the moment before the start and not the running
        // request.
        if (!pump_until([&] { return server.held_count(c.endpoint) >= 1; })) {
            ADD_FAILURE() << "no request held";
            // Released also on this path, because the world waits for its workers when it ends,
            // and a worker whose reply is held does not finish.
            server.unhold(c.endpoint);
            continue;
        }
        // Once more while the reply is held.
        press_twice();
        server.unhold(c.endpoint);
        // The count is made only after the outcome is on the screen. A second request that was
        // merely put off until the first reply came has then been sent as well and is counted.
        EXPECT_TRUE(pump_until([&] { return api_worker::live_worker_count() == 0 && screen.done(); }));
        if (screen.each.empty()) {
            EXPECT_EQ(sent(server, c.endpoint, c.method), 1u);
        } else {
            // The requests of a batch may arrive in any order, so both lists are sorted before
            // they are compared. A customer sent twice makes the list longer and a missing one
            // makes it shorter; either way they differ.
            std::vector<std::string> queries;
            for (const auto& r : server.requests(c.endpoint))
                if (r.method == c.method) queries.push_back(r.query);
            std::sort(queries.begin(), queries.end());
            std::vector<std::string> each = screen.each;
            std::sort(each.begin(), each.end());
            EXPECT_EQ(queries, each);
        }
        // The second click must not ask again either, so a case with a question expects exactly
        // one. A case without one expects 0, which also shows when a screen starts to ask.
        EXPECT_EQ(questions, c.asks ? 1 : 0);
    }
}

}  // namespace
