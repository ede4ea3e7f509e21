/*
 * Answers the account endpoints of a fake server from tenants and sessions held in memory. The
 * constructor routes each endpoint through gate_ to serve, which takes mu_, picks one handler by
 * endpoint name and attaches the configured delay to the reply. Handlers find the caller through
 * the bearer token and then the tenant through the session's license code. A test seeds tenants
 * and users first, changes switches through with, and reads copies of the state afterwards.
 * Private helpers and handlers expect mu_ to be held already, while the public methods that read
 * or change state lock it themselves.
 */
#include "tests/support/fake_account_model.h"

#include <algorithm>
#include <thread>

namespace testdouble {

using Json = nlohmann::ordered_json;

// Must stay in upper case: register_tenant converts the submitted code to upper case before
// comparing it with this one.
const std::string FakeAccountModel::kCaptchaCode = "7K3P";

std::string FakeAccountModel::captcha_data_url() {
    return "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAFgAAAAgCAIAAAAZhijPAAAAiUlEQVR42u3YvQ2AIBAGUCZxEEd0WAsXUBtL5UQkV7zkKzkuvISfUNZtlzMFAQgQIFogpnmJ5672oXG1Nt6uSy0IEB3PiAaIiNEffatjQID4DhHfq33XDwJEToj4YuKX1qtJslyfIEC0bu/MZwQIEKkg8rwsQYDICTHmPwIEiAEQvvNBgAAhIK4cQf6+Y5sfwkkAAAAASUVORK5CYII=";
}

FakeAccountModel::FakeAccountModel(FakeServer& server) {
    // Pairs of HTTP method and endpoint. The operators endpoint appears twice because listing and
    // writing share one handler, which tells them apart by the request's method.
    const char* endpoints[][2] = {{"GET", "public_config.php"},   {"POST", "login.php"},
                                  {"GET", "me.php"},              {"POST", "logout.php"},
                                  {"GET", "register_captcha.php"}, {"POST", "register.php"},
                                  {"POST", "register_recover.php"}, {"POST", "register_reset_password.php"},
                                  {"GET", "operators.php"},        {"POST", "operators.php"},
                                  {"POST", "change_password.php"}, {"POST", "wipe_login_password.php"}};
    for (auto& e : endpoints) {
        const std::string name = e[1];
        // The lambda keeps its own copy of name, since e refers to a local array that is gone once
        // the constructor returns. It also holds this, so the model must outlive its registrations
        // in gate_.
        gate_.on(server, e[0], name, [this, name](const RecordedRequest& req) { return serve(name, req); });
    }
}

long long FakeAccountModel::add_tenant(const std::string& license_code, const std::string& tenant_name,
                                       const std::string& admin, const std::string& password,
                                       const std::string& machine_code) {
    std::lock_guard lk(mu_);
    // The tenant is completed as a local and then copied into tenants_. The administrator's name
    // has to be set before add_account runs, because the account's id depends on it.
    Tenant t;
    t.tenant_id = next_tenant_id_++;
    t.license_code = license_code;
    t.tenant_name = tenant_name;
    t.admin_username = admin;
    t.machine_code = machine_code;
    // The first tenant gets id 101 and therefore the code INV101. These per-tenant codes are not
    // added to the list that register_tenant checks.
    t.invitation_code = "INV" + std::to_string(t.tenant_id);
    add_account(t, admin, password);
    tenants_.push_back(t);
    return t.tenant_id;
}

void FakeAccountModel::add_user(const std::string& license_code, const std::string& username,
                                const std::string& password) {
    std::lock_guard lk(mu_);
    // An unknown license code adds nothing and reports nothing, so the tenant has to be added
    // first.
    if (Tenant* t = find_tenant(license_code)) add_account(*t, username, password);
}

// Creates the account or, when the name is taken, replaces its password and leaves id, list
// position and status as they were. The caller holds mu_ when t belongs to tenants_.
void FakeAccountModel::add_account(Tenant& t, const std::string& username, const std::string& password) {
    if (!t.passwords.count(username)) {
        t.order.push_back(username);
        // In tenant 101 the administrator gets 101 * 100 + 1 = 10101, and a user created with
        // sequence number 1 gets 10102. The sequence runs across all tenants and is not advanced
        // for an administrator.
        t.user_ids[username] = username == t.admin_username ? t.tenant_id * 100 + 1 : t.tenant_id * 100 + 1 + next_user_seq_++;
        t.status[username] = "active";
    }
    t.passwords[username] = password;
}

std::string FakeAccountModel::password_of(const std::string& license_code, const std::string& username) const {
    std::lock_guard lk(mu_);
    for (const Tenant& t : tenants_)
        if (t.license_code == license_code) {
            auto it = t.passwords.find(username);
            // Uses the iterator instead of operator[], which could not be called on a const map
            // and would add missing names. An unknown tenant gives an empty string as well.
            return it == t.passwords.end() ? std::string() : it->second;
        }
    return {};
}

// An empty result means either that no such tenant exists or that it has no wipe password set.
std::string FakeAccountModel::wipe_password_of(const std::string& license_code) const {
    std::lock_guard lk(mu_);
    for (const Tenant& t : tenants_)
        if (t.license_code == license_code) return t.wipe_password;
    return {};
}

// Checks neither tenant nor user and leaves last_login alone. A later login for the same license
// code and username then meets this session as a conflict.
std::string FakeAccountModel::open_session(const std::string& license_code, const std::string& username,
                                           const std::string& machine_code) {
    std::lock_guard lk(mu_);
    Session s{"tok-" + std::to_string(next_token_++), license_code, username, machine_code};
    sessions_.push_back(s);
    return s.token;
}

void FakeAccountModel::with(const std::function<void(Settings&)>& change) {
    std::lock_guard lk(mu_);
    // The callback runs with mu_ held, and the mutex is not recursive, so it must not call the
    // model's locking methods such as sessions() or add_user().
    change(settings_);
}

std::vector<FakeAccountModel::Session> FakeAccountModel::sessions() const {
    // Returns a copy, so the caller can inspect it without the lock while requests go on changing
    // the model.
    std::lock_guard lk(mu_);
    return sessions_;
}

std::vector<FakeAccountModel::Tenant> FakeAccountModel::tenants() const {
    std::lock_guard lk(mu_);
    return tenants_;
}

// Counts logout requests whose token matched a session. Sessions ended by a kick, by disabling or
// by deleting an account do not count.
int FakeAccountModel::logout_count() const {
    std::lock_guard lk(mu_);
    return logouts_;
}

// Reads the delay first, then runs the handler under the lock. Nothing sleeps here: the delay
// travels in the reply, so a slow answer does not keep mu_ locked, and the state change has
// already happened when the delay starts to matter.
Reply FakeAccountModel::serve(const std::string& endpoint, const RecordedRequest& req) {
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lk(mu_);
        auto it = settings_.delays.find(endpoint);
        if (it != settings_.delays.end()) delay = it->second;
        // The two delays add up: with 200 ms for the endpoint and 300 ms for the list, a GET waits
        // 500 ms and a POST 200 ms.
        if (endpoint == "operators.php" && req.method == "GET") delay += settings_.operators_list_delay;
    }
    Reply r;
    {
        std::lock_guard lk(mu_);
        if (endpoint == "public_config.php") r = public_config();
        else if (endpoint == "login.php") r = login(req);
        else if (endpoint == "me.php") r = me(req);
        else if (endpoint == "logout.php") r = logout(req);
        else if (endpoint == "register_captcha.php") r = captcha(req);
        else if (endpoint == "register.php") r = register_tenant(req);
        else if (endpoint == "register_recover.php") r = recover(req);
        else if (endpoint == "register_reset_password.php") r = reset_password(req);
        else if (endpoint == "operators.php") r = operators(req);
        else if (endpoint == "change_password.php") r = change_password(req);
        else if (endpoint == "wipe_login_password.php") r = wipe_password(req);
        else r = Reply::raw(404, "not found");
    }
    r.delay_before_headers = delay;
    return r;
}

// Returns the first tenant with this code, or null. The pointer refers into tenants_, so it is
// valid only until a tenant is added and should be used under the same lock.
FakeAccountModel::Tenant* FakeAccountModel::find_tenant(const std::string& code) {
    for (Tenant& t : tenants_)
        if (t.license_code == code) return &t;
    return nullptr;
}

// Resolves the bearer token to a live session, or null when the header is missing, has another
// scheme or carries an unknown token. The pointer refers into sessions_ and must not be used after
// an erase or push_back there.
const FakeAccountModel::Session* FakeAccountModel::session_of(const RecordedRequest& req) const {
    const auto auth = req.header("Authorization");
    // rfind with position 0 tests the start of the string only. The prefix including its space has
    // 7 characters, which is why the token begins at index 7.
    if (!auth || auth->rfind("Bearer ", 0) != 0) return nullptr;
    const std::string token = auth->substr(7);
    for (const Session& s : sessions_)
        if (s.token == token) return &s;
    return nullptr;
}

Json FakeAccountModel::user_json(const Tenant& t, const std::string& username) const {
    auto id = t.user_ids.find(username);
    // An account without a stored id gets the administrator's number. register_tenant stores no
    // id, so its administrator in tenant 102 is reported as 10201, the same value add_account
    // would have assigned.
    return Json{{"id", id == t.user_ids.end() ? t.tenant_id * 100 + 1 : id->second},
                {"username", username},
                {"role", username == t.admin_username ? "admin" : "operator"},
                {"tenant_id", t.tenant_id},
                {"license_code", t.license_code},
                {"tenant_name", t.tenant_name}};
}

// Callers have already checked that mode is not empty. "coded" gives status 429 with an error
// code; any other text gives a plain failure that a client can recognise by its message alone.
Reply FakeAccountModel::rate_limited(const std::string& mode) {
    if (mode == "coded") return Reply::fail("操作过于频繁，请稍后再试", "RATE_LIMITED", 429);
    return Reply::json(Json{{"success", false}, {"message", "操作过于频繁，请稍后再试"}});
}

Reply FakeAccountModel::public_config() {
    Json r{{"success", true},
           {"registration_enabled", settings_.registration_enabled},
           {"contact_us", settings_.contact_us}};
    return Reply::json(r);
}

Reply FakeAccountModel::login(const RecordedRequest& req) {
    Json body;
    try {
        body = req.json();
    } catch (...) {
        return Reply::fail("请求格式错误", {}, 400);
    }
    // Comes before the credential checks, so even a wrong password is answered with the forced
    // update.
    if (settings_.force_update) {
        Json r{{"success", false}, {"message", "当前版本过低，请更新"}, {"error_code", "FORCE_UPDATE"}};
        // Copies the configured keys over the basic ones, so a key such as "message" in
        // force_update_info replaces the default text. force_update is set last and cannot be
        // overridden.
        for (auto it = settings_.force_update_info.begin(); it != settings_.force_update_info.end(); ++it)
            r[it.key()] = it.value();
        r["force_update"] = true;
        return Reply::json(r, 426);
    }
    const std::string code = body.value("license_code", "");
    const std::string user = body.value("username", "");
    const std::string password = body.value("password", "");
    const bool kick = body.value("kick_other_sessions", false);
    const std::string machine = body.value("machine_code", "");
    Tenant* t = find_tenant(code);
    if (!t) return Reply::fail("授权码无效");
    auto pw = t->passwords.find(user);
    // Looks the name up with find so that a failed login does not create an entry. Unknown user
    // and wrong password give the same message.
    if (pw == t->passwords.end() || pw->second != password) return Reply::fail("用户名或密码错误");
    if (t->status[user] == "inactive") return Reply::fail("账号已禁用");

    std::vector<Session*> live;
    for (Session& s : sessions_)
        if (s.license_code == code && s.username == user) live.push_back(&s);
    // Without a live session the login goes through whether or not a kick was asked for. With one,
    // it needs kick to be true and kick_fails to be off.
    if (!live.empty() && (!kick || settings_.kick_fails)) {
        // One matching live session is enough. An empty machine code never counts as the same
        // machine, even if a stored session has an empty one too.
        const bool same = !machine.empty() && std::any_of(live.begin(), live.end(), [&](const Session* s) {
            return s->machine_code == machine;
        });
        Json r{{"success", false}, {"message", "账号已在其他设备登录"}};
        r["error_code"] = same ? "SAME_MACHINE_SESSION" : "SESSION_CONFLICT";
        if (settings_.active_sessions_as_text)
            r["active_sessions"] = std::to_string(live.size());
        else
            r["active_sessions"] = live.size();
        r["same_machine"] = same;
        return Reply::json(r, 409);
    }
    // Ends the account's other sessions before the new one is added, since the filter would match
    // the new one as well. The pointers in live must not be used from here on, because erasing
    // moves the elements.
    if (kick)
        sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                       [&](const Session& s) { return s.license_code == code && s.username == user; }),
                        sessions_.end());
    Session s{"tok-" + std::to_string(next_token_++), code, user, machine};
    sessions_.push_back(s);
    // next_token_ was already advanced above, so the login that received tok-1 is stamped 08:02.
    // The last digit wraps at ten: tok-9 is stamped 08:00.
    t->last_login[user] = "2026-12-19T08:0" + std::to_string(next_token_ % 10) + ":00.000+08:00";
    Json r{{"success", true}, {"token", s.token}};
    if (!settings_.login_omits_user) r["user"] = user_json(*t, user);
    return Reply::json(r);
}

Reply FakeAccountModel::me(const RecordedRequest& req) {
    // Tested before the token, so the failure is the same for a valid and an invalid session.
    if (settings_.me_fails) return Reply::fail("服务器内部错误", {}, 500);
    const Session* s = session_of(req);
    if (!s) return Reply::fail("登录已失效", {}, 401);
    Tenant* t = find_tenant(s->license_code);
    if (!t) return Reply::fail("登录已失效", {}, 401);
    Json user = user_json(*t, s->username);
    // The key is left out entirely unless the switch is on, which lets a test imitate a server
    // that does not report it.
    if (settings_.me_reports_wipe_ready) user["wipe_login_password_ready"] = !t->wipe_password.empty();
    return Reply::json(Json{{"success", true}, {"user", user}});
}

Reply FakeAccountModel::logout(const RecordedRequest& req) {
    const Session* s = session_of(req);
    if (s) {
        // The token is copied because s points into sessions_, and remove_if moves elements while
        // the predicate is still comparing.
        const std::string token = s->token;
        sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                       [&](const Session& x) { return x.token == token; }),
                        sessions_.end());
        ++logouts_;
    }
    // A missing or unknown token also gets a success reply, but it does not raise the counter.
    return Reply::ok();
}

Reply FakeAccountModel::captcha(const RecordedRequest&) {
    if (!settings_.captcha_rate_limit.empty()) return rate_limited(settings_.captcha_rate_limit);
    // Captcha and session tokens draw on the same counter, so their numbers interleave: cap-1 may
    // be followed by tok-2.
    const std::string token = "cap-" + std::to_string(next_token_++);
    captcha_tokens_[token] = true;
    Json r{{"success", true},
           {"captcha_token", token},
           {"captcha_image", settings_.captcha_without_image ? "" : captcha_data_url()},
           {"registration_invitation_required", settings_.invitation_required}};
    return Reply::json(r);
}

Reply FakeAccountModel::register_tenant(const RecordedRequest& req) {
    if (!settings_.register_rate_limit.empty()) return rate_limited(settings_.register_rate_limit);
    Json body;
    try {
        body = req.json();
    } catch (...) {
        return Reply::fail("请求格式错误", {}, 400);
    }
    const std::string token = body.value("captcha_token", "");
    auto it = captcha_tokens_.find(token);
    if (it == captcha_tokens_.end() || !it->second) return Reply::fail("验证码已失效，请刷新");
    // The token is used up before the code is compared. A wrong code therefore costs the captcha,
    // and a second try with the same token is told that it has expired.
    it->second = false;
    std::string code = body.value("captcha_code", "");
    // Lets the user type in lower case: "7k3p" becomes "7K3P" and is accepted.
    std::transform(code.begin(), code.end(), code.begin(), ::toupper);
    if (code != kCaptchaCode) return Reply::fail("验证码错误");
    if (settings_.invitation_required) {
        const std::string inv = body.value("invitation_code", "");
        if (std::find(settings_.invitation_codes.begin(), settings_.invitation_codes.end(), inv) ==
            settings_.invitation_codes.end())
            return Reply::fail("邀请码无效");
    }
    Tenant t;
    t.tenant_id = next_tenant_id_++;
    // Tenant 101 receives TL101X7Q, so codes made here differ from one another because the ids do.
    t.license_code = "TL" + std::to_string(t.tenant_id) + "X7Q";
    t.tenant_name = body.value("tenant_name", "");
    t.admin_username = body.value("admin_username", "");
    t.machine_code = body.value("machine_code", "");
    t.invitation_code = "INV" + std::to_string(t.tenant_id);
    t.passwords[t.admin_username] = body.value("password", "");
    tenants_.push_back(t);
    return Reply::json(Json{{"success", true},
                            {"tenant",
                             {{"license_code", t.license_code},
                              {"tenant_name", t.tenant_name},
                              {"admin_username", t.admin_username},
                              {"invitation_code", t.invitation_code}}}});
}

Reply FakeAccountModel::recover(const RecordedRequest& req) {
    Json body;
    try {
        body = req.json();
    } catch (...) {
        return Reply::fail("请求格式错误", {}, 400);
    }
    const std::string machine = body.value("machine_code", "");
    Json list = Json::array();
    for (const Tenant& t : tenants_)
        if (!machine.empty() && t.machine_code == machine)
            list.push_back(Json{{"tenant_id", t.tenant_id},
                                {"license_code", t.license_code},
                                {"tenant_name", t.tenant_name},
                                {"admin_username", t.admin_username},
                                {"invitation_code", t.invitation_code}});
    return Reply::json(Json{{"success", true}, {"tenants", list}});
}

Reply FakeAccountModel::reset_password(const RecordedRequest& req) {
    Json body;
    try {
        body = req.json();
    } catch (...) {
        return Reply::fail("请求格式错误", {}, 400);
    }
    // A missing id becomes 0, which matches no tenant because numbering starts at 101.
    const long long id = body.value("tenant_id", 0LL);
    const std::string machine = body.value("machine_code", "");
    for (Tenant& t : tenants_)
        if (t.tenant_id == id) {
            if (machine.empty() || t.machine_code != machine) return Reply::fail("无权重置该账号");
            // Replaces the administrator's password and nothing else in the model; sessions that
            // are open stay open.
            t.passwords[t.admin_username] = body.value("password", "");
            return Reply::json(Json{{"success", true}, {"message", "密码已重置，业务数据已清空"}});
        }
    return Reply::fail("账号不存在");
}

}  // namespace testdouble

namespace testdouble {

Json FakeAccountModel::operators_json(const Tenant& t) const {
    Json list = Json::array();
    for (const std::string& name : t.order) {
        // at() throws for a name without an id. That holds as long as order and user_ids change
        // together, as they do in add_account and in the delete action.
        Json r{{"id", t.user_ids.at(name)},
               {"username", name},
               {"status", t.status.count(name) ? t.status.at(name) : "active"},
               {"is_admin", name == t.admin_username}};
        auto ll = t.last_login.find(name);
        // An account that has not logged in yet is listed with a null last_login instead of a
        // missing key.
        r["last_login"] = ll == t.last_login.end() ? Json(nullptr) : Json(ll->second);
        list.push_back(r);
    }
    return list;
}

Reply FakeAccountModel::operators(const RecordedRequest& req) {
    const Session* s = session_of(req);
    if (!s) return Reply::fail("登录已失效", {}, 401);
    Tenant* t = find_tenant(s->license_code);
    if (!t) return Reply::fail("登录已失效", {}, 401);
    if (s->username != t->admin_username) return Reply::fail("无权限", {}, 403);
    // Builds the list when it is called, so write actions must change the tenant first and answer
    // afterwards.
    auto answer = [&](const std::string& message) {
        Json r{{"success", true}};
        if (!message.empty()) r["message"] = message;
        r["operators"] = operators_json(*t);
        return Reply::json(r);
    };
    if (req.method == "GET") return answer({});
    // Refusals come after the GET branch and before the body is read, so listing keeps working and
    // a refused write changes nothing.
    if (settings_.operators_refusal == "message") return Reply::fail("服务器拒绝了此操作");
    if (settings_.operators_refusal == "bare") return Reply::json(Json{{"success", false}});
    Json body;
    try {
        body = req.json();
    } catch (...) {
        return Reply::fail("请求格式错误", {}, 400);
    }
    const std::string action = body.value("action", "");
    // Finds the name for an id by searching the map's values. A missing, textual or unknown id
    // gives an empty name, which the caller reports as no such operator.
    auto name_of = [&](const Json& id) -> std::string {
        if (!id.is_number_integer()) return {};
        for (const auto& [name, uid] : t->user_ids)
            if (uid == id.get<long long>()) return name;
        return {};
    };
    if (action == "create") {
        const std::string name = body.value("username", "");
        const std::string pw = body.value("password", "");
        if (name.empty()) return Reply::fail("用户名不能为空");
        if (t->passwords.count(name)) return Reply::fail("用户名已存在");
        if (pw.size() < 6) return Reply::fail("密码至少 6 位");
        add_account(*t, name, pw);
        return answer("操作员「" + name + "」已创建");
    }
    const std::string name = name_of(body.contains("user_id") ? body["user_id"] : Json());
    if (name.empty()) return Reply::fail("操作员不存在");
    if (action == "set_status") {
        const std::string st = body.value("status", "");
        if (name == t->admin_username) return Reply::fail("不能修改管理员状态");
        if (st != "active" && st != "inactive") return Reply::fail("状态无效");
        t->status[name] = st;
        // Disabling also ends the account's sessions, so its next request is refused with 401.
        // Enabling it again does not bring them back.
        if (st == "inactive")
            sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                           [&](const Session& x) { return x.license_code == t->license_code && x.username == name; }),
                            sessions_.end());
        return answer({});
    }
    if (action == "delete") {
        if (name == t->admin_username) return Reply::fail("不能删除管理员");
        // name is a copy returned by name_of, so it stays valid while the entries it came from are
        // erased. All five containers are cleared together to keep the list consistent.
        t->passwords.erase(name);
        t->user_ids.erase(name);
        t->status.erase(name);
        t->last_login.erase(name);
        t->order.erase(std::remove(t->order.begin(), t->order.end(), name), t->order.end());
        const std::string code = t->license_code;
        sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                       [&](const Session& x) { return x.license_code == code && x.username == name; }),
                        sessions_.end());
        return answer({});
    }
    if (action == "reset_password") {
        const std::string pw = body.value("new_password", "");
        if (pw.size() < 6) return Reply::fail("密码至少 6 位");
        // The administrator must prove the old password here, whereas an operator's password is
        // replaced without it. The type is tested first because get would throw on a value that is
        // not text.
        if (name == t->admin_username) {
            if (!body.contains("old_password") || !body["old_password"].is_string() ||
                body["old_password"].get<std::string>() != t->passwords[name])
                return Reply::fail("原密码错误");
        }
        t->passwords[name] = pw;
        return answer({});
    }
    return Reply::fail("未知操作");
}

Reply FakeAccountModel::change_password(const RecordedRequest& req) {
    const Session* s = session_of(req);
    if (!s) return Reply::fail("登录已失效", {}, 401);
    Tenant* t = find_tenant(s->license_code);
    if (!t) return Reply::fail("登录已失效", {}, 401);
    Json body;
    try {
        body = req.json();
    } catch (...) {
        return Reply::fail("请求格式错误", {}, 400);
    }
    const std::string old_pw = body.value("old_password", "");
    const std::string new_pw = body.value("new_password", "");
    // A wrong old password is reported before a new one that is too short. On success the sessions
    // stay open, including the caller's.
    if (t->passwords[s->username] != old_pw) return Reply::fail("原密码错误");
    if (new_pw.size() < 6) return Reply::fail("新密码至少 6 位");
    t->passwords[s->username] = new_pw;
    return Reply::ok();
}

Reply FakeAccountModel::wipe_password(const RecordedRequest& req) {
    const Session* s = session_of(req);
    if (!s) return Reply::fail("登录已失效", {}, 401);
    Tenant* t = find_tenant(s->license_code);
    if (!t) return Reply::fail("登录已失效", {}, 401);
    if (s->username != t->admin_username) return Reply::fail("无权限", {}, 403);
    Json body;
    try {
        body = req.json();
    } catch (...) {
        return Reply::fail("请求格式错误", {}, 400);
    }
    if (body.value("action", "") == "clear") {
        t->wipe_password.clear();
        return Reply::ok();
    }
    const std::string pw = body.value("password", "");
    if (pw.size() < 6) return Reply::fail("密码长度不能少于6位");
    // The new value is compared with the login password of every account of the tenant, the
    // administrator's included, and one match refuses it.
    for (const auto& [name, login_pw] : t->passwords)
        if (login_pw == pw) return Reply::fail("清空登录密码不能与操作员的登录密码相同");
    t->wipe_password = pw;
    return Reply::ok();
}

}  // namespace testdouble
