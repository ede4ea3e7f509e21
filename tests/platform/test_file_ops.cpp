/*
 * Checks file operations against a real temporary folder: private and durable writing, replacing
 * by rename, whole-file reads, path resolving, and the making of files and folders. Failures are
 * provoked either by real conditions, such as a missing folder, or through a hook that decides
 * what a folder flush returns and records which folders were flushed. The hook is global state, so
 * a test that sets it takes it away again before its locals go. The durability tests compare both
 * the outcome and the exact order of flushes, so a change in that order shows up here.
 */
#include "platform/file_ops.h"

#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>
#include <vector>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

namespace {

// Only the nine permission bits are kept. The check is EXPECT because ASSERT cannot be used in a
// function that returns a value; st starts zeroed, so a failed stat yields mode 0.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

class FileOpsTest : public ::testing::Test {
protected:
    testsupport::TempDir tmp;
};

TEST_F(FileOpsTest, SyncedFileWritesPrivatelyAndReplaceSwapsInOneStep) {
    const fs::path target = tmp.path() / "data.bin";
    write_file(target, "old content, longer than the new one");
    const fs::path aside = tmp.path() / "data.bin.tmp";
    // The length is given because the text holds a zero byte, where a plain C string would end: 3
    // + 1 + 5 = 9 bytes.
    const std::string bytes("new\0bytes", 9);
    {
        file_ops::SyncedFile out(aside);
        out.write_all(bytes);
        out.sync();
        out.close();
    }
    EXPECT_EQ(mode_of(aside), 0600u) << "a store image or key is never readable by others";
    EXPECT_EQ(read_file(target), "old content, longer than the new one") << "nothing changes before the replace";
    file_ops::replace_durably(aside, target);
    EXPECT_EQ(read_file(target), bytes);
    EXPECT_FALSE(fs::exists(aside));

    const fs::path shared = tmp.path() / "shared.txt";
    file_ops::SyncedFile(shared, false).write_all("x");
    // 0044 are the read bits of group and others. One of them is enough, so a umask of 022 or 027
    // passes; under 077 neither bit could be set and this would fail.
    EXPECT_NE(mode_of(shared) & 0044, 0u) << "not owner-only: the umask decides";
}

TEST_F(FileOpsTest, FailuresCarryTheSystemError) {
    struct Case {
        const char* name;
        std::function<void()> run;
        std::errc error;
    };
    const fs::path missing_dir = tmp.path() / "no" / "such";
    fs::create_directory(tmp.path() / "folder");
    const std::vector<Case> cases = {
        {"create in a missing folder", [&] { file_ops::SyncedFile f(missing_dir); },
         std::errc::no_such_file_or_directory},
        {"replace from a missing file", [&] { file_ops::replace_durably(tmp.path() / "gone", tmp.path() / "t"); },
         std::errc::no_such_file_or_directory},
        {"read a missing file", [&] { file_ops::read_whole_file(tmp.path() / "gone"); },
         std::errc::no_such_file_or_directory},
        {"read a folder", [&] { file_ops::read_whole_file(tmp.path() / "folder"); }, std::errc::is_a_directory},
        {"temporary folder in a missing folder", [&] { file_ops::make_private_temp_folder(missing_dir, "x"); },
         std::errc::no_such_file_or_directory},
    };
    for (const Case& c : cases) {
        try {
            c.run();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const fs::filesystem_error& e) {
            // Compares a system error code with a portable condition, so the match goes by meaning
            // and not by the platform's raw number.
            EXPECT_EQ(e.code(), std::make_error_condition(c.error)) << c.name << ": " << e.what();
        }
    }
}

// A folder whose flush fails: the rename is made but not counted durable,
// and the failure reaches the caller with its error.
TEST_F(FileOpsTest, AFolderFlushThatFailsIsReportedAndTheReplaceIsNotCountedDurable) {
    struct Case {
        const char* name;
        int error;  // what the folder's flush fails with (0: it succeeds)
    };
    const fs::path target = tmp.path() / "image";
    const fs::path fresh = tmp.path() / "image.tmp";
    for (const Case& c : {Case{"flushed", 0}, Case{"input/output error", EIO}, Case{"no space", ENOSPC}}) {
        std::vector<fs::path> flushed;
        // The lambda holds flushed and c by reference, and both end with this round, so the hook
        // has to be taken away before the round is over.
        file_ops::set_folder_sync_hook_for_tests([&](const fs::path& dir) {
            flushed.push_back(dir);
            return c.error;
        });
        write_file(target, "old");
        // The new content is the case's name, so the check after the replace can tell this round's
        // file from the old content and from earlier rounds.
        write_file(fresh, c.name);
        const std::error_code direct = file_ops::sync_folder(tmp.path());
        EXPECT_EQ(direct.value(), c.error) << c.name;
        bool durable = false;
        try {
            file_ops::replace_durably(fresh, target);
            durable = true;
        } catch (const file_ops::NotDurable& e) {
            EXPECT_EQ(e.code().value(), c.error) << c.name << ": " << e.what();
        }
        file_ops::set_folder_sync_hook_for_tests(nullptr);
        EXPECT_EQ(durable, c.error == 0) << c.name;
        EXPECT_EQ(read_file(target), c.name) << c.name << ": the rename itself is made";
        // Two flushes of the same folder: one from the direct sync_folder call, one from
        // replace_durably. A failed flush is not tried again within the call.
        EXPECT_EQ(flushed, (std::vector<fs::path>{tmp.path(), tmp.path()})) << c.name;
    }
    EXPECT_FALSE(file_ops::sync_folder(tmp.path())) << "a real folder flushes";
    EXPECT_EQ(file_ops::sync_folder(tmp.path() / "no-such-folder"), std::make_error_condition(std::errc::no_such_file_or_directory));
}

TEST_F(FileOpsTest, ReadsWholeFilesOfAnySize) {
    std::string big(200000, '\0');
    // 7 is odd, so i * 7 runs through all 256 byte values before it repeats. The content therefore
    // holds zero bytes, line ends and bytes above 127, none of which may end or change the read.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    for (const std::string& content : {std::string(), std::string("一行\r\n"), big}) {
        write_file(tmp.path() / "f", content);
        EXPECT_EQ(file_ops::read_whole_file(tmp.path() / "f"), content) << content.size();
    }
}

TEST_F(FileOpsTest, ResolvedIsAbsoluteWithLinksAndDotsTakenOut) {
    fs::create_directories(tmp.path() / "real" / "sub");
    fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
    // The temporary folder may itself be reached through a link, so the expected paths are built
    // from its canonical form.
    const fs::path base = fs::canonical(tmp.path());
    EXPECT_EQ(file_ops::resolved(tmp.path() / "link" / "sub" / ".." / "sub"), base / "real" / "sub");
    EXPECT_EQ(file_ops::resolved(tmp.path() / "link" / "not-yet" / "file.txt"), base / "real" / "not-yet" / "file.txt")
        << "a path that does not exist yet keeps its missing tail";
    // The working folder belongs to the whole process. It is put back before the result is
    // checked, so a failed check cannot leave later tests in a folder that is about to be removed.
    const fs::path cwd = fs::current_path();
    fs::current_path(tmp.path() / "real");
    const fs::path rel = file_ops::resolved("sub/../x");
    fs::current_path(cwd);
    EXPECT_EQ(rel, base / "real" / "x");
}

TEST_F(FileOpsTest, PrivateTemporaryFoldersAreNewEachTime) {
    std::set<fs::path> seen;
    for (int i = 0; i < 5; ++i) {
        const fs::path d = file_ops::make_private_temp_folder(tmp.path(), "tallimer-stage-");
        EXPECT_TRUE(fs::is_directory(d));
        EXPECT_EQ(d.parent_path(), tmp.path());
        EXPECT_EQ(d.filename().string().rfind("tallimer-stage-", 0), 0u) << d;
        EXPECT_EQ(mode_of(d), 0700u);
        // insert reports false in second when the path was there already, which would mean a name
        // was given out twice.
        EXPECT_TRUE(seen.insert(d).second) << d;
    }
}

// A file or folder the program makes is named durably before it is used:
// the folder holding each new one is flushed, top down, and a failed flush
// fails the call; a folder whose naming failed is named again next time, and
// so is each one above that a killed run may have made and left unnamed.
TEST_F(FileOpsTest, WhatIsMadeIsNamedDurablyAndAFailedNamingIsToldAndMadeGoodNextTime) {
    // The flushed folders are compared as paths, part by part, so the base must be absolute and
    // free of dots.
    const fs::path base = fs::absolute(tmp.path()).lexically_normal();
    struct Step {
        std::function<void()> run;
        fs::path fails;                  // the folder whose flush fails (empty: none)
        std::vector<fs::path> flushed;  // the flushes seen, in order
        bool durable;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The flush that makes a name durable is that of the folder holding it: making a/b/c flushes
    // base for a, base/a for b and base/a/b for c, but not c itself. When base/x fails, flushing
    // stops there, and the next call begins again at base. The order of the cases matters: the
    // last one opens a file in base/a, which the first one made.
    const std::vector<Case> cases = {
        {"a chain of new folders",
         {{[&] { file_ops::create_folders_durably(base / "a" / "b" / "c", true); }, {},
           {base, base / "a", base / "a" / "b"}, true},
          // There already: named once more, and so is each folder above it.
          {[&] { file_ops::create_folders_durably(base / "a" / "b" / "c"); }, {},
           {base, base / "a", base / "a" / "b"}, true}}},
        {"folders a killed run made and never named",
         {{[&] {
               // Plain create_directories flushes nothing, which leaves the same state as a run
               // that ended between making the folders and naming them.
               fs::create_directories(base / "k" / "l");
               file_ops::create_folders_durably(base / "k" / "l");
           },
           {}, {base, base / "k"}, true}}},
        {"a chain whose middle flush fails",
         {{[&] { file_ops::create_folders_durably(base / "x" / "y" / "z"); }, base / "x", {base, base / "x"}, false},
          {[&] { file_ops::create_folders_durably(base / "x" / "y" / "z"); }, {},
           {base, base / "x", base / "x" / "y"}, true},
          {[&] { file_ops::create_folders_durably(base / "x" / "y" / "z"); }, {},
           {base, base / "x", base / "x" / "y"}, true}}},
        {"a new file",
         {{[&] { file_ops::open_named_durably(base / "records", true, true)->write_all("r"); }, {}, {base}, true}}},
        {"a file whose folder's flush fails",
         {{[&] { file_ops::open_named_durably(base / "a" / "records"); }, base / "a", {base / "a"}, false},
          // There from the failed call: named at this open.
          {[&] { file_ops::open_named_durably(base / "a" / "records", true, true); }, {}, {base / "a"}, true}}},
    };
    for (const Case& c : cases) {
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            std::vector<fs::path> flushed;
            // A folder is recorded only if all parts of base open its path: mismatch then runs to
            // the end of base. For base /t/x, the folder /t/x/a is recorded and /t is not. The
            // error is returned for the step's failing folder alone, and other flushes report
            // success without touching the disk.
            file_ops::set_folder_sync_hook_for_tests([&](const fs::path& dir) {
                // Those above the test's folder depend on the machine.
                if (std::mismatch(base.begin(), base.end(), dir.begin(), dir.end()).first == base.end())
                    flushed.push_back(dir);
                return dir == step.fails ? EIO : 0;
            });
            bool durable = false;
            try {
                step.run();
                // Reached only when the step threw nothing. A NotDurable leaves it false, and any
                // other exception ends the test.
                durable = true;
            } catch (const file_ops::NotDurable& e) {
                EXPECT_EQ(e.code().value(), EIO) << c.name << " " << i << ": " << e.what();
            }
            file_ops::set_folder_sync_hook_for_tests(nullptr);
            EXPECT_EQ(durable, step.durable) << c.name << " " << i;
            EXPECT_EQ(flushed, step.flushed) << c.name << " " << i;
        }
    }
    // The first case asked for this by passing true; the second call on the same chain left that
    // out and must not have loosened the mode.
    EXPECT_EQ(mode_of(base / "a" / "b" / "c"), 0700u) << "owner only: the last folder";
    EXPECT_EQ(read_file(base / "records"), "r");
    EXPECT_TRUE(fs::is_directory(base / "x" / "y" / "z"));
    write_file(base / "plain", "");
    EXPECT_THROW(file_ops::create_folders_durably(base / "plain" / "sub"), fs::filesystem_error)
        << "a file in the way is no folder";
}

}  // namespace
