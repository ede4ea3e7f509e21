/*
 * Checks the two ways a form becomes a widget tree: built from compiled code, or read from a .ui
 * file in the forms folder. The Loader fixture works in a temporary folder and puts the
 * environment variable, the frozen flag and the worked-out forms folder back after a test. The
 * dump functions write a widget tree as indented lines of text, so the last test can compare both
 * modes line by line. what_of turns a failure into its message for the tests that check exact
 * wording.
 */
#include "ui/qt/load_ui.h"

#include "app/app_paths.h"
#include "tests/support/test_paths.h"

#include <QCursor>
#include <QDialog>
#include <QFont>
#include <QFormLayout>
#include <QGridLayout>
#include <QLayout>
#include <QMainWindow>
#include <QMetaProperty>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QWidget>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace fs = std::filesystem;
using namespace ui_qt;

// GoogleTest finds this by looking in the namespace of QString, so it has to stay outside the
// unnamed namespace below; with it a failed comparison prints readable text.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

fs::path source_dir() {
    // The test main sets it to this checkout when the environment does not.
    const char* src = std::getenv("TALLIMER_TEST_SOURCE_DIR");
    // Without the variable the path is empty, and copy_form then looks for ui/qt relative to the
    // working directory.
    return src ? fs::path(src) : fs::path();
}

// Remembers one environment variable and restores it on destruction, so a test may change it
// freely.
class EnvVar {
public:
    // Whether the variable was set is kept apart from its value, because an unset one must be
    // unset again and not left as an empty one. The name is stored as a pointer and must outlive
    // the object; a literal does.
    explicit EnvVar(const char* name) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {}
    ~EnvVar() {
        if (had_) qputenv(name_, old_);
        else qunsetenv(name_);
    }
    // No value removes the variable, while an empty array assigns an empty text; the mode table
    // tests both.
    void set(const std::optional<QByteArray>& v) {
        if (v) qputenv(name_, *v);
        else qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

// Development layout in a temp folder, forms folder worked out afresh.
class Loader : public ::testing::Test {
protected:
    void SetUp() override { _reset_qt_dir_for_tests(); }
    void TearDown() override {
        // The override and the worked-out folder are process-wide, so leaving them would steer the
        // tests that run afterwards.
        app_paths::set_frozen_for_tests(std::nullopt);
        _reset_qt_dir_for_tests();
    }
    fs::path forms() const { return dir_.path() / "ui" / "qt"; }
    void copy_form(const char* name) {
        fs::create_directories(forms());
        // Overwriting lets a test copy the same form again without an error.
        fs::copy_file(source_dir() / "ui/qt" / name, forms() / name, fs::copy_options::overwrite_existing);
    }
    testsupport::ScopedAppDir dir_;
    EnvVar env_{"LOTTERY_USE_COMPILED_UI"};
};

// Gives a property value as text for the dump. A null string means that the type is not covered,
// and dump_object then leaves the property out; an empty but non-null text is still printed.
QString value_text(const QVariant& v) {
    switch (v.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QColor:
        return v.toString();
    case QMetaType::QStringList:
        return v.toStringList().join('|');
    case QMetaType::QSize: {
        // A size of 28 by 28 becomes "28x28"; writing the parts out keeps a difference between the
        // modes readable.
        const QSize s = v.toSize();
        return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
    }
    case QMetaType::QRect: {
        const QRect r = v.toRect();
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    case QMetaType::QFont:
        // The resolve mask tells which font attributes were set explicitly, which the font's own
        // text does not show.
        return v.value<QFont>().toString() + QStringLiteral(" resolve=") +
               QString::number(v.value<QFont>().resolveMask());
    case QMetaType::QSizePolicy: {
        const auto p = v.value<QSizePolicy>();
        return QStringLiteral("%1/%2 %3/%4 hfw=%5")
            .arg(p.horizontalPolicy())
            .arg(p.verticalPolicy())
            .arg(p.horizontalStretch())
            .arg(p.verticalStretch())
            .arg(p.hasHeightForWidth());
    }
    case QMetaType::QCursor:
        // A cursor is reduced to its shape number.
        return QString::number(v.value<QCursor>().shape());
    default:
        // Enumerations have type ids of their own and cannot be listed as cases, so they are
        // recognised by their flag and printed as numbers.
        if (v.metaType().flags() & QMetaType::IsEnumeration) return QString::number(v.toInt());
        return {};
    }
}

void dump_object(const QObject* o, int depth, QStringList& out);

// Writes one line per layout item in index order, with its stretch or grid cell. A nested layout
// is just named here; its contents follow when dump_object reaches it as a child object.
void dump_layout_items(const QLayout* l, int depth, QStringList& out) {
    const QString pad(depth * 2, ' ');
    // Both casts give null for other layouts such as a form layout, and the position text then
    // stays empty.
    const auto* box = qobject_cast<const QBoxLayout*>(l);
    const auto* grid = qobject_cast<const QGridLayout*>(l);
    for (int i = 0; i < l->count(); ++i) {
        QLayoutItem* item = l->itemAt(i);
        QString where;
        if (box) where = QStringLiteral(" stretch=%1").arg(box->stretch(i));
        if (grid) {
            int r, c, rs, cs;
            grid->getItemPosition(i, &r, &c, &rs, &cs);
            where = QStringLiteral(" cell=%1,%2 span=%3,%4").arg(r).arg(c).arg(rs).arg(cs);
        }
        // An item holds a widget, a layout or a spacer, so the first match decides which line is
        // written.
        if (item->widget()) out << pad + "item widget " + item->widget()->objectName() + where;
        else if (item->layout()) out << pad + "item layout " + item->layout()->objectName() + where;
        else if (QSpacerItem* s = item->spacerItem())
            out << pad +
                       QStringLiteral("item spacer %1x%2 %3/%4")
                           .arg(s->sizeHint().width())
                           .arg(s->sizeHint().height())
                           .arg(s->sizePolicy().horizontalPolicy())
                           .arg(s->sizePolicy().verticalPolicy()) +
                       where;
    }
}

// Writes an object's heading, properties, type-specific details and then its children, one level
// deeper. Order matters to the comparison, so whatever has a meaningful order is written by index
// before the children are sorted.
void dump_object(const QObject* o, int depth, QStringList& out) {
    const QString pad(depth * 2, ' ');
    const QMetaObject* mo = o->metaObject();
    out << pad + mo->className() + " '" + o->objectName() + "'";
    // Counting from 0 takes in the inherited properties as well, such as those of QWidget.
    for (int i = 0; i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        // The name already stands in the heading line.
        if (qstrcmp(p.name(), "objectName") == 0) continue;
        const QString text = value_text(p.read(o));
        if (!text.isNull()) out << pad + "  ." + p.name() + "=" + text;
    }
    const auto* l = qobject_cast<const QLayout*>(o);
    for (const QByteArray& dyn : o->dynamicPropertyNames()) {
        // The file loader keeps a layout's margins also as dynamic properties.
        if (l) continue;
        out << pad + "  dyn " + dyn + "=" + value_text(o->property(dyn));
    }
    if (l) {
        // The margins are read from the layout itself, as its dynamic properties were skipped
        // above.
        const QMargins m = l->contentsMargins();
        out << pad + QStringLiteral("  hint %1x%2").arg(l->sizeHint().width()).arg(l->sizeHint().height());
        out << pad + QStringLiteral("  margins %1,%2,%3,%4").arg(m.left()).arg(m.top()).arg(m.right()).arg(m.bottom());
        if (const auto* g = qobject_cast<const QGridLayout*>(l))
            out << pad + QStringLiteral("  grid spacing %1,%2").arg(g->horizontalSpacing()).arg(g->verticalSpacing());
        dump_layout_items(l, depth + 1, out);
    }
    if (const auto* w = qobject_cast<const QWidget*>(o)) {
        if (w->layout()) out << pad + "  layout " + w->layout()->objectName();
    }
    // Tab order is recorded here by index, since sorting the children by name loses it. The
    // splitter panes below are listed for the same reason.
    if (const auto* t = qobject_cast<const QTabWidget*>(o))
        for (int i = 0; i < t->count(); ++i) out << pad + "  tab " + t->widget(i)->objectName() + " " + t->tabText(i);
    if (const auto* t = qobject_cast<const QTableWidget*>(o))
        for (int c = 0; c < t->columnCount(); ++c)
            out << pad + "  header " + (t->horizontalHeaderItem(c) ? t->horizontalHeaderItem(c)->text() : "<none>");
    if (const auto* s = qobject_cast<const QSplitter*>(o))
        for (int i = 0; i < s->count(); ++i) out << pad + "  pane " + s->widget(i)->objectName();
    if (const auto* m = qobject_cast<const QMainWindow*>(o))
        out << pad + "  central " + (m->centralWidget() ? m->centralWidget()->objectName() : "<none>");
    // Children in a fixed order: creation order may differ between the modes.
    QList<QObject*> kids = o->children();
    // Sorts by name and then by class. Unnamed children of one class compare equal, and the stable
    // sort keeps them in creation order.
    std::stable_sort(kids.begin(), kids.end(), [](const QObject* a, const QObject* b) {
        return std::make_pair(a->objectName(), QString(a->metaObject()->className())) <
               std::make_pair(b->objectName(), QString(b->metaObject()->className()));
    });
    for (const QObject* k : kids) {
        // The file loader's own helper objects are not part of the form.
        if (QByteArray(k->metaObject()->className()).startsWith("QFormInternal::")) continue;
        dump_object(k, depth + 1, out);
    }
}

// Brings the tree into a settled state and then dumps it. Polishing comes first because style
// sheets can change the size hints, and invalidating follows so that the layouts compute them
// anew.
QStringList dump(QWidget* w) {
    // Size hints depend on the style sheets having reached every widget.
    w->ensurePolished();
    // findChildren leaves out the widget itself, hence the separate call before the loop.
    for (QWidget* c : w->findChildren<QWidget*>()) c->ensurePolished();
    // Layouts cache hints taken while the form was still being built.
    for (QLayout* l : w->findChildren<QLayout*>()) l->invalidate();
    QStringList out;
    dump_object(w, 0, out);
    return out;
}

// Returns the message of a thrown std::exception, or "<no error>" when f returns, so a missing
// failure shows up as a text difference. Exceptions of other types pass through.
std::string what_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace

// A frozen build uses the compiled forms whatever the variable says. Otherwise the trimmed text
// must be exactly "1": " 1" counts, but "01" does not, so it is compared as text and not as a
// number.
TEST_F(Loader, ModeChoiceFollowsTheBuildAndTheTrimmedVariable) {
    struct Case {
        const char* name;
        bool frozen;
        std::optional<QByteArray> value;
        bool compiled;
    };
    const std::vector<Case> cases = {
        {"release ignores 0", true, "0", true},
        {"release ignores unset", true, std::nullopt, true},
        {"one", false, "1", true},
        {"one after a blank", false, " 1", true},
        {"one before a blank", false, "1 ", true},
        {"unset reads the file", false, std::nullopt, false},
        {"empty reads the file", false, "", false},
        {"zero reads the file", false, "0", false},
        {"leading zero reads the file", false, "01", false},
        {"true reads the file", false, "true", false},
        {"yes reads the file", false, "yes", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app_paths::set_frozen_for_tests(c.frozen);
        env_.set(c.value);
        EXPECT_EQ(_use_compiled_ui(), c.compiled);
    }
}

// Changes the variable and the build flag between calls without resetting anything, so a mode
// remembered from the first call would fail the later ones.
TEST_F(Loader, ModeIsChosenAgainAtEveryCall) {
    // No form files in the folder: only the compiled mode can succeed.
    env_.set("1");
    std::unique_ptr<QWidget> w(load_ui("login.ui"));
    EXPECT_NE(qobject_cast<QDialog*>(w.get()), nullptr);
    env_.set("0");
    EXPECT_EQ(what_of([] { delete load_ui("login.ui"); }),
              "找不到界面文件: " + (forms() / "login.ui").string());
    // The variable is still "0" here, so this success comes from the frozen flag alone.
    app_paths::set_frozen_for_tests(true);
    std::unique_ptr<QWidget> released(load_ui("main_window.ui"));
    EXPECT_NE(qobject_cast<QMainWindow*>(released.get()), nullptr);
}

TEST_F(Loader, CompiledModeKnowsOnlyTheThreeForms) {
    std::unique_ptr<QWidget> login(_load_compiled("login.ui"));
    std::unique_ptr<QWidget> main(_load_compiled("main_window.ui"));
    QWidget host;
    // The form gets a parent and is deleted with host, so it is not put into a unique_ptr like the
    // two top-level forms.
    QWidget* bet = _load_compiled("bet_tab.ui", &host);
    EXPECT_STREQ(login->metaObject()->className(), "QDialog");
    EXPECT_STREQ(main->metaObject()->className(), "QMainWindow");
    EXPECT_STREQ(bet->metaObject()->className(), "QWidget");
    EXPECT_EQ(bet->parentWidget(), &host);
    EXPECT_EQ(login->objectName(), "LoginDialog");
    EXPECT_THROW(_load_compiled("other.ui"), FormNotConfigured);
    EXPECT_EQ(what_of([] { _load_compiled("other.ui"); }), "未配置编译界面: other.ui");
}

// Each row gets one stage further than the one before: no such path, a path that exists but cannot
// be opened as a file, and a readable file that is not a form.
TEST_F(Loader, FileModeErrors) {
    fs::create_directories(forms() / "folder.ui");
    testsupport::write_file(forms() / "junk.ui", "this is not a form");
    struct Case {
        const char* name;
        QString form;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing file", "none.ui", "找不到界面文件: " + (forms() / "none.ui").string()},
        {"folder in its place", "folder.ui", "无法打开: " + (forms() / "folder.ui").string()},
        {"not a form", "junk.ui", "加载界面失败: " + (forms() / "junk.ui").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The delete is reached only if the load wrongly succeeds; it frees the widget, and the
        // row then fails with "<no error>".
        EXPECT_EQ(what_of([&] { delete _load_xml(c.form); }), c.message);
    }
    EXPECT_THROW(_load_xml("none.ui"), FormFileNotFound);
    EXPECT_THROW(_load_xml("folder.ui"), FormOpenError);
    EXPECT_THROW(_load_xml("junk.ui"), FormLoadError);
}

// This form is not one the compiled mode knows, so it can come only from the folder; its root
// class and Chinese text must survive the reading.
TEST_F(Loader, FileModeLoadsAnyFormOfTheFolder) {
    testsupport::write_file(forms() / "extra.ui", R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0"><class>Extra</class>
 <widget class="QFrame" name="Extra"><widget class="QLabel" name="labelHello">
  <property name="text"><string>你好</string></property></widget></widget>
</ui>)");
    env_.set(std::nullopt);
    std::unique_ptr<QWidget> w(load_ui("extra.ui"));
    EXPECT_STREQ(w->metaObject()->className(), "QFrame");
    ASSERT_NE(w->findChild<QWidget*>("labelHello"), nullptr);
    // Reading the text as a property avoids a cast to the label's class.
    EXPECT_EQ(w->findChild<QWidget*>("labelHello")->property("text").toString(), "你好");
    EXPECT_EQ(ui_path("extra.ui"), forms() / "extra.ui");
}

TEST_F(Loader, LoginFormNeedsNoOtherFormFile) {
    copy_form("login.ui");
    std::unique_ptr<QWidget> w(load_ui("login.ui"));
    EXPECT_NE(qobject_cast<QDialog*>(w.get()), nullptr);
    EXPECT_FALSE(fs::exists(forms() / "main_window.ui"));
}

// Loads the form twice under one parent in each mode. Different root and child pointers show that
// no tree is reused.
TEST_F(Loader, EveryCallBuildsANewTree) {
    copy_form("bet_tab.ui");
    for (const std::optional<QByteArray>& mode : {std::optional<QByteArray>("1"), std::optional<QByteArray>()}) {
        env_.set(mode);
        QWidget host;
        QWidget* a = load_ui("bet_tab.ui", &host);
        QWidget* b = load_ui("bet_tab.ui", &host);
        EXPECT_NE(a, b);
        EXPECT_EQ(a->parentWidget(), &host);
        EXPECT_NE(a->findChild<QWidget*>("contentText"), b->findChild<QWidget*>("contentText"));
    }
}

TEST_F(Loader, BothModesGiveTheSameWidgetTree) {
    for (const char* form : {"login.ui", "main_window.ui", "bet_tab.ui"}) {
        SCOPED_TRACE(form);
        copy_form(form);
        QWidget host;
        // Only bet_tab.ui is built inside a parent; the other two are top-level windows.
        QWidget* parent = QString(form) == "bet_tab.ui" ? &host : nullptr;
        std::unique_ptr<QWidget> compiled(_load_compiled(form, parent));
        std::unique_ptr<QWidget> file(_load_xml(form, parent));
        // Both trees are detached before the dump, so neither takes fonts or style from host and
        // the unique_ptrs are their sole owners.
        compiled->setParent(nullptr);
        file->setParent(nullptr);
        const QStringList a = dump(compiled.get());
        const QStringList b = dump(file.get());
        // Guards against two nearly empty dumps that would compare equal.
        EXPECT_GT(a.size(), 40);
        int shown = 0;
        // Stops at the shorter dump; a difference in length is caught by the size check after the
        // loop.
        for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) {
            if (a[i] != b[i]) {
                ADD_FAILURE() << "line " << i << "\n compiled: " << a[i].toStdString()
                              << "\n file:     " << b[i].toStdString();
                // One extra line shifts everything after it, so the output ends once the
                // thirteenth difference has been printed.
                if (++shown > 12) break;
            }
        }
        EXPECT_EQ(a.size(), b.size());
    }
}
