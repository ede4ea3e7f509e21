#include "ui/app/main_window_link.h"

#include "ui/app/brindle_app.h"

#include <QWidget>

namespace main_window_link {

BrindleApp* main_window_of(const QWidget* widget) {
    // A pop-up is a window of its own: go on through the window it was opened over.
    const QWidget* w = widget;
    while (w) {
        const QWidget* top = w->window();
        if (auto* app = qobject_cast<BrindleApp*>(const_cast<QWidget*>(top))) return app;
        w = top->parentWidget();
    }
    return nullptr;
}

bool network_offline(const QWidget* widget) {
    const BrindleApp* app = main_window_of(widget);
    return app && app->_network_offline;
}

void set_network_offline(const QWidget* widget, bool offline) {
    if (BrindleApp* app = main_window_of(widget)) app->_set_network_offline(offline);
}

void note_keyword_server_revision(const QWidget* widget, const QString& revision) {
    if (BrindleApp* app = main_window_of(widget)) app->note_keyword_server_revision(revision);
}

}  // namespace main_window_link
