/*
 * Plays WAV clips through the waveOut functions of Windows without waiting for them to end.
 * _play_wav_now reads a clip, opens a device for it and queues the samples; a detached thread in
 * release then polls until the device is done, closes it and calls on_done. Clips being played are
 * listed in g_wave_live, from which _stop_wavs resets them, and that lets their threads finish
 * early. Outside Windows only _format_for is built.
 */
#include "platform/wave_out.h"

#ifdef _WIN32
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>
#endif

namespace wave_out {

Format _format_for(int channels, int sample_width, int rate) {
    Format f;
    f.format_tag = 1;
    f.channels = std::uint16_t(channels);
    f.samples_per_sec = std::uint32_t(rate);
    f.bits_per_sample = std::uint16_t(sample_width * 8);
    // One frame across the channels: 16-bit stereo gives 2 * 2 = 4 bytes, and at 44100 frames a
    // second the line below gives 176400 bytes a second.
    f.block_align = std::uint16_t(channels * sample_width);
    f.avg_bytes_per_sec = std::uint32_t(rate) * f.block_align;
    f.cb_size = 0;
    return f;
}

#ifdef _WIN32
namespace {

using OpenFn = MMRESULT(WINAPI*)(LPHWAVEOUT, UINT, LPCWAVEFORMATEX, DWORD_PTR, DWORD_PTR, DWORD);
using HeaderFn = MMRESULT(WINAPI*)(HWAVEOUT, LPWAVEHDR, UINT);
using HandleFn = MMRESULT(WINAPI*)(HWAVEOUT);

struct Winmm {
    OpenFn open = nullptr;
    HeaderFn prepare = nullptr;
    HeaderFn write = nullptr;
    HeaderFn unprepare = nullptr;
    HandleFn close = nullptr;
    HandleFn reset = nullptr;
    // One missing function makes the whole set unusable, and _play_wav_now then reports the clip
    // as done without playing it.
    bool ok() const { return open && prepare && write && unprepare && close && reset; }
};

const Winmm& winmm() {
    // Filled once, on the first call, even when several threads arrive together. The library stays
    // loaded because the pointers into it are used until the program ends.
    static const Winmm w = [] {
        Winmm m;
        HMODULE lib = LoadLibraryW(L"winmm.dll");
        if (!lib) return m;
        m.open = reinterpret_cast<OpenFn>(reinterpret_cast<void*>(GetProcAddress(lib, "waveOutOpen")));
        m.prepare = reinterpret_cast<HeaderFn>(reinterpret_cast<void*>(GetProcAddress(lib, "waveOutPrepareHeader")));
        m.write = reinterpret_cast<HeaderFn>(reinterpret_cast<void*>(GetProcAddress(lib, "waveOutWrite")));
        m.unprepare = reinterpret_cast<HeaderFn>(reinterpret_cast<void*>(GetProcAddress(lib, "waveOutUnprepareHeader")));
        m.close = reinterpret_cast<HandleFn>(reinterpret_cast<void*>(GetProcAddress(lib, "waveOutClose")));
        m.reset = reinterpret_cast<HandleFn>(reinterpret_cast<void*>(GetProcAddress(lib, "waveOutReset")));
        return m;
    }();
    return w;
}

struct Pcm {
    int channels = 0, sample_width = 0, rate = 0;
    std::vector<char> frames;
};

std::uint32_t u32(const char* p) {
    return std::uint32_t(std::uint8_t(p[0])) | std::uint32_t(std::uint8_t(p[1])) << 8 |
           std::uint32_t(std::uint8_t(p[2])) << 16 | std::uint32_t(std::uint8_t(p[3])) << 24;
}
std::uint16_t u16(const char* p) { return std::uint16_t(std::uint8_t(p[0]) | std::uint8_t(p[1]) << 8); }

// More lenient than wav_file::parse: an overlong chunk just ends the walk, and a partial last
// frame is kept. It throws when the file cannot be opened or yields no PCM format and data.
Pcm read_wav(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in) throw std::runtime_error("cannot open the clip");
    std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error("not a RIFF/WAVE file");
    Pcm pcm;
    bool fmt = false, data = false;
    std::size_t pos = 12;
    while (pos + 8 <= b.size()) {
        const std::uint32_t size = u32(b.data() + pos + 4);
        const std::size_t body = pos + 8;
        // A fmt chunk that is too short or cut off is passed over, so the file fails later for
        // want of a format.
        if (std::memcmp(b.data() + pos, "fmt ", 4) == 0 && size >= 16 && body + 16 <= b.size()) {
            if (u16(b.data() + body) != 1) throw std::runtime_error("not PCM");
            pcm.channels = u16(b.data() + body + 2);
            pcm.rate = int(u32(b.data() + body + 4));
            pcm.sample_width = (u16(b.data() + body + 14) + 7) / 8;
            fmt = true;
        } else if (std::memcmp(b.data() + pos, "data", 4) == 0) {
            // A data size beyond the end of the file is cut to the bytes that are there.
            const std::size_t n = std::min<std::size_t>(size, b.size() - body);
            pcm.frames.assign(b.begin() + std::ptrdiff_t(body), b.begin() + std::ptrdiff_t(body + n));
            data = true;
        }
        pos = body + size + (size & 1);
    }
    if (!fmt || !data) throw std::runtime_error("missing fmt or data chunk");
    return pcm;
}

// One clip handed to its device; buffer and header keep their addresses
// until the header is unprepared.
struct LiveClip {
    std::vector<char> data;
    HWAVEOUT handle = nullptr;
    WAVEHDR header{};
};

std::mutex g_wave_lock;  // guards g_wave_live only; no device call under it
std::vector<std::shared_ptr<LiveClip>> g_wave_live;

// Runs on a thread of its own and holds the clip by shared pointer, so buffer and header outlive
// the call that started them. The wait is bounded by _MAX_POLLS rounds of _POLL_MS milliseconds.
void release(std::shared_ptr<LiveClip> clip, std::function<void()> on_done) {
    const Winmm& w = winmm();
    bool done = false;
    for (int i = 0; i < _MAX_POLLS; ++i) {
        // The device was opened without a callback, so this flag is the only sign that the buffer
        // has been played. A reset sets it as well.
        if (clip->header.dwFlags & WHDR_DONE) {
            done = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(_POLL_MS));
    }
    // Still playing at the bound: stop the device first, so that the buffer
    // is never freed while it may still read it.
    if (!done) w.reset(clip->handle);
    // Windows refuses to unprepare a header that is still queued, or to close a device with queued
    // buffers, so both calls come after the flag or the reset.
    w.unprepare(clip->handle, &clip->header, sizeof(WAVEHDR));
    w.close(clip->handle);
    {
        std::lock_guard lk(g_wave_lock);
        g_wave_live.erase(std::remove(g_wave_live.begin(), g_wave_live.end(), clip), g_wave_live.end());
    }
    // Called on this thread, not the one that started the clip, and after the lock is let go: a
    // callback that starts or stops clips takes the same non-recursive mutex.
    if (on_done) on_done();
}

}  // namespace

// When read_wav throws, on_done is not called. A clip that cannot be played calls it at once on
// the caller's thread; a queued one calls it later from release.
void _play_wav_now(const std::wstring& path, std::function<void()> on_done) {
    Pcm pcm = read_wav(path);
    const Winmm& w = winmm();
    // Only 16-bit samples are played; an 8-bit clip has width 1 and ends here.
    if (pcm.sample_width != 2 || pcm.frames.empty() || pcm.channels < 1 || !w.ok()) {
        if (on_done) on_done();
        return;
    }
    const Format f = _format_for(pcm.channels, pcm.sample_width, pcm.rate);
    WAVEFORMATEX wf{};
    wf.wFormatTag = f.format_tag;
    wf.nChannels = f.channels;
    wf.nSamplesPerSec = f.samples_per_sec;
    wf.nAvgBytesPerSec = f.avg_bytes_per_sec;
    wf.nBlockAlign = f.block_align;
    wf.wBitsPerSample = f.bits_per_sample;
    wf.cbSize = 0;
    HWAVEOUT handle = nullptr;
    // WAVE_MAPPER lets Windows choose the output device. Each clip gets a handle of its own, so a
    // reset stops that clip alone.
    if (w.open(&handle, WAVE_MAPPER, &wf, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
        if (on_done) on_done();
        return;
    }
    auto clip = std::make_shared<LiveClip>();
    // The samples move into the clip before lpData is taken, since the header must point at the
    // buffer that stays alive. Address and length must both be set before the header is prepared,
    // and it must be prepared before it is written.
    clip->data = std::move(pcm.frames);
    clip->handle = handle;
    clip->header.lpData = clip->data.data();
    clip->header.dwBufferLength = DWORD(clip->data.size());
    w.prepare(handle, &clip->header, sizeof(WAVEHDR));
    w.write(handle, &clip->header, sizeof(WAVEHDR));
    {
        std::lock_guard lk(g_wave_lock);
        // Listed before the thread starts; otherwise release could look for the clip first and the
        // entry would then stay for good.
        g_wave_live.push_back(clip);
    }
    std::thread(release, clip, std::move(on_done)).detach();
}

void _stop_wavs() {
    std::vector<std::shared_ptr<LiveClip>> copy;
    {
        std::lock_guard lk(g_wave_lock);
        // The copied pointers keep the clips alive while they are reset outside the lock.
        copy = g_wave_live;
    }
    // A reset returns the queued buffer as done, so release sees the flag on its next poll, closes
    // the device and calls on_done: a stopped clip reports its end like one that played out.
    for (const auto& c : copy) winmm().reset(c->handle);
}
#endif

}  // namespace wave_out
