// Plays one short speech clip (a 16-bit PCM WAV) at once and tells when it
// has finished; clips overlap, each on an output of its own, and one call
// silences them all. Linux: Qt Multimedia (one QAudioSink per clip); Windows:
// wave-out (a device per clip, its done flag polled).
#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace clip_player {

using DoneFn = std::function<void()>;

class ClipPlayer {
public:
    virtual ~ClipPlayer() = default;
    // Starts the clip and returns without waiting for the sound. `on_done`
    // (when given) runs exactly once: before the call returns when the clip
    // is refused (not 16-bit, no frames, no channel) or no output can be
    // opened, else once the clip has finished or was stopped, on the
    // player's own thread. std::runtime_error when the file cannot be read
    // or is no PCM WAV file (then `on_done` never runs).
    virtual void play(const QString& path, DoneFn on_done = {}) = 0;
    // Silences every clip still playing; their `on_done` still come.
    virtual void stop_all() = 0;
};

// The player of this system (Qt Multimedia on Linux). Made on first use on
// the GUI thread.
ClipPlayer& system_player();
// Test seam: `player` (not owned) answers until reset with nullptr.
void set_player_for_tests(ClipPlayer* player);
ClipPlayer& current_player();

}  // namespace clip_player
