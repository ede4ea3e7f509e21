// The Windows branches of the process information and of the chains of
// calls: the program's path as the system names it (the host passes the
// path it started), and a chain of calls named through DbgHelp.
#include "platform/call_stack.h"
#include "platform/process_info.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/launcher/windows/platform/wine_main.h"

class MarkedError : public std::runtime_error, public call_stack::Traced {
public:
    MarkedError() : std::runtime_error("marked") {}
};

__attribute__((noinline)) std::vector<std::string> chain_inner_marker(int skip) {
    auto lines = call_stack::CallStack::here(skip).lines();
    asm volatile("");  // not a tail call
    return lines;
}

__attribute__((noinline)) std::vector<std::string> chain_outer_marker(int skip) {
    auto lines = chain_inner_marker(skip);
    asm volatile("");
    return lines;
}

__attribute__((noinline)) void throw_from_marker() {
    throw MarkedError();
}

namespace {

// Index of the first line naming `name`, or -1.
int line_naming(const std::vector<std::string>& lines, const std::string& name) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(name) != std::string::npos) return int(i);
    return -1;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

TEST(ProcessInfo, RunningProgramIsThePathItWasStartedFrom) {
    const std::wstring expected = winemain::arg(0);
    ASSERT_FALSE(expected.empty()) << "the host passes the program's path";
    const std::filesystem::path got = process_info::running_program_file();
    EXPECT_EQ(CompareStringOrdinal(got.c_str(), -1, expected.c_str(), -1, TRUE), CSTR_EQUAL)
        << got.string() << " (length " << got.native().size() << ")";
    EXPECT_EQ(process_info::current_process_id(), static_cast<long long>(GetCurrentProcessId()));
}

TEST(CallStack, ChainIsNamedInnermostFirst) {
    const auto lines = chain_outer_marker(0);
    const int inner = line_naming(lines, "chain_inner_marker+");
    const int outer = line_naming(lines, "chain_outer_marker+");
    EXPECT_EQ(inner, 0) << joined(lines);
    EXPECT_EQ(outer, 1) << joined(lines);
    EXPECT_NE(line_naming(lines, "0x"), -1) << "each line keeps its address";
    // Skipping one caller drops the innermost frame.
    const auto skipped = chain_outer_marker(1);
    EXPECT_EQ(line_naming(skipped, "chain_inner_marker+"), -1) << joined(skipped);
    EXPECT_EQ(line_naming(skipped, "chain_outer_marker+"), 0) << joined(skipped);
}

TEST(CallStack, AnErrorRemembersWhereItWasMade) {
    try {
        throw_from_marker();
        FAIL() << "no throw";
    } catch (const MarkedError& e) {
        const auto lines = e.call_stack().lines();
        EXPECT_NE(line_naming(lines, "throw_from_marker+"), -1) << joined(lines);
        EXPECT_EQ(call_stack::current_exception_type_name(), "MarkedError");
    }
}

}  // namespace
