#pragma once
// A small turning arc, and a translucent layer over a host widget that shows
// it with a message (or a red blocking message instead).

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QTimer;

namespace loading_spinner {
inline constexpr int _SPINNER_SIZE = 28;
inline const QString _TEXT_STYLE =
    QStringLiteral("color: #6b7280; font-size: 11pt; border: none; background: transparent;");
inline const QString _ERROR_TEXT_STYLE =
    QStringLiteral("color: #dc2626; font-size: 12pt; font-weight: 600; border: none; background: transparent;");
}  // namespace loading_spinner

class LoadingSpinner : public QWidget {
    Q_OBJECT
public:
    explicit LoadingSpinner(QWidget* parent = nullptr, int size = loading_spinner::_SPINNER_SIZE);

    // The timer runs only between start and stop.
    void start();
    void stop();

    int _angle = 0;
    QTimer* _timer = nullptr;
    void _on_tick();
    // Rectangle the arc is drawn in.
    QRectF _arc_rect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class LoadingOverlay : public QWidget {
    Q_OBJECT
public:
    explicit LoadingOverlay(QWidget* host, const QString& message = QStringLiteral("加载中，请稍候…"),
                            const QString& background = QStringLiteral("rgba(255,255,255,0.82)"));

    void set_message(const QString& message);
    void set_progress(const QString& text = QString());
    void show_blocking_error(const QString& message);
    void start();
    void stop();
    void rebind_host(QWidget* host);

    void _sync_geometry();
    bool eventFilter(QObject* obj, QEvent* event) override;

    QPointer<QWidget> _host;
    QLabel* _progress_lbl = nullptr;
    LoadingSpinner* _spinner = nullptr;
    QLabel* _lbl = nullptr;
};
