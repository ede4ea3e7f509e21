// The client's look: font, named colours, the application style sheet, the
// button styles and the frameless card shell of pop-ups.
#pragma once

#include <QFont>
#include <QSize>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <utility>

class QApplication;
class QFrame;
class QLayout;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace styles {

// ---- font -----------------------------------------------------------------

inline const QString FONT_FAMILY = QStringLiteral("Microsoft YaHei UI");
// Family list of the style sheets.
inline const QString FONT_FAMILY_QSS = QStringLiteral("\"Microsoft YaHei UI\", \"Segoe UI\", sans-serif");

// ---- named colours --------------------------------------------------------

inline const QString COLOR_BG = QStringLiteral("#f5f6f8");
inline const QString COLOR_PANEL = QStringLiteral("#ffffff");
inline const QString COLOR_ACCENT = QStringLiteral("#2563eb");
inline const QString COLOR_DANGER = QStringLiteral("#dc2626");
inline const QString COLOR_SUCCESS = QStringLiteral("#16a34a");
inline const QString COLOR_WARN = QStringLiteral("#d97706");
inline const QString COLOR_ERROR_BG = QStringLiteral("#fef2f2");
inline const QString COLOR_ERROR_FG = QStringLiteral("#b91c1c");

// Font rules of the application sheet (every widget in FONT_FAMILY_QSS).
extern const QString APP_FONT_BASE_QSS;
// No focus outline on any button.
extern const QString APP_BUTTON_BASE_QSS;

// FONT_FAMILY at `point_size`, sans-serif style hint.
QFont ui_font(int point_size = 10);

// Fixedsys, MS Sans Serif and System map to FONT_FAMILY; monospace and
// Monospace to Consolas. Where the named families are not installed (Linux),
// an installed CJK family is added behind them so that Chinese still renders.
void install_safe_font_substitutions();

// A line of FFmpeg's chatter about a file it opens.
bool _is_ffmpeg_probe_noise(const QString& text);
// What the message handler writes for a message: the text and a line feed,
// or nothing for dropped noise and fatal messages.
std::optional<QString> _message_line(QtMsgType type, const QString& text);
// Replaces Qt's message handler (the previous one is not chained).
void install_qt_font_warning_filter();

// Substitutions, message handler, application font and the font and button
// rules of the application sheet. Safe to call again. No-op without an app.
void setup_app_font(QApplication* app = nullptr);
// The button rules of the application sheet, unless present already.
void setup_app_styles(QApplication* app = nullptr);

// ---- buttons --------------------------------------------------------------

struct ButtonOptions {
    QString padding = QStringLiteral("6px 14px");
    QString radius = QStringLiteral("4px");
    bool bold = false;
    // Not given: a border for "default" and "secondary" only.
    std::optional<bool> border;
};

// Seven colours of a variant: background, hover, pressed, disabled
// background, disabled text, text, border ("none" for no border).
struct ButtonColors {
    QString bg, hover, pressed, disabled_bg, disabled_fg, fg, border;
};
// The colours of `variant`; an unknown name gives the "default" row.
const ButtonColors& _BTN_PALETTE(const QString& variant);

QString _build_button_qss(const QString& variant, const ButtonOptions& opts = {});
// Variants: default, primary, secondary, danger, success, warning, info.
void style_button(QPushButton* btn, const QString& variant = QStringLiteral("default"),
                  const ButtonOptions& opts = {});

struct IconButtonOptions {
    QString hover;    // empty: the shade of the table
    QString pressed;  // empty: the shade of the table
    QSize size{28, 24};
    QString radius = QStringLiteral("3px");
};
// Hover and pressed shades of an icon button's background (exact text match).
std::pair<QString, QString> _icon_button_shades(const QString& color);
QString _build_icon_button_qss(const QString& color, const IconButtonOptions& opts = {});
// Small bold fixed-size button with white text on `color`.
void style_icon_button(QPushButton* btn, const QString& color, const IconButtonOptions& opts = {});

// ---- floating card shell --------------------------------------------------

inline const QString _FLOATING_BORDER = QStringLiteral("#94a3b8");
inline constexpr int _FLOATING_RADIUS = 10;
inline constexpr int _FLOATING_SHADOW_MARGIN = 8;

struct FloatingOptions {
    QString variant = QStringLiteral("panel");
    QString accent;  // empty: none
    QString bg;      // empty: #ffffff
};

// Builds the transparent window with its card `floatingSurface` once per
// dialog; later calls return the first card and root layout unchanged.
// Window flags are the caller's business.
std::pair<QFrame*, QVBoxLayout*> init_floating_dialog_shell(QWidget* dialog, const FloatingOptions& opts = {});
QVBoxLayout* apply_floating_layer_effects(QWidget* widget, const FloatingOptions& opts = {});
// The card and root layout of a dialog with a shell, else null.
QFrame* floating_surface(const QWidget* dialog);
QVBoxLayout* floating_root_layout(const QWidget* dialog);

QString floating_surface_qss(const FloatingOptions& opts = {});
QString floating_layer_header_qss();

// Empties `layout` depth first; widgets lose their parent and are deleted
// at the next turn of the event loop.
void clear_layout_children(QLayout* layout);

}  // namespace styles
