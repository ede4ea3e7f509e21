/*
 * Turns a three-quarter arc by a timer and covers a host widget with a layer holding that arc
 * between two lines of text. The layer filters its host's events so that its size follows the
 * host's. The waiting and blocking displays share the same labels and spinner, so switching
 * between them sets style and visibility again. A layer moved to another host stays hidden until
 * start or the blocking message shows it.
 */
#include "ui/widgets/loading_spinner.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPen>
#include <QTimer>
#include <QVBoxLayout>

using namespace loading_spinner;

LoadingSpinner::LoadingSpinner(QWidget* parent, int size) : QWidget(parent) {
    _timer = new QTimer(this);
    _timer->setInterval(50);
    connect(_timer, &QTimer::timeout, this, &LoadingSpinner::_on_tick);
    setFixedSize(size, size);
}

void LoadingSpinner::start() {
    // Starting an active QTimer restarts its interval, so a repeated call leaves the running one
    // alone.
    if (!_timer->isActive()) _timer->start();
}

void LoadingSpinner::stop() { _timer->stop(); }

void LoadingSpinner::_on_tick() {
    // Steps of 24 degrees every 50 ms close the circle in 15 ticks, 750 ms; from 336 the sum 360
    // wraps to 0.
    _angle = (_angle + 24) % 360;
    update();
}

// The inset leaves room for the half of the pen that falls outside the arc's path: a 28 px widget
// gives a 22 px square at (3, 3).
QRectF LoadingSpinner::_arc_rect() const { return QRectF(rect().adjusted(3, 3, -3, -3)); }

void LoadingSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(QStringLiteral("#2563eb")));
    pen.setWidthF(2.5);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // drawArc counts in sixteenths of a degree: an angle of 24 is passed as 384, the 270 degree
    // span as 4320.
    p.drawArc(_arc_rect(), _angle * 16, 270 * 16);
    p.end();
}

LoadingOverlay::LoadingOverlay(QWidget* host, const QString& message, const QString& background)
    : QWidget(host), _host(host) {
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("background: ") + background + QStringLiteral(";"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* centre = new QHBoxLayout();
    auto* column = new QVBoxLayout();
    column->setSpacing(10);
    column->setAlignment(Qt::AlignCenter);
    outer->addStretch(1);
    outer->addLayout(centre);
    outer->addStretch(1);
    centre->addStretch(1);
    centre->addLayout(column);
    centre->addStretch(1);

    const auto make_label = [this](const QString& text) {
        auto* lbl = new QLabel(text, this);
        lbl->setAlignment(Qt::AlignCenter);
        lbl->setWordWrap(true);
        lbl->setStyleSheet(_TEXT_STYLE);
        return lbl;
    };
    _progress_lbl = make_label(QString());
    _progress_lbl->setVisible(false);
    _spinner = new LoadingSpinner(this);
    _lbl = make_label(message);
    column->addWidget(_progress_lbl, 0, Qt::AlignHCenter);
    column->addWidget(_spinner, 0, Qt::AlignHCenter);
    column->addWidget(_lbl, 0, Qt::AlignHCenter);

    if (host) host->installEventFilter(this);
    hide();
}

void LoadingOverlay::set_message(const QString& message) {
    _lbl->setStyleSheet(_TEXT_STYLE);
    _lbl->setText(message);
}

void LoadingOverlay::set_progress(const QString& text) {
    const QString t = text.trimmed();
    _progress_lbl->setStyleSheet(_TEXT_STYLE);
    _progress_lbl->setText(t);
    _progress_lbl->setVisible(!t.isEmpty());
}

void LoadingOverlay::show_blocking_error(const QString& message) {
    QString t = message.trimmed();
    if (t.isEmpty()) t = QStringLiteral("操作被阻止");
    _sync_geometry();
    // The spinner stays hidden under the message until start or stop shows it again; set_message
    // changes only the text and its style.
    _spinner->stop();
    _spinner->hide();
    _progress_lbl->hide();
    _progress_lbl->clear();
    _lbl->setStyleSheet(_ERROR_TEXT_STYLE);
    _lbl->setText(t);
    show();
    raise();
}

void LoadingOverlay::start() {
    _sync_geometry();
    _spinner->show();
    _lbl->setStyleSheet(_TEXT_STYLE);
    _spinner->start();
    show();
    raise();
}

void LoadingOverlay::stop() {
    _spinner->stop();
    _spinner->show();
    _lbl->setStyleSheet(_TEXT_STYLE);
    hide();
}

void LoadingOverlay::rebind_host(QWidget* host) {
    // A former host that is gone already has dropped the filter with itself.
    if (_host) _host->removeEventFilter(this);
    _host = host;
    // setParent hides a widget that changes parent, and nothing here shows it again.
    setParent(host);
    if (host) host->installEventFilter(this);
    _sync_geometry();
}

void LoadingOverlay::_sync_geometry() {
    if (_host) setGeometry(_host->rect());
}

bool LoadingOverlay::eventFilter(QObject* obj, QEvent* event) {
    if (_host && obj == _host.data() && event->type() == QEvent::Resize) _sync_geometry();
    return QWidget::eventFilter(obj, event);
}
