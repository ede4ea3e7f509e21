// How a screen reaches the main window it sits in: through the top-level
// window of its widget (and, for a pop-up, the window it was opened over).
// Without a main window every call is harmless: the flag reads false and
// the notices go nowhere.
#pragma once

#include <QString>

class QTabWidget;
class QWidget;

namespace main_window_link {

// What the main window offers its screens; the main window implements it.
class MainWindow {
public:
    virtual ~MainWindow() = default;
    virtual bool link_network_offline() const = 0;
    virtual void link_set_network_offline(bool offline) = 0;
    virtual void link_note_keyword_server_revision(const QString& revision) = 0;
    virtual QTabWidget* link_tab_widget() const = 0;
};

// The main window above `widget`, or null.
MainWindow* main_window_of(const QWidget* widget);

// The window's offline state (no main window: online).
bool network_offline(const QWidget* widget);
// A screen's own request failed with a network error: the window goes offline.
void set_network_offline(const QWidget* widget, bool offline);
// A save of this client produced a keyword revision; the next heartbeat
// that brings it reloads nothing.
void note_keyword_server_revision(const QWidget* widget, const QString& revision);
// The main window's tabs when `window` is the main window itself, or null.
QTabWidget* tab_widget_of(const QWidget* window);

}  // namespace main_window_link
