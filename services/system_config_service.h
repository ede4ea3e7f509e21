// The tenant's system configuration on the server: loaded whole, saved one
// section at a time. Blocking; called on worker threads.
#pragma once

#include <QString>
#include <nlohmann/json.hpp>

class SystemConfigService {
public:
    using Json = nlohmann::ordered_json;

    // The configuration record (the reply's `data` object).
    Json load();
    // Saves one section; returns the whole reply.
    Json save(const QString& save_type, const Json& payload);

    // Throws the unreadable-reply error (reply_reader) for a record the
    // pages cannot read as it is meant: a part that should be a map or a
    // list and is something else, a row's name or category that is a list
    // or a map, a zodiac number or year that is no number. Rows that are no
    // maps, or have no name, are left out by the pages and pass here.
    static void require_readable(const Json& record);
};
