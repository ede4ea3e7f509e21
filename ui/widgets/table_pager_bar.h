#pragma once
// Previous / page label / next bar of a paged list. It keeps the page
// arithmetic only; its owner loads the rows and reports the total back.

#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;

namespace table_pager_bar {
// Rows per page of the program's paged lists.
inline constexpr int LIST_PAGE_SIZE = 50;
}  // namespace table_pager_bar

class TablePagerBar : public QWidget {
    Q_OBJECT
public:
    explicit TablePagerBar(int page_size = table_pager_bar::LIST_PAGE_SIZE, QWidget* parent = nullptr);

    int page_size() const { return _page_size; }
    int page() const { return _page; }
    int offset() const { return (_page - 1) * _page_size; }

    // Back to page 1 for a new query; the bar is redrawn at the next set_total.
    void reset_page();
    // Never emits page_changed, also when the page is clamped.
    void set_total(int total, std::optional<int> page = std::nullopt);

    int _page_count() const;
    void _refresh_ui();

    QPushButton* _btn_prev = nullptr;
    QLabel* _lbl = nullptr;
    QPushButton* _btn_next = nullptr;

signals:
    void page_changed(int page);

private:
    void _go_prev();
    void _go_next();

    int _page_size;
    int _page = 1;
    int _total = 0;
};
