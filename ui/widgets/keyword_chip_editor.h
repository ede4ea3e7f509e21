#pragma once
// Editor of an ordered keyword list shown as removable chips. Two shells:
// standard (chips and input wrap in a growing box) and compact (rows of
// chips in a fixed-height scrolling box, as used in table cells).

#include "ui/look/item_list_layout.h"

#include <QFrame>
#include <QLayout>
#include <QList>
#include <QPointer>
#include <QStaticText>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTableWidget;
class QTimer;
class QVBoxLayout;

namespace keyword_chip_editor {

using Json = nlohmann::ordered_json;

inline constexpr int _COMPACT_LINE_H = 26;
inline constexpr int _COMPACT_VISIBLE_ROWS = 3;
inline constexpr int COMPACT_BOX_HEIGHT = _COMPACT_LINE_H * _COMPACT_VISIBLE_ROWS + 10;
inline constexpr int _DEFAULT_LAYOUT_WIDTH = 220;
// A compact list longer than this is built over several event-loop turns.
inline constexpr int _SYNC_CHIP_BUILD_LIMIT = 36;
inline constexpr int _CHIP_BUILD_BATCH = 48;
// What the steps of all editors may take of one turn together (ms).
inline constexpr int _TURN_BUDGET_MS = 12;
// Chips a compact editor shows of its list (the rest is counted under them);
// a chip shows reply_bounds::CELL_CHARS of its text, the whole in its tool tip.
// The editor keeps every keyword whole: what it gives back is the list.
inline constexpr int _CHIPS_SHOWN = 100;

extern const QString _CHIP_STYLE;
extern const QString _BOX_STYLE;

QFont _ui_font();
QFont _compact_font();
QFont _chip_remove_font();

// Vertical positions of the scroll areas around a widget, innermost first.
using ScrollSnapshot = std::vector<std::pair<QPointer<QScrollArea>, int>>;
ScrollSnapshot _snapshot_ancestor_scroll(QWidget* widget);
void _restore_ancestor_scroll(const ScrollSnapshot& snaps);
// The enclosing table and the row whose cell widget holds `widget`
// (row -1 when none does; (null, -1) outside any table).
std::pair<QTableWidget*, int> _table_row_for_widget(QWidget* widget);
void _restore_scroll_after_chip_change(QWidget* widget, const ScrollSnapshot& snaps);

// Nested lists and maps of keywords into one flat list, in order;
// duplicates stay.
QStringList _flatten_keywords(const Json& items, bool preserve_spaces);

// Trim of the Unicode white space (ideographic space included).
QString _trim(const QString& text);

// The chips' own wrapping layout (not the shared one of ui/flow_layout):
// adopts added widgets, skips items without a widget, wraps before the
// effective right() and never measures below 60 px.
class FlowLayout : public ItemListLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int margin = 4, int h_spacing = 6, int v_spacing = 6);

    void addWidget(QWidget* widget);
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;

    int _do_layout(const QRect& rect, bool test_only) const override;
};

class ChipCanvas;

// The body of a compact editor: it paints its chips itself (one widget for
// all of them, so a table of many editors holds no widget per keyword) in
// rows, left to right: a chip goes on the row while its width plus 6 fits
// the row width, rows 4 px apart, chips 5 px apart and centred on their row,
// the input row (`tail`, a real widget) last across the whole width; spare
// height is shared by the rows. A chip looks as `_Chip` does: its text and,
// unless read-only, a "×" (red under the mouse, a pointing hand) whose click
// removes it.
class ChipCanvas : public QWidget {
    Q_OBJECT
public:
    ChipCanvas(std::function<int()> row_width, std::function<void(int index)> on_remove);

    void clear();
    // `text` cut to what a chip shows; its whole text becomes the chip's tool tip.
    void append(const QString& text);
    void remove_at(int index);
    // The grey "另有 N 项未显示" row after the chips (none for 0).
    void set_rest(std::size_t rest);
    std::size_t rest() const { return _rest; }
    QRect rest_rect() const;
    void set_readonly(bool readonly);
    // The input row below the chips (placed) or out of the rows (hidden).
    void set_tail(QWidget* tail, bool placed);
    bool tail_placed() const { return _tail_placed; }
    // Rows again from the row width: positions only, nothing is built.
    void relayout();

    int count() const { return static_cast<int>(_chips.size()); }
    QString text_at(int index) const { return _chips.at(index).text; }
    QRect chip_rect(int index) const;
    QRect cross_rect(int index) const;  // empty when read-only
    int row_of(int index) const { return _chips.at(index).row; }
    int hovered() const { return _hover; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Chip {
        QString text;
        QString whole;  // the keyword when `text` is cut, else empty
        // Its text laid out once, when it is first painted (dropped on hide).
        std::shared_ptr<QStaticText> shaped;
        int label = 0;  // its text's part, measured once
        int width = 0;  // whole chip
        QPoint at;      // top-left, from the last layout
        int row = 0;
    };
    struct Row {
        int first, end, height;
        bool rest = false;  // the "另有 N 项未显示" row
    };
    int label_width(const QString& text) const;
    int chip_width(int label) const;
    int content_height() const;
    void measure_rows();
    void place();
    int chip_at_cross(const QPoint& pos) const;
    void set_hover(int index);

    std::function<int()> _row_width;
    std::function<void(int)> _on_remove;
    std::vector<Chip> _chips;
    std::vector<Row> _rows;
    int _rows_width = -1;
    bool _rows_valid = false;
    bool _readonly = false;
    QWidget* _tail = nullptr;
    bool _tail_placed = false;
    int _hover = -1;
    int _pressed = -1;
    std::size_t _rest = 0;
    QRect _rest_rect;
    // Metrics of one chip, from the fonts of a chip.
    QFont _text_font;
    QFont _cross_font;
    int _chip_height = 0;
    std::shared_ptr<QStaticText> _cross_text;
};

// One keyword: its text and, unless read-only, a "×" that calls on_remove.
// Styled by the shared sheet of its editor (`_CHIP_STYLE` on the chips' parent).
class _Chip : public QFrame {
    Q_OBJECT
public:
    _Chip(const QString& text, bool compact, std::function<void()> on_remove, bool readonly = false,
          QWidget* parent = nullptr);

    QLabel* _label = nullptr;
    QPushButton* _remove_btn = nullptr;  // null when read-only

private:
    std::function<void()> _on_remove;
};

struct EditorOptions {
    QString placeholder = QStringLiteral("输入后按回车键添加");
    bool compact = false;
    bool preserve_spaces = false;
    std::optional<int> min_height;  // standard shell only; null or 0 gives 120
};

}  // namespace keyword_chip_editor

class KeywordChipEditor : public QWidget {
    Q_OBJECT
public:
    using Json = keyword_chip_editor::Json;
    using Options = keyword_chip_editor::EditorOptions;

    explicit KeywordChipEditor(QWidget* parent = nullptr, const Options& options = {});

    // Replaces the list and rebuilds the chips; on_ready runs once every chip
    // of the new list exists. Emits no signal.
    void set_keywords(const Json& items, std::function<void()> on_ready = {});
    void set_keywords(const QStringList& items, std::function<void()> on_ready = {});
    // Merges a valid pending entry of the input line first.
    QStringList get_keywords();
    bool is_building() const;
    void refresh_layout();

    // Replaces the list with `items` as _flatten_keywords gives them (made
    // off the GUI thread); otherwise as set_keywords.
    void set_flat_keywords(QStringList items, std::function<void()> on_ready = {});

    void set_reserved_keywords(const Json& items);
    void set_reserved_keywords(const QStringList& items);
    // The reserved words as reserved_of gives them (made off the GUI thread).
    void set_reserved_list(QStringList reserved);
    // The reserved words of `items` for an editor with `preserve_spaces`:
    // flattened, trimmed unless spaces are kept, first occurrences. Any thread.
    static QStringList reserved_of(const Json& items, bool preserve_spaces);
    bool preserves_spaces() const { return _preserve_spaces; }
    void set_readonly(bool readonly);

    // The chips as shown, in either shell (tests and looks).
    int _chip_count() const;
    QString _chip_text(int index) const;
    // Where a click removes chip `index`: the widget and the point in it.
    std::pair<QWidget*, QPoint> _cross_of(int index) const;

signals:
    void changed();
    void duplicate_rejected(const QString& message);

public:
    // ---- internals, open to the tests ----
    int _effective_width() const;
    void _notify_changed();
    void _sync_input_width();
    void _hide_duplicate_hint();
    void _show_duplicate_hint(const QString& message);
    void _flush_input_for_collect();
    std::optional<QString> _normalize_input(const QString& raw) const;
    bool _in_reserved(const QString& val) const;
    bool _in_items(const QString& val) const;
    bool _keyword_exists(const QString& val) const;
    bool _flush_input();
    void _on_input_text_changed(const QString& text);
    void _on_enter();

    // Chips the compact shell shows of the list (all of it up to _CHIPS_SHOWN).
    int _shown_target() const;
    void _rebuild_chips();
    // After `_items` took one keyword at its end.
    void _chip_appended();
    void _remove_at(int index);
    void _cancel_incremental_build();
    void _clear_chip_widgets();
    void _detach_input_row();
    void _reset_compact_shell();
    void _place_compact_chip(const QString& text);
    void _finish_compact_shell();
    void _rebuild_compact_rows();
    // The row width of the compact layout: the scroll area's, so that its
    // scroll bar coming or going never moves the chips.
    int _compact_row_width() const;
    void _schedule_incremental_build(std::function<void()> on_ready);
    // One step of the queued build (called by the shared queue); true while more is left.
    bool _step();
    void _rebuild_flow();
    void _apply_deferred_show_layout();

    bool _compact;
    bool _preserve_spaces;
    QStringList _items;
    QList<keyword_chip_editor::_Chip*> _chip_widgets;
    bool _suppress_changed = false;
    bool _readonly = false;
    QStringList _reserved;  // a set: no duplicates
    QFrame* _box = nullptr;
    QLineEdit* _input = nullptr;
    keyword_chip_editor::FlowLayout* _flow = nullptr;
    QWidget* _flow_host = nullptr;
    QScrollArea* _scroll = nullptr;
    keyword_chip_editor::ChipCanvas* _compact_body = nullptr;
    QWidget* _input_row = nullptr;
    QWidget* _input_inline = nullptr;
    QLabel* _dup_hint = nullptr;
    QTimer* _dup_hide_timer = nullptr;
    int _build_generation = 0;
    int _build_index = 0;
    bool _build_queued = false;
    std::function<void()> _build_ready_cb;
    int _compact_layout_width = 0;
    bool _layout_dirty = false;

    // Test seams: the delay of the hint; a hook told how many chips each
    // incremental step placed.
    int _dup_hide_ms = 2500;
    std::function<void(int placed)> _step_observer;

    // Relays the compact rows when the row width changed.
    void _follow_row_width();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
