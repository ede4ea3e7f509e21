// The draw edit dialog: opening for a draw, saving by click and by Enter
// (the box's own handling first, then the default button), cancelling.
#include "tests/ui/support_results_tab.h"

#include "ui/tabs/results/edit_draw_dialog.h"
#include "ui/tabs/results/settlement_numbers_input.h"

#include <QSignalSpy>

using namespace testsupport;

namespace {

// Texts come back in box order, so one comparison against a seven-item list checks both the values
// and their places.
QStringList box_texts(SettlementNumbersInput* in) {
    QStringList out;
    for (auto& c : in->_number_cells) out << c.edit->text();
    return out;
}

// SetUp builds a new dialog for each test; inside a test the same dialog is reopened, so state
// left by one step can reach the next.
class EditDrawDialogTest : public ResultsDoubleTest {
protected:
    void SetUp() override {
        ResultsDoubleTest::SetUp();
        host_.resize(800, 600);
        // Qt reports a child widget as visible only while its ancestors are shown, and the tests
        // rely on isVisible().
        host_.show();
        dlg_ = new EditDrawDialog(&host_);
    }
    // Counts from 0 with no range check: box(2) is the third number, "03" in the set used below.
    QLineEdit* box(int i) { return dlg_->_numbers->_number_cells[i].edit; }
    QWidget host_;
    EditDrawDialog* dlg_ = nullptr;
};

TEST_F(EditDrawDialogTest, OpensForADrawAndSavesOnceByClickOrEnter) {
    const QStringList seven = {"01", "02", "03", "04", "05", "06", "07"};
    dlg_->open_for_draw(42, QStringLiteral("香港"), "2026-02-03", seven);
    EXPECT_TRUE(dlg_->isVisible());
    EXPECT_EQ(dlg_->_lbl_title->text(), QStringLiteral("编辑开奖 · 香港 2026-02-03"));
    EXPECT_EQ(box_texts(dlg_->_numbers), seven);
    EXPECT_TRUE(dlg_->btn_save->isDefault());
    EXPECT_GE(dlg_->minimumWidth(), 520);
    EXPECT_EQ(box(0)->size(), QSize(52, 34));

    // One row of the table: act edits or saves a freshly opened dialog, submits is the expected
    // signal count (0 or 1), warned whether the tip must appear.
    struct Case {
        std::string name;
        std::function<void()> act;
        int submits;
        bool warned;
    };
    const std::vector<Case> cases = {
        {"save clicked on a valid set", [&] { QTest::mouseClick(dlg_->btn_save, Qt::LeftButton); }, 1, false},
        {"Enter on a valid set", [&] { QTest::keyClick(box(2), Qt::Key_Return); }, 1, false},
        {"Enter with a box empty warns",
         [&] {
             box(3)->clear();
             QTest::keyClick(box(2), Qt::Key_Return);
         },
         0, true},
        {"Enter on a lone digit completing the set pads and submits",
         [&] {
             // "8" replaces "07"; the submitted seventh number must then have two characters,
             // which the last check of the loop looks at.
             box(6)->setText("8");
             QTest::keyClick(box(6), Qt::Key_Return);
         },
         1, false},
        {"save with a repeat warns",
         [&] {
             // "01" is already in box 0, so every box is filled and in range and only the repeat
             // can be refused.
             box(5)->setText("01");
             QTest::mouseClick(dlg_->btn_save, Qt::LeftButton);
         },
         0, true},
        {"save with a number out of range warns",
         [&] {
             // 50 is one above the highest number allowed, 49.
             box(5)->setText("50");
             QTest::mouseClick(dlg_->btn_save, Qt::LeftButton);
         },
         0, true},
    };
    for (const Case& c : cases) {
        // Reopening refills all seven boxes and shows the dialog again, so an edit or a hide from
        // the previous case does not carry over.
        dlg_->open_for_draw(42, QStringLiteral("香港"), "2026-02-03", seven);
        QSignalSpy spy(dlg_, &EditDrawDialog::submitted);
        // Without this, a warning left by an earlier case would still be found by saw().
        tips_.tips.clear();
        c.act();
        EXPECT_EQ(spy.count(), c.submits) << c.name;
        EXPECT_EQ(tips_.saw(QStringLiteral("提示|请填写完整且有效的 7 个开奖号码（01-49，且不重复）")), c.warned) << c.name;
        // A submit hides the dialog; a refused save leaves it open with the entries to correct.
        EXPECT_EQ(dlg_->isVisible(), c.submits == 0) << c.name;
        if (c.submits == 1) {
            const auto args = spy.at(0);
            EXPECT_EQ(args.at(0).toLongLong(), 42) << c.name;
            EXPECT_EQ(args.at(1).toString(), QStringLiteral("香港")) << c.name;
            EXPECT_EQ(args.at(2).toString(), "2026-02-03") << c.name;
            EXPECT_EQ(args.at(3).toStringList().size(), 7) << c.name;
            // value(6) gives an empty string when the list is short, so the check fails instead of
            // reading past the end.
            EXPECT_EQ(args.at(3).toStringList().value(6).size(), 2) << c.name;
        }
    }

    // Cancel and × hide without a word; the next draw replaces the earlier edits.
    QSignalSpy spy(dlg_, &EditDrawDialog::submitted);
    box(0)->setText("33");
    QTest::mouseClick(dlg_->btn_cancel, Qt::LeftButton);
    EXPECT_FALSE(dlg_->isVisible());
    dlg_->open_for_draw(43, QStringLiteral("澳门"), "2026-02-04", {"11", "12", "13", "14", "15", "16", "17"});
    EXPECT_EQ(box(0)->text(), "11");
    // Opened while draw 43 is still showing: the boxes must change without a close in between.
    dlg_->open_for_draw(44, QStringLiteral("澳门"), "2026-02-05", {"21", "22", "23", "24", "25", "26", "27"});
    EXPECT_TRUE(dlg_->isVisible());
    EXPECT_EQ(box(0)->text(), "21");
    QTest::mouseClick(dlg_->btn_close, Qt::LeftButton);
    EXPECT_FALSE(dlg_->isVisible());
    // This spy was made after the table, so it covers both the cancel and the close button.
    EXPECT_EQ(spy.count(), 0);
}

}  // namespace
