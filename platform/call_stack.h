// Chains of calls for error reports: taken where an error is made (cheap:
// return addresses only), turned into names when the report is written.
#pragma once

#include <string>
#include <vector>

namespace call_stack {

class CallStack {
public:
    CallStack() = default;
    // The calls leading here, without this function and `skip` more of its
    // callers. Never throws: a stack that cannot be taken is empty.
    static CallStack here(int skip = 0) noexcept;

    bool empty() const { return frames_.empty(); }
    // One line per call, innermost first: module, function (demangled where
    // possible), offset or address.
    std::vector<std::string> lines() const;

private:
    std::vector<void*> frames_;
};

// Base of the project's exceptions: remembers the chain of calls in which
// the error was made, so a report written far away (a catch at the top of
// the program) still shows where it arose.
class Traced {
public:
    // Nothing skipped: with the constructors inlined, skipping "this
    // constructor" could drop the frame that made the error.
    Traced() noexcept : stack_(CallStack::here()) {}
    const CallStack& call_stack() const noexcept { return stack_; }

private:
    CallStack stack_;
};

// A type name as the source spells it ("local_crypto::LocalCryptoError"),
// or `mangled` unchanged when it cannot be read.
std::string demangle(const char* mangled);
// The demangled type of the exception being handled, or empty when there is
// none or the compiler cannot tell.
std::string current_exception_type_name();

}  // namespace call_stack
