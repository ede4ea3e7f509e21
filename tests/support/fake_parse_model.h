// The server's parse and keyword endpoints on top of FakeServer.
//
// "parse_bet.php" (POST {"content"}) answers every text with a reply of its
// own: a script chosen by a fragment of the text (the first script whose
// fragment the text holds wins) gives lines, error fragments, a refusal, a
// busy text or an HTTP status, each after a delay of its own; a text no
// script matches is read line by line: a line "09各10" or "07、19各20" is
// one Hong Kong special-number line per number at that stake; any other line
// holding a digit is one order line of the whole line, its stake the number
// after the last "各" or "=", else 10; a line without a digit is an error
// fragment. "bet_keywords.php" serves the five
// keyword lists under a revision that tests change.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/fake_server.h"

namespace testdouble {

struct ParseScript {
    std::string fragment;  // the script applies to a text holding this
    int status = 200;      // an HTTP status of 400 or more answers `body_text` as it is
    // The reply body for status 200 (the reading of the text when null).
    nlohmann::ordered_json body;
    std::string body_text;  // the body of a failing status
    std::chrono::milliseconds delay{0};
};

class FakeParseModel {
public:
    explicit FakeParseModel(FakeServer& server);
    FakeParseModel(const FakeParseModel&) = delete;
    FakeParseModel& operator=(const FakeParseModel&) = delete;

    void script(ParseScript s);
    void clear_scripts();
    // Every reply (scripted or read) waits this long at least.
    void set_delay(std::chrono::milliseconds delay);

    // The texts received, in arrival order.
    std::vector<std::string> contents() const;
    std::size_t parse_count() const;
    // Texts received that hold `fragment`.
    std::size_t parse_count(const std::string& fragment) const;

    // The reading of a text that no script matches.
    static nlohmann::ordered_json read_text(const std::string& content);
    // A successful reply of these display lines and order lines.
    static nlohmann::ordered_json lines_reply(const std::vector<std::string>& formatted,
                                              const nlohmann::ordered_json& parsed, double total);

    // Keyword lists: the reply keys of the server ("system_keywords",
    // "buyer_ignore_keywords", "content_ignore_keywords",
    // "bet_content_error_prone_keywords", "bet_content_error_prone_exclusion_keywords").
    void serve_keywords(nlohmann::ordered_json lists, std::string revision);
    void set_keyword_revision(std::string revision);
    std::size_t keyword_requests() const;

private:
    Reply answer(const RecordedRequest& req);

    FakeServer& server_;
    mutable std::mutex mu_;
    std::vector<ParseScript> scripts_;
    std::chrono::milliseconds delay_{0};
    std::vector<std::string> contents_;
    nlohmann::ordered_json keyword_lists_ = nlohmann::ordered_json::object();
    std::string revision_;
    // Last: it goes first (see Gate).
    Gate gate_;
};

}  // namespace testdouble
