/*
 * Holds page, page size and total of a list and turns button clicks into page_changed. A click
 * changes the page number but redraws nothing: label and buttons follow when the owner has loaded
 * the rows and calls set_total.
 */
#include "ui/widgets/table_pager_bar.h"

#include "ui/look/styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

// A page size below 1 becomes 1, because _page_count divides by it.
TablePagerBar::TablePagerBar(int page_size, QWidget* parent)
    : QWidget(parent), _page_size(std::max(1, page_size)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(6);

    styles::ButtonOptions small;
    small.padding = QStringLiteral("2px 8px");

    _btn_prev = new QPushButton(QStringLiteral("上一页"), this);
    styles::style_button(_btn_prev, QStringLiteral("secondary"), small);
    connect(_btn_prev, &QPushButton::clicked, this, &TablePagerBar::_go_prev);

    _lbl = new QLabel(QStringLiteral("第 1/1 页"), this);
    _lbl->setStyleSheet(QStringLiteral("color: #374151; font-size: 10pt; border: none; background: transparent;"));

    _btn_next = new QPushButton(QStringLiteral("下一页"), this);
    styles::style_button(_btn_next, QStringLiteral("secondary"), small);
    connect(_btn_next, &QPushButton::clicked, this, &TablePagerBar::_go_next);

    layout->addWidget(_btn_prev);
    layout->addWidget(_lbl);
    layout->addWidget(_btn_next);
    setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    setVisible(false);
}

void TablePagerBar::reset_page() { _page = 1; }

void TablePagerBar::set_total(int total, std::optional<int> page) {
    _total = std::max(0, total);
    if (page) _page = std::max(1, *page);
    const int pages = _page_count();
    // With 50 rows per page, a total shrinking to 80 turns page 3 into 2; the owner has to read
    // page() or offset() to notice.
    if (_page > pages) _page = pages;
    _refresh_ui();
}

int TablePagerBar::_page_count() const {
    // An empty list has one page, so the page number never falls to 0.
    if (_total <= 0) return 1;
    // Ceiling without overflow near INT_MAX.
    const int pages = _total / _page_size + (_total % _page_size != 0 ? 1 : 0);
    return std::max(1, pages);
}

void TablePagerBar::_refresh_ui() {
    const int pages = _page_count();
    _lbl->setText(QStringLiteral("第 %1/%2 页（共 %3 条）").arg(_page).arg(pages).arg(_total));
    _btn_prev->setEnabled(_page > 1);
    _btn_next->setEnabled(_page < pages);
    // One full page needs no bar: at 50 rows per page it appears from 51 rows on.
    setVisible(_total > _page_size);
}

void TablePagerBar::_go_prev() {
    if (_page > 1) {
        --_page;
        emit page_changed(_page);
    }
}

void TablePagerBar::_go_next() {
    if (_page < _page_count()) {
        ++_page;
        emit page_changed(_page);
    }
}
