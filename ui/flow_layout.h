#pragma once
// Wrapping layout for groups of buttons: items at their natural widths, left
// to right, a new row when the next one no longer fits. The owner picks a
// width from intrinsic_width() and asks heightForWidth() for the height.

#include <QLayout>
#include <QList>
#include <QRect>
#include <QSize>

// The item list shared by the wrapping layouts: added items belong to the
// layout, taken ones to the caller; widgets are never deleted here.
// Subclasses place the items in _do_layout and return the height used.
class ItemListLayout : public QLayout {
public:
    ItemListLayout(QWidget* parent, int margin, int h_spacing, int v_spacing);
    ~ItemListLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    void setGeometry(const QRect& rect) override;

    virtual int _do_layout(const QRect& rect, bool test_only) const = 0;

protected:
    QList<QLayoutItem*> _items;
    int _h_spacing;
    int _v_spacing;
};

class FlowLayout : public ItemListLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int margin = 0, int h_spacing = 4, int v_spacing = 4);

    // Does not reparent: a widget added after installation must already be
    // a child of the host.
    void addWidget(QWidget* widget);
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

    // Width of all items on one row, margins included.
    int intrinsic_width() const;

    int _do_layout(const QRect& rect, bool test_only) const override;
};
