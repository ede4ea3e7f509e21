// An in-memory model of the server's session and sign-up endpoints on top of
// FakeServer: "public_config.php", "login.php" (session conflicts, forced
// update), "me.php", "logout.php", and the sign-up endpoints
// "register_captcha.php", "register.php", "register_recover.php" and
// "register_reset_password.php"; the office's accounts: "operators.php"
// (list, create, set_status, delete, reset_password; every write answers
// with the whole list), "change_password.php" and "wipe_login_password.php".
//
// A login of an account that already has a live session is refused with
// SESSION_CONFLICT (SAME_MACHINE_SESSION when that session came from the
// same machine_code) unless it asks to kick the others. Tests switch the
// model's behaviour through the public fields under its lock (`with`).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/fake_server.h"

namespace testdouble {

class FakeAccountModel {
public:
    using Json = nlohmann::ordered_json;

    // The captcha picture: a small PNG reading "7K3P", as a data address.
    static const std::string kCaptchaCode;
    static std::string captcha_data_url();

    struct Tenant {
        long long tenant_id = 0;
        std::string license_code;
        std::string tenant_name;
        std::string admin_username;
        std::string invitation_code;
        std::string machine_code;  // the computer it was signed up from
        // user name -> password
        std::map<std::string, std::string> passwords;
        // Accounts in the order the list shows them (the administrator first).
        std::vector<std::string> order;
        std::map<std::string, long long> user_ids;
        std::map<std::string, std::string> status;      // "active" / "inactive"
        std::map<std::string, std::string> last_login;  // "YYYY-MM-DDTHH:MM:SS"
        std::string wipe_password;                      // empty: none set
    };
    struct Session {
        std::string token;
        std::string license_code;
        std::string username;
        std::string machine_code;
    };

    // Behaviour switches (read under the model's lock by every request).
    struct Settings {
        bool registration_enabled = true;
        std::string contact_us;
        bool invitation_required = false;
        std::vector<std::string> invitation_codes{"INV2026"};
        // Login replies carry no `user`: the client has to ask me.php.
        bool login_omits_user = false;
        // me.php fails with HTTP 500.
        bool me_fails = false;
        // `active_sessions` of a conflict is sent as text ("2") instead of a number.
        bool active_sessions_as_text = false;
        // The other sessions cannot be ended: a kick is refused with a conflict again.
        bool kick_fails = false;
        // Every login is refused with FORCE_UPDATE and these update keys.
        bool force_update = false;
        Json force_update_info = Json{{"latest_version", "9.9.9"}, {"download_url", "http://127.0.0.1/none.zip"}};
        // "RATE_LIMITED" for captcha and sign-up: "" none, "coded" HTTP 429
        // with the code, "plain" success false with a message only.
        std::string captcha_rate_limit;
        std::string register_rate_limit;
        // Replies of the sign-up endpoints lack the picture.
        bool captcha_without_image = false;
        // Added to every reply of these endpoints.
        std::map<std::string, std::chrono::milliseconds> delays;
        // me.php reports `wipe_login_password_ready` (absent otherwise).
        bool me_reports_wipe_ready = false;
        // Added to the list of operators.php only (not to its writes).
        std::chrono::milliseconds operators_list_delay{0};
        // Writes of operators.php are refused: "" no, "message" with a
        // message, "bare" with `success` false alone.
        std::string operators_refusal;
    };

    explicit FakeAccountModel(FakeServer& server);
    FakeAccountModel(const FakeAccountModel&) = delete;
    FakeAccountModel& operator=(const FakeAccountModel&) = delete;

    // Adds a tenant with its administrator (and returns its id).
    long long add_tenant(const std::string& license_code, const std::string& tenant_name, const std::string& admin,
                         const std::string& password, const std::string& machine_code = {});
    void add_user(const std::string& license_code, const std::string& username, const std::string& password);
    // Opens a session as if another client had logged in.
    std::string open_session(const std::string& license_code, const std::string& username,
                             const std::string& machine_code = "other-machine");

    void with(const std::function<void(Settings&)>& change);
    std::vector<Session> sessions() const;
    std::vector<Tenant> tenants() const;
    int logout_count() const;
    // The stored password of a user (empty when there is no such user).
    std::string password_of(const std::string& license_code, const std::string& username) const;
    std::string wipe_password_of(const std::string& license_code) const;

    Reply serve(const std::string& endpoint, const RecordedRequest& req);

private:
    Reply public_config();
    Reply login(const RecordedRequest& req);
    Reply me(const RecordedRequest& req);
    Reply logout(const RecordedRequest& req);
    Reply captcha(const RecordedRequest& req);
    Reply register_tenant(const RecordedRequest& req);
    Reply recover(const RecordedRequest& req);
    Reply reset_password(const RecordedRequest& req);
    Reply operators(const RecordedRequest& req);
    Reply change_password(const RecordedRequest& req);
    Reply wipe_password(const RecordedRequest& req);
    Json operators_json(const Tenant& t) const;
    void add_account(Tenant& t, const std::string& username, const std::string& password);
    Tenant* find_tenant(const std::string& code);
    const Session* session_of(const RecordedRequest& req) const;
    Json user_json(const Tenant& t, const std::string& username) const;
    Reply rate_limited(const std::string& mode);

    mutable std::mutex mu_;
    Settings settings_;
    std::vector<Tenant> tenants_;
    std::vector<Session> sessions_;
    std::map<std::string, bool> captcha_tokens_;  // token -> still usable
    long long next_tenant_id_ = 101;
    int next_token_ = 1;
    int logouts_ = 0;
    long long next_user_seq_ = 1;
    // Last: it goes first (see Gate).
    Gate gate_;
};

}  // namespace testdouble
