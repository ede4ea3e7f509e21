// The draw results tab in the real main window against the server double:
// fetch, correct, settle with Enter, then edit and delete from the history.
#include "tests/ui/support_draw_actions.h"
#include "tests/ui/support_main_window.h"

#include "tests/support/fake_results_model.h"
#include "ui/tabs/results/edit_draw_dialog.h"
#include "ui/tabs/results/results_tab.h"
#include "ui/tabs/results/settlement_numbers_input.h"

#include <QKeyEvent>
#include <QTableWidget>
#include <QTest>

using namespace testsupport;

namespace {

// Searches the whole widget tree under the root for a button whose text equals the given one
// exactly, and gives null when there is none, so callers must test the result before they click.
QPushButton* button(QWidget* root, const QString& text) {
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Sends each character as a press and a release whose text carries the character while the key
// code stays unknown. The widget so takes it through its key handling, not through setText, and
// the first character replaces a selection made before the call.
void key_text(QWidget* w, const QString& keys) {
    for (QChar c : keys) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    }
}

// Makes an answer for one modal question: it clicks "确定", or rejects the dialog when that button
// is missing, so that a changed dialog ends in a failed check and not in a modal loop that blocks
// the test.
std::function<void(QDialog*)> click_ok() {
    return [](QDialog* d) {
        if (QPushButton* b = button(d, QStringLiteral("确定")))
            QTest::mouseClick(b, Qt::LeftButton);
        else
            d->reject();
    };
}

// Runs the real results tab inside the main window. The model is built on the base fixture's
// server, which exists before this class's own members do.
class ResultsWindowTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        auto f = double_factories(log_);
        f.results_tab = {};  // the program's own tab
        // The factories have to be in place before open_window() builds the tabs, hence here and
        // not in the test body.
        main_tabs::set_factories_for_tests(f);
        model_.hang_lottery_maps(server_, std::chrono::milliseconds(0));
    }
    testdouble::FakeResultsModel model_{server_};
};

TEST_F(ResultsWindowTest, FetchCorrectSettleWithEnterThenEditAndDelete) {
    // Seeded before the window opens, so that the start-up load already finds one draw. The id is
    // kept to prove at the end which of the two draws was deleted.
    const long long older = model_.seed("2026-01-05", "澳门", {"10", "11", "12", "13", "14", "15", "16"});
    BrindleApp& w = open_window();
    settle();  // the start-up loading asked for page 1
    auto* tab = dynamic_cast<ResultsTab*>(w.results_tab);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->lbl_history_page->text(), QStringLiteral("第 1/1 页，共 1 条"));
    w.tab_widget->setCurrentWidget(tab);
    WindowModalAnswers answers;

    // Hong Kong's numbers while Macau is selected.
    ASSERT_EQ(tab->_get_lottery_type(), QStringLiteral("澳门"));
    QTest::mouseClick(tab->_btn_fetch_hk, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return !tab->_fetching_numbers; }));
    EXPECT_EQ(tab->_get_lottery_type(), QStringLiteral("香港"));
    EXPECT_EQ(w.label_status->text(), QStringLiteral("已获取香港开奖号码，请核对后结算"));

    // One box corrected by keys, then Enter settles.
    QLineEdit* box3 = tab->_numbers_input->_number_cells[3].edit;
    box3->setFocus();
    box3->selectAll();
    key_text(box3, "30");
    // Queued before Enter is sent: the question is asked and answered inside keyClick, and the
    // next line already counts it as seen.
    answers.answers.push_back(click_ok());
    QTest::keyClick(box3, Qt::Key_Return);
    ASSERT_EQ(answers.seen.size(), 1u);
    // Box 3 is the fourth number, so the corrected 30 stands between 18 and 33 in the question's
    // text.
    EXPECT_TRUE(answers.seen[0].text.contains(QStringLiteral("号码: 05 12 18 30 33 41 09"))) << answers.seen[0].text.toStdString();
    // Both conditions are needed: the settlement ends first on the server, and the row checks
    // below need the reloaded history too.
    ASSERT_TRUE(pump_until([&] { return !tab->_settling && !tab->_history_loading(); }));
    ASSERT_EQ(model_.draws().size(), 2u);
    EXPECT_EQ(model_.draws().front().lottery_type, "香港");
    EXPECT_EQ(model_.draws().front().numbers[3], "30");
    EXPECT_EQ(tab->history_table->rowCount(), 2);
    EXPECT_EQ(tab->history_table->item(0, 1)->text(), QStringLiteral("香港"));
    EXPECT_EQ(tab->history_table->item(0, 0)->text(), tab->_query_date());
    EXPECT_TRUE(w.label_status->text().startsWith(QStringLiteral("已加载第 1 页")));

    // The new draw corrected through "改" and the dialog, saved with Enter.
    ASSERT_TRUE(click_draw_action(tab->history_table, 0, DrawActionDelegate::Edit));
    EditDrawDialog* dlg = tab->_edit_draw_dialog;
    ASSERT_TRUE(dlg->isVisible());
    QLineEdit* special = dlg->_numbers->_number_cells[6].edit;
    special->setFocus();
    special->selectAll();
    key_text(special, "49");
    QTest::keyClick(special, Qt::Key_Return);
    // The dialog closes within the key press, while the edit itself is awaited on the next line.
    EXPECT_FALSE(dlg->isVisible());
    ASSERT_TRUE(pump_until([&] { return !tab->_settling && !tab->_history_loading(); }));
    EXPECT_EQ(model_.writes().back().action, "edit_draw");
    EXPECT_EQ(model_.draws().front().numbers[6], "49");
    // Two settlements: one from the first settling, one from the edit, which settles the same draw
    // again instead of adding another.
    EXPECT_EQ(model_.draws().front().settlements, 2);

    // The older draw deleted.
    answers.answers.push_back(click_ok());
    // The history lists the newest draw first, so the seeded draw of January is row 1.
    ASSERT_TRUE(click_draw_action(tab->history_table, 1, DrawActionDelegate::Delete));
    ASSERT_TRUE(pump_until([&] { return !tab->_settling && !tab->_history_loading(); }));
    ASSERT_EQ(model_.draws().size(), 1u);
    EXPECT_NE(model_.draws().front().id, older);
    EXPECT_EQ(tab->history_table->rowCount(), 1);
    EXPECT_EQ(answers.count_text(QStringLiteral("确定删除该开奖记录")), 1);
}

}  // namespace
