/*
 * Checks that write_file_atomic either replaces a file whole or leaves the old one as it was,
 * through failures injected at its stages and through a process killed midway. A fault hook,
 * shared by the process, is called with the name of each stage; the fixture clears it after each
 * test.
 */
#include "app/atomic_file.h"

#include "tests/support/test_paths.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::read_file;

namespace {

class AtomicFileTest : public ::testing::Test {
protected:
    testsupport::TempDir tmp;
    fs::path target() const { return tmp.path() / "data.bin"; }
    void TearDown() override { atomic_file::set_fault_hook_for_tests(nullptr); }
};

TEST_F(AtomicFileTest, ReplacesTheWholeFileAndLeavesNoTemporary) {
    atomic_file::write_file_atomic(target(), "old content that is longer");
    // The new text is shorter than the old, so a write over the old bytes without cutting the file
    // would leave a tail to be seen.
    atomic_file::write_file_atomic(target(), "new");
    EXPECT_EQ(read_file(target()), "new");
    EXPECT_FALSE(fs::exists(tmp.path() / "data.bin.tmp"));
}

TEST_F(AtomicFileTest, AFailureAtAnyStageKeepsTheOldFile) {
    for (const char* stage : {"write", "fsync", "rename"}) {
        // The hook of the round before is still set here and would make the writing of "old" fail
        // too.
        atomic_file::set_fault_hook_for_tests(nullptr);
        atomic_file::write_file_atomic(target(), "old");
        atomic_file::set_fault_hook_for_tests([stage](std::string_view s, const fs::path&) {
            if (s == stage) throw std::runtime_error("injected");
        });
        EXPECT_THROW(atomic_file::write_file_atomic(target(), "new"), std::runtime_error) << stage;
        EXPECT_EQ(read_file(target()), "old") << stage;
        EXPECT_FALSE(fs::exists(tmp.path() / "data.bin.tmp")) << stage;
    }
}

TEST_F(AtomicFileTest, ProcessKilledBeforeTheRenameLeavesTheOldFile) {
    atomic_file::write_file_atomic(target(), "old");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Set in the child after the fork, so the parent's hook stays empty. SIGKILL lets no
        // handler or destructor run, which leaves the temporary file behind.
        atomic_file::set_fault_hook_for_tests([](std::string_view s, const fs::path&) {
            if (s == "rename") ::kill(::getpid(), SIGKILL);
        });
        atomic_file::write_file_atomic(target(), "new");
        // Reached only if the hook did not fire. _exit ends the child without running the rest of
        // the test program a second time, and the signal check below then fails.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(read_file(target()), "old");
    // The next write starts over the stale temporary file.
    atomic_file::write_file_atomic(target(), "newer");
    EXPECT_EQ(read_file(target()), "newer");
}

TEST_F(AtomicFileTest, MissingFolderIsReportedAsAFileSystemError) {
    EXPECT_THROW(atomic_file::write_file_atomic(tmp.path() / "nope" / "x", "a"), fs::filesystem_error);
}

}  // namespace
