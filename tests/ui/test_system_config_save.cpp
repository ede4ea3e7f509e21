// The configuration tab's second half: combined-attribute rows and groups,
// the zodiac page's fill, waiters and year synchronisation, and the
// autosave of every section against the double's model of "system_config.php".
#include "app/values.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/system_config_cache.h"
#include "tests/services/support_event_wait.h"
#include "tests/support/fake_server.h"
#include "tests/support/fake_system_config_model.h"
#include "tests/support/service_session.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_paths.h"
#include "tests/ui/support_login_fixture.h"
#include "ui/look/styles.h"
#include "ui/panels/floating_message.h"
#include "ui/tabs/sysconfig/attribute_multi_select.h"
#include "ui/tabs/sysconfig/config_scroll_page.h"
#include "ui/tabs/sysconfig/dual_keyword_cell.h"
#include "ui/tabs/sysconfig/global_keywords_hint.h"
#include "ui/tabs/sysconfig/keyword_lists.h"
#include "ui/tabs/sysconfig/system_config_tab.h"
#include "ui/widgets/keyword_chip_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

// Every test here works on one fixed day, whatever the hour it runs at.
static const testsupport::WallClockAt kFixedClock;

using namespace system_config_tab;
using Json = nlohmann::ordered_json;
using testdouble::FakeSystemConfigModel;
using testsupport::pump_until;

namespace {

QStringList L(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* s : items) out.append(QString::fromUtf8(s));
    return out;
}

void one_turn() { QCoreApplication::processEvents(QEventLoop::AllEvents); }
// The number of rounds is fixed and none of them sleeps. That is enough for a fill that goes on
// from one event turn to the next, and normally leaves a 400 ms autosave timer still running,
// which fire() relies on afterwards. It is no wait for a server's reply; pump_until does that.
void until_idle() {
    for (int i = 0; i < 80; ++i) one_turn();
}

// The text replaces whatever a refused entry may have left in the field, and Return goes through
// the real key handling, so the editor's own checks and signals run as they do for a user.
void type_entry(KeywordChipEditor* e, const QString& text) {
    e->_input->setText(text);
    QTest::keyClick(e->_input, Qt::Key_Return);
}

// The layers are assigned after the top level is moved in, so a keyword_layers key inside top
// would be overwritten.
Json record_with(Json tenant, Json global, Json top = Json::object()) {
    Json r = std::move(top);
    r["keyword_layers"] = Json{{"tenant", std::move(tenant)}, {"global", std::move(global)}};
    return r;
}

Json combos(Json groups) { return Json{{"combo_attributes", {{"groups", std::move(groups)}}}}; }

// The order of the members matters. They are destroyed in reverse, so the tab goes first, while
// the status list it reports to and the application directory still exist. The status callback
// holds this, so a Tab has to stay where it was built.
struct Tab {
    testsupport::ScopedAppDir app;
    QStringList statuses;
    std::unique_ptr<SystemConfigTab> tab;
    Tab() {
        tab = std::make_unique<SystemConfigTab>([this](const QString& s) { statuses.append(s); });
        tab->resize(1000, 700);
    }
    // Puts a record in place without a server or a load. No page is filled by this: that happens
    // when a page is opened or a test asks for its fill.
    void loaded(Json record) {
        tab->_data = std::move(record);
        tab->_loaded = true;
    }
    // An empty list gives an empty text, so a comparison fails with a readable message instead of
    // back() being called on an empty list.
    QString last() const { return statuses.isEmpty() ? QString() : statuses.back(); }
};

}  // namespace

// ---- combined attributes ---------------------------------------------------------

TEST(SystemConfigCombo, ParseKeysAndTheMerge) {
    // The ASCII and the full-width comma both split a text; a space and the mark 、 do not, so "大
    // 单" stays one name. A list is taken item by item: blanks are dropped and the number 5 becomes
    // the text "5".
    struct Parse {
        Json in;
        QStringList out;
    };
    const std::vector<Parse> parses = {
        {"大,,单，", L({"大", "单"})},
        {"大，单", L({"大", "单"})},
        {"大 单", L({"大 单"})},
        {"大、单", L({"大、单"})},
        {Json::array({"大", " ", 5}), L({"大", "5"})},
        {nullptr, {}},
    };
    for (const Parse& p : parses) EXPECT_EQ(SystemConfigTab::_parse_combo_attributes(p.in), p.out) << p.in.dump();

    // The group key keeps the order of the names and adds the logic, trimmed and in capitals. A
    // logic that is neither AND nor OR counts as AND, so "xor" gives 大|AND. This key decides which
    // tenant group belongs to which default row.
    EXPECT_EQ(SystemConfigTab::_combo_group_key(Json::array({"大", "单"}), "and"), QStringLiteral("大,单|AND"));
    EXPECT_EQ(SystemConfigTab::_combo_group_key("单,大", " or "), QStringLiteral("单,大|OR"));
    EXPECT_EQ(SystemConfigTab::_combo_group_key("大", "xor"), QStringLiteral("大|AND"));
    // The set key, unlike the group key, ignores both order and logic, so 大,单 and 单，大 are the same
    // set. An empty key means there are too few names to compare.
    EXPECT_EQ(SystemConfigTab::_combo_attr_set_key(Json("大,单")), SystemConfigTab::_combo_attr_set_key(Json("单，大")));
    EXPECT_EQ(SystemConfigTab::_combo_attr_set_key(Json("大")), QString()) << "one name is no set";
    // By code point: U+20000 (beyond the BMP) sorts after U+FF21, though its
    // first UTF-16 unit (a surrogate) is smaller.
    const QString wide = QString::fromUcs4(U"\U00020000");
    EXPECT_EQ(SystemConfigTab::_combo_attr_set_key(Json::array({values::s(wide), "Ａ"})), QStringLiteral("Ａ,") + wide);

    // Default groups come first and are marked as read-only in structure. A tenant group whose
    // group key equals a default's gives that row its words; the others follow as rows of their
    // own, which stay editable.
    struct Merge {
        const char* name;
        Json record;
        Json rows;  // attributes, logic, keywords, structure_readonly
    };
    // Attributes and logic are passed through untouched because the merge keeps them as written: a
    // text such as "大,单" is not turned into a list, and a tenant's "and" stays in small letters. A
    // missing logic is filled in as AND.
    auto row = [](Json attrs, Json logic, Json g, Json t, bool ro) {
        return Json{{"attributes", attrs}, {"logic", logic}, {"keywords", {{"global", g}, {"tenant", t}}}, {"structure_readonly", ro}};
    };
    // In the case of two tenant groups, 红,单 without a logic and the list 红, 单 with "and" both have
    // the key 红,单|AND. The second replaces the content at index 0, so 小,双 remains the second row
    // with b as the only word before it. The bare text at the end is no group and is dropped.
    const std::vector<Merge> merges = {
        {"same key: the tenant's words go to the default row",
         record_with(combos({{{"attributes", "大,单"}, {"logic", "and"}, {"keywords", {"大单"}}}}),
                     combos({{{"attributes", {"大", "单"}}, {"keywords", {"大数单"}}}})),
         {row({"大", "单"}, "AND", {"大数单"}, {"大单"}, true)}},
        {"other order: a row of its own",
         record_with(combos({{{"attributes", "单,大"}, {"keywords", {"单大"}}}}), combos({{{"attributes", "大,单"}}})),
         {row("大,单", "AND", Json::array(), Json::array(), true), row("单,大", "AND", Json::array(), {"单大"}, false)}},
        {"other logic: a row of its own",
         record_with(combos({{{"attributes", "大,单"}, {"logic", "OR"}}}), combos({{{"attributes", "大,单"}}})),
         {row("大,单", "AND", Json::array(), Json::array(), true), row("大,单", "OR", Json::array(), Json::array(), false)}},
        {"two tenant groups with one key: the first's place, the later's content",
         record_with(combos({{{"attributes", "红,单"}, {"keywords", {"a"}}}, {{"attributes", "小,双"}},
                             {{"attributes", {"红", "单"}}, {"logic", "and"}, {"keywords", {"b"}}}, "skip me"}),
                     Json::object()),
         {row({"红", "单"}, "and", Json::array(), {"b"}, false), row("小,双", "AND", Json::array(), Json::array(), false)}},
        {"both layers empty", record_with(Json::object(), Json::object()), Json::array()},
    };
    for (const Merge& m : merges) EXPECT_EQ(SystemConfigTab::_merged_combo_groups_for_ui(m.record), m.rows) << m.name;
}

// The record gives five rows: 0 and 1 are defaults, the second of them without any attribute, and
// 2 to 4 are the tenant's. The tenant's 单,大 has the same names as default row 0 but in another
// order, so it is a separate row here and a repeated set when the groups are collected.
TEST(SystemConfigCombo, RowsSelectionRemovalAndTheCollectedGroups) {
    Tab t;
    t.loaded(record_with(combos({{{"attributes", "单,大"}, {"logic", "or"}, {"keywords", {"单大"}}},
                                 {{"attributes", {"红", "蓝"}}, {"keywords", "红蓝\n蓝红"}},
                                 {{"attributes", "红"}, {"keywords", {"红"}}}}),
                         combos({{{"attributes", "大，单"}, {"logic", " or "}, {"keywords", {"大单"}}},
                                 {{"attributes", Json::array()}}})));
    t.tab->show();
    t.tab->_inner->setCurrentWidget(t.tab->_pages[6]);
    until_idle();
    QTableWidget* table = t.tab->_combo_table;
    ASSERT_EQ(table->rowCount(), 5);
    // Default rows carry plain labels where the tenant's rows have a picker and a combo box, so
    // their structure cannot be edited. Code that reads a row goes through _combo_attr_values and
    // _combo_logic_value, which cope with both kinds.
    auto* label = qobject_cast<QLabel*>(table->cellWidget(0, _COMBO_COL_ATTR));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("大, 单"));
    EXPECT_EQ(qobject_cast<QLabel*>(table->cellWidget(0, _COMBO_COL_LOGIC))->text(), QStringLiteral("OR"));
    EXPECT_EQ(qobject_cast<QLabel*>(table->cellWidget(1, _COMBO_COL_ATTR))->text(), QStringLiteral("—"));
    EXPECT_EQ(SystemConfigTab::_combo_attr_values(table, 0), L({"大", "单"}));
    EXPECT_EQ(SystemConfigTab::_combo_logic_value(table, 0), QStringLiteral("OR"));
    EXPECT_EQ(SystemConfigTab::_table_chip(table, 3, _COMBO_COL_KEYWORD)->get_keywords(), L({"红蓝", "蓝红"}))
        << "a text of lines instead of a list";
    ASSERT_NE(SystemConfigTab::_combo_attr_picker(table, 2), nullptr);
    EXPECT_EQ(SystemConfigTab::_combo_logic_combo(table, 2)->currentText(), QStringLiteral("OR"));

    // Select-all takes only the tenant's rows; a click on a default row selects nothing.
    table->selectAll();
    // The selection holds one index per cell; the set reduces them to row numbers.
    std::set<int> rows;
    for (const QModelIndex& i : table->selectionModel()->selectedIndexes()) rows.insert(i.row());
    EXPECT_EQ(rows, (std::set<int>{2, 3, 4}));
    table->clearSelection();
    // visualItemRect is in viewport coordinates, so the click has to go to the viewport and not to
    // the table itself.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(0, 2)).center());
    EXPECT_TRUE(table->selectionModel()->selectedIndexes().isEmpty());
    // An index of a default row that still gets selected is dropped with one note.
    t.statuses.clear();
    // Default rows are normally kept out by their item flags. The flags are opened here on
    // purpose, so that the selection reaches the second guard, which takes the row out again. The
    // whole row is selected, yet a single note is expected and not one per cell.
    for (int c = 0; c < 3; ++c) table->item(0, c)->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    table->selectionModel()->select(table->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_TRUE(table->selectionModel()->selectedIndexes().isEmpty());
    EXPECT_EQ(t.statuses, L({"默认组合不可选中"}));

    // The collected groups: default rows too, single names and repeated sets out.
    const Json collected = t.tab->_collect_combo();
    // Row 0 is kept with an empty keyword list, since its word 大单 belongs to the defaults and not
    // to the tenant. Row 1 has no names, row 2 repeats the set of row 0 and row 4 has a single
    // name, so these three are left out. Row 3 had no logic and gets AND.
    EXPECT_EQ(collected, (Json{{"groups",
                                {{{"keywords", Json::array()}, {"attributes", {"大", "单"}}, {"logic", "OR"}},
                                 {{"keywords", {"红蓝", "蓝红"}}, {"attributes", {"红", "蓝"}}, {"logic", "AND"}}}}}))
        << collected.dump();

    t.statuses.clear();
    QPushButton* remove = t.tab->findChild<QPushButton*>(QStringLiteral("comboRemoveButton"));
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(t.last(), QStringLiteral("请先选中要删除的自建组合行"));
    // selectRow replaces the selection, while select with the Select flag adds to it, which gives
    // two rows that are not neighbours. Removing 2 and 4 must not shift onto the wrong row: three
    // remain, and 红, 蓝 moves from index 3 to 2.
    table->selectRow(2);
    table->selectionModel()->select(table->model()->index(4, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(t.last(), QStringLiteral("已删除 2 条自建组合"));
    EXPECT_EQ(table->rowCount(), 3);
    EXPECT_EQ(SystemConfigTab::_combo_attr_values(table, 2), L({"红", "蓝"}));
}

TEST(SystemConfigCombo, AddedRowsAreBoundOncePickedAndRefusedAsDuplicates) {
    Tab t;
    t.loaded(record_with(Json::object(), combos({{{"attributes", "大,单"}}})));
    t.tab->show();
    t.tab->_inner->setCurrentWidget(t.tab->_pages[6]);
    until_idle();
    // The names on offer are read from the attribute table as it stands, not from the record, so
    // rows just added count too. They are trimmed, and the second 大 is dropped while the order of
    // first appearance stays.
    SystemConfigTab::_table_add_row(t.tab->_attr_table, Json::array({"大"}));
    SystemConfigTab::_table_add_row(t.tab->_attr_table, Json::array({" 单 "}));
    SystemConfigTab::_table_add_row(t.tab->_attr_table, Json::array({"大"}));
    SystemConfigTab::_table_add_row(t.tab->_attr_table, Json::array({"红"}));
    EXPECT_EQ(t.tab->_attribute_names_for_combo(), L({"大", "单", "红"}));

    // The default group is row 0, so the new row is row 1. Adding it must start the section's
    // timer; the count is checked before the subscript, because operator[] on the map would itself
    // create an empty entry.
    QTest::mouseClick(t.tab->findChild<QPushButton*>(QStringLiteral("comboAddButton")), Qt::LeftButton);
    QTableWidget* table = t.tab->_combo_table;
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_TRUE(t.tab->_save_timers.count(QStringLiteral("combo_attributes_config")));
    EXPECT_TRUE(t.tab->_save_timers[QStringLiteral("combo_attributes_config")]->isActive()) << "an added row saves";
    _AttributeMultiSelect* picker = SystemConfigTab::_combo_attr_picker(table, 1);
    ASSERT_NE(picker, nullptr);
    // The property marks a widget whose signals are already connected to the autosave. Binding the
    // table again can then pass over it instead of connecting it twice.
    EXPECT_TRUE(picker->property("_autosave_bound").toBool());

    // Choose 单 and 大 (the default row's set): refused; then 大 and 红: taken.
    QString refusal;
    // The hook takes the place of the dialog's own event loop, which would otherwise wait for a
    // user. It ticks exactly the given names, presses OK and looks for the refusal among the
    // labels; a dialog that refused is rejected so that it closes. The hook is static and refers
    // to locals of this test, so it is removed after each call.
    auto choose = [&](QStringList names) {
        _AttributeMultiSelect::set_exec_hook_for_tests([&, names](QDialog* d) {
            for (QCheckBox* box : d->findChildren<QCheckBox*>()) box->setChecked(names.contains(box->text()));
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            refusal.clear();
            for (QLabel* l : d->findChildren<QLabel*>())
                if (l->text() == QStringLiteral("该属性组合已存在")) refusal = l->text();
            if (d->isVisible() || !refusal.isEmpty()) d->reject();
        });
        picker->_open_dialog();
        _AttributeMultiSelect::set_exec_hook_for_tests({});
    };
    // The added row has already started this timer. Without stopping it, the later check that a
    // picked set saves would pass even if the picker started nothing.
    t.tab->_save_timers[QStringLiteral("combo_attributes_config")]->stop();
    choose(L({"单", "大"}));
    EXPECT_EQ(refusal, QStringLiteral("该属性组合已存在"));
    EXPECT_TRUE(picker->get_values().isEmpty());
    choose(L({"大", "红"}));
    EXPECT_TRUE(refusal.isEmpty());
    EXPECT_EQ(picker->get_values(), L({"大", "红"}));
    EXPECT_TRUE(t.tab->_save_timers[QStringLiteral("combo_attributes_config")]->isActive()) << "a picked set saves";
    t.tab->_save_timers[QStringLiteral("combo_attributes_config")]->stop();
    // When a row is compared with the others its own current set has to be left out, otherwise
    // opening the dialog and confirming it unchanged would be refused.
    choose(L({"大", "红"}));
    EXPECT_TRUE(refusal.isEmpty()) << "its own set again is no duplicate";

    // A choice of logic saves too; binding the table again changes nothing.
    t.tab->_bind_table_widgets_autosave(table, QStringLiteral("combo_attributes_config"));
    // Stopped once more, so that the active timer seen below can come from the change of logic
    // alone.
    t.tab->_save_timers[QStringLiteral("combo_attributes_config")]->stop();
    SystemConfigTab::_combo_logic_combo(table, 1)->setCurrentText(QStringLiteral("OR"));
    EXPECT_TRUE(t.tab->_save_timers[QStringLiteral("combo_attributes_config")]->isActive());
    EXPECT_EQ(t.tab->_collect_combo()["groups"][1], (Json{{"keywords", Json::array()}, {"attributes", {"大", "红"}}, {"logic", "OR"}}));
}

// ---- the zodiac page -------------------------------------------------------------

TEST(SystemConfigZodiac, StepsTitlesAndYear) {
    // The counts fit two steps for each sign plus one: twelve signs give 25, an order of two signs
    // gives 5. Without an order in the record all twelve signs are used.
    struct Case {
        const char* name;
        Json z;
        std::size_t steps;
        int year;
        QString label;
        QString snake_title;
        QString rat_title;
    };
    Json full = FakeSystemConfigModel::zodiac_for_year(2024);
    Json partial = full;
    // zodiac_order decides which boxes the fill touches. With 蛇 and 马 alone the box of 鼠 keeps the
    // title it had, even though the record still has an entry for that sign.
    partial["zodiac_order"] = {"蛇", "马"};
    partial["zodiac_numbers"]["鼠"] = Json::array();
    Json text_year = Json{{"lottery_attribute_year", "2024"}, {"zodiac_numbers", {{"鼠", Json::array()}}}};
    // An empty map has no year, so the spin box shows the fixed day's year, 2025. A year given as
    // the text "2024" is read as a number. Signs without numbers have their bare name as title,
    // and without a sign for the year the label stays empty.
    const std::vector<Case> cases = {
        {"no zodiac map", Json::object(), 25, 2025, QString(), QStringLiteral("蛇"), QStringLiteral("鼠")},
        {"full", full, 25, 2024, QStringLiteral("（2024 年本命肖：龙）"), QStringLiteral("蛇  号码：12, 24, 36, 48"),
         QStringLiteral("鼠  号码：05, 17, 29, 41")},
        {"two signs only", partial, 5, 2024, QStringLiteral("（2024 年本命肖：龙）"), QStringLiteral("蛇  号码：12, 24, 36, 48"),
         QStringLiteral("老鼠框")},
        {"a year as text", text_year, 25, 2024, QString(), QStringLiteral("蛇"), QStringLiteral("鼠")},
    };
    for (const Case& c : cases) {
        Tab t;
        // A title that no fill would produce, set beforehand: it tells a box that was filled anew
        // from one that was never touched.
        t.tab->_zodiac_boxes.value(QStringLiteral("鼠"))->setTitle(QStringLiteral("老鼠框"));
        t.loaded(record_with(Json{{"zodiac", {{"zodiac_keywords", {{"蛇", {"小龙"}}}}}}},
                             Json{{"zodiac", {{"zodiac_keywords", {{"蛇", {"巳蛇"}}, {"鼠", {"子"}}}}}}},
                             Json{{"zodiac", c.z}}));
        EXPECT_EQ(t.tab->_zodiac_apply_steps(c.z).size(), c.steps) << c.name;
        // With keyword lists this short the whole fill ends inside the call, so the checks need no
        // event turn in between. Long lists make the same call return with _applying still set.
        t.tab->_apply_panel_async(QStringLiteral("zodiac"));
        EXPECT_TRUE(t.tab->_applied_panels.count(QStringLiteral("zodiac"))) << c.name;
        EXPECT_EQ(t.tab->_year_spin->value(), c.year) << c.name;
        EXPECT_EQ(t.tab->_year_zodiac_label->text(), c.label) << c.name;
        EXPECT_EQ(t.tab->_zodiac_boxes.value(QStringLiteral("蛇"))->title(), c.snake_title) << c.name;
        EXPECT_EQ(t.tab->_zodiac_boxes.value(QStringLiteral("鼠"))->title(), c.rat_title) << c.name;
        EXPECT_EQ(t.tab->_zodiac_kw_edits.value(QStringLiteral("蛇"))->get_keywords(), L({"小龙"})) << c.name;
        EXPECT_TRUE(t.tab->_zodiac_kw_edits.value(QStringLiteral("蛇"))->_in_reserved(QStringLiteral("巳蛇"))) << c.name;
    }
    Tab bad;
    // The year's characters are no digits that can be read as a number. Nothing here starts the
    // fill directly: asking to be told when the panel is ready does it. After the failure the
    // panel is not counted as applied, so what it shows is never taken for the record, yet a
    // waiter must not hang.
    bad.loaded(Json{{"zodiac", {{"lottery_attribute_year", "二〇二四"}}}});
    int released = 0;
    bad.tab->when_zodiac_panel_ready([&] { ++released; });
    EXPECT_FALSE(bad.tab->_applied_panels.count(QStringLiteral("zodiac"))) << "an unreadable year fails the fill";
    EXPECT_FALSE(bad.tab->_applying);
    one_turn();
    EXPECT_EQ(released, 1) << "the waiter is released all the same";
}

// ---- autosave against the double ------------------------------------------------

class SystemConfigSave : public ::testing::Test {
protected:
    // The cache is shared by the whole process and could still hold the record of an earlier test,
    // so it is emptied before anything loads. The page is chosen before the tab is activated, so
    // the load fills that page. Waiting for _applying as well as _loaded matters, because edits
    // made during a fill are handled differently.
    void SetUp() override {
        system_config_cache::_clear();
        model_.bind_token("tok-1", "DEMO01");
        model_.set_global(Json{{"ignore_keywords", {{"content_filter_patterns", {"共*码"}}}},
                               {"attributes", {{"rows", {{{"name", "单"}, {"keywords", {"单数"}}}}}}}});
        model_.with_tenant("DEMO01", [](auto& t) {
            t.layer = Json{{"lottery_types", {{"hk_keywords", {"巷"}}}}, {"ignore_keywords", {{"buyer_ignore_keywords", {"哥"}}}}};
            t.zodiac = FakeSystemConfigModel::zodiac_for_year(2025);
        });
        t_.tab->show();
        t_.tab->_inner->setCurrentWidget(t_.tab->_pages[3]);  // 特别关键字
        t_.tab->on_tab_activated();
        ASSERT_TRUE(pump_until([&] { return t_.tab->_loaded && !t_.tab->_applying; }));
    }
    // Workers have to end before the members go, since they may still be talking to the server.
    // The cache is cleared last: a reply handled during the wait could otherwise put a record back
    // into it.
    void TearDown() override {
        floating_message::set_modal_hook_for_tests({});
        ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
        system_config_cache::_clear();
    }
    // A null result means that the section has never been scheduled, which several tests check.
    // find is used because operator[] would insert an entry and make later count() checks true.
    QTimer* timer(const char* type) {
        auto it = t_.tab->_save_timers.find(QString::fromUtf8(type));
        return it == t_.tab->_save_timers.end() ? nullptr : it->second;
    }
    // Fires a section's timer now, as its timeout would.
    void fire(const char* type) {
        // Stopping the timer first keeps its real timeout from flushing the section a second time.
        // The assertions return from this helper alone, so the calling test goes on after a
        // failure and its wait for the save fails next.
        QTimer* tm = timer(type);
        ASSERT_NE(tm, nullptr) << type;
        ASSERT_TRUE(tm->isActive()) << type;
        tm->stop();
        t_.tab->_flush_autosave(QString::fromUtf8(type));
    }
    // Both conditions are needed. The double counts a save when the request arrives, while the
    // busy mark goes when the reply has been handled; checks on the record or the status line made
    // between the two would be too early. The count is the exact total for this type in the test,
    // so one save too many fails as well.
    bool saved(const char* type, int n) {
        return pump_until([&] { return model_.save_count(type) == n && !t_.tab->_save_busy.count(QString::fromUtf8(type)); });
    }
    static QString tip() { return FloatingTip::_active ? testsupport::panel_text(FloatingTip::_active) : QString(); }

    // The model and the session use the server and are therefore declared after it. The tab comes
    // last and so is destroyed first, while the server its requests go to still exists.
    testdouble::FakeServer server_;
    FakeSystemConfigModel model_{server_};
    testsupport::ServiceSession session_{server_.api_base(), "tok-1"};
    Tab t_;
};

TEST_F(SystemConfigSave, ABurstOfEntriesIsOneSaveOfTheWholeSection) {
    KeywordChipEditor* f = t_.tab->_ig_filter;
    type_entry(f, QStringLiteral("第*期"));
    ASSERT_NE(timer("ignore_keywords"), nullptr);
    // Remaining time after the first entry, to compare with the time left after the last. If later
    // entries did not restart the timer, the rest would shrink with each of them; 50 ms are
    // allowed for the typing itself.
    const int first_left = timer("ignore_keywords")->remainingTime();
    type_entry(f, QStringLiteral("共*注"));
    type_entry(f, QStringLiteral("共*码"));  // a default word: refused, said on the status line
    EXPECT_EQ(t_.last(), QStringLiteral("与默认关键字重复"));
    type_entry(f, QStringLiteral("合计*"));
    EXPECT_GE(timer("ignore_keywords")->remainingTime(), first_left - 50) << "restarted by each entry";
    EXPECT_EQ(timer("ignore_keywords")->interval(), 400);
    fire("ignore_keywords");
    ASSERT_TRUE(saved("ignore_keywords", 1));
    const Json body = model_.saves().back();
    // The section is sent whole: the untouched 哥 and the empty lists are in the body beside the
    // three new patterns. The refused default word 共*码 is not, because the tenant's lists hold
    // none of the default words.
    EXPECT_EQ(body, (Json{{"save_type", "ignore_keywords"},
                          {"data",
                           {{"buyer_ignore_keywords", {"哥"}},
                            {"content_ignore_keywords", Json::array()},
                            {"content_filter_patterns", {"第*期", "共*注", "合计*"}},
                            {"bet_content_error_prone_keywords", Json::array()},
                            {"bet_content_error_prone_exclusion_keywords", Json::array()}}}}))
        << body.dump();
    EXPECT_EQ(t_.last(), QStringLiteral("已自动保存"));
    EXPECT_EQ(values::get(values::get(t_.tab->_data, "keyword_layers"), "tenant"), model_.tenant_layer("DEMO01"));
    EXPECT_EQ(*system_config_cache::load_system_config(), t_.tab->_data) << "the session's record is the saved one";
}

TEST_F(SystemConfigSave, SectionsSaveInParallelAndAnEditDuringItsFlightFollowsIt) {
    // The delay keeps the first save unanswered for 300 ms, long enough for another section to be
    // saved and for a second edit to be made in the meantime.
    model_.with([](auto& s) { s.save_delays["ignore_keywords"] = {std::chrono::milliseconds(300)}; });
    type_entry(t_.tab->_ig_buyer, QStringLiteral("老板"));
    fire("ignore_keywords");
    t_.tab->_inner->setCurrentWidget(t_.tab->_pages[1]);  // 金额识别
    type_entry(t_.tab->_amt_sep, QStringLiteral("每个"));
    fire("amount_config");
    ASSERT_TRUE(saved("amount_config", 1));
    EXPECT_TRUE(t_.tab->_save_busy.count(QStringLiteral("ignore_keywords"))) << "still in flight";
    // Edited again while its save is out: dropped now, sent when it returns.
    type_entry(t_.tab->_ig_content, QStringLiteral("备注"));
    // The flush finds the section busy and sends nothing, so the count stays at 1. The edit is not
    // lost: when the reply arrives the section is scheduled again, and that later save collects
    // the editors as they are by then.
    fire("ignore_keywords");
    EXPECT_EQ(model_.save_count("ignore_keywords"), 1);
    ASSERT_TRUE(pump_until([&] { return !t_.tab->_save_busy.count(QStringLiteral("ignore_keywords")); }));
    ASSERT_NE(timer("ignore_keywords"), nullptr);
    EXPECT_TRUE(timer("ignore_keywords")->isActive()) << "scheduled once more";
    fire("ignore_keywords");
    ASSERT_TRUE(saved("ignore_keywords", 2));
    EXPECT_EQ(model_.saves().back()["data"]["content_ignore_keywords"], Json::array({"备注"}));
    EXPECT_EQ(model_.tenant_layer("DEMO01")["amount_config"]["amount_separators"], Json::array({"每个"}));
}

TEST_F(SystemConfigSave, OlderRepliesNeverRollTheRecordBack) {
    // The first save is answered last.
    model_.with([](auto& s) { s.save_delays["ignore_keywords"] = {std::chrono::milliseconds(400)}; });
    type_entry(t_.tab->_ig_buyer, QStringLiteral("老板"));
    fire("ignore_keywords");
    // Waits for the request to reach the double, not for its answer. This fixes the order of
    // sending, so that the lottery save is certainly the newer one although its reply comes first.
    ASSERT_TRUE(pump_until([&] { return model_.save_count("ignore_keywords") == 1; }));
    t_.tab->_inner->setCurrentWidget(t_.tab->_pages[0]);
    type_entry(t_.tab->_lt_mo, QStringLiteral("澳"));
    fire("lottery_types");
    ASSERT_TRUE(saved("lottery_types", 1));
    // The late reply must have been handled before the comparison. Checked earlier, the record
    // would equal the newest one simply because the older reply had not arrived.
    ASSERT_TRUE(pump_until([&] { return t_.tab->_save_busy.empty(); }));
    const Json newest = model_.record("DEMO01");
    EXPECT_EQ(t_.tab->_data, newest) << "the newer record stays";
    EXPECT_EQ(*system_config_cache::load_system_config(), newest);
}

TEST_F(SystemConfigSave, FailuresShowTheStatusAndTheTip) {
    struct Case {
        FakeSystemConfigModel::Fault fault;
        QString tip;
    };
    // A refusal that brings its own message shows it in the tip; a bare refusal and an HTTP error
    // fall back to the general text. The status line is the same for all three.
    const std::vector<Case> cases = {
        {FakeSystemConfigModel::Fault::refused, QStringLiteral("保存被拒绝：配置已锁定")},
        {FakeSystemConfigModel::Fault::refused_bare, QStringLiteral("保存失败")},
        {FakeSystemConfigModel::Fault::http_500, QStringLiteral("保存失败")},
    };
    // The record as loaded. A failed save must leave it unchanged, although the rejected words
    // remain in the editor.
    const Json before = t_.tab->_data;
    int n = 0;
    for (const Case& c : cases) {
        model_.with([&](auto& s) { s.post_faults = {c.fault}; });
        // The number makes each word a new one, so that each round is a real edit and starts the
        // timer again.
        type_entry(t_.tab->_ig_error, QStringLiteral("包") + QString::number(n));
        fire("ignore_keywords");
        ASSERT_TRUE(saved("ignore_keywords", ++n));
        EXPECT_EQ(t_.last(), QStringLiteral("自动保存失败"));
        EXPECT_TRUE(tip().contains(c.tip)) << tip().toStdString();
        EXPECT_EQ(t_.tab->_data, before);
        EXPECT_FALSE(timer("ignore_keywords")->isActive()) << "not retried by itself";
    }
    // A reply without `data`: a success that keeps the record.
    model_.with([](auto& s) {
        // With a message from the server the status line shows that text in place of the usual
        // one. Without data there is no new record to take over, so the old one stays although the
        // save counts as successful.
        s.post_faults = {FakeSystemConfigModel::Fault::no_data};
        s.save_message = "已保存到服务器";
    });
    type_entry(t_.tab->_ig_error, QStringLiteral("包包"));
    fire("ignore_keywords");
    ASSERT_TRUE(saved("ignore_keywords", ++n));
    EXPECT_EQ(t_.last(), QStringLiteral("已保存到服务器"));
    EXPECT_EQ(t_.tab->_data, before);
    // A record in the reply that cannot be read (rows as a map): saved, and
    // the record shown and kept stays.
    model_.with_tenant("DEMO01", [](auto& t) { t.top_level["attributes"] = Json{{"rows", {{"a", 1}}}}; });
    type_entry(t_.tab->_ig_error, QStringLiteral("包包包"));
    fire("ignore_keywords");
    ASSERT_TRUE(saved("ignore_keywords", ++n));
    EXPECT_EQ(t_.last(), QStringLiteral("已保存到服务器"));
    EXPECT_EQ(t_.tab->_data, before);
    EXPECT_EQ(*system_config_cache::load_system_config(false), before);
}

TEST_F(SystemConfigSave, TheLoadsListsServeOnlyItsRecordAPageShowsTheRecordHeld) {
    // The load made the keyword pages' lists on its worker; a record put in
    // place since is the one a fill shows, not the lists made before it.
    ASSERT_EQ(t_.tab->_ig_buyer->get_keywords(), L({"哥"}));
    // The prepared lists belong to the record they were made from. As soon as _data is replaced
    // the lookup gives null, although the lists themselves came from a perfectly good load.
    ASSERT_NE(t_.tab->_prepared_page(QStringLiteral("ignore_keywords")), nullptr);
    model_.with_tenant("DEMO01", [](auto& t) { t.layer["ignore_keywords"]["buyer_ignore_keywords"] = {"新词"}; });
    t_.tab->_data = model_.record("DEMO01");
    EXPECT_EQ(t_.tab->_prepared_page(QStringLiteral("ignore_keywords")), nullptr);
    // This page was already filled during the set-up; the second argument asks for the fill to be
    // done again all the same.
    t_.tab->_apply_panel_async(QStringLiteral("ignore_keywords"), true);
    ASSERT_TRUE(pump_until([&] { return !t_.tab->_applying; }));
    EXPECT_EQ(t_.tab->_ig_buyer->get_keywords(), L({"新词"}));
    EXPECT_TRUE(t_.tab->_ig_filter->_in_reserved(QStringLiteral("共*码")));
}

TEST_F(SystemConfigSave, ASavesRecordComesWithThePagesListsAndRowsMadeFromIt) {
    // The attribute rows changed on the server since the load: the save's
    // reply brings them, and the page opened next shows them, from rows made
    // with the reply (on the save's worker), not from the load's or none.
    model_.set_global(Json{{"ignore_keywords", {{"content_filter_patterns", {"共*码"}}}},
                           {"attributes", {{"rows", {{{"name", "单"}, {"keywords", {"单数"}}}, {{"name", "双"}}}}}}});
    // The tenant now has words for both rows, so the page opened later shows whether the new row 双
    // and the new word 单单 came from the save's reply.
    model_.with_tenant("DEMO01", [](auto& t) {
        t.layer["attributes"] = Json{{"rows", {{{"name", "单"}, {"keywords", {"单单"}}}, {{"name", "双"}, {"keywords", {"双双"}}}}}};
    });
    ASSERT_NE(t_.tab->_prepared_table(QStringLiteral("attributes_config")), nullptr) << "the load's rows";
    type_entry(t_.tab->_ig_buyer, QStringLiteral("老板"));
    fire("ignore_keywords");
    ASSERT_TRUE(saved("ignore_keywords", 1));
    ASSERT_EQ(t_.tab->_data, model_.record("DEMO01"));
    EXPECT_EQ(*system_config_cache::load_system_config(), t_.tab->_data);
    // Null would mean that the rows still belong to the load's record or were never made. Two rows
    // are expected where the load had one.
    const SystemConfigTab::PreparedTable rows = t_.tab->_prepared_table(QStringLiteral("attributes_config"));
    ASSERT_NE(rows, nullptr) << "the reply's record came without its rows: a page opened now makes them on the GUI thread";
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[1].texts.value(0), QStringLiteral("双"));
    for (const char* page : {"lottery_types", "amount_config", "number_separators", "zodiac"})
        EXPECT_NE(t_.tab->_prepared_page(QString::fromLatin1(page)), nullptr) << page;

    const QString key = QStringLiteral("attributes_config");
    // The page is looked up by its panel key, so the test does not depend on where the tab sits in
    // the row.
    for (int i = 0; i < t_.tab->_inner->count(); ++i)
        if (t_.tab->_panel_key_for_widget(t_.tab->_inner->widget(i)) == key) t_.tab->_inner->setCurrentIndex(i);
    ASSERT_TRUE(pump_until([&] { return t_.tab->_applied_panels.count(key) && !t_.tab->_applying; }));
    QTableWidget* table = t_.tab->_attr_table;
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(SystemConfigTab::_cell(table, 0, _ATTR_COL_NAME), QStringLiteral("单"));
    EXPECT_EQ(SystemConfigTab::_table_chip(table, 0, _ATTR_COL_KEYWORD)->get_keywords(), L({"单单"}));
    EXPECT_TRUE(SystemConfigTab::_table_chip(table, 0, _ATTR_COL_KEYWORD)->_in_reserved(QStringLiteral("单数")));
    EXPECT_EQ(SystemConfigTab::_cell(table, 1, _ATTR_COL_NAME), QStringLiteral("双"));
    EXPECT_EQ(SystemConfigTab::_table_chip(table, 1, _ATTR_COL_KEYWORD)->get_keywords(), L({"双双"}));
    // The picture is taken only when the directory is given in the environment. It comes after the
    // checks because it changes the font and the size of the tab, and events are run for a moment
    // before the window is grabbed.
    if (const QString dir = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR"); !dir.isEmpty()) {
        QDir().mkpath(dir);
        styles::setup_app_font();
        t_.tab->resize(1100, 600);
        testsupport::pump_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(t_.tab->grab().save(dir + "/config_attributes_after_save.png"));
    }
}

TEST_F(SystemConfigSave, FillsNeverSaveAndEditsDuringAFillAreSavedAfterIt) {
    Json many = Json::array();
    // 120 words are more than one turn of the fill builds, and that is what leaves _applying set
    // after the call. The 30 attribute rows do the same for the table, which adds them in batches
    // of eight: rows 0, 8, 16 and 24 each begin one.
    for (int i = 0; i < 120; ++i) many.push_back("共" + std::to_string(i) + "注");
    Json rows = Json::array();
    for (int i = 0; i < 30; ++i) rows.push_back(Json{{"name", "属性" + std::to_string(i)}, {"keywords", {"k" + std::to_string(i)}}});
    model_.set_global(Json{{"attributes", {{"rows", rows}}}});
    model_.with_tenant("DEMO01", [&](auto& t) { t.layer["ignore_keywords"]["content_filter_patterns"] = many; });
    t_.tab->_data = model_.record("DEMO01");

    // A fill alone saves nothing.
    t_.tab->_apply_panel_async(QStringLiteral("ignore_keywords"), true);
    ASSERT_TRUE(t_.tab->_applying) << "120 chips take turns";
    until_idle();
    EXPECT_FALSE(t_.tab->_applying);
    // Still null, not merely stopped: filling the editors from the record must not look like an
    // edit, or opening a page would already save it.
    EXPECT_EQ(timer("ignore_keywords"), nullptr);

    // An entry in an editor already filled while a later one still builds.
    many.push_back("共末注");
    model_.with_tenant("DEMO01", [&](auto& t) { t.layer["ignore_keywords"]["content_filter_patterns"] = many; });
    t_.tab->_data = model_.record("DEMO01");
    t_.tab->_apply_panel_async(QStringLiteral("ignore_keywords"), true);
    ASSERT_TRUE(t_.tab->_applying);
    // The buyer's editor has its words by now while the 121 patterns are still being added. A save
    // at this moment would collect a partial list and replace the tenant's patterns with it, so
    // the edit is remembered and timed when the fill has ended.
    type_entry(t_.tab->_ig_buyer, QStringLiteral("老板"));
    EXPECT_EQ(timer("ignore_keywords"), nullptr) << "nothing is timed during the fill";
    until_idle();
    fire("ignore_keywords");
    ASSERT_TRUE(saved("ignore_keywords", 1));
    EXPECT_EQ(model_.saves().back()["data"]["buyer_ignore_keywords"], Json::array({"哥", "老板"}));
    // 120 patterns and the one added above: the save was collected from the complete page.
    EXPECT_EQ(model_.saves().back()["data"]["content_filter_patterns"].size(), 121u);

    // A keyword of a table row already added while later rows still come.
    t_.tab->_inner->setCurrentWidget(t_.tab->_pages[4]);  // 号码属性, 30 rows over 4 turns
    ASSERT_TRUE(t_.tab->_applying);
    // Row 3 belongs to the first batch, so its editor exists while later rows are still missing.
    // The save has to contain all 30 rows and not just those present when the word was typed.
    type_entry(SystemConfigTab::_table_chip(t_.tab->_attr_table, 3, _ATTR_COL_KEYWORD), QStringLiteral("三"));
    until_idle();
    EXPECT_FALSE(t_.tab->_applying);
    fire("attributes_config");
    ASSERT_TRUE(saved("attributes_config", 1));
    // The row's own default, k3, is not sent: the body holds the tenant's words alone. A category
    // the record does not have is sent as an empty text.
    EXPECT_EQ(model_.saves().back()["data"]["rows"][3], (Json{{"category", ""}, {"name", "属性3"}, {"keywords", {"三"}}}));
    EXPECT_EQ(model_.saves().back()["data"]["rows"].size(), 30u);
}

// A page whose fill takes several turns, an edit on a part already filled,
// and the fill cut off: the tenant's record on the double loses nothing, and
// gains the edit only when the page's fill completed.
TEST_F(SystemConfigSave, AnEditDuringACutOffFillNeverWipesTheTenantsWords) {
    auto words = [](const std::string& stem, int n) {
        Json out = Json::array();
        for (int i = 0; i < n; ++i) out.push_back(stem + std::to_string(i));
        return out;
    };
    // The tenant and the defaults get rows with the same names but different word stems, so each
    // tenant row finds its default. A default word that slipped into a save would show up as one
    // beginning with g.
    auto rows = [](const char* stem, bool category, const char* words_stem) {
        Json out = Json::array();
        for (int i = 0; i < 30; ++i) {
            Json r = Json::object();
            if (category) r["category"] = "类";
            r["name"] = std::string(stem) + std::to_string(i);
            r["keywords"] = Json::array({std::string(words_stem) + std::to_string(i)});
            out.push_back(std::move(r));
        }
        return out;
    };
    // key is the panel's name and section the type its saves are sent under; for the zodiac page
    // the two differ. edit must touch something filled before the point where fail strikes, such
    // as row 5 of the bet table ahead of the batch that starts at 8, and edited makes the same
    // change in the expected layer.
    struct Page {
        const char* key;
        const char* section;
        Json tenant;  // the tenant's layer, in the shape the saves give it
        Json global;
        std::function<void(SystemConfigTab&, const QString&)> edit;  // adds a word on a part filled before the cut-off
        std::function<void(Json&)> edited;            // the layer with the edit
        std::function<void(SystemConfigTab&)> fail;   // arms a failure of a later fill step
    };
    // The ox alone gets 120 words. The fill has then finished the rat, which is the part being
    // edited, and is still busy with the signs after it.
    Json zodiac_words = Json::object();
    for (const std::string& sign : FakeSystemConfigModel::signs())
        zodiac_words[sign] = sign == "牛" ? words("牛", 120) : Json::array({"x" + sign});
    const std::vector<Page> pages = {
        {"ignore_keywords", "ignore_keywords",
         Json{{"ignore_keywords",
               {{"buyer_ignore_keywords", {"哥"}},
                {"content_ignore_keywords", {"备注"}},
                {"content_filter_patterns", words("共", 120)},
                {"bet_content_error_prone_keywords", {"包", "共"}},
                {"bet_content_error_prone_exclusion_keywords", {"包子"}}}}},
         Json::object(), [](SystemConfigTab& tab, const QString& w) { type_entry(tab._ig_buyer, w); },
         [](Json& l) { l["ignore_keywords"]["buyer_ignore_keywords"].push_back("新词"); },
         [](SystemConfigTab& tab) {
             // The number is how many steps are left, so the hook lets the earlier editors fill,
             // among them the buyer's that is edited, and then throws in place of a later step.
             tab._before_step_for_tests = [](const QString&, int left) {
                 if (left == 3) throw std::runtime_error("step failed");  // the error-prone words
             };
         }},
        {"attributes_config", "attributes_config", Json{{"attributes", {{"rows", rows("属性", true, "t")}}}},
         Json{{"attributes", {{"rows", rows("属性", true, "g")}}}},
         [](SystemConfigTab& tab, const QString& w) {
             type_entry(SystemConfigTab::_table_chip(tab._attr_table, 3, _ATTR_COL_KEYWORD), w);
         },
         [](Json& l) { l["attributes"]["rows"][3]["keywords"].push_back("新词"); },
         [](SystemConfigTab& tab) {
             // The number is the index of the first row in the batch. Batches 0 and 8 go through
             // and the third fails, so 16 of the 30 rows stand in the table; a save of it would
             // cost the tenant the other 14.
             tab._before_table_batch_for_tests = [](int first) {
                 if (first == 16) throw std::runtime_error("batch failed");
             };
         }},
        {"bet_types", "bet_types", Json{{"bet_types", {{"rows", rows("类型", false, "t")}}}},
         Json{{"bet_types", {{"rows", rows("类型", false, "g")}}}},
         [](SystemConfigTab& tab, const QString& w) { type_entry(SystemConfigTab::_table_chip(tab._bet_table, 5, 1), w); },
         [](Json& l) { l["bet_types"]["rows"][5]["keywords"].push_back("新词"); },
         [](SystemConfigTab& tab) {
             tab._before_table_batch_for_tests = [](int first) {
                 if (first == 8) throw std::runtime_error("batch failed");
             };
         }},
        {"zodiac", "zodiac_config", Json{{"zodiac", {{"zodiac_keywords", zodiac_words}}}}, Json::object(),
         [](SystemConfigTab& tab, const QString& w) { type_entry(tab._zodiac_kw_edits.value(QStringLiteral("鼠")), w); },
         [](Json& l) { l["zodiac"]["zodiac_keywords"]["鼠"].push_back("新词"); },
         [](SystemConfigTab& tab) {
             tab._before_step_for_tests = [](const QString&, int left) {
                 if (left == 19) throw std::runtime_error("step failed");  // the tiger's words
             };
         }},
    };
    // Three ways in which a fill can be disturbed. After a page switch it still runs to its end
    // and the edit is saved; after a close or a failed step the edit is given up and reported, and
    // the record on the double stays as it was for that section.
    enum class Cut { page_switch, window_close, failed_step };
    const std::pair<Cut, const char*> cuts[] = {
        {Cut::page_switch, "page switch"}, {Cut::window_close, "window close"}, {Cut::failed_step, "failed step"}};
    const QString unsaved = QStringLiteral("未加载完成，修改未保存");
    for (const Page& p : pages)
        for (const auto& [cut, cut_name] : cuts) {
            const std::string name = std::string(p.key) + ", " + cut_name;
            // The double is shared by all twelve combinations, so the cache, the defaults and the
            // tenant's layer are set anew each time, and the saves are counted from where the last
            // round ended.
            system_config_cache::_clear();
            model_.set_global(p.global);
            model_.with_tenant("DEMO01", [&](auto& t) { t.layer = p.tenant; });
            const int saves_before = model_.save_count(p.section);
            const int lottery_saves = model_.save_count("lottery_types");
            Tab t;
            t.tab->show();
            // Starting on a page that fills in one turn leaves the page under test unfilled, so
            // that the switch below is what starts its fill.
            t.tab->_inner->setCurrentWidget(t.tab->_pages[0]);  // 彩票类型: one turn
            t.tab->on_tab_activated();
            ASSERT_TRUE(pump_until([&] { return t.tab->_loaded && !t.tab->_applying; })) << name;
            if (cut == Cut::failed_step) p.fail(*t.tab);
            // This word sits on a complete page. It shows that closing still sends what is whole,
            // while the half-filled page is held back.
            if (cut == Cut::window_close) type_entry(t.tab->_lt_mo, QStringLiteral("澳"));  // a filled page, due at close

            const QString key = QString::fromUtf8(p.key);
            QWidget* page = key == QLatin1String("zodiac") ? t.tab->_zodiac_page : nullptr;
            for (QWidget* w : t.tab->_pages)
                if (t.tab->_panel_key_for_widget(w) == key) page = w;
            t.tab->_inner->setCurrentWidget(page);
            ASSERT_TRUE(t.tab->_applying) << name << ": the fill takes turns";
            p.edit(*t.tab, QStringLiteral("新词"));
            EXPECT_TRUE(t.tab->_applying) << name;
            // The added bool moves the column by one for the attribute table, whose rows have a
            // category before the name: its keywords are in column 2, those of the bet table in
            // column 1.
            if (QTableWidget* table = key == QLatin1String("attributes_config") ? t.tab->_attr_table
                                      : key == QLatin1String("bet_types")      ? t.tab->_bet_table
                                                                               : nullptr)
                EXPECT_FALSE(SystemConfigTab::_table_chip(table, 3, 1 + (table == t.tab->_attr_table))
                                 ->property("_autosave_bound")
                                 .toBool())
                    << name << ": a half-added table is not bound";

            Json expected = p.tenant;
            switch (cut) {
                case Cut::page_switch: {
                    t.tab->_inner->setCurrentWidget(t.tab->_pages[1]);  // 金额识别
                    // Three things have to come together: the edited section was saved once, no
                    // save is under way, and the page switched to is filled as well. Stopping
                    // earlier could miss a second save.
                    ASSERT_TRUE(pump_until([&] {
                        return model_.save_count(p.section) == saves_before + 1 && t.tab->_save_busy.empty() &&
                               t.tab->_applied_panels.count(QStringLiteral("amount_config"));
                    })) << name;
                    p.edited(expected);
                    EXPECT_TRUE(t.tab->_applied_panels.count(key)) << name << ": its fill ran to the end";
                    EXPECT_EQ(t.last(), QStringLiteral("已自动保存")) << name;
                    break;
                }
                case Cut::window_close: {
                    // The call returns after the save has been answered, so the count can be read
                    // straight away without waiting for it.
                    t.tab->flush_pending_saves();
                    EXPECT_EQ(model_.save_count("lottery_types"), lottery_saves + 1) << name << ": the filled page is sent";
                    // The wait for that save runs events: the fill may end meanwhile.
                    EXPECT_TRUE(std::any_of(t.statuses.begin(), t.statuses.end(),
                                            [&](const QString& st) { return st.endsWith(unsaved); }))
                        << name;
                    // The lottery section is written whole, with its two untouched lists as empty
                    // arrays, so all three keys appear in the layer.
                    expected["lottery_types"] = Json{{"hk_keywords", Json::array()},
                                                     {"mo_keywords", {"澳"}},
                                                     {"hk_mo_combo_keywords", Json::array()}};
                    // Destroys the tab here, as closing the window would, with the fill possibly
                    // unfinished. Nothing may be sent after this point; the wait and the
                    // comparison below would show it.
                    t.tab.reset();
                    break;
                }
                case Cut::failed_step: {
                    ASSERT_TRUE(pump_until([&] { return !t.tab->_applying; })) << name;
                    EXPECT_FALSE(t.tab->_applied_panels.count(key)) << name;
                    EXPECT_TRUE(t.last().endsWith(unsaved)) << name << ": " << t.last().toStdString();
                    // An edit on the half-filled page afterwards is refused the same way.
                    t.statuses.clear();
                    p.edit(*t.tab, QStringLiteral("又一词"));
                    EXPECT_TRUE(t.last().endsWith(unsaved)) << name << ": " << t.last().toStdString();
                    // No timer was ever made for this section. A timer that merely stood still
                    // would mean that the edit had been scheduled at some time.
                    EXPECT_FALSE(t.tab->_save_timers.count(QString::fromUtf8(p.section))) << name << ": nothing timed";
                    until_idle();
                    break;
                }
            }
            // A save still on its way could change the double after the comparison, so the workers
            // have to be finished first.
            ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; })) << name;
            const int sent = cut == Cut::page_switch ? 1 : 0;
            EXPECT_EQ(model_.save_count(p.section), saves_before + sent) << name;
            // The whole layer is compared and not just the edited list, because the loss to guard
            // against is that of the other words, those the fill had not yet shown.
            EXPECT_EQ(model_.tenant_layer("DEMO01"), expected) << name;
        }
}

TEST_F(SystemConfigSave, ZodiacKeywordsAndTheYearSynchronisation) {
    t_.tab->_inner->setCurrentWidget(t_.tab->_zodiac_page);
    ASSERT_TRUE(pump_until([&] { return t_.tab->_applied_panels.count(QStringLiteral("zodiac")) > 0; }));
    type_entry(t_.tab->_zodiac_kw_edits.value(QStringLiteral("马")), QStringLiteral("午"));
    fire("zodiac_config");
    ASSERT_TRUE(saved("zodiac_config", 1));
    // The words are sent as a list of twelve lists, one per sign by position: the rat is at index
    // 0 and the horse at 6. Signs without words still take their place as empty lists, or the ones
    // after them would move up.
    const Json lists = model_.saves().back()["data"]["zodiac_keywords"];
    ASSERT_EQ(lists.size(), 12u);
    EXPECT_EQ(lists[6], Json::array({"午"}));
    EXPECT_EQ(lists[0], Json::array());

    QStringList asked;
    t_.tab->_confirm = [&](QWidget*, const QString& title, const QString& text) {
        asked << title + QStringLiteral("|") + text;
        return false;
    };
    t_.tab->_year_spin->setValue(2026);
    QTest::mouseClick(t_.tab->btn_year_sync, Qt::LeftButton);
    EXPECT_EQ(asked, QStringList{QStringLiteral("确认|将按 2026 年重新生成十二生肖号码与五行映射并写入数据库，是否继续？")});
    // The condition is never true, so this simply runs events for 20 ms. A request sent in spite
    // of the refusal would have time to reach the double.
    pump_until([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(model_.save_count("lottery_year_sync"), 0) << "declined: nothing sent";

    t_.tab->_confirm = [](QWidget*, const QString&, const QString&) { return true; };
    std::vector<bool> ready;
    QObject::connect(t_.tab.get(), &SystemConfigTab::zodiac_mapping_ready, [&](bool r) { ready.push_back(r); });
    QTest::mouseClick(t_.tab->btn_year_sync, Qt::LeftButton);
    ASSERT_TRUE(saved("lottery_year_sync", 1));
    // The request carries the year and nothing else; the new table comes back in the reply, and
    // the label and the titles are filled from it.
    EXPECT_EQ(model_.saves().back()["data"], (Json{{"lottery_attribute_year", 2026}}));
    EXPECT_EQ(ready, std::vector<bool>{true});
    EXPECT_EQ(t_.tab->_year_zodiac_label->text(), QStringLiteral("（2026 年本命肖：马）"));
    // In the year of the horse that sign has 01 and each twelfth number after it: 13, 25, 37 and
    // 49. It is the one sign with five numbers, as 49 is 4 × 12 + 1.
    EXPECT_EQ(t_.tab->_zodiac_boxes.value(QStringLiteral("马"))->title(), QStringLiteral("马  号码：01, 13, 25, 37, 49"));
    EXPECT_TRUE(t_.tab->_applied_panels.count(QStringLiteral("zodiac")));
    EXPECT_FALSE(t_.tab->_applying);
    // The timer exists since the keyword was saved above, so it can be read without a check.
    // Neither the change of the spin box nor the refill after the reply may have started it.
    EXPECT_EQ(timer("zodiac_config")->isActive(), false) << "the year sync is never autosaved";
}

TEST_F(SystemConfigSave, AYearSyncDuringAZodiacFillSupersedesItAndReleasesTheWaiters) {
    // Long keyword lists: the zodiac page fills over several turns.
    Json many = Json::array();
    for (int i = 0; i < 120; ++i) many.push_back("鼠" + std::to_string(i));
    model_.with_tenant("DEMO01", [&](auto& t) { t.layer["zodiac"] = Json{{"zodiac_keywords", {{"鼠", many}, {"牛", many}}}}; });
    t_.tab->_data = model_.record("DEMO01");
    t_.tab->_inner->setCurrentWidget(t_.tab->_zodiac_page);
    ASSERT_TRUE(t_.tab->_applying);
    int released = 0;
    // Registered while the fill is running, so this waiter belongs to the fill that is about to be
    // cut off. It has to be released by the one that takes its place.
    t_.tab->when_zodiac_panel_ready([&] { ++released; });
    one_turn();
    ASSERT_TRUE(t_.tab->_applying) << "still building chips";
    // The synchronisation's answer arrives in the middle of the fill.
    model_.with_tenant("DEMO01", [](auto& t) {
        t.zodiac = FakeSystemConfigModel::zodiac_for_year(2030);
        t.zodiac_mapping_ready = true;
    });
    // Each fill remembers the token it began with. A higher value tells the steps of the old fill
    // that still wait in the event queue that they are out of date.
    const int token = t_.tab->_apply_token;
    // The reply is handed in directly, with the next number in the order of sending, so it counts
    // as the newest save. Going through the server would not guarantee that it arrives in the
    // middle of the fill.
    t_.tab->_on_save_succeeded(QStringLiteral("lottery_year_sync"), ++t_.tab->_save_sent,
                               Json{{"success", true}, {"data", model_.record("DEMO01")}, {"keyword_revision", 9}});
    EXPECT_GT(t_.tab->_apply_token, token) << "the old fill is superseded";
    EXPECT_FALSE(t_.tab->_applying);
    EXPECT_TRUE(t_.tab->_applied_panels.count(QStringLiteral("zodiac")));
    EXPECT_EQ(t_.tab->_year_spin->value(), 2030);
    EXPECT_EQ(released, 0) << "posted, not called inside";
    until_idle();
    EXPECT_EQ(released, 1);
    // The rat's list is complete although the first fill was interrupted while it was building
    // chips.
    EXPECT_EQ(t_.tab->_zodiac_kw_edits.value(QStringLiteral("鼠"))->get_keywords().size(), 120);
}

TEST_F(SystemConfigSave, AYearSyncAnsweredAfterANewerSaveShowsItsOwnTable) {
    t_.tab->_inner->setCurrentWidget(t_.tab->_zodiac_page);
    ASSERT_TRUE(pump_until([&] { return t_.tab->_applied_panels.count(QStringLiteral("zodiac")) > 0 && !t_.tab->_applying; }));
    // The sync goes out first; a section saved after it answers first, with the table from before the sync.
    const long long sync_number = ++t_.tab->_save_sent;
    const Json before = model_.record("DEMO01");
    t_.tab->_on_save_succeeded(QStringLiteral("lottery_types"), ++t_.tab->_save_sent,
                               Json{{"success", true}, {"data", before}, {"keyword_revision", 8}});
    model_.with_tenant("DEMO01", [](auto& t) {
        t.zodiac = FakeSystemConfigModel::zodiac_for_year(2030);
        t.zodiac_mapping_ready = true;
    });
    const Json synced = model_.record("DEMO01");
    // Makes sure that the two tables differ; with equal ones the checks below would prove nothing.
    ASSERT_NE(synced["zodiac"], before["zodiac"]);
    t_.tab->_on_save_succeeded(QStringLiteral("lottery_year_sync"), sync_number,
                               Json{{"success", true}, {"data", synced}, {"keyword_revision", 9}});
    until_idle();
    EXPECT_EQ(t_.tab->_year_spin->value(), 2030) << "the sync's own table is shown";
    EXPECT_EQ(t_.tab->_year_zodiac_label->text(), QStringLiteral("（2030 年本命肖：狗）"));
    // The zodiac table is the sync's own result, so it is taken from the older reply even so, both
    // in the tab's record and in the session's cache. Otherwise the confirmed year would vanish
    // from the page.
    EXPECT_EQ(t_.tab->_data["zodiac"], synced["zodiac"]) << "and kept in the record";
    EXPECT_EQ((*system_config_cache::load_system_config())["zodiac"], synced["zodiac"]);
}

TEST(SystemConfigZodiacApply, AYearMissingOrBefore1970IsThisYearAndTheHintsKeepTheirText) {
    Tab t;
    t.loaded(record_with(Json{{"zodiac", {{"zodiac_keywords", {{"鼠", {"耗子"}}}}}}},
                         Json{{"zodiac", {{"zodiac_keywords", {{"鼠", {"子鼠"}}}}}}}));
    // A text the record does not contain. It shows that applying the zodiac table leaves the hint
    // labels alone, while the editors do get their words and their reserved defaults.
    t.tab->_zodiac_kw_global_hints.value(QStringLiteral("鼠"))->set_keywords(Json::array({"旧"}));
    const QString before = t.tab->_zodiac_kw_global_hints.value(QStringLiteral("鼠"))->text();
    // A null, a number just below the limit and a text that reads as zero. The rest of the table
    // is that of 2024, so a spin box showing 2024 would mean that the year had been taken from
    // somewhere else.
    for (const Json& year : {Json(), Json(1969), Json("0")}) {
        Json z = FakeSystemConfigModel::zodiac_for_year(2024);
        z["lottery_attribute_year"] = year;
        t.tab->_apply_zodiac(z);
        EXPECT_EQ(t.tab->_year_spin->value(), wall_clock::today().year()) << year.dump();
    }
    EXPECT_EQ(t.tab->_zodiac_kw_edits.value(QStringLiteral("鼠"))->get_keywords(), L({"耗子"}));
    EXPECT_TRUE(t.tab->_zodiac_kw_edits.value(QStringLiteral("鼠"))->_in_reserved(QStringLiteral("子鼠")));
    EXPECT_EQ(t.tab->_zodiac_kw_global_hints.value(QStringLiteral("鼠"))->text(), before);
    EXPECT_EQ(SystemConfigTab::_zodiac_group_title(QStringLiteral("鼠"), Json::array()), QStringLiteral("鼠"));
    // Numbers may come as texts or as integers, and both are shown in one list. Without any
    // numbers the title is the bare name, with no label after it.
    EXPECT_EQ(SystemConfigTab::_zodiac_group_title(QStringLiteral("鼠"), Json::array({"01", 13})),
              QStringLiteral("鼠  号码：01, 13"));
}

TEST(SystemConfigFailures, TheTipTextOfAFailure) {
    // An ApiError carries a text meant for the user and is shown as it is, without the status
    // code. Any other exception is shown with its type in front, so "boom" alone does not leave
    // its origin open.
    EXPECT_EQ(SystemConfigTab::_failure_text(std::make_exception_ptr(ApiError(QStringLiteral("配置已锁定"), 500))),
              QStringLiteral("配置已锁定"));
    EXPECT_EQ(SystemConfigTab::_failure_text(std::make_exception_ptr(std::runtime_error("boom"))),
              QStringLiteral("std::runtime_error: boom"));
}
