// How the draw results tab looks: the tab with boxes in all three states,
// the history with ball rows and the pager, the edit dialog and the
// settlement confirmation, grabbed with the CJK font into PNG files
// (folder: TALLIMER_RESULTS_SHOTS, else "results_shots" in the working folder).
#include "tests/ui/support_draw_actions.h"
#include "tests/ui/support_results_tab.h"

#include "ui/tabs/results/edit_draw_dialog.h"
#include "ui/tabs/results/settlement_numbers_input.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTableWidget>

using namespace testsupport;

namespace {

QString shots_dir() {
    const QByteArray env = qgetenv("TALLIMER_RESULTS_SHOTS");
    const QString dir = env.isEmpty() ? QDir::current().filePath("results_shots") : QString::fromLocal8Bit(env);
    QDir().mkpath(dir);
    return dir;
}

void save(QWidget* w, const QString& name) {
    const QPixmap shot = w->grab();
    ASSERT_FALSE(shot.isNull()) << name.toStdString();
    ASSERT_TRUE(shot.save(QDir(shots_dir()).filePath(name))) << name.toStdString();
}

class ResultsLookTest : public ResultsDoubleTest {
protected:
    PanelAnswers panels_;
};

TEST_F(ResultsLookTest, TabHistoryDialogAndConfirmation) {
    model_.seed_many(14);
    // Rows 4 and 5 of the first page: six plain numbers, and nothing readable ("—").
    const auto seeded = model_.draws();  // newest first
    model_.set_stored_text(seeded[3].id, "[1,2,3,4,5,6]");
    model_.set_stored_text(seeded[4].id, "");
    ResultsTab& t = make_tab();
    t.resize(1100, 720);
    load(1);
    auto& cells = t._numbers_input->_number_cells;
    cells[0].edit->setText("07");  // success with its attribute line
    cells[1].edit->setText("50");  // out of range
    cells[2].edit->setText("25");
    cells[3].edit->setText("07");  // repeat
    cells[4].edit->setText("4");   // lone digit: normal
    cells[6].edit->setText("49");
    pump_for(std::chrono::milliseconds(150));
    save(&t, "results_tab.png");

    // Rows alternate their own colours behind the balls: no white band across a row.
    QTableWidget* table = t.history_table;
    const QImage img = table->viewport()->grab().toImage();
    const int x = table->columnViewportPosition(2) + 3;
    for (int row : {0, 1}) {
        const int top = table->rowViewportPosition(row);
        const QColor edge = img.pixelColor(x, top + 2), date_cell = img.pixelColor(table->columnViewportPosition(0) + 2, top + 2);
        EXPECT_EQ(edge.name(), date_cell.name()) << "row " << row;
    }
    EXPECT_EQ(img.pixelColor(x, table->rowViewportPosition(1) + 2).name(), QStringLiteral("#f8f9fa"));
    table->selectRow(5);  // the selection's colour behind the balls and buttons
    save(table, "results_history.png");

    ASSERT_TRUE(click_draw_action(t.history_table, 0, DrawActionDelegate::Edit));
    EditDrawDialog* dlg = t._edit_draw_dialog;
    ASSERT_TRUE(dlg->isVisible());
    pump_for(std::chrono::milliseconds(150));
    save(dlg, "results_edit_dialog.png");
    dlg->hide();

    t._numbers_input->fill_numbers({"3", "11", "19", "27", "35", "43", "07"});
    panels_.on_panel = [](QDialog* d) {
        d->adjustSize();
        save(d, "results_confirm.png");
    };
    panels_.answers = {QString()};
    t._do_settlement();
    EXPECT_EQ(panels_.seen.size(), 1u);
    EXPECT_TRUE(QFile::exists(QDir(shots_dir()).filePath("results_confirm.png")));
}

}  // namespace
