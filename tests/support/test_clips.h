// Short video clips made by ffmpeg at test time, for the players' tests.
#pragma once

#include <QString>

namespace testsupport {

// A two-second 320 × 180 clip with a tone in `dir`: "mp4" (H.264 + AAC) or
// "webm" (VP8 + Opus). The path, or empty when ffmpeg is missing or failed.
QString make_test_clip(const QString& dir, const QString& kind);

}  // namespace testsupport
