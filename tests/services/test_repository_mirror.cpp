#include "services/repository.h"

#include "services/data_cache.h"
#include "services/local_store.h"
#include "tests/services/support_event_wait.h"
#include "tests/services/support_store_session.h"

#include <gtest/gtest.h>

#include <QObject>

using repository::MirrorRepository;
using testdouble::RecordedRequest;
using testdouble::Reply;

namespace {

class MirrorRepositoryTest : public testsupport::StoreSessionTest {
protected:
    void SetUp() override {
        StoreSessionTest::SetUp();
        server_.on("GET", "customer_settlement.php", [this](const RecordedRequest&) {
            return Reply::ok({{"data", {{"customer_id", 12}, {"total", ++sheet_no_}}}});
        });
        server_.on("GET", "customers_data.php", [](const RecordedRequest& r) {
            return Reply::ok({{"customers", Json::array()}, {"query", r.query}});
        });
        server_.on("GET", "bets_list.php", [](const RecordedRequest&) {
            return Reply::ok({{"bets", Json::array({Json{{"id", 1}}})}, {"total", 1}});
        });
    }
    void open() { open_store(QStringLiteral("mirror")); }

    int sheet_no_ = 0;
    MirrorRepository repo_;
};

TEST_F(MirrorRepositoryTest, WithTheStoreClosedFetchesStillAnswerAndNothingIsKept) {
    const Json sheet = repo_.fetch_settlement(Json(12), "2026-12-18", "香港");
    EXPECT_EQ(sheet.at("total"), 1);
    EXPECT_TRUE(repo_.fetch_reconcile("2026-12-18").is_object());
    EXPECT_FALSE(repo_.get_settlement_local(Json(12), "2026-12-18", "香港"));
    EXPECT_FALSE(repo_.get_reconcile_local("2026-12-18"));
    EXPECT_FALSE(repo_.load_keywords_mirror());
    EXPECT_FALSE(repo_.load_maps_mirror());
    repo_.save_maps_mirror({{QStringLiteral("01"), QStringLiteral("马")}});  // skipped, no error

    int told = 0;
    QObject receiver;
    data_cache::on_business_data_changed(&receiver, [&] { ++told; });
    const long long version = data_cache::business_data_version();
    repo_.invalidate_business_mirrors();
    EXPECT_GT(data_cache::business_data_version(), version);
    EXPECT_TRUE(testsupport::pump_until([&] { return told == 1; }));
}

TEST_F(MirrorRepositoryTest, FetchedRepliesAreReadBackUnderTheServicesKeys) {
    open();
    repo_.fetch_settlement(Json(12), "2026-12-18", "香港");
    // The customer id as text and as number name one sheet.
    auto by_text = repo_.get_settlement_local(Json("12"), "2026-12-18", "香港");
    ASSERT_TRUE(by_text);
    EXPECT_EQ(by_text->value.at("total"), 1);
    EXPECT_GT(by_text->synced_at, 0.0);
    EXPECT_TRUE(local_store::get_cache_blob("settlement:12:2026-12-18:香港"));

    // A second fetch replaces what is kept.
    data_cache::cache_invalidate();
    repo_.fetch_settlement(Json(12), "2026-12-18", "香港");
    EXPECT_EQ(repo_.get_settlement_local(Json(12), "2026-12-18", "香港")->value.at("total"), 2);

    repo_.fetch_reconcile("2026-12-18", "澳门", "profit");
    EXPECT_TRUE(repo_.get_reconcile_local("2026-12-18", "澳门", "profit"));
    EXPECT_TRUE(local_store::get_cache_blob("reconcile:2026-12-18:澳门:profit"));
    EXPECT_FALSE(repo_.get_reconcile_local("2026-12-18", "澳门", ""));
}

TEST_F(MirrorRepositoryTest, BetPagesWithoutKeywordOrCustomerShareOneKey) {
    open();
    struct Row {
        std::optional<std::string> keyword;
        std::optional<long long> customer;
        std::string key;
    };
    const std::vector<Row> rows = {
        {std::nullopt, std::nullopt, "bets_list:2026-12-18::50:0:"},
        {std::string(), 0, "bets_list:2026-12-18::50:0:"},
        {std::string("05"), 7, "bets_list:2026-12-18:05:50:0:7"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(MirrorRepository::bets_list_key("2026-12-18", r.keyword, 50, 0, r.customer), r.key);
        MirrorRepository::BetsPageQuery q;
        q.date = "2026-12-18";
        q.keyword = r.keyword;
        q.customer_id = r.customer;
        const Json page = repo_.fetch_bets_page(q);
        auto kept = repo_.get_bets_local(r.key);
        ASSERT_TRUE(kept) << r.key;
        EXPECT_EQ(kept->value, page);
    }
}

TEST_F(MirrorRepositoryTest, ServiceErrorsPassAndNothingIsKept) {
    open();
    server_.on("GET", "customer_settlement.php",
               [](const RecordedRequest&) { return Reply::fail("客户不存在", "NOT_FOUND"); });
    EXPECT_THROW(repo_.fetch_settlement(Json(12), "2026-12-18"), ApiError);
    EXPECT_FALSE(repo_.get_settlement_local(Json(12), "2026-12-18"));
}

TEST_F(MirrorRepositoryTest, KeywordAndZodiacMirrorsRoundTrip) {
    open();
    bet_keywords::BetKeywordsConfig cfg;
    cfg.system_keywords = {QStringLiteral("各"), QStringLiteral("包")};
    cfg.error_prone_keywords = {QStringLiteral("一")};
    cfg.error_prone_exclusion = {QStringLiteral("一肖")};
    repo_.save_keywords_mirror(cfg);
    EXPECT_EQ(repo_.load_keywords_mirror(), cfg);

    // An older payload without the exclusions reads them as empty, not as defaults.
    local_store::put_bet_keywords(Json{{"system_keywords", Json::array({"各"})}}, "r1");
    auto old = repo_.load_keywords_mirror();
    ASSERT_TRUE(old);
    EXPECT_EQ(old->system_keywords, QStringList{QStringLiteral("各")});
    EXPECT_TRUE(old->buyer_ignore_keywords.isEmpty());
    EXPECT_TRUE(old->error_prone_exclusion.isEmpty());

    local_store::put_bet_keywords(Json::array({"各"}), "r2");
    EXPECT_ANY_THROW(repo_.load_keywords_mirror());

    repo_.save_maps_mirror({{QStringLiteral("01"), QStringLiteral("马")}, {QStringLiteral("02"), QStringLiteral("蛇")}});
    auto map = repo_.load_maps_mirror();
    ASSERT_TRUE(map);
    EXPECT_EQ(map->size(), 2u);
    (*map)[QStringLiteral("01")] = QStringLiteral("羊");
    EXPECT_EQ(repo_.load_maps_mirror()->at(QStringLiteral("01")), QStringLiteral("马"));
}

TEST_F(MirrorRepositoryTest, InvalidatingDropsOnlyTheBusinessMirrors) {
    open();
    for (const char* key : {"settlement:1:d:", "reconcile:d::", "bets_list:d::50:0:", "bet_details:5"})
        local_store::put_cache_blob(key, Json{{"k", key}});
    const long long version = data_cache::business_data_version();
    repo_.invalidate_business_mirrors();
    EXPECT_GT(data_cache::business_data_version(), version);
    EXPECT_FALSE(local_store::get_cache_blob("settlement:1:d:"));
    EXPECT_FALSE(local_store::get_cache_blob("reconcile:d::"));
    EXPECT_FALSE(local_store::get_cache_blob("bets_list:d::50:0:"));
    EXPECT_TRUE(local_store::get_cache_blob("bet_details:5"));
}

}  // namespace
