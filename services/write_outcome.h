// What the end of a write's request says of the write: the one reading of a
// reply, of its absence and of a send cut short, that the outbox, the undo,
// the deletion and the refused rows all go by. Only the endpoint's envelope
// (a JSON object carrying `success`) speaks for the endpoint; a 401 of the
// session, a page, another JSON object, an empty body, 408, 429, 5xx or no
// reply at all says nothing of the write.
#pragma once

#include <exception>

class ApiError;

namespace write_outcome {

enum class Fate {
    Taken,       // the endpoint took the write (its call returned)
    Refused,     // the endpoint's own answer refusing it (its code, if any, on the error)
    TargetGone,  // the endpoint's own answer that what the write is about is not there
    Unknown,     // nothing known of the write
    Own,         // a check of the program's own stopped it; no reply is involved
};

// What a write is about, for the "already gone" answer of an undo or a deletion.
enum class Target { None, Order, Customer };

struct Reading {
    Fate fate = Fate::Unknown;
    // Unknown only: the request went out (or may have), so the server may
    // hold the write; it waits for the endpoint's answer under its key.
    bool may_be_held = false;
};

// `failure` is what the write's call raised (null: it returned). `request_out`
// says the write's request was about to go or went (its claim sealed).
Reading read(const std::exception_ptr& failure, bool request_out, Target target = Target::None);
Reading read(const ApiError& failure, bool request_out, Target target = Target::None);

// The endpoint's own answer to a write, refusing it (Refused or TargetGone).
bool endpoint_refused(const ApiError& e);

}  // namespace write_outcome
