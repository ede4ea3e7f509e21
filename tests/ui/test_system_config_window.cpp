// The system configuration tab inside the real main window against the test
// double: opening and walking it sends nothing; the scale chosen there is
// the one the next start applies. With TALLIMER_SCREENSHOT_DIR set, the
// pages are saved as pictures:
//   TALLIMER_SCREENSHOT_DIR=/tmp/shots xvfb-run -a env QT_QPA_PLATFORM=xcb ./ui_test_system_config_window
#include "tests/ui/support_main_window.h"

#include "services/system_config_cache.h"
#include "tests/support/fake_system_config_model.h"
#include "tests/ui/support_login_fixture.h"
#include "ui/tabs/operators/wipe_login_password_dialog.h"

#include "app/config.h"
#include "ui/look/display_scale.h"
#include "ui/look/styles.h"
#include "ui/tabs/sysconfig/attribute_multi_select.h"
#include "ui/tabs/sysconfig/config_scroll_page.h"
#include "ui/tabs/sysconfig/global_keywords_hint.h"
#include "ui/tabs/sysconfig/keyword_lists.h"
#include "ui/tabs/sysconfig/row_height_refit.h"
#include "ui/tabs/sysconfig/system_config_tab.h"
#include "ui/widgets/keyword_chip_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGroupBox>
#include <QSpinBox>
#include <QLineEdit>
#include <QTest>
#include <QTabBar>
#include <QTableWidget>

using namespace testsupport;

namespace {

// A tenant's record with words on every page, default and own ones.
void seed_rich_record(testdouble::FakeSystemConfigModel& model) {
    // Fills the default layer, then DEMO01's own layer. Both attribute lists use the same 40
    // category and name pairs, so an own row belongs to a default row; the table is later expected
    // to have 40 rows, not 80.
    Json attrs = Json::array(), own = Json::array();
    const char* cats[] = {"波色", "单双", "大小", "家野", "五行"};
    for (int i = 0; i < 40; ++i) {
        Json g = Json::array();
        // Word counts cycle so that neighbouring rows differ in height: 2, 7, 12 or 17 default
        // words by i % 4, and below 0, 6 or 12 own words by i % 3. Row 0 gets 2 and 0, row 11 gets
        // 17 and 12.
        for (int k = 0; k < (i % 4) * 5 + 2; ++k) g.push_back("默认" + std::to_string(i) + "-" + std::to_string(k));
        attrs.push_back(Json{{"category", cats[i % 5]}, {"name", "属性" + std::to_string(i)}, {"keywords", g}});
        Json t = Json::array();
        for (int k = 0; k < (i % 3) * 6; ++k) t.push_back("自" + std::to_string(i) + "_" + std::to_string(k));
        own.push_back(Json{{"category", cats[i % 5]}, {"name", "属性" + std::to_string(i)}, {"keywords", t}});
    }
    Json many = Json::array();
    for (int i = 0; i < 40; ++i) many.push_back("共" + std::to_string(i) + "码");
    // A brace list becomes a JSON object when its elements are two-item lists that begin with a
    // string, and an array otherwise. A rows list with one row therefore needs its extra pair of
    // braces; without it the row itself would become the value of rows. The three combo groups
    // cover three shapes: attributes as an array, as one string with a full-width comma, and as an
    // empty array.
    model.set_global(Json{{"lottery_types", {{"hk_keywords", {"香", "港", "香港", "HK"}}, {"mo_keywords", {"澳", "门", "奥", "澳门"}}}},
                          {"amount_config", {{"amount_separators", {"各", "各数", "各码", "每个"}}, {"amount_suffixes", {"元", "块"}}}},
                          {"number_separators", {",", "，", ".", "。", " "}},
                          {"ignore_keywords", {{"content_filter_patterns", many}, {"buyer_ignore_keywords", {"老板", "哥"}}}},
                          {"attributes", {{"rows", attrs}}},
                          {"bet_types", {{"rows", {{{"name", "特码"}, {"keywords", {"特", "特码"}}},
                                                   {{"name", "平码"}, {"keywords", {"平", "平码"}}},
                                                   {{"name", "连码"}, {"keywords", Json::array()}}}}}},
                          {"zodiac", {{"zodiac_keywords", {{"鼠", {"老鼠", "子鼠"}}, {"马", {"午马"}}}}}},
                          {"combo_attributes", {{"groups", {{{"attributes", {"属性0", "属性1"}}, {"logic", "AND"}, {"keywords", {"大单", "大数单"}}},
                                                            {{"attributes", "属性2，属性3"}, {"logic", "OR"}, {"keywords", {"小双"}}},
                                                            {{"attributes", Json::array()}}}}}}});
    // The layer is partial: ignore_keywords and mo_keywords are missing, so those fields have
    // default words alone. The first combo group names the same attributes as the first default
    // group; the second has no default counterpart.
    model.with_tenant("DEMO01", [&](auto& t) {
        t.layer = Json{{"lottery_types", {{"hk_keywords", {"巷", "港港"}}}},
                       {"amount_config", {{"amount_separators", {"每"}}}},
                       {"number_separators", {" ", "、"}},
                       {"attributes", {{"rows", own}}},
                       {"bet_types", {{"rows", {{{"name", "特码"}, {"keywords", {"特别号"}}}}}}},
                       {"zodiac", {{"zodiac_keywords", {{"鼠", {"耗子"}}}}}},
                       {"combo_attributes", {{"groups", {{{"attributes", {"属性0", "属性1"}}, {"keywords", {"大大单"}}},
                                                         {{"attributes", {"属性4", "属性5", "属性6"}}, {"logic", "OR"},
                                                          {"keywords", {"五六七", "四五六"}}}}}}}};
        t.zodiac = testdouble::FakeSystemConfigModel::zodiac_for_year(2025);
        t.zodiac_mapping_ready = true;
    });
}

// Puts the real configuration tab into the main window. The model answers the tab's requests
// through server_ and keeps what was saved, so a second window in the same test can read it back.
class SystemConfigWindow : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        auto f = double_factories(log_);
        f.system_config_tab = nullptr;  // the program's own tab
        main_tabs::set_factories_for_tests(f);
    }
    // Activating the tab starts its load; one processEvents does not wait for the reply, so
    // callers pump until what they need is there. A tab of another type comes back as nullptr for
    // the caller to assert on, since ASSERT macros cannot be used in a function that returns a
    // value.
    SystemConfigTab* open_config(BrindleApp& w) {
        w.resize(1280, 780);
        w.show();
        settle();
        auto* tab = dynamic_cast<SystemConfigTab*>(w.system_config_tab);
        if (!tab) return nullptr;
        w.tab_widget->setCurrentWidget(tab);
        QCoreApplication::processEvents();
        return tab;
    }
    // Outlives the window (torn down first), not the double.
    std::unique_ptr<testdouble::FakeSystemConfigModel> model_;
};

TEST_F(SystemConfigWindow, WalkingThePagesLoadsOnceAndTheScaleAppliesAtTheNextStart) {
    // The cache is shared by the whole process: a record left by an earlier test could stand in
    // for the load and leave get_count below 1.
    system_config_cache::_clear();
    model_ = std::make_unique<testdouble::FakeSystemConfigModel>(server_);
    BrindleApp& w = open_window();
    SystemConfigTab* tab = open_config(w);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(w.tab_widget->tabText(w.tab_widget->indexOf(tab)), QStringLiteral("系统配置"));
    EXPECT_EQ(w.tab_widget->indexOf(tab), w.tab_widget->count() - 1) << "last of the six";
    for (int i = 0; i < tab->_inner->count(); ++i) {
        tab->_inner->tabBar()->setCurrentIndex(i);
        QCoreApplication::processEvents();
    }
    // The load runs in the background; the pause gives its reply time to arrive, and gives a
    // second, unwanted request time to show up in the count.
    pump_for(std::chrono::milliseconds(30));
    EXPECT_EQ(model_->get_count(), 1) << "loaded on the first activation only";
    EXPECT_TRUE(tab->_loaded);

    QComboBox* scale = tab->_scale_combo;
    const int idx = scale->findText(QStringLiteral("较大 125%"));
    ASSERT_GE(idx, 0);
    scale->setCurrentIndex(idx);
    EXPECT_EQ(w.label_status->text(), QStringLiteral("界面比例已保存，重新启动客户端后生效"));
    window_.reset();

    // The next start reads the stored mode before its application object.
    const QByteArray old = qgetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCALE_FACTOR");
    // The stored mode is a percentage as text. 125 becomes the factor 1.25, which is returned and
    // also put into the environment, where Qt reads it when the application object is created.
    EXPECT_EQ(display_scale::scale_mode(), QStringLiteral("125"));
    EXPECT_DOUBLE_EQ(display_scale::install_ui_scale(), 1.25);
    EXPECT_EQ(qgetenv("QT_SCALE_FACTOR"), QByteArray("1.25"));
    // The environment belongs to the whole process, so the earlier value goes back for later
    // tests. The checks since the unset are EXPECTs, which do not return early, so this is reached
    // even when one fails.
    if (old.isEmpty())
        qunsetenv("QT_SCALE_FACTOR");
    else
        qputenv("QT_SCALE_FACTOR", old);
}

// An administrator without a wipe-login password: the gate waits for the
// zodiac page, which the tab loads from the double, then opens the dialog.
TEST_F(SystemConfigWindow, TheGateWaitsForTheLoadedPagesAndHearsTheSavedWipePassword) {
    system_config_cache::_clear();
    model_ = std::make_unique<testdouble::FakeSystemConfigModel>(server_);
    testdouble::FakeSystemConfigModel& model = *model_;
    model.bind_token("tok-1", "DEMO01");
    model.set_global(Json{{"lottery_types", {{"hk_keywords", {"香", "港"}}, {"mo_keywords", {"澳"}}}},
                          {"attributes", {{"rows", {{{"category", "波色"}, {"name", "红"}, {"keywords", {"红波"}}},
                                                    {{"category", "单双"}, {"name", "单"}, {"keywords", {"单数"}}}}}}},
                          {"bet_types", {{"rows", {{{"name", "特码"}, {"keywords", {"特"}}}}}}}});
    model.with_tenant("DEMO01", [](auto& t) {
        t.layer = Json{{"lottery_types", {{"hk_keywords", {"巷"}}}},
                       {"attributes", {{"rows", {{{"category", "波色"}, {"name", "红"}, {"keywords", {"红色"}}}}}}},
                       {"bet_types", {{"rows", {{{"name", "特码"}, {"keywords", {"特别号"}}}}}}}};
        t.zodiac = testdouble::FakeSystemConfigModel::zodiac_for_year(2025);
        t.zodiac_mapping_ready = true;
    });
    server_.reply("GET", "me.php", testdouble::Reply::json(me_reply(Json{{"wipe_login_password_ready", false}})));
    server_.reply("POST", "wipe_login_password.php", testdouble::Reply::ok(Json{{"message", "已保存"}}));
    // Must exist before the window opens: the gate's notice appears without further action of the
    // test, and its answer has to be queued by then.
    WindowModalAnswers answers;
    answers.answers.push_back([](QDialog* d) { d->accept(); });  // the gate's notice

    BrindleApp& w = open_window();
    w.resize(1280, 780);
    w.show();
    settle();
    auto* tab = dynamic_cast<SystemConfigTab*>(w.system_config_tab);
    ASSERT_NE(tab, nullptr);
    // The dialog may not exist yet, so the lookup is repeated in the loop until it is found and
    // visible. Once the assertion passes, dialog is non-null for the rest of the test.
    auto* dialog = w.findChild<WipeLoginPasswordDialog*>();
    ASSERT_TRUE(pump_until([&] { return (dialog = w.findChild<WipeLoginPasswordDialog*>()) && dialog->isVisible(); }));
    EXPECT_TRUE(answers.saw_text(QStringLiteral("您尚未设置清空登录密码")));
    EXPECT_TRUE(w._wipe_password_setup_mode);
    EXPECT_EQ(w.tab_widget->currentWidget(), tab);
    EXPECT_TRUE(tab->_applied_panels.count(QStringLiteral("zodiac"))) << "the prompt came after the zodiac page";
    EXPECT_EQ(model.get_count(), 1);
    // The year's animal owns number 1 and each twelfth number after it: 1, 13, 25, 37, 49. For
    // 2025 that is 蛇.
    EXPECT_EQ(tab->_zodiac_boxes.value(QStringLiteral("蛇"))->title(), QStringLiteral("蛇  号码：01, 13, 25, 37, 49"));

    // _pages leaves out the zodiac page, which is tab 0 of _inner, so the two indexes are one
    // apart: _pages[0] is tab 1, _pages[4] is tab 5 and _pages[6] is tab 7.
    tab->_inner->setCurrentWidget(tab->_pages[0]);
    // An editor holds just the tenant's own words; the defaults appear in its hint, joined with
    // ||. The mo list has the default 澳 but no own word, so its editor is empty.
    EXPECT_EQ(tab->_lt_hk->get_keywords(), QStringList{QStringLiteral("巷")});
    EXPECT_TRUE(tab->_lt_hk_hint->isVisible());
    EXPECT_TRUE(tab->_lt_hk_hint->text().contains(QStringLiteral("香 || 港")));
    EXPECT_TRUE(tab->_lt_mo->get_keywords().isEmpty());
    tab->_inner->setCurrentWidget(tab->_pages[4]);
    // A page fills its widgets when it is first shown, from the record already loaded. The wait is
    // for the widgets, and get_count stays at 1.
    ASSERT_TRUE(pump_until([&] { return tab->_applied_panels.count(QStringLiteral("attributes_config")) > 0; }));
    ASSERT_EQ(tab->_attr_table->rowCount(), 2);
    EXPECT_EQ(SystemConfigTab::_table_chip(tab->_attr_table, 0, 2)->get_keywords(), QStringList{QStringLiteral("红色")});
    EXPECT_TRUE(SystemConfigTab::_table_chip(tab->_attr_table, 1, 2)->get_keywords().isEmpty());
    tab->_inner->setCurrentWidget(tab->_pages[5]);
    ASSERT_TRUE(pump_until([&] { return tab->_applied_panels.count(QStringLiteral("bet_types")) > 0; }));
    EXPECT_EQ(SystemConfigTab::_table_chip(tab->_bet_table, 0, 1)->get_keywords(), QStringList{QStringLiteral("特别号")});
    EXPECT_EQ(model.get_count(), 1) << "one load for every page";

    dialog->edit_password->setText(QStringLiteral("wipe-secret-9"));
    dialog->edit_password2->setText(QStringLiteral("wipe-secret-9"));
    QTest::mouseClick(dialog->btn_save, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return !w._wipe_password_setup_mode; }));
    EXPECT_EQ(server_.requests("wipe_login_password.php").back().json().value("password", ""), "wipe-secret-9");
    for (int i = 0; i < w.tab_widget->count(); ++i) EXPECT_TRUE(w.tab_widget->isTabEnabled(i)) << i;
    // A worker still running could put its record back after the clear, so the clear waits for the
    // last one to end.
    pump_until([] { return api_worker::live_worker_count() == 0; });
    system_config_cache::_clear();
}

// The zodiac gate closes through the year synchronisation; edits of the
// last moment go out when the window closes; a new window finds them.
TEST_F(SystemConfigWindow, TheYearSyncClosesTheZodiacGateAndEditsSurviveARestart) {
    system_config_cache::_clear();
    model_ = std::make_unique<testdouble::FakeSystemConfigModel>(server_);
    model_->bind_token("tok-1", "DEMO01");
    model_->set_global(Json{{"attributes", {{"rows", {{{"name", "大"}}, {{"name", "单"}}, {{"name", "红"}}}}}}});
    server_.reply("GET", "me.php", testdouble::Reply::json(me_reply(Json{{"zodiac_mapping_ready", false}})));
    WindowModalAnswers answers;
    answers.answers.push_back([](QDialog* d) { d->accept(); });  // the zodiac gate's notice

    BrindleApp& w = open_window();
    w.resize(1280, 780);
    w.show();
    settle();
    auto* tab = dynamic_cast<SystemConfigTab*>(w.system_config_tab);
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(w._zodiac_setup_mode);
    EXPECT_TRUE(answers.saw_text(QStringLiteral("首次使用须配置生肖")));
    ASSERT_TRUE(pump_until([&] { return tab->_applied_panels.count(QStringLiteral("zodiac")) > 0; }));
    EXPECT_EQ(tab->_inner->currentWidget(), tab->_zodiac_page);

    // Stands in for the question box, which would otherwise wait for an answer nobody gives.
    tab->_confirm = [](QWidget*, const QString&, const QString&) { return true; };
    tab->_year_spin->setValue(2026);
    QTest::mouseClick(tab->btn_year_sync, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return !w._zodiac_setup_mode && w.tab_widget->isTabEnabled(0); }));
    EXPECT_EQ(model_->save_count("lottery_year_sync"), 1);
    EXPECT_EQ(tab->_zodiac_boxes.value(QStringLiteral("马"))->title(), QStringLiteral("马  号码：01, 13, 25, 37, 49"));
    EXPECT_TRUE(log_.has("bet.refresh_keywords force=1")) << "the bet-entry screen reloads its words";
    EXPECT_EQ(w._keyword_server_revision, QStringLiteral("2"));

    // A filter word and a combined attribute, then the window closes at once.
    tab->_inner->setCurrentWidget(tab->_pages[4]);  // the attribute names the picker offers
    // Without this visit the attribute table would still be empty, since pages are filled on first
    // show, and the picker would have nothing to tick.
    ASSERT_TRUE(pump_until([&] { return tab->_applied_panels.count(QStringLiteral("attributes_config")) > 0; }));
    tab->_inner->setCurrentWidget(tab->_pages[3]);
    tab->_ig_filter->_input->setText(QStringLiteral("第*期"));
    QTest::keyClick(tab->_ig_filter->_input, Qt::Key_Return);
    tab->_inner->setCurrentWidget(tab->_pages[6]);
    QTest::mouseClick(tab->findChild<QPushButton*>(QStringLiteral("comboAddButton")), Qt::LeftButton);
    // The new row is appended, hence the last index. The record has no combo groups yet, so it is
    // row 0, the row the keyword step below uses.
    auto* picker = SystemConfigTab::_combo_attr_picker(tab->_combo_table, tab->_combo_table->rowCount() - 1);
    ASSERT_NE(picker, nullptr);
    // The hook takes the place of the dialog's exec, which would block the test. It ticks 大 and 单,
    // leaves 红 out and presses Ok.
    system_config_tab::_AttributeMultiSelect::set_exec_hook_for_tests([](QDialog* d) {
        for (QCheckBox* box : d->findChildren<QCheckBox*>()) box->setChecked(box->text() != QStringLiteral("红"));
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    QTest::mouseClick(picker->_btn, Qt::LeftButton);
    // The hook is static and would otherwise reach pickers opened by later tests.
    system_config_tab::_AttributeMultiSelect::set_exec_hook_for_tests({});
    KeywordChipEditor* combo_words = SystemConfigTab::_table_chip(tab->_combo_table, 0, 2);
    combo_words->_input->setText(QStringLiteral("大单"));
    QTest::keyClick(combo_words->_input, Qt::Key_Return);
    // Shows that the counts after close come from close itself. A pump added between the edits and
    // this line could let the timer run out and spoil that.
    EXPECT_EQ(model_->save_count("ignore_keywords"), 0) << "still waiting for its timer";
    // No pump follows the close: both saves, the filter word and the combo, must have reached the
    // server by the time it returns.
    w.close();
    EXPECT_EQ(model_->save_count("ignore_keywords"), 1) << "sent before the logout";
    EXPECT_EQ(model_->save_count("combo_attributes_config"), 1);
    window_.reset();
    EXPECT_EQ(model_->tenant_layer("DEMO01")["ignore_keywords"]["content_filter_patterns"], Json::array({"第*期"}));
    // The program's session end drops the kept record; this fixture's hooks do not.
    system_config_cache::_clear();

    server_.reply("GET", "me.php", testdouble::Reply::json(me_reply()));
    BrindleApp& again = open_window();
    again.show();
    settle();
    auto* tab2 = dynamic_cast<SystemConfigTab*>(again.system_config_tab);
    again.tab_widget->setCurrentWidget(tab2);
    tab2->_inner->setCurrentWidget(tab2->_pages[3]);
    ASSERT_TRUE(pump_until([&] { return tab2->_applied_panels.count(QStringLiteral("ignore_keywords")) > 0; }));
    EXPECT_EQ(tab2->_ig_filter->get_keywords(), QStringList{QStringLiteral("第*期")});
    tab2->_inner->setCurrentWidget(tab2->_pages[6]);
    ASSERT_TRUE(pump_until([&] { return tab2->_applied_panels.count(QStringLiteral("combo_attributes_config")) > 0; }));
    ASSERT_EQ(tab2->_combo_table->rowCount(), 1);
    EXPECT_EQ(SystemConfigTab::_combo_attr_values(tab2->_combo_table, 0), (QStringList{QStringLiteral("大"), QStringLiteral("单")}));
    // The row exists as soon as the page counts as applied, but its keyword editor may be created
    // a little later.
    pump_until([&] { return SystemConfigTab::_table_chip(tab2->_combo_table, 0, 2) != nullptr; });
    EXPECT_EQ(SystemConfigTab::_table_chip(tab2->_combo_table, 0, 2)->get_keywords(), QStringList{QStringLiteral("大单")});
    tab2->_inner->setCurrentWidget(tab2->_zodiac_page);
    ASSERT_TRUE(pump_until([&] { return tab2->_applied_panels.count(QStringLiteral("zodiac")) > 0; }));
    EXPECT_EQ(tab2->_year_spin->value(), 2026);
}

TEST_F(SystemConfigWindow, Pictures) {
    const QString dir = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "set TALLIMER_SCREENSHOT_DIR to write the pictures";
    QDir().mkpath(dir);
    styles::setup_app_font();
    system_config_cache::_clear();
    model_ = std::make_unique<testdouble::FakeSystemConfigModel>(server_);
    model_->bind_token("tok-1", "DEMO01");
    seed_rich_record(*model_);
    BrindleApp& w = open_window();
    SystemConfigTab* tab = open_config(w);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(pump_until([&] { return tab->_loaded && !tab->_applying; }));
    // File names in the order of the tabs. A new tab needs a name at its place, because names[i]
    // is read for every tab.
    const QStringList names = {"zodiac", "lottery_types", "amount", "separators", "ignore",
                               "attributes", "bet_types", "combo", "shortcuts"};
    for (int i = 0; i < tab->_inner->count(); ++i) {
        tab->_inner->setCurrentIndex(i);
        ASSERT_TRUE(pump_until([&] { return !tab->_applying; }));
        pump_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(w.grab().save(dir + "/config_" + names[i] + ".png"));
    }
    // The attribute table alone, scrolled part-way, to see the row heights.
    tab->_inner->setCurrentIndex(5);
    pump_for(std::chrono::milliseconds(100));
    EXPECT_EQ(tab->_attr_table->rowCount(), 40);
    // Rows 20 to 23 have 2, 7, 12 and 17 default words and 12, 0, 6 and 12 own ones, so unequal
    // heights stand next to one another.
    tab->_attr_table->scrollToItem(tab->_attr_table->item(20, 0), QAbstractItemView::PositionAtTop);
    pump_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(w.grab().save(dir + "/config_attributes_scrolled.png"));
    // Narrowed: every row, in view or not, at its new height once the steps end.
    const QSize full = w.size();
    // Less width wraps the words onto more lines, so rows need new heights. At the 1280 set by
    // open_config the window is asked to become 920 wide.
    w.resize(full.width() - 360, full.height());
    // Refitting runs in steps; pending counts the rows still waiting, and at 0 the picture can no
    // longer catch old heights.
    ASSERT_TRUE(pump_until([&] { return system_config_tab::_RowHeightRefit::pending(tab->_attr_table) == 0; }));
    pump_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(w.grab().save(dir + "/config_attributes_narrowed.png"));
    tab->_attr_table->scrollToTop();
    pump_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(w.grab().save(dir + "/config_attributes_narrowed_top.png"));
    w.resize(full);
    ASSERT_TRUE(pump_until([&] { return system_config_tab::_RowHeightRefit::pending(tab->_attr_table) == 0; }));

    // The picker of the tenant's own row, over the combined-attribute page.
    tab->_inner->setCurrentIndex(7);
    pump_for(std::chrono::milliseconds(100));
    auto* picker = SystemConfigTab::_combo_attr_picker(tab->_combo_table, 3);
    ASSERT_NE(picker, nullptr);
    // Shows the dialog for its picture and then rejects it, so the row keeps its attributes. The
    // lambda borrows dir, and the hook is cleared again before dir goes away.
    system_config_tab::_AttributeMultiSelect::set_exec_hook_for_tests([&](QDialog* d) {
        d->show();
        pump_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(d->grab().save(dir + "/config_combo_picker.png"));
        d->reject();
    });
    picker->_open_dialog();
    system_config_tab::_AttributeMultiSelect::set_exec_hook_for_tests({});

    // The zodiac page after a synchronisation to 2026.
    tab->_inner->setCurrentIndex(0);
    tab->_confirm = [](QWidget*, const QString&, const QString&) { return true; };
    tab->_year_spin->setValue(2026);
    tab->_on_year_sync();
    // The model counts the save when the request arrives, while the tab stays busy until it has
    // handled the reply; the picture needs both to be over.
    ASSERT_TRUE(pump_until([&] { return model_->save_count("lottery_year_sync") == 1 && tab->_save_busy.empty(); }));
    pump_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(w.grab().save(dir + "/config_zodiac_synced.png"));
}

}  // namespace
