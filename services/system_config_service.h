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
};
