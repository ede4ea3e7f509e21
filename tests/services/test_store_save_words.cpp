// What the clerk reads when the store cannot be saved: the kind of failure in
// Chinese and what to do, never the system's text or the file's path.
#include "services/store_save_words.h"

#include "services/local_store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

const QString kFull = QStringLiteral("磁盘空间不足，本地数据无法保存。请清理磁盘后重试。");

// Neither the system's words nor the path reach the clerk.
void expect_clerk_words(const QString& shown, const char* needle) {
    EXPECT_TRUE(shown.contains(QString::fromUtf8(needle))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("请"))) << "says what to do: " << shown.toStdString();
    for (const char* technical : {"filesystem error", "cannot", "local_data", ".tmp", "/", "No space", "设备上没有空间"})
        EXPECT_FALSE(shown.contains(QString::fromUtf8(technical))) << technical << " in " << shown.toStdString();
}

TEST(StoreSaveWords, EachKindOfFailureIsSaidInWordsWithWhatToDo) {
    const std::filesystem::path file = "/home/clerk/.local/share/Tallimer/local_data/cache_1_1.db.enc.tmp";
    const struct {
        const char* name;
        int code;
        const char* says;
    } cases[] = {
        {"full disk", ENOSPC, "磁盘空间不足"},
        {"quota", EDQUOT, "磁盘空间不足"},
        {"read-only disk", EROFS, "只读"},
        {"no permission", EACCES, "权限"},
        {"not permitted", EPERM, "权限"},
        {"disk error", EIO, "磁盘读写出错"},
        {"too many files", EMFILE, "打开的文件过多"},
        {"too many files in the system", ENFILE, "打开的文件过多"},
        {"anything else", ENAMETOOLONG, "本地数据无法写入磁盘"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::error_code ec(c.code, std::generic_category());
        expect_clerk_words(store_save_words::for_error(ec), c.says);
        // As the store hands it on: a filesystem error's text, behind its own words.
        const std::filesystem::filesystem_error error("cannot write file", file, ec);
        expect_clerk_words(store_save_words::for_text(error.what()), c.says);
        const auto failure = store_save_words::for_failure(std::string(local_store::kMsgNotSaved) + "：" + error.what());
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(*failure, store_save_words::for_error(ec));
        // The same through the system's error (no filesystem wrapper).
        expect_clerk_words(store_save_words::for_text(std::system_error(ec, "write").what()), c.says);
        // Said of a store that could not be opened: the same kind, told as such.
        const QString opened = store_save_words::for_open_text(error.what());
        expect_clerk_words(opened, c.code == ENAMETOOLONG ? "本地数据文件夹无法创建或写入" : c.says);
        EXPECT_TRUE(opened.contains(QStringLiteral("本地数据无法打开"))) << opened.toStdString();
        EXPECT_FALSE(opened.contains(QStringLiteral("保存"))) << opened.toStdString();
    }
}

TEST(StoreSaveWords, TextsWithoutAnErrnoOfTheirOwnAreReadToo) {
    const struct {
        const char* name;
        std::string why;
        const char* says;
    } cases[] = {
        // As a Chinese system wrote it, whatever language this process speaks.
        {"zh_CN system text",
         "filesystem error: cannot write file: 设备上没有空间 [/home/clerk/local_data/cache_1_1.db.enc.tmp]",
         "磁盘空间不足"},
        {"zh_CN read-only", "filesystem error: cannot open file: 只读文件系统 [/media/usb/x]", "只读"},
        {"zh_CN denied", "filesystem error: cannot open file: 权限不够 [/srv/x]", "权限"},
        {"zh_CN disk error", "filesystem error: cannot sync file: 输入/输出错误 [/mnt/x]", "磁盘读写出错"},
        {"SQLite full", "database or disk is full", "磁盘空间不足"},
        {"SQLite read-only", "attempt to write a readonly database", "只读"},
        {"SQLite disk error", "disk I/O error", "磁盘读写出错"},
        {"an unknown text", "something odd happened [/tmp/x]", "本地数据无法写入磁盘"},
        {"empty", "", "本地数据无法写入磁盘"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_clerk_words(store_save_words::for_text(c.why), c.says);
    }
    EXPECT_EQ(store_save_words::for_text("filesystem error: cannot write file: 设备上没有空间 [/x]"), kFull);
}

TEST(StoreSaveWords, OnlyAStoreThatCannotBeSavedIsWorded) {
    EXPECT_FALSE(store_save_words::for_failure(local_store::kMsgNotOpen).has_value());
    EXPECT_FALSE(store_save_words::for_failure("No space left on device").has_value());
    EXPECT_FALSE(store_save_words::for_failure("").has_value());
    ASSERT_TRUE(store_save_words::for_failure(local_store::kMsgNotSaved).has_value());
}

}  // namespace
