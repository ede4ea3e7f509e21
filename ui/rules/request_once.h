// A button that starts a request ignores clicks while that request runs:
// begin() refuses a second start until end(), and keeps the button disabled
// in between. One per request a screen can start.
#pragma once

#include <QPointer>
#include <QPushButton>

class RequestOnce {
public:
    // False, and nothing is to start, while the previous start has not ended.
    [[nodiscard]] bool begin(QPushButton* button = nullptr) {
        if (_running) return false;
        _running = true;
        _button = button;
        if (_button) _button->setEnabled(false);
        return true;
    }
    void end() {
        _running = false;
        if (_button) _button->setEnabled(true);
        _button = nullptr;
    }
    bool running() const { return _running; }

private:
    bool _running = false;
    QPointer<QPushButton> _button;
};
