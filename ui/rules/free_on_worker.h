// What a screen keeps of a huge reply (the rest of its rows, a customer
// choice of 100,000) is a hundred thousand small allocations: freeing it
// holds the window's thread for tens of milliseconds. The owner on the GUI
// thread hands its last reference to a worker, which frees it there.
//
//   free_on_worker::let_go(std::exchange(_rest, std::move(next)));
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>
#include <utility>

#include "services/api_worker.h"

namespace free_on_worker {

// Drops `held`; when it was the last reference, on a worker (at once
// without an application, where no worker can run).
template <class T>
void let_go(std::shared_ptr<T> held) {
    if (!held || held.use_count() > 1 || !QCoreApplication::instance()) return;
    // The task itself is let go on the GUI thread: it must hold nothing by then.
    api_worker::run_api_task([held = std::move(held)]() mutable { held.reset(); }, [] {});
}

// `value` shared, so that whichever reference goes last on the GUI thread (a
// screen's, a dropped reply's, a search's) frees it on a worker.
template <class T>
std::shared_ptr<const T> shared(T value) {
    return std::shared_ptr<const T>(new T(std::move(value)), [](const T* p) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() != app->thread()) {
            delete p;
            return;
        }
        api_worker::run_api_task([held = std::shared_ptr<const T>(p)]() mutable { held.reset(); }, [] {});
    });
}

// A copy with characters of its own, for a widget fed from rows that are let
// go to a worker. Qt's text is shared by a count that Qt's compiled code keeps
// and a thread checker does not see, so a worker's end of the rows and the
// widget's end of the same text would look unordered.
inline QString own_copy(const QString& s) { return s.isNull() ? QString() : QString(s.constData(), s.size()); }
inline QStringList own_copy(const QStringList& list) {
    QStringList out;
    out.reserve(list.size());
    for (const QString& s : list) out.push_back(own_copy(s));
    return out;
}

}  // namespace free_on_worker
