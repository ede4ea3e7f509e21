#include "tests/support/fake_feedback_model.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace testdouble {

FakeFeedbackModel::FakeFeedbackModel(FakeServer& server) : server_(server) {
    categories_ = Json::array({Json{{"id", 1}, {"name", "账号登录"}}, Json{{"id", 2}, {"name", "开奖结算"}}});
    limits_ = Json{{"image_max_mb", 8}, {"video_max_mb", 80}, {"max_files", 5}};
    server_.on("GET", "feedback.php", [this](const RecordedRequest& req) { return _answer(req); });
    server_.on("POST", "upload.php", [this](const RecordedRequest& req) {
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
            uploads_.push_back({part.filename, part.content_type, part.content.size()});
            const std::string ext = part.filename.size() > 4 ? part.filename.substr(4) : "";
            auto it = stored_.find(part.content);
            if (it == stored_.end()) {
                const std::string path = "/files/" + std::to_string(stored_.size() + 1) + ext;
                const std::string type = part.content_type;
                server_.reply("GET", path, Reply::raw(200, part.content, type));
                it = stored_.emplace(part.content, server_.base_url() + path).first;
            }
            const bool video = ext == ".mp4" || ext == ".webm";
            r = Reply::ok(Json{{"url", it->second}, {"kind", video ? "video" : "image"}});
        }
        r.delay_before_headers = upload_delay_;
        return r;
    });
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

std::string FakeFeedbackModel::_next_stamp() {
    ++clock_;
    char buf[32];
    std::snprintf(buf, sizeof buf, "2026-12-18 %02d:%02d:%02d", 9 + clock_ / 3600, (clock_ / 60) % 60, clock_ % 60);
    return buf;
}

FakeFeedbackModel::Ticket* FakeFeedbackModel::_find(long long id) {
    for (Ticket& t : tickets_)
        if (t.row.value("id", Json()).is_number_integer() && t.row["id"].get<long long>() == id) return &t;
    return nullptr;
}

long long FakeFeedbackModel::add_ticket(const std::string& content, const std::string& status, long long id,
                                        const std::string& category_name) {
    std::lock_guard lk(mu_);
    if (id == 0) id = next_id_;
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

void FakeFeedbackModel::set_unread_count(std::optional<Json> count) {
    std::lock_guard lk(mu_);
    unread_override_ = std::move(count);
}

void FakeFeedbackModel::set_refusal(Refusal r) {
    std::lock_guard lk(mu_);
    refusal_ = r;
}

void FakeFeedbackModel::script_next(Reply reply) {
    std::lock_guard lk(mu_);
    scripted_.push_back(std::move(reply));
}

void FakeFeedbackModel::delay_next(std::chrono::milliseconds d) {
    std::lock_guard lk(mu_);
    delays_.push_back(d);
}

FakeFeedbackModel::Json FakeFeedbackModel::ticket(long long id) const {
    std::lock_guard lk(mu_);
    for (const Ticket& t : tickets_)
        if (t.row.value("id", Json()).is_number_integer() && t.row["id"].get<long long>() == id) return t.row;
    return Json();
}

FakeFeedbackModel::Json FakeFeedbackModel::_list_locked() const {
    Json rows = Json::array();
    int unread = 0;
    for (const Ticket& t : tickets_) {
        rows.push_back(t.row);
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
        Ticket* t = _find(std::atoll(id_param.c_str()));
        if (!t) {
            r = Reply::fail("反馈不存在", "NOT_FOUND", 404);
        } else {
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
    if (delay) r.delay_before_headers = *delay;
    return r;
}

std::size_t FakeFeedbackModel::list_requests() const {
    std::size_t n = 0;
    for (const auto& req : server_.requests("feedback.php"))
        if (req.method == "GET" && req.query.empty()) ++n;
    return n;
}

std::size_t FakeFeedbackModel::detail_requests(long long id) const {
    std::size_t n = 0;
    const std::string want = "id=" + std::to_string(id);
    for (const auto& req : server_.requests("feedback.php"))
        if (req.method == "GET" && req.query == want) ++n;
    return n;
}

}  // namespace testdouble
