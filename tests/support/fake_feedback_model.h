// The server's "feedback.php" on top of FakeServer: one operator's tickets
// with their categories, upload limits and thread of replies (staff's and
// the operator's own), unread marks and change stamps moved by staff replies
// and by closing a ticket; the feature switch (refused with
// "FEATURE_DISABLED" over HTTP 403, or with a "未开启" message under success
// false); scripted replies and per-request delays for out-of-order answers.
// POSTs create tickets and follow-ups, writing attachments into the content
// after "[附件]" as the server does; uploads are stored and served back with
// byte ranges.
// Fields can be overridden with any JSON (digit text, fractions, junk).
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/fake_server.h"

namespace testdouble {

class FakeFeedbackModel {
public:
    using Json = nlohmann::ordered_json;
    enum class Refusal { None, ByCode, ByText };

    explicit FakeFeedbackModel(FakeServer& server);
    FakeFeedbackModel(const FakeFeedbackModel&) = delete;
    FakeFeedbackModel& operator=(const FakeFeedbackModel&) = delete;

    void set_categories(Json categories);
    // Replaces "upload_limits" (any JSON; null leaves the key out).
    void set_limits(Json limits);
    // A ticket of the operator; its id, or the next free one when 0.
    long long add_ticket(const std::string& content, const std::string& status = "pending", long long id = 0,
                         const std::string& category_name = "账号登录");
    // A staff answer: unread 1, status "replied", a new change stamp.
    void staff_reply(long long id, const std::string& content);
    // Closed by staff: status "closed", a new change stamp.
    void close_ticket(long long id);
    // Overrides one key of a ticket as listed (and in its detail).
    void set_field(long long id, const std::string& key, Json value);
    // Entries added as they are to the list after the tickets (junk rows).
    void add_raw_row(Json row);
    // Overrides "unread_count" (else the number of tickets with unread 1).
    void set_unread_count(std::optional<Json> count);
    void set_refusal(Refusal r);
    // The next requests take these replies first, one each.
    void script_next(Reply reply);
    // The next requests wait this long each before answering.
    void delay_next(std::chrono::milliseconds d);

    // POST "feedback.php" (create, reply): scripted replies and delays of
    // their own; the bodies as received.
    void script_post(Reply reply);
    void delay_posts(std::chrono::milliseconds d);
    std::vector<Json> post_bodies() const;
    // The message of a successful create or reply (empty: the key left out).
    void set_post_message(std::string message);
    // The threaded messages of a ticket (staff's and the operator's).
    Json replies(long long id) const;
    long long last_ticket_id() const;

    // "upload.php": one multipart part "file" named "file" + lower-case
    // extension with the extension's content type (else HTTP 400), stored
    // and served back below "/files/" (Range honoured); its address in the
    // reply. Scripted replies and delays of their own; the same content
    // gives the same address.
    void script_upload(Reply reply);
    void delay_uploads(std::chrono::milliseconds d);
    struct Upload {
        std::string filename;
        std::string content_type;
        std::size_t size = 0;
    };
    std::vector<Upload> uploads() const;

    Json ticket(long long id) const;
    std::size_t list_requests() const;
    // Requests for the stored files, and how many of them asked for a range.
    std::size_t file_requests() const;
    std::size_t range_requests() const;
    std::size_t detail_requests(long long id) const;

private:
    struct Ticket {
        Json row;
        Json replies = Json::array();
    };
    Reply _answer(const RecordedRequest& req);
    Reply _post(const RecordedRequest& req);
    Reply _upload(const RecordedRequest& req);
    Reply _file(const std::string& path, const RecordedRequest& req);
    Json _list_locked() const;
    Ticket* _find(long long id);
    const Ticket* _find(long long id) const;
    std::string _next_stamp();

    FakeServer& server_;
    mutable std::mutex mu_;
    std::vector<Ticket> tickets_;
    Json raw_rows_ = Json::array();
    Json categories_ = Json::array();
    Json limits_;
    std::optional<Json> unread_override_;
    Refusal refusal_ = Refusal::None;
    std::deque<Reply> scripted_;
    std::deque<std::chrono::milliseconds> delays_;
    std::deque<Reply> upload_scripted_;
    std::chrono::milliseconds upload_delay_{0};
    std::vector<Upload> uploads_;
    std::map<std::string, std::string> stored_;  // content -> address
    std::map<std::string, std::pair<std::string, std::string>> files_;  // path -> content, type
    std::deque<Reply> post_scripted_;
    std::chrono::milliseconds post_delay_{0};
    std::vector<Json> post_bodies_;
    std::string post_message_ = "提交成功";
    std::size_t file_requests_ = 0;
    std::size_t range_requests_ = 0;
    long long last_id_ = 0;
    int clock_ = 0;
    long long next_id_ = 1;
    // Last: it goes first (see Gate).
    Gate gate_;
};

}  // namespace testdouble
