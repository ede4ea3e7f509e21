// The tutorials window opened from the real main window's corner button,
// against the double: read two tutorials with pictures, close, then the
// feature is switched off and the next opening ends in the alert.
#include "tests/support/fake_tutorials_model.h"
#include "tests/ui/support_main_window.h"
#include "ui/tabs/tutorial_dialog.h"

#include <QListWidget>
#include <QTest>

using namespace testsupport;

TEST_F(MainWindowTest, TutorialsReadFromTheCornerButtonThenSwitchedOff) {
    testdouble::FakeTutorialsModel model(server_);
    model.add_picture("one.png", 400, 120);
    model.add_picture("two.png", 900, 200);
    model.set_tutorials(Json::array({
        Json{{"id", 1}, {"title", "第一步：登录"}, {"updated_at", "2026-12-01"},
             {"content", "<h2>登录</h2><p>输入租户代码。</p><p><img src='/media/one.png' style='width:50%'></p>"}},
        Json{{"id", 2}, {"title", "第二步：下单"}, {"updated_at", "2026-12-02"},
             {"content", "<ul><li>粘贴消息</li><li>按 Ctrl+S</li></ul><img src='/media/two.png'>"}},
    }));
    main_tabs::Factories f = double_factories(log_);
    f.tutorial_dialog = nullptr;  // the real window
    main_tabs::set_factories_for_tests(f);
    WindowModalAnswers answers;
    BrindleApp& w = open_window();
    w.show();
    settle();
    ASSERT_TRUE(pump_until([&] { return w._btn_tutorial->isVisible(); }));

    auto* dialog = dynamic_cast<TutorialDialog*>(w._tutorial_dialog);
    ASSERT_TRUE(dialog);
    QTest::mouseClick(w._btn_tutorial, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return dialog->isVisible() && dialog->list()->count() == 2; }));
    ASSERT_TRUE(pump_until([&] { return model.picture_requests("one.png") == 1 && dialog->body()->running_downloads() == 0; }));
    EXPECT_EQ(dialog->title_label()->text(), QStringLiteral("第一步：登录"));
    ASSERT_EQ(dialog->body()->items().size(), 2u);  // the text, then the picture
    auto* first_picture = qobject_cast<_ImageBlock*>(dialog->body()->items()[1].second);
    ASSERT_TRUE(first_picture);
    EXPECT_EQ(first_picture->width(), 400);  // 50 % of the 800 px column

    // The second tutorial, chosen with a click in the list.
    QListWidget* list = dialog->list();
    const QRect second = list->visualItemRect(list->item(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    ASSERT_TRUE(pump_until([&] { return model.picture_requests("two.png") == 1 && dialog->body()->running_downloads() == 0; }));
    EXPECT_EQ(dialog->title_label()->text(), QStringLiteral("第二步：下单"));
    EXPECT_EQ(dialog->meta_label()->text(), QStringLiteral("更新于 2026-12-02"));
    auto* second_picture = qobject_cast<_ImageBlock*>(dialog->body()->items().back().second);
    ASSERT_TRUE(second_picture);
    EXPECT_EQ(second_picture->width(), 800);

    // Closed by its "×".
    QPushButton* close = nullptr;
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("×")) close = b;
    ASSERT_TRUE(close);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());

    // Switched off on the server while the public switch still says on.
    model.set_refusal(testdouble::FakeTutorialsModel::Refusal::ByCode);
    const auto before = model.list_requests();
    QTest::mouseClick(w._btn_tutorial, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return answers.saw_text(QStringLiteral("未开启")); }));
    EXPECT_EQ(model.list_requests(), before + 1);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->list()->count(), 2);  // what was loaded stays

    // The public switch off: the button goes, the window stays hidden.
    server_.reply("GET", "public_config.php",
                  testdouble::Reply::ok(Json{{"tutorial_enabled", false}, {"feedback_enabled", true}}));
    QTest::mouseClick(w._btn_tutorial, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return !w._btn_tutorial->isVisible(); }));
    EXPECT_EQ(model.list_requests(), before + 1);
}
