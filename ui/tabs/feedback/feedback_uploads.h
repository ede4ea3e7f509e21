// The upload queue's pieces: the row that shows one file's progress, the
// bridge its worker reports through, the queued files and the uploaded ones.
#pragma once

#include <QLabel>
#include <QObject>
#include <QString>
#include <QWidget>

#include <mutex>

class QProgressBar;

class _UploadStatus : public QWidget {
    Q_OBJECT
public:
    explicit _UploadStatus(const QString& name);
    void show_waiting();
    void show_progress(qint64 sent, qint64 total);

    QLabel* name_label() const { return _name; }
    QLabel* detail_label() const { return _detail; }
    QProgressBar* bar() const { return _bar; }

private:
    QLabel* _name = nullptr;
    QLabel* _detail = nullptr;
    QProgressBar* _bar = nullptr;
};

// Carries upload progress from the worker thread to the window's thread.
// Counts are 64-bit: a limit above 2047 MB would overflow an int.
class _UploadProgress : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void tick(int job, qint64 sent, qint64 total);
};

// What an upload's worker emits its progress through; emptied when the
// window goes, so a late report from a running upload reaches nothing.
struct _ProgressGate {
    std::mutex mu;
    _UploadProgress* bus = nullptr;
};

// One attachment file accepted for upload.
struct UploadJob {
    int job_id = 0;
    QString path;
    QString name;
    QString kind;
    QString target;
    bool is_temp = false;
    bool dropped = false;
    qint64 sent = 0;
    qint64 total = 0;
};

// One uploaded attachment, held until its ticket or follow-up is sent.
struct AttachmentItem {
    QString url;
    QString name;
    QString kind;
};
