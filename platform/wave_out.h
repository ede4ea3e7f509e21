// Speech clips through the Windows wave-out interface: a device per clip, so
// typed syllables overlap, its done flag polled by a release thread of its
// own; one call silences every clip. Qt-free; Windows only, apart from the
// format arithmetic, which is shared and tested everywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace wave_out {

// WAVEFORMATEX of a PCM clip, field by field.
struct Format {
    std::uint16_t format_tag = 1;
    std::uint16_t channels = 0;
    std::uint32_t samples_per_sec = 0;
    std::uint32_t avg_bytes_per_sec = 0;
    std::uint16_t block_align = 0;
    std::uint16_t bits_per_sample = 0;
    std::uint16_t cb_size = 0;
};
Format _format_for(int channels, int sample_width, int rate);

inline constexpr int _POLL_MS = 20;
inline constexpr int _MAX_POLLS = 200;

#ifdef _WIN32
// Starts the clip and returns without waiting for the sound; `on_done` runs
// once: at once when the clip is refused or no device opens, else on the
// clip's release thread. std::runtime_error when the file cannot be read.
void _play_wav_now(const std::wstring& path, std::function<void()> on_done = {});
void _stop_wavs();
#endif

}  // namespace wave_out
