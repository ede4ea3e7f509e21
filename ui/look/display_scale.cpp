#include "ui/look/display_scale.h"

#include "app/config.h"
#include "app/values.h"
#include "platform/display_info.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace display_scale {

const std::vector<ScaleChoice> SCALE_CHOICES = {
    {QStringLiteral("auto"), QStringLiteral("跟随屏幕")},
    {QStringLiteral("100"), QStringLiteral("标准 100%")},
    {QStringLiteral("125"), QStringLiteral("较大 125%")},
    {QStringLiteral("150"), QStringLiteral("大 150%")},
    {QStringLiteral("175"), QStringLiteral("更大 175%")},
};

std::optional<double> _MANUAL(const QString& mode) {
    if (mode == QLatin1String("100")) return 1.0;
    if (mode == QLatin1String("125")) return 1.25;
    if (mode == QLatin1String("150")) return 1.5;
    if (mode == QLatin1String("175")) return 1.75;
    return std::nullopt;
}

namespace {

bool is_known_mode(const QString& mode) { return mode == SCALE_AUTO || _MANUAL(mode).has_value(); }

}  // namespace

QString scale_mode() {
    const config::Record cfg = config::load_config();
    const values::Json& v = values::get(cfg, "ui_scale");
    if (!values::truthy(v)) return SCALE_AUTO;
    const QString text = v.is_string() ? values::q(v.get<std::string>()) : values::qtext_form(v);
    return is_known_mode(text) ? text : SCALE_AUTO;
}

void set_scale_mode(const QString& mode) {
    const QString chosen = is_known_mode(mode) ? mode : SCALE_AUTO;
    config::Record cfg = config::load_config();
    cfg["ui_scale"] = chosen.toStdString();
    config::save_config(cfg);
}

double recommended_scale(double os_scale, long long physical_width) {
    if (os_scale > 1.05) return 1.0;
    const double logical =
        os_scale > 0 ? static_cast<double>(physical_width) / os_scale : static_cast<double>(physical_width);
    if (logical >= 3200) return 1.5;
    if (logical >= 2560) return 1.25;
    return 1.0;
}

double resolved_scale(const QString& mode, double os_scale, long long physical_width) {
    if (const auto manual = _MANUAL(mode)) return *manual;
    return recommended_scale(os_scale, physical_width);
}

std::pair<double, long long> read_primary_display() {
    const display_info::DisplayInfo& display = display_info::current_display();
    long long dpi = display.applied_dpi().value_or(96);
    long long width = display.primary_width().value_or(1920);
    if (dpi <= 0) dpi = 96;
    if (width <= 0) width = 1920;
    const double os_scale = static_cast<double>(dpi) / 96.0;
    // The default rounding mode sends halves to the even neighbour.
    const long long physical = static_cast<long long>(std::nearbyint(static_cast<double>(width) * os_scale));
    return {os_scale, physical};
}

QString _factor_text(double factor) {
    QString text = QString::number(factor, 'f', 2);
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    return text;
}

double install_ui_scale() {
    const auto [os_scale, width] = read_primary_display();
    const double factor = resolved_scale(scale_mode(), os_scale, width);
    if (factor > 1.01) qputenv("QT_SCALE_FACTOR", _factor_text(factor).toUtf8());
    return factor;
}

// ---- main-window geometry -------------------------------------------------

void save_window_geometry(QWidget* widget) {
    config::Record cfg = config::load_config();
    const bool maximized = widget->isMaximized();
    cfg["window_maximized"] = maximized;
    const QRect r = maximized ? widget->normalGeometry() : widget->geometry();
    cfg["window_x"] = r.x();
    cfg["window_y"] = r.y();
    cfg["window_w"] = r.width();
    cfg["window_h"] = r.height();
    config::save_config(cfg);
}

void restore_window_geometry(QWidget* widget) {
    QScreen* own = widget->screen();
    if (!own) own = QGuiApplication::primaryScreen();
    std::optional<QRect> own_area;
    if (own) own_area = own->availableGeometry();
    std::vector<QRect> areas;
    for (QScreen* s : QGuiApplication::screens()) areas.push_back(s->availableGeometry());
    _restore_window_geometry(widget, own_area, areas);
}

void _restore_window_geometry(QWidget* widget, const std::optional<QRect>& own_area,
                              const std::vector<QRect>& screen_areas) {
    if (!own_area) return;
    const QRect avail = *own_area;
    const int min_w = std::min(1024, avail.width());
    const int min_h = std::min(640, avail.height());
    widget->setMinimumSize(min_w, min_h);

    const config::Record cfg = config::load_config();
    std::optional<QRect> target;
    const values::Json& x = values::get(cfg, "window_x");
    const values::Json& y = values::get(cfg, "window_y");
    const values::Json& w = values::get(cfg, "window_w");
    const values::Json& h = values::get(cfg, "window_h");
    const auto fits_int = [](const values::Json& v) {
        if (!v.is_number_integer()) return false;
        if (v.is_number_unsigned()) return v.get<unsigned long long>() <= static_cast<unsigned long long>(INT32_MAX);
        const long long n = v.get<long long>();
        return n >= INT32_MIN && n <= INT32_MAX;
    };
    if (fits_int(x) && fits_int(y) && fits_int(w) && fits_int(h) && w.get<long long>() >= 200 &&
        h.get<long long>() >= 150) {
        const QRect saved(static_cast<int>(x.get<long long>()), static_cast<int>(y.get<long long>()),
                          static_cast<int>(w.get<long long>()), static_cast<int>(h.get<long long>()));
        for (const QRect& area : screen_areas) {
            if (!area.intersects(saved)) continue;
            const int nw = std::min(saved.width(), area.width());
            const int nh = std::min(saved.height(), area.height());
            const int nx = std::max(area.left(), std::min(saved.x(), area.left() + area.width() - nw));
            const int ny = std::max(area.top(), std::min(saved.y(), area.top() + area.height() - nh));
            target = QRect(nx, ny, nw, nh);
            break;
        }
    }
    if (!target) {
        const int dw = std::min(avail.width(), std::max(min_w, static_cast<int>(avail.width() * 0.8)));
        const int dh = std::min(avail.height(), std::max(min_h, static_cast<int>(avail.height() * 0.8)));
        QRect r(0, 0, dw, dh);
        r.moveCenter(avail.center());
        target = r;
    }
    widget->setGeometry(*target);
    widget->setProperty("_start_maximized", values::truthy(values::get(cfg, "window_maximized")));
}

bool start_maximized(const QWidget* widget) { return widget->property("_start_maximized").toBool(); }

}  // namespace display_scale
