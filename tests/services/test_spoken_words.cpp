// Which words are read aloud for typed text.
#include "services/spoken_words.h"

#include <gtest/gtest.h>

using spoken_words::spoken_pieces;

namespace {

QStringList words(const char* utf8, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    return spoken_pieces(QString::fromUtf8(utf8), mods);
}

TEST(SpokenWords, EachCharacterBySpokenFormOrAsItself) {
    struct Case {
        const char* name;
        const char* text;
        QStringList said;
    } cases[] = {
        {"digits", "12", {"一", "二"}},
        {"repeats stay", "11", {"一", "一"}},
        {"a decimal point", "3.5", {"三", "点", "五"}},
        {"full-width digits", "１０", {"一", "零"}},
        {"blanks are dropped", "1 2\n\t\u30003", {"一", "二", "三"}},
        {"letters and Chinese as themselves", "a各", {"a", "各"}},
        {"percent as itself", "5%", {"五", "%"}},
        {"times sign and letter x", "\u00d7x", {"乘", "x"}},
        {"en dash as itself, em dash by name", "\u2013\u2014", {"\u2013", "横"}},
        {"a combining accent is silent", "e\u0301", {"e"}},
        {"an emoji is one character", "\U0001F600", {"\U0001F600"}},
        {"twenty digits", "12345678901234567890", {"一", "二", "三", "四", "五", "六", "七", "八", "九", "零",
                                                    "一", "二", "三", "四", "五", "六", "七", "八", "九", "零"}},
        {"twenty-one characters", "123456789012345678901", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(words(c.text), c.said);
    }
}

TEST(SpokenWords, ControlAltOrMetaSilenceShiftAndKeypadDoNot) {
    EXPECT_TRUE(words("1", Qt::ControlModifier).isEmpty());
    EXPECT_TRUE(words("1", Qt::AltModifier).isEmpty());
    EXPECT_TRUE(words("1", Qt::MetaModifier).isEmpty());
    EXPECT_EQ(words("1", Qt::ShiftModifier), QStringList{"一"});
    EXPECT_EQ(words("1", Qt::KeypadModifier), QStringList{"一"});
}

TEST(SpokenWords, PreloadWordsAreTheTwentyFourDistinctWordsInTableOrder) {
    const QStringList expected = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九", "等于", "点",
                                  "逗", "顿", "横", "斜", "加", "星", "乘", "井", "左括号", "右括号", "冒号", "分号"};
    EXPECT_EQ(spoken_words::_preload_words(), expected);
}

}  // namespace
