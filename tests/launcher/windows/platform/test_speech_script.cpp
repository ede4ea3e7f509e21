// The Windows speech child's pieces that need no Qt: the script "synth.ps1"
// written into the clip folder, and where the clip folders go.
#include "platform/speech_script.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <regex>

#include "tests/launcher/windows/platform/wine_main.h"

namespace fs = std::filesystem;

namespace {

TEST(SpeechScript, WrittenIntoTheClipFolderReplacingAnOldOne) {
    winemain::TempFolder tmp;
    winemain::write_file(tmp.path() / "synth.ps1", std::string(10000, 'x'));
    const fs::path script = speech_engine::write_synth_script(tmp.path());
    EXPECT_EQ(script, tmp.path() / "synth.ps1");
    EXPECT_TRUE(script.is_absolute());
    const std::string bytes = winemain::read_file(script);
    EXPECT_EQ(bytes, speech_engine::synth_script_bytes());
    // UTF-8 with a byte-order mark, every line ended by CR LF, no bare LF.
    EXPECT_EQ(bytes.rfind("\xEF\xBB\xBF$ErrorActionPreference", 0), 0u);
    EXPECT_EQ(bytes.substr(bytes.size() - 18), "$synth.Dispose()\r\n");
    EXPECT_FALSE(std::regex_search(bytes, std::regex("[^\r]\n")));
    EXPECT_NE(bytes.find("[Console]::Out.WriteLine('READY')\r\n"), std::string::npos);
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);

    EXPECT_THROW(speech_engine::write_synth_script(tmp.path() / "missing"), fs::filesystem_error);
}

TEST(ClipFolder, NewFoldersGoBelowTheUsersOwnTemporaryFolder) {
    // Never below C:\users\Public, which every user of the machine may enter.
    const fs::path own = fs::temp_directory_path();
    EXPECT_EQ(speech_engine::clip_folder_parent(), own);
    const fs::path a = speech_engine::make_clip_folder();
    const fs::path b = speech_engine::make_clip_folder();
    for (const fs::path& d : {a, b}) {
        EXPECT_TRUE(d.is_absolute()) << d;
        EXPECT_TRUE(fs::is_directory(d)) << d;
        EXPECT_EQ((d.parent_path() / "").lexically_normal(), (own / "").lexically_normal()) << d;
        EXPECT_TRUE(std::regex_match(d.filename().string(), std::regex("lottery_speech_[a-z0-9]{6}"))) << d;
    }
    EXPECT_NE(a, b);
    fs::remove(a);
    fs::remove(b);
}

}  // namespace
