// The identifier of this computer that login, sign-up, recovery and the
// password reset send as `machine_code`: the system's machine id hashed with
// a fixed label, so the raw id never leaves the machine. Never show or log it.
#pragma once

#include "platform/machine_id.h"

#include <QString>
#include <string_view>

namespace machine_code {

// Lower-case hex SHA-256 of label, a NUL and the machine id; empty for an empty id.
QString hash_machine_id(std::string_view machine_id);

// The identifier of this computer, or the empty text when no machine id can
// be had. Read afresh at every call.
QString current();

}  // namespace machine_code
