// Nothing may leave a Qt slot, timer or queued call: a body run through
// slot_guard::run ends there, and what it threw goes to the error stream.
#pragma once

#include <exception>
#include <iostream>

namespace slot_guard {

// Runs `f`; an exception is reported as "who: what: its text".
template <class F>
void run(const char* who, const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        std::cerr << who << ": " << what << ": " << e.what() << '\n';
    } catch (...) {
        std::cerr << who << ": " << what << ": unknown error\n";
    }
}

}  // namespace slot_guard
