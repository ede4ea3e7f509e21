// The small floating find-and-replace bar over the bet text. It only reports
// what the user asks for (five signals) and shows the status its owner
// writes; the owner searches and replaces.
#pragma once

#include <QFrame>
#include <QPoint>
#include <QWidget>

class QLabel;
class QLineEdit;
class QMouseEvent;
class QPushButton;

class ContentFindBar;

// Title strip: a left press starts dragging the bar.
class _TitleDragBar : public QWidget {
public:
    explicit _TitleDragBar(ContentFindBar* owner);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    ContentFindBar* _owner;
};

class ContentFindBar : public QFrame {
    Q_OBJECT
public:
    static constexpr int _FIND_INPUT_W = 108;
    static constexpr int _REPLACE_INPUT_W = 108;
    static constexpr int _EDGE_MARGIN = 8;

    explicit ContentFindBar(QWidget* parent = nullptr);

    QString search_text() const;
    QString replace_text() const;
    void focus_search(bool replace = false);
    void set_status(const QString& text, bool error = false);
    bool user_has_moved() const { return _user_moved; }
    void place_default_near(QWidget* anchor_widget);
    void clamp_to_parent();

    // Drag steps, shared by the strip and the bar (which holds the grab).
    void _start_drag(QMouseEvent* event);
    bool _do_drag(QMouseEvent* event);
    void _end_drag();
    void _close();

    bool _user_moved = false;
    bool _dragging = false;
    QPoint _drag_global_offset;
    _TitleDragBar* _title_bar = nullptr;
    QLineEdit* _edit_find = nullptr;
    QLineEdit* _edit_replace = nullptr;
    QLabel* _lbl_status = nullptr;
    QPushButton* _btn_close = nullptr;
    QPushButton* _btn_prev = nullptr;
    QPushButton* _btn_next = nullptr;
    QPushButton* _btn_replace = nullptr;
    QPushButton* _btn_replace_all = nullptr;

signals:
    void find_next();
    void find_prev();
    void replace_one();
    void replace_all();
    void closed();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};
