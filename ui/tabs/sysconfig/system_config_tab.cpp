/*
 * Builds the configuration tab and looks after its tables. The constructor sets up the scale row,
 * the inner tabs and, through _build_panels, the keyword fields and tables that the _form_ methods
 * then lay out. Table rows come in through _table_add_row or _add_prepared_row, which both end in
 * place_keyword_cell for the keyword column. A change of column width leads to
 * _sync_chip_table_row_heights, since the grey words wrap anew; for the combination table it
 * starts in eventFilter, for the other two in the header's signal. Widgets have to exist before
 * the page, handler or autosave wiring that uses them.
 */
#include "ui/rules/free_on_worker.h"
#include "ui/rules/slot_guard.h"
#include "ui/tabs/sysconfig/system_config_tab.h"

#include "app/values.h"
#include "ui/panels/app_message.h"
#include "ui/look/display_scale.h"
#include "ui/look/styles.h"
#include "ui/tabs/operators/wipe_login_password_dialog.h"
#include "ui/tabs/sysconfig/config_scroll_page.h"
#include "ui/tabs/sysconfig/dual_keyword_cell.h"
#include "ui/tabs/sysconfig/global_keywords_hint.h"
#include "ui/tabs/sysconfig/keyword_lists.h"
#include "ui/tabs/sysconfig/keyword_table.h"
#include "ui/tabs/sysconfig/row_height_refit.h"
#include "ui/widgets/keyword_chip_editor.h"

#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>

namespace system_config_tab {

// The order is also the layout: _build_zodiac_panel places the boxes by index and files hints and
// editors under these same texts.
const QStringList& zodiac_order() {
    static const QStringList order{QStringLiteral("鼠"), QStringLiteral("牛"), QStringLiteral("虎"),
                                   QStringLiteral("兔"), QStringLiteral("龙"), QStringLiteral("蛇"),
                                   QStringLiteral("马"), QStringLiteral("羊"), QStringLiteral("猴"),
                                   QStringLiteral("鸡"), QStringLiteral("狗"), QStringLiteral("猪")};
    return order;
}

const QStringList& wuxing_order() {
    static const QStringList order{QStringLiteral("金"), QStringLiteral("木"), QStringLiteral("水"),
                                   QStringLiteral("火"), QStringLiteral("土")};
    return order;
}

ComboWidths _combo_column_widths(int vw) {
    ComboWidths w{};
    w.attr = static_cast<int>(std::floor(vw * _COMBO_COL_ATTR_RATIO));
    w.logic = std::max(_COMBO_COL_LOGIC_MIN_PX, static_cast<int>(std::floor(vw * _COMBO_COL_LOGIC_RATIO)));
    w.keyword = static_cast<int>(std::floor(vw * _COMBO_COL_KEYWORD_RATIO));
    // The keyword column gives way when the three are too wide together. Were they 90, 120 and 150
    // in a viewport of 300, it would shrink to 90. The other two are never reduced, so in a very
    // narrow viewport it ends at 0 and the sum may still exceed vw.
    if (w.attr + w.logic + w.keyword > vw) w.keyword = std::max(0, vw - w.attr - w.logic);
    return w;
}

namespace {

struct Shortcut {
    const char* key;
    const char* action;
    const char* note;
};

// Text for the shortcuts page and nothing more: an entry added here gets its row by itself, since
// the page counts the array, but binds no key. The strings are UTF-8 and are read as such there.
const Shortcut kShortcuts[] = {
    {"F1 \u2013 F12", "输入岁数", "在下单内容框中快速输入「1岁 」到「12岁 」"},
    {"Ctrl + S", "提交下单", "只在「下单」页生效"},
    {"Ctrl + V", "粘贴", "光标在下单内容框时，把剪贴板内容粘贴进去"},
    {"Ctrl + C", "复制", "下单内容框中复制选中文字"},
    {"Ctrl + X", "剪切", "下单内容框中剪切选中文字"},
    {"Ctrl + A", "全选", "选中下单内容框里的全部文字"},
    {"Ctrl + Z", "撤销", "撤销下单内容框里刚才的修改"},
    {"Ctrl + Y", "重做", "恢复刚才撤销的修改"},
    {"Ctrl + F", "查找", "打开下单内容的查找条"},
    {"Ctrl + H", "替换", "打开下单内容的替换条"},
    {"Esc", "关闭浮层", "关掉最上面的一个浮层，例如查找替换条和各类弹窗"},
};

// Nothing leaves a slot: a failure is reported on the error stream.
template <class F>
void guarded(const char* where, F&& f) {
    slot_guard::run("system configuration", where, std::forward<F>(f));
}

// Has no parent yet; the form that adds the table to its layout settles the ownership. The number
// of headers sets the number of columns, and rows are added later.
QTableWidget* new_table(const QStringList& headers) {
    auto* t = new _KeywordTable(0, static_cast<int>(headers.size()));
    t->setHorizontalHeaderLabels(headers);
    t->setFont(styles::ui_font(10));
    t->setMinimumHeight(360);
    return t;
}

}  // namespace

SystemConfigTab::SystemConfigTab(main_tabs::StatusFn set_status, main_tabs::BetTabApi* bet_tab,
                                 bool show_wipe_login_button)
    : main_tabs::SystemConfigTabBase(nullptr),
      _set_status(std::move(set_status)),
      _bet_tab(bet_tab),
      _show_wipe_login_button(show_wipe_login_button),
      _service(std::make_shared<SystemConfigService>()) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 8, 8, 8);
    _build_ui_scale_row(root);
    _inner = new QTabWidget;
    // Connected before the first page is added: that first currentChanged
    // comes before anything is loaded and does nothing.
    connect(_inner, &QTabWidget::currentChanged, this,
            [this](int index) { guarded("inner page", [&] { _on_inner_tab_changed(index); }); });
    root->addWidget(_inner, 1);
    _pages.clear();
    // The zodiac page is put into _inner inside this call, the scroll pages only in the loop after
    // it. It therefore stands first among the tabs, followed by the pages in the order of _pages
    // and the shortcuts page last.
    _build_panels();
    for (_ConfigScrollPage* page : _pages) _inner->addTab(page, page->_title);
    _inner->addTab(_build_shortcuts_page(), QStringLiteral("快捷键查看"));
}

SystemConfigTab::~SystemConfigTab() = default;

// ---- the wipe-login password ---------------------------------------------------

void SystemConfigTab::_open_wipe_login_password() {
    // Made once, over the main window; its reports become this tab's signals.
    auto* dialog = qobject_cast<WipeLoginPasswordDialog*>(_wipe_login_dialog);
    if (!dialog) {
        dialog = new WipeLoginPasswordDialog(
            window(), [this] { _on_wipe_login_password_saved(); }, [this] { _on_wipe_login_password_cleared(); },
            [this] { _on_wipe_login_password_reset_abandoned(); });
        _wipe_login_dialog = dialog;
    }
    dialog->open_dialog();
}

// The status function may be empty and is tested before each use; the signal goes out either way.
void SystemConfigTab::_on_wipe_login_password_saved() {
    if (_set_status) _set_status(QStringLiteral("清空登录密码已保存"));
    emit wipe_login_password_ready();
}

void SystemConfigTab::_on_wipe_login_password_cleared() {
    if (_set_status) _set_status(QStringLiteral("清空登录密码已清除，请重新设置"));
    emit wipe_login_password_cleared();
}

// Nothing was stored or removed here, so only the signal is sent, without a status text.
void SystemConfigTab::_on_wipe_login_password_reset_abandoned() { emit wipe_login_password_reset_abandoned(); }

// ---- top row and shortcuts ---------------------------------------------------

void SystemConfigTab::_build_ui_scale_row(QVBoxLayout* root) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    if (_show_wipe_login_button) {
        _wipe_login_button = new QPushButton(QStringLiteral("设置清空登录密码"));
        styles::ButtonOptions o;
        o.padding = QStringLiteral("4px 10px");
        o.bold = true;
        styles::style_button(_wipe_login_button, QStringLiteral("danger"), o);
        connect(_wipe_login_button, &QPushButton::clicked, this, [this] { _open_wipe_login_password(); });
        row->addWidget(_wipe_login_button);
    }
    auto* label = new QLabel(QStringLiteral("界面比例"));
    label->setStyleSheet(QStringLiteral("font-weight: 600;"));
    _scale_combo = new QComboBox;
    _scale_combo->setMinimumWidth(140);
    for (const auto& choice : display_scale::SCALE_CHOICES) _scale_combo->addItem(choice.label, choice.value);
    {
        // The stored mode is selected with signals blocked, and the handler is connected only at
        // the end of the method: showing the current choice does not store it again. A mode
        // missing from the list selects the first entry.
        const QSignalBlocker block(_scale_combo);
        const int idx = _scale_combo->findData(display_scale::scale_mode());
        _scale_combo->setCurrentIndex(idx >= 0 ? idx : 0);
    }
    auto* hint = new QLabel(QStringLiteral("更改后重新启动客户端生效。"));
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #6b7280;"));
    row->addWidget(label);
    row->addWidget(_scale_combo);
    row->addWidget(hint, 1);
    root->addLayout(row);
    QComboBox* selector = _scale_combo;
    connect(selector, &QComboBox::currentIndexChanged, this, [this, selector](int) { _on_scale_changed(selector); });
}

void SystemConfigTab::_on_scale_changed(QComboBox* selector) {
    QString mode = selector->currentData().toString();
    // An entry without a value counts as the automatic scale.
    if (mode.isEmpty()) mode = display_scale::SCALE_AUTO;
    try {
        display_scale::set_scale_mode(mode);
    } catch (const std::exception& e) {
        // A full or read-only disk: say so instead of claiming a stored scale.
        if (_set_status) _set_status(QString::fromUtf8(e.what()));
        return;
    }
    if (_set_status) _set_status(QStringLiteral("界面比例已保存，重新启动客户端后生效"));
}

// A plain QTableWidget will do, as no keyword cells stand in it. It is for reading only: editing,
// selection and focus are all switched off.
QWidget* SystemConfigTab::_build_shortcuts_page() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    const int rows = static_cast<int>(std::size(kShortcuts));
    auto* table = new QTableWidget(rows, 3);
    _shortcuts_table = table;
    table->setHorizontalHeaderLabels({QStringLiteral("快捷键"), QStringLiteral("作用"), QStringLiteral("说明")});
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    table->setWordWrap(true);
    table->setShowGrid(false);
    table->setAlternatingRowColors(true);
    table->setStyleSheet(QStringLiteral(
        "QTableWidget { background: #ffffff; border: 1px solid #e5e7eb; border-radius: 4px; }"
        "QTableWidget::item { padding: 6px 8px; color: #111827; }"
        "QHeaderView::section {  background: #f9fafb; color: #374151; border: none;  border-bottom: 1px solid "
        "#e5e7eb; padding: 6px 8px; font-weight: 600;}"));
    QFont key_font = styles::ui_font(10);
    key_font.setBold(true);
    for (int r = 0; r < rows; ++r) {
        auto* key = new QTableWidgetItem(QString::fromUtf8(kShortcuts[r].key));
        key->setFont(key_font);
        table->setItem(r, 0, key);
        table->setItem(r, 1, new QTableWidgetItem(QString::fromUtf8(kShortcuts[r].action)));
        table->setItem(r, 2, new QTableWidgetItem(QString::fromUtf8(kShortcuts[r].note)));
    }
    auto* h = table->horizontalHeader();
    // The first two columns fit their text and the third takes the rest and wraps, so the row
    // heights have to follow the contents as well.
    h->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    h->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    h->setSectionResizeMode(2, QHeaderView::Stretch);
    h->setStretchLastSection(true);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(table, 1);
    return page;
}

// ---- pages -----------------------------------------------------------------------

void SystemConfigTab::_build_panels() {
    // Makes a page and queues it in _pages; the constructor turns the queue into tabs. The form is
    // handed over as a callback working on member widgets, which is why each group of fields below
    // is created before its page. save_type is also the key _panel_key_for_widget gives back.
    auto page = [this](const char* save_type, const char* title, void (SystemConfigTab::*form)(QVBoxLayout*)) {
        _pages.append(new _ConfigScrollPage(this, QString::fromUtf8(save_type), QString::fromUtf8(title),
                                            [this, form](QVBoxLayout* l) { (this->*form)(l); }));
    };
    _lt_hk = _keyword_field();
    _lt_mo = _keyword_field();
    _lt_combo = _keyword_field();
    _lt_hk_hint = new _GlobalKeywordsHint;
    _lt_mo_hint = new _GlobalKeywordsHint;
    _lt_combo_hint = new _GlobalKeywordsHint;
    page("lottery_types", "彩票类型", &SystemConfigTab::_form_lottery_types);

    _amt_sep = _keyword_field();
    _amt_suf = _keyword_field();
    _amt_sep_hint = new _GlobalKeywordsHint;
    _amt_suf_hint = new _GlobalKeywordsHint;
    page("amount_config", "金额识别", &SystemConfigTab::_form_amount);

    // The one field that preserves spaces, because a single space may itself be a separator here.
    // The two arguments before the flag repeat the defaults just to reach it.
    _num_sep = _keyword_field(QStringLiteral("输入后按回车键添加"), true, true);
    _num_sep->setToolTip(QStringLiteral("分隔符可为单独空格"));
    _num_sep_hint = new _GlobalKeywordsHint;
    page("number_separators", "号码分隔符", &SystemConfigTab::_form_separators);

    _ig_buyer = _keyword_field();
    _ig_content = _keyword_field();
    _ig_filter = _keyword_field();
    _ig_error = _keyword_field();
    _ig_excl = _keyword_field();
    _ig_buyer_hint = new _GlobalKeywordsHint;
    _ig_content_hint = new _GlobalKeywordsHint;
    _ig_filter_hint = new _GlobalKeywordsHint;
    _ig_error_hint = new _GlobalKeywordsHint;
    _ig_excl_hint = new _GlobalKeywordsHint;
    page("ignore_keywords", "特别关键字", &SystemConfigTab::_form_ignore);

    // Not a _ConfigScrollPage and not in _pages: the panel builds its own scroll area, and
    // _panel_key_for_widget has a case of its own for it.
    _zodiac_page = new QWidget;
    _build_zodiac_panel();
    _inner->addTab(_zodiac_page, QStringLiteral("生肖配置"));

    _attr_table = _new_attr_table();
    page("attributes_config", "号码属性", &SystemConfigTab::_form_attributes);
    _bet_table = _new_bet_table();
    page("bet_types", "下单类型", &SystemConfigTab::_form_bet_types);
    _combo_table = _new_combo_table();
    // Only this table can have rows its user may not select, so only its selection is watched.
    connect(_combo_table, &QTableWidget::itemSelectionChanged, this, [this] { _on_combo_item_selection_changed(); });
    // The viewport is watched rather than the table, because its width also changes when a
    // vertical scroll bar comes or goes. The three columns have fixed widths and are computed from
    // it in eventFilter.
    _combo_table->viewport()->installEventFilter(this);
    page("combo_attributes_config", "组合属性", &SystemConfigTab::_form_combo);

    // Row heights follow the keyword column's width, measured once the
    // header has settled, not inside its signal.
    // One re-fit however many sections moved (a resize moves the stretched one too).
    auto refit_after_resize = [this](QTableWidget* table, int chip_column) {
        // The table may be gone by the time the signal or the timer runs, so both test this
        // pointer before using it.
        QPointer<QTableWidget> t(table);
        connect(table->horizontalHeader(), &QHeaderView::sectionResized, this, [this, t, chip_column] {
            if (!t || t->property("_refit_pending").toBool()) return;
            t->setProperty("_refit_pending", true);
            QTimer::singleShot(0, this, [t, chip_column] {
                if (!t) return;
                // Cleared before the re-fit, so that a section moved during it can queue another
                // one.
                t->setProperty("_refit_pending", false);
                _sync_chip_table_row_heights(t, {chip_column});
            });
        });
    };
    // The combination table is left out on purpose of this pair: _update_combo_column_widths
    // already re-fits its rows after setting the widths.
    refit_after_resize(_attr_table, _ATTR_COL_KEYWORD);
    refit_after_resize(_bet_table, 1);
    // Comes last, when the fields and tables of all panels exist.
    _wire_autosave();
}

void SystemConfigTab::_form_lottery_types(QVBoxLayout* form) {
    _add_keyword_section(form, QStringLiteral("香港关键字"), _lt_hk,
                         QStringLiteral("用于识别香港特码的关键字，例如：香、港、巷。"), _lt_hk_hint);
    _add_keyword_section(form, QStringLiteral("澳门关键字（下注内容无类型关键字时默认澳门）"), _lt_mo,
                         QStringLiteral("用于识别澳门特码的关键字，例如：澳、门、奥。"), _lt_mo_hint);
    _add_keyword_section(form, QStringLiteral("香港+澳门组合关键字"), _lt_combo,
                         QStringLiteral("用于识别香港+澳门特码的关键字，例如：香澳、港门、香奥。"), _lt_combo_hint);
    // The stretch takes the spare height, so the sections keep their size at the top of the page.
    // The forms that end in a table have none, leaving the space to the table.
    form->addStretch(1);
}

void SystemConfigTab::_form_amount(QVBoxLayout* form) {
    _add_keyword_section(form, QStringLiteral("金额分隔符"), _amt_sep,
                         QStringLiteral("用于分隔号码和金额的关键字，例如：各数、各码、各。"), _amt_sep_hint);
    _add_keyword_section(form, QStringLiteral("金额后缀"), _amt_suf, QStringLiteral("金额的单位后缀，例如：元、块。"),
                         _amt_suf_hint);
    form->addStretch(1);
}

void SystemConfigTab::_form_separators(QVBoxLayout* form) {
    _add_keyword_section(form, QStringLiteral("号码之间分隔符"), _num_sep,
                         QStringLiteral("号码之间的分隔符，例如：空格、逗号、分号。"), _num_sep_hint);
    form->addStretch(1);
}

// The five sections stand in the order they are added. Each takes over a field and a hint made in
// _build_panels, so the form can lay them out only once.
void SystemConfigTab::_form_ignore(QVBoxLayout* form) {
    _add_keyword_section(form, QStringLiteral("买家名忽略关键字（多段下注时起作用）"), _ig_buyer,
                         QStringLiteral("注：这些关键字在多段下注识别买家姓名时会被忽略，不会识别为买家名。"),
                         _ig_buyer_hint);
    _add_keyword_section(form, QStringLiteral("下单内容忽略关键字"), _ig_content,
                         QStringLiteral("注：这些关键字及其后面的内容都会被忽略。"), _ig_content_hint);
    _add_keyword_section(form, QStringLiteral("过滤关键字"), _ig_filter,
                         QStringLiteral("注：这些关键字会被过滤掉，支持通配符，* 表示任意字符。例如：共*码、第*期；"),
                         _ig_filter_hint);
    _add_keyword_section(form, QStringLiteral("易错关键字"), _ig_error,
                         QStringLiteral("注：处理多段下注时，包含这些关键字的内容会弹窗提示。"), _ig_error_hint);
    _add_keyword_section(form, QStringLiteral("易错排除短语"), _ig_excl,
                         QStringLiteral("注：处理多段下注时，包含这些关键字的内容不会弹窗提示。"), _ig_excl_hint);
    form->addStretch(1);
}

// No stretch follows the table, so it may grow with the page from the minimum height new_table
// gives it.
void SystemConfigTab::_form_attributes(QVBoxLayout* form) {
    form->addWidget(_hint_label(QStringLiteral(
        "号码属性配置用于直接使用关键字下单，如“单各10”会自动识别单数号码。识别到“单”对应的25个号码，小计为25×10=250")));
    form->addWidget(_attr_table);
}

void SystemConfigTab::_form_bet_types(QVBoxLayout* form) {
    form->addWidget(_hint_label(QStringLiteral(
        "内容无类型关键字时默认为特码；赔率/返水请在「客户」页修改。注：每个下单类型可以设置多个关键字、系统会根据关键字自动识别下单类型。")));
    form->addWidget(_bet_table);
}

void SystemConfigTab::_form_combo(QVBoxLayout* form) {
    form->addWidget(_hint_label(QStringLiteral(
        "可点击「添加组合属性」自行新增组合（至少 2 个属性且不可与已有行重复），组合属性用于设置复合关键字，如“大单”表示大且单数的号码。"
        "配置关键字“大单，大数单”=组合属性[“大”,“单”]+AND逻辑，输入“大单各100”或“大数单各100”都能识别出13个号码")));
    auto* row = new QHBoxLayout;
    styles::ButtonOptions o;
    o.padding = QStringLiteral("4px 12px");
    auto* add = new QPushButton(QStringLiteral("添加组合属性"));
    styles::style_button(add, QStringLiteral("primary"), o);
    auto* remove = new QPushButton(QStringLiteral("删除选中自建组合"));
    styles::style_button(remove, QStringLiteral("danger"), o);
    // The object names let the two buttons be found from outside, as they are not kept in members.
    add->setObjectName(QStringLiteral("comboAddButton"));
    remove->setObjectName(QStringLiteral("comboRemoveButton"));
    // Both handlers run guarded, so an exception while rows are added or removed does not travel
    // into Qt's signal delivery.
    connect(add, &QPushButton::clicked, this, [this] { guarded("adding a combination", [&] { _on_add_combo_row(); }); });
    connect(remove, &QPushButton::clicked, this,
            [this] { guarded("removing combinations", [&] { _on_remove_combo_rows(); }); });
    row->addWidget(add);
    row->addWidget(remove);
    row->addStretch(1);
    form->addLayout(row);
    form->addWidget(_combo_table);
}

// Needs _zodiac_page to exist, as its layout is set on that widget. Everything else hangs in a
// scroll area: the year bar on top, the grid of signs, then the read-only numbers.
void SystemConfigTab::_build_zodiac_panel() {
    auto* page_layout = new QVBoxLayout(_zodiac_page);
    auto* scroll = new QScrollArea;
    // The body takes the width of the scroll area, so the sideways scroll bar can stay off and
    // long grey words wrap instead.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* bl = new QVBoxLayout(body);
    bl->setContentsMargins(3, 3, 14, 3);

    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("zodiacYearBar"));
    // The box's own border takes it off the native drawing: its step buttons
    // fall back to a plain bevel whose arrow needs room, none in the default
    // 14-pixel button. At 18 both arrows show.
    bar->setStyleSheet(QStringLiteral(
        "QWidget#zodiacYearBar { background-color: #ebebeb; border-radius: 4px; }"
        "QWidget#zodiacYearBar QLabel { background: transparent; }"
        "QWidget#zodiacYearBar QSpinBox {  background: #ffffff; border: 1px solid #c4c4c4;  border-radius: 2px; "
        "padding: 2px 6px; min-height: 22px;}"
        "QWidget#zodiacYearBar QSpinBox::up-button, QWidget#zodiacYearBar QSpinBox::down-button { width: 18px; }"));
    auto* yl = new QHBoxLayout(bar);
    yl->setContentsMargins(12, 10, 12, 10);
    yl->setSpacing(6);
    yl->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    yl->addWidget(new QLabel(QStringLiteral("彩票属性年份：")));
    _year_spin = new QSpinBox;
    _year_spin->setFont(styles::ui_font(10));
    // The spin box holds its value within this range, so a year set from outside it would be moved
    // to the nearest end.
    _year_spin->setRange(1970, 2100);
    _year_spin->setValue(2025);
    _year_spin->setFixedWidth(72);
    yl->addWidget(_year_spin);
    _year_zodiac_label = new QLabel;
    _year_zodiac_label->setTextFormat(Qt::PlainText);
    yl->addWidget(_year_zodiac_label);
    yl->addSpacing(16);
    btn_year_sync = new QPushButton(QStringLiteral("按年份生成生肖与五行并保存"));
    styles::ButtonOptions o;
    o.padding = QStringLiteral("4px 12px");
    styles::style_button(btn_year_sync, QStringLiteral("primary"), o);
    connect(btn_year_sync, &QPushButton::clicked, this, [this] { guarded("year synchronisation", [&] { _on_year_sync(); }); });
    yl->addWidget(btn_year_sync);
    bar->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    bl->addWidget(bar, 0, Qt::AlignLeft);

    // The three maps are filled together in the loop below, under the same sign, so an entry in
    // one has its partners in the others.
    _zodiac_kw_edits.clear();
    _zodiac_kw_global_hints.clear();
    _zodiac_boxes.clear();
    auto* grid = new QGridLayout;
    for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
    const QStringList& signs = zodiac_order();
    for (int i = 0; i < signs.size(); ++i) {
        const QString& sign = signs[i];
        auto* box = new QGroupBox(sign);
        box->setStyleSheet(QStringLiteral(
            "QGroupBox { font-weight: bold; border: 1px solid #e5e7eb; border-radius: 6px; margin-top: 6px; "
            "padding-top: 12px; }QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 3px; }"));
        box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(6, 2, 6, 6);
        v->setSpacing(4);
        auto* hint = new _GlobalKeywordsHint(box);
        KeywordChipEditor* ed = _keyword_field();
        // The same height as _add_keyword_section gives its editors; the grey line above is the
        // part that grows.
        ed->setFixedHeight(keyword_chip_editor::COMPACT_BOX_HEIGHT + 2);
        v->addWidget(hint, 0);
        v->addWidget(ed, 0);
        _zodiac_boxes.insert(sign, box);
        _zodiac_kw_global_hints.insert(sign, hint);
        _zodiac_kw_edits.insert(sign, ed);
        // Three boxes a row, so twelve signs make four rows: index 7 goes to row 2, column 1.
        grid->addWidget(box, i / 3, i % 3);
    }
    bl->addLayout(grid);

    auto* wx = new QGroupBox(QStringLiteral("五行号码（只读，由年份同步生成）"));
    auto* fl = new QFormLayout(wx);
    _wuxing_labels.clear();
    for (const QString& el : wuxing_order()) {
        // Starts out empty and is filed under its element, so the numbers can be put in later
        // without building the form again.
        auto* label = new QLabel;
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        _wuxing_labels.insert(el, label);
        fl->addRow(el, label);
    }
    bl->addWidget(wx);
    scroll->setWidget(body);
    page_layout->addWidget(scroll, 1);
}

// ---- tables ----------------------------------------------------------------------

QTableWidget* SystemConfigTab::_new_attr_table() {
    auto* t = new_table({QStringLiteral("属性名"), QStringLiteral("分类"), QStringLiteral("识别关键字")});
    // The stretched keyword column changes width with the table. That raises the header's
    // sectionResized, to which _build_panels ties the re-fit of the rows.
    t->horizontalHeader()->setSectionResizeMode(_ATTR_COL_KEYWORD, QHeaderView::Stretch);
    return t;
}

QTableWidget* SystemConfigTab::_new_bet_table() {
    auto* t = new_table({QStringLiteral("类型名"), QStringLiteral("识别关键字")});
    t->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    return t;
}

QTableWidget* SystemConfigTab::_new_combo_table() {
    auto* t = new_table({QStringLiteral("属性"), QStringLiteral("逻辑"), QStringLiteral("识别关键字")});
    // Whole rows are selected, as removing works on combinations and not on single cells.
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->verticalHeader()->setVisible(false);
    auto* h = t->horizontalHeader();
    // Qt must not size these columns, nor stretch the last one: their widths come from
    // _combo_column_widths alone.
    for (int c = 0; c < 3; ++c) h->setSectionResizeMode(c, QHeaderView::Fixed);
    h->setStretchLastSection(false);
    return t;
}

void SystemConfigTab::_update_combo_column_widths() {
    if (!_combo_table) return;
    const int vw = _combo_table->viewport()->width();
    // Before the table is laid out there may be no width; the next resize of the viewport comes
    // back here.
    if (vw <= 0) return;
    const ComboWidths w = _combo_column_widths(vw);
    _combo_table->setColumnWidth(_COMBO_COL_ATTR, w.attr);
    _combo_table->setColumnWidth(_COMBO_COL_LOGIC, w.logic);
    _combo_table->setColumnWidth(_COMBO_COL_KEYWORD, w.keyword);
    // Once, after all three widths stand, so the grey words are measured at the final width of
    // their column.
    _sync_chip_table_row_heights(_combo_table, {_COMBO_COL_KEYWORD});
}

// Rows in view are measured before this returns, the others over later turns of the event loop.
// Calling it again while a pass runs starts that pass over, so frequent calls do not pile up.
void SystemConfigTab::_sync_chip_table_row_heights(QTableWidget* table, const std::set<int>& chip_columns) {
    _RowHeightRefit::start(table, chip_columns);
}

// Read from a property on the widget in the attribute column. A row without such a widget counts
// as not owned, while a widget lacking the property counts as owned, because a missing property
// reads as false.
bool SystemConfigTab::_combo_row_is_tenant_owned(QTableWidget* table, int row) {
    QWidget* w = table ? table->cellWidget(row, _COMBO_COL_ATTR) : nullptr;
    return w && !w->property("_combo_structure_readonly").toBool();
}

void SystemConfigTab::_on_combo_item_selection_changed() {
    if (!_combo_table) return;
    bool deselected = false;
    {
        // Deselecting an item changes the selection again; with the table's signals blocked this
        // slot is not entered a second time. selectedItems gives a list of its own, so it holds
        // still while items drop out of the selection.
        const QSignalBlocker block(_combo_table);
        for (QTableWidgetItem* item : _combo_table->selectedItems()) {
            if (_combo_row_is_tenant_owned(_combo_table, item->row())) continue;
            item->setSelected(false);
            deselected = true;
        }
    }
    // One message however many items were dropped, and none when the selection was fine.
    if (deselected && _set_status) _set_status(QStringLiteral("默认组合不可选中"));
}

namespace {

// A keyword cell into (r, c), its words from prepared lists; the row takes
// its height on the next turn, once the cell is laid out.
void place_keyword_cell(QTableWidget* table, int r, int c, const PreparedField& lists) {
    // setCellWidget hands the cell over to the table, which deletes it along with its row. The
    // position is noted before that, so the cell can already be told where it stands when it is
    // put in.
    auto* cell = new _DualKeywordCell(table);
    cell->set_prepared(lists);
    cell->_note_cell(r, c);
    table->setCellWidget(r, c, cell);
    QPointer<_DualKeywordCell> guard(cell);
    // Bound to the cell as its context: if the row is removed within the same turn, the call is
    // dropped with it.
    QTimer::singleShot(0, cell, [guard] {
        if (guard) guard->_sync_table_row_height();
    });
}

QTableWidgetItem* text_item(const QString& text, bool readonly) {
    auto* item = new QTableWidgetItem(text);
    // Only editing is taken away; the item can still be selected, which the row selection relies
    // on.
    if (readonly) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

}  // namespace

int SystemConfigTab::_table_add_row(QTableWidget* table, const Json& cells, const std::set<int>& chip_columns,
                                    const std::set<int>& readonly_columns, int row) {
    // A row inside the table is filled in place, any other value appends. With 5 rows, 4 fills the
    // last one, while -1, 5 and 9 all add a new row at index 5. The caller learns the row used
    // from the return value.
    const bool given = row >= 0 && row < table->rowCount();
    const int r = given ? row : table->rowCount();
    if (!given) table->insertRow(r);
    // Without a list of cells the row stays as it is, which means empty if it was just inserted.
    if (!cells.is_array()) return r;
    int c = 0;
    for (const Json& value : cells) {
        if (chip_columns.count(c)) {
            // The conditional makes a Json of its own in both cases, and the reference keeps it
            // alive to the end of the block. A missing key or a value that is no object gives
            // null, turned into an empty list below.
            const Json& global = value.is_object() && value.contains("global") ? value.at("global") : Json();
            const Json& tenant = value.is_object() && value.contains("tenant") ? value.at("tenant") : Json();
            place_keyword_cell(table, r, c,
                               _prepare_field(tenant.is_null() ? Json::array() : tenant,
                                              global.is_null() ? Json::array() : global, false));
        } else {
            // Text goes in unchanged, null as an empty cell, and numbers and other values in their
            // text form.
            table->setItem(r, c,
                           text_item(value.is_string() ? values::q(value.get_ref<const std::string&>())
                                                       : (value.is_null() ? QString() : values::qtext_form(value)),
                                     readonly_columns.count(c) > 0));
        }
        ++c;
    }
    return r;
}

int SystemConfigTab::_add_prepared_row(QTableWidget* table, const PreparedRow& prepared, int chip_column,
                                       const std::set<int>& readonly_columns, int row) {
    const bool given = row >= 0 && row < table->rowCount();
    const int r = given ? row : table->rowCount();
    if (!given) table->insertRow(r);
    // Counts the texts apart from the columns, so a keyword column in the middle uses up none of
    // them.
    int text = 0;
    // Runs one past the number of texts, to make room for the keyword cell. Two texts with
    // chip_column 2 fill columns 0 and 1 with text and column 2 with the chips; a chip_column
    // beyond the number of texts would never be reached.
    for (int c = 0; c <= static_cast<int>(prepared.texts.size()); ++c) {
        // The prepared rows go to a worker once filled (free_on_worker): the
        // text cells keep texts of their own.
        if (c == chip_column)
            place_keyword_cell(table, r, c, prepared.keywords);
        else if (text < prepared.texts.size())
            table->setItem(r, c,
                           text_item(free_on_worker::own_copy(prepared.texts.at(text++)), readonly_columns.count(c) > 0));
    }
    return r;
}

// Null without a table, for an empty cell and for a widget of another kind, so callers have to
// test the result.
KeywordChipEditor* SystemConfigTab::_table_chip(QTableWidget* table, int row, int col) {
    auto* cell = table ? qobject_cast<_DualKeywordCell*>(table->cellWidget(row, col)) : nullptr;
    return cell ? cell->tenant_editor() : nullptr;
}

// Takes a table that exists, unlike _table_chip. The row is selected first and then centred, which
// brings it into view for the placement of its cell widgets.
void SystemConfigTab::_scroll_table_to_row(QTableWidget* table, int row) {
    table->selectRow(row);
    table->setFocus();
    table->scrollTo(table->model()->index(row, 0), QAbstractItemView::PositionAtCenter);
}

QString SystemConfigTab::_panel_key_for_widget(const QWidget* widget) const {
    if (!widget) return {};
    // Compared by address, as the zodiac page carries no save_type. A null widget or a page
    // without a key, such as the shortcuts, gives an empty text.
    if (widget == _zodiac_page) return QStringLiteral("zodiac");
    for (const _ConfigScrollPage* page : _pages)
        if (page == widget) return page->save_type;
    return {};
}

// The three belong together: no panel counts as applied, a token value kept from earlier no longer
// matches, and the applying flag is free again.
void SystemConfigTab::_invalidate_applied_panels() {
    _applied_panels.clear();
    ++_apply_token;
    _applying = false;
}

bool SystemConfigTab::eventFilter(QObject* obj, QEvent* event) {
    try {
        // Both tests are needed, since a filter sees every event of the objects it is installed
        // on, and the base class may have its own use for others.
        if (_combo_table && obj == _combo_table->viewport() && event->type() == QEvent::Resize)
            _update_combo_column_widths();
    } catch (const std::exception& e) {
        qWarning("system configuration: column widths: %s", e.what());
    }
    // Resize events are passed on as well; the filter only reads them, and the viewport still has
    // to handle its new size.
    return main_tabs::SystemConfigTabBase::eventFilter(obj, event);
}

}  // namespace system_config_tab
