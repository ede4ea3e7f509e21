// Filling the configuration tab from the record: the step runner (turns,
// supersession, failures), the attribute and bet-type tables and what they
// collect after real edits, the loading against the double's model of
// "system_config.php", and the wipe-login outcomes.
#include "services/api_worker.h"
#include "services/system_config_cache.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/fake_server.h"
#include "tests/support/fake_system_config_model.h"
#include "tests/support/service_session.h"
#include "tests/support/test_paths.h"
#include "tests/ui/support_login_fixture.h"
#include "ui/panels/floating_message.h"
#include "ui/tabs/sysconfig/config_scroll_page.h"
#include "ui/tabs/sysconfig/dual_keyword_cell.h"
#include "ui/tabs/sysconfig/global_keywords_hint.h"
#include "ui/tabs/sysconfig/keyword_lists.h"
#include "ui/tabs/sysconfig/system_config_tab.h"
#include "ui/widgets/keyword_chip_editor.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace system_config_tab;
using Json = nlohmann::ordered_json;
using testdouble::FakeSystemConfigModel;

namespace {

QStringList L(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* s : items) out.append(QString::fromUtf8(s));
    return out;
}

// One turn of the event loop: what was posted before it runs, what it posts waits.
void one_turn() { QCoreApplication::processEvents(QEventLoop::AllEvents); }
// Turns until nothing zero-delay is left (every fill here ends well within).
void until_idle() {
    for (int i = 0; i < 80; ++i) one_turn();
}

void type_entry(KeywordChipEditor* e, const QString& text) {
    e->_input->setText(text);
    QTest::keyClick(e->_input, Qt::Key_Return);
}

Json attr_rows(int n, const char* prefix = "属性") {
    Json rows = Json::array();
    for (int i = 0; i < n; ++i)
        rows.push_back(Json{{"category", "类"}, {"name", std::string(prefix) + std::to_string(i)}, {"keywords", {"g" + std::to_string(i)}}});
    return rows;
}

Json record_with(Json tenant, Json global, Json top = Json::object()) {
    Json r = std::move(top);
    r["keyword_layers"] = Json{{"tenant", std::move(tenant)}, {"global", std::move(global)}};
    return r;
}

struct Tab {
    testsupport::ScopedAppDir app;
    QStringList statuses;
    std::unique_ptr<SystemConfigTab> tab;
    Tab() {
        tab = std::make_unique<SystemConfigTab>([this](const QString& s) { statuses.append(s); });
        tab->resize(1000, 700);
    }
    // As after a load: the record is there, nothing is filled yet.
    void loaded(Json record) {
        tab->_data = std::move(record);
        tab->_loaded = true;
    }
    QWidget* page(const char* key) {
        for (QWidget* p : tab->_pages)
            if (tab->_panel_key_for_widget(p) == QString::fromUtf8(key)) return p;
        return QString::fromUtf8(key) == QLatin1String("zodiac") ? tab->_zodiac_page : nullptr;
    }
    void show(const char* key) { tab->_inner->setCurrentWidget(page(key)); }
    bool applied(const char* key) const { return tab->_applied_panels.count(QString::fromUtf8(key)) > 0; }
    QString last() const { return statuses.isEmpty() ? QString() : statuses.back(); }
};

}  // namespace

// ---- the step runner ------------------------------------------------------------

TEST(SystemConfigSteps, TwentyRowsOverThreeTurnsThenBoundAndRefitted) {
    Tab t;
    t.loaded(record_with(Json::object(), Json{{"attributes", {{"rows", attr_rows(20)}}}}));
    QTableWidget* table = t.tab->_attr_table;
    t.tab->_apply_panel_async(QStringLiteral("attributes_config"));
    EXPECT_EQ(table->rowCount(), 8) << "the first batch within the call";
    EXPECT_TRUE(t.tab->_applying);
    EXPECT_TRUE(table->signalsBlocked());
    EXPECT_EQ(t.last(), QStringLiteral("正在加载子页…"));
    one_turn();
    EXPECT_EQ(table->rowCount(), 16);
    EXPECT_FALSE(t.applied("attributes_config"));
    one_turn();
    EXPECT_EQ(table->rowCount(), 20);
    EXPECT_FALSE(table->signalsBlocked());
    EXPECT_TRUE(t.applied("attributes_config"));
    EXPECT_FALSE(t.tab->_applying);
    EXPECT_EQ(t.last(), QStringLiteral("系统配置已就绪"));
    until_idle();
    for (int r = 0; r < 20; ++r) EXPECT_GE(table->rowHeight(r), _TABLE_CHIP_ROW_HEIGHT) << r;
    EXPECT_EQ(table->item(19, 0)->text(), QStringLiteral("属性19"));

    // Shown again: nothing runs, the status keeps its text.
    const int token = t.tab->_apply_token;
    t.statuses.clear();
    t.tab->_apply_panel_async(QStringLiteral("attributes_config"));
    EXPECT_EQ(t.tab->_apply_token, token);
    EXPECT_TRUE(t.statuses.isEmpty());
}

TEST(SystemConfigSteps, TheRowNumbersTakeTheWidthOfTheLastAtOnce) {
    // 120 rows pass 99: the numbers' column widening on the way would move
    // every keyword cell of the table.
    Tab t;
    t.loaded(record_with(Json::object(), Json{{"attributes", {{"rows", attr_rows(120)}}}}));
    t.tab->show();
    t.show("attributes_config");
    QTableWidget* table = t.tab->_attr_table;
    one_turn();  // the first rows laid out (and the next batch in)
    ASSERT_LT(table->rowCount(), 100);
    const int first = table->verticalHeader()->width();
    until_idle();
    ASSERT_TRUE(t.applied("attributes_config"));
    ASSERT_EQ(table->rowCount(), 120);
    EXPECT_EQ(table->verticalHeader()->width(), first);
    EXPECT_EQ(table->verticalHeader()->minimumWidth(), 0) << "no width is kept once the rows are in";
    EXPECT_EQ(table->verticalHeader()->width(), table->verticalHeader()->sizeHint().width());
}

TEST(SystemConfigSteps, SmallListsFillWithinTheCallLongOnesAtTheirLastSlice) {
    Tab t;
    Json many = Json::array();
    for (int i = 0; i < 120; ++i) many.push_back("k" + std::to_string(i));
    t.loaded(record_with(Json{{"lottery_types", {{"hk_keywords", {"巷"}}, {"mo_keywords", "澳门"}}}},
                         Json{{"lottery_types", {{"hk_keywords", {" 香 ", "", "香", "港"}}, {"mo_keywords", "澳门"}}}}));
    t.tab->_apply_panel_async(QStringLiteral("lottery_types"));
    EXPECT_TRUE(t.applied("lottery_types")) << "every editor built at once";
    EXPECT_EQ(t.statuses, L({"正在加载子页…", "系统配置已就绪"}));
    EXPECT_EQ(t.tab->_lt_hk->get_keywords(), L({"巷"}));
    // A lone text in place of a list is one keyword, for the tenant's chips as for the defaults.
    EXPECT_EQ(t.tab->_lt_mo->get_keywords(), L({"澳门"}));
    EXPECT_TRUE(t.tab->_lt_mo->_in_reserved(QStringLiteral("澳门")));
    EXPECT_TRUE(t.tab->_lt_hk_hint->text().contains(QStringLiteral("香 || 港</span>")));
    EXPECT_FALSE(t.tab->_lt_combo_hint->isVisibleTo(t.tab.get()));

    t.tab->_data = record_with(Json{{"ignore_keywords", {{"content_filter_patterns", many}}}},
                               Json{{"ignore_keywords", {{"content_filter_patterns", {"共*码"}}}}});
    t.tab->_apply_panel_async(QStringLiteral("ignore_keywords"));
    EXPECT_FALSE(t.applied("ignore_keywords")) << "120 chips come in slices";
    EXPECT_FALSE(t.tab->_ig_filter->_in_reserved(QStringLiteral("共*码"))) << "defaults only after the chips";
    until_idle();
    EXPECT_TRUE(t.applied("ignore_keywords"));
    EXPECT_EQ(t.tab->_ig_filter->get_keywords().size(), 120);
    EXPECT_TRUE(t.tab->_ig_filter->_in_reserved(QStringLiteral("共*码")));
}

TEST(SystemConfigSteps, SwitchingPagesDuringAFillLeavesItUnfilledAndRefillsFromTheStart) {
    Tab t;
    t.loaded(record_with(Json::object(), Json{{"attributes", {{"rows", attr_rows(20)}}},
                                              {"bet_types", {{"rows", {{{"name", "特码"}, {"keywords", {"特"}}}}}}}}));
    t.tab->show();
    t.show("attributes_config");
    EXPECT_EQ(t.tab->_attr_table->rowCount(), 8);
    t.show("bet_types");
    EXPECT_TRUE(t.applied("bet_types"));
    until_idle();
    EXPECT_FALSE(t.applied("attributes_config"));
    EXPECT_EQ(t.tab->_attr_table->rowCount(), 8) << "the superseded fill added nothing more";
    t.show("attributes_config");
    EXPECT_EQ(t.tab->_attr_table->rowCount(), 8) << "emptied and filled again from the first row";
    EXPECT_EQ(t.tab->_attr_table->item(0, 0)->text(), QStringLiteral("属性0"));
    until_idle();
    EXPECT_TRUE(t.applied("attributes_config"));
    EXPECT_EQ(t.tab->_attr_table->rowCount(), 20);
}

TEST(SystemConfigSteps, InvalidationAndASecondFillOfTheSameTableNeverDoubleRows) {
    Tab t;
    t.loaded(record_with(Json::object(), Json{{"attributes", {{"rows", attr_rows(20)}}}}));
    t.tab->_apply_panel_async(QStringLiteral("attributes_config"));
    one_turn();
    t.tab->_invalidate_applied_panels();
    EXPECT_FALSE(t.tab->_applying);
    until_idle();
    EXPECT_EQ(t.tab->_attr_table->rowCount(), 16);
    EXPECT_FALSE(t.applied("attributes_config"));

    t.tab->_apply_panel_async(QStringLiteral("attributes_config"));
    one_turn();
    t.tab->_apply_panel_async(QStringLiteral("attributes_config"), true);
    until_idle();
    EXPECT_EQ(t.tab->_attr_table->rowCount(), 20);
    EXPECT_TRUE(t.applied("attributes_config"));
    QStringList names;
    for (int r = 0; r < 20; ++r) names.append(t.tab->_attr_table->item(r, 0)->text());
    EXPECT_EQ(names.removeDuplicates(), 0);
}

TEST(SystemConfigSteps, AThrowingStepEndsTheRunAndLeavesThePageUnfilled) {
    struct Case {
        const char* name;
        const char* key;
        int throw_when_left;  // steps still left after the throwing one
    };
    const std::vector<Case> cases = {
        {"first step, within the call", "lottery_types", 5},
        {"a later editor step", "lottery_types", 1},
        {"the table step", "attributes_config", 0},
    };
    for (const Case& c : cases) {
        Tab t;
        t.loaded(record_with(Json{{"lottery_types", {{"hk_keywords", {"巷"}}}}},
                             Json{{"attributes", {{"rows", attr_rows(3)}}}}));
        t.tab->_before_step_for_tests = [&](const QString&, int left) {
            if (left == c.throw_when_left) throw std::runtime_error("step failed");
        };
        int released = 0;
        t.tab->_panel_ready_waiters.push_back({QStringLiteral("zodiac"), {[&] { ++released; }}});
        t.tab->_apply_panel_async(QString::fromUtf8(c.key));
        EXPECT_FALSE(t.tab->_applying) << c.name;
        EXPECT_FALSE(t.applied(c.key)) << c.name;
        EXPECT_EQ(t.last(), QStringLiteral("正在加载子页…")) << c.name;
        EXPECT_EQ(released, 0) << c.name << ": released on a timer of its own";
        until_idle();
        EXPECT_EQ(released, 1) << c.name;
        EXPECT_TRUE(t.tab->_panel_ready_waiters.empty()) << c.name;

        t.tab->_before_step_for_tests = nullptr;
        t.tab->_apply_panel_async(QString::fromUtf8(c.key));
        until_idle();
        EXPECT_TRUE(t.applied(c.key)) << c.name << ": the next run fills it";
    }
}

TEST(SystemConfigSteps, MalformedRecordPartsCountAsEmpty) {
    struct Case {
        const char* name;
        Json record;
        int attr_rows;
        QStringList first_row_keywords;  // tenant words of row 0
    };
    const Json g_rows = Json{{"attributes", {{"rows", {{{"name", "单"}, {"keywords", {"单数"}}}}}}}};
    const std::vector<Case> cases = {
        {"keyword_layers a list", Json{{"keyword_layers", Json::array({1})}}, 0, {}},
        {"keyword_layers a text", Json{{"keyword_layers", "x"}}, 0, {}},
        {"global layer a list", Json{{"keyword_layers", {{"tenant", Json::object()}, {"global", Json::array()}}}}, 0, {}},
        {"attributes a list", record_with(Json::object(), Json{{"attributes", Json::array({1, 2})}}), 0, {}},
        {"rows a map", record_with(Json::object(), Json{{"attributes", {{"rows", {{"name", "单"}}}}}}), 0, {}},
        {"tenant keywords a number", record_with(Json{{"attributes", {{"rows", {{{"name", "单"}, {"keywords", 7}}}}}}}, g_rows), 1, {}},
        {"tenant keywords a lone text", record_with(Json{{"attributes", {{"rows", {{{"name", "单"}, {"keywords", "单单"}}}}}}}, g_rows), 1,
         L({"单单"})},
        {"tenant keywords a map", record_with(Json{{"attributes", {{"rows", {{{"name", "单"}, {"keywords", {{"a", "b"}}}}}}}}}, g_rows), 1, {}},
    };
    for (const Case& c : cases) {
        Tab t;
        t.loaded(c.record);
        t.tab->_apply_panel_async(QStringLiteral("attributes_config"));
        until_idle();
        EXPECT_TRUE(t.applied("attributes_config")) << c.name;
        ASSERT_EQ(t.tab->_attr_table->rowCount(), c.attr_rows) << c.name;
        if (c.attr_rows)
            EXPECT_EQ(SystemConfigTab::_table_chip(t.tab->_attr_table, 0, _ATTR_COL_KEYWORD)->get_keywords(),
                      c.first_row_keywords)
                << c.name;
    }
}

TEST(SystemConfigSteps, TheSeparatorPageAndTheTopLevelFallBacks) {
    Tab t;
    t.loaded(record_with(Json{{"number_separators", Json::array()}, {"amount_config", Json::object()}},
                         Json{{"number_separators", {" ", ",", ","}}},
                         Json{{"number_separators", {"、"}}, {"amount_config", {{"amount_suffixes", {"元"}}}}}));
    t.tab->_apply_panel_async(QStringLiteral("number_separators"));
    EXPECT_TRUE(t.tab->_num_sep->get_keywords().isEmpty()) << "an empty tenant list stays empty";
    EXPECT_TRUE(t.tab->_num_sep_hint->text().contains(QStringLiteral(", || ,</span>"))) << "repeats kept, no lone space";
    EXPECT_FALSE(t.tab->_num_sep->_in_reserved(QStringLiteral(" ")));
    t.tab->_apply_panel_async(QStringLiteral("amount_config"));
    EXPECT_EQ(t.tab->_amt_suf->get_keywords(), L({"元"})) << "an empty tenant page map takes the top-level one";
}

// ---- the two tables: filling and collecting -------------------------------------

TEST(SystemConfigTables, CollectedRowsAfterRealEdits) {
    Tab t;
    t.loaded(record_with(
        Json{{"attributes", {{"rows", {{{"category", "波色"}, {"name", "红"}, {"keywords", {"红波", "红色"}}}}}}},
             {"bet_types", {{"rows", {{{"name", "特码"}, {"keywords", {"特"}}}}}}}},
        Json{{"attributes", {{"rows", {{{"category", " 波色"}, {"name", "红 "}, {"keywords", {"红"}}},
                                       {{"name", "单"}, {"keywords", {"单数"}}},
                                       {{"name", "单"}, {"keywords", {"单号"}}}}}}},
             {"bet_types", {{"rows", {{{"name", "特码"}, {"keywords", {"特码"}}}, {{"name", "平码"}}}}}}}));
    t.tab->show();
    t.show("attributes_config");
    until_idle();
    QTableWidget* at = t.tab->_attr_table;
    ASSERT_EQ(at->rowCount(), 3);
    EXPECT_EQ(SystemConfigTab::_cell(at, 0, 1), QStringLiteral("波色"));
    EXPECT_FALSE(at->item(0, 0)->flags() & Qt::ItemIsEditable);
    KeywordChipEditor* red = SystemConfigTab::_table_chip(at, 0, _ATTR_COL_KEYWORD);
    type_entry(red, QStringLiteral("朱"));
    // Remove "红波" by its chip's own cross.
    const auto [cross, at_cross] = red->_cross_of(0);
    ASSERT_NE(cross, nullptr);
    QTest::mouseClick(cross, Qt::LeftButton, {}, at_cross);
    until_idle();
    KeywordChipEditor* odd = SystemConfigTab::_table_chip(at, 1, _ATTR_COL_KEYWORD);
    odd->_input->setText(QStringLiteral("奇"));  // typed, not confirmed
    KeywordChipEditor* odd2 = SystemConfigTab::_table_chip(at, 2, _ATTR_COL_KEYWORD);
    odd2->_input->setText(QStringLiteral("单号"));  // typed, but a default word

    const Json collected = t.tab->_collect_attributes();
    const Json expected = Json{{"rows",
                                {{{"category", "波色"}, {"name", "红"}, {"keywords", {"红色", "朱"}}},
                                 {{"category", ""}, {"name", "单"}, {"keywords", {"奇"}}},
                                 {{"category", ""}, {"name", "单"}, {"keywords", Json::array()}}}}};
    EXPECT_EQ(collected, expected) << collected.dump();
    EXPECT_TRUE(odd2->_input->text().isEmpty()) << "the refused entry is cleared";

    t.show("bet_types");
    until_idle();
    QTableWidget* bt = t.tab->_bet_table;
    ASSERT_EQ(bt->rowCount(), 2);
    SystemConfigTab::_table_add_row(bt, Json::array({"  ", Json::object()}), {1}, {0});
    SystemConfigTab::_table_add_row(bt, Json::array({" 连码 ", "a\nb"}), {}, {0});
    type_entry(SystemConfigTab::_table_chip(bt, 1, 1), QStringLiteral("平"));
    EXPECT_EQ(t.tab->_collect_bet_types(),
              (Json{{"rows",
                     {{{"name", "特码"}, {"keywords", {"特"}}},
                      {{"name", "平码"}, {"keywords", {"平"}}},
                      {{"name", "连码"}, {"keywords", {"a", "b"}}}}}}));
    EXPECT_EQ(SystemConfigTab::_cell(bt, 3, 0), QStringLiteral(" 连码 "));
    EXPECT_EQ(SystemConfigTab::_cell(bt, 3, 5), QString());
}

// ---- loading against the double -------------------------------------------------

class SystemConfigLoad : public ::testing::Test {
protected:
    void SetUp() override {
        system_config_cache::_clear();
        model_.bind_token("tok-1", "DEMO01");
        model_.set_global(Json{{"lottery_types", {{"hk_keywords", {"香", "港"}}}},
                               {"attributes", {{"rows", attr_rows(3)}}}});
        model_.with_tenant("DEMO01", [](auto& t) { t.layer = Json{{"lottery_types", {{"hk_keywords", {"巷"}}}}}; });
    }
    void TearDown() override {
        model_.release_gets();
        floating_message::set_modal_hook_for_tests({});
        ASSERT_TRUE(testsupport::pump_until([] { return api_worker::live_worker_count() == 0; }));
        system_config_cache::_clear();
    }
    bool loaded() {
        return testsupport::pump_until([&] { return !t_.tab->_loading; });
    }
    static QString tip() { return FloatingTip::_active ? testsupport::panel_text(FloatingTip::_active) : QString(); }

    testdouble::FakeServer server_;
    FakeSystemConfigModel model_{server_};
    testsupport::ServiceSession session_{server_.api_base(), "tok-1"};
    Tab t_;
};

TEST_F(SystemConfigLoad, RepeatedActivationDuringASlowLoadSendsOneRequestAndFillsOnlyTheCurrentPage) {
    model_.hold_gets();
    t_.tab->show();
    t_.show("lottery_types");
    t_.tab->on_tab_activated();
    ASSERT_TRUE(testsupport::pump_until([&] { return model_.get_count() == 1; }));
    t_.tab->on_tab_activated();
    t_.tab->on_tab_activated();
    t_.show("attributes_config");  // changed while loading
    EXPECT_TRUE(t_.tab->_applied_panels.empty());
    model_.release_gets();
    ASSERT_TRUE(loaded());
    until_idle();
    EXPECT_EQ(model_.get_count(), 1);
    EXPECT_TRUE(t_.tab->_loaded);
    EXPECT_EQ(t_.tab->_applied_panels, std::set<QString>{QStringLiteral("attributes_config")});
    EXPECT_EQ(t_.tab->_attr_table->rowCount(), 3);
    EXPECT_TRUE(t_.tab->_lt_hk->get_keywords().isEmpty()) << "another page waits until it is shown";
    EXPECT_EQ(t_.statuses, L({"正在加载系统配置…", "正在加载子页…", "系统配置已加载"}));

    t_.show("lottery_types");
    EXPECT_EQ(t_.tab->_lt_hk->get_keywords(), L({"巷"}));
    EXPECT_TRUE(t_.tab->_lt_hk->_in_reserved(QStringLiteral("香")));
    EXPECT_EQ(t_.last(), QStringLiteral("系统配置已就绪"));
    t_.tab->on_tab_activated();
    EXPECT_EQ(model_.get_count(), 1) << "loaded once for the tab's life";
}

TEST_F(SystemConfigLoad, WithTheShortcutsPageCurrentTheLoadFillsNothing) {
    t_.tab->_inner->setCurrentIndex(t_.tab->_inner->count() - 1);
    t_.tab->on_tab_activated();
    ASSERT_TRUE(loaded());
    EXPECT_EQ(t_.statuses, L({"正在加载系统配置…", "系统配置已加载"}));
    EXPECT_TRUE(t_.tab->_applied_panels.empty());
    t_.show("lottery_types");
    EXPECT_EQ(t_.statuses.mid(2), L({"正在加载子页…", "系统配置已就绪"}));
}

TEST_F(SystemConfigLoad, AFailedLoadShowsItsMessageReleasesWaitersAndTheNextActivationLoadsAgain) {
    struct Case {
        const char* name;
        FakeSystemConfigModel::Fault fault;
        QString tip;
    };
    const std::vector<Case> cases = {
        {"refused with a message", FakeSystemConfigModel::Fault::refused, QStringLiteral("配置服务暂不可用")},
        {"refused without one", FakeSystemConfigModel::Fault::refused_bare, QStringLiteral("加载系统配置失败")},
        {"data not a map", FakeSystemConfigModel::Fault::data_not_map, QStringLiteral("配置数据格式错误")},
        {"HTTP 500", FakeSystemConfigModel::Fault::http_500, QString()},
    };
    for (const Case& c : cases) {
        system_config_cache::_clear();  // the session keeps the record of the case before
        Tab t;
        t.tab->show();
        model_.with([&](auto& s) { s.get_faults = {c.fault}; });
        const int before = model_.get_count();
        int released = 0;
        t.tab->when_zodiac_panel_ready([&] { ++released; });
        ASSERT_TRUE(testsupport::pump_until([&] { return released == 1; })) << c.name;
        EXPECT_FALSE(t.tab->_loaded) << c.name;
        EXPECT_EQ(t.last(), QStringLiteral("加载系统配置失败")) << c.name;
        const QString shown = tip();
        EXPECT_TRUE(shown.contains(QStringLiteral("加载失败"))) << c.name;
        if (!c.tip.isEmpty()) EXPECT_TRUE(shown.contains(c.tip)) << c.name << ": " << shown.toStdString();
        EXPECT_TRUE(t.tab->_applied_panels.empty()) << c.name;

        t.tab->on_tab_activated();
        ASSERT_TRUE(testsupport::pump_until([&] { return t.tab->_loaded; })) << c.name;
        EXPECT_EQ(model_.get_count(), before + 2) << c.name;
        EXPECT_TRUE(t.applied("zodiac")) << c.name << ": the page current at the answer";
        if (FloatingTip::_active) FloatingTip::_active->close();
    }
}

TEST_F(SystemConfigLoad, AWaiterBeforeTheFirstLoadIsCalledOnceThePageIsFilled) {
    t_.tab->show();
    int released = 0;
    t_.tab->when_zodiac_panel_ready([&] { ++released; });
    t_.tab->when_zodiac_panel_ready([&] { ++released; });
    EXPECT_EQ(t_.tab->_inner->currentWidget(), t_.tab->_zodiac_page);
    EXPECT_EQ(released, 0);
    ASSERT_TRUE(testsupport::pump_until([&] { return released == 2; }));
    EXPECT_EQ(model_.get_count(), 1);
    EXPECT_TRUE(t_.applied("zodiac"));
    t_.tab->when_zodiac_panel_ready([&] { ++released; });
    EXPECT_EQ(released, 2) << "posted, never called inside the call";
    one_turn();
    EXPECT_EQ(released, 3);
}

// ---- the wipe-login outcomes ------------------------------------------------------

TEST(SystemConfigWipe, EachOutcomeShowsItsTextBeforeItsSignal) {
    Tab t;
    QStringList seen;
    SystemConfigTab& tab = *t.tab;
    tab._set_status = [&](const QString& s) { seen.append(s); };
    QObject::connect(&tab, &SystemConfigTab::wipe_login_password_ready, [&] { seen.append("ready"); });
    QObject::connect(&tab, &SystemConfigTab::wipe_login_password_cleared, [&] { seen.append("cleared"); });
    QObject::connect(&tab, &SystemConfigTab::wipe_login_password_reset_abandoned, [&] { seen.append("abandoned"); });
    tab._on_wipe_login_password_saved();
    tab._on_wipe_login_password_cleared();
    tab._on_wipe_login_password_reset_abandoned();
    EXPECT_EQ(seen, L({"清空登录密码已保存", "ready", "清空登录密码已清除，请重新设置", "cleared", "abandoned"}));
}
