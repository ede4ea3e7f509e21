// How a screen reaches the main window it sits in: through the top-level
// window of its widget (and, for a pop-up, the window it was opened over).
// Without a main window every call is harmless: the flag reads false and
// the notices go nowhere.
#pragma once

#include <QString>

class QWidget;
class BrindleApp;

namespace main_window_link {

// The main window above `widget`, or null.
BrindleApp* main_window_of(const QWidget* widget);

// The window's offline state (no main window: online).
bool network_offline(const QWidget* widget);
// A screen's own request failed with a network error: the window goes offline.
void set_network_offline(const QWidget* widget, bool offline);
// A save of this client produced a keyword revision; the next heartbeat
// that brings it reloads nothing.
void note_keyword_server_revision(const QWidget* widget, const QString& revision);

}  // namespace main_window_link
