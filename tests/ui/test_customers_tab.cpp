// The customers tab and its two list panels against the customer model of
// the double: what is listed, ticked and shown, which list reloads after
// which action, and what the main window is told.
#include "tests/ui/test_customer_fixture.h"

#include "services/customer_service.h"
#include "services/reply_bounds.h"
#include "ui/tabs/customers/add_customer_dialog.h"
#include "ui/tabs/customers/customer_bets_dialog.h"
#include "ui/tabs/customers/customer_list_panel.h"
#include "ui/tabs/customers/customer_odds_dialog.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/tabs/customers/customers_tab.h"
#include "ui/tabs/customers/default_customer_odds_dialog.h"
#include "ui/tabs/customers/edit_customer_dialog.h"
#include "ui/widgets/earlier_copy_note.h"
#include "services/api_error.h"
#include "services/repository.h"
#include "tests/support/test_clock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace testsupport;
using namespace customer_list_panel;

namespace {

using Json = nlohmann::ordered_json;

TEST(CustomerListTexts, RegistrationTimesShowMonthDayHourMinute) {
    const struct {
        Json ts;
        const char* shown;
    } cases[] = {{"2026-03-05T08:09:10", "03-05 08:09"},
                 {"2026-03-05 08:09:10.5", "03-05 08:09"},
                 {"2026-03-05 08:09:10+08:00", "03-05 08:09"},
                 {"2026-03-05 08:09", "03-05 08:09"},
                 {" 2026-03-05 08:09 ", "03-05 08:09"},
                 {"2026-03-05", "2026-03-05"},
                 {"上周三下午三点左右注册的", "上周三下午三点左右注册的"},
                 {"2026-3-5 8:9:7", "03-05 08:09"},
                 {"2026-02-30 08:09:10", "2026-02-30 08:09"},
                 {"2026-03-05 24:00", "2026-03-05 24:00"},
                 {"2026-03-05 08:09:", "2026-03-05 08:09"},
                 {"26-03-05 08:09", "26-03-05 08:09"},
                 {"２０２６-03-05 08:09", "２０２６-03-05 08:09"},
                 {"not a date at all, long text", "not a date at al"},
                 {nullptr, ""},
                 {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(_format_reg_time(c.ts), QString::fromUtf8(c.shown)) << c.ts.dump();
}

TEST(CustomerListTexts, NameAndPhoneSplitTheRestAtLeast160Between) {
    const struct {
        int viewport;
        std::pair<int, int> widths;
    } cases[] = {{1000, {276, 276}}, {1001, {276, 277}}, {609, {80, 81}}, {608, {80, 80}}, {607, {80, 80}}, {300, {80, 80}}};
    for (const auto& c : cases) EXPECT_EQ(_name_phone_widths(c.viewport, 448), c.widths) << c.viewport;
}

class CustomersTabTest : public CustomerScreensTest {
protected:
    void TearDown() override {
        tab_.reset();
        window_.reset();
        CustomerScreensTest::TearDown();
    }
    // The tab in a shown window, both lists loaded.
    CustomersTab& make_tab(bool with_notice = true) {
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        tab_ = std::make_unique<CustomersTab>(status_fn(), nullptr,
                                              with_notice ? main_tabs::CustomersChangedFn(
                                                                [this](const QString& s) { changed_.push_back(s); })
                                                          : main_tabs::CustomersChangedFn());
        layout->addWidget(tab_.get());
        window_->resize(1200, 700);
        window_->show();
        drain();
        return *tab_;
    }
    QStringList names(const _CustomerListPanel* p) const {
        QStringList out;
        for (int r = 0; r < p->table->rowCount(); ++r) out << p->table->item(r, _CustomerListPanel::_COL_NAME)->text();
        return out;
    }
    std::size_t lists_of(const std::string& type) const {
        std::size_t n = 0;
        for (const auto& r : server_.requests("customers.php"))
            n += r.method == "GET" && query_value(r, "customer_type") == QString::fromStdString(type);
        return n;
    }
    void tick(_CustomerListPanel* p, int row, bool on = true) {
        p->table->item(row, _CustomerListPanel::_COL_CHECK)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    QPushButton* row_button(_CustomerListPanel* p, int row, const QString& text) {
        for (QPushButton* b : p->table->cellWidget(row, _CustomerListPanel::_COL_ACTION)->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    void double_click(_CustomerListPanel* p, int row, int col) {
        QWidget* vp = p->table->viewport();
        const QRect r = p->table->visualRect(p->table->model()->index(row, col));
        // A real double click: press and release, then the press that the platform marks as double.
        QTest::mouseClick(vp, Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(vp, Qt::LeftButton, {}, r.center());
    }

    std::unique_ptr<QWidget> window_;
    std::unique_ptr<CustomersTab> tab_;
    std::vector<QString> changed_;
};

TEST_F(CustomersTabTest, BothListsLoadAtOnceBuyersFirstAndOnlyUsableIdsAreListed) {
    model_.seed_full("甲", "buyer", "138", "2026-03-05 08:09:10");
    model_.seed_full("乙", "buyer", "", "");
    model_.seed("丙", "supplier");
    CustomersTab& tab = make_tab();
    // (The two loads run side by side; their arrival order is the network's.)
    const auto lists = server_.requests("customers.php");
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists_of("buyer"), 1u);
    EXPECT_EQ(lists_of("supplier"), 1u);
    EXPECT_EQ(query_value(lists[0], "sort"), QStringLiteral("id_desc"));
    EXPECT_EQ(names(tab.panel_buyer), (QStringList{"乙", "甲"}));
    EXPECT_EQ(names(tab.panel_supplier), (QStringList{"丙"}));
    EXPECT_EQ(tab.panel_buyer->table->item(1, 3)->text(), QStringLiteral("03-05 08:09"));
    EXPECT_EQ(tab.panel_buyer->table->item(1, 2)->text(), QStringLiteral("138"));
    // The status line names the page shown: the supplier count comes with its page.
    EXPECT_TRUE(status_has(QStringLiteral("买家共 2 人")));
    EXPECT_FALSE(status_has(QStringLiteral("上家共 1 人")));
    tab.tabs->setCurrentIndex(1);
    EXPECT_EQ(status_.back(), QStringLiteral("上家共 1 人"));
    tab.tabs->setCurrentIndex(0);
    EXPECT_EQ(status_.back(), QStringLiteral("买家共 2 人"));
    EXPECT_TRUE(tab.panel_buyer->btn_default_odds);
    EXPECT_FALSE(tab.panel_supplier->btn_default_odds);
    for (QPushButton* b : tab.panel_supplier->findChildren<QPushButton*>())
        EXPECT_NE(b->text(), QStringLiteral("默认赔率设置"));

    // Ids of 0, below 0 (the outbox's temporary ids: a served row must never
    // pass for a queued creation), null, empty or no number are left out, and
    // the status line says how many.
    model_.list_override(Json::parse(R"([{"id": 0, "name": "零"}, {"id": -4, "name": "新客"}, {"id": null, "name": "空"},
        {"id": "", "name": "空文"}, {"name": "无"}, {"id": "61", "name": "文字号"}, {"id": 62.0, "name": "浮点号"}])"));
    status_.clear();
    QTest::mouseClick(tab.panel_buyer->btn_refresh, Qt::LeftButton);
    drain();
    EXPECT_EQ(names(tab.panel_buyer), (QStringList{"文字号", "浮点号"}));
    EXPECT_NE(tab.panel_buyer->table->item(0, 3)->text(), QStringLiteral("待写入"));
    EXPECT_EQ(status_, (std::vector<QString>{QStringLiteral("买家共 2 人（另有 5 行无法读取，未显示）")}));
    model_.list_override(Json::array());
    tab.tabs->setCurrentIndex(1);
    QTest::mouseClick(tab.panel_supplier->btn_refresh, Qt::LeftButton);
    drain();
    EXPECT_EQ(tab.panel_supplier->table->rowCount(), 0);
    EXPECT_TRUE(status_has(QStringLiteral("上家共 0 人")));
    EXPECT_FALSE(tab.panel_supplier->btn_batch_del->isEnabled());
}

// The local copy, listed because the server's read failed, is shown as
// such: the mark by the title, the failure and the time of the copy above
// the table, a count line that is no fresh load's. A good reload takes it off.
TEST_F(CustomersTabTest, TheLocalCopyListedForAFailedLoadIsMarkedWithWhyAndWhen) {
    WallClockAt clock(local_time(QDate(2026, 12, 28), 9, 15));
    open_store();
    model_.seed_full("甲", "buyer", "138", "2026-03-05 08:09:10");
    model_.seed_full("乙", "buyer", "", "");
    CustomersTab& tab = make_tab();
    _CustomerListPanel* p = tab.panel_buyer;
    // Control: the server's list carries no mark.
    ASSERT_EQ(names(p), (QStringList{"乙", "甲"}));
    EXPECT_FALSE(p->_mark->isVisibleTo(p));
    EXPECT_FALSE(p->_copy_note->isVisibleTo(p));
    EXPECT_EQ(status_.back(), QStringLiteral("买家共 2 人"));

    const testdouble::Handler good = server_.handler("GET", "customers.php");
    const struct {
        const char* name;
        std::optional<testdouble::Reply> reply;  // none: the double stopped (the network down)
    } cases[] = {
        {"a page at 200", testdouble::Reply::raw(200, "<html><body>维护中</body></html>", "text/html")},
        {"a body cut mid-JSON",
         testdouble::Reply::raw(200, R"({"success": true, "customers": [{"id": 9, "na)", "application/json")},
        {"success false", testdouble::Reply::json({{"success", false}})},
        {"the network down", std::nullopt},
    };
    int hour = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What the store holds from the last good read, and when it was read.
        const auto [kept, read] = repository::CustomerRepository(customers_.get()).list_customers_local_first("buyer");
        ASSERT_TRUE(kept && read);
        const QString read_at = _read_at_text(*read);
        const QStringList before = names(p);
        ASSERT_EQ(static_cast<std::size_t>(before.size()), kept->size());
        // Later, and the server holds one more buyer: rows listed now can only be the copy's.
        clock.set(local_time(QDate(2026, 12, 30), hour++));
        model_.seed("新" + std::to_string(hour), "buyer");
        if (c.reply)
            server_.reply("GET", "customers.php", *c.reply);
        else {
            // (No kept-alive connection left: the double's stop waits for none.)
            session_->client()->close();
            server_.stop();
        }
        QString why;
        try {
            customers_->fetch_customers(QStringLiteral("buyer"));
        } catch (const ApiError& e) {
            why = e.message();
        }
        ASSERT_FALSE(why.isEmpty());

        status_.clear();
        QTest::mouseClick(p->btn_refresh, Qt::LeftButton);
        drain();
        EXPECT_EQ(names(p), before);
        EXPECT_TRUE(p->_mark->isVisibleTo(p));
        EXPECT_EQ(p->_mark->text(), QStringLiteral("离线缓存"));
        EXPECT_TRUE(p->_copy_note->isVisibleTo(p));
        EXPECT_TRUE(earlier_copy_note::shows_earlier_copy(p->_copy_note));
        EXPECT_EQ(p->_copy_note->text(), earlier_copy_note::failure_text(why, QStringLiteral("买家列表"), read_at));
        EXPECT_TRUE(p->_copy_note->text().contains(why));
        EXPECT_TRUE(p->_copy_note->text().contains(read_at));
        const QString count = QStringLiteral("买家共 ") + QString::number(before.size()) + QStringLiteral(" 人");
        EXPECT_EQ(status_, (std::vector<QString>{QStringLiteral("离线缓存：") + count +
                                                 QStringLiteral("（服务器未能返回，显示 ") + read_at +
                                                 QStringLiteral(" 读取的本地缓存）")}));
        EXPECT_TRUE(tips_.tips.empty());
        // Shown again, the page says the same.
        tab.tabs->setCurrentIndex(1);
        tab.tabs->setCurrentIndex(0);
        EXPECT_EQ(status_.back().left(5), QStringLiteral("离线缓存："));
        if (!c.reply) break;

        // A good reload: the server's list, the mark gone.
        server_.on("GET", "customers.php", good);
        status_.clear();
        QTest::mouseClick(p->btn_refresh, Qt::LeftButton);
        drain();
        EXPECT_EQ(names(p).size(), before.size() + 1);
        EXPECT_FALSE(p->_mark->isVisibleTo(p));
        EXPECT_FALSE(p->_copy_note->isVisibleTo(p));
        EXPECT_EQ(status_.back(), QStringLiteral("买家共 ") + QString::number(before.size() + 1) + QStringLiteral(" 人"));
    }
}

// The local copy shown after a write the outbox holds keeps the mark of the
// list it follows: none after the server's list, the mark after a failed one.
TEST_F(CustomersTabTest, TheLocalCopyAfterAHeldWriteKeepsTheMarkOfTheListItFollows) {
    open_store();
    model_.seed("甲", "buyer");
    model_.seed("乙", "buyer");
    CustomersTab& tab = make_tab();
    _CustomerListPanel* p = tab.panel_buyer;
    p->refresh_from_local_copy();
    drain();
    EXPECT_EQ(names(p), (QStringList{"乙", "甲"}));
    EXPECT_FALSE(p->_mark->isVisibleTo(p));
    EXPECT_EQ(status_.back(), QStringLiteral("买家共 2 人"));

    server_.reply("GET", "customers.php", testdouble::Reply::json({{"success", false}, {"message", "维护中"}}));
    QTest::mouseClick(p->btn_refresh, Qt::LeftButton);
    drain();
    ASSERT_TRUE(p->_mark->isVisibleTo(p));
    const QString note = p->_copy_note->text();
    ASSERT_TRUE(note.contains(QStringLiteral("维护中")));
    status_.clear();
    p->refresh_from_local_copy();
    drain();
    EXPECT_EQ(names(p), (QStringList{"乙", "甲"}));
    EXPECT_TRUE(p->_mark->isVisibleTo(p));
    EXPECT_EQ(p->_copy_note->text(), note);
    ASSERT_EQ(status_.size(), 1u);
    EXPECT_TRUE(status_.back().startsWith(QStringLiteral("离线缓存：买家共 2 人（服务器未能返回，显示 ")));
}

// A later load that fails with no list in its place (a reply that cannot be
// read: no copy stands in for it) leaves the local copy shown and marked,
// and the note says that failure, not the one before it.
TEST_F(CustomersTabTest, AFailureWithNoListOverTheLocalCopyKeepsTheMarkAndSaysTheNewFailure) {
    open_store();
    model_.seed("甲", "buyer");
    model_.seed("乙", "buyer");
    CustomersTab& tab = make_tab();
    _CustomerListPanel* p = tab.panel_buyer;
    server_.reply("GET", "customers.php", testdouble::Reply::json({{"success", false}, {"message", "维护中"}}));
    QTest::mouseClick(p->btn_refresh, Qt::LeftButton);
    drain();
    ASSERT_TRUE(p->_mark->isVisibleTo(p));
    ASSERT_TRUE(p->_copy_note->text().contains(QStringLiteral("维护中")));
    const auto [kept, read] = repository::CustomerRepository(customers_.get()).list_customers_local_first("buyer");
    ASSERT_TRUE(kept && read);
    const QString read_at = _read_at_text(*read);

    server_.reply("GET", "customers.php", testdouble::Reply::ok({{"customers", "不是列表"}}));
    status_.clear();
    QTest::mouseClick(p->btn_refresh, Qt::LeftButton);
    drain();
    EXPECT_EQ(names(p), (QStringList{"乙", "甲"}));
    EXPECT_TRUE(p->_mark->isVisibleTo(p));
    EXPECT_EQ(p->_copy_note->text(),
              earlier_copy_note::failure_text(QStringLiteral("响应格式错误"), QStringLiteral("买家列表"), read_at));
    EXPECT_EQ(status_.back(), QStringLiteral("买家列表加载失败：响应格式错误"));
    // Shown again, the count line still says whose rows these are.
    tab.tabs->setCurrentIndex(1);
    tab.tabs->setCurrentIndex(0);
    EXPECT_TRUE(status_.back().startsWith(QStringLiteral("离线缓存：买家共 2 人（服务器未能返回，显示 ") + read_at));
}

TEST_F(CustomersTabTest, ColumnsKeepTheirFixedWidthsAndNameAndPhoneShareTheRest) {
    model_.seed("甲");
    CustomersTab& tab = make_tab();
    _CustomerListPanel* p = tab.panel_buyer;
    for (int w : {1100, 900, 500}) {
        window_->resize(w, 700);
        QApplication::processEvents();
        const int vp = p->table->viewport()->width();
        EXPECT_EQ(p->table->columnWidth(0), 32);
        EXPECT_EQ(p->table->columnWidth(3), 116);
        EXPECT_EQ(p->table->columnWidth(4), 300);
        EXPECT_EQ(std::make_pair(p->table->columnWidth(1), p->table->columnWidth(2)), _name_phone_widths(vp, 448)) << w;
    }
    EXPECT_EQ(p->table->horizontalHeader()->sectionResizeMode(1), QHeaderView::Fixed);
    // The other page, shown for the first time, fits its columns too.
    window_->resize(1100, 700);
    tab.tabs->setCurrentIndex(1);
    QApplication::processEvents();
    _CustomerListPanel* s = tab.panel_supplier;
    EXPECT_EQ(std::make_pair(s->table->columnWidth(1), s->table->columnWidth(2)),
              _name_phone_widths(s->table->viewport()->width(), 448));
    EXPECT_GT(s->table->columnWidth(1), 200);
}

TEST_F(CustomersTabTest, TicksDriveTheBatchButtonsAndEveryRefillClearsThem) {
    for (const char* n : {"甲", "乙", "丙"}) model_.seed(n);
    CustomersTab& tab = make_tab();
    _CustomerListPanel* p = tab.panel_buyer;
    EXPECT_FALSE(p->btn_batch_odds->isEnabled());
    tick(p, 1);
    EXPECT_TRUE(p->btn_batch_odds->isEnabled());
    EXPECT_TRUE(p->btn_batch_del->isEnabled());
    EXPECT_FALSE(p->chk_select_all->isChecked());
    tick(p, 1, false);
    EXPECT_FALSE(p->btn_batch_del->isEnabled());
    QTest::mouseClick(p->chk_select_all, Qt::LeftButton);
    EXPECT_EQ(p->_selected_rows().size(), 3u);
    EXPECT_TRUE(p->btn_batch_del->isEnabled());
    tick(p, 0, false);
    EXPECT_TRUE(p->chk_select_all->isChecked());
    EXPECT_EQ(p->_selected_rows().size(), 2u);
    EXPECT_EQ(p->_selected_rows()[0]["name"], "乙");
    QTest::mouseClick(p->chk_select_all, Qt::LeftButton);
    EXPECT_TRUE(p->_selected_rows().empty());
    EXPECT_FALSE(p->btn_batch_odds->isEnabled());
    // Check cells: tickable and enabled, never selectable; the id rides along.
    const QTableWidgetItem* check = p->table->item(0, 0);
    EXPECT_EQ(check->flags(), Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    EXPECT_EQ(check->data(Qt::UserRole).toLongLong(), model_.ids_named("丙")[0]);

    QTest::mouseClick(p->chk_select_all, Qt::LeftButton);
    QTest::mouseClick(p->btn_refresh, Qt::LeftButton);
    drain();
    EXPECT_TRUE(p->_selected_rows().empty());
    EXPECT_FALSE(p->chk_select_all->isChecked());
    EXPECT_FALSE(p->btn_batch_odds->isEnabled());
}

TEST_F(CustomersTabTest, SortChangesMayBeAnsweredByTheCacheAndReloadNeverIs) {
    model_.seed("b");
    model_.seed("a");
    model_.seed("c");
    CustomersTab& tab = make_tab();
    _CustomerListPanel* p = tab.panel_buyer;
    EXPECT_EQ(names(p), (QStringList{"c", "a", "b"}));
    p->combo_sort->setCurrentIndex(2);  // 姓名A-Z
    drain();
    EXPECT_EQ(names(p), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(query_value(server_.requests("customers.php").back(), "sort"), QStringLiteral("name_asc"));
    const std::size_t before = lists_of("buyer");
    p->combo_sort->setCurrentIndex(0);
    drain();
    EXPECT_EQ(names(p), (QStringList{"c", "a", "b"}));
    p->combo_sort->setCurrentIndex(2);
    drain();
    EXPECT_EQ(lists_of("buyer"), before);  // both keys answered from the 45 s cache
    EXPECT_EQ(names(p), (QStringList{"a", "b", "c"}));
    QTest::mouseClick(p->btn_refresh, Qt::LeftButton);
    drain();
    EXPECT_EQ(lists_of("buyer"), before + 1);
    // The reload dropped the supplier side's cached lists too (one shared service).
    const std::size_t suppliers = lists_of("supplier");
    tab.panel_supplier->refresh();
    drain();
    EXPECT_EQ(lists_of("supplier"), suppliers + 1);
}

TEST_F(CustomersTabTest, OnlyADoubleClickOnTheNameOpensTheEditWithThePanelsType) {
    const long long id = model_.seed_full("甲", "buyer", "138 1", "");
    CustomersTab& tab = make_tab();
    _CustomerListPanel* p = tab.panel_buyer;
    for (int col : {0, 2, 3}) double_click(p, 0, col);
    EXPECT_FALSE(tab._edit_popup);
    double_click(p, 0, 1);
    ASSERT_TRUE(tab._edit_popup);
    EXPECT_TRUE(tab._edit_popup->isVisible());
    EXPECT_EQ(tab._edit_popup->_customer_id, id);
    EXPECT_EQ(tab._edit_popup->edit_name->text(), QStringLiteral("甲"));
    EXPECT_EQ(tab._edit_popup->edit_phone->text(), QStringLiteral("138 1"));
    EXPECT_EQ(tab._edit_popup->_customer_type, QStringLiteral("buyer"));
    EXPECT_EQ(tab._edit_popup->parentWidget(), window_.get());
}

TEST_F(CustomersTabTest, AHugeNameIsEditedCutAndReadOnlyAndGoesBackWholeWithTheEditedPhone) {
    // A megabyte, blanks inside.
    std::string huge;
    while (huge.size() < 1024 * 1024) huge += "长 名字";
    const QString whole = QString::fromStdString(huge);
    const long long id = model_.seed_full(huge, "buyer", "138", "");
    CustomersTab& tab = make_tab();
    // The list's cell shows the start, the whole in its tool tip.
    QTableWidgetItem* cell = tab.panel_buyer->table->item(0, _CustomerListPanel::_COL_NAME);
    ASSERT_TRUE(cell);
    EXPECT_LE(cell->text().size(), reply_bounds::CELL_CHARS + 1);
    EXPECT_TRUE(whole.startsWith(cell->text().chopped(1)));
    EXPECT_EQ(plain_tool_tip::plain_of(cell->toolTip()), whole);
    if (const QString shots = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR"); !shots.isEmpty()) {
        QDir().mkpath(shots);
        tab.grab().save(shots + QStringLiteral("/customers_huge_name.png"));
    }
    double_click(tab.panel_buyer, 0, _CustomerListPanel::_COL_NAME);
    ASSERT_TRUE(tab._edit_popup);
    EditCustomerDialog& d = *tab._edit_popup;
    EXPECT_TRUE(d.isVisible());
    EXPECT_LE(d.edit_name->text().size(), edit_customer_dialog::FIELD_CHARS + 1);
    EXPECT_TRUE(whole.startsWith(d.edit_name->text().chopped(1)));
    EXPECT_TRUE(d.edit_name->isReadOnly());
    EXPECT_TRUE(d._cut_note->isVisible());
    EXPECT_EQ(d.focusWidget(), d.edit_phone);
    // Keys in the name field change nothing.
    QTest::keyClick(d.edit_name, Qt::Key_Backspace);
    type_text(d.edit_name, QStringLiteral("乙"));
    EXPECT_TRUE(whole.startsWith(d.edit_name->text().chopped(1)));
    d.edit_phone->selectAll();
    type_text(d.edit_phone, QStringLiteral("139 2"));
    QTest::mouseClick(d.btn_save, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return model_.rows().at(id)["phone"] == "139 2"; }));
    drain();
    // The server got the name exactly as it gave it.
    std::size_t puts = 0;
    for (const auto& r : server_.requests("customers.php")) {
        if (r.method != "PUT") continue;
        ++puts;
        EXPECT_EQ(r.json().at("name"), huge);
    }
    EXPECT_EQ(puts, 1u);
    EXPECT_EQ(model_.rows().at(id)["name"], huge);
    // The messages name it as a cell shows it.
    EXPECT_TRUE(status_has(QStringLiteral("已更新客户 ") + reply_bounds::cut_text(whole)));
}

TEST_F(CustomersTabTest, ANewCustomerTakesTheTypeItsDialogNamesWhicheverPageIsShown) {
    CustomersTab& tab = make_tab();
    QTest::mouseClick(tab.panel_buyer->btn_new, Qt::LeftButton);
    ASSERT_TRUE(tab._add_popup);
    EXPECT_EQ(tab._add_popup->_lbl_title->text(), QStringLiteral("新建买家"));
    tab.tabs->setCurrentIndex(1);
    const std::size_t suppliers = lists_of("supplier"), buyers = lists_of("buyer");
    type_text(tab._add_popup->edit_name, QStringLiteral("张三"));
    QTest::keyClick(tab._add_popup->edit_name, Qt::Key_Return);
    ASSERT_TRUE(pump_until([&] { return names(tab.panel_buyer).contains(QStringLiteral("张三")); }));
    drain();
    EXPECT_EQ(model_.rows().at(model_.ids_named("张三")[0])["customer_type"], "buyer");
    EXPECT_EQ(lists_of("buyer"), buyers + 1);
    EXPECT_EQ(lists_of("supplier"), suppliers);
    EXPECT_TRUE(status_has(QStringLiteral("已添加买家 张三")));
    EXPECT_TRUE(tip_shown(QStringLiteral("添加成功"), QStringLiteral("买家「张三」已添加")));
    EXPECT_EQ(changed_, (std::vector<QString>{QStringLiteral("customers")}));
    // The same pop-up is reused.
    AddCustomerDialog* first = tab._add_popup;
    tab.open_add_customer();
    EXPECT_EQ(tab._add_popup, first);
    EXPECT_EQ(first->_lbl_title->text(), QStringLiteral("新建上家"));
}

TEST_F(CustomersTabTest, AChangeKeepsTheTypeItWasOpenedFor) {
    const long long id = model_.seed("甲");
    CustomersTab& tab = make_tab(false);  // without a notice callback the rest still happens
    tab.open_edit_customer(id, QStringLiteral("甲"), QString(), QStringLiteral("buyer"));
    tab.tabs->setCurrentIndex(1);
    const std::size_t buyers = lists_of("buyer"), suppliers = lists_of("supplier");
    tab._edit_popup->edit_name->setText(QStringLiteral("甲二"));
    QTest::mouseClick(tab._edit_popup->btn_save, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return names(tab.panel_buyer).contains(QStringLiteral("甲二")); }));
    drain();
    EXPECT_EQ(lists_of("buyer"), buyers + 1);
    EXPECT_EQ(lists_of("supplier"), suppliers);
    EXPECT_TRUE(status_has(QStringLiteral("已更新客户 甲二")));
    EXPECT_TRUE(tip_shown(QStringLiteral("修改成功"), QStringLiteral("客户「甲二」信息已更新")));
    EXPECT_TRUE(changed_.empty());
}

TEST_F(CustomersTabTest, AFailedChangeLeavesListsAloneAndAnUnknownCreationReadsItsListAgain) {
    model_.seed("甲");
    CustomersTab& tab = make_tab();
    const auto requests = server_.requests("customers.php").size();
    status_.clear();
    // The creation's answer is a 503: it went out and the server may hold it.
    model_.fail_creates(1);
    tab._on_customer_created(QStringLiteral("新"), QString());
    drain();
    EXPECT_TRUE(tips_.saw(QStringLiteral("添加客户结果未知|") + QStringLiteral("没有收到服务器对这次添加客户的答复。"
                                                                              "客户可能已添加：请先刷新列表核对；原样再次提交不会重复。")));
    // Its list is read again, and the other lists are told.
    EXPECT_EQ(server_.requests("customers.php").size(), requests + 2);  // the POST and a listing
    EXPECT_EQ(server_.requests("customers.php").back().method, "GET");
    EXPECT_EQ(changed_, (std::vector<QString>{QStringLiteral("customers")}));
    tab._on_customer_updated(4242, QStringLiteral("无"), QString());
    drain();
    EXPECT_TRUE(tip_shown(QStringLiteral("保存失败"), QStringLiteral("客户不存在")));
    EXPECT_EQ(server_.requests("customers.php").size(), requests + 3);  // the PUT, no listing
    // No status says either was made (the list read again counts its rows).
    for (const QString& s : status_) EXPECT_FALSE(s.startsWith(QStringLiteral("已"))) << s.toStdString();
    EXPECT_EQ(changed_.size(), 1u);
    EXPECT_EQ(names(tab.panel_buyer), (QStringList{"甲"}));
}

TEST_F(CustomersTabTest, OddsPopUpsAreMadeOnceAndTheirSavesReloadAsSpecified) {
    std::vector<long long> ids;
    for (const char* n : {"甲", "乙"}) ids.push_back(model_.seed(n));
    model_.set_odds(ids[1], Json::parse(R"([{"type_name": "特码", "odds": 47}])"));
    model_.set_default_odds(Json::parse(R"([{"type_name": "特码", "odds": 47}])"));
    CustomersTab& tab = make_tab();
    _CustomerListPanel* p = tab.panel_buyer;
    // One customer's odds untick the list; the batch keeps the ticks.
    tick(p, 0);
    tick(p, 1);
    QTest::mouseClick(p->btn_batch_odds, Qt::LeftButton);
    ASSERT_TRUE(tab._odds_popup);
    CustomerOddsDialog* odds = tab._odds_popup;
    EXPECT_EQ(odds->_mode, QStringLiteral("batch"));
    EXPECT_EQ(p->_selected_rows().size(), 2u);
    drain();
    QTest::mouseClick(row_button(p, 0, QStringLiteral("赔率设置")), Qt::LeftButton);
    EXPECT_EQ(tab._odds_popup, odds);
    EXPECT_TRUE(p->_selected_rows().empty());
    EXPECT_FALSE(p->btn_batch_odds->isEnabled());
    EXPECT_EQ(odds->_lbl_title->text(), QStringLiteral("赔率返点设置 · 乙"));
    ASSERT_TRUE(pump_until([&] { return odds->isVisible(); }));
    drain();
    EXPECT_EQ(odds->parentWidget(), window_.get());

    // Saving odds reloads the list shown past the cache, the other page once
    // it is shown again, and tells nobody.
    const std::size_t buyers = lists_of("buyer"), suppliers = lists_of("supplier");
    QTest::mouseClick(odds->btn_save, Qt::LeftButton);
    drain();
    EXPECT_EQ(lists_of("buyer"), buyers + 1);
    EXPECT_EQ(lists_of("supplier"), suppliers);
    EXPECT_TRUE(status_has(QStringLiteral("客户「乙」赔率设置已保存")));

    // Saving the defaults reloads nothing.
    QTest::mouseClick(p->btn_default_odds, Qt::LeftButton);
    ASSERT_TRUE(tab._default_odds_popup);
    ASSERT_TRUE(pump_until([&] { return tab._default_odds_popup->isVisible(); }));
    QTest::mouseClick(tab._default_odds_popup->btn_save, Qt::LeftButton);
    drain();
    EXPECT_EQ(lists_of("buyer"), buyers + 1);
    EXPECT_EQ(lists_of("supplier"), suppliers);
    EXPECT_TRUE(status_has(DefaultCustomerOddsDialog::SAVED_TEXT));
    tab.tabs->setCurrentIndex(1);
    drain();
    EXPECT_EQ(lists_of("supplier"), suppliers + 1);
    EXPECT_EQ(lists_of("buyer"), buyers + 1);
    DefaultCustomerOddsDialog* defaults = tab._default_odds_popup;
    tab.open_default_odds();
    EXPECT_EQ(tab._default_odds_popup, defaults);
    drain();
    EXPECT_TRUE(changed_.empty());
}

TEST_F(CustomersTabTest, RowActionsOfALongListAreBuiltAsTheyComeIntoViewBoundToTheirRow) {
    for (int i = 0; i < 80; ++i) model_.seed("客" + std::to_string(i));
    CustomersTab& tab = make_tab();
    _CustomerListPanel* p = tab.panel_buyer;
    ASSERT_EQ(p->table->rowCount(), 80);
    EXPECT_TRUE(p->table->cellWidget(0, 4));
    EXPECT_FALSE(p->table->cellWidget(79, 4));
    p->table->scrollToBottom();
    QApplication::processEvents();
    ASSERT_TRUE(p->table->cellWidget(79, 4));
    PanelAnswers answers;
    answers.answers.push_back(QStringLiteral("取消"));
    QTest::mouseClick(row_button(p, 79, QStringLiteral("删除")), Qt::LeftButton);
    ASSERT_EQ(answers.seen.size(), 1u);
    EXPECT_TRUE(answers.seen[0].contains(QStringLiteral("「客0」"))) << answers.seen[0].toStdString();
    // A refill in another order binds the rows anew.
    p->combo_sort->setCurrentIndex(1);  // 最早在前
    drain();
    p->table->scrollToTop();
    QApplication::processEvents();
    answers.answers.push_back(QStringLiteral("取消"));
    QTest::mouseClick(row_button(p, 0, QStringLiteral("删除")), Qt::LeftButton);
    ASSERT_EQ(answers.seen.size(), 2u);
    EXPECT_TRUE(answers.seen[1].contains(QStringLiteral("「客0」"))) << answers.seen[1].toStdString();
}

// A refill keeps the action cells around the rows in view and binds them to
// the customers now listed there; what stood elsewhere goes, and nothing of
// the old selection stays on another customer's row.
TEST_F(CustomersTabTest, ARefillKeepsTheActionCellsInViewBoundToTheNewRowsAndDropsTheRest) {
    for (int i = 0; i < 80; ++i) model_.seed("客" + std::to_string(i));
    CustomersTab& tab = make_tab();
    _CustomerListPanel* p = tab.panel_buyer;
    QTableWidget* t = p->table;
    ASSERT_EQ(t->rowCount(), 80);
    ASSERT_TRUE(t->cellWidget(0, _CustomerListPanel::_COL_ACTION));
    t->scrollToBottom();
    QApplication::processEvents();
    QWidget* bottom_cell = t->cellWidget(79, _CustomerListPanel::_COL_ACTION);
    ASSERT_TRUE(bottom_cell);
    t->selectRow(78);
    ASSERT_FALSE(t->selectedItems().isEmpty());
    const int scrolled = t->verticalScrollBar()->value();

    p->combo_sort->setCurrentIndex(1);  // 最早在前: 客79 last
    drain();
    EXPECT_EQ(t->verticalScrollBar()->value(), scrolled) << "the list stays where it was";
    EXPECT_EQ(t->cellWidget(79, _CustomerListPanel::_COL_ACTION), bottom_cell) << "kept, not built again";
    EXPECT_FALSE(t->cellWidget(0, _CustomerListPanel::_COL_ACTION)) << "far out of view";
    EXPECT_TRUE(t->selectedItems().isEmpty());
    EXPECT_FALSE(t->currentIndex().isValid());
    for (int row : {79, 78}) {
        PanelAnswers answers;
        answers.answers.push_back(QStringLiteral("取消"));
        QTest::mouseClick(row_button(p, row, QStringLiteral("删除")), Qt::LeftButton);
        ASSERT_EQ(answers.seen.size(), 1u);
        const QString name = QStringLiteral("「客%1」").arg(row);
        EXPECT_TRUE(answers.seen[0].contains(name)) << row << answers.seen[0].toStdString();
    }
}

// The rows in view get their buttons in the fill; the rows just beyond them
// on the next turn.
TEST_F(CustomersTabTest, TheRowsInViewGetTheirActionsInTheFillTheRowsAroundThemATurnLater) {
    _CustomerListPanel p(QStringLiteral("buyer"), std::make_shared<customer_service::CustomerService>(), nullptr);
    p.resize(1000, 500);
    p.show();
    QApplication::processEvents();
    Json rows = Json::array();
    for (int i = 0; i < 80; ++i) rows.push_back({{"id", 500 - i}, {"name", "客" + std::to_string(i)}});
    p._fill(rows);
    QTableWidget* t = p.table;
    const int last = t->rowAt(t->viewport()->height() - 1);
    ASSERT_GT(last, 0);
    ASSERT_LT(last + _CustomerListPanel::_ACTION_CELL_MARGIN, 79);
    for (int r = 0; r <= last; ++r) EXPECT_TRUE(t->cellWidget(r, _CustomerListPanel::_COL_ACTION)) << r;
    EXPECT_FALSE(t->cellWidget(last + 1, _CustomerListPanel::_COL_ACTION));
    QApplication::processEvents();
    for (int r = 0; r <= last + _CustomerListPanel::_ACTION_CELL_MARGIN; ++r)
        EXPECT_TRUE(t->cellWidget(r, _CustomerListPanel::_COL_ACTION)) << r;
    EXPECT_FALSE(t->cellWidget(last + _CustomerListPanel::_ACTION_CELL_MARGIN + 1, _CustomerListPanel::_COL_ACTION));
}

// A list longer than the rows shown: the first ones, the rest counted, and
// every customer reachable through the search (by name or phone, on a
// worker), whose rows then take the edit and the ticks.
TEST_F(CustomersTabTest, ALongListShowsItsFirstRowsAndTheSearchReachesEveryCustomer) {
    const std::size_t shown = customer_list_panel::ROWS_SHOWN;
    const long long oldest = model_.seed_full("最早的客户", "buyer", "13900000001", "");
    for (std::size_t i = 1; i < shown + 5; ++i) model_.seed("客" + std::to_string(i));
    CustomersTab& tab = make_tab();
    _CustomerListPanel* p = tab.panel_buyer;
    ASSERT_EQ(p->table->rowCount(), int(shown));
    EXPECT_EQ(p->table->item(0, _CustomerListPanel::_COL_NAME)->text(),
              QString::fromStdString("客" + std::to_string(shown + 4)));
    EXPECT_TRUE(p->_rest->isVisible());
    EXPECT_EQ(p->_rest->text(), reply_bounds::rest_text(5));
    EXPECT_EQ(status_.back(), QStringLiteral("买家共 2005 人"));

    const struct {
        const char* query;
        QStringList names;
        const char* status;
    } searches[] = {
        {"最早", {"最早的客户"}, "买家共 2005 人，搜索到 1 人"},
        {" 0000000 ", {"最早的客户"}, "买家共 2005 人，搜索到 1 人"},  // a phone, blanks around
        {"客200", {"客2004", "客2003", "客2002", "客2001", "客2000", "客200"}, "买家共 2005 人，搜索到 6 人"},
        {"无此人", {}, "买家共 2005 人，搜索到 0 人"},
    };
    for (const auto& c : searches) {
        p->edit_search->setText(QString::fromUtf8(c.query));
        drain();
        EXPECT_EQ(names(p), c.names) << c.query;
        EXPECT_FALSE(p->_rest->isVisible()) << c.query;
        EXPECT_EQ(status_.back(), QString::fromUtf8(c.status)) << c.query;
    }

    // A row found is the customer's own: the edit and the ticks act for it.
    p->edit_search->setText(QStringLiteral("最早"));
    drain();
    double_click(p, 0, _CustomerListPanel::_COL_NAME);
    ASSERT_TRUE(tab._edit_popup);
    EXPECT_EQ(tab._edit_popup->_customer_id, oldest);
    tab._edit_popup->hide();
    tick(p, 0);
    const Json picked = p->_selected_rows();
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0]["id"], oldest);

    // A reload keeps the search; one typed while the list is read applies to the rows it brings.
    model_.seed("客新来的");
    p->btn_refresh->click();
    p->edit_search->setText(QStringLiteral("新来"));
    drain();
    EXPECT_EQ(names(p), QStringList{"客新来的"});
    EXPECT_EQ(status_.back(), QStringLiteral("买家共 2006 人，搜索到 1 人"));

    // Cleared, the list shows its first rows again.
    p->edit_search->clear();
    drain();
    EXPECT_EQ(p->table->rowCount(), int(shown));
    EXPECT_EQ(p->table->item(0, _CustomerListPanel::_COL_NAME)->text(), QStringLiteral("客新来的"));
    EXPECT_EQ(p->_rest->text(), reply_bounds::rest_text(6));
    EXPECT_EQ(status_.back(), QStringLiteral("买家共 2006 人"));
}

TEST_F(CustomersTabTest, AChangeInTheBetsPopUpRefillsOnlyTheListShownFromTheCache) {
    const long long a = model_.seed("甲");
    model_.seed("丙", "supplier");
    CustomersTab& tab = make_tab();
    tab.open_bets(a, QStringLiteral("甲"));
    ASSERT_TRUE(tab._bets_popup);
    CustomerBetsDialog* first = tab._bets_popup;
    drain();
    EXPECT_EQ(first->parentWidget(), window_.get());
    tab.tabs->setCurrentIndex(1);
    status_.clear();
    const std::size_t lists = server_.requests("customers.php").size();
    emit first->changed();
    drain();
    EXPECT_EQ(status_, (std::vector<QString>{QStringLiteral("上家共 1 人")}));
    EXPECT_EQ(server_.requests("customers.php").size(), lists);  // the cache answered: nothing dropped
    EXPECT_TRUE(changed_.empty());
    tab.open_bets(a, QStringLiteral("甲"));
    EXPECT_EQ(tab._bets_popup, first);
    drain();
}

}  // namespace
