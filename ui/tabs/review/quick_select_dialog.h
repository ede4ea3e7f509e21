// The quick-select pad of the bet-entry screen: words of bet text and the
// generator modes as small outlined buttons in wrapping rows. A frameless
// tool window with the light floating shell, fitted to its content on every
// show, dragged by its title strip and resized by its grip.
#pragma once

#include <QDialog>
#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QBoxLayout;
class QPushButton;
class QScrollArea;

namespace quick_select_dialog {

extern const QString _BTN_BASE;
extern const QString _SECTION_LABEL;
inline constexpr int _COL_WRAP_WIDTH = 228;
inline constexpr int _BOTTOM_WRAP_MAX = 460;
inline constexpr int _COLS_GAP = 6;
inline constexpr int _FLOW_H_SPACING = 2;
inline constexpr int _FLOW_V_SPACING = 2;

struct ButtonSpec {
    QString label;
    QString value;
    QString border;
    QString text;
};

// The nine keyword rows (left column 1-5, right column 6-9) and the two mode rows.
const std::vector<std::vector<ButtonSpec>>& keyword_rows();
const std::vector<ButtonSpec>& batch_mode_row();
const std::vector<ButtonSpec>& combo_mode_row();

// Hover and pressed backgrounds of a pad button's border colour.
std::pair<QString, QString> _hover_pressed(const QString& border);

// The dynamic property that picks a button's look in the body's sheet: the
// index of its (border, text) pair in _looks().
inline constexpr char _LOOK_PROPERTY[] = "quickSelectLook";
const QList<std::pair<QString, QString>>& _looks();
// The body's one sheet: every look of _BTN_BASE by its property, the section labels and the rule.
QString _pad_qss();

// A button of `spec` inside `parent`, styled by the sheet above it.
QPushButton* _outline_btn(const ButtonSpec& spec, QWidget* parent, const std::function<void(const QString&)>& on_click);
// A wrapping row of buttons, made inside the widget that holds `parent_layout`.
std::pair<QWidget*, QList<QPushButton*>> _add_btn_flow(QBoxLayout* parent_layout, const std::vector<ButtonSpec>& specs,
                                                       const std::function<void(const QString&)>& on_click);

}  // namespace quick_select_dialog

class QuickSelectDialog : public QDialog {
    Q_OBJECT
public:
    explicit QuickSelectDialog(QWidget* parent = nullptr);

    void set_controls_enabled(bool enabled);

    void _fit_to_content();
    void _apply_flow_wraps(int col_width = quick_select_dialog::_COL_WRAP_WIDTH,
                           int bottom_max = quick_select_dialog::_BOTTOM_WRAP_MAX);
    QSize _calc_body_size();
    void _apply_body_geometry(const QSize& size);
    void _apply_frame_geometry(const QSize& body);
    bool _is_near_fitted_size() const;
    void _suppress_scrollbars();
    void _lock_scroll_to_body(const QSize& size);
    void _release_scroll_for_resize();
    void _update_scrollbars_for_resize();
    void _sync_viewport_layout();
    void _reflow_buttons();
    void _activate_layouts();
    bool _can_drag_from(const QPointF& pos) const;

    std::optional<QPoint> _drag_pos;
    bool _fitted = false;
    std::optional<QSize> _fitted_frame_size;
    bool _user_resized = false;
    QSize _natural_body_size{400, 400};
    QList<QPushButton*> _interactive_buttons;
    QList<QWidget*> _flow_widgets;
    QWidget* _header_wrap = nullptr;
    QWidget* _left_col = nullptr;
    QWidget* _right_col = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _body = nullptr;
    QPushButton* _btn_close = nullptr;

    // Test seam: the available area of the pad's screen (nullopt: no screen).
    static std::function<std::optional<QRect>()> available_area_for_tests;

signals:
    void keyword_clicked(const QString& value);
    void batch_mode_clicked(const QString& value);
    void combo_mode_clicked(const QString& value);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* obj, QEvent* event) override;
};
