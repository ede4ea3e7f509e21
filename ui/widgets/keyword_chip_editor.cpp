#include "ui/widgets/keyword_chip_editor.h"

#include "app/values.h"
#include "services/unicode_text.h"
#include "ui/styles.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetItem>
#include <algorithm>

namespace keyword_chip_editor {

const QString _CHIP_STYLE = QStringLiteral(
    "QFrame#keywordChipItem {"
    "border: 1px solid #13a125;"
    "background: #daf2e8;"
    "border-radius: 6px;"
    "}"
    "QFrame#keywordChipItem[chipReadonly=\"true\"] {"
    "border: 1px solid #9ca3af;"
    "background: #f3f4f6;"
    "}"
    "QLabel#keywordChipLabel {"
    "color: #034820;"
    "background: transparent;"
    "border: none;"
    "padding: 2px 4px;"
    "}"
    "QPushButton#keywordChipRemove {"
    "border: none;"
    "background: transparent;"
    "color: #034820;"
    "font-weight: bold;"
    "padding: 0 4px 2px 0;"
    "min-width: 18px;"
    "}"
    "QPushButton#keywordChipRemove:hover {"
    "color: #b91c1c;"
    "}");

const QString _BOX_STYLE = QStringLiteral(
    "QFrame#keywordChipBox {"
    "border: 1px solid #d1d5db;"
    "border-radius: 6px;"
    "background: #ffffff;"
    "}"
    "QScrollArea#keywordChipScroll {"
    "border: none;"
    "background: transparent;"
    "}"
    "QLineEdit#keywordChipInput {"
    "border: none;"
    "background: transparent;"
    "padding: 4px 4px;"
    "min-width: 64px;"
    "}");

QFont _ui_font() { return styles::ui_font(10); }
QFont _compact_font() { return styles::ui_font(9); }
QFont _chip_remove_font() { return styles::ui_font(10); }

QString _trim(const QString& text) { return unicode_text::trim(text); }

ScrollSnapshot _snapshot_ancestor_scroll(QWidget* widget) {
    ScrollSnapshot out;
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w)) out.emplace_back(area, area->verticalScrollBar()->value());
    return out;
}

void _restore_ancestor_scroll(const ScrollSnapshot& snaps) {
    for (const auto& [area, value] : snaps) {
        if (!area) continue;  // gone since the snapshot
        QScrollBar* bar = area->verticalScrollBar();
        bar->setValue(std::min(value, bar->maximum()));
    }
}

std::pair<QTableWidget*, int> _table_row_for_widget(QWidget* widget) {
    QTableWidget* table = nullptr;
    for (QWidget* w = widget; w && !table; w = w->parentWidget()) table = qobject_cast<QTableWidget*>(w);
    if (!table) return {nullptr, -1};
    for (int r = 0; r < table->rowCount(); ++r)
        for (int c = 0; c < table->columnCount(); ++c) {
            QWidget* cell = table->cellWidget(r, c);
            if (!cell) continue;
            for (QWidget* w = widget; w; w = w->parentWidget())
                if (w == cell) return {table, r};
        }
    return {table, -1};
}

void _restore_scroll_after_chip_change(QWidget* widget, const ScrollSnapshot& snaps) {
    _restore_ancestor_scroll(snaps);
    if (!widget) return;
    const auto [table, row] = _table_row_for_widget(widget);
    if (table && row >= 0) table->scrollTo(table->model()->index(row, 0), QAbstractItemView::EnsureVisible);
}

namespace {

void keep(QStringList& out, const QString& text, bool preserve_spaces) {
    if (preserve_spaces) {
        if (!text.isEmpty()) out.append(text);
        return;
    }
    const QString t = _trim(text);
    if (!t.isEmpty()) out.append(t);
}

QString scalar_text(const Json& v) {
    if (v.is_string()) return values::q(v.get<std::string>());
    return values::qtext_form(v);
}

void walk(QStringList& out, const Json& v, bool preserve_spaces) {
    if (v.is_null()) return;
    if (!v.is_array() && !v.is_object()) {
        keep(out, scalar_text(v), preserve_spaces);
        return;
    }
    const auto take_element = [&](const Json& e, bool from_map) {
        if (e.is_null()) return;
        if (e.is_array()) {
            walk(out, e, preserve_spaces);
        } else if (e.is_object() && !from_map) {
            walk(out, e, preserve_spaces);
        } else {
            keep(out, scalar_text(e), preserve_spaces);  // a map inside a map: its text form
        }
    };
    if (v.is_array()) {
        for (const Json& e : v) take_element(e, false);
    } else {
        for (const auto& [key, e] : v.items()) take_element(e, true);
    }
}

}  // namespace

QStringList _flatten_keywords(const Json& items, bool preserve_spaces) {
    QStringList out;
    walk(out, items, preserve_spaces);
    return out;
}

// ---- chip flow layout -------------------------------------------------------

FlowLayout::FlowLayout(QWidget* parent, int margin, int h_spacing, int v_spacing)
    : ItemListLayout(parent, margin, h_spacing, v_spacing) {}

void FlowLayout::addWidget(QWidget* widget) {
    addChildWidget(widget);
    addItem(new QWidgetItem(widget));
}

int FlowLayout::heightForWidth(int width) const {
    return _do_layout(QRect(0, 0, std::max(width, 60), 0), true);
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : _items) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

int FlowLayout::_do_layout(const QRect& rect, bool test_only) const {
    const QMargins m = contentsMargins();
    const QRect eff = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = eff.x();
    int y = eff.y();
    int row_h = 0;
    for (QLayoutItem* item : _items) {
        if (!item->widget()) continue;
        const QSize hint = item->sizeHint();
        int next_x = x + hint.width() + _h_spacing;
        if (next_x - _h_spacing > eff.right() && row_h > 0) {
            x = eff.x();
            y = y + row_h + _v_spacing;
            next_x = x + hint.width() + _h_spacing;
            row_h = 0;
        }
        if (!test_only) item->setGeometry(QRect(QPoint(x, y), hint));
        x = next_x;
        row_h = std::max(row_h, hint.height());
    }
    return y + row_h - rect.y() + m.bottom();
}

// ---- chip -------------------------------------------------------------------

_Chip::_Chip(const QString& text, bool compact, std::function<void()> on_remove, bool readonly)
    : QFrame(nullptr), _on_remove(std::move(on_remove)) {
    setObjectName(QStringLiteral("keywordChipItem"));
    if (readonly) setProperty("chipReadonly", QStringLiteral("true"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(compact ? 4 : 6, 2, 2, 2);
    layout->setSpacing(2);
    _label = new QLabel(text, this);
    _label->setObjectName(QStringLiteral("keywordChipLabel"));
    _label->setFont(compact ? _compact_font() : _ui_font());
    layout->addWidget(_label);
    if (!readonly) {
        _remove_btn = new QPushButton(QStringLiteral("×"), this);
        _remove_btn->setObjectName(QStringLiteral("keywordChipRemove"));
        _remove_btn->setFont(_chip_remove_font());
        _remove_btn->setCursor(Qt::PointingHandCursor);
        _remove_btn->setFlat(true);
        connect(_remove_btn, &QPushButton::clicked, this, [this] {
            if (_on_remove) _on_remove();
        });
        layout->addWidget(_remove_btn);
    }
    setStyleSheet(_CHIP_STYLE);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

}  // namespace keyword_chip_editor

// ---- editor -------------------------------------------------------------------

using namespace keyword_chip_editor;

namespace {

// Restores a flag on every way out of a scope.
struct FlagGuard {
    bool& flag;
    bool saved;
    FlagGuard(bool& f, bool value) : flag(f), saved(f) { flag = value; }
    ~FlagGuard() { flag = false; }
};

struct UpdatesGuard {
    QWidget* w;
    explicit UpdatesGuard(QWidget* widget) : w(widget) { w->setUpdatesEnabled(false); }
    ~UpdatesGuard() { w->setUpdatesEnabled(true); }
};

}  // namespace

KeywordChipEditor::KeywordChipEditor(QWidget* parent, const Options& options)
    : QWidget(parent), _compact(options.compact), _preserve_spaces(options.preserve_spaces) {
    setFont(_ui_font());

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    _box = new QFrame(this);
    _box->setObjectName(QStringLiteral("keywordChipBox"));
    _box->setStyleSheet(_BOX_STYLE);

    _input = new QLineEdit();
    _input->setObjectName(QStringLiteral("keywordChipInput"));
    _input->setFont(_ui_font());
    _input->setPlaceholderText(options.placeholder);

    _input_inline = new QWidget();
    auto* inline_layout = new QHBoxLayout(_input_inline);
    inline_layout->setContentsMargins(0, 0, 0, 0);
    inline_layout->setSpacing(6);
    inline_layout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _input->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    inline_layout->addWidget(_input, 0);

    _dup_hint = new QLabel(QString());
    _dup_hint->setFont(_compact_font());
    _dup_hint->setStyleSheet(QStringLiteral("color: #dc2626;"));
    _dup_hint->hide();
    _dup_hint->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    inline_layout->addWidget(_dup_hint, 0);

    _input_row = new QWidget();
    auto* row_layout = new QHBoxLayout(_input_row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    row_layout->setSpacing(0);
    row_layout->addWidget(_input_inline, 0);
    row_layout->addStretch(1);

    connect(_input, &QLineEdit::returnPressed, this, &KeywordChipEditor::_on_enter);
    connect(_input, &QLineEdit::textChanged, this, &KeywordChipEditor::_on_input_text_changed);
    _sync_input_width();

    auto* box_layout = new QVBoxLayout(_box);
    box_layout->setContentsMargins(0, 0, 0, 0);

    if (_compact) {
        _scroll = new QScrollArea(_box);
        _scroll->setObjectName(QStringLiteral("keywordChipScroll"));
        _scroll->setWidgetResizable(true);
        _scroll->setFrameShape(QFrame::NoFrame);
        _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        _scroll->setFixedHeight(COMPACT_BOX_HEIGHT);
        _compact_body = new QWidget();
        _compact_rows = new QVBoxLayout(_compact_body);
        _compact_rows->setContentsMargins(3, 3, 14, 3);
        _compact_rows->setSpacing(4);
        _scroll->setWidget(_compact_body);
        box_layout->addWidget(_scroll);
        // Out of any layout until the first build; kept hidden so that it
        // does not stand over the rows meanwhile.
        _input_row->setParent(_compact_body);
        _input_row->hide();
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        _box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(COMPACT_BOX_HEIGHT + 2);
    } else {
        _flow_host = new QWidget(_box);
        _flow = new keyword_chip_editor::FlowLayout(_flow_host, 4);
        _flow->addWidget(_input_row);
        box_layout->addWidget(_flow_host);
        setMinimumHeight(options.min_height && *options.min_height != 0 ? *options.min_height : 120);
    }
    root->addWidget(_box, 1);
}

// ---- input ------------------------------------------------------------------

int KeywordChipEditor::_effective_width() const {
    if (_compact && _scroll && _scroll->viewport()->width() > 20) return _scroll->viewport()->width() - 6;
    if (_box && _box->width() > 20) return _box->width() - 6;
    if (width() > 20) return width() - 6;
    if (QWidget* p = parentWidget(); p && p->width() > 20) return std::max(p->width() - 16, 120);
    return _DEFAULT_LAYOUT_WIDTH;
}

void KeywordChipEditor::_notify_changed() {
    if (!_suppress_changed) emit changed();
}

void KeywordChipEditor::_sync_input_width() {
    QString text = _input->text();
    if (text.isEmpty()) text = _input->placeholderText();
    if (text.isEmpty()) text = QStringLiteral(" ");
    const int w = QFontMetrics(_input->font()).horizontalAdvance(text) + 32;
    _input->setFixedWidth(std::clamp(w, 52, 180));
}

std::optional<QString> KeywordChipEditor::_normalize_input(const QString& raw) const {
    if (_preserve_spaces) {
        if (raw.isEmpty()) return std::nullopt;
        return raw;
    }
    const QString t = _trim(raw);
    if (t.isEmpty()) return std::nullopt;
    return t;
}

namespace {
bool contains_keyword(const QStringList& list, const QString& val, bool preserve_spaces) {
    if (preserve_spaces) return list.contains(val);
    const QString v = _trim(val);
    return std::any_of(list.begin(), list.end(), [&](const QString& k) { return _trim(k) == v; });
}
}  // namespace

bool KeywordChipEditor::_in_reserved(const QString& val) const {
    return contains_keyword(_reserved, val, _preserve_spaces);
}

bool KeywordChipEditor::_in_items(const QString& val) const { return contains_keyword(_items, val, _preserve_spaces); }

bool KeywordChipEditor::_keyword_exists(const QString& val) const { return _in_reserved(val) || _in_items(val); }

void KeywordChipEditor::_show_duplicate_hint(const QString& message) {
    _dup_hint->setText(message);
    _dup_hint->show();
    _sync_input_width();
    _input->setStyleSheet(QStringLiteral("color: #dc2626;"));
    emit duplicate_rejected(message);
    if (!_dup_hide_timer) {
        _dup_hide_timer = new QTimer(this);
        _dup_hide_timer->setSingleShot(true);
        connect(_dup_hide_timer, &QTimer::timeout, this, &KeywordChipEditor::_hide_duplicate_hint);
    }
    _dup_hide_timer->stop();
    _dup_hide_timer->start(_dup_hide_ms);
}

void KeywordChipEditor::_hide_duplicate_hint() {
    if (_dup_hint) {
        _dup_hint->hide();
        _dup_hint->clear();
    }
    _input->setStyleSheet(QString());
}

void KeywordChipEditor::_on_input_text_changed(const QString&) {
    _sync_input_width();
    if (_dup_hint && !_dup_hint->isHidden()) {
        if (_dup_hide_timer) _dup_hide_timer->stop();
        _hide_duplicate_hint();
    }
}

bool KeywordChipEditor::_flush_input() {
    if (_readonly) return false;
    const std::optional<QString> val = _normalize_input(_input->text());
    if (!val) return false;
    if (_in_reserved(*val)) {
        _show_duplicate_hint(QStringLiteral("与默认关键字重复"));
        return false;
    }
    if (_in_items(*val)) {
        _show_duplicate_hint(QStringLiteral("该关键字已存在"));
        return false;
    }
    _hide_duplicate_hint();
    _items.append(*val);
    _input->clear();
    _rebuild_chips();
    _notify_changed();
    return true;
}

void KeywordChipEditor::_on_enter() { _flush_input(); }

void KeywordChipEditor::_flush_input_for_collect() {
    const std::optional<QString> val = _normalize_input(_input->text());
    if (!val) return;
    const bool add = !_keyword_exists(*val);
    if (add) _items.append(*val);
    _input->clear();
    if (add) _rebuild_chips();
}

void KeywordChipEditor::set_reserved_keywords(const Json& items) {
    QStringList out;
    for (QString t : _flatten_keywords(items, _preserve_spaces)) {
        if (!_preserve_spaces) t = _trim(t);
        if (!t.isEmpty() && !out.contains(t)) out.append(t);
    }
    _reserved = out;
}

void KeywordChipEditor::set_reserved_keywords(const QStringList& items) {
    Json list = Json::array();
    for (const QString& s : items) list.push_back(s.toStdString());
    set_reserved_keywords(list);
}

void KeywordChipEditor::set_readonly(bool readonly) {
    _readonly = readonly;
    _input_row->setVisible(!readonly);
    if (_compact)
        _rebuild_compact_rows();
    else
        _rebuild_chips();
}

// ---- chip building ------------------------------------------------------------

void KeywordChipEditor::_cancel_incremental_build() {
    ++_build_generation;
    _build_index = 0;
}

void KeywordChipEditor::_clear_chip_widgets() {
    // Deferred: a removal runs inside the click of the chip being released.
    // Hidden, not unparented: unparenting walks the window's focus chain for
    // every chip, which a table of many editors pays for thousands of times.
    for (_Chip* chip : _chip_widgets) {
        chip->hide();
        chip->deleteLater();
    }
    _chip_widgets.clear();
}

void KeywordChipEditor::_detach_input_row() {
    if (!_compact_rows || !_input_row) return;
    _compact_rows->removeWidget(_input_row);
    _input_row->hide();
}

void KeywordChipEditor::_reset_compact_shell() {
    if (!_compact_rows || !_input_row) return;
    _cancel_incremental_build();
    _clear_chip_widgets();
    _detach_input_row();
    while (QLayoutItem* item = _compact_rows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    _compact_row_layout = nullptr;
    _compact_row_used = 0;
    _compact_layout_width = _effective_width();
}

QHBoxLayout* KeywordChipEditor::_start_new_compact_row() {
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _compact_rows->addWidget(row);
    _compact_row_layout = layout;
    _compact_row_used = 0;
    return layout;
}

void KeywordChipEditor::_place_compact_chip(int index, const QString& text) {
    if (!_compact_rows) return;
    const int width = _compact_layout_width ? _compact_layout_width : _effective_width();
    auto* chip = new _Chip(text, true, [this, index] { _remove_at(index); }, _readonly);
    _chip_widgets.append(chip);
    const int w = chip->sizeHint().width() + 6;
    if (!_compact_row_layout || (_compact_row_used + w > width && _compact_row_used > 0)) _start_new_compact_row();
    _compact_row_layout->addWidget(chip);
    _compact_row_used += w;
}

void KeywordChipEditor::_finish_compact_shell() {
    if (!_compact_rows || !_input_row || !_compact_body) return;
    _detach_input_row();
    _compact_rows->addWidget(_input_row);
    _input_row->setVisible(!_readonly);
    const int width = _compact_layout_width ? _compact_layout_width : _effective_width();
    _compact_body->setMinimumWidth(width);
    _compact_body->adjustSize();
    _layout_dirty = false;
}

void KeywordChipEditor::_rebuild_compact_rows() {
    if (!_compact_rows || !_input_row) return;
    _reset_compact_shell();
    for (int i = 0; i < _items.size(); ++i) _place_compact_chip(i, _items.at(i));
    _build_index = static_cast<int>(_items.size());
    _finish_compact_shell();
}

void KeywordChipEditor::_schedule_incremental_build(std::function<void()> on_ready) {
    const int generation = _build_generation;
    _build_ready_cb = std::move(on_ready);
    QTimer::singleShot(0, this, [this, generation] { _step(generation); });
}

void KeywordChipEditor::_step(int generation) {
    if (generation != _build_generation) return;
    const int n = static_cast<int>(_items.size());
    const int end = std::min(_build_index + _CHIP_BUILD_BATCH, n);
    const int start = _build_index;
    for (int i = start; i < end; ++i) _place_compact_chip(i, _items.at(i));
    _build_index = end;
    if (_step_observer) _step_observer(end - start);
    if (_build_index < n) {
        QTimer::singleShot(0, this, [this, generation] { _step(generation); });
        return;
    }
    _finish_compact_shell();
    std::function<void()> cb = std::move(_build_ready_cb);
    _build_ready_cb = nullptr;
    if (cb) cb();
}

void KeywordChipEditor::_rebuild_flow() {
    if (!_flow || !_flow_host) return;
    while (_flow->count() != 0) delete _flow->takeAt(0);
    for (int i = 0; i < _items.size(); ++i) {
        auto* chip = new _Chip(_items.at(i), false, [this, i] { _remove_at(i); }, _readonly);
        _chip_widgets.append(chip);
        _flow->addWidget(chip);
    }
    _build_index = static_cast<int>(_items.size());
    _flow->addWidget(_input_row);
    const int w = _effective_width();
    const int h = std::max(_flow->heightForWidth(w), 32);
    _flow_host->setMinimumWidth(w);
    _flow_host->setMinimumHeight(h);
    _flow->setGeometry(QRect(0, 0, w, h));
}

void KeywordChipEditor::_rebuild_chips() {
    _cancel_incremental_build();
    if (_compact) {
        _rebuild_compact_rows();
    } else {
        _clear_chip_widgets();
        _rebuild_flow();
    }
}

void KeywordChipEditor::_remove_at(int index) {
    if (_readonly || index < 0 || index >= _items.size()) return;
    const ScrollSnapshot snaps = _snapshot_ancestor_scroll(this);
    _items.removeAt(index);
    _rebuild_chips();
    QTimer::singleShot(0, this, [this, snaps] { _restore_scroll_after_chip_change(this, snaps); });
    _notify_changed();
}

// ---- list -------------------------------------------------------------------------

void KeywordChipEditor::set_keywords(const Json& items, std::function<void()> on_ready) {
    FlagGuard suppress(_suppress_changed, true);
    const QStringList fresh = _flatten_keywords(items, _preserve_spaces);
    if (fresh == _items && !_chip_widgets.isEmpty()) {
        if (on_ready) on_ready();
        return;
    }
    _items = fresh;
    _hide_duplicate_hint();
    _input->clear();
    _cancel_incremental_build();
    UpdatesGuard updates(this);
    if (_compact) {
        _reset_compact_shell();
        const int n = static_cast<int>(_items.size());
        if (n <= _SYNC_CHIP_BUILD_LIMIT) {
            for (int i = 0; i < n; ++i) _place_compact_chip(i, _items.at(i));
            _build_index = n;
            _finish_compact_shell();
            if (on_ready) on_ready();
        } else {
            _layout_dirty = true;
            _schedule_incremental_build(std::move(on_ready));
        }
    } else {
        _rebuild_chips();
        if (on_ready) on_ready();
    }
}

void KeywordChipEditor::set_keywords(const QStringList& items, std::function<void()> on_ready) {
    Json list = Json::array();
    for (const QString& s : items) list.push_back(s.toStdString());
    set_keywords(list, std::move(on_ready));
}

QStringList KeywordChipEditor::get_keywords() {
    _flush_input_for_collect();
    return _items;
}

bool KeywordChipEditor::is_building() const { return _build_index < _items.size(); }

void KeywordChipEditor::refresh_layout() {
    if (is_building()) return;
    _sync_input_width();
    if (_items.isEmpty()) return;
    _layout_dirty = true;
    if (_compact)
        _rebuild_compact_rows();
    else
        _rebuild_chips();
}

void KeywordChipEditor::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!_compact || _items.isEmpty() || is_building()) return;
    if (!_resize_debounce) {
        _resize_debounce = new QTimer(this);
        _resize_debounce->setSingleShot(true);
        connect(_resize_debounce, &QTimer::timeout, this, &KeywordChipEditor::_on_resize_debounced);
    }
    _layout_dirty = true;
    _resize_debounce->start(_resize_debounce_ms);
}

void KeywordChipEditor::_on_resize_debounced() {
    if (is_building()) return;
    _rebuild_compact_rows();
}

void KeywordChipEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_layout_dirty && !_items.isEmpty() && !is_building())
        QTimer::singleShot(0, this, [this] { _apply_deferred_show_layout(); });
}

void KeywordChipEditor::_apply_deferred_show_layout() {
    if (!_layout_dirty || _items.isEmpty() || is_building()) return;
    _layout_dirty = false;
    if (_compact)
        _rebuild_compact_rows();
    else
        _rebuild_chips();
}
