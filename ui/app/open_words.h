// What the store's open says while it takes long (an older store's tables
// filled once): shown between the login window and the main window, where no
// window of the session is up yet.
#pragma once

#include <QPointer>
#include <memory>

class FloatingTip;

namespace open_words {

// For its lifetime the store's open words are shown as a tip that stays
// until this goes. The open runs on the store's thread with the GUI's events
// running: the words come through the GUI thread's queue.
class OpenWords {
public:
    OpenWords();
    ~OpenWords();
    OpenWords(const OpenWords&) = delete;
    OpenWords& operator=(const OpenWords&) = delete;

    // The tip on screen, or null.
    FloatingTip* shown() const;

private:
    // Touched on the GUI thread only; the listener just carries it there.
    struct State {
        bool alive = true;
        QPointer<FloatingTip> tip;
    };
    std::shared_ptr<State> _state;
};

}  // namespace open_words
