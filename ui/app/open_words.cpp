/*
 * Shows the words the store reports during its open as one floating tip. The constructor registers
 * a listener that posts each text to the application's thread, where the first text creates the
 * tip and later ones rewrite it. The destructor unregisters the listener and removes the tip.
 */
#include "ui/app/open_words.h"

#include "services/handover.h"
#include "services/local_store.h"
#include "ui/panels/floating_message.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QString>

namespace open_words {

OpenWords::OpenWords() : _state(std::make_shared<State>()) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // The lambda holds its own reference to the state, so a text still queued when this object
    // goes reads `alive` as false from valid memory.
    local_store::set_open_progress_listener([state = _state, app](const std::string& words) {
        const QString text = QString::fromStdString(words);
        handover::post(app, [state, text] {
            // The session may have gone on already: its window speaks then.
            if (!state->alive) return;
            FloatingTip* tip = state->tip.data();
            if (!tip) {
                tip = new FloatingTip(nullptr);
                tip->setAttribute(Qt::WA_DeleteOnClose);
                state->tip = tip;
            }
            tip->show_tip(nullptr, QStringLiteral("info"), QStringLiteral("请稍候"), text, 0);
            // No window to sit on: the middle of the screen, where the login was.
            if (QScreen* screen = QGuiApplication::primaryScreen())
                tip->move(screen->availableGeometry().center() - tip->rect().center());
        });
    });
}

OpenWords::~OpenWords() {
    local_store::set_open_progress_listener(nullptr);
    _state->alive = false;
    if (FloatingTip* tip = _state->tip.data()) {
        // Hidden at once; the deletion itself waits for the event loop.
        tip->hide();
        tip->deleteLater();
    }
}

FloatingTip* OpenWords::shown() const { return _state->tip.data(); }

}  // namespace open_words
