/*
 * Converts between the bytes of a PCM WAV file and a Pcm value that holds the format and the raw
 * samples. parse and build work in memory, and read and write add the file access around them.
 * Reading walks the chunks in whatever order they come and skips unknown ones; building gives one
 * fixed 44-byte header followed by the frames.
 */
#include "platform/wav_file.h"

#include <QFile>
#include <QSaveFile>

#include <cstdint>
#include <cstring>

namespace wav_file {
namespace {

// Little-endian. Each byte goes through uint8_t first, since a signed char would spread its sign
// bit: 44 AC 00 00 gives 68 + 172 * 256 = 44100.
std::uint32_t u32(const char* p) {
    return std::uint32_t(std::uint8_t(p[0])) | std::uint32_t(std::uint8_t(p[1])) << 8 |
           std::uint32_t(std::uint8_t(p[2])) << 16 | std::uint32_t(std::uint8_t(p[3])) << 24;
}
std::uint16_t u16(const char* p) { return std::uint16_t(std::uint8_t(p[0]) | std::uint8_t(p[1]) << 8); }

void put32(QByteArray& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xff));
}
void put16(QByteArray& out, std::uint16_t v) {
    out.append(char(v & 0xff));
    out.append(char(v >> 8));
}

}  // namespace

Pcm parse(const QByteArray& b) {
    if (b.size() < 12 || std::memcmp(b.constData(), "RIFF", 4) != 0 || std::memcmp(b.constData() + 8, "WAVE", 4) != 0)
        throw WavError("not a RIFF/WAVE file");
    Pcm pcm;
    bool have_fmt = false, have_data = false;
    qsizetype pos = 12;
    while (pos + 8 <= b.size()) {
        const char* h = b.constData() + pos;
        const std::uint32_t size = u32(h + 4);
        const qsizetype body = pos + 8;
        // Only the data chunk may claim more bytes than the file has; it is cut to what is there
        // below.
        if (body + qsizetype(size) > b.size() && std::memcmp(h, "data", 4) != 0) throw WavError("truncated chunk");
        if (std::memcmp(h, "fmt ", 4) == 0) {
            if (size < 16) throw WavError("short fmt chunk");
            const char* f = b.constData() + body;
            if (u16(f) != 1) throw WavError("not PCM");
            pcm.channels = u16(f + 2);
            pcm.rate = int(u32(f + 4));
            // Bits are rounded up to whole bytes: 12 bits give 19 / 8 = 2.
            pcm.sample_width = (u16(f + 14) + 7) / 8;
            have_fmt = true;
        } else if (std::memcmp(h, "data", 4) == 0) {
            const qsizetype avail = std::min<qsizetype>(qsizetype(size), b.size() - body);
            pcm.frames = b.mid(body, avail);
            have_data = true;
        }
        // Chunks are padded to an even length: a 5-byte body at 20 puts the next chunk at 26. A
        // data chunk that claims too much moves pos past the end and so ends the loop.
        pos = body + qsizetype(size) + (size & 1);
    }
    if (!have_fmt || !have_data) throw WavError("missing fmt or data chunk");
    // Drops a partial last frame: 10 bytes of 16-bit stereo, 4 bytes a frame, become 8. The test
    // keeps a zero frame size out of the remainder.
    if (pcm.channels > 0 && pcm.sample_width > 0) {
        const qsizetype frame = qsizetype(pcm.channels) * pcm.sample_width;
        pcm.frames.truncate(pcm.frames.size() - pcm.frames.size() % frame);
    }
    return pcm;
}

Pcm read(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(f.errorString().toStdString());
    return parse(f.readAll());
}

QByteArray build(const Pcm& pcm) {
    QByteArray out("RIFF");
    // The RIFF size leaves out its own first 8 bytes, so 36 of the 44 header bytes count: 1000
    // bytes of frames give 1036.
    put32(out, std::uint32_t(36 + pcm.frames.size()));
    out.append("WAVEfmt ");
    put32(out, 16);
    put16(out, 1);
    put16(out, std::uint16_t(pcm.channels));
    put32(out, std::uint32_t(pcm.rate));
    put32(out, std::uint32_t(pcm.rate * pcm.channels * pcm.sample_width));
    put16(out, std::uint16_t(pcm.channels * pcm.sample_width));
    put16(out, std::uint16_t(pcm.sample_width * 8));
    out.append("data");
    put32(out, std::uint32_t(pcm.frames.size()));
    out.append(pcm.frames);
    return out;
}

void write(const QString& path, const Pcm& pcm) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error(f.errorString().toStdString());
    f.write(build(pcm));
    // QSaveFile remembers a failed write and then refuses the commit, so this check covers the
    // write above too, and the old target stays in place.
    if (!f.commit()) throw std::runtime_error(f.errorString().toStdString());
}

}  // namespace wav_file
