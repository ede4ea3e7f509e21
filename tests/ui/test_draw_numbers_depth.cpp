// A draw's stored numbers are a text the server hands on; read as JSON, a
// text nested tens of thousands deep is no list of numbers: the history's
// cells and the edit dialog read nothing of it, and the program lives.
#include "tests/services/support_deep_reply.h"
#include "ui/tabs/results/draw_history_widgets.h"
#include "ui/tabs/results/results_tab.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// A list of one number nested that deep, as a draw's stored numbers.
std::string nested(const testsupport::DeepShape& s) {
    if (s.nesting == testsupport::Nesting::Lists) return std::string(s.levels, '[') + std::string(s.levels, ']');
    std::string out = "[";
    for (std::size_t i = 0; i < s.levels; ++i) out += R"({"number":)";
    return out + "null" + std::string(s.levels, '}') + "]";
}

TEST(DrawNumbersDepth, ADeeplyNestedTextReadsAsNoNumbers) {
    for (const testsupport::DeepShape& s : testsupport::kDeepShapes) {
        SCOPED_TRACE(s.name);
        const std::string text = nested(s);
        EXPECT_TRUE(draw_history_widgets::parse_draw_winning_items(QString::fromStdString(text)).empty());
        EXPECT_TRUE(ResultsTab::_parse_draw_numbers(Json(text)).isEmpty());
    }
    // Within the bound the stored list is read as ever.
    const std::string seven = R"([{"number":"01"},{"number":"02"},{"number":"03"},{"number":"04"},)"
                              R"({"number":"05"},{"number":"06"},{"number":"07"}])";
    EXPECT_EQ(draw_history_widgets::parse_draw_winning_items(QString::fromStdString(seven)).size(), 7u);
    EXPECT_EQ(ResultsTab::_parse_draw_numbers(Json(seven)).size(), 7);
}

}  // namespace
