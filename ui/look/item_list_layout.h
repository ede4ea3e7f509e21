#pragma once

#include <QLayout>
#include <QList>
#include <QRect>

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
