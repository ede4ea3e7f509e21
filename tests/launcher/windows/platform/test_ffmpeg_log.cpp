// The FFmpeg log level on Windows: the last "avutil-*.dll" of the folder in
// text order (case ignored) is loaded and gets errors-only; the others are
// never loaded.
#include "platform/ffmpeg_library.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "tests/launcher/windows/platform/wine_main.h"

namespace fs = std::filesystem;

namespace {

TEST(FfmpegLog, PicksTheLastAvutilInTextOrder) {
    struct Case {
        const char* name;
        std::vector<std::wstring> files;
        std::wstring picked;
    } const cases[] = {
        {"none", {L"avcodec-60.dll", L"Qt6Core.dll"}, L""},
        {"empty folder", {}, L""},
        {"one", {L"avutil-58.dll", L"avformat-60.dll"}, L"avutil-58.dll"},
        {"last of several", {L"avutil-59.dll", L"avutil-56.dll", L"avutil-58.dll"}, L"avutil-59.dll"},
        {"case ignored in match and order", {L"avutil-57.dll", L"AVUTIL-58.DLL", L"Avutil-56.Dll"}, L"AVUTIL-58.DLL"},
        {"text order, not number order", {L"avutil-9.dll", L"avutil-10.dll"}, L"avutil-9.dll"},
        {"not quite", {L"avutil-59.dll.bak", L"libavutil-59.dll", L"avutil.dll", L"avutil-59.so"}, L""},
    };
    for (const auto& c : cases) EXPECT_TRUE(ffmpeg_log::pick_avutil_dll(c.files) == c.picked) << c.name;
}

TEST(FfmpegLog, QuietsThePickedLibraryAndLoadsNoOther) {
    const fs::path fake = winemain::arg(0);
    ASSERT_TRUE(fs::is_regular_file(fake)) << "the host passes the stand-in DLL";
    winemain::TempFolder tmp;
    for (const wchar_t* n : {L"avutil-56.dll", L"AVUTIL-58.dll", L"avutil-57.dll", L"avcodec-60.dll"})
        fs::copy_file(fake, tmp.path() / n);
    ASSERT_TRUE(ffmpeg_log::quiet_avutil_in(tmp.path()));
    HMODULE picked = GetModuleHandleW((tmp.path() / L"AVUTIL-58.dll").c_str());
    ASSERT_TRUE(picked) << "the picked library is loaded";
    const auto* level = reinterpret_cast<const int*>(GetProcAddress(picked, "fake_avutil_level"));
    ASSERT_TRUE(level);
    EXPECT_EQ(*level, ffmpeg_log::kAvLogError);
    for (const wchar_t* n : {L"avutil-56.dll", L"avutil-57.dll", L"avcodec-60.dll"})
        EXPECT_FALSE(GetModuleHandleW((tmp.path() / n).c_str())) << fs::path(n).string();

    winemain::TempFolder none;
    fs::copy_file(fake, none.path() / L"avcodec-60.dll");
    EXPECT_FALSE(ffmpeg_log::quiet_avutil_in(none.path()));
    EXPECT_FALSE(ffmpeg_log::quiet_avutil_in(none.path() / "missing"));
}

}  // namespace
