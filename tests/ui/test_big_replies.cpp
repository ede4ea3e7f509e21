// Every screen a reply can fill, fed by the double over 127.0.0.1 with
// 100,000 rows whose first row carries texts of a megabyte: the screen shows
// a bounded part (the first rows and "另有 N 项未显示", texts cut to their
// cell with the whole in the tool tip), the window keeps answering (the
// longest turn of the event loop, from the opening until the rows stand and
// the window has painted, is measured by a 1 ms timer), and it repaints.
#include "tests/ui/test_customer_fixture.h"

#include "app/wall_clock.h"
#include "services/data_cache.h"
#include "services/reply_bounds.h"
#include "services/system_config_cache.h"
#include "tests/support/fake_system_config_model.h"
#include "services/short_lived_client.h"
#include "tests/ui/support_draw_actions.h"
#include "ui/login/register_dialog.h"
#include "ui/login/reset_registration_password_dialog.h"
#include "ui/order_table/order_table.h"
#include "ui/rules/free_on_worker.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/tabs/bet_popups/bet_edit_dialog.h"
#include "ui/tabs/bet_entry/bet_preview_html.h"
#include "ui/tabs/bet_entry/bet_tab.h"
#include "ui/tabs/bet_popups/bet_detail_dialog.h"
#include "ui/tabs/customers/customer_bets_dialog.h"
#include "ui/tabs/customers/customer_detail_dialog.h"
#include "ui/tabs/customers/customer_list_panel.h"
#include "ui/tabs/customers/customer_odds_dialog.h"
#include "ui/tabs/customers/customers_tab.h"
#include "ui/tabs/customers/edit_customer_dialog.h"
#include "ui/tabs/reconcile/customer_action_cell.h"
#include "ui/tabs/reconcile/reconcile_rows.h"
#include "ui/tabs/reconcile/reconcile_tab.h"
#include "ui/tabs/records/bets_tab.h"
#include "ui/tabs/settlement/customer_settlement_dialog.h"
#include "tests/ui/support_reconcile_cells.h"
#include "ui/tabs/records/stored_bet_edit_flow.h"
#include "ui/tabs/records/undo_bet_dialog.h"
#include "ui/tabs/results/edit_draw_dialog.h"
#include "ui/tabs/results/results_tab.h"
#include "ui/tabs/results/settlement_numbers_input.h"
#include "ui/tabs/feedback/feedback_dialog.h"
#include "ui/tabs/operators/operator_management_dialog.h"
#include "ui/tabs/risk/number_bet_records_dialog.h"
#include "ui/tabs/risk/report_records_dialog.h"
#include "ui/tabs/risk/risk_monitor_dialog.h"
#include "ui/tabs/risk/risk_report_dialog.h"
#include "ui/tabs/sysconfig/dual_keyword_cell.h"
#include "ui/tabs/sysconfig/global_keywords_hint.h"
#include "ui/tabs/sysconfig/system_config_tab.h"
#include "ui/tabs/tutorials/tutorial_dialog.h"
#include "ui/widgets/keyword_chip_editor.h"
#include "ui/widgets/table_pager_bar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>

#include <ctime>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolTip>
#include <QHelpEvent>
#include <QVBoxLayout>

#include <chrono>
#include <map>

using namespace testsupport;

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Runs a table of screens through one procedure, and hovers over tool tips of a megabyte in a
// second test. screens() describes a screen as a set of functions, which the parameterised test
// calls in a fixed order: short reply, opening, big reply, reload, polled wait, checks. The global
// g_big decides which reply the serving functions build, so it has to be set before they run. The
// fixture holds the pointers through which the functions of one entry share the window they
// opened. TurnMeter records the longest gap between marks on the GUI thread, which is compared
// with the limits before the checks run.
constexpr int kRows = 100000;
// Whole units are added until the text holds at least 1,048,576 bytes, so it ends on a character
// boundary: 116,509 units of nine bytes are 1,048,581 bytes. Cutting it to an exact megabyte would
// split a character and leave invalid UTF-8.
const std::string kMegabyte = [] {
    std::string s;
    const std::string unit = "长文本";  // three code points, nine bytes
    while (s.size() < 1024 * 1024) s += unit;
    return s;
}();
// The same text in UTF-16 is 349,527 units long, one for each code point. The size checks below
// compare with this count and not with the bytes.
const QString kMegabyteQ = QString::fromStdString(kMegabyte);

// The longest turn the window may take in this build. A Release build
// keeps every turn under 50 ms (bench_big_replies); this one is built with
// address and undefined-behaviour checks at -O1, which makes our code three
// to five times slower, and runs beside other builds on a shared machine,
// whose scheduling alone adds gaps of tens of milliseconds (the suite runs
// a test a core; up to 250 ms seen here at twice as many jobs as cores).
// Before the rows were bounded each of these screens held the window for
// seconds.
// It is measured in the GUI thread's own time: a machine running twice as
// many jobs as cores can leave the thread waiting for a core for seconds,
// which is not the window's work. The clock's turn has a wide bound of its
// own, which a screen waiting on a worker's lock would still exceed.
// The thread-sanitized build checks every memory access of our code as well,
// about three times the cost of the address checks again: its bounds keep
// the same proportion to the window's work.
#if defined(__SANITIZE_THREAD__)
constexpr double kBuildSlowdown = 3;
#else
constexpr double kBuildSlowdown = 1;
#endif
// Compared with the thread's own time: 500 ms here, 1,500 ms in the thread-sanitized build.
constexpr double kLongestTurnMs = 500 * kBuildSlowdown;
// Compared with the clock: ten times the limit on the thread's time, so 5,000 ms, or 15,000 ms in
// the thread-sanitized build.
constexpr double kLongestWallTurnMs = 5000 * kBuildSlowdown;

// Adds whole seconds and nanoseconds into one figure in milliseconds: 2 s and 500,000,000 ns give
// 2500. A single figure only has a meaning as the difference to another one read on the same
// thread.
double thread_cpu_ms() {
    timespec ts{};
    // This clock belongs to the calling thread. The marks therefore have to be made on the GUI
    // thread; a mark from a worker would subtract the times of two different threads.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// Longest gap between marks, in the GUI thread's time and on the clock.
struct TurnMeter {
    // Both maxima live as long as the meter. restart() leaves them alone, so one meter can gather
    // the reload and the repaint and still be compared once at the end.
    double longest_cpu_ms = 0;
    double longest_wall_ms = 0;
    Clock::time_point wall = Clock::now();
    double cpu = thread_cpu_ms();
    // Moves both starting points to now without recording the gap that ends here. It is called
    // before a step that is to be measured, so that the setup ahead of it is left out.
    void restart() {
        wall = Clock::now();
        cpu = thread_cpu_ms();
    }
    // Records the time since the last mark or restart and starts the next gap. With a mark from a
    // 1 ms timer, a handler that holds the loop for 40 ms delays the next tick, and the gap seen
    // here is then about 40 ms.
    void mark() {
        const double now_cpu = thread_cpu_ms();
        longest_cpu_ms = std::max(longest_cpu_ms, now_cpu - cpu);
        longest_wall_ms = std::max(longest_wall_ms, std::chrono::duration<double, std::milli>(Clock::now() - wall).count());
        // The clocks are read afresh instead of reusing the values above, so the cost of the
        // comparison is not counted into the next gap.
        restart();
    }
};

// Whether the double is to answer with the big reply.
bool g_big = false;


class BigReplies;

// One screen and the functions that drive it. They are called in this order: serve with the short
// reply, open, serve with the big reply, reload, standing until it is true, check. ASSERT macros
// can stand in serve, reload and check, which return nothing; open returns a widget and has to use
// EXPECT. standing is polled while tables are still being filled, so it has to cope with empty
// tables and null items and must not change the screen.
struct BigScreen {
    // Not owned: it points to a literal or to a string of static lifetime. The words of this name
    // also make the test's name, and its first word the picture's file name.
    const char* name;
    // Sets the double's reply (many_rows: short or big).
    std::function<void(BigReplies&)> serve;
    // Opens the screen (its load starts); returns the window to grab.
    std::function<QWidget*(BigReplies&)> open;
    // Loads the list again, as its refresh does.
    std::function<void(BigReplies&)> reload;
    // The first row shown is the big reply's (its text starts as the long one) and every row it shows stands.
    std::function<bool(BigReplies&)> standing;
    // What the screen shows: bounded rows, the count of the rest, cut texts.
    std::function<void(BigReplies&)> check;
};

// The fixture that the screen functions receive. Those functions are lambdas outside the class, so
// the members of the base that they need are made public here with using declarations.
class BigReplies : public CustomerScreensTest {
public:
    using CustomerScreensTest::bets_;
    using CustomerScreensTest::customers_;
    using CustomerScreensTest::keep;
    using CustomerScreensTest::model_;
    using CustomerScreensTest::server_;
    using CustomerScreensTest::tips_;

    // The anchor is shown before a screen opens, because many of the dialogs take it as their
    // parent and are placed over it.
    void SetUp() override {
        CustomerScreensTest::SetUp();
        anchor_.resize(1300, 900);
        anchor_.show();
    }
    // The windows owned here go before the base class takes down what it set up, so none of them
    // outlives the double it talks to. The configuration cache is shared by the process and would
    // otherwise carry this case's huge record into the next one.
    void TearDown() override {
        feedback_.reset();
        tutorials_.reset();
        config_.reset();
        CustomerScreensTest::TearDown();
        system_config_cache::_clear();
    }
    // Sets the answer to GET requests for an endpoint. The procedure serves the same endpoint
    // twice and counts on the later reply taking the place of the earlier one. Screens that are
    // filled by a POST set their reply on server_ directly.
    void serve(const std::string& endpoint, const Json& reply) {
        server_.reply("GET", endpoint, testdouble::Reply::json(reply));
    }

    // Declared ahead of the owning pointers below, so it is destroyed after them. The feedback and
    // tutorial windows have it as their parent and must be gone first, or they would be deleted
    // twice.
    QWidget anchor_;
    std::unique_ptr<FeedbackDialog> feedback_;
    std::unique_ptr<TutorialDialog> tutorials_;
    // The plain pointers from here on do not own what they point to. Each is null until the open
    // function of its entry sets it, and the later functions of that entry then use it without
    // another check.
    OperatorManagementDialog* operators_ = nullptr;
    ReportRecordsDialog* supplier_records_ = nullptr;
    NumberBetRecordsDialog* number_records_ = nullptr;
    ReconcileTab* reconcile_ = nullptr;
    CustomerOddsDialog* odds_ = nullptr;
    RiskReportDialog* risk_report_ = nullptr;
    RiskMonitorDialog* risk_monitor_ = nullptr;
    // The texts that the tabs hand to their status callback, oldest first, so back() is the line a
    // user would see last.
    std::vector<QString> statuses_;
    testdouble::FakeSystemConfigModel config_model_{server_};
    std::unique_ptr<SystemConfigTab> config_;
    StoredBetEditFlow* edit_ = nullptr;
    BetTab* bet_tab_ = nullptr;
    BetsTab* records_ = nullptr;
    UndoBetDialog* today_ = nullptr;
    EditCustomerDialog* edit_customer_ = nullptr;
    CustomersTab* customers_tab_ = nullptr;
    CustomerDetailDialog* win_detail_ = nullptr;
    CustomerBetsDialog* customer_bets_ = nullptr;
    ResultsTab* results_ = nullptr;
    ResetRegistrationPasswordDialog* reset_ = nullptr;
    // Seeded while the fixture is constructed, so this customer exists before SetUp runs and
    // before a screen asks for the list.
    long long customer_ = model_.seed("甲");
};

// The bet-entry screen in a window of its own, its start-up loads ended.
QWidget* open_bet_tab(BigReplies& f) {
    qputenv("LOTTERY_USE_COMPILED_UI", "1");
    QWidget& window = f.keep(new QWidget);
    // The tab is a child of the window, so only the window has to be handed to keep().
    f.bet_tab_ = new BetTab([](const QString&) {}, &window);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(f.bet_tab_);
    window.resize(1280, 780);
    window.show();
    // The three callbacks belong to the three start-up loads and raise one counter, so the order
    // in which the loads end does not matter. They refer to this local by reference, which is a
    // further reason to wait for all of them before returning.
    int done = 0;
    f.bet_tab_->load_initial_data([&] { ++done; }, [&] { ++done; }, [&] { ++done; });
    EXPECT_TRUE(pump_until([&] { return done == 3; }, std::chrono::seconds(30)));
    return &window;
}

// Opens the tab with empty lists, so that the single row the hover test puts into the recent bets
// is not mixed with rows from a load.
void f_open_bet_tab_for_hover(BigReplies& f) {
    f.serve("customers.php", {{"success", true}, {"customers", Json::array()}});
    f.serve("bets_list.php", {{"success", true}, {"bets", Json::array()}});
    open_bet_tab(f);
}

// Rows made by `row(i)`: kRows of them with `long_keys` of the first set to
// a megabyte, or three short ones for the opening.
Json many_rows(const std::function<Json(int)>& row, std::initializer_list<const char*> long_keys) {
    // The megabyte is written over the first row after the rows are built. A row function can thus
    // stay the same for both replies, and rows 1 and up keep ordinary texts that the checks
    // compare exactly.
    Json rows = Json::array();
    // g_big is read when the reply is built, not when it is sent. Changing it later has no effect
    // until the screen is served again.
    const int n = g_big ? kRows : 3;
    for (int i = 0; i < n; ++i) rows.push_back(row(i));
    // The short reply keeps a short first row. This is what lets the standing functions tell the
    // new rows from those of the opening: they look for the long text in row 0.
    if (g_big)
        for (const char* k : long_keys) rows[0][k] = kMegabyte;
    return rows;
}

// The note the screens show for the rows left out. With 10 rows shown it is the text for 99,990.
QString rest_of(int shown) { return reply_bounds::rest_text(std::size_t(kRows - shown)); }

// A keyword list: kRows words from `stem`, the first a megabyte, or three short ones.
Json keyword_words(const std::string& stem) {
    // many_rows sets long texts by key, so each word is wrapped in an object for the call and
    // taken out again below. With the stem "自" the big list is the megabyte followed by 自1 to
    // 自99999; the word 自0 is overwritten.
    Json list = many_rows([&](int i) { return Json{{"w", stem + std::to_string(i)}}; }, {"w"});
    Json out = Json::array();
    for (const Json& r : list) out.push_back(r["w"]);
    return out;
}

// Whether the first code points of `cut` are those of the long text, and it is no longer than a cell shows.
bool cut_for_cell(const QString& cut, int chars = reply_bounds::CELL_CHARS) {
    // The allowed length is the limit and one more character for the ellipsis, which chopped(1)
    // removes before the comparison. A text that was not cut fails for want of the ellipsis, and
    // one cut from another place fails as it is no start of the long text.
    return cut.size() <= chars + 1 && cut.endsWith(QStringLiteral("…")) && kMegabyteQ.startsWith(cut.chopped(1));
}

// The stored bet 1001 as the edit pop-up fetches it: its text, its lines and
// the customers (the first line's data, the text and the first customer's
// name of a megabyte in the big reply).
void serve_stored_bet(BigReplies& f) {
    // The customer is number 5, which the edit pop-up has to find among the customers served
    // below. It is the row with i = 4, a buyer as this reply says.
    f.serve("get_raw_content.php", {{"success", true},
                                    {"raw_content", g_big ? kMegabyte : "香港 特码 01 各10"},
                                    {"customer_id", 5},
                                    {"customer_name", "买家5"},
                                    {"customer_type", "buyer"}});
    f.serve("bet_details.php", {{"success", true},
                                {"details", many_rows(
                                                [](int i) {
                                                    return Json{{"id", i + 1},
                                                                {"lottery_type", "香港"},
                                                                {"bet_type", "特码"},
                                                                {"bet_data", std::to_string(i % 49 + 1)},
                                                                {"amount", 10},
                                                                {"count", 1},
                                                                {"total", 10},
                                                                {"odds", 40 + i % 7}};
                                                },
                                                {"bet_data"})}});
    // Buyers and suppliers alternate, beginning with a buyer, so the first name in the list gets
    // the buyer's label in the box.
    f.serve("customers.php", {{"success", true},
                              {"customers", many_rows(
                                                [](int i) {
                                                    return Json{{"id", i + 1},
                                                                {"name", "买家" + std::to_string(i + 1)},
                                                                {"customer_type", i % 2 ? "supplier" : "buyer"}};
                                                },
                                                {"name"})}});
    // The serving functions drop the cache after setting their replies. A list kept from the short
    // opening would otherwise be shown again and the big reply would not be requested.
    data_cache::cache_invalidate();
}

// A day's stored bets as "bets_list.php" lists them (the first one's
// customer, lottery and text of a megabyte in the big reply).
void serve_bet_list(BigReplies& f) {
    // The bets carry today's date as wall_clock gives it, because these screens list the present
    // day. A fixed date would drop out of the list as soon as that day had passed.
    const Json rows = many_rows(
        [](int i) {
            return Json{{"id", i + 1},
                        {"customer_id", 1},
                        {"customer_name", "买家" + std::to_string(i)},
                        {"customer_type", "buyer"},
                        {"lottery_type", "澳门"},
                        {"raw_content", "1-2各5"},
                        {"total_amount", 10},
                        {"created_at", wall_clock::today_text().toStdString() + " 10:00:00"}};
        },
        {"customer_name", "lottery_type", "raw_content"});
    // The total is the number of rows in this reply, 100,000 or 3. A paged screen takes the whole
    // array although it asked for one page, which is the case under test.
    f.serve("bets_list.php", {{"success", true}, {"bets", rows}, {"total", rows.size()}});
    data_cache::cache_invalidate();
}

// The lines of any bet as "bet_details.php" gives them (the first line's
// data of a megabyte in the big reply).
void serve_bet_lines(BigReplies& f) {
    // The reply does not look at the bet asked for, so a second bet opened in the same window gets
    // the same lines.
    f.serve("bet_details.php", {{"success", true},
                                {"details", many_rows(
                                                [](int i) {
                                                    return Json{{"id", i + 1},
                                                                {"lottery_type", "香港"},
                                                                {"bet_type", "特码"},
                                                                {"bet_data", std::to_string(i % 49 + 1)},
                                                                {"amount", 10},
                                                                {"count", 1},
                                                                {"total", 10},
                                                                {"odds", 47}};
                                                },
                                                {"bet_data"})}});
    data_cache::cache_invalidate();
}

// Opens the bet in the host's one edit pop-up (the flow made on first use).
BetEditDialog* open_stored_bet(BigReplies& f) {
    // The flow is created once for a fixture and reused. A second call thus opens the bet in the
    // same pop-up, as it would in a host that keeps one flow.
    if (!f.edit_) {
        stored_bet_edit_flow::Host h;
        h.widget = &f.anchor_;
        h.bets = f.bets_;
        h.customers = f.customers_;
        f.edit_ = new StoredBetEditFlow(std::move(h));
    }
    f.edit_->_on_edit(1001, QString());
    // The pop-up does not exist until the replies for the bet have come in, so the pointer is read
    // only after this wait.
    pump_until([&] { return f.edit_->_edit_popup != nullptr; });
    return f.edit_->_edit_popup.data();
}

// The configuration tab's table page `key` filled from the record in the
// cache: its three tables of 40 rows and one more in the big record, whose
// first row carries 100,000 own and default keywords (the first of each a
// megabyte); three short rows for the opening.
BigScreen config_table_screen(const char* key) {
    // The map is static because BigScreen keeps a bare pointer into its strings. With a local map
    // the name would dangle as soon as this function returned.
    static const std::map<std::string, std::string> names = {
        {"attributes_config", "configuration-attributes table (系统配置 号码属性)"},
        {"bet_types", "configuration-bet-types table (系统配置 下单类型)"},
        {"combo_attributes_config", "configuration-combined-attributes table (系统配置 组合属性)"}};
    // The page's table and its keyword column.
    auto table_of = [key = std::string(key)](SystemConfigTab& t) -> std::pair<QTableWidget*, int> {
        // Gives the table of the page together with the column that holds the keyword cells:
        // column 1 for the bet types, column 2 for the two others.
        if (key == "attributes_config") return {t._attr_table, 2};
        if (key == "bet_types") return {t._bet_table, 1};
        return {t._combo_table, 2};
    };
    // The first row's keywords as a save sends them.
    auto sent_of = [key = std::string(key)](SystemConfigTab& t) -> Json {
        // Calls the page's own collecting method, so the checks see the data of a save and not
        // what the cells display. The combined attributes keep their rows under "groups", the
        // others under "rows".
        if (key == "attributes_config") return t._collect_attributes()["rows"][0]["keywords"];
        if (key == "bet_types") return t._collect_bet_types()["rows"][0]["keywords"];
        return t._collect_combo()["groups"][0]["keywords"];
    };
    // Null for a row that is not there yet or a cell that holds another kind of widget. The
    // standing function polls while the table is being filled, so null is an ordinary answer for
    // it, while the checks assert it away.
    auto cell_at = [table_of](SystemConfigTab& t, int row) -> system_config_tab::_DualKeywordCell* {
        const auto [table, col] = table_of(t);
        return row < table->rowCount() ? qobject_cast<system_config_tab::_DualKeywordCell*>(table->cellWidget(row, col))
                                       : nullptr;
    };
    static constexpr int rows_big = 41;
    return {names.at(key).c_str(),
            [](BigReplies& f) {
                const int n = g_big ? rows_big : 3;
                Json attrs = Json::array(), own_attrs = Json::array(), types = Json::array(), own_types = Json::array(),
                     groups = Json::array(), own_groups = Json::array();
                for (int r = 0; r < n; ++r) {
                    auto list = [r](const std::string& stem) {
                        // The first row gets the huge list and each later row two short words. A
                        // later row then shows whether the long lists have leaked into their
                        // neighbours.
                        return r == 0 ? keyword_words(stem) : Json::array({stem + "甲", stem + "乙"});
                    };
                    const std::string name = "属性" + std::to_string(r);
                    attrs.push_back({{"category", "类"}, {"name", name}, {"keywords", list("默认")}});
                    // The own row repeats the category and name of the default row, so both
                    // describe the same attribute and end up in one table row.
                    own_attrs.push_back({{"category", "类"}, {"name", name}, {"keywords", list("自")}});
                    const std::string type = "类型" + std::to_string(r);
                    types.push_back({{"name", type}, {"keywords", list("默认")}});
                    own_types.push_back({{"name", type}, {"keywords", list("自")}});
                    // Row r joins 属性r with 属性r+1, so no two groups name the same pair.
                    const Json pair = Json::array({name, "属性" + std::to_string(r + 1)});
                    groups.push_back({{"attributes", pair}, {"logic", "AND"}, {"keywords", list("默认")}});
                    own_groups.push_back({{"attributes", pair}, {"logic", "AND"}, {"keywords", list("自")}});
                }
                // These are the defaults for everyone; the tenant's layer set below holds the own
                // keywords. The cells show both, so both need long lists.
                f.config_model_.set_global(Json{{"attributes", {{"rows", attrs}}},
                                                {"bet_types", {{"rows", types}}},
                                                {"combo_attributes", {{"groups", groups}}}});
                f.config_model_.with_tenant("DEMO01", [&](auto& t) {
                    t.layer = Json{{"attributes", {{"rows", own_attrs}}},
                                   {"bet_types", {{"rows", own_types}}},
                                   {"combo_attributes", {{"groups", own_groups}}}};
                    t.zodiac = testdouble::FakeSystemConfigModel::zodiac_for_year(2025);
                    t.zodiac_mapping_ready = true;
                });
                // The switch reads the record from the cache.
                system_config_cache::_clear();
                // Loaded by force into the emptied cache, so the measured switch starts with the
                // record at hand. ASSERT leaves only this lambda; the test itself goes on.
                ASSERT_NE(system_config_cache::load_system_config(true), nullptr);
            },
            [key = QString::fromLatin1(key)](BigReplies& f) -> QWidget* {
                f.config_ = std::make_unique<SystemConfigTab>([](const QString&) {});
                SystemConfigTab& t = *f.config_;
                // The page is found by asking for the key of each widget, so the test does not
                // depend on the order of the inner tabs.
                for (int i = 0; i < t._inner->count(); ++i)
                    if (t._panel_key_for_widget(t._inner->widget(i)) == key) t._inner->setCurrentIndex(i);
                t.resize(1280, 780);
                t.show();
                t.on_tab_activated();
                // Being listed as applied is not enough while _applying is still set, since the
                // page's rows may not all be in place.
                EXPECT_TRUE(pump_until([&] { return t._applied_panels.count(key) && !t._applying; }));
                return &t;
            },
            // As the first switch to the tab: nothing loaded, the record in the cache.
            [](BigReplies& f) {
                // With the flag cleared, the activation below does its first-time work once more,
                // this time with the big record.
                f.config_->_loaded = false;
                f.config_->on_tab_activated();
            },
            [key = QString::fromLatin1(key), cell_at](BigReplies& f) {
                SystemConfigTab& t = *f.config_;
                if (!t._applied_panels.count(key) || t._applying) return false;
                const auto* cell = cell_at(t, 0);
                // The two flags could still describe the short opening, so the first chip also has
                // to carry the long text. The count is checked before chip 0 is read.
                return cell && cell->_tenant_ed->_chip_count() > 0 &&
                       cell->_tenant_ed->_chip_text(0).startsWith(QStringLiteral("长文本"));
            },
            [table_of, sent_of, cell_at](BigReplies& f) {
                SystemConfigTab& t = *f.config_;
                EXPECT_EQ(table_of(t).first->rowCount(), rows_big);
                system_config_tab::_DualKeywordCell* cell = cell_at(t, 0);
                ASSERT_NE(cell, nullptr);
                KeywordChipEditor* own = cell->tenant_editor();
                // The row's own words: the first chips, the first one cut, the rest counted.
                EXPECT_EQ(own->_chip_count(), keyword_chip_editor::_CHIPS_SHOWN);
                EXPECT_TRUE(cut_for_cell(own->_chip_text(0)));
                // The chips shown and the number counted have to add up to 100,000.
                EXPECT_EQ(own->_compact_body->rest(), std::size_t(kRows - keyword_chip_editor::_CHIPS_SHOWN));
                // Its defaults' grey line: the first words, the rest counted, the whole in the tool tip.
                const system_config_tab::_GlobalKeywordsHint* hint = cell->_global_hint;
                EXPECT_TRUE(hint->isVisible());
                // _HINT_CHARS bounds the words and the 400 leave room for what the line adds
                // around them. The megabyte would exceed this many times over.
                EXPECT_LT(hint->text().size(), system_config_tab::_HINT_CHARS + 400);
                EXPECT_TRUE(hint->text().contains(rest_of(int(reply_bounds::ROWS_SHOWN)))) << hint->text().right(60).toStdString();
                EXPECT_TRUE(plain_tool_tip::plain_of(hint->toolTip()).startsWith(kMegabyteQ));
                // Entries are checked against every default word of the row.
                EXPECT_TRUE(own->_in_reserved(QStringLiteral("默认99999")));
                // This word is a default of the later rows only. That it is free here shows that
                // each row has its own reserved words.
                EXPECT_FALSE(own->_in_reserved(QStringLiteral("默认甲")));
                // A later row as the record has it.
                const auto* second = cell_at(t, 1);
                ASSERT_NE(second, nullptr);
                EXPECT_EQ(second->_tenant_ed->_items, (QStringList{QStringLiteral("自甲"), QStringLiteral("自乙")}));
                // What a save sends is the whole list, the megabyte whole.
                const Json sent = sent_of(t);
                // Asserted before the last element is read: indexing a constant array past its end
                // is undefined.
                ASSERT_EQ(sent.size(), std::size_t(kRows));
                EXPECT_EQ(sent[0], kMegabyte);
                // The last own word is 自99999, as the words count from 0.
                EXPECT_EQ(sent[kRows - 1], "自" + std::to_string(kRows - 1));
            }};
}

// The accounts of this machine read from the double on a worker, as the
// sign-up panel's recovery reads them, and handed to the reset panel.
void recover_into(BigReplies& f) {
    // The address is read on the GUI thread and captured by value, so the task on the worker does
    // not touch the fixture.
    const QString base = QString::fromStdString(f.server_.api_base());
    // Run once for the opening and once for the measured reload. The task runs on a worker, the
    // second function takes its result to the reset panel, and the third turns an exception into a
    // test failure. The panel is passed last as the object the task belongs to.
    api_worker::run_api_task(
        [base] {
            // The list travels as a shared pointer to constant data, so handing over 100,000
            // accounts costs the GUI thread one pointer and no copy.
            return free_on_worker::shared(register_dialog::_recovery_list(short_lived_client::with_client(
                base, [](ApiClient& c) { return c.recover_registration(Json{{"machine_code", "mc-big"}}, 15); })));
        },
        [&f, base](std::shared_ptr<const Json> tenants) { f.reset_->_fill(std::move(tenants), base, QStringLiteral("mc-big")); },
        [](std::exception_ptr) { ADD_FAILURE() << "the recovery failed"; }, f.reset_);
}

// The message blocks of the feedback window's thread, in order (notes left out).
std::vector<QWidget*> thread_blocks(FeedbackDialog& d) {
    // Collects the widgets of the thread's layout and leaves out the label named "threadRest". The
    // size of the result is therefore the number of messages, with or without a note between them.
    std::vector<QWidget*> out;
    QVBoxLayout* lay = d._thread->content_layout();
    for (int i = 0; i < lay->count(); ++i)
        if (QWidget* w = lay->itemAt(i)->widget(); w && w->objectName() != QLatin1String("threadRest")) out.push_back(w);
    return out;
}

// A thread block's n-th label of its own (0: the header, 1: the body).
QLabel* thread_label(QWidget* block, int n) {
    // Looks at direct children only, since a message block may hold labels deeper down. An index
    // past the last label gives null, which the polling code relies on.
    const auto labels = block->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    return n < labels.size() ? labels[n] : nullptr;
}

// Builds the whole table anew at each call: when the cases are registered, when they are named and
// at the start of each case. The entries hold no window and no reply, they work on the fixture
// passed to them. An entry's place is its test parameter, so inserting one in the middle renumbers
// the tests behind it.
std::vector<BigScreen> screens() {
    std::vector<BigScreen> out;
    out.push_back(
        {"feedback list",
         [](BigReplies& f) {
             // The single endpoint gives the categories and the list together. The first row's
             // category and content are long, as an entry is composed from more than one text.
             f.serve("feedback.php",
                     {{"success", true},
                      {"unread_count", 0},
                      {"categories", Json::array({{{"id", 1}, {"name", "其他"}}})},
                      {"feedbacks", many_rows(
                                        [](int i) {
                                            return Json{{"id", i + 1},
                                                        {"status", "pending"},
                                                        {"category_name", "其他"},
                                                        {"content", "问题 " + std::to_string(i)},
                                                        {"created_at", "2026-12-16 10:00:00"}};
                                        },
                                        {"category_name", "content"})}});
         },
         [](BigReplies& f) -> QWidget* {
             f.feedback_ = std::make_unique<FeedbackDialog>(&f.anchor_, [](int) {});
             f.feedback_->open_dialog();
             f.feedback_->_status_bar->setCurrentIndex(1);
             return f.feedback_.get();
         },
         [](BigReplies& f) { f.feedback_->_load(); },
         [](BigReplies& f) {
             const QListWidget* l = f.feedback_->_list;
             // The long text is looked for in the tool tip. The count is tested first, because
             // item(0) is null in an empty list.
             return l->count() > 0 && plain_tool_tip::plain_of(l->item(0)->toolTip()).startsWith(QStringLiteral("长文本"));
         },
         [](BigReplies& f) {
             FeedbackDialog& d = *f.feedback_;
             EXPECT_EQ(d._list->count(), int(reply_bounds::ROWS_SHOWN));
             // The heading of the status tab counts the whole reply, although the list below it
             // holds only the first rows.
             EXPECT_TRUE(d._status_bar->tabText(1).endsWith(QStringLiteral("(100000)"))) << d._status_bar->tabText(1).toStdString();
             EXPECT_TRUE(d._list_rest->isVisible());
             EXPECT_EQ(d._list_rest->text().toStdString(), rest_of(int(reply_bounds::ROWS_SHOWN)).toStdString());
             // The 30 characters leave room for what an entry puts beside the cut text.
             EXPECT_LE(d._list->item(0)->text().size(), reply_bounds::CELL_CHARS + 30);
             // The tool tip of this list is bounded as well, by _CONTENT_MAX and an ellipsis,
             // where many other screens keep the whole text in it.
             EXPECT_LE(plain_tool_tip::plain_of(d._list->item(0)->toolTip()).size(), feedback_dialog::_CONTENT_MAX + 1);
         }});
    out.push_back(
        {"draw history (开奖结算 历史开奖记录)",
         // A page of ten asked, the whole history answered.
         [](BigReplies& f) {
             const Json draws = many_rows(
                 [](int i) {
                     return Json{{"id", i + 1},
                                 {"draw_date", "2026-12-16"},
                                 {"lottery_type", i % 2 ? "香港" : "澳门"},
                                 {"winning_numbers", "01-02-03-04-05-06-07"}};
                 },
                 {"draw_date", "lottery_type", "winning_numbers"});
             // The number of pages is rounded up by adding 9 before the division: (100,000 + 9) /
             // 10 is 10,000 in whole numbers, and 3 rows give 1 page.
             f.serve("results.php", {{"success", true},
                                     {"draws", draws},
                                     {"total", draws.size()},
                                     {"page", 1},
                                     {"page_size", 10},
                                     {"total_pages", (draws.size() + 9) / 10}});
         },
         [](BigReplies& f) -> QWidget* {
             QWidget& window = f.keep(new QWidget);
             auto* layout = new QVBoxLayout(&window);
             layout->setContentsMargins(0, 0, 0, 0);
             f.results_ = new ResultsTab([&f](const QString& s) { f.statuses_.push_back(s); }, &window);
             layout->addWidget(f.results_);
             window.resize(1000, 640);
             window.show();
             f.results_->refresh_history(1);
             return &window;
         },
         [](BigReplies& f) { f.results_->btn_refresh_history->click(); },
         [](BigReplies& f) {
             const QTableWidget* t = f.results_->history_table;
             // The loading state is tested before the cells, so the rows of the opening are not
             // taken for the new ones while the reload still runs.
             return !f.results_->_history_loading() && t->rowCount() > 0 &&
                    t->item(0, 0)->text().startsWith(QStringLiteral("长文本"));
         },
         [](BigReplies& f) {
             ResultsTab& tab = *f.results_;
             QTableWidget* t = tab.history_table;
             // Ten is the page size the tab asks for. The 99,990 rows sent beyond it are counted
             // in the note and not shown.
             EXPECT_EQ(t->rowCount(), 10);
             EXPECT_TRUE(tab._history_rest->isVisible());
             EXPECT_EQ(tab._history_rest->text().toStdString(), rest_of(10).toStdString());
             // The pager and the status line as the server counts the draws.
             EXPECT_EQ(tab.lbl_history_page->text(), QStringLiteral("第 1/10000 页，共 100000 条"));
             ASSERT_FALSE(f.statuses_.empty());
             EXPECT_EQ(f.statuses_.back(), QStringLiteral("已加载第 1 页，共 100000 条开奖记录"));
             for (const int col : {0, 1}) {
                 EXPECT_TRUE(cut_for_cell(t->item(0, col)->text())) << col;
                 EXPECT_EQ(plain_tool_tip::plain_of(t->item(0, col)->toolTip()), kMegabyteQ) << col;
             }
             EXPECT_EQ(plain_tool_tip::plain_of(t->item(0, 2)->toolTip()), kMegabyteQ);
             // Row 1 is an ordinary row. A text that fits its cell is shown unchanged and gets no
             // tool tip.
             EXPECT_EQ(t->item(1, 0)->text(), QStringLiteral("2026-12-16"));
             EXPECT_TRUE(t->item(1, 0)->toolTip().isEmpty());
             // "改" and "×" of the long row in view.
             for (const auto button : {DrawActionDelegate::Edit, DrawActionDelegate::Delete}) {
                 // An empty rectangle would count as contained in the viewport's or not by
                 // convention, so it is ruled out first. Without the cut, the long texts of the
                 // row could push these buttons out of view.
                 const QRect r = draw_action_button(t, 0, button);
                 EXPECT_FALSE(r.isEmpty());
                 EXPECT_TRUE(t->viewport()->rect().contains(r)) << button;
             }
             // The edit reads the row's whole record: its own id, lottery, date and numbers.
             ASSERT_TRUE(click_draw_action(t, 1, DrawActionDelegate::Edit));
             EditDrawDialog* dlg = tab._edit_draw_dialog;
             ASSERT_TRUE(dlg->isVisible());
             // Table row 1 comes from i = 1, which has id 2 and, being odd, the lottery 香港.
             // Another row's record would show in these values.
             EXPECT_EQ(dlg->_draw_id, 2);
             EXPECT_EQ(dlg->_lottery_type, QStringLiteral("香港"));
             EXPECT_EQ(dlg->_draw_date, QStringLiteral("2026-12-16"));
             EXPECT_EQ(dlg->_numbers->_all_texts(),
                       (QStringList{"01", "02", "03", "04", "05", "06", "07"}));
             dlg->hide();
         }});
    out.push_back(
        {"reset password account box (重置密码 账号)",
         [](BigReplies& f) {
             // The recovery is a POST, so the reply is set on the server directly and not through
             // serve().
             f.server_.reply("POST", "register_recover.php",
                             testdouble::Reply::json(Json{
                                 {"success", true},
                                 {"tenants", many_rows(
                                                 [](int i) {
                                                     return Json{{"tenant_id", i + 1},
                                                                 {"tenant_name", "门店" + std::to_string(i + 1)},
                                                                 {"admin_username", "admin" + std::to_string(i + 1)},
                                                                 {"license_code", "L" + std::to_string(i + 1)}};
                                                 },
                                                 {"tenant_name"})}}));
         },
         [](BigReplies& f) -> QWidget* {
             f.reset_ = &f.keep(new ResetRegistrationPasswordDialog(&f.anchor_));
             recover_into(f);
             // Three accounts in the box mean that the short list has gone through the worker and
             // into the panel. Only then is the panel shown.
             EXPECT_TRUE(pump_until([&] { return f.reset_->_account_combo->count() == 3; }));
             f.reset_->show_centered(&f.anchor_);
             return f.reset_;
         },
         [](BigReplies& f) { recover_into(f); },
         [](BigReplies& f) {
             const QComboBox* box = f.reset_->_account_combo;
             // The box can hold a list while a search over it is still running, so the search
             // state is part of the condition.
             return !f.reset_->_searches.loading() && box->count() > 0 &&
                    box->itemText(0).startsWith(QStringLiteral("长文本"));
         },
         [](BigReplies& f) {
             ResetRegistrationPasswordDialog& d = *f.reset_;
             QComboBox* box = d._account_combo;
             using reset_registration_password::ACCOUNTS_OFFERED;
             EXPECT_EQ(box->count(), int(ACCOUNTS_OFFERED));
             EXPECT_TRUE(d._account_rest->isVisible());
             EXPECT_EQ(d._account_rest->text().toStdString(), rest_of(int(ACCOUNTS_OFFERED)).toStdString());
             EXPECT_TRUE(cut_for_cell(box->itemText(0)));
             // The label joins the name and the user name in full-width brackets. The user is
             // admin1 because this reply numbers its accounts from i + 1.
             const QString whole = kMegabyteQ + QStringLiteral("（admin1）");
             EXPECT_EQ(plain_tool_tip::plain_of(box->itemData(0, Qt::ToolTipRole).toString()), whole);
             EXPECT_EQ(plain_tool_tip::plain_of(box->toolTip()), whole);
             EXPECT_EQ(box->itemText(1), QStringLiteral("门店2（admin2）"));
             // The box and the buttons stay in the panel.
             for (QWidget* w : std::initializer_list<QWidget*>{box, d.btn_ok, d.btn_cancel, d.btn_close})
                 EXPECT_TRUE(d.rect().contains(QRect(w->mapTo(&d, QPoint(0, 0)), w->size()))) << w->metaObject()->className();
             // An account past the ones offered is found by the search, on a worker.
             ASSERT_TRUE(d._account_search->isVisible());
             // The search gets a meter and a 1 ms timer of its own, because those of the
             // surrounding test have already been stopped and compared by the time the checks run.
             TurnMeter turns;
             QTimer tick;
             tick.setInterval(1);
             QObject::connect(&tick, &QTimer::timeout, [&] { turns.mark(); });
             tick.start();
             turns.restart();
             // Fits a single account: the names run up to 门店100000, which does not contain 99999.
             // The mark right after it covers the work done inside setText itself.
             d._account_search->setText(QStringLiteral("门店99999"));
             turns.mark();
             // The count alone could be read while a later search is pending, so the wait also
             // asks that none is running.
             EXPECT_TRUE(pump_until([&] { return !d._searches.loading() && box->count() == 1; }));
             turns.mark();
             EXPECT_LT(turns.longest_cpu_ms, kLongestTurnMs);
             ASSERT_EQ(box->count(), 1);
             EXPECT_EQ(box->itemText(0), QStringLiteral("门店99999（admin99999）"));
             EXPECT_FALSE(d._account_rest->isVisible());
             // The account chosen sends its own id.
             f.server_.reply("POST", "register_reset_password.php",
                             testdouble::Reply::json(Json{{"success", true}, {"message", "已重置"}}));
             // Answers the message box that the reset may raise by pressing "确定", or rejects it
             // when there is no such button, so the case does not wait for a user. It is set
             // before the button is clicked.
             floating_message::set_modal_hook_for_tests([](QDialog* q) {
                 for (QPushButton* b : q->findChildren<QPushButton*>())
                     if (b->text() == QStringLiteral("确定")) {
                         b->click();
                         return;
                     }
                 q->reject();
             });
             d.edit_password->setText(QStringLiteral("fresh123"));
             d.edit_password2->setText(QStringLiteral("fresh123"));
             d.btn_ok->click();
             ASSERT_TRUE(pump_until([&] { return !f.server_.requests("register_reset_password.php").empty(); }));
             // The chosen entry is the only one in the box, at index 0, yet the id sent is the
             // account's own 99999. An id worked out from the position would be wrong here.
             EXPECT_EQ(f.server_.requests("register_reset_password.php").at(0).json().value("tenant_id", 0LL), 99999);
             // The hook is not part of the fixture, so it is removed here and does not answer the
             // dialogs of another test.
             floating_message::set_modal_hook_for_tests({});
         }});
    out.push_back(
        {"operator list",
         [](BigReplies& f) {
             f.serve("operators.php",
                     {{"success", true},
                      {"operators", many_rows(
                                        [](int i) {
                                            // Only the first operator is an administrator. It is
                                            // also the row with the long name, so a cell that
                                            // depends on the role is built beside the cut text.
                                            return Json{{"id", i + 1},
                                                        {"username", "op" + std::to_string(i)},
                                                        {"status", "active"},
                                                        {"is_admin", i == 0},
                                                        {"last_login", "2026-12-16 10:00:00"}};
                                        },
                                        {"username"})}});
         },
         [](BigReplies& f) -> QWidget* {
             f.operators_ = &f.keep(new OperatorManagementDialog(&f.anchor_));
             f.operators_->open_dialog();
             return f.operators_;
         },
         [](BigReplies& f) { f.operators_->btn_refresh->click(); },
         [](BigReplies& f) {
             const QTableWidget* t = f.operators_->_table;
             // The action cell of the last row has to exist too. A table whose rows are set before
             // their widgets would otherwise count as finished too early.
             return t->rowCount() >= int(reply_bounds::ROWS_SHOWN) && t->cellWidget(t->rowCount() - 1, 4) != nullptr &&
                    t->item(0, 0)->text().startsWith(QStringLiteral("长文本"));
         },
         [](BigReplies& f) {
             const QTableWidget* t = f.operators_->_table;
             EXPECT_EQ(t->rowCount(), int(reply_bounds::ROWS_SHOWN));
             EXPECT_TRUE(f.operators_->_rest->isVisible());
             EXPECT_EQ(f.operators_->_rest->text().toStdString(), rest_of(int(reply_bounds::ROWS_SHOWN)).toStdString());
             EXPECT_TRUE(cut_for_cell(t->item(0, 0)->text()));
         }});
    out.push_back(
        {"feedback-thread (一条反馈的回复)",
         [](BigReplies& f) {
             // Users and administrators take turns, beginning with a user, so the last of the
             // 100,000 replies, i = 99,999, is from an administrator.
             Json replies = many_rows(
                 [](int i) {
                     return Json{{"author_type", i % 2 ? "admin" : "user"},
                                 {"content", "回复 " + std::to_string(i)},
                                 {"created_at", "2026-12-16 10:00:00"}};
                 },
                 {"content", "created_at"});
             // The newest reply carries a megabyte too, with more attachments than a message shows.
             if (g_big) {
                 // The message is the megabyte, a marker line and thirty attached files. Both the
                 // cut of the text and the bound on the attachments are thus tried on one message.
                 std::string attached = kMegabyte + "\n[附件]";
                 for (int i = 0; i < 30; ++i) attached += "\nhttps://example.invalid/v" + std::to_string(i) + ".mp4";
                 replies.back()["content"] = attached;
             }
             const Json ticket{{"id", 1},
                               {"status", "pending"},
                               {"status_label", g_big ? kMegabyte : "待处理"},
                               {"category_name", "其他"},
                               {"content", g_big ? kMegabyte : "问题"},
                               {"created_at", "2026-12-16 10:00:00"}};
             // The list and the opened entry are fetched from the same endpoint, so one reply
             // carries the entry twice: inside "feedbacks" for the list and as "feedback" with its
             // replies for the thread.
             f.serve("feedback.php", {{"success", true},
                                      {"unread_count", 0},
                                      {"categories", Json::array({{{"id", 1}, {"name", "其他"}}})},
                                      {"feedbacks", Json::array({ticket})},
                                      {"feedback", ticket},
                                      {"replies", replies}});
         },
         [](BigReplies& f) -> QWidget* {
             f.feedback_ = std::make_unique<FeedbackDialog>(&f.anchor_, [](int) {});
             f.feedback_->open_dialog();
             f.feedback_->_status_bar->setCurrentIndex(1);
             EXPECT_TRUE(pump_until([&] { return f.feedback_->_list->count() == 1; }));
             f.feedback_->_list->setCurrentRow(0);
             // Four blocks are the opening message and the three short replies.
             EXPECT_TRUE(pump_until([&] { return thread_blocks(*f.feedback_).size() == 4; }));
             return f.feedback_.get();
         },
         [](BigReplies& f) { f.feedback_->_load_detail(1); },
         [](BigReplies& f) {
             const auto blocks = thread_blocks(*f.feedback_);
             const QLabel* body = blocks.empty() ? nullptr : thread_label(blocks.front(), 1);
             // More than four blocks can only come from the big reply. The thread also has to
             // report that it has stopped filling, since the blocks are not necessarily added in
             // one turn.
             return blocks.size() > 4 && !f.feedback_->_thread->filling() && body &&
                    body->text().startsWith(QStringLiteral("长文本"));
         },
         [](BigReplies& f) {
             FeedbackDialog& d = *f.feedback_;
             const auto blocks = thread_blocks(d);
             // The opening message and the newest replies; the older ones counted between.
             ASSERT_EQ(blocks.size(), reply_bounds::ROWS_SHOWN);
             // One of the blocks shown is the opening message, so one reply fewer than ROWS_SHOWN
             // is kept.
             const int kept = int(reply_bounds::ROWS_SHOWN) - 1;
             const auto* rest = d._thread->host()->findChild<QLabel*>(QStringLiteral("threadRest"));
             ASSERT_NE(rest, nullptr);
             EXPECT_TRUE(rest->isVisible());
             EXPECT_EQ(rest->text().toStdString(), rest_of(kept).toStdString());
             // Index 0 is the opening message. The note directly behind it stands where the older
             // replies are left out.
             EXPECT_EQ(d._thread->content_layout()->indexOf(const_cast<QLabel*>(rest)), 1);
             ASSERT_NE(thread_label(blocks[1], 1), nullptr);
             // The replies count from 0, so the last kept ones begin at 100,000 less their number.
             // With 199 kept, for example, the first of them would be reply 99,801.
             EXPECT_EQ(thread_label(blocks[1], 1)->text(), QStringLiteral("回复 %1").arg(kRows - kept));
             // Both long bodies cut, the whole in their tool tips.
             for (QWidget* block : {blocks.front(), blocks.back()}) {
                 const QLabel* body = thread_label(block, 1);
                 ASSERT_NE(body, nullptr);
                 EXPECT_TRUE(cut_for_cell(body->text(), feedback_dialog::_THREAD_BODY_CHARS)) << body->text().size();
                 // For the newest reply this equals the megabyte exactly, so the marker line and
                 // the attached files have been taken out of the text.
                 EXPECT_EQ(plain_tool_tip::plain_of(body->toolTip()).size(), kMegabyteQ.size());
             }
             EXPECT_TRUE(thread_label(blocks.back(), 0)->text().startsWith(QStringLiteral("客服 · ")));
             // Thirty files were attached and ten are shown.
             EXPECT_EQ(blocks.back()->findChildren<_VideoMark*>().size(), 10);
             // The title one short line, the whole status in its tool tip.
             EXPECT_LE(d._detail_title->text().size(), 2 * feedback_dialog::_TITLE_PART_CHARS + 5);
             EXPECT_EQ(plain_tool_tip::plain_of(d._detail_title->toolTip()), QStringLiteral("其他 · ") + kMegabyteQ);
         }});
    out.push_back(
        {"feedback-categories (反馈类别)",
         [](BigReplies& f) {
             f.serve("feedback.php",
                     {{"success", true},
                      {"unread_count", 0},
                      {"categories", many_rows([](int i) { return Json{{"id", i + 1}, {"name", "类别" + std::to_string(i)}}; },
                                               {"name"})},
                      {"feedbacks", Json::array()}});
         },
         [](BigReplies& f) -> QWidget* {
             f.feedback_ = std::make_unique<FeedbackDialog>(&f.anchor_, [](int) {});
             f.feedback_->open_dialog();
             // With three categories the form offers a button for each; the big reply has to
             // change it to a box.
             EXPECT_TRUE(pump_until([&] { return f.feedback_->_category_group->buttons().size() == 3; }));
             return f.feedback_.get();
         },
         [](BigReplies& f) { f.feedback_->_load(); },
         [](BigReplies& f) {
             // Either control is accepted here. A form that still made 100,000 buttons would thus
             // end the wait, and would be judged by the time limits and the checks instead of a
             // timeout.
             const auto* box = f.feedback_->_category_host->findChild<QComboBox*>();
             return (box && box->isVisible() && box->count() == kRows) ||
                    f.feedback_->_category_group->buttons().size() == kRows;
         },
         [](BigReplies& f) {
             FeedbackDialog& d = *f.feedback_;
             auto* box = d._category_host->findChild<QComboBox*>();
             ASSERT_NE(box, nullptr);
             // The buttons of the short list have to be gone, or two controls could disagree about
             // the category chosen.
             EXPECT_TRUE(d._category_group->buttons().isEmpty());
             // Every category choosable, the first chosen, its name cut with the whole in the tool tip.
             ASSERT_EQ(box->count(), kRows);
             EXPECT_EQ(d._selected_category(), 1);
             EXPECT_TRUE(cut_for_cell(box->itemText(0)));
             EXPECT_EQ(plain_tool_tip::plain_of(box->itemData(0, Qt::ToolTipRole).toString()).size(), kMegabyteQ.size());
             EXPECT_EQ(plain_tool_tip::plain_of(box->toolTip()).size(), kMegabyteQ.size());
             // The form keeps its width.
             EXPECT_LE(d._category_host->sizeHint().width(), 600);
             EXPECT_LE(d.width(), 1300);
             // The last one chosen is the one a submission sends.
             box->setCurrentIndex(kRows - 1);
             EXPECT_EQ(box->currentText(), QStringLiteral("类别%1").arg(kRows - 1));
             // The categories are numbered from i + 1 and named from i, so the last entry is
             // called 类别99999 and has the id 100,000.
             EXPECT_EQ(d._selected_category(), kRows);
         }});
    out.push_back(
        {"supplier records (上报记录)",
         [](BigReplies& f) {
             // The supplier name and the raw text of the first row are long, so two columns of the
             // same row have to be cut independently.
             f.serve("supplier_bets.php",
                     {{"success", true},
                      {"bets", many_rows(
                                   [](int i) {
                                       return Json{{"id", i + 1},
                                                   {"lottery_type", "澳门"},
                                                   {"supplier_name", "上家"},
                                                   {"total_amount", 10},
                                                   {"raw_content", "1-2各5"},
                                                   {"created_at", "2026-12-16 10:00:00"}};
                                   },
                                   {"raw_content", "supplier_name"})}});
         },
         [](BigReplies& f) -> QWidget* {
             f.supplier_records_ = &f.keep(new ReportRecordsDialog(&f.anchor_, f.bets_));
             f.supplier_records_->show_and_load();
             return f.supplier_records_;
         },
         [](BigReplies& f) { f.supplier_records_->reload(); },
         [](BigReplies& f) {
             const QTableWidget* t = f.supplier_records_->table;
             // The widget in the last row is the last thing to be put in place, so its presence
             // shows that the rows before it are complete.
             return t->rowCount() >= int(reply_bounds::ROWS_SHOWN) && t->cellWidget(t->rowCount() - 1, 5) != nullptr &&
                    t->item(0, 3)->text().startsWith(QStringLiteral("长文本"));
         },
         [](BigReplies& f) {
             const QTableWidget* t = f.supplier_records_->table;
             EXPECT_EQ(t->rowCount(), int(reply_bounds::ROWS_SHOWN));
             EXPECT_TRUE(f.supplier_records_->_rest->isVisible());
             EXPECT_EQ(f.supplier_records_->_rest->text().toStdString(), rest_of(int(reply_bounds::ROWS_SHOWN)).toStdString());
             // Checked on both long columns. Only the raw text is also compared with its whole
             // tool tip.
             EXPECT_TRUE(cut_for_cell(t->item(0, 3)->text()));
             EXPECT_TRUE(cut_for_cell(t->item(0, 1)->text()));
             EXPECT_EQ(plain_tool_tip::plain_of(t->item(0, 3)->toolTip()), kMegabyteQ);
         }});
    out.push_back(
        {"tutorials list and body",
         [](BigReplies& f) {
             // Title and content of the first tutorial are both long. The list needs the title,
             // and the body needs the content as soon as that tutorial is the current one.
             f.serve("tutorials.php",
                     {{"success", true},
                      {"tutorials", many_rows(
                                        [](int i) {
                                            return Json{{"id", i + 1},
                                                        {"title", "教程 " + std::to_string(i)},
                                                        {"content", "<p>正文</p>"},
                                                        {"updated_at", "2026-12-16"}};
                                        },
                                        {"title", "content"})}});
         },
         [](BigReplies& f) -> QWidget* {
             f.tutorials_ = std::make_unique<TutorialDialog>(&f.anchor_);
             f.tutorials_->open_dialog();
             return f.tutorials_.get();
         },
         [](BigReplies& f) { f.tutorials_->open_dialog(); },
         [](BigReplies& f) {
             const QListWidget* l = f.tutorials_->list();
             // Only the list is awaited. The title and the body of the first tutorial have to
             // follow it by the time the checks run.
             return l->count() > 0 && l->item(0)->text().startsWith(QStringLiteral("长文本"));
         },
         [](BigReplies& f) {
             TutorialDialog& d = *f.tutorials_;
             EXPECT_EQ(d.list()->count(), int(reply_bounds::ROWS_SHOWN));
             EXPECT_TRUE(d.rest_note()->isVisible());
             EXPECT_EQ(d.rest_note()->text().toStdString(), rest_of(int(reply_bounds::ROWS_SHOWN)).toStdString());
             EXPECT_TRUE(cut_for_cell(d.list()->item(0)->text()));
             EXPECT_TRUE(cut_for_cell(d.title_label()->text()));
             // The body lays out the start of the text, not the megabyte.
             int laid_out = 0;
             for (const auto& [block, widget] : d.body()->items()) laid_out += int(block.text.size());
             // An empty body would satisfy the upper bound below, so something has to be laid out
             // first.
             EXPECT_GT(laid_out, 0);
             // The one character above the limit is the ellipsis.
             EXPECT_LE(laid_out, tutorial_dialog::_BODY_CHARS + 1);
         }});
    out.push_back(
        {"number bet records",
         [](BigReplies& f) {
             // The reply is the same for whatever number is asked, so the window can be opened
             // again for the same number and receive the big list.
             f.serve("number_bet_records.php",
                     {{"success", true},
                      {"records", many_rows(
                                      [](int i) {
                                          return Json{{"lottery_type", "澳门"},
                                                      {"created_at", "2026-12-16 10:00:00"},
                                                      {"customer_name", "买家" + std::to_string(i)},
                                                      {"customer_type", "buyer"},
                                                      {"bet_data", "07各5"},
                                                      {"actual_amount", 5}};
                                      },
                                      {"customer_name", "bet_data"})}});
         },
         [](BigReplies& f) -> QWidget* {
             f.number_records_ = &f.keep(new NumberBetRecordsDialog(&f.anchor_, f.bets_));
             f.number_records_->open_for_number(QStringLiteral("07"), QStringLiteral("澳门"));
             return f.number_records_;
         },
         [](BigReplies& f) { f.number_records_->open_for_number(QStringLiteral("07"), QStringLiteral("澳门")); },
         [](BigReplies& f) {
             const QTableWidget* t = f.number_records_->table;
             // Column 3 holds widgets instead of items. The last row's widget is awaited, and the
             // long customer name in row 0 shows that the rows are the new ones.
             return t->rowCount() >= int(reply_bounds::ROWS_SHOWN) && t->cellWidget(t->rowCount() - 1, 3) != nullptr &&
                    t->item(0, 2)->text().startsWith(QStringLiteral("长文本"));
         },
         [](BigReplies& f) {
             const NumberBetRecordsDialog& d = *f.number_records_;
             EXPECT_EQ(d.table->rowCount(), int(reply_bounds::ROWS_SHOWN));
             // The count in the heading is that of the reply, next to a table that shows far fewer
             // rows.
             EXPECT_EQ(d._lbl_count->text().toStdString(), "共 100000 条记录");
             EXPECT_EQ(d._rest->text().toStdString(), rest_of(int(reply_bounds::ROWS_SHOWN)).toStdString());
             EXPECT_TRUE(cut_for_cell(d.table->item(0, 2)->text()));
             const auto* cell = qobject_cast<const _HtmlCell*>(d.table->cellWidget(0, 3));
             ASSERT_NE(cell, nullptr);
             // The label's text carries markup around the data, hence twice the number of
             // characters allowed for the data itself.
             EXPECT_LE(cell->label->text().size(), NumberBetRecordsDialog::CELL_DATA_CHARS * 2);
             EXPECT_EQ(plain_tool_tip::plain_of(cell->toolTip()), kMegabyteQ);
         }});
    // The reconciliation tab on a day of 100,000 buyers, suppliers and bet
    // types ("customers_data.php"), the first buyer and supplier named and
    // numbered with a megabyte, the first bet type named with one. Every bet
    // type won: the first as much as all the others together, so its share
    // of all the winnings is 50.0% (of the rows shown alone it would be 99.9%).
    auto serve_overview = [](BigReplies& f) {
        // Makes the rows of one side. The profit changes its sign from row to row, so row 1 must
        // read -57, and the bet count runs from 1 to 5, so no customer is without bets.
        auto customers = [](const std::string& stem, int first_id) {
            return many_rows(
                [&](int i) {
                    return Json{{"id", first_id + i},  {"name", stem + std::to_string(i)},
                                {"phone", "138" + std::to_string(i)}, {"bet_count", 1 + i % 5},
                                {"total_bet", 100},    {"total_win", 40},
                                {"total_rebate", 3},   {"net_profit", i % 2 ? -57 : 57}};
                },
                {"name", "phone"});
        };
        // The first type wins 99,999 and the 99,999 others win 1 each, which makes 199,998 in all
        // and half of it for the first.
        const Json types = many_rows(
            [](int i) {
                return Json{{"bet_type", "类型" + std::to_string(i)}, {"total_bet", 10}, {"total_rebate", 1},
                            {"win_count", 1}, {"total_win_amount", i == 0 ? kRows - 1 : 1}, {"house_profit", 2}};
            },
            {"bet_type"});
        // The suppliers are numbered from 1,000,001, well clear of the buyers' 1 to 100,000, so an
        // id shown in the wrong table would be noticed.
        f.serve("customers_data.php",
                {{"success", true},
                 {"summary", {{"buyer_total_bet", 123456}, {"buyer_profit", 77}, {"house_profit", 4321}}},
                 {"lottery_summary", {{"香港", {{"buyer", {{"total_bet", 654321}}}, {"house_profit", 5}}}}},
                 {"bet_type_wins", types},
                 {"buyers", customers("买家", 1)},
                 {"suppliers", customers("上家", 1000001)}});
    };
    // The tab in a window of its own on inner page `page`, its first load ended.
    auto open_reconcile = [](BigReplies& f, int page) -> QWidget* {
        QWidget& window = f.keep(new QWidget);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        f.reconcile_ = new ReconcileTab([&f](const QString& s) { f.statuses_.push_back(s); }, &window);
        layout->addWidget(f.reconcile_);
        window.resize(1280, 780);
        window.show();
        // Page 0 is already current in a new tab, and setting it again would emit no change. The
        // load is therefore started directly for the summary.
        if (page == 0)
            f.reconcile_->refresh();
        else
            f.reconcile_->inner_tabs->setCurrentIndex(page);  // a move off the summary loads
        // Both conditions are needed: nothing is loading before the first load begins either.
        EXPECT_TRUE(pump_until([&] { return f.reconcile_->_loaded_once && !f.reconcile_->_loads.loading(); }));
        return &window;
    };
    // The "另有 N 项未显示" shown under `inside`'s lists (a page behind another one included).
    auto rest_under = [](const QWidget* inside) {
        std::string out;
        for (const QLabel* l : inside->findChildren<QLabel*>())
            if (l->isVisibleTo(inside) && l->text().startsWith(QStringLiteral("另有"))) out += l->text().toStdString() + ";";
        return out;
    };
    // The 200,000 are the 100,000 buyers and the 100,000 suppliers of the reply. The date is that
    // of the moment when the table of screens is built.
    const QString day_status = QStringLiteral("对单数据已更新（") + wall_clock::today().toString(Qt::ISODate) +
                               QStringLiteral("，共 200000 位有单客户）");
    out.push_back(
        {"reconcile-customers (对单 买家数据 上家数据)", serve_overview,
         [open_reconcile](BigReplies& f) { return open_reconcile(f, 1); },
         [](BigReplies& f) { f.reconcile_->refresh(); },
         [](BigReplies& f) {
             const ReconcileTab& t = *f.reconcile_;
             if (t._loads.loading()) return false;
             // Both tables have to show the long name in their first row. The item itself may
             // still be null while a table has rows but no cells, hence the test before its text
             // is read.
             for (const QTableWidget* table : {t.buyers_table, t.suppliers_table})
                 if (table->rowCount() == 0 || !table->item(0, 1) ||
                     !table->item(0, 1)->text().startsWith(QStringLiteral("长文本")))
                     return false;
             return true;
         },
         [rest_under, day_status](BigReplies& f) {
             const ReconcileTab& t = *f.reconcile_;
             const int shown = int(reconcile_rows::CUSTOMERS_SHOWN);
             for (QTableWidget* table : {t.buyers_table, t.suppliers_table}) {
                 const bool buyers = table == t.buyers_table;
                 SCOPED_TRACE(buyers ? "buyers" : "suppliers");
                 // A day's size whole, the rest counted under the page's table.
                 EXPECT_EQ(table->rowCount(), shown);
                 // The table's parent is its own page, so the note of the other side is not found
                 // by this search.
                 EXPECT_EQ(rest_under(table->parentWidget()), rest_of(shown).toStdString() + ";");
                 // Name and phone each cut in the cell, the whole of both in its tool tip.
                 const QString cell = table->item(0, 1)->text();
                 // Name and phone share one cell, divided by a line break. Each line has to pass
                 // the cut on its own, so a long name cannot use up the space of the phone.
                 EXPECT_TRUE(cut_for_cell(cell.section(u'\n', 0, 0)));
                 EXPECT_TRUE(cut_for_cell(cell.section(u'\n', 1)));
                 EXPECT_EQ(plain_tool_tip::plain_of(table->item(0, 1)->toolTip()), kMegabyteQ + u'\n' + kMegabyteQ);
                 // Row 1 is made from i = 1: the name ends in 1 and the phone is 138 followed by
                 // 1.
                 EXPECT_EQ(table->item(1, 1)->text(), (buyers ? QStringLiteral("买家1") : QStringLiteral("上家1")) +
                                                          QStringLiteral("\n1381"));
                 EXPECT_EQ(table->item(1, 6)->text(), QStringLiteral("-57"));
                 // The last row shown has the first id of its side plus the rows before it. This
                 // shows that the first rows were kept in order and not a selection.
                 EXPECT_EQ(table->item(shown - 1, 0)->text(), QString::number((buyers ? 1 : 1000001) + shown - 1));
                 // The sheet walks the rows shown; the row opens with the whole name.
                 const Json& nav = buyers ? t._buyers_nav : t._suppliers_nav;
                 // The list that the sheet steps through is as long as the table, so stepping does
                 // not reach a customer without a row. It keeps the uncut name, since a later
                 // request or title starts from it.
                 ASSERT_EQ(nav.size(), std::size_t(shown));
                 EXPECT_EQ(nav[0]["name"], kMegabyte);
                 EXPECT_EQ(table->item(0, 0)->data(_CustomerActionDelegate::_NAME_ROLE).toString(), kMegabyteQ);
             }
             // The buttons stay in view, beside the name.
             const QTableWidget* b = t.buyers_table;
             // The right edge of column 7 must lie within the viewport.
             EXPECT_LE(b->columnViewportPosition(7) + b->columnWidth(7), b->viewport()->width());
             // The count is the reply's.
             ASSERT_FALSE(f.statuses_.empty());
             EXPECT_EQ(f.statuses_.back(), day_status);
             // The sheet opened from the first row names the customer in what its title holds, the whole in its tool tip.
             QElapsedTimer opening;
             opening.start();
             ASSERT_TRUE(testsupport::click_action(t.buyers_table, 0, _CustomerActionDelegate::Settle));
             QCoreApplication::processEvents();
             // Measured on the clock and stopped after one round of events, so the first paint of
             // the sheet is included.
             EXPECT_LT(opening.elapsed(), kLongestTurnMs);
             CustomerSettlementDialog* sheet = t._settlement_popup;
             ASSERT_NE(sheet, nullptr);
             EXPECT_LT(sheet->_lbl_title->text().size(), customer_settlement_dialog::_TITLE_NAME_CHARS + 40);
             // The title must hold the start of the name up to the limit, followed directly by the
             // ellipsis. The 40 characters above leave room for the words around it.
             EXPECT_TRUE(sheet->_lbl_title->text().contains(kMegabyteQ.left(customer_settlement_dialog::_TITLE_NAME_CHARS) +
                                                            QStringLiteral("…")));
             EXPECT_EQ(plain_tool_tip::plain_of(sheet->_lbl_title->toolTip()), kMegabyteQ);
             const QString shots = QString::fromLocal8Bit(qgetenv("TALLIMER_SCREENSHOT_DIR"));
             if (!shots.isEmpty()) {
                 QDir().mkpath(shots);
                 sheet->grab().save(shots + QStringLiteral("/big_reconcile_sheet.png"));
             }
             sheet->hide();
         }});
    out.push_back(
        {"reconcile-summary (对单 汇总数据)", serve_overview,
         [open_reconcile](BigReplies& f) { return open_reconcile(f, 0); },
         [](BigReplies& f) { f.reconcile_->refresh(); },
         [](BigReplies& f) {
             const ReconcileTab& t = *f.reconcile_;
             const QTableWidget* types = t._tbl_bet_types;
             // There must be more than one row, because a total row stands below the types. The
             // first cell is tested for null before its text is read.
             return !t._loads.loading() && types->rowCount() > 1 && types->item(0, 0) &&
                    types->item(0, 0)->text().startsWith(QStringLiteral("长文本"));
         },
         [rest_under, day_status](BigReplies& f) {
             const ReconcileTab& t = *f.reconcile_;
             const QTableWidget* types = t._tbl_bet_types;
             const int shown = int(reconcile_rows::BET_TYPES_SHOWN);
             // The first bet types and the "合计" row; the rest counted below the table.
             ASSERT_EQ(types->rowCount(), shown + 1);
             EXPECT_EQ(rest_under(t._summary_body), rest_of(shown).toStdString() + ";");
             EXPECT_TRUE(cut_for_cell(types->item(0, 0)->text(), reconcile_rows::BET_TYPE_CHARS));
             EXPECT_EQ(plain_tool_tip::plain_of(types->item(0, 0)->toolTip()), kMegabyteQ);
             EXPECT_EQ(types->item(1, 0)->text(), QStringLiteral("类型1"));
             // The share is of all the day's winnings, not of the rows shown.
             EXPECT_EQ(types->item(0, 5)->text(), QStringLiteral("50.0%"));
             EXPECT_EQ(types->item(shown, 0)->text(), QStringLiteral("合计"));
             // The total row takes the house profit of the summary. The types carry 2 each, which
             // would add up to 200,000 over the whole day, so a sum made from the rows would show.
             EXPECT_EQ(types->item(shown, 6)->text(), QStringLiteral("+4321"));
             // Every column stays in view beside the cut name.
             EXPECT_LE(types->columnViewportPosition(6) + types->columnWidth(6), types->viewport()->width());
             // A last column squeezed to nothing would also fit into the viewport, so it needs a
             // minimum width as well.
             EXPECT_GE(types->columnWidth(6), 40);
             // The totals are the reply's.
             EXPECT_EQ(t._tbl_totals->item(0, 1)->text(), QStringLiteral("123456"));
             EXPECT_EQ(t._tbl_hk->item(0, 1)->text(), QStringLiteral("654321"));
             ASSERT_FALSE(f.statuses_.empty());
             EXPECT_EQ(f.statuses_.back(), day_status);
         }});
    out.push_back(
        {"risk report (风险上报)",
         [](BigReplies& f) {
             f.serve("customers.php", {{"success", true},
                                       {"customers", many_rows(
                                                         [](int i) {
                                                             return Json{{"id", i + 1},
                                                                         {"name", "上家" + std::to_string(i)},
                                                                         {"customer_type", "supplier"}};
                                                         },
                                                         {"name"})}});
             // Every number of the grid, then the same numbers again and again.
             f.serve("customer_tm_risk.php",
                     {{"success", true},
                      {"numbers", many_rows(
                                      [](int i) {
                                          // The numbers come round every 49 rows. As 49 is a
                                          // multiple of 7, the amount of a number is the same each
                                          // time: number 1 has 100 in each of its rows.
                                          return Json{{"number", i % 49 + 1},
                                                      {"amount", 100 + i % 7},
                                                      {"risk_value", 500 - i % 11},
                                                      {"lottery_type", "澳门"}};
                                      },
                                      {"lottery_type"})},
                      {"total_amount", 1000},
                      {"teuma_odds", 47},
                      {"teuma_rebate", 3},
                      {"risk_coefficient", 0.97}});
             data_cache::cache_invalidate();  // the supplier list and the risk are cached
         },
         [](BigReplies& f) -> QWidget* {
             f.risk_report_ = &f.keep(new RiskReportDialog(&f.anchor_, f.bets_, f.customers_, [] {
                 return RiskReportDialog::Scope{std::nullopt, true};
             }));
             f.risk_report_->show_and_load();
             return f.risk_report_;
         },
         [](BigReplies& f) { f.risk_report_->show_and_load(); },
         [](BigReplies& f) {
             const RiskReportDialog& d = *f.risk_report_;
             // The suppliers and the figures are loaded separately and end in either order. The
             // cell of number 49 is the last of the grid, so its being shown stands for the grid
             // as a whole.
             return !d._loading && !d._supplier_loads.loading() && !d._risk_loads.loading() &&
                    d.combo_supplier->count() > 1 && d.combo_supplier->itemText(1).startsWith(QStringLiteral("长文本")) &&
                    d._cells.value(QStringLiteral("49"))->isVisibleTo(&d);
         },
         [](BigReplies& f) {
             const RiskReportDialog& d = *f.risk_report_;
             EXPECT_EQ(d.combo_supplier->count(), int(risk_report::SUPPLIERS_OFFERED) + 1);  // and "请选择上家"
             EXPECT_TRUE(cut_for_cell(d.combo_supplier->itemText(1)));
             EXPECT_EQ(plain_tool_tip::plain_of(d.combo_supplier->itemData(1, Qt::ToolTipRole).toString()), kMegabyteQ);
             // Entry 0 is the prompt, so the first supplier stands at 1. Its label is cut while
             // its data is still the full id.
             EXPECT_EQ(d.combo_supplier->itemData(1).toLongLong(), 1);
             EXPECT_FALSE(d._supplier_rest->isHidden());
             EXPECT_EQ(d._supplier_rest->text().toStdString(), rest_of(int(risk_report::SUPPLIERS_OFFERED)).toStdString());
             // One cell a number: the grid keeps its 7 x 7, the rows it cannot show are counted.
             int shown = 0;
             for (const _ReportCell* cell : d._cells) shown += cell->isVisibleTo(&d);
             EXPECT_EQ(shown, 49);
             EXPECT_EQ(d._grid->rowCount(), risk_report::_GRID_ROWS);
             // Counts the items of the layout itself. Cells left in it from an earlier fill would
             // show here even when they are hidden.
             EXPECT_EQ(d._grid->count(), 49);
             EXPECT_FALSE(d._grid_rest->isHidden());
             // The grid has a place for 49 of the 100,000 rows, so the note counts 99,951.
             EXPECT_EQ(d._grid_rest->text().toStdString(), rest_of(49).toStdString());
             // Number 1 comes in 2,041 rows of 100 each. The cell shows one of them; a sum over
             // the rows would read 204,100.
             EXPECT_EQ(d._cells.value(QStringLiteral("01"))->lbl_amount->text().toStdString(), "¥100");
             // An amount typed shows the supplier picker (a picture of it when pictures are asked for).
             f.risk_report_->_cells.value(QStringLiteral("07"))->input_report->setText(QStringLiteral("50"));
             EXPECT_FALSE(d.panel_submit->isHidden());
             const QString shots = QString::fromLocal8Bit(qgetenv("TALLIMER_SCREENSHOT_DIR"));
             if (!shots.isEmpty()) {
                 QDir().mkpath(shots);
                 f.risk_report_->grab().save(shots + QStringLiteral("/big_risk_picker.png"));
             }
         }});
    out.push_back(
        {"risk-report supplier search (风险上报 搜索姓名)",
         [](BigReplies& f) {
             f.serve("customers.php", {{"success", true},
                                       {"customers", many_rows(
                                                         [](int i) {
                                                             return Json{{"id", i + 1},
                                                                         {"name", "上家" + std::to_string(i)},
                                                                         {"customer_type", "supplier"}};
                                                         },
                                                         {"name"})}});
             // No figures for the grid, so the time measured in this case belongs to the suppliers
             // and their search.
             f.serve("customer_tm_risk.php", {{"success", true}, {"numbers", Json::array()}});
             data_cache::cache_invalidate();
         },
         [](BigReplies& f) -> QWidget* {
             f.risk_report_ = &f.keep(new RiskReportDialog(&f.anchor_, f.bets_, f.customers_, [] {
                 return RiskReportDialog::Scope{std::nullopt, true};
             }));
             f.risk_report_->show_and_load();
             return f.risk_report_;
         },
         // The list read again, and a search typed at once: it is made over the new list.
         [](BigReplies& f) {
             f.risk_report_->show_and_load();
             f.risk_report_->edit_supplier_search->insert(QStringLiteral("上家1"));
         },
         [](BigReplies& f) {
             const RiskReportDialog& d = *f.risk_report_;
             // The new list has to be in place with all its entries, no search may be running or
             // waiting, and the first match must be on offer. Without the size test the three
             // suppliers of the opening would do, as one of them is called 上家1 too.
             return d._suppliers && d._suppliers->choices.size() == std::size_t(kRows) && !d._supplier_loads.loading() &&
                    !d._supplier_searches.loading() && !d._supplier_searches.has_kept() && d.combo_supplier->count() > 1 &&
                    d.combo_supplier->itemText(1) == QStringLiteral("上家1");
         },
         [](BigReplies& f) {
             RiskReportDialog& d = *f.risk_report_;
             // 1, 10-19, ..., 10000-19999: 11,111 names hold "上家1"; the first offered, the rest counted.
             EXPECT_EQ(d.combo_supplier->count(), int(risk_report::SUPPLIERS_OFFERED) + 1);
             EXPECT_EQ(d._supplier_rest->text().toStdString(),
                       reply_bounds::rest_text(11111 - risk_report::SUPPLIERS_OFFERED).toStdString());
             // The last supplier of the list is found, and Enter takes it.
             d.edit_supplier_search->setText(QStringLiteral("上家99999"));
             QTest::keyClick(d.edit_supplier_search, Qt::Key_Return);
             // The names count from 0 and the ids from 1, so the supplier named 99999 has the id
             // 100,000.
             ASSERT_TRUE(pump_until([&] { return d.combo_supplier->currentData().toLongLong() == kRows; }));
             // The prompt and the one match.
             EXPECT_EQ(d.combo_supplier->count(), 2);
             // The megabyte name is found by its words, shown cut.
             d.edit_supplier_search->setText(QStringLiteral("长文本长文本"));
             // The first supplier is the only one that holds these words. Its id is awaited
             // instead of its label, because the label is cut.
             ASSERT_TRUE(pump_until([&] { return d.combo_supplier->itemData(1).toLongLong() == 1; }));
             EXPECT_TRUE(cut_for_cell(d.combo_supplier->itemText(1)));
             // Cleared: the first entries, the one chosen after them.
             d.edit_supplier_search->clear();
             // The prompt, the entries offered, and the chosen supplier, who lies beyond them.
             // Without the additional entry, clearing the search would lose the choice.
             ASSERT_TRUE(pump_until([&] { return d.combo_supplier->count() == int(risk_report::SUPPLIERS_OFFERED) + 2; }));
             EXPECT_EQ(d.combo_supplier->currentData().toLongLong(), kRows);
         }});
    out.push_back(
        {"risk monitor (号码风险监控)",
         [](BigReplies& f) {
             // Both lotteries' rows, the numbers again and again.
             auto rows = [] {
                 // The same rows serve for both lotteries, so the two panels do the same amount of
                 // work.
                 return many_rows(
                     [](int i) {
                         return Json{{"number", i % 49 + 1}, {"amount", 100 + i % 7}, {"risk_value", 500 - i % 11},
                                     {"lottery_type", "澳门"}};
                     },
                     {"lottery_type"});
             };
             // The totals given here are 1000 for each lottery and do not match the rows. The wait
             // below can thus tell a total added up from the rows from one copied from the reply.
             f.serve("customer_tm_risk.php", {{"success", true},
                                              {"macau", rows()},
                                              {"hong_kong", rows()},
                                              {"mo_total", 1000},
                                              {"hk_total", 1000},
                                              {"total_amount", 2000},
                                              {"teuma_odds", 47},
                                              {"teuma_rebate", 3},
                                              {"risk_coefficient", 0.97}});
             data_cache::cache_invalidate();
         },
         [](BigReplies& f) -> QWidget* {
             f.risk_monitor_ = &f.keep(new RiskMonitorDialog(&f.anchor_, f.bets_, [&f](const QString& s) {
                 f.statuses_.push_back(s);
             }));
             f.risk_monitor_->open_with_customer(f.customer_, QStringLiteral("甲"), false);
             return f.risk_monitor_;
         },
         // The bet-entry screen opens it again for its buyer, whose name is a megabyte.
         [](BigReplies& f) { f.risk_monitor_->open_with_customer(f.customer_, kMegabyteQ, false); },
         [](BigReplies& f) {
             const RiskMonitorDialog& d = *f.risk_monitor_;
             // The panel's total is the sum of the amounts. The three short rows give 100 + 101 +
             // 102 = 303. The big reply gives 100,000 times 100 and 299,995 from the remainders of
             // 7 (14,285 rounds of 21 and then 0 to 4), so 10,299,995.
             return !d._risk_refresh_pending() && d.btn_show_toggle->isVisible() &&
                    d.panel_mo->lbl_total->text() == QStringLiteral("总计: ¥") + QString::number(g_big ? 10299995 : 303) +
                                                         QStringLiteral(".00") &&
                    d.panel_hk->table->item(0, 0) != nullptr;
         },
         [](BigReplies& f) {
             RiskMonitorDialog& d = *f.risk_monitor_;
             // The scope button names the buyer cut, the whole in its tool tip.
             EXPECT_EQ(d.btn_show_toggle->text(), QStringLiteral("显示全部"));
             // Switched here and once more below, so the scope is back where it was before the
             // number's records are opened.
             d._toggle_show_all();
             EXPECT_LE(d.btn_show_toggle->text().size(), 16);
             EXPECT_EQ(plain_tool_tip::plain_of(d.btn_show_toggle->toolTip()), QStringLiteral("显示") + kMegabyteQ);
             EXPECT_LE(d.btn_show_toggle->width(), 200);
             d._toggle_show_all();
             // The table keeps its fixed number of rows however many the reply holds.
             EXPECT_EQ(d.panel_mo->table->rowCount(), risk_region::_TABLE_ROWS);
             // A number's records open under a title that names the buyer cut, whole in its tool tip.
             d._open_number_records(QStringLiteral("07"), QStringLiteral("澳门"));
             ASSERT_TRUE(d._number_records_popup);
             const QLabel* title = d._number_records_popup->_lbl_title;
             EXPECT_LE(title->text().size(), 80) << title->text().size();
             EXPECT_TRUE(title->text().endsWith(QStringLiteral("… 下单记录"))) << title->text().right(20).toStdString();
             EXPECT_TRUE(plain_tool_tip::plain_of(title->toolTip()).endsWith(kMegabyteQ));
             // The title is on one line, so an uncut name would stretch the window far beyond this
             // width.
             EXPECT_LT(d._number_records_popup->width(), 1000);
             const QString shots = QString::fromLocal8Bit(qgetenv("TALLIMER_SCREENSHOT_DIR"));
             // The records pop-up has started a load of its own. Letting it end keeps its request
             // apart from the refusal served below and puts its rows into the picture.
             pump_until([&] { return api_worker::live_worker_count() == 0; });
             if (!shots.isEmpty()) {
                 QDir().mkpath(shots);
                 d._number_records_popup->grab().save(shots + QStringLiteral("/big_risk_number_records.png"));
             }
             d._number_records_popup->hide();
             // A refusal whose message is a megabyte: the tip and the status line show its start.
             f.serve("customer_tm_risk.php", {{"success", false}, {"message", kMegabyte}});
             data_cache::cache_invalidate();
             // Emptied just before the refresh, so what stands in both lists afterwards belongs to
             // the refusal.
             f.tips_.tips.clear();
             f.statuses_.clear();
             d.refresh(true, true);
             // A megabyte through the tip and the status line takes seconds on a loaded machine.
             ASSERT_TRUE(pump_until([&] { return !f.tips_.tips.empty() && !d._risk_refresh_pending(); },
                                    std::chrono::seconds(60)));
             // The 20 characters leave room for the words that the tip puts before the message.
             EXPECT_LE(f.tips_.tips.back().size(), reply_bounds::CELL_CHARS + 20) << f.tips_.tips.back().size();
             ASSERT_FALSE(f.statuses_.empty());
             // The status line gets no such room: a line must fit the cell limit and its ellipsis.
             for (const QString& s : f.statuses_) EXPECT_LE(s.size(), reply_bounds::CELL_CHARS + 1);
             // The whole message is still to be had, in the tool tip of the source label.
             EXPECT_TRUE(plain_tool_tip::plain_of(d.lbl_source->toolTip()).endsWith(kMegabyteQ));
         }});
    out.push_back(
        {"customer odds pop-up",
         [](BigReplies& f) {
             // Only the type name is long. The odds and the rebate are ordinary numbers, which a
             // row has to show beside the cut name.
             f.serve("customer_odds.php",
                     {{"success", true},
                      {"bet_types", many_rows(
                                        [](int i) {
                                            return Json{{"type_name", "类型" + std::to_string(i)},
                                                        {"odds", 47},
                                                        {"rebate", 1.5}};
                                        },
                                        {"type_name"})}});
         },
         [](BigReplies& f) -> QWidget* {
             f.odds_ = &f.keep(new CustomerOddsDialog(f.customers_));
             f.odds_->open_single(f.customer_, QStringLiteral("甲"));
             return f.odds_;
         },
         [](BigReplies& f) { f.odds_->btn_refresh->click(); },
         [](BigReplies& f) {
             const CustomerOddsDialog& d = *f.odds_;
             // The pop-up fills its table in steps, so the rows do not count until _filling is
             // over.
             return !d._filling && d.isVisible() && d.table->rowCount() > 0 &&
                    d.table->item(0, 0)->text().startsWith(QStringLiteral("长文本"));
         },
         [](BigReplies& f) {
             const CustomerOddsDialog& d = *f.odds_;
             // This pop-up has a limit of its own, ODDS_ROWS_SHOWN, and not the general one for
             // rows.
             EXPECT_EQ(d.table->rowCount(), customer_odds_dialog::ODDS_ROWS_SHOWN);
             EXPECT_FALSE(d._lbl_rest->isHidden());
             EXPECT_TRUE(cut_for_cell(d.table->item(0, 0)->text()));
             EXPECT_EQ(plain_tool_tip::plain_of(d.table->item(0, 0)->toolTip()), kMegabyteQ);
             // A save sends the whole name, not the cut one.
             const Json sent = customer_odds_dialog::_collect_value_columns(d.table);
             ASSERT_FALSE(sent.empty());
             EXPECT_EQ(sent[0]["type_name"], kMegabyte);
         }});
    out.push_back(
        {"bet edit pop-up (改)", [](BigReplies& f) { serve_stored_bet(f); },
         [](BigReplies& f) -> QWidget* { return open_stored_bet(f); },
         [](BigReplies& f) { f.edit_->_on_edit(1001, QString()); },
         [](BigReplies& f) {
             const BetEditDialog* d = f.edit_->_edit_popup.data();
             return d && d->isVisible() && d->_preview_table->rowCount() > 0 &&
                    plain_tool_tip::plain_of(d->_preview_table->item(0, 2)->toolTip()).startsWith(QStringLiteral("长文本")) &&
                    d->_customer_combo->count() > kRows;
         },
         [](BigReplies& f) {
             BetEditDialog& d = *f.edit_->_edit_popup;
             // 100,000 lines of 10 make 1,000,000.00, so the summary covers the lines that the
             // table leaves out.
             EXPECT_TRUE(d._summary->text().startsWith(QStringLiteral("共处理 100000 条下单记录，总计金额：¥1000000.00"))) << d._summary->text().toStdString();
             EXPECT_EQ(d._preview_table->rowCount(), int(reply_bounds::ROWS_SHOWN));
             EXPECT_TRUE(d._rest_note->isVisible());
             EXPECT_EQ(d._rest_note->text().toStdString(), rest_of(int(reply_bounds::ROWS_SHOWN)).toStdString());
             EXPECT_TRUE(cut_for_cell(d._preview_table->item(0, 2)->text()));
             EXPECT_EQ(plain_tool_tip::plain_of(d._preview_table->item(0, 2)->toolTip()), kMegabyteQ);
             // Every customer can be chosen, under a label cut to what the box shows.
             QComboBox* box = d._customer_combo;
             // One entry stands before the customers, so a customer's index equals the id: index 1
             // is customer 1 and index 100,000 is customer 100,000.
             EXPECT_EQ(box->count(), kRows + 1);
             // The customer of the stored bet is preselected, found by the id that came with the
             // raw text.
             EXPECT_EQ(box->currentData().toLongLong(), 5);
             EXPECT_EQ(box->itemData(kRows).toLongLong(), kRows);
             // The 10 characters leave room for the type that is put before the name, as the tool
             // tip below shows it.
             EXPECT_LE(box->itemText(1).size(), reply_bounds::CELL_CHARS + 10);
             EXPECT_EQ(plain_tool_tip::plain_of(box->itemData(1, Qt::ToolTipRole).toString()),
                       QStringLiteral("[买家] ") + kMegabyteQ);
             // The list of a hundred thousand opens at once.
             TurnMeter popup;
             box->showPopup();
             QCoreApplication::processEvents();
             box->hidePopup();
             popup.mark();
             EXPECT_LT(popup.longest_cpu_ms, kLongestTurnMs);
             EXPECT_LT(popup.longest_wall_ms, kLongestWallTurnMs);
             // The text box holds what it can show; a save sends the whole text.
             EXPECT_LE(d._content->toPlainText().size(), reply_bounds::TEXT_CHARS + 1);
             EXPECT_TRUE(kMegabyteQ.startsWith(d._content->toPlainText().chopped(1)));
             EXPECT_TRUE(d._content->isReadOnly());
             EXPECT_TRUE(d._text_note->isVisible());
             // The form gives the text it was opened with, not the content of the box.
             EXPECT_EQ(d.get_form_data().content, kMegabyteQ);
             // What a save sends is collected at once and holds the odds of every line.
             TurnMeter collect;
             // Gathered for 100,000 lines although the table holds only the first of them, so the
             // odds cannot be read from the rows alone.
             const auto odds = d._collect_detail_odds();
             collect.mark();
             EXPECT_LT(collect.longest_cpu_ms, kLongestTurnMs);
             EXPECT_LT(collect.longest_wall_ms, kLongestWallTurnMs);
             ASSERT_TRUE(odds);
             const Json all = odds->joined();
             ASSERT_EQ(all.size(), std::size_t(kRows));
             EXPECT_EQ(all[0], (Json{{"id", 1}, {"odds", 40.0}}));
             // The last line shows that the order is kept: 99,999 % 7 is 4, so its odds are 44.
             EXPECT_EQ(all[kRows - 1], (Json{{"id", kRows}, {"odds", 40.0 + (kRows - 1) % 7}}));
         }});
    out.push_back(
        {"bet-edit re-parse (typing)",
         [](BigReplies& f) {
             // A short bet; the parse of the typed text answers the big list.
             const bool big = g_big;
             // Switched off while the stored bet is served, so the pop-up opens on three lines,
             // and then put back. many_rows below must see the real setting, as it builds the
             // reply to the parse.
             g_big = false;
             serve_stored_bet(f);
             g_big = big;
             f.server_.reply("POST", "parse_bet.php",
                             testdouble::Reply::json({{"success", true},
                                                      {"parsed_data", many_rows(
                                                                          [](int i) {
                                                                              // A parsed line has neither an id nor odds. Both
                                                                              // have to come from the stored lines, which the
                                                                              // checks follow up.
                                                                              return Json{{"lottery_type", "香港"},
                                                                                          {"bet_type", "特码"},
                                                                                          {"bet_data", std::to_string(i % 49 + 1)},
                                                                                          {"amount", 10},
                                                                                          {"count", 1},
                                                                                          {"total", 10}};
                                                                          },
                                                                          {"bet_data"})}}));
         },
         [](BigReplies& f) -> QWidget* { return open_stored_bet(f); },
         [](BigReplies& f) { f.edit_->_edit_popup->_content->setPlainText(QStringLiteral("香港 特码 1-49 各10")); },
         [](BigReplies& f) {
             const BetEditDialog* d = f.edit_->_edit_popup.data();
             return d && !d->_parsing && d->_preview_table->rowCount() > 0 &&
                    plain_tool_tip::plain_of(d->_preview_table->item(0, 2)->toolTip()).startsWith(QStringLiteral("长文本"));
         },
         [](BigReplies& f) {
             BetEditDialog& d = *f.edit_->_edit_popup;
             EXPECT_TRUE(d._summary->text().startsWith(QStringLiteral("共处理 100000 条下单记录，总计金额：¥1000000.00")))
                 << d._summary->text().toStdString();
             EXPECT_EQ(d._preview_table->rowCount(), int(reply_bounds::ROWS_SHOWN));
             EXPECT_EQ(d._rest_note->text().toStdString(), rest_of(int(reply_bounds::ROWS_SHOWN)).toStdString());
             EXPECT_TRUE(cut_for_cell(d._preview_table->item(0, 2)->text()));
             EXPECT_EQ(plain_tool_tip::plain_of(d._preview_table->item(0, 2)->toolTip()), kMegabyteQ);
             // The odds of the three stored lines went over to the first equal parsed lines.
             const auto odds = d._collect_detail_odds();
             ASSERT_TRUE(odds);
             const Json all = odds->joined();
             ASSERT_EQ(all.size(), std::size_t(kRows));
             // The first parsed line is the megabyte and equals none of the stored ones. The
             // second has the number 2 like the second stored line, so it takes over that line's
             // odds of 41. The id stays null because the line is new.
             EXPECT_EQ(all[1], (Json{{"id", nullptr}, {"odds", 41.0}}));
             // Number 1 appears here for the first time, at index 49 (49 % 49 + 1), because index
             // 0 was overwritten by the megabyte. It takes the 40 of the first stored line.
             EXPECT_EQ(all[49], (Json{{"id", nullptr}, {"odds", 40.0}}));
             // This number does not meet a stored line that is still free, so the odds stay null.
             EXPECT_EQ(all[kRows - 1], (Json{{"id", nullptr}, {"odds", nullptr}}));
         }});
    out.push_back(
        {"bet-entry-buyers (下单 buyer list)",
         [](BigReplies& f) {
             f.serve("customers.php",
                     {{"success", true},
                      {"customers", many_rows(
                                        [](int i) {
                                            // Name and phone of the first buyer are both long,
                                            // which makes its tool tip longer than a megabyte. The
                                            // checks therefore ask how it starts and not what it
                                            // equals.
                                            return Json{{"id", i + 1},
                                                        {"name", "买家" + std::to_string(i)},
                                                        {"phone", "138"},
                                                        {"customer_type", "buyer"}};
                                        },
                                        {"name", "phone"})}});
         },
         open_bet_tab,
         [](BigReplies& f) {
             // The buyers' list is cached, so it is dropped before the refresh, which would
             // otherwise be able to show the three of the opening.
             data_cache::cache_invalidate();
             f.bet_tab_->refresh_customers(true, {});
         },
         [](BigReplies& f) {
             const BetTab& t = *f.bet_tab_;
             return t.customer_list->count() > 0 &&
                    plain_tool_tip::plain_of(t.customer_list->item(0)->toolTip()).startsWith(QStringLiteral("长文本")) &&
                    t._customer_name_map()->size() >= std::size_t(kRows);
         },
         [](BigReplies& f) {
             BetTab& t = *f.bet_tab_;
             EXPECT_EQ(t.customer_list->count(), int(reply_bounds::ROWS_SHOWN));
             EXPECT_TRUE(t._customer_rest->isVisible());
             EXPECT_EQ(t._customer_rest->text().toStdString(), rest_of(int(reply_bounds::ROWS_SHOWN)).toStdString());
             EXPECT_TRUE(cut_for_cell(t.customer_list->item(0)->text()));
             EXPECT_TRUE(plain_tool_tip::plain_of(t.customer_list->item(0)->toolTip()).startsWith(kMegabyteQ));
             // The first buyer is chosen whole: the header shows a cut of the name, the order takes all of it.
             EXPECT_EQ(t.selected_customer_id, 1);
             EXPECT_EQ(t.selected_customer_name, kMegabyteQ);
             // The badge sits in the header, so its text is held to a few characters and does not
             // depend on the length of the name.
             EXPECT_LE(t.label_customer_badge->text().size(), 40);
             EXPECT_EQ(plain_tool_tip::plain_of(t.label_customer_badge->toolTip()), kMegabyteQ);
             // Every buyer is in the parse's index, the last one too.
             const auto last = t._find_customer_by_name(QStringLiteral("买家99999"));
             ASSERT_TRUE(last.has_value());
             // 买家99999 comes from the last row, whose id is 100,000. It is found although the list
             // does not show it.
             EXPECT_EQ((*last)["id"], kRows);
         }});
    out.push_back(
        {"bet-entry-recent (下单 recent bets)",
         [](BigReplies& f) {
             f.serve("bets_list.php",
                     {{"success", true},
                      {"bets", many_rows(
                                   [](int i) {
                                       // Customer, lottery and text are long at once, which fills
                                       // three neighbouring columns of the first row.
                                       return Json{{"id", i + 1},
                                                   {"customer_id", 1},
                                                   {"customer_name", "买家"},
                                                   {"customer_type", "buyer"},
                                                   {"lottery_type", "澳门"},
                                                   {"raw_content", "1-2各5"},
                                                   {"total_amount", 10},
                                                   {"created_at", wall_clock::today_text().toStdString() + " 10:00:00"}};
                                   },
                                   {"customer_name", "lottery_type", "raw_content"})}});
         },
         open_bet_tab,
         [](BigReplies& f) { f.bet_tab_->refresh_recent_bets(true, true, false, {}); },
         [](BigReplies& f) {
             const QTableWidget* t = f.bet_tab_->table_recent;
             // Column 3 is read through its tool tip, with contains and not startsWith, since the
             // tip may put a hint before the text.
             return t->rowCount() > 0 && t->item(0, 3) &&
                    plain_tool_tip::plain_of(t->item(0, 3)->toolTip()).contains(QStringLiteral("长文本"));
         },
         [](BigReplies& f) {
             const QTableWidget* t = f.bet_tab_->table_recent;
             // The recent bets are a short list by design, with a row limit of their own.
             EXPECT_EQ(t->rowCount(), bet_tab::RECENT_MAX_ROWS);
             for (const int col : {1, 2, 3}) {
                 SCOPED_TRACE(col);
                 EXPECT_TRUE(cut_for_cell(t->item(0, col)->text())) << t->item(0, col)->text().size();
                 EXPECT_TRUE(plain_tool_tip::plain_of(t->item(0, col)->toolTip()).contains(kMegabyteQ));
             }
             // What an edit or a copy takes is the whole text.
             EXPECT_EQ(f.bet_tab_->_recent_bets[0]["raw_content"], kMegabyte);
         }});
    out.push_back(
        {"win-detail pop-up (下单中奖详情) of a customer",
         [](BigReplies& f) {
             f.serve("customer_detail.php",
                     {{"success", true},
                      {"data", {{"bets", many_rows(
                                             [](int i) {
                                                 // Odd rows win 470 and even rows lose their stake,
                                                 // so rows 1 and 2 give the checks one of each kind.
                                                 return Json{{"created_at", "2026-12-16 10:00:00"},
                                                             {"lottery_type", "澳门"},
                                                             {"bet_type", "特码"},
                                                             {"bet_data", std::to_string(i % 49 + 1)},
                                                             {"bet_amount", 10},
                                                             {"single_bet_amount", 10},
                                                             {"odds_used", 47},
                                                             {"rebate_used", 1.5},
                                                             {"win_amount", i % 2 ? 470 : 0},
                                                             {"rebate_amount", 0.15},
                                                             {"net_profit", i % 2 ? 460 : -10},
                                                             {"win_info", i % 2 ? "特码中" : ""}};
                                             },
                                             {"created_at", "lottery_type", "bet_data", "win_info"})}}}});
         },
         [](BigReplies& f) -> QWidget* {
             f.win_detail_ = &f.keep(new CustomerDetailDialog(nullptr, {}, &f.anchor_));
             f.win_detail_->open_for_customer(5, QStringLiteral("买家5"), QStringLiteral("2026-12-16"));
             EXPECT_TRUE(pump_until([&] { return f.win_detail_->_table->rowCount() == 3; }));
             return f.win_detail_;
         },
         // The reconciliation tab's "详情" again for the same customer.
         [](BigReplies& f) { f.win_detail_->open_for_customer(5, QStringLiteral("买家5"), QStringLiteral("2026-12-16")); },
         [](BigReplies& f) {
             const CustomerDetailDialog& d = *f.win_detail_;
             // The dialog stays open between the two loads, so the end of the load and the long
             // text in the first row are both needed to know the new rows.
             return !d._loads.loading() && d._table->rowCount() > 0 && d._table->item(0, 3) &&
                    d._table->item(0, 3)->text().startsWith(QStringLiteral("长文本"));
         },
         [](BigReplies& f) {
             const CustomerDetailDialog& d = *f.win_detail_;
             const QTableWidget* t = d._table;
             // A customer's day of bets stands whole; beyond it the rest is counted.
             ASSERT_EQ(t->rowCount(), int(customer_detail_dialog::ROWS_SHOWN));
             EXPECT_TRUE(d._rest_note->isVisible());
             EXPECT_EQ(d._rest_note->text().toStdString(),
                       rest_of(int(customer_detail_dialog::ROWS_SHOWN)).toStdString());
             // These are the four columns whose texts are a megabyte in the first row: time,
             // lottery, data and the win's text.
             for (const int col : {0, 1, 3, 12}) {
                 SCOPED_TRACE(col);
                 EXPECT_TRUE(cut_for_cell(t->item(0, col)->text())) << t->item(0, col)->text().size();
                 EXPECT_EQ(plain_tool_tip::plain_of(t->item(0, col)->toolTip()), kMegabyteQ);
             }
             // The rows after the first show as before: texts whole, figures and colours as the server gave them.
             EXPECT_EQ(t->item(1, 3)->text(), QStringLiteral("2"));
             // The data column has its tool tip even for a text that fits, whereas the lottery
             // column two checks below has none in that case.
             EXPECT_EQ(plain_tool_tip::plain_of(t->item(1, 3)->toolTip()), QStringLiteral("2"));
             EXPECT_EQ(t->item(1, 12)->text(), QStringLiteral("特码中"));
             EXPECT_EQ(t->item(1, 1)->toolTip(), QString());
             EXPECT_EQ(t->item(1, 8)->text(), QStringLiteral("¥470.00"));
             // A win gets a plus sign and the green colour. The figure is the 460 of the reply and
             // is not worked out from the stake.
             EXPECT_EQ(t->item(1, 10)->text(), QStringLiteral("+460"));
             EXPECT_EQ(t->item(1, 10)->foreground().color().name(), QStringLiteral("#16a34a"));
             EXPECT_EQ(t->item(2, 11)->text(), QStringLiteral("未中"));
             EXPECT_EQ(t->item(2, 11)->foreground().color().name(), QStringLiteral("#6b7280"));
             const int last = t->rowCount() - 1;
             // The last row shown still carries the number of its own index, so the rows were
             // neither shifted nor mixed.
             EXPECT_EQ(t->item(last, 3)->text(), QString::number(last % 49 + 1));
             // Opened for another customer it starts empty, the note gone.
             f.serve("customer_detail.php", {{"success", true}, {"data", {{"bets", Json::array()}}}});
             f.win_detail_->open_for_customer(6, QStringLiteral("买家6"), QStringLiteral("2026-12-16"));
             // Read right after the call, before its reply can have been handled. The old
             // customer's bets have to go at once and not when the new ones arrive.
             EXPECT_EQ(f.win_detail_->_table->rowCount(), 0);
             EXPECT_TRUE(f.win_detail_->_rest_note->isHidden());
         }});
    out.push_back(
        {"customer's bets (下单记录) of a day",
         [](BigReplies& f) {
             f.serve("customer_bets.php",
                     {{"success", true},
                      {"customer_id", 7},
                      {"bet_count", g_big ? kRows : 3},
                      {"total_amount", 1234567.5},
                      {"bets", many_rows(
                                   [](int i) {
                                       // The raw text ends in a digit from 1 to 9 that follows the
                                       // index, so row 1 reads "1-2各2".
                                       return Json{{"id", i + 1},
                                                   {"lottery_type", "澳门"},
                                                   {"raw_content", "1-2各" + std::to_string(i % 9 + 1)},
                                                   {"total_amount", 10},
                                                   {"created_at", "2026-12-16 10:00:00"}};
                                   },
                                   {"lottery_type", "raw_content", "created_at"})}});
         },
         [](BigReplies& f) -> QWidget* {
             f.customer_bets_ = &f.keep(new CustomerBetsDialog(f.customers_, f.bets_, {}, &f.anchor_));
             f.customer_bets_->open_for_customer(7, QStringLiteral("张三"), QStringLiteral("2026-12-16"));
             EXPECT_TRUE(pump_until([&] { return f.customer_bets_->table->rowCount() == 3; }));
             return f.customer_bets_;
         },
         // The customers tab's "查看下单" hands over the whole name.
         [](BigReplies& f) { f.customer_bets_->open_for_customer(7, kMegabyteQ, QStringLiteral("2026-12-16")); },
         [](BigReplies& f) {
             const CustomerBetsDialog& d = *f.customer_bets_;
             const QTableWidget* t = d.table;
             // _loads is tested first because it may be null. The widget in the last row shows
             // that the page is complete.
             return d._loads && !d._loads->loading() && t->rowCount() > 0 && t->item(0, 2) &&
                    plain_tool_tip::plain_of(t->item(0, 2)->toolTip()).startsWith(QStringLiteral("长文本")) &&
                    t->cellWidget(t->rowCount() - 1, 5) != nullptr;
         },
         [](BigReplies& f) {
             const CustomerBetsDialog& d = *f.customer_bets_;
             const QTableWidget* t = d.table;
             // The page asked for, the rest behind the pager.
             ASSERT_EQ(t->rowCount(), table_pager_bar::LIST_PAGE_SIZE);
             // The count and sum are the whole day's, as the server gave them.
             EXPECT_TRUE(d._lbl_title->text().endsWith(QStringLiteral("（共100000条，¥1234567.50）")))
                 << d._lbl_title->text().right(40).toStdString();
             for (const int col : {1, 2, 4}) {
                 SCOPED_TRACE(col);
                 EXPECT_TRUE(cut_for_cell(t->item(0, col)->text())) << t->item(0, col)->text().size();
                 EXPECT_EQ(plain_tool_tip::plain_of(t->item(0, col)->toolTip()), kMegabyteQ);
             }
             EXPECT_EQ(t->item(1, 2)->text(), QStringLiteral("1-2各2"));
             // The first column counts down from the day's number of bets: row 0 has 100,000 and
             // row 1 has 99,999. It is not the id, which is 2 in this row.
             EXPECT_EQ(t->item(1, 0)->text(), QString::number(kRows - 1));
             // The title names the customer in what fits beside the date and the pager, the whole in its tool tip.
             EXPECT_LT(d._lbl_title->text().size(), 1000);
             EXPECT_EQ(plain_tool_tip::plain_of(d._lbl_title->toolTip()), kMegabyteQ);
         }});
    out.push_back(
        {"bet-entry-preview (下单 parse preview)",
         [](BigReplies& f) {
             // The reply holds two lists of equal length: the lines as text for the preview and
             // the same bets as data for a submit.
             Json parsed = Json::array();
             Json lines = Json::array();
             const int n = g_big ? kRows : 3;
             for (int i = 0; i < n; ++i) {
                 lines.push_back("澳门 " + std::to_string(i) + "各5");
                 parsed.push_back({{"lottery_type", "澳门"}, {"bet_type", "特码"}, {"bet_data", std::to_string(i)},
                                   {"amount", 5}, {"count", 1}, {"total", 5}, {"odds", 47}});
             }
             // Only the line for the preview becomes long. The data behind it stays ordinary,
             // since it is the display that is put to the test.
             if (g_big) lines[0] = kMegabyte;
             f.server_.reply("POST", "parse_bet.php",
                             testdouble::Reply::json(Json{{"success", true},
                                                          {"formatted_results", lines},
                                                          {"error_segments", Json::array()},
                                                          {"parsed_data", parsed},
                                                          {"total_amount", 5.0 * n}}));
         },
         [](BigReplies& f) -> QWidget* {
             // The lists of the cases before are short again: one buyer, whose megabyte name heads the preview.
             f.serve("customers.php", {{"success", true}, {"customers", Json::array({{{"id", 1}, {"name", kMegabyte}}})}});
             f.serve("bets_list.php", {{"success", true}, {"bets", Json::array()}});
             data_cache::cache_invalidate();
             QWidget* w = open_bet_tab(f);
             f.bet_tab_->content_text->setPlainText(QStringLiteral("01各5"));
             // Three parsed entries mean that the short parse has ended, so its timer and its
             // request do not reach into the measured part.
             EXPECT_TRUE(pump_until([&] { return f.bet_tab_->parsed_data.size() == 3; }));
             return w;
         },
         [](BigReplies& f) { f.bet_tab_->content_text->setPlainText(QStringLiteral("02各5")); },
         [](BigReplies& f) { return f.bet_tab_->parsed_data.size() == std::size_t(kRows) && !f.bet_tab_->_bet_content_parsing; },
         [](BigReplies& f) {
             const BetTab& t = *f.bet_tab_;
             const QString shown = t.preview_text->toPlainText();
             EXPECT_TRUE(shown.contains(rest_of(bet_preview_html::PREVIEW_LINES))) << shown.right(200).toStdString();
             // Forty characters for each ordinary line, one line cut at its own limit, and 2000
             // for the header and the totals.
             EXPECT_LE(shown.size(), bet_preview_html::PREVIEW_LINES * 40 + bet_preview_html::PREVIEW_LINE_CHARS + 2000);
             // The header names the buyer in what its cell shows.
             EXPECT_TRUE(shown.contains(kMegabyteQ.left(bet_preview_html::PREVIEW_NAME_CHARS) + QStringLiteral("…")));
             // What a submit sends is every line.
             EXPECT_EQ(t.parsed_data.size(), std::size_t(kRows));
         }});
    out.push_back(
        {"configuration tab (系统配置) switched to",
         [](BigReplies& f) {
             // 鼠 with a megabyte and 100,000 own and default keywords.
             const auto words = keyword_words;
             f.config_model_.set_global(Json{{"zodiac", {{"zodiac_keywords", {{"鼠", words("默认")}}}}}});
             f.config_model_.with_tenant("DEMO01", [&](auto& t) {
                 // 牛 has own words and no defaults, next to 鼠 with both. It serves below to show
                 // that a short list is saved unchanged.
                 t.layer = Json{{"zodiac", {{"zodiac_keywords", {{"鼠", words("自")}, {"牛", {"牛牛"}}}}}}};
                 t.zodiac = testdouble::FakeSystemConfigModel::zodiac_for_year(2025);
                 t.zodiac_mapping_ready = true;
             });
             // The switch reads the record from the cache.
             system_config_cache::_clear();
             ASSERT_NE(system_config_cache::load_system_config(true), nullptr);
         },
         [](BigReplies& f) -> QWidget* {
             f.config_ = std::make_unique<SystemConfigTab>([](const QString&) {});
             f.config_->resize(1280, 780);
             f.config_->show();
             // The tab is shown before it is activated, in the order in which the main window
             // switches to it.
             f.config_->on_tab_activated();
             return f.config_.get();
         },
         // As the first switch to the tab: nothing loaded, the record in the cache.
         [](BigReplies& f) {
             // Without this the tab would take itself for loaded and the activation would not
             // apply the new record.
             f.config_->_loaded = false;
             f.config_->on_tab_activated();
         },
         [](BigReplies& f) {
             const SystemConfigTab& t = *f.config_;
             const KeywordChipEditor* rat = t._zodiac_kw_edits.value(QStringLiteral("鼠"));
             // The page may count as applied from the opening, so the long text in the first chip
             // decides.
             return t._applied_panels.count(QStringLiteral("zodiac")) && !t._applying && rat->_chip_count() > 0 &&
                    rat->_chip_text(0).startsWith(QStringLiteral("长文本"));
         },
         [](BigReplies& f) {
             SystemConfigTab& t = *f.config_;
             KeywordChipEditor* rat = t._zodiac_kw_edits.value(QStringLiteral("鼠"));
             // The chips show the first keywords, the first one cut, and count the rest.
             EXPECT_EQ(rat->_chip_count(), keyword_chip_editor::_CHIPS_SHOWN);
             EXPECT_TRUE(cut_for_cell(rat->_chip_text(0)));
             EXPECT_EQ(rat->_compact_body->rest(), std::size_t(kRows - keyword_chip_editor::_CHIPS_SHOWN));
             // The note of the remaining words needs a place of its own in the editor, not just a
             // number behind it.
             EXPECT_FALSE(rat->_compact_body->rest_rect().isEmpty());
             // The grey line of the defaults: the first words, the first cut, the rest counted.
             const system_config_tab::_GlobalKeywordsHint* hint = t._zodiac_kw_global_hints.value(QStringLiteral("鼠"));
             EXPECT_TRUE(hint->isVisible());
             EXPECT_LT(hint->text().size(), system_config_tab::_HINT_CHARS + 400);
             EXPECT_TRUE(hint->text().contains(rest_of(int(reply_bounds::ROWS_SHOWN)))) << hint->text().right(60).toStdString();
             EXPECT_TRUE(plain_tool_tip::plain_of(hint->toolTip()).startsWith(kMegabyteQ));
             // Entries are still checked against every default word.
             EXPECT_TRUE(rat->_in_reserved(QStringLiteral("默认99999")));
             // What a save sends is the whole list, the megabyte whole.
             ASSERT_EQ(system_config_tab::zodiac_order().front(), QStringLiteral("鼠"));
             const Json sent = t._collect_zodiac_keywords();
             // The editor shows a few chips but returns 100,000 words, so a save after looking at
             // the page does not shorten the list.
             ASSERT_EQ(sent["zodiac_keywords"][0].size(), std::size_t(kRows));
             EXPECT_EQ(sent["zodiac_keywords"][0][0], kMegabyte);
             EXPECT_EQ(sent["zodiac_keywords"][1], Json::array({"牛牛"}));
         }});
    out.push_back(
        {"records tab (记录) and the selected bet's lines",
         [](BigReplies& f) {
             serve_bet_list(f);
             serve_bet_lines(f);
         },
         [](BigReplies& f) -> QWidget* {
             QWidget& window = f.keep(new QWidget);
             f.records_ = new BetsTab([](const QString&) {}, &window);
             auto* layout = new QVBoxLayout(&window);
             layout->setContentsMargins(0, 0, 0, 0);
             layout->addWidget(f.records_);
             window.resize(1280, 780);
             window.show();
             EXPECT_TRUE(pump_until([&] { return f.records_->bets_table->rowCount() == 3; }));
             // A row is selected while the list is short. The reload then has to bring back both
             // the list and the lines of this bet, which is the heavier case.
             f.records_->bets_table->selectRow(0);
             EXPECT_TRUE(pump_until([&] { return f.records_->detail_table->rowCount() == 3; }));
             return &window;
         },
         // The list again, the selected bet kept: its lines are loaded again.
         [](BigReplies& f) { f.records_->refresh(true); },
         [](BigReplies& f) {
             const BetsTab& t = *f.records_;
             const int rows = t.bets_table->rowCount();
             return !t._list_loads.loading() && !t._detail_loads.loading() && t.detail_table->rowCount() > 0 &&
                    plain_tool_tip::plain_of(t.detail_table->item(0, 1)->toolTip()).startsWith(QStringLiteral("长文本")) &&
                    rows > 3 && t.bets_table->cellWidget(rows - 1, BetsTab::_COL_ACTION) != nullptr;
         },
         [](BigReplies& f) {
             const BetsTab& t = *f.records_;
             // A page holds the rows it asked for.
             EXPECT_EQ(t.bets_table->rowCount(), table_pager_bar::LIST_PAGE_SIZE);
             // The selection is held by the bet and not by the row: the current row has to belong
             // to bet 1 after the list was replaced.
             EXPECT_EQ(t._bet_id_at_row(t.bets_table->currentRow()), 1);
             for (const int col : {BetsTab::_COL_CUSTOMER, BetsTab::_COL_LOTTERY}) {
                 SCOPED_TRACE(col);
                 EXPECT_TRUE(cut_for_cell(t.bets_table->item(0, col)->text()));
                 EXPECT_TRUE(plain_tool_tip::plain_of(t.bets_table->item(0, col)->toolTip()).contains(kMegabyteQ));
             }
             // The first lines, the rest counted under them, the long text cut with the whole in its tool tip.
             EXPECT_EQ(t.detail_table->rowCount(), int(reply_bounds::ROWS_SHOWN));
             EXPECT_TRUE(t._detail_rest->isVisible());
             EXPECT_EQ(t._detail_rest->text().toStdString(), rest_of(int(reply_bounds::ROWS_SHOWN)).toStdString());
             EXPECT_TRUE(cut_for_cell(t.detail_table->item(0, 1)->text()));
             EXPECT_EQ(plain_tool_tip::plain_of(t.detail_table->item(0, 1)->toolTip()), kMegabyteQ);
             // The second line is number 2 and short, so it is shown unchanged.
             EXPECT_EQ(t.detail_table->item(1, 1)->text(), QStringLiteral("2"));
             // The bet's text shows its start; an edit takes the whole.
             EXPECT_LE(t.raw_text->toPlainText().size(), bets_tab::RAW_TEXT_CHARS + 1);
             EXPECT_TRUE(kMegabyteQ.startsWith(t.raw_text->toPlainText().chopped(1)));
             // The cached row is what an edit starts from, so it has to hold the text uncut.
             EXPECT_EQ(t._bets_cache[0]["raw_content"], kMegabyte);
         }});
    out.push_back(
        {"detail pop-up (详) of a bet", [](BigReplies& f) { serve_bet_lines(f); },
         [](BigReplies& f) -> QWidget* {
             open_bet_tab(f);
             // The pop-up is opened for bet 1001 and stays open, so the reload below has to fill a
             // visible window for another bet.
             f.bet_tab_->_view_recent_detail(1001);
             EXPECT_TRUE(pump_until([&] { return f.bet_tab_->_detail_popup && f.bet_tab_->_detail_popup->isVisible(); }));
             return f.bet_tab_->_detail_popup.data();
         },
         // Another bet's "详" while the pop-up shows.
         [](BigReplies& f) { f.bet_tab_->_view_recent_detail(1002); },
         [](BigReplies& f) {
             const auto* d = static_cast<const BetDetailDialog*>(f.bet_tab_->_detail_popup.data());
             // The id is compared as well, because the window shows the lines of bet 1001 until it
             // takes on bet 1002.
             return d->isVisible() && d->bet_id() == 1002 && d->_table->rowCount() > 0 && d->_table->item(0, 2) &&
                    plain_tool_tip::plain_of(d->_table->item(0, 2)->toolTip()).startsWith(QStringLiteral("长文本"));
         },
         [](BigReplies& f) {
             const auto& d = *static_cast<const BetDetailDialog*>(f.bet_tab_->_detail_popup.data());
             EXPECT_EQ(d._table->rowCount(), int(reply_bounds::ROWS_SHOWN));
             EXPECT_TRUE(d._rest_note->isVisible());
             EXPECT_EQ(d._rest_note->text().toStdString(), rest_of(int(reply_bounds::ROWS_SHOWN)).toStdString());
             EXPECT_TRUE(cut_for_cell(d._table->item(0, 2)->text()));
             EXPECT_EQ(plain_tool_tip::plain_of(d._table->item(0, 2)->toolTip()), kMegabyteQ);
             EXPECT_EQ(d._table->item(1, 2)->text(), QStringLiteral("2"));
         }});
    out.push_back(
        {"today's orders (当天订单) of a customer", [](BigReplies& f) { serve_bet_list(f); },
         [](BigReplies& f) -> QWidget* {
             f.today_ = &f.keep(new UndoBetDialog(&f.anchor_));
             f.today_->open_for_customer(1, QStringLiteral("买家"), f.bets_);
             f.today_->show_centered(&f.anchor_);
             EXPECT_TRUE(pump_until([&] { return f.today_->table->rowCount() == 3; }));
             return f.today_;
         },
         // The bet-entry tab's customer is chosen with its whole name.
         [](BigReplies& f) { f.today_->sync_selected_customer(1, kMegabyteQ, QStringLiteral("buyer")); },
         [](BigReplies& f) {
             const UndoBetDialog& d = *f.today_;
             const QTableWidget* t = d.table;
             // _loads may be null, so it is tested before it is asked. The content cell is tested
             // for null as well, because rows can exist before their items.
             return d._loads && !d._loads->loading() && t->rowCount() > 0 && t->item(0, UndoBetDialog::_COL_CONTENT) &&
                    t->item(0, UndoBetDialog::_COL_CONTENT)->text().startsWith(QStringLiteral("长文本")) &&
                    t->cellWidget(t->rowCount() - 1, UndoBetDialog::_COL_ACTION) != nullptr;
         },
         [](BigReplies& f) {
             UndoBetDialog& d = *f.today_;
             EXPECT_EQ(d.table->rowCount(), int(reply_bounds::ROWS_SHOWN));
             EXPECT_TRUE(d._rest->isVisible());
             EXPECT_EQ(d._rest->text().toStdString(), rest_of(int(reply_bounds::ROWS_SHOWN)).toStdString());
             for (const int col : {UndoBetDialog::_COL_LOTTERY, UndoBetDialog::_COL_CONTENT}) {
                 SCOPED_TRACE(col);
                 EXPECT_TRUE(cut_for_cell(d.table->item(0, col)->text())) << d.table->item(0, col)->text().size();
                 EXPECT_TRUE(plain_tool_tip::plain_of(d.table->item(0, col)->toolTip()).contains(kMegabyteQ));
             }
             // The title names the customer in what fits beside the pager, the whole in its tool tip.
             EXPECT_LT(d._title->text().size(), 1000);
             // The title is bounded in pixels and not just in characters, since the characters of
             // this name are wide. The 400 are for the words beside the name.
             EXPECT_LE(d._title->sizeHint().width(), undo_bet_dialog::_TITLE_NAME_PX + 400);
             EXPECT_EQ(plain_tool_tip::plain_of(d._title->toolTip()), kMegabyteQ);
             // An edit from the row takes the whole text.
             QSignalSpy edits(&d, &UndoBetDialog::edit_clicked);
             d._on_row_double_click(0, UndoBetDialog::_COL_CONTENT);
             // Asserted before the arguments of the first signal are read.
             ASSERT_EQ(edits.count(), 1);
             // The second argument of the signal is the bet's text, handed over uncut.
             EXPECT_EQ(edits.at(0).at(1).toString(), kMegabyteQ);
         }});
    out.push_back(
        {"customer edit (编辑客户) of a huge name",
         // The name comes whole from the customer list's row.
         [](BigReplies&) {},
         [](BigReplies& f) -> QWidget* {
             // Opened first for a normal name, so the reload has to turn an editable field into a
             // read-only one.
             f.edit_customer_ = &f.keep(new EditCustomerDialog(&f.anchor_));
             f.edit_customer_->open_for_customer(7, QStringLiteral("甲"), QStringLiteral("138"), QStringLiteral("buyer"));
             return f.edit_customer_;
         },
         [](BigReplies& f) {
             // The same customer again, now with the long name. No request is involved, so the
             // time measured is that of the dialog alone.
             f.edit_customer_->open_for_customer(7, kMegabyteQ, QStringLiteral("138"), QStringLiteral("buyer"));
         },
         [](BigReplies& f) { return f.edit_customer_->isVisible() && f.edit_customer_->edit_name->text().startsWith(QStringLiteral("长文本")); },
         [](BigReplies& f) {
             EditCustomerDialog& d = *f.edit_customer_;
             // Shown cut and read-only, said so; the phone stays editable.
             EXPECT_TRUE(cut_for_cell(d.edit_name->text(), edit_customer_dialog::FIELD_CHARS));
             EXPECT_TRUE(d.edit_name->isReadOnly());
             EXPECT_FALSE(d.edit_phone->isReadOnly());
             EXPECT_TRUE(d._cut_note->isVisible());
             // The note names the field and the full length, 349,527 characters.
             EXPECT_EQ(d._cut_note->text(),
                       edit_customer_dialog::cut_note(QStringLiteral("姓名"), std::size_t(kMegabyteQ.size())));
             // What a save hands over is the whole name, with the phone as edited.
             QSignalSpy saved(&d, &EditCustomerDialog::submitted);
             // The spaces around the number are there to be removed: the signal below has to carry
             // 139.
             d.edit_phone->setText(QStringLiteral(" 139 "));
             QElapsedTimer save;
             save.start();
             QTest::mouseClick(d.btn_save, Qt::LeftButton);
             // Taken on the clock around the click, so it covers what the save does before it
             // hands the name over.
             EXPECT_LT(save.elapsed(), kLongestTurnMs);
             ASSERT_EQ(saved.count(), 1);
             // The name field was read-only and shows a part, so the signal has to take the name
             // from what the dialog was opened with.
             EXPECT_EQ(saved.at(0).at(1).toString(), kMegabyteQ);
             EXPECT_EQ(saved.at(0).at(2).toString(), QStringLiteral("139"));
             // A normal name opened after it is editable again.
             d.open_for_customer(8, QStringLiteral("乙"), QString(), QStringLiteral("buyer"));
             // The dialog is reused for one customer after another, so the read-only state and the
             // note must not stay behind.
             EXPECT_FALSE(d.edit_name->isReadOnly());
             EXPECT_TRUE(d._cut_note->isHidden());
         }});
    // One entry for each page with a keyword table. The functions are the same and differ only by
    // the key.
    for (const char* page : {"attributes_config", "bet_types", "combo_attributes_config"}) out.push_back(config_table_screen(page));
    out.push_back(
        {"customers tab lists (客户管理)",
         [](BigReplies& f) {
             // The reply does not separate buyers from suppliers, so both panels receive the same
             // 100,000 customers and are filled side by side.
             f.serve("customers.php", {{"success", true},
                                       {"customers", many_rows(
                                                         [](int i) {
                                                             return Json{{"id", i + 1},
                                                                         {"name", "客户" + std::to_string(i + 1)},
                                                                         {"phone", "138" + std::to_string(i + 1)},
                                                                         {"created_at", "2026-12-16 10:00:00"}};
                                                         },
                                                         {"name", "phone"})}});
         },
         [](BigReplies& f) -> QWidget* {
             QWidget& window = f.keep(new QWidget);
             auto* layout = new QVBoxLayout(&window);
             layout->setContentsMargins(0, 0, 0, 0);
             f.customers_tab_ = new CustomersTab([&f](const QString& s) { f.statuses_.push_back(s); }, &window);
             layout->addWidget(f.customers_tab_);
             window.resize(1280, 780);
             window.show();
             return &window;
         },
         [](BigReplies& f) { f.customers_tab_->refresh(true, true); },
         [](BigReplies& f) {
             for (const _CustomerListPanel* p : {f.customers_tab_->panel_buyer, f.customers_tab_->panel_supplier}) {
                 const QTableWidget* t = p->table;
                 // The action cell of the first row is tested as well as the name, because the
                 // cells with widgets are separate from the items.
                 if (p->_loads.loading() || t->rowCount() == 0 || !t->cellWidget(0, _CustomerListPanel::_COL_ACTION) ||
                     !t->item(0, _CustomerListPanel::_COL_NAME)->text().startsWith(QStringLiteral("长文本")))
                     return false;
             }
             return true;
         },
         [](BigReplies& f) {
             using customer_list_panel::ROWS_SHOWN;
             for (const _CustomerListPanel* p : {f.customers_tab_->panel_buyer, f.customers_tab_->panel_supplier}) {
                 const QTableWidget* t = p->table;
                 EXPECT_EQ(t->rowCount(), int(ROWS_SHOWN));
                 EXPECT_EQ(p->_rest->text().toStdString(), rest_of(int(ROWS_SHOWN)).toStdString());
                 EXPECT_TRUE(cut_for_cell(t->item(0, _CustomerListPanel::_COL_NAME)->text()));
                 EXPECT_TRUE(cut_for_cell(t->item(0, _CustomerListPanel::_COL_PHONE)->text()));
                 // The tip may hold more than the name, so only its start is compared.
                 EXPECT_TRUE(plain_tool_tip::plain_of(t->item(0, _CustomerListPanel::_COL_NAME)->toolTip())
                                 .startsWith(QStringLiteral("长文本长文本")));
                 EXPECT_EQ(t->item(1, _CustomerListPanel::_COL_NAME)->text(), QStringLiteral("客户2"));
             }
             // Only the panel in front is visible. The note of the other one has been compared by
             // its text above.
             EXPECT_TRUE(f.customers_tab_->panel_buyer->_rest->isVisible());
             ASSERT_FALSE(f.statuses_.empty());
             EXPECT_EQ(f.statuses_.back(), QStringLiteral("买家共 100000 人"));
             // A customer past the rows shown is found by the search, on a worker.
             _CustomerListPanel* buyers = f.customers_tab_->panel_buyer;
             TurnMeter turns;
             QTimer tick;
             tick.setInterval(1);
             QObject::connect(&tick, &QTimer::timeout, [&] { turns.mark(); });
             tick.start();
             turns.restart();
             buyers->edit_search->setText(QStringLiteral("客户99999"));
             // Covers the work done in setText itself, before the event loop runs again. A search
             // over all the names on this thread would show here.
             turns.mark();
             EXPECT_TRUE(pump_until([&] { return buyers->table->rowCount() == 1; }));
             turns.mark();
             EXPECT_LT(turns.longest_cpu_ms, kLongestTurnMs);
             ASSERT_EQ(buyers->table->rowCount(), 1);
             // The names count from i + 1, so this is the last but one of the list. 客户100000 does
             // not contain it.
             EXPECT_EQ(buyers->table->item(0, _CustomerListPanel::_COL_NAME)->text(), QStringLiteral("客户99999"));
             EXPECT_FALSE(buyers->_rest->isVisible());
             // The status line still gives the full number and adds the number found.
             EXPECT_EQ(f.statuses_.back(), QStringLiteral("买家共 100000 人，搜索到 1 人"));
         }});
    return out;
}

// Hovering a cell or a label whose tool tip holds a megabyte: the tip shows
// its start and says how long the whole is, in a turn of bounded length (a
// megabyte laid out whole took seconds); a short tip shows as it is. Each
// place as Qt delivers the hover: a tool tip event to the widget or to the
// view's viewport, through the application's filters.
TEST_F(BigReplies, HoveringAMegabyteToolTipShowsItsStartInABoundedTurn) {
    // The leading tag makes Qt take the text for rich text, which it lays out with line breaks, so
    // the costlier way of showing it is tried as well.
    const QString wrapped_megabyte = QStringLiteral("<b>") + kMegabyteQ;  // taken as rich text: wrapped
    struct HoverCase {
        const char* where;
        QString text;
        // Sets up the place with `text` as its tool tip; returns the widget the hover goes to and where.
        std::function<std::pair<QWidget*, QPoint>(const QString& text)> place;
        // What the place shows after the hover (the system tool tip unless the place shows its own).
        std::function<QString()> shown;
        // The order tables' hint says "双击编辑" first.
        bool edit_hint = false;
    };
    QTableWidget table(3, 2);
    table.resize(400, 200);
    QLabel label(QStringLiteral("甲"));
    QListWidget list;
    // The empty string stands for no tip at all. Without the visibility test a text left from the
    // last tip could be taken for a new one.
    auto system_tip = [] { return QToolTip::isVisible() ? QToolTip::text() : QString(); };
    // A tip shows in the turn of its hover, not at the end of an effect.
    QApplication::setEffectEnabled(Qt::UI_AnimateTooltip, false);
    QApplication::setEffectEnabled(Qt::UI_FadeTooltip, false);
    auto cell_of = [&](const QString& text) -> std::pair<QWidget*, QPoint> {
        // The table takes the item over and deletes the one that stood in the cell before, so
        // placing a second text does not pile up items.
        auto* item = new QTableWidgetItem(QStringLiteral("甲"));
        plain_tool_tip::set(item, text);
        table.setItem(1, 1, item);
        table.show();
        return {table.viewport(), table.visualItemRect(item).center()};
    };
    auto label_of = [&](const QString& text) -> std::pair<QWidget*, QPoint> {
        plain_tool_tip::set(&label, text);
        label.show();
        return {&label, QPoint(2, 2)};
    };
    auto entry_of = [&](const QString& text) -> std::pair<QWidget*, QPoint> {
        // Cleared first, which deletes the earlier entry, so the hover has a single entry to meet.
        list.clear();
        auto* item = new QListWidgetItem(QStringLiteral("甲"), &list);
        plain_tool_tip::set(item, text);
        list.show();
        return {list.viewport(), list.visualItemRect(item).center()};
    };
    // The recent bets' own hint label (the order tables show their tips in it).
    BetTab* tab = nullptr;
    auto recent_of = [&](const QString& text) -> std::pair<QWidget*, QPoint> {
        // The tab is built at its first use and kept for the second text, as opening it is the
        // expensive part of this case.
        if (!tab) {
            f_open_bet_tab_for_hover(*this);
            tab = bet_tab_;
        }
        // The row is put in directly, without a request. The text is the bet's raw content, which
        // becomes the tool tip of column 3.
        tab->_sync_recent_table(Json::array({Json{{"id", 7},
                                                  {"customer_name", "甲"},
                                                  {"lottery_type", "澳门"},
                                                  {"raw_content", text.toStdString()},
                                                  {"created_at", "2026-12-16 10:00:00"}}}));
        return {tab->table_recent->viewport(), tab->table_recent->visualItemRect(tab->table_recent->item(0, 3)).center()};
    };
    auto recent_hint = [&] {
        // The hint label belongs to a controller among the table's children. As long as it is not
        // there or not visible, the answer is an empty string, the same as for the system tip.
        auto* hints = tab->table_recent->findChild<EditRowHintController*>();
        return hints && hints->_hint && hints->_hint->isVisible() ? hints->_hint->text() : QString();
    };
    const std::vector<HoverCase> cases = {
        {"table cell", kMegabyteQ, cell_of, system_tip},
        {"table cell, text taken as markup", wrapped_megabyte, cell_of, system_tip},
        {"label", kMegabyteQ, label_of, system_tip},
        {"list entry", kMegabyteQ, entry_of, system_tip},
        {"recent bets' hint", kMegabyteQ, recent_of, recent_hint, true},
    };
    // The number counts the characters of the whole tip: 349,527 for the plain text, 3 more with
    // the leading tag, and 5 more where the edit hint and its line break come first.
    const QString ending = QStringLiteral("\n……（未完，全文共 %1 字）");
    for (const HoverCase& c : cases) {
        SCOPED_TRACE(c.where);
        for (const bool big : {false, true}) {
            // The tip of the case before is closed, so it cannot be read as the result of this
            // one.
            QToolTip::hideText();
            // The short text holds a tag on purpose. It has to appear letter by letter, which
            // shows that texts from data are not taken for markup.
            const QString text = big ? c.text : QStringLiteral("短的 <i>提示</i>");
            const auto [widget, at] = c.place(text);
            drain();
            // A window shown just now is still being activated, which hides any tip.
            pump_for(std::chrono::milliseconds(50));
            // Built with the position in the widget and the matching one on the screen, and sent
            // straight to the widget, so the test does not have to wait for the delay of a real
            // hover.
            QHelpEvent hover(QEvent::ToolTip, at, widget->mapToGlobal(at));
            const auto t0 = Clock::now();
            QCoreApplication::sendEvent(widget, &hover);
            QCoreApplication::processEvents();  // and its first paint
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            // Brought back to plain text before it is compared, so that the marks that make Qt
            // wrap or escape a text do not count.
            const QString shown = plain_tool_tip::plain_of(c.shown());
            std::printf("[ hover    ] %s, %s: %.1f ms\n", c.where, big ? "a megabyte" : "short", ms);
            if (!big) {
                EXPECT_EQ(shown.toStdString(), ((c.edit_hint ? QStringLiteral("双击编辑\n") : QString()) + text).toStdString());
                // A short tip has been compared whole, so the limits below apply to the long one
                // only.
                continue;
            }
            EXPECT_LT(ms, kLongestTurnMs);
            const QString whole = (c.edit_hint ? QStringLiteral("双击编辑\n") : QString()) + text;
            // Asserted, because the next line takes the ending off by its length.
            ASSERT_TRUE(shown.endsWith(ending.arg(whole.size()))) << shown.right(40).toStdString();
            const QString start = shown.chopped(ending.arg(whole.size()).size());
            // The part before the ending has exactly the permitted length, so the tip is neither
            // shorter than it could be nor longer.
            EXPECT_EQ(start.size(), plain_tool_tip::SHOWN_CHARS);
            EXPECT_TRUE(whole.startsWith(start));
        }
    }
    // What the cell keeps is the whole: a copy or a check reads all of it.
    EXPECT_EQ(plain_tool_tip::plain_of(table.item(1, 1)->toolTip()), wrapped_megabyte);
    QToolTip::hideText();
}

// One case a screen, so that each runs as a test of its own (in parallel,
// named in a failure) over the one table.
class BigRepliesScreen : public BigReplies, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(BigRepliesScreen, ShowsABoundedPartAndKeepsAnswering) {
    const QString shots = QString::fromLocal8Bit(qgetenv("TALLIMER_SCREENSHOT_DIR"));
    // The table is kept for the whole case, since `s` below refers into it.
    const std::vector<BigScreen> table = screens();
    // Asserted before the table is indexed. The parameters were made from the size at
    // registration, and the table has been built again since.
    ASSERT_LT(GetParam(), table.size());
    {
        const BigScreen& s = table[GetParam()];
        SCOPED_TRACE(s.name);
        // Opened on a short list first: what showing the window costs is not the reply's.
        g_big = false;
        // The opening is served before the window is made, because many screens start to load as
        // soon as they open.
        s.serve(*this);
        QWidget* window = s.open(*this);
        ASSERT_TRUE(pump_until([&] { return window->isVisible(); }));
        // Lets the rest of the opening run out, so none of it falls into the first measured turn.
        drain();
        g_big = true;
        // Served again after g_big has changed. The setting alone does nothing, as the reply set
        // before still holds the three rows.
        s.serve(*this);
        TurnMeter turns;
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] { turns.mark(); });
        tick.start();
        // The meter was constructed before the timer was set up, so the start is moved to the
        // moment before the reload.
        turns.restart();
        s.reload(*this);
        // The work that reload does before it returns is a turn of its own and is recorded here,
        // before the first tick can come.
        turns.mark();
        // The result is kept and asserted only after the timer has been stopped. The workers have
        // to be done too, so none of them delivers into the picture or the checks.
        const bool stood = pump_until([&] { return s.standing(*this) && api_worker::live_worker_count() == 0; },
                                      std::chrono::seconds(120));
        // The turn that put the last rows in place ends the wait before the next tick could measure it.
        turns.mark();
        // The window repaints what it shows, on a turn of its own.
        QImage picture;
        turns.restart();
        // Taken from a timer of zero, so the window paints inside the event loop. The window is
        // the timer's context, so the call is dropped should the window go first.
        QTimer::singleShot(0, window, [&] { picture = window->grab().toImage(); });
        pump_until([&] { return !picture.isNull(); });
        // Closes the gap opened by the restart above, so the repaint is held to the same limits as
        // the filling.
        turns.mark();
        tick.stop();
        // Asserted before the times are compared, because the measurements of a screen that did
        // not get its rows would say nothing.
        ASSERT_TRUE(stood);
        EXPECT_LT(turns.longest_cpu_ms, kLongestTurnMs);
        EXPECT_LT(turns.longest_wall_ms, kLongestWallTurnMs);
        // Printed for a passing case too, so that a screen growing slower can be seen before it
        // reaches the limit.
        std::printf("[ turns    ] %s: longest GUI turn %.1f ms of the GUI thread's time, %.1f ms on the clock\n", s.name,
                    turns.longest_cpu_ms, turns.longest_wall_ms);
        EXPECT_FALSE(picture.isNull());
        // Runs after the measurement, so the checks may click, search and load without touching
        // the times. Some of them change the window, which is why the picture was taken before.
        s.check(*this);
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            // The file takes the first word of the name, up to the first space: "feedback-thread"
            // gives big_feedback-thread.png.
            picture.save(shots + QStringLiteral("/big_") + QString::fromUtf8(s.name).section(u' ', 0, 0) +
                         QStringLiteral(".png"));
        }
        // Hidden and drained at the end, so that events still waiting are handled while the
        // fixture's members exist.
        window->hide();
        drain();
    }
}

// "03_supplier_records", from the screen's name (its ASCII words) and place.
std::string screen_case_name(const ::testing::TestParamInfo<std::size_t>& info) {
    // The index is written with two digits, so that names sort in the order of the table:
    // 00_feedback_list, 04_feedback_thread.
    std::string name = info.index < 10 ? "0" + std::to_string(info.index) : std::to_string(info.index);
    // Set at the start, so the first word is joined to the number with an underscore.
    bool gap = true;
    for (const char c : std::string(screens()[info.param].name)) {
        // Only ASCII letters and digits pass, since a test name may not hold other characters. The
        // bytes of the Chinese words fall outside these ranges and act as a gap.
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // An underscore is written when a word begins and not when one ends. Several separators in
        // a row therefore give one underscore, and a name that ends in Chinese text gets none at
        // its end.
        if (word && gap) name += '_';
        if (word) name += c;
        gap = !word;
    }
    return name;
}

// screens() is called here while the program starts, only for its size, so a new entry in the
// table becomes a test without a change at this place.
INSTANTIATE_TEST_SUITE_P(EveryScreen, BigRepliesScreen, ::testing::Range<std::size_t>(0, screens().size()),
                         screen_case_name);

}  // namespace
