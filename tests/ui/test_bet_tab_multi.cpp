// Messages of several buyers on the bet-entry screen against the parse
// double: the segment limit, empty and mixed segments, the progress throttle,
// cancellation by an edit, the segment cache; the keyword revision rule and
// the customer-name index; a parse while the GUI thread rebuilds the index.
#include "tests/ui/support_bet_parse.h"

#include "services/bet_service.h"

#include "services/reply_bounds.h"
#include "ui/tabs/customers/edit_customer_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTest>

using namespace testsupport;
using Json = nlohmann::ordered_json;
using testdouble::ParseScript;

namespace {

class MultiParse : public BetParseTest {
protected:
    static std::vector<std::string> names(int n) {
        std::vector<std::string> out;
        for (int i = 1; i <= n; ++i) out.push_back("客" + std::to_string(1000 + i));
        return out;
    }
    // One line per buyer, each a distinct text.
    static QString message(const std::vector<std::string>& buyers) {
        std::vector<std::pair<std::string, std::string>> parts;
        int i = 0;
        for (const auto& b : buyers) parts.emplace_back(b, std::to_string(++i) + "号各10");
        return message_of(parts);
    }
};

TEST_F(MultiParse, HundredSegmentsAreParsedAndHundredAndOneRefusedBeforeAnyRequest) {
    const auto buyers = names(101);
    BetTab& tab = ready(buyers);
    paste(tab, message(std::vector<std::string>(buyers.begin(), buyers.begin() + 100)));
    settle(tab);
    EXPECT_EQ(parses(), 100u);
    EXPECT_EQ(tab.label_total->text(), QStringLiteral("合计：100段/100注 ￥1000.00"));
    EXPECT_TRUE(tab._is_multi_customer_active);
    EXPECT_TRUE(status_contains(QStringLiteral("多段解析 100 段，100 条，合计 ¥1000.00")));

    paste(tab, message(buyers));
    settle(tab);
    EXPECT_EQ(parses(), 100u);
    const QString tip = QStringLiteral("超过100段（当前 101 段），请拆分后再解析");
    EXPECT_TRUE(status_has(tip));
    EXPECT_TRUE(tab._parse_loading->isVisible());
    EXPECT_EQ(tab.label_total->text(), QStringLiteral("合计：101段/0注 ￥0.00"));
    EXPECT_TRUE(tab._has_parse_errors());
    EXPECT_FALSE(tab.btn_submit->isEnabled());
    EXPECT_FALSE(tab._bet_content_parsing);
}

TEST_F(MultiParse, SegmentsWithoutTextMakeNoRequestAndAskForReview) {
    BetTab& tab = ready({"甲", "乙"});
    paste(tab, QStringLiteral("甲：\n乙：\n"));
    settle(tab);
    EXPECT_EQ(parses(), 0u);
    EXPECT_EQ(tab.error_label->text(), QStringLiteral("多段内容解析失败，请检查格式"));
    EXPECT_TRUE(tab._multi_review_pending);
    EXPECT_FALSE(tab.btn_submit->isEnabled());
}

TEST_F(MultiParse, OneGoodAndOneFailedBuyerCountOnlyTheGoodLines) {
    parse_.script(ParseScript{"坏", 200, Json{{"success", false}, {"error", "无法识别"}}});
    BetTab& tab = ready({"甲", "乙"});
    paste(tab, message_of({{"甲", "01各10"}, {"乙", "坏"}}));
    settle(tab);
    EXPECT_EQ(parses(), 2u);
    EXPECT_EQ(tab.parsed_data.size(), 1u);
    EXPECT_EQ(tab.label_total->text(), QStringLiteral("合计：2段/1注 ￥10.00"));
    EXPECT_EQ(tab.error_label->text(), QStringLiteral("可能错误: 【乙】 无法识别"));
    EXPECT_TRUE(tab._multi_review_pending);
    EXPECT_FALSE(tab.btn_submit->isEnabled());
}

TEST_F(MultiParse, ProgressShowsTheFirstReportAtOnceAndThenAtMostOnePer250ms) {
    BetTab& tab = ready();
    const int gen = static_cast<int>(tab._parse_generation());
    tab._on_multi_parse_progress(1, 10, 4, 0, 10, gen, QString());
    EXPECT_EQ(tab._progress_shown_for_tests, 1);
    EXPECT_TRUE(tab._parse_loading->isVisible());
    tab._on_multi_parse_progress(2, 10, 4, 0, 10, gen, QString());
    tab._on_multi_parse_progress(3, 10, 4, 0, 10, gen, QString());
    EXPECT_EQ(tab._progress_shown_for_tests, 1);  // the second is replaced before it shows
    ASSERT_TRUE(pump_until([&] { return tab._progress_shown_for_tests == 2; }));
    EXPECT_EQ(tab._parse_loading->_progress_lbl->text(), QStringLiteral("解析多段内容中…（3 / 10）"));
    pump_for(std::chrono::milliseconds(300));  // a quiet window shows nothing more
    EXPECT_EQ(tab._progress_shown_for_tests, 2);
    // A report of done = total, or of an older parse, is never shown.
    tab._stop_parse_progress_updates();
    tab._on_multi_parse_progress(10, 10, 4, 0, 10, gen, QString());
    tab._on_multi_parse_progress(1, 10, 4, 0, 10, gen - 1, QString());
    EXPECT_EQ(tab._progress_shown_for_tests, 2);

    // A thousand reports over about a second.
    QElapsedTimer clock;
    clock.start();
    const int before = tab._progress_shown_for_tests;
    for (int i = 0; i < 1000; ++i) {
        tab._on_multi_parse_progress(i % 9 + 1, 10, 4, 0, 10, gen, QString());
        if (i % 10 == 0) pump_for(std::chrono::milliseconds(10));
    }
    pump_for(std::chrono::milliseconds(300));
    const int shown = tab._progress_shown_for_tests - before;
    // One at the start of each 250 ms window and one at its end.
    EXPECT_GE(shown, 2);
    EXPECT_LE(shown, 2 * (1 + clock.elapsed() / 250));
}

TEST_F(MultiParse, AnEditMidParseSendsNothingBeyondTheRequestsInFlight) {
    parse_.set_delay(std::chrono::milliseconds(400));
    const auto buyers = names(30);
    BetTab& tab = ready(buyers);
    paste(tab, message(buyers));
    ASSERT_TRUE(pump_until([&] { return server_.in_flight() >= 1; }));
    paste(tab, QStringLiteral("01各5"));
    settle(tab);
    EXPECT_LE(parses() - parse_.parse_count("01各5"), 5u);
    EXPECT_LE(server_.peak_in_flight(), 5);
    EXPECT_FALSE(tab._is_multi_customer_active);
    EXPECT_EQ(tab.parsed_data.size(), 1u);
}

TEST_F(MultiParse, AReparseAfterEditingOneSegmentSendsOneRequest) {
    BetTab& tab = ready({"甲", "乙", "丙"});
    paste(tab, message_of({{"甲", "01各10"}, {"乙", "02各10"}, {"丙", "03各10"}}));
    settle(tab);
    ASSERT_EQ(parses(), 3u);
    paste(tab, message_of({{"甲", "01各10"}, {"乙", "02各20"}, {"丙", "03各10"}}));
    settle(tab);
    EXPECT_EQ(parses(), 4u);
    EXPECT_EQ(parse_.contents().back(), "02各20");
    EXPECT_EQ(tab.label_total->text(), QStringLiteral("合计：3段/3注 ￥40.00"));
}

// ---- keywords and names ----

class KeywordsAndNames : public BetParseTest {};

TEST_F(KeywordsAndNames, ARevisionChangeNeedsTwoDifferentRevisionsOrForce) {
    BetTab& tab = ready();
    paste(tab, QStringLiteral("01各5"));
    settle(tab);
    struct Case {
        const char* name;
        std::string serve;
        bool force;
        bool reparses;
    } cases[] = {
        {"defaults to a first revision", "r1", false, false},
        {"the same revision", "r1", false, false},
        {"another revision", "r2", false, true},
        {"the same revision, forced", "r2", true, true},
        {"back to none", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        parse_.serve_keywords(Json::object(), c.serve);
        bet_keywords::invalidate_bet_keywords_cache();  // the next load asks the server
        tab._error_prone_dismissed_content = QStringLiteral("01各5");
        const std::size_t before = parses();
        const long long gen = tab._parse_generation();
        tab.refresh_keywords(c.force);
        settle(tab);
        EXPECT_EQ(tab._keywords_revision(), QString::fromStdString(c.serve));
        EXPECT_EQ(parses() - before, c.reparses ? 1u : 0u);
        EXPECT_EQ(tab._parse_generation() - gen, c.reparses ? 1 : 0);
        EXPECT_EQ(tab._error_prone_dismissed_content.has_value(), !c.reparses);
    }
    // An empty editor: forced, nothing is parsed.
    tab.content_text->clear();
    settle(tab);
    const std::size_t before = parses();
    tab.refresh_keywords(true);
    settle(tab);
    EXPECT_EQ(parses(), before);
}

TEST_F(KeywordsAndNames, NamesAreFoundTrimmedExactlyAndOnlyAmongTheShownType) {
    model_.seed(" Ann ");
    model_.seed("Sup", "supplier");
    BetTab& tab = ready({"甲"});
    struct Case {
        const char* name;
        QString look_up;
        bool found;
    } cases[] = {
        {"trimmed both ways", QStringLiteral("\u3000Ann "), true},
        {"letter case counts", QStringLiteral("ann"), false},
        {"inner blanks count", QStringLiteral("A nn"), false},
        {"a supplier on the buyers' page", QStringLiteral("Sup"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tab._find_customer_by_name(c.look_up).has_value(), c.found);
    }
    tab.tab_customer_type->setCurrentIndex(1);
    ASSERT_TRUE(pump_until([&] { return tab._customer_list_cache.count(QStringLiteral("supplier")) > 0; }));
    drain();
    EXPECT_TRUE(tab._find_customer_by_name(QStringLiteral("Sup")).has_value());
    EXPECT_FALSE(tab._find_customer_by_name(QStringLiteral("Ann")).has_value());
    // An entry without a type counts as a buyer's.
    tab._store_customer_name(QStringLiteral("新"), std::make_shared<Json>(Json{{"id", 9}, {"name", "新"}}));
    EXPECT_TRUE(tab._customer_name_map()->at(QStringLiteral("新")).count(QStringLiteral("buyer")));
}

// The GUI thread rebuilds the index while a parse's workers read it.
TEST_F(KeywordsAndNames, AParseDuringIndexRebuildsOnTheGuiThread) {
    parse_.set_delay(std::chrono::milliseconds(30));
    BetTab& tab = ready({"甲", "乙", "丙", "丁"});
    paste(tab, message_of({{"甲", "01各10"}, {"乙", "02各10"}, {"丙", "03各10"}, {"丁", "04各10"}}));
    int rebuilds = 0;
    while (tab._parse_busy_depth > 0 || tab._bet_content_parsing) {
        tab._rebuild_customer_name_map(false);
        tab._store_customer_name(QStringLiteral("戊"), std::make_shared<Json>(Json{{"id", 99}, {"customer_type", "buyer"}}));
        ++rebuilds;
        QApplication::processEvents();
    }
    settle(tab);
    EXPECT_GT(rebuilds, 0);
    EXPECT_EQ(tab.parsed_data.size(), 4u);
    EXPECT_TRUE(tab._find_customer_by_name(QStringLiteral("甲")).has_value());
}

// A list longer than the rows shown: the first 100 rows and the count of
// the rest; a buyer beyond them is found by the parse of a split message
// and chosen (one row of its own), by the search, and by a reload that
// keeps the chosen buyer; the double-click renames the buyer of its row.
TEST_F(MultiParse, ABuyerBeyondTheRowsShownIsFoundByTheParseTheSearchAndAReload) {
    const auto buyers = names(250);  // listed newest first: 客1250 ... 客1001
    BetTab& tab = ready(buyers);
    ASSERT_EQ(tab.customer_list->count(), int(reply_bounds::ROWS_SHOWN));
    EXPECT_EQ(tab.customer_list->item(0)->text(), QStringLiteral("客1250"));
    EXPECT_EQ(tab._customer_rest->text(), QStringLiteral("另有 150 项未显示"));
    EXPECT_FALSE(tab._customer_rest->isHidden());
    EXPECT_EQ(tab.selected_customer_name, QStringLiteral("客1250"));
    // Every buyer is in the name index, not only the rows shown.
    const auto far = tab._find_customer_by_name(QStringLiteral("客1001"));
    ASSERT_TRUE(far.has_value());
    const long long far_id = values::to_int((*far)["id"]).value_or(0);
    EXPECT_GT(far_id, 0);

    // The parse names him first (both beyond the rows): he is chosen, on a row of his own at the end.
    paste(tab, message_of({{"客1001", "01各10"}, {"客1002", "02各10"}}));
    settle(tab);
    EXPECT_EQ(tab.selected_customer_id, far_id);
    EXPECT_EQ(tab.label_customer_badge->text(), QStringLiteral("[客1001]"));
    ASSERT_EQ(tab.customer_list->count(), int(reply_bounds::ROWS_SHOWN) + 1);
    EXPECT_EQ(tab.customer_list->currentRow(), int(reply_bounds::ROWS_SHOWN));
    EXPECT_EQ(tab.customer_list->currentItem()->text(), QStringLiteral("客1001"));
    EXPECT_EQ(tab._customer_rest->text(), QStringLiteral("另有 149 项未显示"));
    EXPECT_TRUE(status_has(QStringLiteral("已选择买家 客1001")));
    EXPECT_EQ(tab.parsed_data.size(), 2u);

    // A reload keeps him chosen, still on his own row.
    data_cache::cache_invalidate();
    tab.refresh_customers(true, {});
    drain();
    EXPECT_EQ(tab.selected_customer_id, far_id);
    EXPECT_EQ(tab.customer_list->currentItem()->text(), QStringLiteral("客1001"));

    // The search reaches the rest; it changes no choice until a row is taken.
    tab.edit_customer_search->setText(QStringLiteral("客100"));
    ASSERT_TRUE(pump_until([&] { return tab.customer_list->count() == 9; }));  // 客1001 ... 客1009
    EXPECT_TRUE(tab._customer_rest->isHidden());
    EXPECT_EQ(tab.selected_customer_id, far_id);
    int row_of_7 = -1;
    for (int r = 0; r < tab.customer_list->count(); ++r)
        if (tab.customer_list->item(r)->text() == QStringLiteral("客1007")) row_of_7 = r;
    ASSERT_GE(row_of_7, 0);
    const QPoint at = tab.customer_list->visualItemRect(tab.customer_list->item(row_of_7)).center();
    QTest::mouseClick(tab.customer_list->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(tab.selected_customer_name, QStringLiteral("客1007"));
    EXPECT_TRUE(status_has(QStringLiteral("已选择买家 客1007")));
    QTest::mouseDClick(tab.customer_list->viewport(), Qt::LeftButton, {}, at);
    auto* edit = static_cast<EditCustomerDialog*>(tab._edit_customer_popup.data());
    ASSERT_TRUE(edit);
    EXPECT_TRUE(edit->isVisible());
    EXPECT_EQ(edit->edit_name->text(), QStringLiteral("客1007"));
    edit->hide();

    // Enter takes the first the search shows; a search of no one shows no row.
    tab.edit_customer_search->setText(QStringLiteral("客1123"));
    ASSERT_TRUE(pump_until([&] { return tab.customer_list->count() == 1; }));
    QTest::keyClick(tab.edit_customer_search, Qt::Key_Return);
    EXPECT_EQ(tab.selected_customer_name, QStringLiteral("客1123"));
    tab.edit_customer_search->setText(QStringLiteral("无此人"));
    ASSERT_TRUE(pump_until([&] { return tab.customer_list->count() == 0; }));
    EXPECT_EQ(tab.selected_customer_name, QStringLiteral("客1123"));
    // Cleared: the first rows again, the chosen buyer on his own row.
    tab.edit_customer_search->clear();
    EXPECT_EQ(tab.customer_list->count(), int(reply_bounds::ROWS_SHOWN) + 1);
    EXPECT_EQ(tab.customer_list->currentItem()->text(), QStringLiteral("客1123"));
    EXPECT_EQ(tab._customer_rest->text(), QStringLiteral("另有 149 项未显示"));
}

}  // namespace
