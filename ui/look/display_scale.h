// The interface scale chosen at start (QT_SCALE_FACTOR) and the main
// window's saved geometry, both kept in config.json.
#pragma once

#include <QRect>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

class QWidget;

namespace display_scale {

inline const QString SCALE_AUTO = QStringLiteral("auto");

struct ScaleChoice {
    QString value;
    QString label;
};
// Offered to the user, in this order.
extern const std::vector<ScaleChoice> SCALE_CHOICES;
// Factor of a manual mode ("100", "125", "150", "175"); nullopt otherwise.
std::optional<double> _MANUAL(const QString& mode);

// The stored mode, always one of the values of SCALE_CHOICES.
QString scale_mode();
// Stores `mode`, or "auto" when it is not one of the five values. Throws what
// saving the configuration throws.
void set_scale_mode(const QString& mode);

double recommended_scale(double os_scale, long long physical_width);
double resolved_scale(const QString& mode, double os_scale, long long physical_width);
// (dpi / 96, primary width in physical pixels), with 96 dpi and 1920 px
// standing in for what cannot be read.
std::pair<double, long long> read_primary_display();
// "1.25", "1.5", "1.75": two decimals, trailing zeros and point removed.
QString _factor_text(double factor);
// Resolves the factor and sets QT_SCALE_FACTOR when it is above 1.01
// (an inherited value stays otherwise). Call before the application object.
double install_ui_scale();

// ---- main-window geometry -------------------------------------------------

// Writes the window's normal rectangle and maximised flag; throws what saving
// the configuration throws.
void save_window_geometry(QWidget* widget);
// Minimum size, the saved rectangle fitted to the present screens (or 80% of
// the screen, centred) and the dynamic property `_start_maximized`.
void restore_window_geometry(QWidget* widget);
// The same with the screens given: the available area of the widget's own
// screen (nullopt: no screen at all) and those of every screen in Qt's order.
void _restore_window_geometry(QWidget* widget, const std::optional<QRect>& own_area,
                              const std::vector<QRect>& screen_areas);
// Whether the widget's first show should maximise it.
bool start_maximized(const QWidget* widget);

}  // namespace display_scale
