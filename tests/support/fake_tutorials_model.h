// The server's "tutorials.php" on top of FakeServer, with the pictures its
// pages point at: the published tutorials, the feature switch (refused with
// "FEATURE_DISABLED" over HTTP 403, or with a "未开启" message under
// success false), scripted failures and per-request delays for out-of-order
// replies. Pictures are served below "/media/".
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/fake_server.h"

namespace testdouble {

class FakeTutorialsModel {
public:
    using Json = nlohmann::ordered_json;
    enum class Refusal { None, ByCode, ByText };

    explicit FakeTutorialsModel(FakeServer& server);
    FakeTutorialsModel(const FakeTutorialsModel&) = delete;
    FakeTutorialsModel& operator=(const FakeTutorialsModel&) = delete;

    void set_tutorials(Json rows);
    void set_refusal(Refusal r);
    // The next requests take these replies first, one each.
    void script_next(Reply reply);
    // The next requests wait this long each before answering.
    void delay_next(std::chrono::milliseconds d);
    // A picture at "/media/<name>" (PNG of that size), or a failing one.
    void add_picture(const std::string& name, int width, int height);
    void add_picture_status(const std::string& name, int status, std::chrono::milliseconds delay = {});

    std::string picture_path(const std::string& name) const { return "/media/" + name; }
    std::size_t list_requests() const;
    std::size_t picture_requests(const std::string& name) const;

private:
    FakeServer& server_;
    mutable std::mutex mu_;
    Json rows_ = Json::array();
    Refusal refusal_ = Refusal::None;
    std::deque<Reply> scripted_;
    std::deque<std::chrono::milliseconds> delays_;
    // Last: it goes first (see Gate).
    Gate gate_;
};

// PNG bytes of a width × height picture.
std::string png_bytes(int width, int height);

}  // namespace testdouble
