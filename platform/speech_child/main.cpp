// The speech child on Linux: the line protocol of the digit speaker's engine
// on standard input and output, each clip written by espeak-ng (voice "cmn").
// The word reaches espeak-ng as one argument, never through a shell.
#include <QByteArray>
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QString>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

void say(const char* line) {
    std::fputs(line, stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

bool synthesise(const QString& text, const QString& path) {
    const QString engine = qEnvironmentVariable("TALLIMER_ESPEAK", QStringLiteral("espeak-ng"));
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(engine, {QStringLiteral("-v"), QStringLiteral("cmn"), QStringLiteral("-w"), path, QStringLiteral("--"), text});
    if (!p.waitForFinished(8000)) {
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && QFileInfo(path).isFile() &&
           QFileInfo(path).size() > 44;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    say("READY");
    std::string raw;
    while (std::getline(std::cin, raw)) {
        const QString line = QString::fromUtf8(raw.data(), qsizetype(raw.size())).trimmed();
        if (line.isEmpty() || line.compare(QStringLiteral("QUIT"), Qt::CaseInsensitive) == 0) break;
        const qsizetype bar = line.indexOf(u'|');
        if (bar <= 0) continue;
        const QByteArray utf16 = QByteArray::fromBase64(line.left(bar).toLatin1());
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(utf16.constData()), utf16.size() / 2);
        const QString path = line.mid(bar + 1);
        say(!text.isEmpty() && synthesise(text, path) ? "OK" : "ERR");
    }
    return 0;
}
