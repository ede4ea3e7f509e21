// Pictures of the bet edit and detail pop-ups with the application font, for
// looking at: PNG files in "look/" beside the test program (or in
// $TALLIMER_LOOK_DIR).
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QTimer>

#include "tests/ui/support_bet_edit.h"
#include "ui/look/styles.h"
#include "ui/tabs/bet_popups/bet_detail_dialog.h"

using namespace testsupport;

namespace {

QString look_dir() {
    const QString env = qEnvironmentVariable("TALLIMER_LOOK_DIR");
    // Unset and empty both fall back to the folder beside the program. mkpath() also succeeds when
    // the folder is already there.
    const QString dir = env.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/look") : env;
    QDir().mkpath(dir);
    return dir;
}

// grab() paints the widget into a pixmap, with no screen needed. The picture is not compared with
// anything: this helper fails only if it is empty or cannot be written.
void save(QWidget* w, const char* name) {
    const QImage img = w->grab().toImage();
    EXPECT_FALSE(img.isNull());
    EXPECT_TRUE(img.save(look_dir() + QLatin1Char('/') + QLatin1String(name))) << name;
}

TEST(BetEditLook, EditAndDetailDialogs) {
    styles::setup_app_font(qApp);
    EditOwner o;
    o.open();
    BetEditDialog& d = *o.dlg;
    EXPECT_GE(d.width(), 820);
    EXPECT_GE(d.height(), 520);
    save(&d, "bet_edit_idle.png");

    // The delay keeps the reply away long enough for the picture of the parsing state.
    o.parse_delay_ms = 400;
    d._content->setPlainText(QStringLiteral("香港 特码 01,02,03 各10"));
    d._parse_timer->stop();
    d._do_parse_preview();
    save(&d, "bet_edit_parsing.png");
    o.settle();
    o.parse_delay_ms = 0;

    d.set_saving(true, QStringLiteral("正在保存修改，请稍候…"));
    save(&d, "bet_edit_saving.png");
    d.set_saving(false);

    d.set_network_available(false);
    save(&d, "bet_edit_offline.png");
    d.set_network_available(true);

    // Row 2 is there only since the parse above gave a third line.
    ASSERT_NE(o.type_odds(2, QStringLiteral("47.5")), nullptr);
    save(&d, "bet_edit_odds_editor.png");
    // Escape drops the editor without a commit, so 47.5 is not saved.
    QTest::keyClick(o.table()->findChild<QLineEdit*>(), Qt::Key_Escape);
    o.settle();

    o.model.mark_settled(o.bet_id, "该期已开奖结算，修改后需重新结算");
    EventLog log;
    // Set before the click, since the question is modal and has to be answered from inside.
    // Cancelling it declines only what it asks: the change is still reported as saved.
    floating_message::set_modal_hook_for_tests([](QDialog* q) {
        save(q, "bet_edit_resettle_question.png");
        QTest::mouseClick(button_with_text(q, QStringLiteral("取消")), Qt::LeftButton);
    });
    QTest::mouseClick(d._btn_save, Qt::LeftButton);
    o.settle();
    EXPECT_EQ(log.tips(), QStringList{"tip:修改成功|订单已修改"});

    o.open();
    o.server.reply("POST", "parse_bet.php", testdouble::Reply::fail("第1行无法识别：香港 特码 ？？"));
    d._content->setPlainText(QStringLiteral("香港 特码 ？？"));
    d._parse_timer->stop();
    d._do_parse_preview();
    o.settle();
    save(&d, "bet_edit_message_row.png");

    // The customer choice opens as a list under the box, its entries one line each.
    Json many = Json::array();
    for (int i = 1; i <= 40; ++i)
        many.push_back({{"id", i}, {"name", "客户" + std::to_string(i)}, {"customer_type", i % 3 ? "buyer" : "supplier"}});
    many[1]["name"] = std::string(300, 'W');
    d.set_customers(many);
    // The placeholder comes first in the box, so index 2 is many[1], the entry with the 300
    // letters.
    d._customer_combo->setCurrentIndex(2);
    d._customer_combo->showPopup();
    // The open list is a window of its own and has to be grabbed separately.
    QWidget* list = d._customer_combo->view()->window();
    ASSERT_TRUE(list->isVisible());
    EXPECT_LE(list->width(), d._customer_combo->width() + 4);  // as wide as the box, not as the longest name
    save(list, "bet_edit_customer_list.png");
    d._customer_combo->hidePopup();

    BetDetailDialog detail(&o.screen);
    detail.set_bet(o.bet_id, o.stored_details(o.bet_id));
    detail.show_centered(&o.screen);
    save(&detail, "bet_detail_rows.png");
    // Offline without rows: the message row and the notice show together.
    detail.set_bet(o.bet_id, Json::array(), true);
    save(&detail, "bet_detail_offline.png");
}

}  // namespace
