/*
 * Builds the application's fonts, its style-sheet text and the shell of floating cards.
 * setup_app_font is the widest entry point: it installs font substitutions and the message
 * handler, sets the default font and ends in setup_app_styles. Both add to the application sheet
 * only when a marker text is not yet in it, so they can be called again. Single buttons get a
 * sheet of their own, built from a named variant or a base colour. The floating shell keeps its
 * state in dynamic properties of the widget, where later calls find the card and its layout.
 */
#include "ui/look/styles.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QHash>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>

namespace styles {

namespace {

// Adds only indentation and line breaks, so each declaration must bring its own semicolon.
QString rule(const QString& selector, const QStringList& decls) {
    QString out = selector + QStringLiteral(" {\n");
    for (const QString& d : decls) out += QStringLiteral("    ") + d + QLatin1Char('\n');
    out += QStringLiteral("}\n");
    return out;
}

// The result contains "font-family:", the text setup_app_font looks for before adding it, so that
// marker must survive any change here.
QString font_base_qss() {
    const QString decl = QStringLiteral("font-family: ") + FONT_FAMILY_QSS + QLatin1Char(';');
    const QStringList group = {
        QStringLiteral("QSpinBox"),         QStringLiteral("QAbstractSpinBox"),
        QStringLiteral("QLineEdit"),        QStringLiteral("QTextEdit"),
        QStringLiteral("QPlainTextEdit"),   QStringLiteral("QComboBox"),
        QStringLiteral("QCheckBox"),        QStringLiteral("QLabel"),
        QStringLiteral("QGroupBox"),        QStringLiteral("QGroupBox::title"),
        QStringLiteral("QTabBar::tab"),     QStringLiteral("QTableWidget"),
        QStringLiteral("QHeaderView::section"),
        QStringLiteral("QFrame#keywordChipItem"),
        QStringLiteral("QLabel#keywordChipLabel"),
        QStringLiteral("QPushButton#keywordChipRemove"),
        QStringLiteral("QLineEdit#keywordChipInput"),
    };
    return rule(QStringLiteral("QWidget"), {decl}) + rule(group.join(QStringLiteral(", ")), {decl});
}

QString button_base_qss() {
    return rule(QStringLiteral("QPushButton"), {QStringLiteral("outline: none;")}) +
           rule(QStringLiteral("QToolButton"), {QStringLiteral("outline: none;")});
}

// Null stands for the running application. The result is still null when there is none or it is
// not a QApplication, and the setup functions then do nothing.
QApplication* app_or_current(QApplication* app) {
    if (app) return app;
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Families that carry Chinese glyphs, most wanted first.
const QStringList& cjk_fallbacks() {
    static const QStringList list = {
        QStringLiteral("Noto Sans CJK SC"),  QStringLiteral("Noto Sans SC"),
        QStringLiteral("Source Han Sans SC"), QStringLiteral("WenQuanYi Micro Hei"),
        QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK TC"),
        QStringLiteral("Noto Sans CJK JP"),  QStringLiteral("Droid Sans Fallback"),
    };
    return list;
}

const QStringList& mono_fallbacks() {
    static const QStringList list = {
        QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("DejaVu Sans Mono"),
        QStringLiteral("Liberation Mono"),
    };
    return list;
}

// For a named family that is not installed, add the first installed
// fallback behind it. The named family stays what callers ask for.
void add_installed_fallback(const QString& family, const QStringList& candidates) {
    // The font database needs a QGuiApplication; without one no family is looked up and no
    // fallback is added.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    if (QFontDatabase::hasFamily(family)) return;
    for (const QString& c : candidates) {
        if (QFontDatabase::hasFamily(c)) {
            QFont::insertSubstitution(family, c);
            return;
        }
    }
}

// Prints what _message_line lets through. The flush puts each line on stderr at once, even if the
// process ends soon after.
void message_handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
    const std::optional<QString> line = _message_line(type, text);
    if (!line) return;
    const QByteArray bytes = line->toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// An empty string means "not given".
QString opt_or(const QString& given, const QString& fallback) { return given.isEmpty() ? fallback : given; }

// The value is read as a plain QObject*, the type init_floating_dialog_shell stores, and callers
// cast it to the real class. A property that was never set gives null.
QObject* object_prop(const QWidget* w, const char* name) {
    const QVariant v = w->property(name);
    return v.isValid() ? v.value<QObject*>() : nullptr;
}

}  // namespace

const QString APP_FONT_BASE_QSS = font_base_qss();
const QString APP_BUTTON_BASE_QSS = button_base_qss();

// The style hint steers Qt towards another sans-serif font when the family cannot be matched.
QFont ui_font(int point_size) {
    QFont f(FONT_FAMILY);
    f.setPointSize(point_size);
    f.setStyleHint(QFont::SansSerif);
    return f;
}

// Qt turns to a substitution only when the requested family is missing, so an installed font of
// the same name still wins. The first five calls work without an application object, while the
// last three have an effect only once one exists.
void install_safe_font_substitutions() {
    QFont::insertSubstitution(QStringLiteral("Fixedsys"), FONT_FAMILY);
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), FONT_FAMILY);
    QFont::insertSubstitution(QStringLiteral("System"), FONT_FAMILY);
    QFont::insertSubstitution(QStringLiteral("monospace"), QStringLiteral("Consolas"));
    QFont::insertSubstitution(QStringLiteral("Monospace"), QStringLiteral("Consolas"));
    add_installed_fallback(FONT_FAMILY, cjk_fallbacks());
    add_installed_fallback(QStringLiteral("Segoe UI"), cjk_fallbacks());
    add_installed_fallback(QStringLiteral("Consolas"), mono_fallbacks());
}

// The two phrases match anywhere, the prefixes only at the start once surrounding space is
// trimmed, which catches indented dump lines. "  Stream #0:0" is noise, "Bad Stream #0:0" is not.
// Matching is case-sensitive.
bool _is_ffmpeg_probe_noise(const QString& text) {
    if (text.contains(QStringLiteral("Could not update timestamps for skipped samples"))) return true;
    if (text.contains(QStringLiteral("Using Qt multimedia with FFmpeg"))) return true;
    static const QStringList prefixes = {
        QStringLiteral("Input #"),      QStringLiteral("Output #"),      QStringLiteral("Stream #"),
        QStringLiteral("Metadata:"),    QStringLiteral("Duration:"),     QStringLiteral("Chapter #"),
        QStringLiteral("major_brand"),  QStringLiteral("minor_version"), QStringLiteral("compatible_brands"),
        QStringLiteral("creation_time"), QStringLiteral("copyright"),    QStringLiteral("handler_name"),
        QStringLiteral("vendor_id"),    QStringLiteral("encoder"),
    };
    const QString stripped = text.trimmed();
    for (const QString& p : prefixes)
        if (stripped.startsWith(p)) return true;
    return false;
}

// Gives the line to print, or nullopt to drop the message. The text filters run before the
// severity is looked at, so a warning or critical message that matches them is dropped too.
std::optional<QString> _message_line(QtMsgType type, const QString& text) {
    if (text.contains(QStringLiteral("qt.qpa.fonts")) && text.contains(QStringLiteral("Fixedsys"))) return std::nullopt;
    if (_is_ffmpeg_probe_noise(text)) return std::nullopt;
    switch (type) {
    case QtCriticalMsg:
    case QtWarningMsg:
    case QtInfoMsg:
    case QtDebugMsg:
        return text + QLatin1Char('\n');
    case QtFatalMsg:
        // Qt aborts right after the handler returns; throwing out of a
        // handler that Qt calls from any thread would only terminate sooner.
        return std::nullopt;
    }
    return std::nullopt;
}

// Qt has one handler for the whole process. The previous one, which the call returns, is not kept,
// so messages no longer reach it.
void install_qt_font_warning_filter() { qInstallMessageHandler(message_handler); }

void setup_app_font(QApplication* app) {
    app = app_or_current(app);
    if (!app) return;
    // Substitutions and handler go in before the font is set, so the font is resolved with its
    // fallbacks in place and messages raised on the way pass through the filter.
    install_safe_font_substitutions();
    install_qt_font_warning_filter();
    QApplication::setFont(ui_font(10));
    const QString sheet = app->styleSheet();
    // A sheet that already names a font family is left as it is, which also keeps a second call
    // from adding the rules twice.
    if (!sheet.contains(QStringLiteral("font-family:"))) app->setStyleSheet(sheet + APP_FONT_BASE_QSS);
    setup_app_styles(app);
}

void setup_app_styles(QApplication* app) {
    app = app_or_current(app);
    if (!app) return;
    const QString sheet = app->styleSheet();
    // The hover rule marks a sheet that already has button styles. It is part of what gets added
    // below, so a repeated call stops here.
    if (sheet.contains(QStringLiteral("QPushButton:hover"))) return;
    QString message_box = _build_button_qss(QStringLiteral("secondary"), {.padding = QStringLiteral("6px 16px"), .radius = QStringLiteral("4px"), .bold = false, .border = std::nullopt});
    // Each selector is rewritten, states included: "QPushButton:hover" becomes "QMessageBox
    // QPushButton:hover". The longer selector is more specific than the default rule for the same
    // state, so message boxes get the secondary look.
    message_box.replace(QStringLiteral("QPushButton"), QStringLiteral("QMessageBox QPushButton"));
    QString head = sheet;
    if (!head.isEmpty() && !head.endsWith(QLatin1Char('\n'))) head += QLatin1Char('\n');
    app->setStyleSheet(head + APP_BUTTON_BASE_QSS + _build_button_qss(QStringLiteral("default")) + message_box);
}

// ---- buttons --------------------------------------------------------------

const ButtonColors& _BTN_PALETTE(const QString& variant) {
    // The colours are positional, so each row must keep the member order of ButtonColors. "none"
    // in the last place rules out a border, even when the options ask for one.
    static const QHash<QString, ButtonColors> palette = {
        {QStringLiteral("default"),
         {"#f3f4f6", "#e5e7eb", "#d1d5db", "#f9fafb", "#9ca3af", "#374151", "#d1d5db"}},
        {QStringLiteral("primary"), {"#2563eb", "#1d4ed8", "#1e40af", "#93c5fd", "#eff6ff", "#ffffff", "none"}},
        {QStringLiteral("secondary"),
         {"#ffffff", "#f3f4f6", "#e5e7eb", "#f9fafb", "#9ca3af", "#374151", "#d1d5db"}},
        {QStringLiteral("danger"), {"#dc2626", "#b91c1c", "#991b1b", "#fecaca", "#fef2f2", "#ffffff", "none"}},
        {QStringLiteral("success"), {"#16a34a", "#15803d", "#166534", "#bbf7d0", "#f0fdf4", "#ffffff", "none"}},
        {QStringLiteral("warning"), {"#eab308", "#ca8a04", "#a16207", "#fde68a", "#fffbeb", "#ffffff", "none"}},
        {QStringLiteral("info"), {"#06b6d4", "#0891b2", "#0e7490", "#a5f3fc", "#ecfeff", "#ffffff", "none"}},
    };
    // An unknown variant gets the default colours. The returned reference stays valid because the
    // table is static and constant.
    const auto it = palette.constFind(variant);
    return it != palette.constEnd() ? *it : *palette.constFind(QStringLiteral("default"));
}

QString _build_button_qss(const QString& variant, const ButtonOptions& opts) {
    const ButtonColors& c = _BTN_PALETTE(variant);
    // An explicit option wins; otherwise the variant's name decides. An unknown name therefore
    // gets the default colours but no border, while "default" itself gets one. "primary" with
    // border set to true still ends at "border: none;", because its border colour is "none".
    const bool wants_border = opts.border.has_value()
                                  ? *opts.border
                                  : (variant == QLatin1String("default") || variant == QLatin1String("secondary"));
    const QString border = (wants_border && c.border != QLatin1String("none"))
                               ? QStringLiteral("border: 1px solid ") + c.border + QLatin1Char(';')
                               : QStringLiteral("border: none;");
    QStringList main = {
        QStringLiteral("background-color: ") + c.bg + QLatin1Char(';'),
        QStringLiteral("color: ") + c.fg + QLatin1Char(';'),
        border,
        QStringLiteral("padding: ") + opts.padding + QLatin1Char(';'),
        QStringLiteral("border-radius: ") + opts.radius + QLatin1Char(';'),
    };
    if (opts.bold) main << QStringLiteral("font-weight: bold;");
    // The order of the rules matters. A button being pressed is normally hovered as well, both
    // states are equally specific, and the later rule wins, so pressed must follow hover. The
    // border colour for disabled shows only where the main rule draws a border.
    return rule(QStringLiteral("QPushButton"), main) +
           rule(QStringLiteral("QPushButton:hover"), {QStringLiteral("background-color: ") + c.hover + QLatin1Char(';')}) +
           rule(QStringLiteral("QPushButton:pressed"),
                {QStringLiteral("background-color: ") + c.pressed + QLatin1Char(';')}) +
           rule(QStringLiteral("QPushButton:disabled"),
                {QStringLiteral("background-color: ") + c.disabled_bg + QLatin1Char(';'),
                 QStringLiteral("color: ") + c.disabled_fg + QLatin1Char(';'),
                 QStringLiteral("border-color: #e5e7eb;")});
}

// The new sheet replaces the one the button had, so styling again with another variant leaves
// nothing of the first behind.
void style_button(QPushButton* btn, const QString& variant, const ButtonOptions& opts) {
    btn->setCursor(Qt::PointingHandCursor);
    btn->setProperty("_styled", true);
    btn->setStyleSheet(_build_button_qss(variant, opts));
}

// Returns the hover and pressed shades. The lookup compares exact text, so "#2563EB" in capitals
// misses the table and gets the dark grey pair, as does a colour not listed.
std::pair<QString, QString> _icon_button_shades(const QString& color) {
    static const QHash<QString, std::pair<QString, QString>> shades = {
        {QStringLiteral("#2563eb"), {QStringLiteral("#1d4ed8"), QStringLiteral("#1e40af")}},
        {QStringLiteral("#dc2626"), {QStringLiteral("#b91c1c"), QStringLiteral("#991b1b")}},
        {QStringLiteral("#eab308"), {QStringLiteral("#ca8a04"), QStringLiteral("#a16207")}},
        {QStringLiteral("#06b6d4"), {QStringLiteral("#0891b2"), QStringLiteral("#0e7490")}},
        {QStringLiteral("#16a34a"), {QStringLiteral("#15803d"), QStringLiteral("#166534")}},
    };
    return shades.value(color, {QStringLiteral("#374151"), QStringLiteral("#1f2937")});
}

// The looked-up shades are only defaults, and each can be replaced alone. For "#dc2626" with just
// opts.hover given, hover uses that value and pressed stays "#991b1b".
QString _build_icon_button_qss(const QString& color, const IconButtonOptions& opts) {
    const auto [hover, pressed] = _icon_button_shades(color);
    return rule(QStringLiteral("QPushButton"),
                {QStringLiteral("background: ") + color + QLatin1Char(';'), QStringLiteral("color: white;"),
                 QStringLiteral("border: none;"), QStringLiteral("border-radius: ") + opts.radius + QLatin1Char(';'),
                 QStringLiteral("font-weight: bold;"), QStringLiteral("padding: 0;")}) +
           rule(QStringLiteral("QPushButton:hover"),
                {QStringLiteral("background: ") + opt_or(opts.hover, hover) + QLatin1Char(';')}) +
           rule(QStringLiteral("QPushButton:pressed"),
                {QStringLiteral("background: ") + opt_or(opts.pressed, pressed) + QLatin1Char(';')}) +
           rule(QStringLiteral("QPushButton:disabled"),
                {QStringLiteral("background: #d1d5db;"), QStringLiteral("color: #9ca3af;")});
}

void style_icon_button(QPushButton* btn, const QString& color, const IconButtonOptions& opts) {
    btn->setFixedSize(opts.size);
    btn->setCursor(Qt::PointingHandCursor);
    btn->setProperty("_styled", true);
    btn->setStyleSheet(_build_icon_button_qss(color, opts));
}

// ---- floating card shell --------------------------------------------------

QString floating_surface_qss(const FloatingOptions& opts) {
    const QString bg = opts.bg.isEmpty() ? QStringLiteral("#ffffff") : opts.bg;
    const QString radius = QString::number(_FLOATING_RADIUS);
    // The stripe needs both the "tip" variant and an accent; a tip without an accent gets the
    // plain card. border-left must come after the border shorthand, which would otherwise reset
    // it.
    if (opts.variant == QLatin1String("tip") && !opts.accent.isEmpty()) {
        return QStringLiteral("QFrame#floatingSurface { background-color: ") + bg +
               QStringLiteral("; border: 1px solid ") + _FLOATING_BORDER + QStringLiteral("; border-left: 3px solid ") +
               opts.accent + QStringLiteral("; border-radius: ") + radius + QStringLiteral("px; }");
    }
    // The object name in the selector confines the border to the card. Plain "QFrame" would also
    // match labels inside it, since QLabel derives from QFrame.
    return QStringLiteral("QFrame#floatingSurface { background-color: ") + bg + QStringLiteral("; border: 1px solid ") +
           _FLOATING_BORDER + QStringLiteral("; border-radius: ") + radius + QStringLiteral("px; }");
}

QString floating_layer_header_qss() {
    // One less than the card's radius, because the header sits inside the card's 1px border, where
    // the curve is tighter. A radius of 8, for example, would give 7 here.
    const QString r = QString::number(_FLOATING_RADIUS - 1);
    return QStringLiteral("background: #f8fafc; border: none; border-bottom: 1px solid #cbd5e1; "
                          "border-top-left-radius: ") +
           r + QStringLiteral("px; border-top-right-radius: ") + r + QStringLiteral("px;");
}

// Gives null for a null widget or one whose shell has not been built, so callers can use it to ask
// whether there is a card.
QFrame* floating_surface(const QWidget* dialog) {
    if (!dialog || !dialog->property("_floating_shell_ready").toBool()) return nullptr;
    return qobject_cast<QFrame*>(object_prop(dialog, "_floating_surface"));
}

QVBoxLayout* floating_root_layout(const QWidget* dialog) {
    if (!dialog || !dialog->property("_floating_shell_ready").toBool()) return nullptr;
    return qobject_cast<QVBoxLayout*>(object_prop(dialog, "_floating_root_layout"));
}

// Nests the dialog, an outer layout, the card and a root layout; content belongs in the returned
// root layout. A repeated call returns the existing pair and ignores its options, so the first
// call fixes the look. The dialog must not be null.
std::pair<QFrame*, QVBoxLayout*> init_floating_dialog_shell(QWidget* dialog, const FloatingOptions& opts) {
    if (dialog->property("_floating_shell_ready").toBool())
        return {floating_surface(dialog), floating_root_layout(dialog)};
    dialog->setAttribute(Qt::WA_TranslucentBackground, true);
    // Without a selector this applies to the dialog's children too. The card gets its background
    // back from its own sheet, which takes precedence over that of its parent.
    dialog->setStyleSheet(QStringLiteral("background: transparent;"));
    // Qt accepts only one layout per widget, so the dialog must not have one yet.
    auto* outer = new QVBoxLayout(dialog);
    // Leaves a transparent band of this width around the card, inside the dialog's own rectangle.
    outer->setContentsMargins(_FLOATING_SHADOW_MARGIN, _FLOATING_SHADOW_MARGIN, _FLOATING_SHADOW_MARGIN,
                              _FLOATING_SHADOW_MARGIN);
    outer->setSpacing(0);
    auto* card = new QFrame(dialog);
    card->setObjectName(QStringLiteral("floatingSurface"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(floating_surface_qss(opts));
    auto* root = new QVBoxLayout(card);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    outer->addWidget(card);
    dialog->setProperty("_floating_shell_ready", true);
    // Stored as QObject* because object_prop asks the variant for exactly that type.
    dialog->setProperty("_floating_surface", QVariant::fromValue<QObject*>(card));
    dialog->setProperty("_floating_root_layout", QVariant::fromValue<QObject*>(root));
    return {card, root};
}

// Same shell for callers that need only the layout to fill; on a widget that already has one, it
// returns the existing layout.
QVBoxLayout* apply_floating_layer_effects(QWidget* widget, const FloatingOptions& opts) {
    return init_floating_dialog_shell(widget, opts).second;
}

// Empties the layout, nested ones included, and leaves the layout itself in place for refilling.
// Widgets are detached at once but destroyed only when control returns to the event loop, so a
// slot of one of them can still finish after calling this.
void clear_layout_children(QLayout* layout) {
    while (layout->count() > 0) {
        // Index 0 each time, because the remaining items move up after each removal.
        QLayoutItem* item = layout->takeAt(0);
        // Without this, a layout that reports items but hands none out would loop forever.
        if (!item) break;
        if (QWidget* w = item->widget()) {
            w->setParent(nullptr);
            w->deleteLater();
            // The item only wraps the widget; deleting it leaves the widget to deleteLater.
            delete item;
        } else if (QLayout* nested = item->layout()) {
            // Taking it out orphaned the nested layout; it goes with the widgets.
            clear_layout_children(nested);
            // A nested layout is its own layout item, so deleting item as well would destroy the
            // same object twice.
            nested->deleteLater();
        } else {
            // What remains is neither widget nor layout, such as a spacer, and belongs to the
            // caller once taken out.
            delete item;
        }
    }
}

}  // namespace styles
