// Replies nested far past any real one: the endpoint's envelope at 200 with
// `success` true and, beside it, lists or records inside one another.
#pragma once

#include <cstddef>
#include <string>

namespace testsupport {

enum class Nesting { Lists, Records };

struct DeepShape {
    Nesting nesting;
    std::size_t levels;
    const char* name;
};

inline constexpr DeepShape kDeepShapes[] = {
    {Nesting::Lists, 10000, "Lists10k"},       {Nesting::Lists, 100000, "Lists100k"},
    {Nesting::Lists, 1000000, "Lists1M"},      {Nesting::Records, 10000, "Records10k"},
    {Nesting::Records, 100000, "Records100k"}, {Nesting::Records, 1000000, "Records1M"},
};

// {"success": true, "message": "", "deep": [[[…]]]} (or {"a":{"a":…}}).
inline std::string deep_reply(const DeepShape& s) {
    std::string out = R"({"success": true, "message": "", "deep": )";
    if (s.nesting == Nesting::Lists) {
        out.append(s.levels, '[');
        out.append(s.levels, ']');
    } else {
        out.reserve(out.size() + s.levels * 6 + 2);
        for (std::size_t i = 0; i < s.levels; ++i) out += R"({"a":)";
        out += '1';
        out.append(s.levels, '}');
    }
    return out + "}";
}

}  // namespace testsupport
