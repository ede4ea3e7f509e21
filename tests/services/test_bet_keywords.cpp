// Keyword lists: the built-in words, reading a reply or a mirror payload,
// and the exact-or-ending keyword test.
#include <gtest/gtest.h>

#include <ostream>

#include "services/bet_keywords.h"

using namespace bet_keywords;
using values::Json;

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

TEST(DefaultSystemKeywords, FiftyFourWordsInOrder) {
    const QStringList& d = _DEFAULT_SYSTEM_KEYWORDS();
    // The count is an ASSERT because the fixed indices below would be out of range in a shorter
    // list.
    ASSERT_EQ(d.size(), 54);
    EXPECT_EQ(d.first(), Q("香港澳门"));
    EXPECT_EQ(d.last(), Q("猪"));
    EXPECT_EQ(d.at(6), Q("连2肖"));
    EXPECT_EQ(d.at(6).at(1), QChar(u'2'));  // ASCII digit
    EXPECT_EQ(d.at(29), QString(QChar(0xFF08)));
    EXPECT_EQ(d.at(30), Q("="));
    // "各数" before "各": the order decides matches.
    EXPECT_LT(d.indexOf(Q("各数")), d.indexOf(Q("各")));
    // With 港 listed before 香港, a text such as 阿华香港 would end in 港 and leave 阿华香 as the name,
    // instead of 阿华.
    EXPECT_LT(d.indexOf(Q("香港")), d.indexOf(Q("港")));
    // Joined without separators, this pins the words and their order but not where one ends and
    // the next begins; the count and the index checks above help with that.
    EXPECT_EQ(d.join(QString()),
              Q("香港澳门平特一肖三中三三中二二中二二连肖连2肖三连肖四连肖五连肖平尾定位香港澳门特码平特二连三连四连五连"
                "港香澳门特各数各买个（=叫下一粒粒元块米斤闷文蚊鼠牛虎兔龙蛇马羊猴鸡狗猪"));
}

TEST(BetKeywordsConfig, DefaultsAreIndependentCopies) {
    BetKeywordsConfig a;
    BetKeywordsConfig b;
    // Changing one object must not reach a second one or the shared built-in list, so the default
    // has to be a copy and not a reference to it.
    a.system_keywords.push_back(Q("x"));
    EXPECT_EQ(b.system_keywords.size(), 54);
    EXPECT_EQ(_DEFAULT_SYSTEM_KEYWORDS().size(), 54);
    EXPECT_TRUE(b.buyer_ignore_keywords.isEmpty());
    EXPECT_TRUE(b.content_ignore_keywords.isEmpty());
    EXPECT_TRUE(b.error_prone_keywords.isEmpty());
    EXPECT_TRUE(b.error_prone_exclusion.isEmpty());
}

TEST(MatchKeywordEnding, FirstKeywordInListOrderWins) {
    const QStringList& builtin = _DEFAULT_SYSTEM_KEYWORDS();
    // The list order alone decides: 白马 with 马 listed first ends in 马 and leaves 白, although the
    // later keyword equals the whole text. The text is trimmed before the test, and so is the part
    // before the keyword. A row without a keyword expects no match.
    struct Row {
        const char* name;
        const char* text;
        QStringList keywords;
        std::optional<const char*> keyword;
        const char* type;
        const char* before;
    } rows[] = {
        {"blanks only", "  \u3000", builtin, std::nullopt, "", ""},
        {"empty text", "", builtin, std::nullopt, "", ""},
        {"exact after trimming", " 各 ", {Q("各")}, "各", "exact", ""},
        {"earlier keyword wins over a later one", "10各数", builtin, "各数", "ending", "10"},
        {"blank before the keyword is trimmed away", "阿华 香港", builtin, "香港", "ending", "阿华"},
        {"earlier ending beats later exact", "白马", {Q("马"), Q("白马")}, "马", "ending", "白"},
        {"empty keyword never matches", "abc", {Q(""), Q("c")}, "c", "ending", "ab"},
        {"only empty keywords", "abc", {Q("")}, std::nullopt, "", ""},
        {"no folding of width", "１０个", {Q("10个")}, std::nullopt, "", ""},
        {"keyword inside is no ending", "香港10", {Q("香港")}, std::nullopt, "", ""},
        {"emoji keyword", "阿华😀", {Q("😀")}, "😀", "ending", "阿华"},
        {"zero-width space is kept", "阿华\u200b", {Q("阿华")}, std::nullopt, "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto m = match_keyword_ending(Q(r.text), r.keywords);
        if (!r.keyword) {
            EXPECT_FALSE(m.has_value());
            continue;
        }
        ASSERT_TRUE(m.has_value());
        EXPECT_TRUE(m->matched);
        EXPECT_EQ(m->keyword, Q(*r.keyword));
        EXPECT_EQ(m->type, Q(r.type));
        EXPECT_EQ(m->before_keyword, Q(r.before));
    }
}

TEST(ConfigFromReply, MapsReplyKeysWithFallbacks) {
    {
        SCOPED_TRACE("success without lists");
        const auto c = config_from_reply(Json{{"success", true}});
        EXPECT_EQ(c, BetKeywordsConfig{});
        EXPECT_EQ(revision_from_reply(Json{{"success", true}}), QString());
    }
    {
        SCOPED_TRACE("empty or null system list gives the built-in words");
        // An empty or null system list cannot switch the system keywords off; it counts as missing
        // and the built-in words are used.
        EXPECT_EQ(config_from_reply(Json{{"system_keywords", Json::array()}}).system_keywords,
                  _DEFAULT_SYSTEM_KEYWORDS());
        EXPECT_EQ(config_from_reply(Json{{"system_keywords", nullptr}}).system_keywords, _DEFAULT_SYSTEM_KEYWORDS());
    }
    {
        SCOPED_TRACE("a server list replaces the built-in one, kept as received");
        // Items are taken over unchanged: duplicates, the empty string and outer blanks stay, so
        // trimming is left to the users of the lists. The number 5 becomes the text "5", and an
        // unknown key has no effect. The two error-prone lists have longer names in the reply than
        // in the config.
        const Json reply = {{"success", true},
                            {"system_keywords", {"香港"}},
                            {"buyer_ignore_keywords", {"群主", "", "群主"}},
                            {"content_ignore_keywords", {" 收到 "}},
                            {"bet_content_error_prone_keywords", {"大", 5}},
                            {"bet_content_error_prone_exclusion_keywords", {"大小"}},
                            {"other", 1}};
        const auto c = config_from_reply(reply);
        EXPECT_EQ(c.system_keywords, QStringList{Q("香港")});
        EXPECT_EQ(c.buyer_ignore_keywords, (QStringList{Q("群主"), Q(""), Q("群主")}));
        EXPECT_EQ(c.content_ignore_keywords, QStringList{Q(" 收到 ")});
        EXPECT_EQ(c.error_prone_keywords, (QStringList{Q("大"), Q("5")}));
        EXPECT_EQ(c.error_prone_exclusion, QStringList{Q("大小")});
    }
}

TEST(RevisionFromReply, TextFormOrEmpty) {
    // Zero, null, false and the empty string all give an empty revision, so a revision of 0 cannot
    // be told from a missing one. Other numbers take their text form, as 2.5 does.
    struct Row {
        Json rev;
        const char* out;
    } rows[] = {{Json(17), "17"}, {Json("r-9"), "r-9"}, {Json(0), ""},   {Json(), ""},
                {Json(false), ""}, {Json(""), ""},      {Json(2.5), "2.5"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rev.dump());
        EXPECT_EQ(revision_from_reply(Json{{"revision", r.rev}}), Q(r.out));
    }
}

TEST(MirrorPayload, RoundTripsTheFiveLists) {
    // The five lists hold different words, so two swapped keys would break the round trip. The
    // empty system keyword has to survive it as well.
    BetKeywordsConfig c;
    c.system_keywords = {Q("香港"), Q("")};
    c.buyer_ignore_keywords = {Q("群主")};
    c.content_ignore_keywords = {Q("收到")};
    c.error_prone_keywords = {Q("大")};
    c.error_prone_exclusion = {Q("大小")};
    const Json p = mirror_payload(c);
    EXPECT_EQ(p.size(), 5u);
    EXPECT_EQ(p.begin().key(), "system_keywords");
    EXPECT_EQ(config_from_mirror_payload(p), c);
    // A payload that is not an object gives no config at all, whereas an empty object is valid and
    // gives the defaults. Callers can thus tell an unusable mirror from one without lists.
    EXPECT_FALSE(config_from_mirror_payload(Json::array()).has_value());
    EXPECT_FALSE(config_from_mirror_payload(Json("x")).has_value());
    EXPECT_EQ(config_from_mirror_payload(Json::object()), BetKeywordsConfig{});
}

}  // namespace
