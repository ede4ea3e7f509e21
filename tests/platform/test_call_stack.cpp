/*
 * Checks that an error type derived from Traced carries the chain of the place that threw it, and
 * that a stack taken directly starts at its caller. Two functions outside any namespace throw an
 * error or take a stack, and the tests search the resulting text lines for their names. A last
 * test compares the reported program file and process number with the real ones.
 */
#include "platform/call_stack.h"
#include "platform/process_info.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <unistd.h>

// Outside any anonymous namespace and never inlined, so that the chains
// name them.
class TracedTestError : public std::runtime_error, public call_stack::Traced {
public:
    using std::runtime_error::runtime_error;
};

__attribute__((noinline)) void tallimer_test_make_traced_error() { throw TracedTestError("made here"); }

__attribute__((noinline)) call_stack::CallStack tallimer_test_take_stack() {
    call_stack::CallStack s = call_stack::CallStack::here();
    asm volatile("" ::: "memory");  // no tail call: this frame stays on the stack
    return s;
}

namespace {

// Matches any part of a line, so whatever else a line holds besides the name does not matter.
bool any_line_names(const std::vector<std::string>& lines, const std::string& name) {
    for (const std::string& l : lines)
        if (l.find(name) != std::string::npos) return true;
    return false;
}

TEST(CallStack, AnErrorKeepsTheChainOfThePlaceItWasMade) {
    try {
        tallimer_test_make_traced_error();
        FAIL() << "no error";
    } catch (const call_stack::Traced& e) {
        const auto lines = e.call_stack().lines();
        EXPECT_TRUE(any_line_names(lines, "tallimer_test_make_traced_error()"))
            << "the maker, gone from the stack by now, is in the chain";
        // The handler catches the Traced base, yet the name expected is that of the type thrown.
        // It has to be read inside the handler, while the exception is still current.
        EXPECT_EQ(call_stack::current_exception_type_name(), "TracedTestError");
    }
    EXPECT_EQ(call_stack::current_exception_type_name(), "") << "nothing in flight";
}

TEST(CallStack, HereStartsAtTheCaller) {
    const auto lines = tallimer_test_take_stack().lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("tallimer_test_take_stack()"), std::string::npos) << lines.front();
    EXPECT_FALSE(any_line_names(lines, "CallStack::here")) << "the taking itself is not part of the chain";
    EXPECT_EQ(call_stack::demangle("_ZN12local_crypto16LocalCryptoErrorE"), "local_crypto::LocalCryptoError");
    EXPECT_EQ(call_stack::demangle("not mangled"), "not mangled");
}

TEST(ProcessInfo, NamesThisProgramAndProcess) {
    const auto exe = process_info::running_program_file();
    EXPECT_TRUE(exe.is_absolute()) << exe;
    // Tied to the name of the test binary: building it under another name fails here.
    EXPECT_EQ(exe.filename(), "platform_test_call_stack");
    EXPECT_EQ(process_info::current_process_id(), static_cast<long long>(::getpid()));
}

}  // namespace
