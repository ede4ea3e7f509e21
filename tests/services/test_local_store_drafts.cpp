/*
 * Checks how drafts are saved, rewritten, listed and deleted in an open local store. draft_save
 * inserts or rewrites depending on the id it is given, and draft_list then shows the result for
 * one kind, newest first. The fixture opens a scope before each test, since the draft functions
 * need an open store.
 */
#include "services/local_store.h"

#include "tests/services/support_local_store.h"

#include <gtest/gtest.h>

#include <thread>

using local_store::Json;

namespace {

class DraftsTest : public ::testing::Test {
protected:
    // The sandbox is a member and so is built before SetUp runs; the scope therefore opens inside
    // it.
    void SetUp() override { local_store::open_store(QStringLiteral("drafts")); }
    static std::vector<long long> ids(const std::vector<Json>& drafts) {
        std::vector<long long> out;
        for (const auto& d : drafts) out.push_back(d.at("id").get<long long>());
        return out;
    }
    testsupport::StoreSandbox sandbox;
};

}  // namespace

TEST_F(DraftsTest, SavesWithoutIdMakeNewDraftsNewestFirst) {
    const long long a = local_store::draft_save("bet_content", "香港 特码 01 10元", 7, "张三");
    const long long b = local_store::draft_save("bet_content", "second");
    EXPECT_NE(a, b);
    EXPECT_TRUE(local_store::is_dirty());
    const auto list = local_store::draft_list();
    ASSERT_EQ(ids(list), (std::vector<long long>{b, a}));
    std::vector<std::string> columns;
    for (auto it = list[1].begin(); it != list[1].end(); ++it) columns.push_back(it.key());
    // The keys come in the order of the columns, not alphabetically, so the test also fixes that
    // order.
    EXPECT_EQ(columns, (std::vector<std::string>{"id", "kind", "customer_id", "customer_name", "content", "updated_at"}));
    EXPECT_EQ(list[1]["customer_id"], 7);
    EXPECT_EQ(list[1]["customer_name"], "张三");
    EXPECT_EQ(list[1]["content"], "香港 特码 01 10元");
    EXPECT_TRUE(list[0]["customer_id"].is_null()) << "no customer: a null id";
    EXPECT_EQ(list[0]["customer_name"], "") << "no customer: an empty name";
}

TEST_F(DraftsTest, SaveWithAnIdRewritesThatDraftAndMovesItToTheTop) {
    const long long a = local_store::draft_save("bet_content", "old", 1, "甲");
    const long long b = local_store::draft_save("bet_content", "other");
    // Leaves a gap between the update times, so that the rewritten draft is clearly newer than b.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Customer id and name are replaced along with the text: leaving them out clears the earlier 1
    // and "甲" instead of keeping them.
    EXPECT_EQ(local_store::draft_save("bet_content", "new", std::nullopt, "", a), a);
    const auto list = local_store::draft_list();
    ASSERT_EQ(ids(list), (std::vector<long long>{a, b}));
    EXPECT_EQ(list[0]["content"], "new");
    EXPECT_TRUE(list[0]["customer_id"].is_null());
    EXPECT_EQ(list[0]["customer_name"], "");
}

// Id 0 counts as no id and inserts a row. An unknown id is returned as given, 4242 here, but
// creates nothing, so two drafts remain and the returned id does not prove that a row exists.
TEST_F(DraftsTest, DraftIdZeroMakesANewDraftAndAMissingIdMakesNone) {
    const long long a = local_store::draft_save("bet_content", "x");
    const long long b = local_store::draft_save("bet_content", "y", std::nullopt, "", 0);
    EXPECT_NE(b, a);
    EXPECT_EQ(local_store::draft_save("bet_content", "z", std::nullopt, "", 4242), 4242);
    EXPECT_EQ(local_store::draft_list().size(), 2u);
}

TEST_F(DraftsTest, ListingKeepsKindsApartAndDeleteRemovesOne) {
    const long long bet = local_store::draft_save("bet_content", "bet text");
    const long long note = local_store::draft_save("note", "a note");
    EXPECT_EQ(ids(local_store::draft_list("bet_content")), (std::vector<long long>{bet}));
    EXPECT_EQ(ids(local_store::draft_list("note")), (std::vector<long long>{note}));
    local_store::draft_delete(bet);
    local_store::draft_delete(9999);  // nothing to delete: no error
    // Without an argument the list covers "bet_content" only, so it is empty although the note is
    // still there.
    EXPECT_TRUE(local_store::draft_list().empty());
    EXPECT_EQ(local_store::draft_list("note").size(), 1u);
}
