// Every screen's load against replies that cannot be read (a list that is a
// record, ids that are words, numbers that are "abc", a row without its key
// field): the load fails with the screen's failure text, the rows shown
// before stay, nothing unreadable is saved or mirrored.
#include "tests/ui/test_customer_fixture.h"

#include "ui/tabs/customers/customer_bets_dialog.h"
#include "ui/tabs/customers/customer_detail_dialog.h"
#include "ui/tabs/customers/customer_list_panel.h"
#include "ui/tabs/customers/customer_odds_dialog.h"
#include "ui/tabs/customers/customers_tab.h"
#include "ui/tabs/customers/default_customer_odds_dialog.h"

#include <QDoubleSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace testsupport;

namespace {

using Json = nlohmann::ordered_json;

enum class Shape { ListAsRecord, IdAsText, NumberAsText, KeyFieldMissing };

const char* shape_name(Shape s) {
    switch (s) {
        case Shape::ListAsRecord: return "list as a record";
        case Shape::IdAsText: return "id as a word";
        case Shape::NumberAsText: return "number as abc";
        case Shape::KeyFieldMissing: return "key field missing";
    }
    return "?";
}

QStringList table_texts(const QTableWidget* t, std::initializer_list<int> cols) {
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r)
        for (int c : cols) {
            if (auto* box = qobject_cast<QDoubleSpinBox*>(t->cellWidget(r, c))) {
                out << box->text();
                continue;
            }
            const QTableWidgetItem* it = t->item(r, c);
            out << (it ? it->text() : QStringLiteral("<none>"));
        }
    return out;
}

class UnreadableReplies;

// One screen's load: where its rows sit in the reply and how the screen is
// driven and read.
struct ScreenLoad {
    const char* name;
    std::string endpoint;  // the GET whose reply is rewritten
    Json good;             // a readable reply with two rows
    std::function<Json&(Json&)> rows_of;
    const char* id_key;      // nullptr: the rows carry no id
    const char* number_key;  // nullptr: the rows carry no number
    const char* key_field;   // nullptr: no field is required
    std::function<void(UnreadableReplies&)> open;    // first load (readable)
    std::function<void(UnreadableReplies&)> reload;  // the same load again
    std::function<QStringList(UnreadableReplies&)> shown;
    // Tries to save after a failed load; true when anything was sent.
    std::function<bool(UnreadableReplies&)> save_after_failure;
    // The offline copy of what was read, when the load keeps one.
    std::function<std::string(UnreadableReplies&)> mirrored = {};
    // The screen leaves out a row it cannot read (and shows the rest) instead of failing.
    bool skips_rows = false;
    QString failure_title = QStringLiteral("加载失败");
};

std::optional<Json> rewritten(const ScreenLoad& load, Shape shape) {
    Json reply = load.good;
    Json& rows = load.rows_of(reply);
    switch (shape) {
        case Shape::ListAsRecord: rows = Json{{"rows", rows}}; return reply;
        case Shape::IdAsText:
            if (!load.id_key) return std::nullopt;
            rows[0][load.id_key] = "第一";
            return reply;
        case Shape::NumberAsText:
            if (!load.number_key) return std::nullopt;
            rows[0][load.number_key] = "abc";
            return reply;
        case Shape::KeyFieldMissing:
            if (!load.key_field) return std::nullopt;
            rows[0].erase(load.key_field);
            return reply;
    }
    return std::nullopt;
}

class UnreadableReplies : public CustomerScreensTest {
public:
    using CustomerScreensTest::bets_;
    using CustomerScreensTest::customers_;
    using CustomerScreensTest::drain;
    using CustomerScreensTest::keep;
    using CustomerScreensTest::open_store;
    using CustomerScreensTest::status_fn;
    void TearDown() override {
        tab_.reset();
        window_.reset();
        CustomerScreensTest::TearDown();
    }
    void reply_with(const ScreenLoad& load, const Json& reply) { server_.reply("GET", load.endpoint, testdouble::Reply::json(reply)); }
    std::size_t posts_to(const std::string& endpoint) const { return requests_to(endpoint, "POST"); }

    long long a_ = model_.seed("甲");
    long long b_ = model_.seed("乙");
    CustomerOddsDialog* odds_ = nullptr;
    DefaultCustomerOddsDialog* defaults_ = nullptr;
    CustomerBetsDialog* bets_dialog_ = nullptr;
    CustomerDetailDialog* detail_ = nullptr;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<CustomersTab> tab_;
};

Json odds_reply() {
    return Json{{"success", true},
                {"bet_types", Json::array({{{"type_name", "特码"}, {"odds", 47}, {"rebate", 1}, {"default_rebate", 3}},
                                           {{"type_name", "平码"}, {"odds", "7.5"}, {"rebate", 2}}})}};
}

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
                f.odds_ = &f.keep(new CustomerOddsDialog(f.customers_));
                f.odds_->open_single(f.a_, QStringLiteral("甲"));
            },
        .reload = [](UnreadableReplies& f) { QTest::mouseClick(f.odds_->btn_refresh, Qt::LeftButton); },
        .shown = [](UnreadableReplies& f) { return table_texts(f.odds_->table, {0, 1, 3}); },
        .save_after_failure =
            [](UnreadableReplies& f) {
                // Another customer whose odds cannot be read: nothing of the table may go out under them.
                f.odds_->open_single(f.b_, QStringLiteral("乙"));
                f.drain();
                QTest::mouseClick(f.odds_->btn_save, Qt::LeftButton);
                f.drain();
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
                fresh.open_dialog();
                f.drain();
                if (fresh.isVisible()) return true;
                fresh.btn_save->click();
                f.drain();
                return f.posts_to("default_customer_odds.php") != 0;
            },
    });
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
                return table_texts(f.bets_dialog_->table, {0, 2, 3}) << f.bets_dialog_->_lbl_title->text();
            },
        .save_after_failure = {},
    });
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
                f.detail_ = &f.keep(new CustomerDetailDialog());
                f.detail_->open_for_customer(f.a_, QStringLiteral("甲"), QStringLiteral("2026-12-16"));
            },
        .reload =
            [](UnreadableReplies& f) {
                f.detail_->open_for_customer(f.a_, QStringLiteral("甲"), QStringLiteral("2026-12-16"));
            },
        .shown = [](UnreadableReplies& f) { return table_texts(f.detail_->_table, {2, 3, 4}); },
        .save_after_failure = {},
    });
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
                f.open_store();
                f.window_ = std::make_unique<QWidget>();
                auto* layout = new QVBoxLayout(f.window_.get());
                f.tab_ = std::make_unique<CustomersTab>(f.status_fn());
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
                auto kept = local_store::get_customers("buyer", "id_desc");
                return kept ? kept->value.dump() : std::string("<no mirror>");
            },
        .skips_rows = true,
    });
    // The customer's bets reply names the customer asked for.
    for (ScreenLoad& l : out)
        if (l.endpoint == "customer_bets.php")
            l.good = {{"success", true},
                      {"bets", Json::array({{{"id", 31}, {"raw_content", "1-2各5"}, {"lottery_type", "澳门"},
                                             {"total_amount", 10}, {"created_at", "2026-12-16 09:00:00"}},
                                            {{"id", "32"}, {"raw_content", "3-4各5"}, {"lottery_type", "香港"},
                                             {"total_amount", "10.5"}, {"created_at", "2026-12-16 09:01:00"}}})},
                      {"bet_count", 2},
                      {"total_amount", 20.5}};
    return out;
}

TEST_F(UnreadableReplies, EveryLoadFailsKeepsItsRowsAndSavesNothing) {
    for (const ScreenLoad& load : screen_loads()) {
        for (Shape shape : {Shape::ListAsRecord, Shape::IdAsText, Shape::NumberAsText, Shape::KeyFieldMissing}) {
            const std::optional<Json> bad = rewritten(load, shape);
            if (!bad) continue;
            SCOPED_TRACE(std::string(load.name) + " / " + shape_name(shape));
            TearDown();
            SetUp();
            tips_.tips.clear();
            server_.clear_requests();
            reply_with(load, load.good);
            load.open(*this);
            drain();
            const QStringList before = load.shown(*this);
            ASSERT_FALSE(before.isEmpty());
            ASSERT_FALSE(tips_.saw(load.failure_title + QStringLiteral("|响应格式错误")));
            const std::string mirror_before = load.mirrored ? load.mirrored(*this) : std::string();

            reply_with(load, *bad);
            data_cache::cache_invalidate();
            load.reload(*this);
            drain();
            if (load.skips_rows && (shape == Shape::IdAsText || shape == Shape::KeyFieldMissing)) {
                EXPECT_TRUE(tips_.tips.empty());
                EXPECT_EQ(load.shown(*this), before.mid(1));
                continue;
            }
            EXPECT_TRUE(tips_.saw(load.failure_title + QStringLiteral("|响应格式错误")));
            EXPECT_EQ(load.shown(*this), before);
            if (load.mirrored) EXPECT_EQ(load.mirrored(*this), mirror_before);
            if (load.save_after_failure) EXPECT_FALSE(load.save_after_failure(*this));
        }
    }
}

}  // namespace
