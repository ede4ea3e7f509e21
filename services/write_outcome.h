// What the end of a write's request says of the write: the one reading of a
// reply, of its absence and of a send cut short, that every write goes by,
// queued or direct. Only the endpoint's envelope (a JSON object whose
// `success` is a plain yes or no) answering that very request speaks for the
// endpoint; a 401 of the session, a page, another JSON object, an empty body,
// 408, 429, 5xx, a router's 404 or 405, words or a code that say the route
// or the method is missing (whatever the status), or no reply at all says
// nothing of the write. The rule that tells a transient failure from a final one lives
// here too, since the reading stands on it.
#pragma once

#include <exception>
#include <string>

class ApiError;

namespace write_outcome {

enum class Fate {
    Taken,       // the endpoint took the write (its call returned)
    Refused,     // the endpoint's own answer refusing it (its code, if any, on the error)
    TargetGone,  // the endpoint's own answer that what the write is about is not there
    Unknown,     // nothing known of the write
    Own,         // a check of the program's own stopped it; no reply is involved
    Waits,       // it waits for another write (a customer not yet created, a creation unsure)
};

// What a write is about: for the "already gone" answer of an undo or a
// deletion, and for the words by which a 404 or 405 speaks of the write
// (None: an order or a customer).
enum class Target { None, Order, Customer };

struct Reading {
    Fate fate = Fate::Unknown;
    // Unknown only: the request went out (or may have), so the server may
    // hold the write; it waits for the endpoint's answer under its key.
    bool may_be_held = false;
    // Refused, TargetGone or Own: no later send can change the answer
    // (a conflict, a target gone, a text that no longer parses).
    bool final = false;
};

// Codes the program sets itself on a write it did not send or could not settle.
inline constexpr const char* kCodeDependencyPending = "DEPENDENCY_PENDING";  // its customer is not created yet
inline constexpr const char* kCodeCreationUnsure = "CREATION_UNSURE";        // a creation's outcome not learnt
inline constexpr const char* kCodeOutcomeUnconfirmed = "OUTCOME_UNCONFIRMED";  // may be held; replay cannot reach its submit
inline constexpr const char* kCodeParseRefused = "SYNC_PARSE_FAILED";        // its text no longer parses

// The codes with which a request is refused for good, whatever the status or
// text around them.
inline constexpr const char* FINAL_ERROR_CODES[] = {"CONFLICT",     "NOT_FOUND",    "SYNC_PARSE_FAILED",
                                                    "OUTBOX_BUSY",  "INSUFFICIENT", "DEPENDENCY_PENDING"};

// Whether a failure is transient ("offline, try again"), over its text, its
// HTTP status (0 when none) and its code (empty when none).
bool transient_failure(const std::string& text, int status, const std::string& code);
bool transient_failure(const ApiError& e);

// `failure` is what the write's call raised (null: it returned). `request_out`
// says the write's request was about to go or went (its claim sealed); a
// failure of any kind after that (a store step, an unreadable reply) leaves
// the write unknown.
Reading read(const std::exception_ptr& failure, bool request_out, Target target = Target::None);
Reading read(const ApiError& failure, bool request_out, Target target = Target::None);

// Whether the write is still to be settled by its keyed replay: its request
// went out and no endpoint answered it.
inline bool unknown_held(const Reading& r) { return r.fate == Fate::Unknown && r.may_be_held; }

// Whether the endpoint itself answered the write (refused it, or said its
// target is gone); a route or a method missing, a page, no reply is not.
inline bool endpoint_said(const Reading& r) { return r.fate == Fate::Refused || r.fate == Fate::TargetGone; }

// Whether the write's request met no endpoint at its address: a 404, 405 or
// 410 that is no answer of the endpoint's own (a route or a method missing,
// a host's page). Such a reply never reached an endpoint, so nothing of the
// write was done by one.
bool no_endpoint(const std::exception_ptr& failure);

}  // namespace write_outcome
