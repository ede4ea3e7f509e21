#include "ui/look/styles.h"

#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryFile>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace styles;

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

struct Rule {
    QString selector;
    std::vector<std::pair<QString, QString>> decls;  // property, value, in order
};

// Splits a style sheet into its rules; enough for the sheets built here.
std::vector<Rule> parse_qss(const QString& sheet) {
    std::vector<Rule> rules;
    qsizetype pos = 0;
    while (true) {
        const qsizetype open = sheet.indexOf(QLatin1Char('{'), pos);
        if (open < 0) break;
        const qsizetype close = sheet.indexOf(QLatin1Char('}'), open);
        if (close < 0) break;
        Rule r;
        r.selector = sheet.mid(pos, open - pos).trimmed();
        const QString body = sheet.mid(open + 1, close - open - 1);
        for (const QString& d : body.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (d.trimmed().isEmpty()) continue;
            const qsizetype colon = d.indexOf(QLatin1Char(':'));
            r.decls.emplace_back(d.left(colon).trimmed(), d.mid(colon + 1).trimmed());
        }
        rules.push_back(std::move(r));
        pos = close + 1;
    }
    return rules;
}

using Decls = std::vector<std::pair<QString, QString>>;

QString value_of(const Rule& r, const QString& prop) {
    for (const auto& [p, v] : r.decls)
        if (p == prop) return v;
    return {};
}

QApplication* app() { return qobject_cast<QApplication*>(QCoreApplication::instance()); }

class AppSheet : public ::testing::Test {
protected:
    void SetUp() override { app()->setStyleSheet(QString()); }
    void TearDown() override { app()->setStyleSheet(QString()); }
};

const QString kFamilies = QStringLiteral("\"Microsoft YaHei UI\", \"Segoe UI\", sans-serif");

}  // namespace

TEST_F(AppSheet, FreshStartGivesTheTwelveRulesInOrder) {
    setup_app_font();
    const auto rules = parse_qss(app()->styleSheet());
    const QString group = QStringLiteral(
        "QSpinBox, QAbstractSpinBox, QLineEdit, QTextEdit, QPlainTextEdit, QComboBox, QCheckBox, QLabel, "
        "QGroupBox, QGroupBox::title, QTabBar::tab, QTableWidget, QHeaderView::section, QFrame#keywordChipItem, "
        "QLabel#keywordChipLabel, QPushButton#keywordChipRemove, QLineEdit#keywordChipInput");
    const std::vector<Rule> expected = {
        {"QWidget", {{"font-family", kFamilies}}},
        {group, {{"font-family", kFamilies}}},
        {"QPushButton", {{"outline", "none"}}},
        {"QToolButton", {{"outline", "none"}}},
        {"QPushButton",
         {{"background-color", "#f3f4f6"},
          {"color", "#374151"},
          {"border", "1px solid #d1d5db"},
          {"padding", "6px 14px"},
          {"border-radius", "4px"}}},
        {"QPushButton:hover", {{"background-color", "#e5e7eb"}}},
        {"QPushButton:pressed", {{"background-color", "#d1d5db"}}},
        {"QPushButton:disabled", {{"background-color", "#f9fafb"}, {"color", "#9ca3af"}, {"border-color", "#e5e7eb"}}},
        {"QMessageBox QPushButton",
         {{"background-color", "#ffffff"},
          {"color", "#374151"},
          {"border", "1px solid #d1d5db"},
          {"padding", "6px 16px"},
          {"border-radius", "4px"}}},
        {"QMessageBox QPushButton:hover", {{"background-color", "#f3f4f6"}}},
        {"QMessageBox QPushButton:pressed", {{"background-color", "#e5e7eb"}}},
        {"QMessageBox QPushButton:disabled",
         {{"background-color", "#f9fafb"}, {"color", "#9ca3af"}, {"border-color", "#e5e7eb"}}},
    };
    ASSERT_EQ(rules.size(), expected.size()) << app()->styleSheet().toStdString();
    for (size_t i = 0; i < rules.size(); ++i) {
        SCOPED_TRACE("rule " + std::to_string(i + 1));
        EXPECT_EQ(rules[i].selector, expected[i].selector);
        EXPECT_EQ(rules[i].decls, expected[i].decls);
    }
    EXPECT_EQ(QApplication::font().family(), FONT_FAMILY);
    EXPECT_EQ(QApplication::font().pointSize(), 10);
}

TEST_F(AppSheet, SecondCallLeavesTheSheetAsTheFirst) {
    setup_app_font();
    const QString first = app()->styleSheet();
    setup_app_font();
    setup_app_styles();
    EXPECT_EQ(app()->styleSheet(), first);
}

TEST_F(AppSheet, ExistingHoverRuleStopsAllButtonRules) {
    const QString own = QStringLiteral("QPushButton:hover { color: red; }\n");
    app()->setStyleSheet(own);
    setup_app_styles();
    EXPECT_EQ(app()->styleSheet(), own);
}

TEST_F(AppSheet, OwnFontRulesAreKeptButButtonRulesStillAdded) {
    const QString own = QStringLiteral("QLabel { font-family: serif; }");
    app()->setStyleSheet(own);
    setup_app_font();
    const QString sheet = app()->styleSheet();
    EXPECT_TRUE(sheet.startsWith(own));
    EXPECT_EQ(sheet.count(QStringLiteral("font-family:")), 1);
    const auto rules = parse_qss(sheet);
    ASSERT_EQ(rules.size(), 11u);
    EXPECT_EQ(rules[1].selector, "QPushButton");
    EXPECT_EQ(rules.back().selector, "QMessageBox QPushButton:disabled");
}

TEST(UiFont, FamilyAndPointSize) {
    const QFont f = ui_font();
    EXPECT_EQ(f.family(), "Microsoft YaHei UI");
    EXPECT_EQ(f.pointSize(), 10);
    EXPECT_EQ(f.styleHint(), QFont::SansSerif);
    EXPECT_EQ(ui_font(12).pointSize(), 12);
}

TEST(FontSubstitutions, NamedSubstitutesComeFirst) {
    install_safe_font_substitutions();
    // Qt keeps its table in lower case.
    EXPECT_EQ(QFont::substitute("Fixedsys").toLower(), "microsoft yahei ui");
    EXPECT_EQ(QFont::substitute("MS Sans Serif").toLower(), "microsoft yahei ui");
    EXPECT_EQ(QFont::substitute("System").toLower(), "microsoft yahei ui");
    EXPECT_EQ(QFont::substitute("monospace").toLower(), "consolas");
    EXPECT_EQ(QFont::substitute("Monospace").toLower(), "consolas");
}

TEST(FontSubstitutions, MissingFamilyResolvesToAChineseFont) {
    install_safe_font_substitutions();
    if (QFontDatabase::hasFamily(FONT_FAMILY)) GTEST_SKIP() << "the named family is installed";
    const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    ASSERT_FALSE(chinese.isEmpty()) << "no font with Chinese glyphs is installed";
    const QFontInfo info(ui_font());
    EXPECT_TRUE(chinese.contains(info.family())) << info.family().toStdString();
    EXPECT_TRUE(QFontMetrics(ui_font()).inFontUcs4(U'单'));
}

struct MessageCase {
    const char* name;
    QtMsgType type;
    QString text;
    bool written;
};

TEST(MessageFilter, DropsNoiseAndWritesTheRestBare) {
    const std::vector<MessageCase> cases = {
        {"fixedsys alone is written", QtWarningMsg, "cannot find Fixedsys", true},
        {"fixedsys from the font system is dropped", QtWarningMsg, "qt.qpa.fonts: no Fixedsys", false},
        {"font system without fixedsys is written", QtWarningMsg, "qt.qpa.fonts: other", true},
        {"stream after blanks is dropped", QtWarningMsg, "    Stream #0:0: Video: h264", false},
        {"stream in lower case is written", QtWarningMsg, "    stream #0:0: Video: h264", true},
        {"duration at the start is dropped", QtWarningMsg, "Duration: 00:01:02.00", false},
        {"duration later in the text is written", QtWarningMsg, "the Duration: 00:01", true},
        {"ffmpeg banner anywhere is dropped", QtInfoMsg, "note: Using Qt multimedia with FFmpeg 6", false},
        {"skipped samples anywhere is dropped", QtWarningMsg, "[aac] Could not update timestamps for skipped samples.",
         false},
        {"metadata key after blanks is dropped", QtDebugMsg, "  major_brand     : isom", false},
        {"encoder key is dropped", QtDebugMsg, "encoder         : Lavf", false},
        {"capitalised key is written", QtDebugMsg, "Encoder settings", true},
        {"critical is written", QtCriticalMsg, "disk full", true},
        {"debug is written", QtDebugMsg, "hello", true},
        {"fatal is never written", QtFatalMsg, "going down", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto line = _message_line(c.type, c.text);
        EXPECT_EQ(line.has_value(), c.written);
        if (line) EXPECT_EQ(*line, c.text + "\n");
    }
}

TEST(MessageFilter, InstalledHandlerWritesOnlyTheTextToStandardError) {
    QTemporaryFile capture;
    ASSERT_TRUE(capture.open());
    std::fflush(stderr);
    const int saved = dup(2);
    ASSERT_GE(saved, 0);
    ASSERT_GE(dup2(capture.handle(), 2), 0);
    install_qt_font_warning_filter();
    qWarning("警告 one");
    qWarning("Duration: 00:00:01");
    qCritical("two");
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    qInstallMessageHandler(nullptr);
    capture.seek(0);
    EXPECT_EQ(QString::fromUtf8(capture.readAll()), QStringLiteral("警告 one\ntwo\n"));
}

// ---- buttons --------------------------------------------------------------

TEST(ButtonQss, DefaultVariantText) {
    EXPECT_EQ(_build_button_qss("default"),
              "QPushButton {\n"
              "    background-color: #f3f4f6;\n"
              "    color: #374151;\n"
              "    border: 1px solid #d1d5db;\n"
              "    padding: 6px 14px;\n"
              "    border-radius: 4px;\n"
              "}\n"
              "QPushButton:hover {\n"
              "    background-color: #e5e7eb;\n"
              "}\n"
              "QPushButton:pressed {\n"
              "    background-color: #d1d5db;\n"
              "}\n"
              "QPushButton:disabled {\n"
              "    background-color: #f9fafb;\n"
              "    color: #9ca3af;\n"
              "    border-color: #e5e7eb;\n"
              "}\n");
}

TEST(ButtonQss, EveryVariantTakesItsRowOfThePalette) {
    struct Row {
        QString variant, bg, hover, pressed, dis_bg, dis_fg, fg, border;
    };
    const std::vector<Row> rows = {
        {"default", "#f3f4f6", "#e5e7eb", "#d1d5db", "#f9fafb", "#9ca3af", "#374151", "1px solid #d1d5db"},
        {"primary", "#2563eb", "#1d4ed8", "#1e40af", "#93c5fd", "#eff6ff", "#ffffff", "none"},
        {"secondary", "#ffffff", "#f3f4f6", "#e5e7eb", "#f9fafb", "#9ca3af", "#374151", "1px solid #d1d5db"},
        {"danger", "#dc2626", "#b91c1c", "#991b1b", "#fecaca", "#fef2f2", "#ffffff", "none"},
        {"success", "#16a34a", "#15803d", "#166534", "#bbf7d0", "#f0fdf4", "#ffffff", "none"},
        {"warning", "#eab308", "#ca8a04", "#a16207", "#fde68a", "#fffbeb", "#ffffff", "none"},
        {"info", "#06b6d4", "#0891b2", "#0e7490", "#a5f3fc", "#ecfeff", "#ffffff", "none"},
        {"unknown name takes default colours without border", "#f3f4f6", "#e5e7eb", "#d1d5db", "#f9fafb", "#9ca3af",
         "#374151", "none"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.variant.toStdString());
        const auto rules = parse_qss(_build_button_qss(r.variant));
        ASSERT_EQ(rules.size(), 4u);
        EXPECT_EQ(rules[0].selector, "QPushButton");
        EXPECT_EQ(value_of(rules[0], "background-color"), r.bg);
        EXPECT_EQ(value_of(rules[0], "color"), r.fg);
        EXPECT_EQ(value_of(rules[0], "border"), r.border);
        EXPECT_EQ(rules[1].selector, "QPushButton:hover");
        EXPECT_EQ(value_of(rules[1], "background-color"), r.hover);
        EXPECT_EQ(value_of(rules[2], "background-color"), r.pressed);
        EXPECT_EQ(rules[3].selector, "QPushButton:disabled");
        EXPECT_EQ(value_of(rules[3], "background-color"), r.dis_bg);
        EXPECT_EQ(value_of(rules[3], "color"), r.dis_fg);
        EXPECT_EQ(value_of(rules[3], "border-color"), "#e5e7eb");
    }
}

TEST(ButtonQss, BorderOption) {
    struct Case {
        const char* name;
        QString variant;
        std::optional<bool> border;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"unknown name with border asked gets the default border", "nosuch", true, "1px solid #d1d5db"},
        {"primary with border asked still has none", "primary", true, "none"},
        {"default with border refused has none", "default", false, "none"},
        {"secondary with border refused has none", "secondary", false, "none"},
        {"danger by default has none", "danger", std::nullopt, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ButtonOptions o;
        o.border = c.border;
        EXPECT_EQ(value_of(parse_qss(_build_button_qss(c.variant, o))[0], "border"), c.expected);
    }
}

TEST(ButtonQss, BoldIsTheLastDeclarationAndOptionsAreInsertedAsGiven) {
    const auto bold = parse_qss(_build_button_qss("primary", {.padding = "2px 8px", .radius = "6px", .bold = true}));
    ASSERT_EQ(bold[0].decls.size(), 6u);
    EXPECT_EQ(bold[0].decls.back(), std::make_pair(QString("font-weight"), QString("bold")));
    EXPECT_EQ(value_of(bold[0], "padding"), "2px 8px");
    EXPECT_EQ(value_of(bold[0], "border-radius"), "6px");
    const auto plain = parse_qss(_build_button_qss("primary"));
    EXPECT_EQ(plain[0].decls.size(), 5u);
    EXPECT_FALSE(_build_button_qss("primary").contains("font-weight"));
}

TEST(StyleButton, MarksTheButtonAndReplacesItsSheet) {
    QPushButton b("确定");
    EXPECT_FALSE(b.property("_styled").isValid());
    style_button(&b, "danger");
    EXPECT_EQ(b.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(b.property("_styled").toBool());
    EXPECT_EQ(b.styleSheet(), _build_button_qss("danger"));
    style_button(&b, "success", {.bold = true});
    EXPECT_EQ(b.styleSheet(), _build_button_qss("success", {.bold = true}));
    EXPECT_TRUE(b.property("_styled").toBool());
}

TEST(IconButton, ShadesAndOptions) {
    struct Case {
        const char* name;
        QString color;
        IconButtonOptions opts;
        QString hover, pressed;
    };
    const std::vector<Case> cases = {
        {"grey not in the table", "#6b7280", {}, "#374151", "#1f2937"},
        {"red written in capitals is not in the table", "#DC2626", {}, "#374151", "#1f2937"},
        {"red of the table", "#dc2626", {}, "#b91c1c", "#991b1b"},
        {"blue of the table", "#2563eb", {}, "#1d4ed8", "#1e40af"},
        {"yellow of the table", "#eab308", {}, "#ca8a04", "#a16207"},
        {"cyan of the table", "#06b6d4", {}, "#0891b2", "#0e7490"},
        {"green of the table", "#16a34a", {}, "#15803d", "#166534"},
        {"empty hover uses the table", "#16a34a", {.hover = ""}, "#15803d", "#166534"},
        {"given shades win", "#16a34a", {.hover = "#000001", .pressed = "#000002"}, "#000001", "#000002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rules = parse_qss(_build_icon_button_qss(c.color, c.opts));
        ASSERT_EQ(rules.size(), 4u);
        EXPECT_EQ(rules[0].decls, (Decls{{"background", c.color},
                                         {"color", "white"},
                                         {"border", "none"},
                                         {"border-radius", "3px"},
                                         {"font-weight", "bold"},
                                         {"padding", "0"}}));
        EXPECT_EQ(value_of(rules[1], "background"), c.hover);
        EXPECT_EQ(value_of(rules[2], "background"), c.pressed);
        EXPECT_EQ(rules[3].decls, (Decls{{"background", "#d1d5db"}, {"color", "#9ca3af"}}));
    }
}

TEST(IconButton, SizeIsFixed) {
    QPushButton small("改");
    style_icon_button(&small, "#2563eb");
    EXPECT_EQ(small.minimumSize(), QSize(28, 24));
    EXPECT_EQ(small.maximumSize(), QSize(28, 24));
    QPushButton close("×");
    style_icon_button(&close, "#6b7280", {.size = {28, 28}, .radius = "14px"});
    EXPECT_EQ(close.minimumSize(), QSize(28, 28));
    EXPECT_EQ(close.maximumSize(), QSize(28, 28));
    EXPECT_TRUE(close.styleSheet().contains("border-radius: 14px;"));
    EXPECT_TRUE(close.property("_styled").toBool());
    EXPECT_EQ(close.cursor().shape(), Qt::PointingHandCursor);
}

// ---- floating shell -------------------------------------------------------

TEST(FloatingSurfaceQss, Texts) {
    EXPECT_EQ(floating_surface_qss(),
              "QFrame#floatingSurface { background-color: #ffffff; border: 1px solid #94a3b8; border-radius: 10px; }");
    EXPECT_EQ(floating_surface_qss({.variant = "tip", .accent = "#16a34a", .bg = "#f0fdf4"}),
              "QFrame#floatingSurface { background-color: #f0fdf4; border: 1px solid #94a3b8; "
              "border-left: 3px solid #16a34a; border-radius: 10px; }");
    EXPECT_EQ(floating_surface_qss({.variant = "tip"}), floating_surface_qss());
    EXPECT_EQ(floating_surface_qss({.variant = "tip", .accent = "#16a34a", .bg = ""}),
              floating_surface_qss({.variant = "tip", .accent = "#16a34a", .bg = "#ffffff"}));
    EXPECT_EQ(floating_surface_qss({.variant = "panel", .accent = "#dc2626"}), floating_surface_qss());
}

TEST(FloatingHeaderQss, TopRadiiSitInsideTheCard) {
    EXPECT_EQ(floating_layer_header_qss(),
              "background: #f8fafc; border: none; border-bottom: 1px solid #cbd5e1; "
              "border-top-left-radius: 9px; border-top-right-radius: 9px;");
}

TEST(FloatingShell, BuildsOnceAndKeepsTheFirstLook) {
    QDialog dlg;
    const auto [card, root] = init_floating_dialog_shell(&dlg);
    ASSERT_NE(card, nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(dlg.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(dlg.styleSheet(), "background: transparent;");
    EXPECT_EQ(card->objectName(), "floatingSurface");
    EXPECT_EQ(card->parentWidget(), &dlg);
    EXPECT_TRUE(card->testAttribute(Qt::WA_StyledBackground));
    EXPECT_EQ(card->layout(), root);
    EXPECT_EQ(root->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(root->spacing(), 0);
    auto* outer = qobject_cast<QVBoxLayout*>(dlg.layout());
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->contentsMargins(), QMargins(8, 8, 8, 8));
    EXPECT_EQ(outer->spacing(), 0);
    ASSERT_EQ(outer->count(), 1);
    EXPECT_EQ(outer->itemAt(0)->widget(), card);
    const QString first_sheet = card->styleSheet();

    const auto again = init_floating_dialog_shell(&dlg, {.variant = "tip", .accent = "#dc2626"});
    EXPECT_EQ(again.first, card);
    EXPECT_EQ(again.second, root);
    EXPECT_EQ(apply_floating_layer_effects(&dlg), root);
    EXPECT_EQ(dlg.findChildren<QFrame*>("floatingSurface").size(), 1);
    EXPECT_EQ(card->styleSheet(), first_sheet);
    EXPECT_EQ(floating_surface(&dlg), card);
    EXPECT_EQ(floating_root_layout(&dlg), root);
    EXPECT_TRUE(dlg.property("_floating_shell_ready").toBool());
}

TEST(FloatingShell, CardLeavesEightPixelsOnEverySide) {
    QDialog dlg;
    auto [card, root] = init_floating_dialog_shell(&dlg);
    auto* content = new QLabel("内容");
    content->setFixedSize(200, 100);
    root->addWidget(content);
    dlg.resize(300, 200);
    dlg.layout()->activate();
    EXPECT_EQ(card->geometry(), QRect(8, 8, 284, 184));
}

TEST(FloatingShell, NoMarksWithoutAShell) {
    QDialog dlg;
    EXPECT_EQ(floating_surface(&dlg), nullptr);
    EXPECT_EQ(floating_root_layout(&dlg), nullptr);
}

TEST(ClearLayout, EmptiesNestedLayoutsAndDeletesWidgetsLater) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    QPointer<QLabel> a = new QLabel("a");
    layout->addWidget(a);
    auto* nested = new QHBoxLayout;
    QPointer<QLabel> b = new QLabel("b");
    QPointer<QLabel> c = new QLabel("c");
    nested->addWidget(b);
    nested->addWidget(c);
    layout->addLayout(nested);
    layout->addStretch(1);
    QPointer<QHBoxLayout> nested_guard = nested;

    clear_layout_children(layout);
    EXPECT_EQ(layout->count(), 0);
    ASSERT_FALSE(nested_guard.isNull());
    EXPECT_EQ(nested_guard->count(), 0);
    for (const auto& w : {a, b, c}) {
        ASSERT_FALSE(w.isNull()) << "deleted before the event loop ran";
        EXPECT_EQ(w->parent(), nullptr);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(b.isNull());
    EXPECT_TRUE(c.isNull());
    EXPECT_TRUE(nested_guard.isNull());

    clear_layout_children(layout);  // empty: nothing happens
    EXPECT_EQ(layout->count(), 0);
}
