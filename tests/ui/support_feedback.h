// What the feedback window's tests share: the floating tip as "title|text",
// the labels of a widget, list entries and attachment files on disk.
#pragma once

#include "ui/panels/floating_message.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace feedback_test {

inline QString u8(const char* s) { return QString::fromUtf8(s); }

// The tip on show as "title|message"; empty when none is shown.
inline QString tip_text() {
    FloatingTip* tip = FloatingTip::_active;
    if (!tip || !tip->isVisible() || !tip->_title_label || !tip->_message_label) return {};
    return tip->_title_label->text() + u'|' + tip->_message_label->text();
}

inline void clear_tip() {
    if (FloatingTip* tip = FloatingTip::_active) tip->hide();
    QApplication::processEvents();
}

// The non-empty texts of every label below root.
inline QStringList label_texts(QWidget* root) {
    QStringList out;
    for (QLabel* l : root->findChildren<QLabel*>())
        if (!l->text().isEmpty()) out << l->text();
    return out;
}

inline QStringList entries(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

// A file of `size` bytes starting with its own name, so that distinct names
// give distinct contents (and the double distinct addresses).
inline QString write_file(const QString& dir, const QString& name, qint64 size) {
    const QString path = dir + u'/' + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return path;
    QByteArray data(size, 'x');
    const QByteArray tag = name.toUtf8();
    for (int i = 0; i < tag.size() && i < data.size(); ++i) data[i] = tag[i];
    f.write(data);
    return path;
}

}  // namespace feedback_test
