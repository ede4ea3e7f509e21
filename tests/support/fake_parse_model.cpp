/*
 * Answers parse and keyword requests in tests, with replies that are either scripted or worked out
 * from the text. A posted text goes through answer(), which records it, picks the first matching
 * script and otherwise has read_text() sort its lines into orders and error fragments. The request
 * handlers and the test's own calls share the scripts, delay, texts and keyword lists under mu_,
 * while the reading touches no shared state and runs outside the lock. A script shapes only
 * requests that arrive after it was added.
 */
#include "tests/support/fake_parse_model.h"

#include <algorithm>
#include <cstdio>

namespace testdouble {

using Json = nlohmann::ordered_json;

namespace {

// Decides in read_text() between an order line and an error fragment. It walks UTF-8 bytes, so a
// full-width digit is matched as a three-byte sequence; the i + 2 bound stops a sequence cut short
// at the end from being read past the string.
bool holds_digit(const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= '0' && c <= '9') return true;
        // Full-width digits U+FF10..U+FF19: EF BC 90..99.
        if (c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBC) {
            const unsigned char d = static_cast<unsigned char>(s[i + 2]);
            if (d >= 0x90 && d <= 0x99) return true;
        }
    }
    return false;
}

std::string trim_ascii(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The number after the last "各" or "=" (ASCII digits), else 10.
double stake_of(const std::string& line) {
    std::size_t at = std::string::npos;
    for (const std::string marker : {std::string("各"), std::string("=")}) {
        const auto p = line.rfind(marker);
        // `at` is the position just past a marker, where the digits start. In "07=5各20" the first
        // marker sets it to 7; the "=" at byte 2 lies before that, so the stake is 20.
        if (p != std::string::npos && (at == std::string::npos || p > at)) at = p + marker.size();
    }
    if (at == std::string::npos) return 10;
    double value = 0;
    bool any = false;
    for (std::size_t i = at; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        value = value * 10 + (line[i] - '0');
        any = true;
    }
    // `any` tells a written 0 from no digits at all: the first gives 0, the second 10.
    return any ? value : 10;
}

// A line "09各10" or "07、19各20": its numbers (two digits, 01..49) and the
// stake of each; nothing for any other line.
std::optional<std::pair<std::vector<std::string>, double>> numbers_each(const std::string& line) {
    const std::string each = "各", comma = "、";
    std::vector<std::string> numbers;
    std::size_t i = 0;
    for (;;) {
        // Three digits are enough to tell an overlong run from a valid one, and stoi never sees
        // more than two. "123" gives n = 0 and rejects the line, as does the empty run after a
        // trailing comma.
        std::size_t j = i;
        while (j < line.size() && j - i < 3 && line[j] >= '0' && line[j] <= '9') ++j;
        const int n = j - i == 1 || j - i == 2 ? std::stoi(line.substr(i, j - i)) : 0;
        if (n < 1 || n > 49) return std::nullopt;
        // Both "7" and "07" are stored as "07".
        numbers.push_back((n < 10 ? "0" : "") + std::to_string(n));
        i = j;
        if (line.compare(i, comma.size(), comma) == 0) {
            i += comma.size();
            continue;
        }
        if (line.compare(i, each.size(), each) != 0) return std::nullopt;
        i += each.size();
        break;
    }
    const std::string rest = line.substr(i);
    // stod would read the front of "20元" and ignore the tail, so the form is checked first. "12.5"
    // and "20." pass, ".5" and "1.2.3" do not.
    if (rest.empty() || rest.find_first_not_of("0123456789.") != std::string::npos || rest.front() == '.' ||
        std::count(rest.begin(), rest.end(), '.') > 1)
        return std::nullopt;
    const double stake = std::stod(rest);
    if (stake <= 0) return std::nullopt;
    return std::make_pair(numbers, stake);
}

std::string amount_text(double v) {
    // The round trip through an integer shows whether there is a fraction: 20 gives "20", 12.5
    // gives "12.50".
    const long long whole = static_cast<long long>(v);
    if (static_cast<double>(whole) == v) return std::to_string(whole);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

}  // namespace

FakeParseModel::FakeParseModel(FakeServer& server) : server_(server) {
    gate_.on(server, "POST", "parse_bet.php", [this](const RecordedRequest& req) { return answer(req); });
    gate_.on(server, "GET", "bet_keywords.php", [this](const RecordedRequest&) {
        std::lock_guard<std::mutex> lock(mu_);
        Json reply = Json{{"success", true}};
        // The lists are copied key by key beside "success", which a list of that name would
        // replace. The revision is written after them for the same reason: when set, it wins over
        // a "revision" key in the lists.
        for (auto it = keyword_lists_.begin(); it != keyword_lists_.end(); ++it) reply[it.key()] = it.value();
        if (!revision_.empty()) reply["revision"] = revision_;
        return Reply::json(reply);
    });
}

void FakeParseModel::script(ParseScript s) {
    std::lock_guard<std::mutex> lock(mu_);
    scripts_.push_back(std::move(s));
}

void FakeParseModel::clear_scripts() {
    std::lock_guard<std::mutex> lock(mu_);
    scripts_.clear();
}

void FakeParseModel::set_delay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mu_);
    delay_ = delay;
}

std::vector<std::string> FakeParseModel::contents() const {
    std::lock_guard<std::mutex> lock(mu_);
    return contents_;
}

std::size_t FakeParseModel::parse_count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return contents_.size();
}

// Counts texts, not occurrences: a text holding the fragment twice adds one.
std::size_t FakeParseModel::parse_count(const std::string& fragment) const {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<std::size_t>(std::count_if(contents_.begin(), contents_.end(), [&](const std::string& c) {
        return c.find(fragment) != std::string::npos;
    }));
}

// Meant as a ready body for a ParseScript. The total is taken as given, not summed from `parsed`,
// and there is no "error_segments" key, unlike in a reply of read_text().
Json FakeParseModel::lines_reply(const std::vector<std::string>& formatted, const Json& parsed, double total) {
    Json fr = Json::array();
    for (const auto& f : formatted) fr.push_back(f);
    return Json{{"success", true}, {"parsed_data", parsed}, {"formatted_results", fr}, {"total_amount", total}};
}

Json FakeParseModel::read_text(const std::string& content) {
    Json parsed = Json::array();
    Json formatted = Json::array();
    Json fragments = Json::array();
    double total = 0;
    std::size_t from = 0;
    // `from` may equal the size, which yields one last empty line that is skipped; size + 1 ends
    // the loop. An empty text therefore runs once and ends in the refusal below.
    while (from <= content.size()) {
        const auto nl = content.find('\n', from);
        const std::string line = trim_ascii(content.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
        from = nl == std::string::npos ? content.size() + 1 : nl + 1;
        if (line.empty()) continue;
        if (!holds_digit(line)) {
            fragments.push_back(line);
            formatted.push_back("❌ 无法识别：" + line);
            continue;
        }
        // Each number becomes an order of its own: "07、19各20" adds two entries of 20 and raises
        // the total by 40. A line that numbers_each() turns down is not an error; it is taken
        // whole further down.
        if (const auto each = numbers_each(line)) {
            for (const std::string& number : each->first) {
                parsed.push_back(Json{{"lottery_type", "香港"},
                                      {"bet_type", "特码"},
                                      {"bet_data", number},
                                      {"amount", each->second},
                                      {"count", 1},
                                      {"total", each->second}});
                formatted.push_back("香港 特码 " + number + " 共1注 ¥" + amount_text(each->second));
                total += each->second;
            }
            continue;
        }
        const double stake = stake_of(line);
        parsed.push_back(Json{{"lottery_type", "香港"},
                              {"bet_type", "特码"},
                              {"bet_data", line},
                              {"amount", stake},
                              {"count", 1},
                              {"total", stake}});
        formatted.push_back("香港 特码 " + line + " 共1注 ¥" + std::to_string(static_cast<long long>(stake)));
        total += stake;
    }
    // Only a text without a single order is refused. One good line is enough for success, with the
    // unread lines listed in "error_segments".
    if (parsed.empty())
        return Json{{"success", false}, {"error", "无法识别下单内容"}, {"formatted_results", formatted},
                    {"error_segments", fragments}};
    return Json{{"success", true},       {"parsed_data", parsed},        {"formatted_results", formatted},
                {"total_amount", total}, {"error_segments", fragments}};
}

// A body that is not JSON, or whose "content" is not a string, gets a 400 at once: it is not
// recorded in contents_ and no delay applies. A missing "content" counts as an empty text.
Reply FakeParseModel::answer(const RecordedRequest& req) {
    std::string content;
    try {
        content = req.json().value("content", std::string());
    } catch (...) {
        return Reply::fail("请求格式错误", "BAD_REQUEST", 400);
    }
    // The script is copied so that the reply can be built after the lock is released, even if
    // clear_scripts() runs meanwhile.
    std::optional<ParseScript> chosen;
    std::chrono::milliseconds delay;
    {
        std::lock_guard<std::mutex> lock(mu_);
        contents_.push_back(content);
        for (const auto& s : scripts_)
            if (content.find(s.fragment) != std::string::npos) {
                chosen = s;
                break;
            }
        delay = delay_;
    }
    Reply reply;
    // A failing status wins over a body. A script with neither still counts: the text is read as
    // usual, but the script's delay applies.
    if (chosen && chosen->status >= 400) {
        reply = Reply::raw(chosen->status, chosen->body_text, "application/json; charset=utf-8");
    } else if (chosen && !chosen->body.is_null()) {
        reply = Reply::json(chosen->body);
    } else {
        reply = Reply::json(read_text(content));
    }
    // The longer delay is used, not the sum: 200 ms for the model and 50 ms for the script give
    // 200 ms.
    reply.delay_before_headers = std::max(delay, chosen ? chosen->delay : std::chrono::milliseconds(0));
    return reply;
}

void FakeParseModel::serve_keywords(Json lists, std::string revision) {
    std::lock_guard<std::mutex> lock(mu_);
    // Anything but an object is replaced by an empty one, because the handler asks its iterator
    // for keys, which only objects have.
    keyword_lists_ = lists.is_object() ? std::move(lists) : Json::object();
    revision_ = std::move(revision);
}

// Changes the revision alone, so the same lists can be served under a new one.
void FakeParseModel::set_keyword_revision(std::string revision) {
    std::lock_guard<std::mutex> lock(mu_);
    revision_ = std::move(revision);
}

std::size_t FakeParseModel::keyword_requests() const { return server_.request_count("bet_keywords.php"); }

}  // namespace testdouble
