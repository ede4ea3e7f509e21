// Customer and odds service, and the one test that tells a transient failure
// of a server call ("offline, try again") from a final one ("refused").
//
// The bet service, the outbox worker, the main window and the bet-entry
// screens all decide through _is_network_api_error; nothing else reads
// failure texts to make that call.
#pragma once

#include <exception>
#include <string>

class ApiError;

namespace customer_service {

// The codes with which the server refuses a request for good, whatever the
// status or text around them.
inline constexpr const char* FINAL_ERROR_CODES[] = {"CONFLICT",     "NOT_FOUND",    "SYNC_PARSE_FAILED",
                                                    "OUTBOX_BUSY",  "INSUFFICIENT", "DEPENDENCY_PENDING"};

// The rule itself over what a failure offers: its text, its HTTP status
// (0 when none) and its code (empty when none).
bool _is_network_failure(const std::string& text, int status, const std::string& code);

// True when the failure is transient. An ApiError is judged by its message,
// status and code; any other failure by its text alone (status 0, no code).
bool _is_network_api_error(const ApiError& e);
bool _is_network_api_error(const std::exception& e);
bool _is_network_api_error(const std::exception_ptr& e);

// True while the session's local store is open; false when it is closed, was
// never opened, or asking fails.
bool _local_store_open();

}  // namespace customer_service
