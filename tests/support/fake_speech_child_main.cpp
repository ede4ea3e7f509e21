// A speech child for the tests: the engine's line protocol with scripted
// faults (FAKE_SPEECH_MODE): "ok", "err:<word>", "garbage", "silent",
// "hang:<word>", "die:<word>". Every request line is appended to
// FAKE_SPEECH_LOG. OK clips are a 200 ms tone between 100 ms of silence.
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QThread>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

// Flushes each line, because stdout into a pipe is block-buffered and the parent would otherwise
// wait for a reply still held here.
void say(const char* line) {
    std::fputs(line, stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

// Appends the low n bytes of v, lowest first, as WAV needs: 22050 (0x5622) in 4 bytes becomes 22
// 56 00 00.
void put(QByteArray& b, quint32 v, int n) {
    for (int i = 0; i < n; ++i) b.append(char((v >> (8 * i)) & 0xff));
}

bool write_clip(const QString& path) {
    // 22050 * 4 / 10 is 8820 samples, 400 ms; samples 2205 to 6614 carry the tone.
    const int rate = 22050, n = rate * 4 / 10;
    QByteArray data;
    for (int i = 0; i < n; ++i) {
        const bool loud = i >= rate / 10 && i < rate * 3 / 10;
        const int v = loud ? int(8000 * std::sin(i * 0.2)) : 0;
        // Going through the 16-bit types keeps the two's complement bits of negative samples.
        put(data, quint32(quint16(qint16(v))), 2);
    }
    QByteArray wav("RIFF");
    // The RIFF size leaves out its own 8 bytes: 36 header bytes plus 17640 of samples give 17676.
    put(wav, 36 + data.size(), 4);
    wav += "WAVEfmt ";
    put(wav, 16, 4);
    put(wav, 1, 2);
    put(wav, 1, 2);
    put(wav, rate, 4);
    put(wav, rate * 2, 4);
    put(wav, 2, 2);
    put(wav, 16, 2);
    wav += "data";
    put(wav, data.size(), 4);
    wav += data;
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(wav) == wav.size();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString mode = qEnvironmentVariable("FAKE_SPEECH_MODE", QStringLiteral("ok"));
    const QString log = qEnvironmentVariable("FAKE_SPEECH_LOG");
    // Comes before the greeting, so the parent sees a running child that never reports ready.
    if (mode == QLatin1String("silent")) {
        QThread::sleep(60);
        return 0;
    }
    say(mode == QLatin1String("garbage") ? "HELLO" : "READY");
    std::string raw;
    while (std::getline(std::cin, raw)) {
        const QString line = QString::fromUtf8(raw.data(), qsizetype(raw.size())).trimmed();
        if (!log.isEmpty()) {
            QFile f(log);
            // Opened and closed for each request, so the line is written out before a hang or exit
            // below.
            if (f.open(QIODevice::Append)) f.write(line.toUtf8() + "\n");
        }
        if (line.isEmpty() || line.compare(QStringLiteral("QUIT"), Qt::CaseInsensitive) == 0) break;
        const qsizetype bar = line.indexOf(u'|');
        // A line with no bar, or nothing before it, is logged but gets no reply.
        if (bar <= 0) continue;
        const QByteArray utf16 = QByteArray::fromBase64(line.left(bar).toLatin1());
        // The part before the bar is base64 of UTF-16 in the machine's byte order, two bytes per
        // unit.
        const QString word = QString::fromUtf16(reinterpret_cast<const char16_t*>(utf16.constData()), utf16.size() / 2);
        const QString path = line.mid(bar + 1);
        if (mode == QStringLiteral("hang:") + word) {
            QThread::sleep(60);
            return 0;
        }
        // Ends without a reply line, after the request was logged.
        if (mode == QStringLiteral("die:") + word) return 1;
        if (mode == QStringLiteral("err:") + word) {
            say("ERR");
            continue;
        }
        say(write_clip(path) ? "OK" : "ERR");
    }
    return 0;
}
