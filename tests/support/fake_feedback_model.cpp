/*
 * Serves feedback tickets and file uploads from memory: the constructor registers handlers for GET
 * and POST "feedback.php" and POST "upload.php", and each newly stored upload adds a GET route of
 * its own. Every handler takes mu_ and picks its reply in a fixed order: a scripted reply first,
 * then the feature switch, then checks of the input, then the stored data (stored files skip the
 * first two). The functions a test calls to change the model take the same mutex, so a change
 * applies from the next request that gets the lock. Waits are written into the reply as a delay
 * instead of being slept here, which leaves mu_ free for requests that overtake.
 */
#include "tests/support/fake_feedback_model.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <utility>

namespace testdouble {

// Defaults are filled in without the lock, so they must come before the routes: once a route is
// registered, a request may read them on another thread. The handlers capture this, so the model
// has to stay in place while they can run.
FakeFeedbackModel::FakeFeedbackModel(FakeServer& server) : server_(server) {
    categories_ = Json::array({Json{{"id", 1}, {"name", "账号登录"}}, Json{{"id", 2}, {"name", "开奖结算"}}});
    limits_ = Json{{"image_max_mb", 8}, {"video_max_mb", 80}, {"max_files", 5}};
    gate_.on(server_, "GET", "feedback.php", [this](const RecordedRequest& req) { return _answer(req); });
    gate_.on(server_, "POST", "feedback.php", [this](const RecordedRequest& req) { return _post(req); });
    gate_.on(server_, "POST", "upload.php", [this](const RecordedRequest& req) { return _upload(req); });
}

namespace {

// The content type the client must give a file of this (lower-case) extension.
std::string type_for(const std::string& ext) {
    // Keys are lower case only, so ".PNG" finds nothing and gives the empty string that _upload
    // reads as an unsupported type.
    static const std::map<std::string, std::string> kTypes = {
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"},  {".gif", "image/gif"},
        {".webp", "image/webp"}, {".mp4", "video/mp4"},  {".webm", "video/webm"},
    };
    auto it = kTypes.find(ext);
    return it == kTypes.end() ? std::string() : it->second;
}

// "bytes=a-b", "bytes=a-", "bytes=-n" against a body of `size`; nullopt for
// any other form (several ranges included), {size, 0} when unsatisfiable.
std::optional<std::pair<std::size_t, std::size_t>> parse_range(const std::string& header, std::size_t size) {
    const std::string prefix = "bytes=";
    // The unit is compared case-sensitively; "Bytes=0-1" counts as another form.
    if (header.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string value = header.substr(prefix.size());
    const auto dash = value.find('-');
    if (dash == std::string::npos || value.find(',') != std::string::npos) return std::nullopt;
    const std::string a = value.substr(0, dash), b = value.substr(dash + 1);
    // Rejects empty text as well, which is how "bytes=-" ends as nullopt. Since only the first
    // dash splits the value, "1-2-3" fails here too, with "2-3" as its second half.
    auto digits = [](const std::string& t) {
        return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Suffix form, the last n bytes. With a size of 10, "-4" gives {6, 4} and "-50" is cut to {0,
    // 10}; "-0", or any suffix of an empty body, is unsatisfiable.
    if (a.empty()) {
        if (!digits(b)) return std::nullopt;
        const std::size_t n = std::min<std::size_t>(std::stoull(b), size);
        if (n == 0) return std::make_pair(size, std::size_t(0));
        return std::make_pair(size - n, n);
    }
    if (!digits(a) || (!b.empty() && !digits(b))) return std::nullopt;
    const std::size_t first = std::stoull(a);
    // Must come before the size - 1 below: it also catches an empty body, where that subtraction
    // would wrap around.
    if (first >= size) return std::make_pair(size, std::size_t(0));
    // An end past the body is cut to its last byte: "4-99" of 10 bytes gives last = 9 and the
    // result {4, 6}.
    std::size_t last = b.empty() ? size - 1 : std::min<std::size_t>(std::stoull(b), size - 1);
    // A reversed range such as "5-2" counts as malformed, not unsatisfiable, so the caller sends
    // the whole file.
    if (last < first) return std::nullopt;
    return std::make_pair(first, last - first + 1);
}

// Gives "\n[附件]" followed by one line per address, or an empty string when there is no non-empty
// array, so callers can append it unconditionally. Entries that are not strings are skipped.
std::string attachment_section(const nlohmann::ordered_json& body) {
    std::string out;
    const auto it = body.find("attachments");
    if (it == body.end() || !it->is_array() || it->empty()) return out;
    out = "\n[附件]";
    for (const auto& url : *it)
        if (url.is_string()) out += "\n" + url.get<std::string>();
    return out;
}

}  // namespace

// Only Refusal::ByCode closes uploads; under ByText they are still accepted. Scripted and refused
// requests return before anything is recorded in uploads_.
Reply FakeFeedbackModel::_upload(const RecordedRequest& req) {
    std::unique_lock lk(mu_);
    Reply r;
    if (!upload_scripted_.empty()) {
        r = upload_scripted_.front();
        upload_scripted_.pop_front();
    } else if (refusal_ == Refusal::ByCode) {
        r = Reply::fail("问题反馈已关闭", "FEATURE_DISABLED", 403);
    } else if (req.parts.size() != 1 || req.parts[0].name != "file") {
        r = Reply::fail("没有文件");
    } else {
        const auto& part = req.parts[0];
        // Recorded before the format check, so uploads() also shows files that are then refused
        // with BAD_FILE.
        uploads_.push_back({part.filename, part.content_type, part.content.size()});
        // Drops the four letters of "file", so "file.png" leaves ".png". The length test keeps
        // substr from throwing on names shorter than that.
        const std::string ext = part.filename.size() > 4 ? part.filename.substr(4) : "";
        std::string lower = ext;
        // The unsigned char parameter matters: std::tolower is undefined for negative char values,
        // which non-ASCII names can contain.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // The name, the case of the extension and the declared type must all agree: "photo.png",
        // "file.PNG", "file.txt" and "file.png" sent as image/jpeg are each refused.
        if (part.filename.compare(0, 4, "file") != 0 || ext != lower || type_for(ext).empty() ||
            part.content_type != type_for(ext)) {
            r = Reply::fail("文件格式不支持", "BAD_FILE", 400);
        } else {
            // Keyed by content alone: the same bytes sent again under another extension get the
            // first address, and no second route is made.
            auto it = stored_.find(part.content);
            if (it == stored_.end()) {
                // Entries are never removed from stored_, so size + 1 is a fresh number each time:
                // "/files/1.png", then "/files/2.mp4".
                const std::string path = "/files/" + std::to_string(stored_.size() + 1) + ext;
                // Filled before the route exists, because _file looks the path up with at(), which
                // throws on a missing key.
                files_[path] = {part.content, part.content_type};
                gate_.on(server_, "GET", path, [this, path](const RecordedRequest& get) { return _file(path, get); });
                it = stored_.emplace(part.content, server_.base_url() + path).first;
            }
            const bool video = ext == ".mp4" || ext == ".webm";
            r = Reply::ok(Json{{"url", it->second}, {"kind", video ? "video" : "image"}});
        }
    }
    // Applies to every outcome and stays in force until changed. It also replaces a delay that a
    // scripted reply carried, even when upload_delay_ is zero.
    r.delay_before_headers = upload_delay_;
    return r;
}

Reply FakeFeedbackModel::_file(const std::string& path, const RecordedRequest& req) {
    std::lock_guard lk(mu_);
    ++file_requests_;
    const auto& [content, type] = files_.at(path);
    Reply r = Reply::raw(200, content, type);
    r.headers.emplace_back("Accept-Ranges", "bytes");
    const auto header = req.header("Range");
    if (!header) return r;
    // Counts each request with a Range header, including those answered with the whole file or
    // with 416.
    ++range_requests_;
    const auto range = parse_range(*header, content.size());
    if (!range) return r;  // a form not served in parts: the whole file
    if (range->second == 0) {
        Reply refused = Reply::raw(416, "", type);
        refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(content.size()));
        return refused;
    }
    Reply part = Reply::raw(206, content.substr(range->first, range->second), type);
    part.headers.emplace_back("Accept-Ranges", "bytes");
    // The last position is inclusive, hence the - 1: {4, 6} of 10 bytes becomes "bytes 4-9/10".
    part.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                   std::to_string(range->first + range->second - 1) + "/" +
                                                   std::to_string(content.size()));
    return part;
}

// Handles both actions, "create" and "reply". Ids and stamps are taken only after all checks have
// passed, so a refused post leaves tickets and clock unchanged.
Reply FakeFeedbackModel::_post(const RecordedRequest& req) {
    std::unique_lock lk(mu_);
    Json body;
    try {
        body = req.json();
    } catch (const std::exception&) {
        // A body that does not parse is kept as null, so post_bodies() still has one entry per
        // request; later checks refuse it as a bad request.
        body = Json();
    }
    post_bodies_.push_back(body);
    Reply r;
    const std::string action = body.is_object() ? body.value("action", std::string()) : std::string();
    // Builds the success reply; the extra keys are written last and would win over "success" or
    // "message".
    auto done = [&](Json extra) {
        Json out = Json{{"success", true}};
        if (!post_message_.empty()) out["message"] = post_message_;
        for (auto& [k, v] : extra.items()) out[k] = v;
        return Reply::json(out);
    };
    if (!post_scripted_.empty()) {
        r = post_scripted_.front();
        post_scripted_.pop_front();
    } else if (refusal_ == Refusal::ByCode) {
        r = Reply::fail("问题反馈已关闭", "FEATURE_DISABLED", 403);
    } else if (refusal_ == Refusal::ByText) {
        r = Reply::fail("问题反馈未开启");
    } else if (!body.is_object() || !body.contains("content") || !body["content"].is_string()) {
        r = Reply::fail("参数错误", "BAD_REQUEST", 400);
    } else if (body.contains("attachments") && (!body["attachments"].is_array() || body["attachments"].empty())) {
        // An empty list is refused as well: a post without files has to leave the key out.
        r = Reply::fail("附件列表格式错误", "BAD_REQUEST", 400);
    } else if (action == "create") {
        const Json cid = body.value("category_id", Json());
        // Stays empty when the id is unknown or not a JSON integer (the text "1" does not match),
        // which leads to the category refusal below.
        std::string category;
        for (const Json& c : categories_)
            if (c.is_object() && cid.is_number_integer() && c.value("id", Json()) == cid)
                category = c.value("name", std::string());
        const std::string content = body["content"].get<std::string>();
        if (category.empty()) {
            r = Reply::fail("请选择反馈类别");
        } else if (content.empty()) {
            // Looks at the typed text alone, so attachments cannot stand in for a description
            // here, whereas a reply may consist of attachments only.
            r = Reply::fail("请填写问题描述");
        } else {
            const long long id = next_id_++;
            const std::string stamp = _next_stamp();
            Ticket t;
            t.row = Json{{"id", id},
                         {"status", "pending"},
                         {"status_label", "处理中"},
                         {"category_name", category},
                         {"content", content + attachment_section(body)},
                         {"unread", 0},
                         {"created_at", stamp},
                         {"updated_at", stamp}};
            tickets_.push_back(std::move(t));
            // Only tickets created by POST move this; add_ticket leaves it alone.
            last_id_ = id;
            r = done(Json{{"id", id}});
        }
    } else if (action == "reply") {
        const Json fid = body.value("feedback_id", Json());
        // The pointer leads into tickets_, so it holds only while mu_ is held and no ticket is
        // added.
        Ticket* t = fid.is_number_integer() ? _find(fid.get<long long>()) : nullptr;
        const std::string text = body["content"].get<std::string>() + attachment_section(body);
        if (!t) {
            r = Reply::fail("反馈不存在", "NOT_FOUND", 404);
        } else if (t->row.value("status", "") == "closed") {
            r = Reply::fail("这条反馈已完成，不能再补充");
        } else if (text.empty()) {
            r = Reply::fail("请填写补充说明");
        } else {
            const std::string stamp = _next_stamp();
            t->replies.push_back(Json{{"author_type", "user"}, {"content", text}, {"created_at", stamp}});
            // A follow-up moves the change stamp but leaves "status" and "unread" as they were.
            t->row["updated_at"] = stamp;
            r = done(Json::object());
        }
    } else {
        r = Reply::fail("未知操作", "BAD_REQUEST", 400);
    }
    // As with uploads, this lasting delay replaces whatever a scripted reply carried.
    r.delay_before_headers = post_delay_;
    return r;
}

void FakeFeedbackModel::script_post(Reply reply) {
    std::lock_guard lk(mu_);
    post_scripted_.push_back(std::move(reply));
}

void FakeFeedbackModel::delay_posts(std::chrono::milliseconds d) {
    std::lock_guard lk(mu_);
    post_delay_ = d;
}

std::vector<FakeFeedbackModel::Json> FakeFeedbackModel::post_bodies() const {
    std::lock_guard lk(mu_);
    return post_bodies_;
}

void FakeFeedbackModel::set_post_message(std::string message) {
    std::lock_guard lk(mu_);
    post_message_ = std::move(message);
}

// Returns a copy; an unknown id gives an empty array, the same as a ticket without replies.
FakeFeedbackModel::Json FakeFeedbackModel::replies(long long id) const {
    std::lock_guard lk(mu_);
    const Ticket* t = _find(id);
    return t ? t->replies : Json::array();
}

// 0 until a POST has created a ticket.
long long FakeFeedbackModel::last_ticket_id() const {
    std::lock_guard lk(mu_);
    return last_id_;
}

std::size_t FakeFeedbackModel::file_requests() const {
    std::lock_guard lk(mu_);
    return file_requests_;
}

std::size_t FakeFeedbackModel::range_requests() const {
    std::lock_guard lk(mu_);
    return range_requests_;
}

void FakeFeedbackModel::script_upload(Reply reply) {
    std::lock_guard lk(mu_);
    upload_scripted_.push_back(std::move(reply));
}

void FakeFeedbackModel::delay_uploads(std::chrono::milliseconds d) {
    std::lock_guard lk(mu_);
    upload_delay_ = d;
}

std::vector<FakeFeedbackModel::Upload> FakeFeedbackModel::uploads() const {
    std::lock_guard lk(mu_);
    return uploads_;
}

// Each call moves a made-up clock on by one second, so no two changes share a stamp: the first
// call gives 09:00:01, the 3661st 10:01:01. Callers must hold mu_.
std::string FakeFeedbackModel::_next_stamp() {
    ++clock_;
    char buf[32];
    std::snprintf(buf, sizeof buf, "2026-12-18 %02d:%02d:%02d", 9 + clock_ / 3600, (clock_ / 60) % 60, clock_ % 60);
    return buf;
}

// Callers must hold mu_. The "id" is read from the row, which set_field can overwrite with any
// JSON; the integer test keeps get from throwing, and a ticket whose id became text is no longer
// found. With duplicate ids the first one wins. Raw rows are not searched.
const FakeFeedbackModel::Ticket* FakeFeedbackModel::_find(long long id) const {
    for (const Ticket& t : tickets_)
        if (t.row.value("id", Json()).is_number_integer() && t.row["id"].get<long long>() == id) return &t;
    return nullptr;
}

FakeFeedbackModel::Ticket* FakeFeedbackModel::_find(long long id) {
    return const_cast<Ticket*>(std::as_const(*this)._find(id));
}

long long FakeFeedbackModel::add_ticket(const std::string& content, const std::string& status, long long id,
                                        const std::string& category_name) {
    std::lock_guard lk(mu_);
    if (id == 0) id = next_id_;
    // Keeps generated ids above every explicit one: after id 40 the next is 41, and adding id 3
    // later does not lower it.
    next_id_ = std::max(next_id_, id + 1);
    const std::string stamp = _next_stamp();
    Ticket t;
    t.row = Json{{"id", id},           {"status", status},      {"status_label", status == "closed" ? "已完成" : "处理中"},
                 {"category_name", category_name}, {"content", content}, {"unread", 0},
                 {"created_at", stamp}, {"updated_at", stamp}};
    tickets_.push_back(std::move(t));
    return id;
}

void FakeFeedbackModel::staff_reply(long long id, const std::string& content) {
    std::lock_guard lk(mu_);
    Ticket* t = _find(id);
    if (!t) return;
    const std::string stamp = _next_stamp();
    t->replies.push_back(Json{{"author_type", "admin"}, {"content", content}, {"created_at", stamp}});
    t->row["unread"] = 1;
    t->row["updated_at"] = stamp;
    // A closed ticket stays closed, though it still gets the reply, the unread mark and a new
    // stamp.
    if (t->row.value("status", "") != "closed") t->row["status"] = "replied";
}

void FakeFeedbackModel::close_ticket(long long id) {
    std::lock_guard lk(mu_);
    Ticket* t = _find(id);
    if (!t) return;
    t->row["status"] = "closed";
    t->row["status_label"] = "已完成";
    t->row["updated_at"] = _next_stamp();
}

// Adds the key if it is absent and moves no stamp; "updated_at" has to be set separately if a
// change should show. An unknown id is ignored.
void FakeFeedbackModel::set_field(long long id, const std::string& key, Json value) {
    std::lock_guard lk(mu_);
    if (Ticket* t = _find(id)) t->row[key] = std::move(value);
}

void FakeFeedbackModel::add_raw_row(Json row) {
    std::lock_guard lk(mu_);
    raw_rows_.push_back(std::move(row));
}

void FakeFeedbackModel::set_categories(Json categories) {
    std::lock_guard lk(mu_);
    categories_ = std::move(categories);
}

void FakeFeedbackModel::set_limits(Json limits) {
    std::lock_guard lk(mu_);
    limits_ = std::move(limits);
}

// nullopt goes back to counting; a JSON null is an override and is sent as null.
void FakeFeedbackModel::set_unread_count(std::optional<Json> count) {
    std::lock_guard lk(mu_);
    unread_override_ = std::move(count);
}

void FakeFeedbackModel::set_refusal(Refusal r) {
    std::lock_guard lk(mu_);
    refusal_ = r;
}

// Used up by any GET of "feedback.php", whether list, summary or detail; POSTs have their own
// queue.
void FakeFeedbackModel::script_next(Reply reply) {
    std::lock_guard lk(mu_);
    scripted_.push_back(std::move(reply));
}

// One entry is used up per GET, unlike delay_posts and delay_uploads, which stay in force.
void FakeFeedbackModel::delay_next(std::chrono::milliseconds d) {
    std::lock_guard lk(mu_);
    delays_.push_back(d);
}

FakeFeedbackModel::Json FakeFeedbackModel::ticket(long long id) const {
    std::lock_guard lk(mu_);
    const Ticket* t = _find(id);
    return t ? t->row : Json();
}

// Must be called with mu_ held: the mutex is not recursive, so locking it again here would be an
// error.
FakeFeedbackModel::Json FakeFeedbackModel::_list_locked() const {
    Json rows = Json::array();
    int unread = 0;
    for (const Ticket& t : tickets_) {
        rows.push_back(t.row);
        // Compares as JSON, so the text "1" set through set_field is not counted. Raw rows are
        // never counted.
        if (t.row.value("unread", Json()) == Json(1)) ++unread;
    }
    for (const Json& r : raw_rows_) rows.push_back(r);
    Json out = Json{{"success", true}, {"unread_count", unread_override_ ? *unread_override_ : Json(unread)}};
    out["categories"] = categories_;
    if (!limits_.is_null()) out["upload_limits"] = limits_;
    out["feedbacks"] = rows;
    return out;
}

Reply FakeFeedbackModel::_answer(const RecordedRequest& req) {
    std::unique_lock lk(mu_);
    std::optional<std::chrono::milliseconds> delay;
    // Taken for every GET, scripted and refused ones included, in the order in which requests get
    // the lock.
    if (!delays_.empty()) {
        delay = delays_.front();
        delays_.pop_front();
    }
    Reply r;
    std::string id_param, summary;
    for (const auto& [k, v] : req.query_params()) {
        if (k == "id") id_param = v;
        if (k == "summary") summary = v;
    }
    if (!scripted_.empty()) {
        r = scripted_.front();
        scripted_.pop_front();
    } else if (refusal_ == Refusal::ByCode) {
        r = Reply::fail("问题反馈已关闭", "FEATURE_DISABLED", 403);
    } else if (refusal_ == Refusal::ByText) {
        r = Reply::fail("问题反馈未开启");
    } else if (!id_param.empty()) {
        // Text that is not a number becomes 0, an id add_ticket and create do not hand out, so it
        // normally ends in the 404.
        Ticket* t = _find(std::atoll(id_param.c_str()));
        if (!t) {
            r = Reply::fail("反馈不存在", "NOT_FOUND", 404);
        } else {
            // The whole list is built just for its "unread_count", so that an override shows in
            // the detail too. Reading a ticket does not clear its unread mark.
            Json list = _list_locked();
            r = Reply::json(Json{{"success", true}, {"unread_count", list["unread_count"]}, {"feedback", t->row},
                                 {"replies", t->replies}});
        }
    } else {
        Json list = _list_locked();
        if (summary == "1")
            r = Reply::json(Json{{"success", true}, {"unread_count", list["unread_count"]}});
        else
            r = Reply::json(list);
    }
    // Set only when a delay was queued, so a scripted reply otherwise keeps its own.
    if (delay) r.delay_before_headers = *delay;
    return r;
}

// Counts from the server's own record of requests, without mu_. Only GETs with no query count,
// which leaves out summary and detail reads.
std::size_t FakeFeedbackModel::list_requests() const {
    std::size_t n = 0;
    for (const auto& req : server_.requests("feedback.php"))
        if (req.method == "GET" && req.query.empty()) ++n;
    return n;
}

std::size_t FakeFeedbackModel::detail_requests(long long id) const {
    std::size_t n = 0;
    // The query must match exactly: "id=5&summary=1" does not count for ticket 5.
    const std::string want = "id=" + std::to_string(id);
    for (const auto& req : server_.requests("feedback.php"))
        if (req.method == "GET" && req.query == want) ++n;
    return n;
}

}  // namespace testdouble
