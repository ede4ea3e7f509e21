// The wave-out player under wine. The host runs it twice: with no audio
// driver ("none": every open fails) and with ALSA's null device ("null":
// clips play in real time to nowhere). The first argument picks the driver
// the program sets for itself before winmm is loaded.
#include "platform/wave_out.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "tests/launcher/windows/platform/wine_main.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A PCM WAV file of `ms` milliseconds of a quiet tone.
std::string wav(int ms, int channels = 1, int width = 2, int rate = 8000) {
    const std::uint32_t frames = std::uint32_t(rate) * std::uint32_t(ms) / 1000;
    const std::uint32_t data = frames * std::uint32_t(channels * width);
    std::string b;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(char((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&](std::uint16_t v) {
        b.push_back(char(v & 0xff));
        b.push_back(char(v >> 8));
    };
    b += "RIFF";
    u32(36 + data);
    b += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(std::uint16_t(channels));
    u32(std::uint32_t(rate));
    u32(std::uint32_t(rate * channels * width));
    u16(std::uint16_t(channels * width));
    u16(std::uint16_t(width * 8));
    b += "data";
    u32(data);
    for (std::uint32_t i = 0; i < data; ++i) b.push_back(char((i / 16) % 2 ? 0x10 : 0xf0));
    return b;
}

// One clip's completion: when and on which thread.
struct Done {
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    DWORD thread = 0;
    Clock::time_point at;

    std::function<void()> callback() {
        return [this] {
            std::lock_guard lk(mu);
            ++calls;
            thread = GetCurrentThreadId();
            at = Clock::now();
            cv.notify_all();
        };
    }
    bool wait(std::chrono::milliseconds bound) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, bound, [&] { return calls > 0; });
    }
};

class WaveOut : public ::testing::Test {
protected:
    std::wstring clip(const std::string& name, const std::string& bytes) {
        const fs::path p = tmp_.path() / name;
        winemain::write_file(p, bytes);
        return p.wstring();
    }
    winemain::TempFolder tmp_;
};

bool driver_is(const wchar_t* mode) { return winemain::arg(0) == mode; }

TEST_F(WaveOut, RefusedClipsEndAtOnceOnTheCallingThreadAndBadFilesThrow) {
    struct Case {
        const char* name;
        std::string bytes;
    } const refused[] = {
        {"8-bit", wav(200, 1, 1)},
        {"24-bit", wav(200, 1, 3)},
        {"no frames", wav(0)},
        {"no channel", wav(200, 0)},
    };
    for (const auto& c : refused) {
        Done done;
        const auto start = Clock::now();
        wave_out::_play_wav_now(clip(std::string(c.name) + ".wav", c.bytes), done.callback());
        EXPECT_EQ(done.calls, 1) << c.name;
        EXPECT_EQ(done.thread, GetCurrentThreadId()) << c.name;
        EXPECT_LT(done.at - start, 1s) << c.name;
    }
    struct Bad {
        const char* name;
        std::wstring path;
    } const bad[] = {
        {"missing", (tmp_.path() / "missing.wav").wstring()},
        {"not RIFF", clip("text.wav", "plain text, not a clip")},
        {"not PCM", clip("float.wav", [] {
             std::string b = wav(100);
             b[20] = 3;  // WAVE_FORMAT_IEEE_FLOAT
             return b;
         }())},
    };
    for (const auto& b : bad) {
        Done done;
        EXPECT_THROW(wave_out::_play_wav_now(b.path, done.callback()), std::runtime_error) << b.name;
        EXPECT_EQ(done.calls, 0) << b.name;
    }
}

TEST_F(WaveOut, WithoutADeviceNothingPlaysAndTheCallEndsAtOnce) {
    if (!driver_is(L"none")) GTEST_SKIP() << "run with the driver none";
    Done done;
    const auto start = Clock::now();
    wave_out::_play_wav_now(clip("a.wav", wav(500)), done.callback());
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(done.thread, GetCurrentThreadId());
    EXPECT_LT(done.at - start, 3s) << "no wait for a device";
    // Nothing was registered: stopping has nothing to stop and calls nothing.
    wave_out::_stop_wavs();
    EXPECT_EQ(done.calls, 1);
}

TEST_F(WaveOut, ClipsPlayToTheEndOnTheirOwnDevicesAndTogether) {
    if (!driver_is(L"null")) GTEST_SKIP() << "run with the driver null";
    Done longer, shorter;
    const auto start = Clock::now();
    wave_out::_play_wav_now(clip("longer.wav", wav(1500)), longer.callback());
    wave_out::_play_wav_now(clip("shorter.wav", wav(150, 2, 2, 22050)), shorter.callback());
    const auto returned = Clock::now();
    ASSERT_TRUE(longer.wait(10s));
    ASSERT_TRUE(shorter.wait(10s));
    for (Done* d : {&longer, &shorter}) {
        EXPECT_EQ(d->calls, 1);
        EXPECT_NE(d->thread, GetCurrentThreadId()) << "on the release thread";
    }
    // The device's done flag ended each wait, long before the 4 s bound of
    // a clip whose device never finishes; the null device plays faster than
    // real time, but through the samples: the longer clip ends later.
    EXPECT_LT(longer.at - start, 3500ms);
    EXPECT_LT(returned, longer.at) << "the calls do not wait for the sound";
    EXPECT_GT(longer.at - shorter.at, 150ms) << "the shorter clip does not wait for the longer";
}

TEST_F(WaveOut, StopSilencesEveryClipAndEachStillReportsItsEnd) {
    if (!driver_is(L"null")) GTEST_SKIP() << "run with the driver null";
    Done a, b;
    // Long enough that only the stop, not their end or the 4 s bound, can
    // end them within two seconds.
    wave_out::_play_wav_now(clip("a.wav", wav(20000)), a.callback());
    wave_out::_play_wav_now(clip("b.wav", wav(20000)), b.callback());
    const auto stop = Clock::now();
    wave_out::_stop_wavs();
    ASSERT_TRUE(a.wait(10s));
    ASSERT_TRUE(b.wait(10s));
    EXPECT_LT(a.at - stop, 2s);
    EXPECT_LT(b.at - stop, 2s);
    EXPECT_EQ(a.calls + b.calls, 2);
}

}  // namespace

namespace {

// The audio driver this run asks wine for, set before winmm is loaded and
// removed again at the end (the prefix is shared by the other tests).
class AudioDriver : public ::testing::Environment {
public:
    void SetUp() override {
        const std::wstring mode = winemain::arg(0);
        const std::wstring driver = mode == L"null" ? L"alsa" : L"";
        RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\Drivers", L"Audio", REG_SZ, driver.c_str(),
                        DWORD((driver.size() + 1) * sizeof(wchar_t)));
    }
    void TearDown() override { RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\Drivers", L"Audio"); }
};

::testing::Environment* const g_driver = ::testing::AddGlobalTestEnvironment(new AudioDriver);

}  // namespace
