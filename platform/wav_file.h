// PCM WAV files (RIFF with "fmt " and "data" chunks): read and write.
#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace wav_file {

struct Pcm {
    int channels = 0;
    int sample_width = 0;  // bytes per sample (bits rounded up)
    int rate = 0;
    QByteArray frames;
};

class WavError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// WavError for a file that is not PCM RIFF/WAVE; std::runtime_error when it
// cannot be read.
Pcm read(const QString& path);
Pcm parse(const QByteArray& bytes);
QByteArray build(const Pcm& pcm);
// Written whole, through a temporary file renamed over the target.
void write(const QString& path, const Pcm& pcm);

}  // namespace wav_file
