// The three Designer forms as the screens see them, built both ways.
#include "ui/qt/compiled/bet_tab_ui.h"
#include "ui/qt/compiled/login_ui.h"
#include "ui/qt/load_ui.h"
#include "ui/look/styles.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <memory>

namespace {

// Builds a form in the mode named by the test row.
QWidget* build(const QString& mode, const QString& name, QWidget* parent = nullptr) {
    qputenv("LOTTERY_USE_COMPILED_UI", mode == QLatin1String("compiled") ? "1" : "0");
    return ui_qt::load_ui(name, parent);
}

template <typename T>
T* child(QWidget* root, const char* name) {
    T* w = root->findChild<T*>(QString::fromLatin1(name));
    if (!w) qWarning("missing %s", name);
    return w;
}

void add_mode_rows() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("compiled") << QStringLiteral("compiled");
    QTest::newRow("file") << QStringLiteral("file");
}

}  // namespace

class FormsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { styles::setup_app_font(); }
    void cleanupTestCase() { qunsetenv("LOTTERY_USE_COMPILED_UI"); }

    void login_contract_data() { add_mode_rows(); }
    void login_contract() {
        QFETCH(QString, mode);
        std::unique_ptr<QWidget> root(build(mode, "login.ui"));
        auto* dlg = qobject_cast<QDialog*>(root.get());
        QVERIFY(dlg);
        QCOMPARE(dlg->objectName(), QStringLiteral("LoginDialog"));
        QCOMPARE(dlg->size(), QSize(345, 250));
        QCOMPARE(dlg->minimumSize(), QSize(345, 250));
        dlg->resize(200, 100);
        QCOMPARE(dlg->size(), QSize(345, 250));
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Tallimer助手 - 登录"));

        const struct {
            const char* name;
            QString text;
        } labels[] = {{"labelTitle", "Tallimer助手"},
                      {"labelApi", "API 地址"},
                      {"labelLicenseCode", "授权码"},
                      {"labelUsername", "用户名"},
                      {"labelPassword", "密码"},
                      {"labelStatus", ""}};
        for (const auto& l : labels) {
            auto* label = child<QLabel>(dlg, l.name);
            QVERIFY(label);
            QCOMPARE(label->text(), l.text);
        }
        auto* title = child<QLabel>(dlg, "labelTitle");
        QCOMPARE(title->font().pointSize(), 14);
        QVERIFY(title->font().bold());
        QCOMPARE(title->alignment(), Qt::AlignCenter);
        QCOMPARE(child<QLabel>(dlg, "labelApi")->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
        QCOMPARE(child<QPushButton>(dlg, "btnLogin")->text(), QStringLiteral("登录"));
        QCOMPARE(child<QPushButton>(dlg, "btnRegister")->text(), QStringLiteral("注册"));
        QCOMPARE(child<QLineEdit>(dlg, "editApi")->minimumSize(), QSize(240, 0));
        QCOMPARE(child<QLineEdit>(dlg, "editPassword")->echoMode(), QLineEdit::Password);

        // The status line sits directly in the top layout, between grid and buttons.
        auto* top = qobject_cast<QVBoxLayout*>(dlg->layout());
        QVERIFY(top);
        QCOMPARE(top->objectName(), QStringLiteral("verticalLayout"));
        QCOMPARE(top->spacing(), 8);
        QCOMPARE(top->contentsMargins(), QMargins(24, 20, 24, 20));
        QCOMPARE(top->count(), 4);
        QCOMPARE(top->itemAt(0)->widget(), title);
        QCOMPARE(top->itemAt(1)->layout()->objectName(), QStringLiteral("gridForm"));
        QCOMPARE(top->itemAt(2)->widget(), child<QLabel>(dlg, "labelStatus"));
        QCOMPARE(top->itemAt(3)->layout()->objectName(), QStringLiteral("btnLayout"));
        auto* grid = qobject_cast<QGridLayout*>(top->itemAt(1)->layout());
        QCOMPARE(grid->horizontalSpacing(), 8);
        QCOMPARE(grid->verticalSpacing(), 10);
        QCOMPARE(grid->itemAtPosition(3, 1)->widget()->objectName(), QStringLiteral("editPassword"));
        QCOMPARE(qobject_cast<QBoxLayout*>(top->itemAt(3)->layout())->spacing(), 12);
    }

    void login_combo_keeps_typed_text_data() { add_mode_rows(); }
    void login_combo_keeps_typed_text() {
        QFETCH(QString, mode);
        std::unique_ptr<QWidget> dlg(build(mode, "login.ui"));
        for (const char* name : {"comboLicenseCode", "comboUsername"}) {
            auto* combo = child<QComboBox>(dlg.get(), name);
            QVERIFY(combo && combo->isEditable());
            QCOMPARE(combo->insertPolicy(), QComboBox::NoInsert);
            QCOMPARE(combo->minimumSize(), QSize(180, 0));
            QTest::keyClicks(combo, "T8001");
            QTest::keyClick(combo, Qt::Key_Return);
            QCOMPARE(combo->count(), 0);
            QCOMPARE(combo->currentText(), QStringLiteral("T8001"));
        }
        auto* pwd = child<QLineEdit>(dlg.get(), "editPassword");
        QTest::keyClicks(pwd, "secret");
        QCOMPARE(pwd->text(), QStringLiteral("secret"));
        QVERIFY(!pwd->displayText().contains(QStringLiteral("secret")));
        QCOMPARE(pwd->displayText().size(), 6);
    }

    void login_focus_follows_creation_order_data() { add_mode_rows(); }
    void login_focus_follows_creation_order() {
        QFETCH(QString, mode);
        std::unique_ptr<QWidget> dlg(build(mode, "login.ui"));
        dlg->show();
        QApplication::setActiveWindow(dlg.get());
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        child<QLineEdit>(dlg.get(), "editApi")->setFocus();
        QStringList order{QApplication::focusWidget()->objectName()};
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* f = QApplication::focusWidget();
            // An editable combo box focuses its line edit.
            while (f && f->objectName().isEmpty() && f->parentWidget()) f = f->parentWidget();
            order << (f ? f->objectName() : QString());
        }
        QCOMPARE(order, (QStringList{"editApi", "comboLicenseCode", "comboUsername", "editPassword", "btnLogin",
                                     "btnRegister"}));
    }

    void login_status_wraps_in_red_data() { add_mode_rows(); }
    void login_status_wraps_in_red() {
        QFETCH(QString, mode);
        std::unique_ptr<QWidget> dlg(build(mode, "login.ui"));
        auto* status = child<QLabel>(dlg.get(), "labelStatus");
        QCOMPARE(status->styleSheet(), QStringLiteral("color: #dc2626;"));
        QVERIFY(status->wordWrap());
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        const int one_line = status->fontMetrics().height();
        status->setText(QStringLiteral("登录失败：授权码或用户名不正确，请检查后重新输入，或者联系管理员重置密码"));
        QTRY_VERIFY(status->height() > one_line * 3 / 2);
        QVERIFY(status->width() <= dlg->width());
        QCOMPARE(status->palette().color(QPalette::WindowText), QColor("#dc2626"));
    }

    void login_keeps_an_existing_object_name() {
        QDialog dlg;
        dlg.setObjectName("mine");
        Ui_LoginDialog form;
        form.setupUi(&dlg);
        QCOMPARE(dlg.objectName(), QStringLiteral("mine"));
        QCOMPARE(form.btnLogin->text(), QStringLiteral("登录"));
    }

    void main_window_contract_data() { add_mode_rows(); }
    void main_window_contract() {
        QFETCH(QString, mode);
        std::unique_ptr<QWidget> root(build(mode, "main_window.ui"));
        auto* win = qobject_cast<QMainWindow*>(root.get());
        QVERIFY(win);
        QCOMPARE(win->objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(win->size(), QSize(1280, 780));
        QCOMPARE(win->minimumSize(), QSize(1024, 640));
        QCOMPARE(win->windowTitle(), QStringLiteral("Tallimer助手"));
        QCOMPARE(win->centralWidget()->objectName(), QStringLiteral("centralwidget"));
        auto* tabs = child<QTabWidget>(win, "tabWidget");
        QVERIFY(tabs);
        QCOMPARE(tabs->count(), 0);
        QCOMPARE(child<QLabel>(win, "labelStatus")->text(), QStringLiteral("正在加载…"));
        auto* disclaimer = child<QLabel>(win, "labelDisclaimer");
        QCOMPARE(disclaimer->text(), QStringLiteral("仅供娱乐统计，严禁用于赌博。"));
        QCOMPARE(disclaimer->alignment(), Qt::AlignRight | Qt::AlignVCenter);
        auto* frame = child<QFrame>(win, "statusBarFrame");
        QCOMPARE(frame->frameShape(), QFrame::Panel);
        QCOMPARE(frame->frameShadow(), QFrame::Sunken);
        auto* bar = qobject_cast<QHBoxLayout*>(frame->layout());
        QCOMPARE(bar->spacing(), 12);
        QCOMPARE(bar->contentsMargins(), QMargins(6, 2, 8, 2));
        QCOMPARE(bar->stretch(0), 1);
        QCOMPARE(bar->stretch(1), 0);
        auto* column = qobject_cast<QVBoxLayout*>(win->centralWidget()->layout());
        QCOMPARE(column->contentsMargins(), QMargins(8, 8, 8, 4));
        QCOMPARE(column->spacing(), 6);
        QCOMPARE(column->itemAt(0)->widget(), tabs);
        QCOMPARE(column->itemAt(1)->widget(), frame);
        QVERIFY(win->findChildren<QMenuBar*>().isEmpty());
    }

    void main_window_only_status_text_widens_data() { add_mode_rows(); }
    void main_window_only_status_text_widens() {
        QFETCH(QString, mode);
        std::unique_ptr<QWidget> win(build(mode, "main_window.ui"));
        win->setMinimumSize(0, 0);
        win->resize(1100, 700);
        win->show();
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
        auto* status = child<QLabel>(win.get(), "labelStatus");
        auto* disclaimer = child<QLabel>(win.get(), "labelDisclaimer");
        QTRY_COMPARE(status->parentWidget()->width(), 1100 - 16);
        const int status_w = status->width();
        const int disclaimer_w = disclaimer->width();
        QVERIFY(disclaimer_w >= disclaimer->fontMetrics().horizontalAdvance(disclaimer->text()));
        win->resize(1400, 700);
        QTRY_COMPARE(status->width(), status_w + 300);
        QCOMPARE(disclaimer->width(), disclaimer_w);
        QCOMPARE(disclaimer->geometry().right(), status->parentWidget()->contentsRect().right() - 8);
    }

    void bet_tab_objects_data() { add_mode_rows(); }
    void bet_tab_objects() {
        QFETCH(QString, mode);
        QWidget host;
        QWidget* root = build(mode, "bet_tab.ui", &host);
        QCOMPARE(root->parentWidget(), &host);
        QCOMPARE(root->objectName(), QStringLiteral("BetTabWidget"));
        QCOMPARE(root->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(root->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        const std::vector<std::pair<const char*, const char*>> objects = {
            {"verticalLayout", "QVBoxLayout"},     {"splitterMain", "QSplitter"},
            {"panelLeft", "QFrame"},               {"layoutLeft", "QVBoxLayout"},
            {"layoutListHeader", "QHBoxLayout"},   {"labelListTitle", "QLabel"},
            {"btnNewCustomer", "QPushButton"},     {"tabCustomerType", "QTabWidget"},
            {"tabBuyerPane", "QWidget"},           {"tabSupplierPane", "QWidget"},
            {"listCustomers", "QListWidget"},      {"panelCenter", "QWidget"},
            {"layoutCenterOuter", "QVBoxLayout"},  {"splitterCenter", "QSplitter"},
            {"panelInput", "QFrame"},              {"layoutInput", "QVBoxLayout"},
            {"layoutContentHeader", "QHBoxLayout"}, {"labelContentTitle", "QLabel"},
            {"labelCustomerBadge", "QLabel"},      {"btnQuickSelect", "QPushButton"},
            {"btnRiskMonitor", "QPushButton"},     {"btnUndoBet", "QPushButton"},
            {"contentText", "QTextEdit"},          {"layoutBetActions", "QHBoxLayout"},
            {"btnSubmit", "QPushButton"},          {"btnPaste", "QPushButton"},
            {"btnClear", "QPushButton"},           {"chkExternalDblPaste", "QCheckBox"},
            {"panelRecent", "QFrame"},             {"layoutRecent", "QVBoxLayout"},
            {"layoutRecentHeader", "QHBoxLayout"}, {"labelRecentTitle", "QLabel"},
            {"labelRecentHint", "QLabel"},         {"btnRefreshRecent", "QPushButton"},
            {"tableRecentBets", "QTableWidget"},   {"panelRight", "QFrame"},
            {"layoutRight", "QVBoxLayout"},        {"labelPreviewTitle", "QLabel"},
            {"labelTotal", "QLabel"},              {"labelParseError", "QLabel"},
            {"previewText", "QTextEdit"},
        };
        QCOMPARE(objects.size() + 4, size_t(45));  // and the four spacers
        for (const auto& [name, cls] : objects) {
            const QList<QObject*> found = root->findChildren<QObject*>(QString::fromLatin1(name));
            QVERIFY2(found.size() == 1, name);
            QCOMPARE(found[0]->metaObject()->className(), cls);
        }
        // The panes of the splitters, in order.
        auto* main = child<QSplitter>(root, "splitterMain");
        QCOMPARE(main->orientation(), Qt::Horizontal);
        QCOMPARE(main->count(), 3);
        QCOMPARE(main->widget(0)->objectName(), QStringLiteral("panelLeft"));
        QCOMPARE(main->widget(1)->objectName(), QStringLiteral("panelCenter"));
        QCOMPARE(main->widget(2)->objectName(), QStringLiteral("panelRight"));
        auto* center = child<QSplitter>(root, "splitterCenter");
        QCOMPARE(center->orientation(), Qt::Vertical);
        QCOMPARE(center->widget(0)->objectName(), QStringLiteral("panelInput"));
        QCOMPARE(center->widget(1)->objectName(), QStringLiteral("panelRecent"));
        QCOMPARE(qobject_cast<QBoxLayout*>(root->layout())->contentsMargins(), QMargins(6, 6, 6, 6));
        QCOMPARE(child<QFrame>(root, "panelLeft")->styleSheet(),
                 QStringLiteral("background: #ffffff; border: 1px solid #e5e7eb; border-radius: 6px;"));
        QCOMPARE(root->styleSheet(),
                 QStringLiteral("QWidget#BetTabWidget { background: #f0f2f5; }\n"
                                "QFrame.panelCard { background: #ffffff; border: 1px solid #e5e7eb; "
                                "border-radius: 6px; }"));
        // The spacers push the following items to the right.
        auto* header = root->findChild<QHBoxLayout*>("layoutContentHeader");
        QVERIFY(header->itemAt(2)->spacerItem());
        QCOMPARE(header->itemAt(2)->spacerItem()->sizeHint(), QSize(40, 20));
        QCOMPARE(header->itemAt(2)->spacerItem()->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    }

    void bet_tab_initial_state_data() { add_mode_rows(); }
    void bet_tab_initial_state() {
        QFETCH(QString, mode);
        QWidget host;
        QWidget* root = build(mode, "bet_tab.ui", &host);
        auto* tabs = child<QTabWidget>(root, "tabCustomerType");
        QCOMPARE(tabs->currentIndex(), 0);
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->tabText(0), QStringLiteral("买家"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("上家"));
        QVERIFY(tabs->documentMode());
        QVERIFY(tabs->widget(0)->children().isEmpty());
        QCOMPARE(tabs->maximumHeight(), 32);
        QVERIFY(!child<QPushButton>(root, "btnUndoBet")->isEnabled());
        QVERIFY(child<QPushButton>(root, "btnSubmit")->isEnabled());
        QCOMPARE(child<QLabel>(root, "labelCustomerBadge")->text(), QString());
        QCOMPARE(child<QLabel>(root, "labelParseError")->text(), QString());
        QCOMPARE(child<QLabel>(root, "labelTotal")->text(), QStringLiteral("合计：0段/0注 ￥0.00"));
        QCOMPARE(child<QLabel>(root, "labelRecentHint")->text(), QStringLiteral("(当天·最近20条)"));
        auto* content = child<QTextEdit>(root, "contentText");
        QVERIFY(content->toPlainText().isEmpty());
        QCOMPARE(content->placeholderText(),
                 QStringLiteral("请输入下单内容...可直接复制粘贴微信聊天页面内容，支持多段下单内容"));
        auto* preview = child<QTextEdit>(root, "previewText");
        QVERIFY(preview->toPlainText().isEmpty());
        QVERIFY(preview->isReadOnly());
        QCOMPARE(preview->placeholderText(), QStringLiteral("输入下单内容后将显示解析明细"));
        QTest::keyClicks(preview, "abc");
        QVERIFY(preview->toPlainText().isEmpty());
        auto* chk = child<QCheckBox>(root, "chkExternalDblPaste");
        QVERIFY(!chk->isChecked());
        QCOMPARE(chk->text(), QStringLiteral("监听双击"));
        QVERIFY(chk->toolTip().startsWith(QStringLiteral("勾选后，仅在「下单」页生效")));
        auto* table = child<QTableWidget>(root, "tableRecentBets");
        QCOMPARE(table->columnCount(), 7);
        QCOMPARE(table->rowCount(), 0);
        QVERIFY(table->verticalHeader()->isHidden());
        const QStringList headers{"#", "买家/上家", "彩票类型", "下单内容", "总金额", "时间", "操作"};
        for (int c = 0; c < 7; ++c) QCOMPARE(table->horizontalHeaderItem(c)->text(), headers[c]);
        QCOMPARE(table->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        const struct {
            const char* name;
            QString text;
        } buttons[] = {{"btnNewCustomer", "新建"}, {"btnQuickSelect", "快捷选择"}, {"btnRiskMonitor", "风险监控"},
                       {"btnUndoBet", "撤销下单"}, {"btnSubmit", "提交下单"},    {"btnPaste", "粘贴"},
                       {"btnClear", "清空"},       {"btnRefreshRecent", "刷新"}};
        for (const auto& b : buttons) QCOMPARE(child<QPushButton>(root, b.name)->text(), b.text);
        QCOMPARE(child<QLabel>(root, "labelContentTitle")->font().pointSize(), 11);
        QVERIFY(child<QLabel>(root, "labelContentTitle")->font().bold());
        QVERIFY(child<QLabel>(root, "labelRecentTitle")->font().bold());
        QCOMPARE(child<QLabel>(root, "labelRecentTitle")->font().pointSize(), QApplication::font().pointSize());
    }

    void bet_tab_table_is_read_only_with_row_selection_data() { add_mode_rows(); }
    void bet_tab_table_is_read_only_with_row_selection() {
        QFETCH(QString, mode);
        std::unique_ptr<QWidget> root(build(mode, "bet_tab.ui"));
        auto* table = child<QTableWidget>(root.get(), "tableRecentBets");
        table->setRowCount(2);
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 7; ++c) table->setItem(r, c, new QTableWidgetItem(QStringLiteral("r%1c%2").arg(r).arg(c)));
        table->setMinimumHeight(200);
        root->resize(1400, 800);
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
        const QRect cell = table->visualRect(table->model()->index(1, 3));
        QVERIFY(cell.isValid());
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(table->selectedItems().size(), 7);
        QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(table->selectionModel()->selectedRows().first().row(), 1);
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::keyClicks(table, "x");
        QTest::keyClick(table, Qt::Key_F2);
        QVERIFY(table->viewport()->findChildren<QLineEdit*>().isEmpty());  // no editor was opened
        QCOMPARE(table->item(1, 3)->text(), QStringLiteral("r1c3"));
    }

    void bet_tab_panel_bounds_data() { add_mode_rows(); }
    void bet_tab_panel_bounds() {
        QFETCH(QString, mode);
        std::unique_ptr<QWidget> root(build(mode, "bet_tab.ui"));
        root->resize(1800, 800);
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
        auto* left = child<QFrame>(root.get(), "panelLeft");
        auto* right = child<QFrame>(root.get(), "panelRight");
        auto* splitter = child<QSplitter>(root.get(), "splitterMain");
        // Try to make both side panels as wide and as narrow as the splitter lets them.
        for (const QList<int>& sizes : {QList<int>{1000, 200, 600}, QList<int>{10, 1770, 10}}) {
            splitter->setSizes(sizes);
            QCoreApplication::processEvents();
            QVERIFY(left->width() <= 240);
            QVERIFY(left->width() >= 160 || left->width() == 0);  // collapsible
            QVERIFY(right->width() <= 320);
            QVERIFY(right->width() >= 240 || right->width() == 0);
        }
        QVERIFY(child<QTabWidget>(root.get(), "tabCustomerType")->height() <= 32);
    }

    void bet_tab_background_by_object_name() {
        // Rendered off screen: the host is named by the form and takes the grey.
        const QColor grey("#f0f2f5");
        for (const QString& preset : {QString(), QStringLiteral("somethingElse")}) {
            QWidget host;
            host.setObjectName(preset);
            Ui_BetTabWidget form;
            form.setupUi(&host);
            QCOMPARE(host.objectName(), preset.isEmpty() ? QStringLiteral("BetTabWidget") : preset);
            host.resize(1200, 700);
            const QImage img = host.grab().toImage();
            const QColor corner = img.pixelColor(2, 2);
            if (preset.isEmpty()) QCOMPARE(corner, grey);
            else QVERIFY(corner != grey);
        }
    }

    // Pictures of the three forms for a person to look at (under Xvfb):
    // TALLIMER_SCREENSHOT_DIR=/tmp/shots xvfb-run -a env QT_QPA_PLATFORM=xcb ./ui_tst_forms screenshots
    void screenshots() {
        const QString dir = qEnvironmentVariable("TALLIMER_SCREENSHOT_DIR");
        if (dir.isEmpty()) QSKIP("set TALLIMER_SCREENSHOT_DIR to write the pictures");
        QDir().mkpath(dir);
        for (const char* name : {"login.ui", "main_window.ui", "bet_tab.ui"}) {
            std::unique_ptr<QWidget> w(build("compiled", name));
            if (QString(name) == "bet_tab.ui") w->resize(1280, 720);
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w.get()));
            QTest::qWait(200);
            QVERIFY(w->grab().save(dir + "/" + QString(name).replace(".ui", ".png")));
        }
    }
};

QTEST_MAIN(FormsTest)
#include "tst_forms.moc"
