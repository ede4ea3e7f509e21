// The tenant's account calls: operators (list, create, enable or disable,
// delete, set a password) and changing one's own password. Blocking; called
// on worker threads. Every call takes the session's current client.
#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

class UserService {
public:
    using Json = nlohmann::ordered_json;

    Json list_operators();
    Json create_operator(const QString& username, const QString& password, const QString& email = {});
    // `user_id`: an integer, or a numeric text; sent as a JSON integer.
    Json set_operator_status(const Json& user_id, const QString& status);
    Json delete_operator(const Json& user_id);
    // `old_password` is sent whenever given, an empty text included.
    Json reset_operator_password(const Json& user_id, const QString& new_password,
                                 const std::optional<QString>& old_password = std::nullopt);
    // The server's message, or "密码修改成功".
    QString change_password(const QString& old_password, const QString& new_password);
};
