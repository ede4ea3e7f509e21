// Every screen's load against replies that cannot be read (a list that is a
// record, ids that are words, numbers that are "abc" or markup, a row without
// its key field): the load fails with the screen's failure text, the rows
// shown before stay, nothing unreadable is saved or mirrored, and the status
// line says the load failed (never what the load before it did).
#include "tests/ui/test_customer_fixture.h"

#include "ui/tabs/customers/customer_bets_dialog.h"
#include "ui/tabs/customers/customer_detail_dialog.h"
#include "ui/tabs/customers/customer_list_panel.h"
#include "ui/tabs/customers/customer_odds_dialog.h"
#include "ui/tabs/customers/customers_tab.h"
#include "ui/tabs/customers/default_customer_odds_dialog.h"
#include "ui/tabs/bet_popups/bet_edit_dialog.h"
#include "ui/tabs/reconcile/reconcile_tab.h"
#include "ui/tabs/records/bets_tab.h"
#include "ui/tabs/results/results_tab.h"
#include "ui/tabs/results/settlement_numbers_input.h"
#include "ui/tabs/risk/risk_monitor_dialog.h"
#include "ui/tabs/risk/risk_region_panel.h"
#include "ui/tabs/sysconfig/config_scroll_page.h"
#include "ui/tabs/sysconfig/system_config_tab.h"
#include "ui/widgets/keyword_chip_editor.h"
#include "services/system_config_cache.h"

#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <QDoubleSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace testsupport;

namespace {

using Json = nlohmann::ordered_json;

// The ways in which a readable reply is spoiled. The test tries each one on each screen, and
// rewritten() answers nullopt where a reply has no place for it.
enum class Shape { ListAsRecord, IdAsText, NumberAsText, NumberAsMarkup, KeyFieldMissing, TextAsList, IdNotAboveZero };

// Gives the words for the failure trace. The switch has no default, so a compiler that warns about
// unhandled enum values points here when a shape is added.
const char* shape_name(Shape s) {
    switch (s) {
        case Shape::ListAsRecord: return "list as a record";
        case Shape::IdAsText: return "id as a word";
        case Shape::NumberAsText: return "number as abc";
        case Shape::NumberAsMarkup: return "number as markup";
        case Shape::IdNotAboveZero: return "id -1 (a local temporary id)";
        case Shape::KeyFieldMissing: return "key field missing";
        case Shape::TextAsList: return "text as a list";
    }
    return "?";
}

// Flattens the chosen columns row by row into one list, so two states of a table compare with ==.
// Two rows with columns 0, 1 and 3 give six texts.
QStringList table_texts(const QTableWidget* t, std::initializer_list<int> cols) {
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r)
        for (int c : cols) {
            // A cell edited through a spin box has its value in the cell widget and not in an
            // item, so the widget is asked first.
            if (auto* box = qobject_cast<QDoubleSpinBox*>(t->cellWidget(r, c))) {
                out << box->text();
                continue;
            }
            const QTableWidgetItem* it = t->item(r, c);
            // A marker stands for a missing item, so a lost cell differs from an empty one and the
            // texts after it keep their places.
            out << (it ? it->text() : QStringLiteral("<none>"));
        }
    return out;
}

// Declared ahead because the two types need each other: the callbacks below take the fixture, and
// the fixture's reply_with takes a ScreenLoad.
class UnreadableReplies;

// One screen's load: where its rows sit in the reply and how the screen is
// driven and read.
struct ScreenLoad {
    // screen_loads() fills these fields with designated initialisers, which C++ accepts only in
    // declaration order. A field that is moved or inserted has to match the order used there.
    const char* name;
    std::string endpoint;  // the GET whose reply is rewritten
    // Spoiling touches the first row, so the second stays readable. In many replies the second row
    // gives its id or amount as numeric text, which must be accepted and so marks the line between
    // text and unreadable.
    Json good;             // a readable reply with two rows
    // Returns a reference into the reply it is given, so that assigning to the result changes that
    // reply. The lambdas therefore spell out their return type; a deduced one would return a copy.
    std::function<Json&(Json&)> rows_of;
    const char* id_key;      // nullptr: the rows carry no id
    const char* number_key;  // nullptr: the rows carry no number
    const char* key_field;   // nullptr: no field is required
    std::function<void(UnreadableReplies&)> open;    // first load (readable)
    std::function<void(UnreadableReplies&)> reload;  // the same load again
    // Read after the good load and again after the bad one. It must list what the user sees in a
    // fixed order and give at least one text after a good load.
    std::function<QStringList(UnreadableReplies&)> shown;
    // Tries to save after a failed load; true when anything was sent.
    std::function<bool(UnreadableReplies&)> save_after_failure;
    // The offline copy of what was read, when the load keeps one.
    std::function<std::string(UnreadableReplies&)> mirrored = {};
    // The screen leaves out a row it cannot read (and shows the rest) instead of failing.
    bool skips_rows = false;
    // The tips are recorded as title, bar, text; this is the part ahead of the bar.
    QString failure_title = QStringLiteral("加载失败");
    // Where the screen says its load failed, when in the screen itself (none: in a tip).
    std::function<QString(UnreadableReplies&)> failure_said = {};
    // Shapes of a reply that is no list of rows (nullopt: the shape does not apply).
    std::function<std::optional<Json>(const Json& good, Shape)> rewrite = {};
    // A text of the rows shown as it is (a list there would be shown as JSON).
    const char* text_key = nullptr;
    // What the status line says after a failed load (nullptr: no status line).
    const char* failure_status = nullptr;
    // Ids must be above 0 (0 and below are the local store's temporary ids).
    bool ids_above_zero = false;
};

// Builds the spoiled reply from a copy, so load.good can be sent again for the next shape. nullopt
// means that the shape does not apply and the round is skipped.
std::optional<Json> rewritten(const ScreenLoad& load, Shape shape) {
    // An entry's own rewrite takes over completely: rows_of and the key fields are not looked at
    // for it.
    if (load.rewrite) return load.rewrite(load.good, shape);
    Json reply = load.good;
    Json& rows = load.rows_of(reply);
    switch (shape) {
        // Turns [a, b] into {"rows": [a, b]}. All the data is still there and only the kind of
        // value is wrong, so a reader that takes any container would not notice.
        case Shape::ListAsRecord: rows = Json{{"rows", rows}}; return reply;
        case Shape::IdAsText:
            if (!load.id_key) return std::nullopt;
            // A word and not numeric text, since an id such as "8" is readable.
            rows[0][load.id_key] = "第一";
            return reply;
        case Shape::NumberAsText:
        case Shape::NumberAsMarkup: {
            if (!load.number_key) return std::nullopt;
            // The markup has a proper number inside, so a reader that picked out the digits would
            // show 30 instead of failing.
            const char* bad = shape == Shape::NumberAsText ? "abc" : "<b>30</b>";
            // A key that ends at its first character marks a reply whose rows are bare numbers;
            // the row itself is replaced then, as there is no field to write to.
            if (*load.number_key == '\0')
                rows[0] = bad;  // a list of numbers
            else
                rows[0][load.number_key] = bad;
            return reply;
        }
        case Shape::IdNotAboveZero:
            if (!load.ids_above_zero) return std::nullopt;
            // -1 is a well-formed number, so only the rule about the range can reject it. An entry
            // that sets ids_above_zero must also name its id_key.
            rows[0][load.id_key] = -1;
            return reply;
        case Shape::KeyFieldMissing:
            if (!load.key_field) return std::nullopt;
            // The field is removed altogether, not set to null, so the reader meets a row that
            // never had it.
            rows[0].erase(load.key_field);
            return reply;
        case Shape::TextAsList:
            if (!load.text_key) return std::nullopt;
            // The list holds the very text that belongs here, so a reader that unwraps or prints
            // it would seem to work.
            rows[0][load.text_key] = Json::array({"1-2各5"});
            return reply;
    }
    return std::nullopt;
}

// Holds whichever screen the current entry drives. The using declarations make the base fixture's
// members public, because the callbacks in screen_loads() are not members and could not reach them
// otherwise.
class UnreadableReplies : public CustomerScreensTest {
public:
    using CustomerScreensTest::bets_;
    using CustomerScreensTest::customers_;
    using CustomerScreensTest::drain;
    using CustomerScreensTest::keep;
    using CustomerScreensTest::open_store;
    using CustomerScreensTest::server_;
    using CustomerScreensTest::status_fn;
    // Runs between rounds as well as at the end of the test, so it must leave the fixture ready
    // for another SetUp and must work when no screen was opened.
    void TearDown() override {
        // The tab goes before its window. It is owned here and is also a child of the window, and
        // deleting it first takes it off the window's child list, so it is not deleted twice.
        tab_.reset();
        results_.reset();
        // Deletes the screens that live in the window as its children. The plain pointers to them
        // dangle from here on and are cleared next.
        window_.reset();
        reconcile_ = nullptr;
        records_ = nullptr;
        // The test saves its risk monitor picture whenever this pointer is set, so it must be null
        // in the rounds of other screens.
        risk_ = nullptr;
        config_ = nullptr;
        // The resident configuration belongs to the process and not to the screen, so without this
        // the next round would start with the record of the last one.
        system_config_cache::_clear();
        CustomerScreensTest::TearDown();
    }
    // Replaces the answer of this one endpoint; replies set for other endpoints stay as they are.
    void reply_with(const ScreenLoad& load, const Json& reply) { server_.reply("GET", load.endpoint, testdouble::Reply::json(reply)); }
    // Counts POSTs only, so the loads themselves, which are GETs, do not look like a save.
    std::size_t posts_to(const std::string& endpoint) const { return requests_to(endpoint, "POST"); }

    // Seeded when the fixture object is built, not in SetUp, so both ids stay the same through all
    // rounds of the test.
    long long a_ = model_.seed("甲");
    long long b_ = model_.seed("乙");
    CustomerOddsDialog* odds_ = nullptr;
    DefaultCustomerOddsDialog* defaults_ = nullptr;
    CustomerBetsDialog* bets_dialog_ = nullptr;
    CustomerDetailDialog* detail_ = nullptr;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<CustomersTab> tab_;
    std::unique_ptr<ResultsTab> results_;
    ReconcileTab* reconcile_ = nullptr;
    BetsTab* records_ = nullptr;
    RiskMonitorDialog* risk_ = nullptr;
    SystemConfigTab* config_ = nullptr;
};

// Shared by the two loads that live on the results tab. A tab that is already open is kept, and
// TearDown drops it between rounds.
void open_results(UnreadableReplies& f) {
    if (f.results_) return;
    f.results_ = std::make_unique<ResultsTab>(f.status_fn());
    f.results_->resize(1000, 640);
    f.results_->show();
}

// One text per number box, empty boxes included, so the list has entries even when nothing has
// been filled in.
QStringList boxes(UnreadableReplies& f) {
    QStringList out;
    for (QLineEdit* e : f.results_->_numbers_input->_all_edits()) out << e->text();
    return out;
}

// The bet edit pop-up of the customer's bets: whether it is up, its text and
// whether its save can be pressed.
QStringList edit_popup(CustomerBetsDialog* d) {
    BetEditDialog* p = d ? d->_edit_popup() : nullptr;
    // A hidden pop-up counts as none. The single marker cannot be mistaken for an open pop-up,
    // which gives two texts.
    if (!p || !p->isVisible()) return {QStringLiteral("<no pop-up>")};
    // The state of the save button is compared too, so a failed reload that disabled or enabled it
    // would show.
    return {p->_content->toPlainText(), p->_btn_save->isEnabled() ? QStringLiteral("save on") : QStringLiteral("save off")};
}

// Presses the edit button of the first row, found by its text among the buttons in column 5. The
// table must have its first row filled by then, since the cell widget is used without a check.
void press_edit(CustomerBetsDialog* d) {
    for (QPushButton* b : d->table->cellWidget(0, 5)->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("改")) QTest::mouseClick(b, Qt::LeftButton);
}

// The second bet has its id and amount as text, "32" and "10.5", and both must be read as numbers.
// The totals agree with the rows: 10 + 10.5 = 20.5 for 2 bets.
Json bets_reply() {
    return {{"success", true},
            {"bets", Json::array({{{"id", 31}, {"raw_content", "1-2各5"}, {"lottery_type", "澳门"}, {"total_amount", 10},
                                   {"created_at", "2026-12-16 09:00:00"}},
                                  {{"id", "32"}, {"raw_content", "3-4各5"}, {"lottery_type", "香港"},
                                   {"total_amount", "10.5"}, {"created_at", "2026-12-16 09:01:00"}}})},
            {"bet_count", 2},
            {"total_amount", 20.5}};
}

// Serves both odds screens; one has its odds spoiled, the other its rebate. The second row has
// odds as text and no default_rebate, and is still readable.
Json odds_reply() {
    return Json{{"success", true},
                {"bet_types", Json::array({{{"type_name", "特码"}, {"odds", 47}, {"rebate", 1}, {"default_rebate", 3}},
                                           {{"type_name", "平码"}, {"odds", "7.5"}, {"rebate", 2}}})}};
}

// The configuration record: two default attribute rows with the tenant's words.
Json config_reply() {
    const Json rows = Json::array({{{"category", "波色"}, {"name", "红"}, {"keywords", Json::array({"红波"})}},
                                   {{"category", "单双"}, {"name", "单"}, {"keywords", Json::array({"单数"})}}});
    // The tenant's layer names the same category and name pairs as the global one with other
    // keywords, so the two layers can be matched row by row.
    const Json tenant = Json::array({{{"category", "波色"}, {"name", "红"}, {"keywords", Json::array({"红色"})}},
                                     {{"category", "单双"}, {"name", "单"}, {"keywords", Json::array({"单码"})}}});
    // The zodiac numbers mix the text "05" with the number 17; both forms belong to a readable
    // record.
    return {{"success", true},
            {"data",
             {{"keyword_layers",
               {{"global", {{"attributes", {{"rows", rows}}}}}, {"tenant", {{"attributes", {{"rows", tenant}}}}}}},
              {"zodiac", {{"lottery_attribute_year", 2026}, {"zodiac_numbers", {{"鼠", Json::array({"05", 17})}}}}}}}};
}

// Waits for the configuration's load and the fill of the page shown.
void settle_config(UnreadableReplies& f) {
    // Waits for both flags, because the rows are filled in after the reply has arrived. A timeout
    // leaves only this helper, and the caller goes on with a recorded failure.
    ASSERT_TRUE(pump_until([&] { return !f.config_->_loading && !f.config_->_applying; }));
}

// One entry per load under test. The callbacks capture nothing and get the fixture as an argument,
// since the screens they drive are rebuilt for each round.
std::vector<ScreenLoad> screen_loads() {
    std::vector<ScreenLoad> out;
    out.push_back({
        .name = "customer odds",
        .endpoint = "customer_odds.php",
        .good = odds_reply(),
        .rows_of = [](Json& r) -> Json& { return r["bet_types"]; },
        .id_key = nullptr,
        .number_key = "odds",
        .key_field = "type_name",
        .open =
            [](UnreadableReplies& f) {
                // The new dialog is handed to the fixture, which returns a reference to it; odds_
                // is only a way to reach it from the other callbacks.
                f.odds_ = &f.keep(new CustomerOddsDialog(f.customers_));
                f.odds_->open_single(f.a_, QStringLiteral("甲"));
            },
        .reload = [](UnreadableReplies& f) { QTest::mouseClick(f.odds_->btn_refresh, Qt::LeftButton); },
        .shown = [](UnreadableReplies& f) { return table_texts(f.odds_->table, {0, 1, 3}); },
        .save_after_failure =
            [](UnreadableReplies& f) {
                // Another customer whose odds cannot be read: nothing of the table may go out under them.
                f.odds_->open_single(f.b_, QStringLiteral("乙"));
                // The load for the second customer has to fail before the save is pressed. The
                // endpoint still gives the spoiled reply set for this round.
                f.drain();
                QTest::mouseClick(f.odds_->btn_save, Qt::LeftButton);
                f.drain();
                // Counts from the start of the round, where the recorded requests were cleared, so
                // a save sent at any step shows here.
                return f.posts_to("customer_odds.php") != 0;
            },
    });
    out.push_back({
        .name = "default odds",
        .endpoint = "default_customer_odds.php",
        .good = odds_reply(),
        .rows_of = [](Json& r) -> Json& { return r["bet_types"]; },
        .id_key = nullptr,
        .number_key = "rebate",
        .key_field = "type_name",
        .open =
            [](UnreadableReplies& f) {
                f.defaults_ = &f.keep(new DefaultCustomerOddsDialog(f.customers_));
                f.defaults_->open_dialog();
            },
        .reload = [](UnreadableReplies& f) { QTest::mouseClick(f.defaults_->btn_refresh, Qt::LeftButton); },
        .shown = [](UnreadableReplies& f) { return table_texts(f.defaults_->table, {0, 1, 2}); },
        .save_after_failure =
            [](UnreadableReplies& f) {
                // A first opening that cannot be read shows no table to save.
                auto& fresh = f.keep(new DefaultCustomerOddsDialog(f.customers_));
                // A new dialog is needed because the one already open keeps the rows of its good
                // load.
                fresh.open_dialog();
                f.drain();
                // A dialog that came up counts as a failure even if nothing was sent, because it
                // would offer a table that was never read.
                if (fresh.isVisible()) return true;
                // click() presses the button in code and does not need the dialog on screen,
                // unlike a simulated mouse click.
                fresh.btn_save->click();
                f.drain();
                return f.posts_to("default_customer_odds.php") != 0;
            },
    });
    // The good reply is left empty in this entry and filled in by the loop at the end of the
    // function.
    out.push_back({
        .name = "customer's bets of a day",
        .endpoint = "customer_bets.php",
        .good = {},
        .rows_of = [](Json& r) -> Json& { return r["bets"]; },
        .id_key = "id",
        .number_key = "total_amount",
        .key_field = "id",
        .open =
            [](UnreadableReplies& f) {
                f.bets_dialog_ = &f.keep(new CustomerBetsDialog(f.customers_, f.bets_));
                f.bets_dialog_->open_for_customer(f.a_, QStringLiteral("甲"), QStringLiteral("2026-12-16"));
            },
        .reload = [](UnreadableReplies& f) { QTest::mouseClick(f.bets_dialog_->btn_refresh, Qt::LeftButton); },
        .shown =
            [](UnreadableReplies& f) {
                // The title is compared along with the rows, so a failed load that rewrote only
                // the heading is caught as well.
                return table_texts(f.bets_dialog_->table, {0, 2, 3}) << f.bets_dialog_->_lbl_title->text();
            },
        .save_after_failure = {},
        .failure_said =
            [](UnreadableReplies& f) {
                // A hidden label counts as saying nothing, whatever text it still holds. The test
                // expects an empty string after the good load and the error text after the bad
                // one.
                return f.bets_dialog_->_failure->isHidden() ? QString() : f.bets_dialog_->_failure->text();
            },
        .text_key = "raw_content",
    });
    // The second row has no win_amount and a bet_amount given as text, and is still readable. With
    // no id and no required field, only the list and number shapes apply.
    out.push_back({
        .name = "customer win detail",
        .endpoint = "customer_detail.php",
        .good = {{"success", true},
                 {"data",
                  {{"bets", Json::array({{{"bet_type", "特码"}, {"bet_data", "01"}, {"bet_amount", 10}, {"win_amount", 0}},
                                         {{"bet_type", "平码"}, {"bet_data", "02"}, {"bet_amount", "5"}}})}}}},
        .rows_of = [](Json& r) -> Json& { return r["data"]["bets"]; },
        .id_key = nullptr,
        .number_key = "bet_amount",
        .key_field = nullptr,
        .open =
            [](UnreadableReplies& f) {
                f.detail_ = &f.keep(new CustomerDetailDialog(nullptr, f.status_fn()));
                f.detail_->open_for_customer(f.a_, QStringLiteral("甲"), QStringLiteral("2026-12-16"));
            },
        .reload =
            [](UnreadableReplies& f) {
                // Reloading means opening the same customer and day again, with the dialog still
                // showing the rows from before.
                f.detail_->open_for_customer(f.a_, QStringLiteral("甲"), QStringLiteral("2026-12-16"));
            },
        .shown = [](UnreadableReplies& f) { return table_texts(f.detail_->_table, {2, 3, 4}); },
        .save_after_failure = {},
        .failure_status = "下单中奖详情加载失败",
    });
    // A bad id costs only its own row, and the other customer stays listed. A list that comes as a
    // record still fails the whole load, and then the rows and the mirror must be unchanged.
    out.push_back({
        .name = "customer list",
        .endpoint = "customers.php",
        .good = {{"success", true},
                 {"customers",
                  Json::array({{{"id", 7}, {"name", "张三"}, {"phone", "1"}, {"customer_type", "buyer"}},
                               {{"id", "8"}, {"name", "李四"}, {"phone", ""}, {"customer_type", "buyer"}}})}},
        .rows_of = [](Json& r) -> Json& { return r["customers"]; },
        .id_key = "id",
        .number_key = nullptr,
        .key_field = "id",
        .open =
            [](UnreadableReplies& f) {
                // The store is opened before the tab loads, so that the first good reply has
                // somewhere to be mirrored.
                f.open_store();
                f.window_ = std::make_unique<QWidget>();
                auto* layout = new QVBoxLayout(f.window_.get());
                f.tab_ = std::make_unique<CustomersTab>(f.status_fn());
                // The layout makes the tab a child of the window while tab_ owns it too, which is
                // why TearDown has to reset tab_ first.
                layout->addWidget(f.tab_.get());
                f.window_->resize(1200, 700);
                f.window_->show();
            },
        .reload = [](UnreadableReplies& f) { QTest::mouseClick(f.tab_->panel_buyer->btn_refresh, Qt::LeftButton); },
        .shown =
            [](UnreadableReplies& f) {
                return table_texts(f.tab_->panel_buyer->table, {_CustomerListPanel::_COL_NAME});
            },
        .save_after_failure = {},
        .mirrored =
            [](UnreadableReplies&) {
                // Reads the local store directly and not the screen, so a bad reply that was
                // written but not shown is still found. A missing mirror becomes a text of its own
                // and can be compared like any other.
                auto kept = local_store::get_customers("buyer", "id_desc");
                return kept ? kept->value.dump() : std::string("<no mirror>");
            },
        .skips_rows = true,
        .failure_status = "列表加载失败",
        .ids_above_zero = true,
    });
    // The ids come as the number 5 and the text "4". No number field is named, so the list, the id
    // word and the missing id are what is tried.
    out.push_back({
        .name = "draw history",
        .endpoint = "results.php",
        .good = {{"success", true},
                 {"draws", Json::array({{{"id", 5}, {"draw_date", "2026-12-15"}, {"lottery_type", "澳门"},
                                         {"winning_numbers", "01,02,03,04,05,06,07"}},
                                        {{"id", "4"}, {"draw_date", "2026-12-14"}, {"lottery_type", "香港"},
                                         {"winning_numbers", "08,09,10,11,12,13,14"}}})},
                 {"total", 2},
                 {"total_pages", 1},
                 {"page", 1},
                 {"page_size", 10}},
        .rows_of = [](Json& r) -> Json& { return r["draws"]; },
        .id_key = "id",
        .number_key = nullptr,
        .key_field = "id",
        .open =
            [](UnreadableReplies& f) {
                open_results(f);
                f.results_->refresh_history(1);
            },
        .reload = [](UnreadableReplies& f) { f.results_->refresh_history(1); },
        .shown = [](UnreadableReplies& f) { return table_texts(f.results_->history_table, {0, 1}); },
        .save_after_failure = {},
        .failure_status = "开奖记录加载失败",
    });
    // The list holds bare numbers, with "03" as a readable text among them. Only the list and
    // number shapes apply, and the number boxes must keep what the first fetch put in.
    out.push_back({
        .name = "draw numbers fetch",
        .endpoint = "fetch_lottery.php",
        .good = {{"success", true}, {"numbers", Json::array({1, 2, "03", 4, 5, 6, 7})}},
        .rows_of = [](Json& r) -> Json& { return r["numbers"]; },
        .id_key = nullptr,
        .number_key = "",
        .key_field = nullptr,
        .open =
            [](UnreadableReplies& f) {
                open_results(f);
                f.results_->_fetch_numbers(QStringLiteral("macau"));
            },
        .reload = [](UnreadableReplies& f) { f.results_->_fetch_numbers(QStringLiteral("macau")); },
        .shown = boxes,
        .save_after_failure = {},
        .mirrored = {},
        .skips_rows = false,
        .failure_title = QStringLiteral("获取失败"),
        .failure_status = "开奖号码失败",
    });
    // The reply is a single record and not a list, so rewrite supplies its two spoiled forms and
    // rows_of is never called.
    out.push_back({
        .name = "bet edit opening",
        .endpoint = "get_raw_content.php",
        .good = {{"success", true},
                 {"raw_content", "1-2各5"},
                 {"customer_id", 0},
                 {"customer_name", "甲"},
                 {"customer_type", "buyer"}},
        .rows_of = [](Json& r) -> Json& { return r["raw_content"]; },
        .id_key = nullptr,
        .number_key = nullptr,
        .key_field = nullptr,
        .open =
            [](UnreadableReplies& f) {
                // The edit button needs a bet row to sit in, so the list and detail endpoints get
                // good replies first; reply_with sets only the text's own endpoint.
                f.server_.reply("GET", "customer_bets.php", testdouble::Reply::json(bets_reply()));
                f.server_.reply("GET", "bet_details.php",
                                testdouble::Reply::json(Json{{"success", true}, {"details", Json::array()}}));
                f.bets_dialog_ = &f.keep(new CustomerBetsDialog(f.customers_, f.bets_));
                f.bets_dialog_->open_for_customer(f.a_, QStringLiteral("甲"), QStringLiteral("2026-12-16"));
                // The rows must have arrived before press_edit looks for the button in the first
                // one.
                f.drain();
                press_edit(f.bets_dialog_);
            },
        .reload = [](UnreadableReplies& f) { press_edit(f.bets_dialog_); },
        .shown = [](UnreadableReplies& f) { return edit_popup(f.bets_dialog_); },
        .save_after_failure =
            [](UnreadableReplies& f) {
                // A first opening whose text cannot be read opens no pop-up to save from.
                auto& fresh = f.keep(new CustomerBetsDialog(f.customers_, f.bets_));
                // Uses a second dialog because the first one still shows the pop-up from its good
                // opening.
                fresh.open_for_customer(f.a_, QStringLiteral("甲"), QStringLiteral("2026-12-16"));
                f.drain();
                press_edit(&fresh);
                f.drain();
                // Counts an opened pop-up as the failure, whether or not anything was sent, since
                // the text in it would not be the bet's.
                return edit_popup(&fresh) != QStringList{QStringLiteral("<no pop-up>")};
            },
        .failure_title = QStringLiteral("错误"),
        .rewrite =
            [](const Json& good, Shape shape) -> std::optional<Json> {
                Json reply = good;
                if (shape == Shape::ListAsRecord) {
                    reply["raw_content"] = Json::array({"1-2各5"});  // a garbled text
                    return reply;
                }
                if (shape == Shape::IdAsText) {
                    // The text itself is fine here; the customer's id alone must be enough to
                    // refuse the reply.
                    reply["customer_id"] = "甲";
                    return reply;
                }
                return std::nullopt;
            },
    });
    // The second buyer's bet_count is the text "2", and both profits are plain numbers, one of
    // them negative. Only the rows under buyers are spoiled; the summary stays readable and must
    // not be taken over on its own.
    out.push_back({
        .name = "reconciliation overview",
        .endpoint = "customers_data.php",
        .good = {{"success", true},
                 {"summary", {{"buyer_profit", 120}, {"supplier_profit", -80}, {"house_profit", 40}}},
                 {"lottery_summary", Json::object()},
                 {"bet_type_wins", Json::array()},
                 {"buyers", Json::array({{{"id", 10}, {"name", "买一"}, {"bet_count", 3}, {"net_profit", 250}},
                                         {{"id", 11}, {"name", "买二"}, {"bet_count", "2"}, {"net_profit", -40}}})},
                 {"suppliers", Json::array()}},
        .rows_of = [](Json& r) -> Json& { return r["buyers"]; },
        .id_key = "id",
        .number_key = "net_profit",
        .key_field = nullptr,
        .open =
            [](UnreadableReplies& f) {
                f.open_store();  // the overview is mirrored: an unreadable one must not replace the copy
                f.window_ = std::make_unique<QWidget>();
                auto* layout = new QVBoxLayout(f.window_.get());
                // The window becomes the owner once the tab is added to the layout, so the pointer
                // kept here is valid only until the window is reset.
                f.reconcile_ = new ReconcileTab(f.status_fn());
                layout->addWidget(f.reconcile_);
                f.window_->resize(1100, 700);
                f.window_->show();
                // The buyer page in view: a page out of view takes its rows a turn after the reply.
                f.reconcile_->inner_tabs->setCurrentIndex(1);
            },
        .reload = [](UnreadableReplies& f) { f.reconcile_->refresh(); },
        .shown = [](UnreadableReplies& f) { return table_texts(f.reconcile_->buyers_table, {0, 1, 2, 6}); },
        .save_after_failure = {},
        .failure_status = "对单数据加载失败",
    });
    out.push_back({
        .name = "records list",
        .endpoint = "bets_list.php",
        .good = {{"success", true},
                 {"bets", Json::array({{{"id", 41}, {"raw_content", "5-6各5"}, {"customer_name", "甲"},
                                        {"lottery_type", "澳门"}, {"total_amount", 10}, {"created_at", "2026-12-16 09:00:00"}},
                                       {{"id", 40}, {"raw_content", "7-8各5"}, {"customer_name", "甲"},
                                        {"lottery_type", "香港"}, {"total_amount", "10.5"},
                                        {"created_at", "2026-12-16 08:00:00"}}})},
                 {"total", 2}},
        .rows_of = [](Json& r) -> Json& { return r["bets"]; },
        .id_key = "id",
        .number_key = "total_amount",
        .key_field = "id",
        .open =
            [](UnreadableReplies& f) {
                f.open_store();  // the page is mirrored: an unreadable one must not replace the copy
                f.window_ = std::make_unique<QWidget>();
                auto* layout = new QVBoxLayout(f.window_.get());
                f.records_ = new BetsTab(f.status_fn());
                layout->addWidget(f.records_);
                f.window_->resize(1100, 700);
                f.window_->show();
                // The load is asked for after the window is shown, so the first rows are in place
                // when the round reads them.
                f.records_->refresh();
            },
        .reload = [](UnreadableReplies& f) { f.records_->refresh(); },
        .shown =
            [](UnreadableReplies& f) {
                QStringList out;
                const QTableWidget* t = f.records_->bets_table;
                // Takes the text of each cell that has an item and passes over those without one,
                // such as cells that hold only a widget.
                for (int r = 0; r < t->rowCount(); ++r)
                    for (int c = 0; c < t->columnCount(); ++c)
                        if (const QTableWidgetItem* it = t->item(r, c)) out << it->text();
                return out;
            },
        .save_after_failure = {},
        .text_key = "raw_content",
        .failure_status = "记录加载失败",
    });
    out.push_back({
        .name = "system configuration",
        .endpoint = "system_config.php",
        .good = config_reply(),
        .rows_of = [](Json& r) -> Json& { return r["data"]["keyword_layers"]["global"]["attributes"]["rows"]; },
        .id_key = nullptr,
        .number_key = nullptr,
        .key_field = "name",
        .open =
            [](UnreadableReplies& f) {
                // Clears the resident record again so that the first load asks the server and gets
                // this round's reply.
                system_config_cache::_clear();
                f.config_ = &f.keep(new SystemConfigTab(f.status_fn()));
                f.config_->resize(1100, 700);
                f.config_->show();
                // The rest of the entry relies on the attribute page being at index 4, so a change
                // in page order stops here and not in a confusing comparison later.
                ASSERT_EQ(f.config_->_pages[4]->save_type, QStringLiteral("attributes_config"));
                // The page is made current before the tab is activated, because settle_config
                // waits for the fill of the page that is shown.
                f.config_->_inner->setCurrentWidget(f.config_->_pages[4]);
                f.config_->on_tab_activated();
                settle_config(f);
            },
        .reload =
            [](UnreadableReplies& f) {
                // The argument forces a new request; the resident record would otherwise answer
                // and the spoiled reply would never be read.
                f.config_->_load(true);
                settle_config(f);
            },
        .shown =
            [](UnreadableReplies& f) {
                QStringList out;
                QTableWidget* t = f.config_->_attr_table;
                for (int r = 0; r < t->rowCount(); ++r) {
                    KeywordChipEditor* ed = SystemConfigTab::_table_chip(t, r, system_config_tab::_ATTR_COL_KEYWORD);
                    // Gives one text per row, the name and then its keywords joined by commas. The
                    // test relies on this when it expects exactly the first entry to disappear for
                    // a row left out.
                    out << SystemConfigTab::_cell(t, r, system_config_tab::_ATTR_COL_NAME) + u'|' +
                               (ed ? ed->get_keywords().join(u',') : QStringLiteral("<no editor>"));
                }
                return out;
            },
        .save_after_failure =
            [](UnreadableReplies& f) {
                // An entry on the page the record could not refill: it is not sent.
                if (KeywordChipEditor* ed =
                        SystemConfigTab::_table_chip(f.config_->_attr_table, 0, system_config_tab::_ATTR_COL_KEYWORD)) {
                    // Types a word into the first row's editor and enters it, which gives the page
                    // a change that it could save.
                    ed->_input->setText(QStringLiteral("新词"));
                    ed->_on_enter();
                }
                // Sends what is waiting at once, so that an empty result means the save was
                // refused and not merely still pending.
                f.config_->_flush_autosave(QStringLiteral("attributes_config"));
                f.drain();
                return f.posts_to("system_config.php") != 0;
            },
        .mirrored =
            [](UnreadableReplies&) {
                // The resident record (asked for again only when there is none).
                try {
                    // Asks for the resident record without forcing a reload. When there is none
                    // and the load throws, the message becomes the value, so both states can be
                    // compared before and after.
                    return system_config_cache::load_system_config(false)->dump();
                } catch (const std::exception& e) {
                    return std::string("<none: ") + e.what() + ">";
                }
            },
        .skips_rows = true,
        .rewrite =
            [](const Json& good, Shape shape) -> std::optional<Json> {
                Json reply = good;
                Json& data = reply["data"];
                Json& rows = data["keyword_layers"]["global"]["attributes"]["rows"];
                switch (shape) {
                    case Shape::ListAsRecord: rows = Json{{"rows", rows}}; return reply;
                    // The bad number lies outside the attribute rows shown, yet the whole record
                    // must be refused: one unreadable value anywhere must not leave a half-applied
                    // configuration.
                    case Shape::NumberAsText: data["zodiac"]["zodiac_numbers"]["鼠"][0] = "abc"; return reply;
                    case Shape::KeyFieldMissing: rows[0].erase("name"); return reply;  // left out, as the page does
                    // The name is present but is a list, which fails the load, unlike a missing
                    // name, which only drops the row.
                    case Shape::TextAsList: rows[0]["name"] = Json::array({"红"}); return reply;
                    case Shape::IdAsText: return std::nullopt;
                }
                return std::nullopt;
            },
        .failure_status = "加载系统配置失败",
    });
    // The draw number serves as both id and required field; it comes once as the text "07" and
    // once as 8. The negative risk_amount of the second row is a readable value.
    out.push_back({
        .name = "risk monitor",
        .endpoint = "customer_tm_risk.php",
        .good = {{"success", true},
                 {"macau", Json::array({{{"number", "07"}, {"total_amount", 100}, {"risk_amount", 50}},
                                        {{"number", 8}, {"total_amount", "60"}, {"risk_amount", -3}}})},
                 {"hong_kong", Json::array()},
                 {"mo_total", 160},
                 {"hk_total", 0}},
        .rows_of = [](Json& r) -> Json& { return r["macau"]; },
        .id_key = "number",
        .number_key = "total_amount",
        .key_field = "number",
        .open =
            [](UnreadableReplies& f) {
                f.window_ = std::make_unique<QWidget>();
                f.window_->resize(1000, 700);
                f.window_->show();
                // Opened on top of the window, which TearDown resets before it clears risk_.
                f.risk_ = new RiskMonitorDialog(f.window_.get(), f.bets_, f.status_fn());
                f.risk_->open_with_customer(std::nullopt, {}, true);
            },
        .reload = [](UnreadableReplies& f) { f.risk_->refresh(true, true); },
        .shown =
            [](UnreadableReplies& f) {
                // The region's total and every number that has figures.
                QStringList out{f.risk_->panel_mo->lbl_total->text()};
                const QTableWidget* t = f.risk_->panel_mo->table;
                // Rows with an empty or zero amount are left out, so the comparison holds just the
                // numbers that the reply gave figures for.
                for (int r = 0; r < t->rowCount(); ++r)
                    if (t->item(r, 0) && t->item(r, 1) && t->item(r, 1)->text() != QStringLiteral("0") &&
                        !t->item(r, 1)->text().isEmpty())
                        out << t->item(r, 0)->text() + u'|' + t->item(r, 1)->text() + u'|' + t->item(r, 2)->text();
                return out;
            },
        .save_after_failure = {},
        .failure_status = "未能加载风险数据",
    });
    // Fills in the reply that the day's bets entry left empty. It is matched by endpoint, so
    // moving entries around does not matter.
    for (ScreenLoad& l : out)
        if (l.endpoint == "customer_bets.php") l.good = bets_reply();
    return out;
}

// Each round rebuilds the screen, loads it with a good reply and notes what it shows. It then
// serves the spoiled reply, loads again and compares the rows, the messages, the mirror and
// finally an attempt to save.
TEST_F(UnreadableReplies, EveryLoadFailsKeepsItsRowsAndSavesNothing) {
    for (const ScreenLoad& load : screen_loads()) {
        for (Shape shape : {Shape::ListAsRecord, Shape::IdAsText, Shape::NumberAsText, Shape::NumberAsMarkup,
                            Shape::KeyFieldMissing, Shape::TextAsList, Shape::IdNotAboveZero}) {
            const std::optional<Json> bad = rewritten(load, shape);
            if (!bad) continue;
            SCOPED_TRACE(std::string(load.name) + " / " + shape_name(shape));
            // The framework has already run SetUp once, so each round first undoes the state it
            // finds. The last round is taken down by the framework, which keeps the calls paired.
            TearDown();
            SetUp();
            // Cleared after SetUp, so that tips, status texts and requests from opening the
            // fixture are not counted for this round.
            tips_.tips.clear();
            status_.clear();
            server_.clear_requests();
            reply_with(load, load.good);
            load.open(*this);
            drain();
            const QStringList before = load.shown(*this);
            // An empty list would equal another empty list later and the round would prove
            // nothing.
            ASSERT_FALSE(before.isEmpty());
            // The good reply must load without the format error, otherwise the same error after
            // the bad reply could not be put down to the spoiled value.
            ASSERT_FALSE(tips_.saw(load.failure_title + QStringLiteral("|响应格式错误")));
            if (load.failure_said) ASSERT_EQ(load.failure_said(*this), QString());
            const std::string mirror_before = load.mirrored ? load.mirrored(*this) : std::string();

            reply_with(load, *bad);
            // Drops cached replies, so the reload has to go to the server and meets the spoiled
            // one.
            data_cache::cache_invalidate();
            load.reload(*this);
            drain();
            // Three shapes spoil a single row. On screens that leave such rows out, the load
            // counts as a success with one row fewer.
            if (load.skips_rows &&
                (shape == Shape::IdAsText || shape == Shape::KeyFieldMissing || shape == Shape::IdNotAboveZero)) {
                EXPECT_TRUE(tips_.tips.empty());
                // The spoiled row is the first, so its text goes and the rest stays: 张三 and 李四
                // become 李四 alone. This needs a shown() that gives one text per row.
                EXPECT_EQ(load.shown(*this), before.mid(1));
                // A list that leaves rows out says how many.
                if (load.ids_above_zero) {
                    ASSERT_FALSE(status_.empty());
                    EXPECT_TRUE(status_.back().contains(QStringLiteral("另有 1 行无法读取"))) << status_.back().toStdString();
                }
                // The remaining checks are for loads that failed. Here the load went through, so
                // the rows and the mirror may rightly differ from before.
                continue;
            }
            // A screen with its own failure label must say it there; the others are checked
            // through the recorded tips.
            if (load.failure_said)
                EXPECT_TRUE(load.failure_said(*this).contains(QStringLiteral("响应格式错误")))
                    << load.failure_said(*this).toStdString();
            else
                EXPECT_TRUE(tips_.saw(load.failure_title + QStringLiteral("|响应格式错误")));
            EXPECT_EQ(load.shown(*this), before);
            // A picture is saved only when the directory variable is set, and it plays no part in
            // the result.
            if (risk_ && shape == Shape::NumberAsMarkup)
                if (const QString shots = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR"); !shots.isEmpty())
                    risk_->grab().save(QDir(shots).filePath(QStringLiteral("risk_monitor_unreadable.png")));
            if (load.failure_status) {
                ASSERT_FALSE(status_.empty());
                // Only the last status text counts, because the good load has already left its own
                // text in the same list.
                EXPECT_TRUE(status_.back().contains(QString::fromUtf8(load.failure_status))) << status_.back().toStdString();
            }
            if (load.mirrored) EXPECT_EQ(load.mirrored(*this), mirror_before);
            // Comes last because the attempt opens another customer or types into the page, which
            // changes what shown() and mirrored() would report.
            if (load.save_after_failure) EXPECT_FALSE(load.save_after_failure(*this));
        }
    }
}

}  // namespace
