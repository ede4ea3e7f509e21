// The Windows branch of the file operations: the write-through replace, the
// synced file, the private temporary folder and the whole-file read.
#include "platform/file_ops.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>

#include "tests/launcher/windows/platform/wine_main.h"

namespace fs = std::filesystem;
using winemain::read_file;
using winemain::write_file;

namespace {

// Bytes that a text-mode stream would change: CR LF, Ctrl+Z, NUL.
const std::string kAwkward = std::string("line\r\nnext\n\x1a tail\0end", 21);

void write_synced(const fs::path& p, const std::string& bytes) {
    file_ops::SyncedFile f(p);
    f.write_all(bytes);
    f.sync();
    f.close();
}

TEST(FileOps, ReplaceDurablyPutsTheNewFileOverTheOld) {
    winemain::TempFolder tmp;
    const fs::path target = tmp.path() / "config.json";
    const fs::path fresh = tmp.path() / "config.json.tmp";
    write_file(target, "old content, longer than the new one");
    write_synced(fresh, kAwkward);
    file_ops::replace_durably(fresh, target);
    EXPECT_EQ(read_file(target), kAwkward);
    EXPECT_FALSE(fs::exists(fresh));
    // A second replace over the file the first one put there.
    write_synced(fresh, "third");
    file_ops::replace_durably(fresh, target);
    EXPECT_EQ(read_file(target), "third");
}

TEST(FileOps, AReplaceThatCannotHappenLeavesBothFilesAndSaysWhy) {
    winemain::TempFolder tmp;
    const fs::path target = tmp.path() / "held.db";
    const fs::path fresh = tmp.path() / "held.db.tmp";
    write_file(target, "kept");
    write_synced(fresh, "new");
    {
        // Held open without sharing: another program has the file.
        HANDLE h = CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        try {
            file_ops::replace_durably(fresh, target);
            ADD_FAILURE() << "replaced a file held open";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.path1(), target);
            EXPECT_NE(e.code().value(), 0);
        }
        CloseHandle(h);
    }
    EXPECT_EQ(read_file(target), "kept");
    EXPECT_EQ(read_file(fresh), "new");

    const fs::path nowhere = tmp.path() / "missing" / "x";
    EXPECT_THROW(file_ops::replace_durably(fresh, nowhere), fs::filesystem_error);
    EXPECT_EQ(read_file(fresh), "new");
}

// The records file's rewrite: records were appended through an open
// handle, a new file replaces it (the old handle closed first, as the store
// does: NTFS replaces no file open without sharing), and records go on in
// the new one.
TEST(FileOps, TheRecordsFileIsReplacedAfterItsAppendsAndRecordsGoOnInTheNewOne) {
    winemain::TempFolder tmp;
    const fs::path records = tmp.path() / "cache_1_1.db.enc.journal";
    const fs::path fresh = tmp.path() / "cache_1_1.db.enc.journal.tmp";
    auto open = std::make_unique<file_ops::SyncedFile>(records, true, true);
    open->write_all("one;");
    open->sync();
    // The file is readable while open for records (a look, a backup).
    EXPECT_EQ(read_file(records), "one;");
    open->write_all("two;");
    write_synced(fresh, "one;two;");
    open->close();
    open.reset();
    file_ops::replace_durably(fresh, records);
    EXPECT_EQ(read_file(records), "one;two;");
    file_ops::SyncedFile again(records, true, true);
    again.write_all("three;");
    again.sync();
    again.close();
    EXPECT_EQ(read_file(records), "one;two;three;");
}

TEST(FileOps, SyncedFileTruncatesAndReportsAFolderItCannotWriteIn) {
    winemain::TempFolder tmp;
    const fs::path p = tmp.path() / "out.bin";
    write_file(p, std::string(100000, 'x'));
    write_synced(p, kAwkward);
    EXPECT_EQ(read_file(p), kAwkward);
    try {
        file_ops::SyncedFile f(tmp.path() / "no such folder" / "f");
        ADD_FAILURE() << "created a file in a missing folder";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code().value(), ERROR_PATH_NOT_FOUND) << e.what();
    }
}

TEST(FileOps, PrivateTemporaryFoldersAreNewFoldersNamedFromThePrefix) {
    winemain::TempFolder tmp;
    std::set<fs::path> made;
    for (int i = 0; i < 20; ++i) {
        const fs::path d = file_ops::make_private_temp_folder(tmp.path(), "lottery_upd_");
        EXPECT_EQ(d.parent_path(), tmp.path());
        EXPECT_TRUE(fs::is_directory(d));
        EXPECT_TRUE(std::regex_match(d.filename().string(), std::regex("lottery_upd_[a-z0-9]{6}"))) << d;
        EXPECT_TRUE(fs::is_empty(d));
        made.insert(d);
    }
    EXPECT_EQ(made.size(), 20u);
    EXPECT_THROW(file_ops::make_private_temp_folder(tmp.path() / "missing", "x_"), fs::filesystem_error);
}

TEST(FileOps, ReadWholeFileGivesEveryByteAndRefusesWhatIsNoFile) {
    winemain::TempFolder tmp;
    struct Case {
        const char* name;
        std::string bytes;
    } const cases[] = {
        {"empty", ""},
        {"text-mode bytes", kAwkward},
        {"several read blocks", std::string(200000, '\x1a') + "end"},
    };
    for (const auto& c : cases) {
        const fs::path p = tmp.path() / c.name;
        write_file(p, c.bytes);
        EXPECT_EQ(file_ops::read_whole_file(p), c.bytes) << c.name;
    }
    struct Bad {
        const char* name;
        fs::path path;
    } const bad[] = {{"folder", tmp.path()}, {"missing", tmp.path() / "nothing.txt"}};
    for (const auto& b : bad) {
        try {
            file_ops::read_whole_file(b.path, "cannot read the manifest");
            ADD_FAILURE() << b.name;
        } catch (const fs::filesystem_error& e) {
            EXPECT_NE(std::string(e.what()).find("cannot read the manifest"), std::string::npos) << b.name;
            EXPECT_EQ(e.path1(), b.path) << b.name;
        }
    }
}

}  // namespace
