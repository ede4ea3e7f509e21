// The system configuration kept resident after its first load, so that
// opening the configuration screen again costs no request. The record is
// shared: a holder that changes it (on the GUI thread) changes the slot.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>

namespace system_config_cache {

using Record = std::shared_ptr<nlohmann::ordered_json>;

// The resident record, loaded from the server when the slot is empty
// (`force` empties it first). A failed load leaves the slot empty, except
// that an unreadable reply gives a forced load's slot back its record.
// Worker threads.
Record load_system_config(bool force = false);

// Puts `data` into the slot (the `data` of a successful save reply).
void store_system_config(Record data);
void store_system_config(nlohmann::ordered_json data);

// Empties the slot (a session starts or ends: another tenant may follow).
void _clear();

}  // namespace system_config_cache
