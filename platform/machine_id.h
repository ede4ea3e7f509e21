// The machine id behind the identifier of this computer, and its hash,
// without Qt (the Windows test build runs them under wine).
#pragma once

#include <string>
#include <string_view>

namespace machine_code {

// The label the machine id is hashed with.
inline constexpr std::string_view kHashLabel = "Tallimer-desktop-machine-code/v1";

// Lower-case hex SHA-256 of label, a NUL and the machine id; empty for an
// empty id or when no hash can be made.
std::string hashed_id(std::string_view machine_id);

// The system's id of this machine: on Windows the MachineGuid of the
// registry's 64-bit view, elsewhere the key protector's machine id. Empty
// when there is none. Never show or log it.
std::string system_machine_id();

}  // namespace machine_code
