/*
 * Finds the main window by climbing from a widget through its windows, and passes each request on
 * to it if there is one.
 */
#include "ui/screen_api/main_window_link.h"

#include <QWidget>

namespace main_window_link {

MainWindow* main_window_of(const QWidget* widget) {
    // A pop-up is a window of its own: go on through the window it was opened over.
    const QWidget* w = widget;
    // Each round jumps to the top-level window, then to that window's parent; a null widget or a
    // window without a parent ends it. The dynamic_cast crosses from QWidget to the separate
    // MainWindow interface.
    while (w) {
        const QWidget* top = w->window();
        if (auto* app = dynamic_cast<MainWindow*>(const_cast<QWidget*>(top))) return app;
        w = top->parentWidget();
    }
    return nullptr;
}

bool network_offline(const QWidget* widget) {
    const MainWindow* app = main_window_of(widget);
    return app && app->link_network_offline();
}

void set_network_offline(const QWidget* widget, bool offline) {
    if (MainWindow* app = main_window_of(widget)) app->link_set_network_offline(offline);
}

void note_keyword_server_revision(const QWidget* widget, const QString& revision) {
    if (MainWindow* app = main_window_of(widget)) app->link_note_keyword_server_revision(revision);
}

// Unlike the calls above, this does not climb: a child widget gives null.
QTabWidget* tab_widget_of(const QWidget* window) {
    auto* app = dynamic_cast<const MainWindow*>(window);
    return app ? app->link_tab_widget() : nullptr;
}

}  // namespace main_window_link
