/*
 * Shows the customers of one type in a table that can be sorted, searched and ticked, and passes
 * actions on them to the host tab. A load reads the list on a worker, _prepare and _search turn it
 * into a Listing with finished texts, and the GUI thread takes it through _take_source, _show and
 * _fill, in that order. Typing in the search field filters the list already held, with no new
 * load. Table row r, _rows[r] and _row_names[r] must describe the same customer, because ticks,
 * double clicks and row buttons find their customer by row number.
 */
#include "ui/tabs/customers/customer_list_panel.h"

#include "app/values.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/customer_service.h"
#include "services/reply_bounds.h"
#include "services/repository.h"
#include "services/unicode_text.h"
#include "ui/panels/app_message.h"
#include "ui/look/styles.h"
#include "ui/tabs/customers/customer_dialog_parts.h"
#include "ui/tabs/customers/customers_tab.h"
#include "ui/order_table/order_table.h"
#include "ui/rules/free_on_worker.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/widgets/earlier_copy_note.h"
#include "ui/widgets/local_copy_mark.h"
#include "ui/widgets/rest_note.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

using customer_dialog_parts::error_text;
using customer_dialog_parts::guarded;

namespace customer_list_panel {

// Text shown in the sort box paired with the key handed to the service. The first entry is the one
// the constructor selects, and its key is also the fallback in _on_sort_changed.
const std::vector<std::pair<QString, QString>>& _SORT_OPTIONS() {
    static const std::vector<std::pair<QString, QString>> options = {
        {QStringLiteral("最新在前"), QStringLiteral("id_desc")},
        {QStringLiteral("最早在前"), QStringLiteral("id_asc")},
        {QStringLiteral("姓名A-Z"), QStringLiteral("name_asc")},
        {QStringLiteral("姓名Z-A"), QStringLiteral("name_desc")},
        {QStringLiteral("注册时间新到旧"), QStringLiteral("created_desc")},
        {QStringLiteral("注册时间旧到新"), QStringLiteral("created_asc")},
    };
    return options;
}

const QString _TABLE_STYLE =
    QStringLiteral("QTableWidget { gridline-color: #e5e7eb; background: #ffffff; border: 1px solid #e5e7eb; "
                   "border-radius: 4px; }"
                   "QTableWidget::item { padding: 2px 4px; color: ") +
    order_table::ROW_TEXT_COLOR +
    QStringLiteral("; }"
                   "QHeaderView::section { background: #f9fafb; color: #374151; border: none; "
                   "border-bottom: 1px solid #e5e7eb; padding: 4px; }");

namespace {
// The four row buttons take their looks from one sheet on the table, matched
// by a property, instead of a sheet each: a list of 2,000 customers would
// otherwise parse 8,000 style sheets on every fill.
const char* const kActionVariant = "actionVariant";
// The customer an action cell acts for.
const char* const kCustomerId = "_customer_id";
const char* const kCustomerName = "_customer_name";

QString action_buttons_qss() {
    QString out;
    styles::ButtonOptions o;
    o.padding = QStringLiteral("2px 6px");
    for (const QString& variant : {QStringLiteral("info"), QStringLiteral("warning"), QStringLiteral("danger")}) {
        QString sheet = styles::_build_button_qss(variant, o);
        // Each mention of the selector is narrowed, so a rule that starts with "QPushButton:hover"
        // becomes 'QPushButton[actionVariant="info"]:hover' and the three sheets can stand in one
        // string without overriding each other.
        sheet.replace(QStringLiteral("QPushButton"),
                      QStringLiteral("QPushButton[") + QLatin1String(kActionVariant) + QStringLiteral("=\"") + variant +
                          QStringLiteral("\"]"));
        out += sheet;
    }
    return out;
}

// Counts code points, not UTF-16 units, so a character made of a surrogate pair is not cut in
// half. A shorter text comes back whole.
QString first_points(const QString& s, std::size_t n) {
    return unicode_text::from_points(unicode_text::points(s).substr(0, n));
}
}  // namespace

namespace {
// "yyyy-M-d H:m[:s]" read by hand: QDateTime's parser asks the system for
// the local time zone on every call, a file look-up per row of a list of
// thousands.
bool read_number(const QString& s, qsizetype& at, int min_digits, int max_digits, int& out) {
    // The digit limit also keeps out from overflowing. With limits 1 and 2, "123" reads as 12 and
    // leaves at on the "3", so the separator expected next fails to match.
    int digits = 0;
    out = 0;
    while (at < s.size() && digits < max_digits && s[at] >= u'0' && s[at] <= u'9') {
        out = out * 10 + (s[at].unicode() - u'0');
        ++at;
        ++digits;
    }
    return digits >= min_digits;
}
// Moves at only on a match, so a failed try leaves the position where it was.
bool read_char(const QString& s, qsizetype& at, char16_t c) {
    if (at >= s.size() || s[at] != c) return false;
    ++at;
    return true;
}
// "2024-3-5 9:07" gives "03-05 09:07". The year and the seconds are checked but not shown.
std::optional<QString> month_day_time(const QString& s) {
    qsizetype at = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    if (!read_number(s, at, 4, 4, y) || !read_char(s, at, u'-') || !read_number(s, at, 1, 2, mo) ||
        !read_char(s, at, u'-') || !read_number(s, at, 1, 2, d) || !read_char(s, at, u' ') ||
        !read_number(s, at, 1, 2, h) || !read_char(s, at, u':') || !read_number(s, at, 1, 2, mi))
        return std::nullopt;
    // The seconds may be missing altogether, but a colon after the minutes must be followed by at
    // least one digit: "9:07" passes, "9:07:" does not.
    if (at < s.size() && (!read_char(s, at, u':') || !read_number(s, at, 1, 2, sec))) return std::nullopt;
    // Refuses text left over after the time, and numbers that are no real date or time, such as
    // 2024-02-30 or 25:00.
    if (at != s.size() || !QDate::isValid(y, mo, d) || !QTime::isValid(h, mi, sec)) return std::nullopt;
    auto two = [](int v) { return QString::number(v).rightJustified(2, u'0'); };
    return two(mo) + u'-' + two(d) + u' ' + two(h) + u':' + two(mi);
}
}  // namespace

// Nineteen characters are the length of "YYYY-MM-DD HH:MM:SS", so a fraction or zone behind them
// is dropped and the time is shown as written, not converted: "2024-03-05T09:07:30Z" gives "03-05
// 09:07".
QString _format_reg_time(const Json& ts) {
    const QString raw = values::q(values::text_or_empty(ts));
    if (raw.isEmpty()) return {};
    QString s = unicode_text::trim(raw);
    s.replace(u'T', u' ');
    if (const std::optional<QString> shown = month_day_time(first_points(s, 19))) return *shown;
    // What cannot be read as a time is still shown, cut to the length of a date with hours and
    // minutes: "2024-02-30 10:00:00" stays "2024-02-30 10:00".
    return first_points(s, 16);
}

// With 448 px of fixed columns a viewport of 1001 leaves 553: 276 for the name and 277 for the
// phone, the odd pixel going to the phone. Below 608 the floor of 160 applies and each gets 80, so
// the columns are together wider than the viewport.
std::pair<int, int> _name_phone_widths(int viewport_width, int fixed_width) {
    const int avail = std::max(160, viewport_width - fixed_width);
    const int name = avail / 2;
    return {name, avail - name};
}

namespace {
// `key`: a query trimmed, not blank.
bool holds_key(const Json& row, const QString& key) {
    // One field containing the key is enough, upper and lower case alike. A value that is not a
    // string does not match.
    for (const char* field : {"name", "phone"}) {
        const Json& v = values::get(row, field);
        if (v.is_string() && values::q(v.get_ref<const std::string&>()).contains(key, Qt::CaseInsensitive)) return true;
    }
    return false;
}
}  // namespace

// A blank query matches every row. _search does not call this for its rows, since it trims the
// query once and then asks holds_key directly.
bool _row_matches(const Json& row, const QString& query) {
    const QString key = unicode_text::trim(query);
    return key.isEmpty() || holds_key(row, key);
}

// Gives exactly one entry for each row, in the same order; _fill pairs texts and rows by index.
std::vector<_RowTexts> _row_texts(const Json& rows) {
    std::vector<_RowTexts> out;
    out.reserve(rows.size());
    for (const Json& r : rows) {
        _RowTexts t;
        t.id = values::to_int(values::get(r, "id")).value_or(0);
        t.name = values::q(values::text_or_empty(values::get(r, "name")));
        const QString phone = values::q(values::text_or_empty(values::get(r, "phone")));
        // A cell shows what it can hold of a long text, the whole in its
        // tool tip; the edit reads the row itself, never the cell.
        t.name_cell = reply_bounds::cut_text(t.name);
        // A cut name needs its tool tip for the whole text, so the hint about double clicking is
        // given only where the name fits.
        t.name_tip = reply_bounds::longer_than(t.name) ? plain_tool_tip::tip_for(t.name) : QStringLiteral("双击编辑姓名");
        t.phone_cell = reply_bounds::cut_text(phone);
        if (reply_bounds::longer_than(phone)) t.phone_tip = plain_tool_tip::tip_for(phone);
        // A customer the server has not registered yet has no time of its own
        // (served rows with ids of 0 or below never reach here).
        const bool queued = t.id < 0 && values::truthy(values::get(r, "_local_pending"));
        t.time = queued ? QString::fromUtf8(repository::waiting_label(r)) : _format_reg_time(values::get(r, "created_at"));
        out.push_back(std::move(t));
    }
    return out;
}

// Walks the whole list even after the page is full, because matches must count the rows that are
// not shown too. If 7 more rows match than ROWS_SHOWN, shown holds ROWS_SHOWN rows and _show
// reports 7 more. Works on its arguments alone, so a worker can run it.
Listing _search(std::shared_ptr<const Json> all, const QString& query, int left_out) {
    Listing out;
    // Kept untrimmed, because _show compares it with the raw text of the search field. Trimmed
    // here, a query with a space at its end would never equal the field and each result would
    // start another search.
    out.query = query;
    out.left_out = left_out;
    if (!all) all = free_on_worker::shared(Json::array());
    const QString key = unicode_text::trim(query);
    for (const Json& r : *all) {
        if (!key.isEmpty() && !holds_key(r, key)) continue;
        // Copied, not moved: the full list is shared and const, and later searches read it again.
        if (out.shown.size() < ROWS_SHOWN) out.shown.push_back(r);
        ++out.matches;
    }
    out.texts = _row_texts(out.shown);
    // Handed over last, since the loop above reads through this pointer. Which list it points to
    // is also how _show tells a new listing from a search of the old one.
    out.all = std::move(all);
    return out;
}

// Takes seconds since the epoch and shows them in local time; the factor 1000 makes the
// milliseconds Qt expects.
QString _read_at_text(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000))
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Drops rows whose id is unreadable or 0, since the row actions need an id to act on. Negative ids
// stay: they belong to customers still waiting to be registered. A reply that is no array becomes
// an empty list.
Listing _prepare(Json rows, const QString& query, int left_out) {
    Json kept = Json::array();
    if (rows.is_array())
        for (Json& r : rows) {
            const std::optional<long long> id = values::to_int(values::get(r, "id"));
            if (id && *id != 0) kept.push_back(std::move(r));
        }
    return _search(free_on_worker::shared(std::move(kept)), query, left_out);
}

}  // namespace customer_list_panel

using namespace customer_list_panel;

// The load function holds copies of the service and the type instead of the panel, because it runs
// on a worker where widgets must not be touched. The result functions do use the panel, and each
// wraps its work in guarded so that an exception ends there.
_CustomerListPanel::_CustomerListPanel(const QString& customer_type_,
                                       std::shared_ptr<customer_service::CustomerService> service, CustomersTab* host)
    : customer_type(customer_type_),
      _service(std::move(service)),
      _host(host),
      _loads(
          this,
          [svc = _service, type = customer_type_](const _LoadParams& p) {
              int left_out = 0;
              std::optional<customer_service::MirroredList> mirrored;
              Json rows = svc->list_customers(type, p.sort, true, &left_out, &mirrored);
              Listing listing = _prepare(std::move(rows), p.query, left_out);
              listing.mirrored = std::move(mirrored);
              return listing;
          },
          [this](const _LoadParams&, Listing& listing) {
              guarded("list loaded", [&] {
                  // The source comes before the rows: _show ends in _report_count, which reads
                  // _mirrored to say whether the count is the local copy's.
                  _take_source(listing, false);
                  _show(listing);
              });
          },
          [this](const _LoadParams&, std::exception_ptr error) {
              guarded("list failed", [&] {
                  // The rows on screen stay as they are. The reason goes to the notes and the
                  // status line, and a message box opens for API errors only.
                  _take_failure(error_text(error));
                  _report_failure(error_text(error));
                  if (customer_dialog_parts::is_api_error(error))
                      app_message::warning(this, QStringLiteral("加载失败"), error_text(error));
              });
          }),
      _searches(
          this, [](const _SearchParams& p) { return _search(p.all, p.query, p.left_out); },
          [this](const _SearchParams& p, Listing& listing) {
              guarded("search", [&] {
                  // Rows listed since answer instead.
                  if (p.all == _all) _show(listing);
              });
          }) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto* bar = new QHBoxLayout;
    auto* title = new QLabel(label() + QStringLiteral("列表"));
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 11pt;"));
    bar->addWidget(title);
    _mark = local_copy_mark::make_mark();
    bar->addWidget(_mark);
    bar->addStretch();
    edit_search = new QLineEdit;
    edit_search->setPlaceholderText(QStringLiteral("搜索姓名或电话"));
    edit_search->setClearButtonEnabled(true);
    edit_search->setFixedWidth(160);
    bar->addWidget(edit_search);
    combo_sort = new QComboBox;
    for (const auto& [text, key] : _SORT_OPTIONS()) combo_sort->addItem(text, key);
    combo_sort->setCurrentIndex(0);
    bar->addWidget(combo_sort);
    const QString pad = QStringLiteral("4px 10px");
    btn_refresh = customer_dialog_parts::button(QStringLiteral("刷新"), QStringLiteral("secondary"), pad);
    bar->addWidget(btn_refresh);
    btn_new = customer_dialog_parts::button(QStringLiteral("新建"), QStringLiteral("primary"), pad);
    bar->addWidget(btn_new);
    // Only the buyer panel has this button. For the other type the pointer stays unset, which is
    // why it is tested before the connect below.
    if (customer_type == QLatin1String("buyer")) {
        btn_default_odds = customer_dialog_parts::button(QStringLiteral("默认赔率设置"), QStringLiteral("info"), pad);
        bar->addWidget(btn_default_odds);
    }
    btn_batch_odds = customer_dialog_parts::button(QStringLiteral("批量设置赔率"), QStringLiteral("warning"), pad);
    btn_batch_odds->setEnabled(false);
    bar->addWidget(btn_batch_odds);
    btn_batch_del = customer_dialog_parts::button(QStringLiteral("批量删除"), QStringLiteral("danger"), pad);
    btn_batch_del->setEnabled(false);
    bar->addWidget(btn_batch_del);
    chk_select_all = new QCheckBox(QStringLiteral("全选"));
    bar->addWidget(chk_select_all);
    layout->addLayout(bar);
    _copy_note = earlier_copy_note::make();
    layout->addWidget(_copy_note);

    table = new QTableWidget(0, 5);
    table->setHorizontalHeaderLabels({QString(), QStringLiteral("姓名（双击编辑）"), QStringLiteral("电话"),
                                      QStringLiteral("注册时间"), QStringLiteral("操作")});
    table->setStyleSheet(_TABLE_STYLE + action_buttons_qss());
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    // A double click opens the edit dialog through _on_row_double_click; an editor inside the cell
    // would change the text shown without changing the customer.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    table->setAlternatingRowColors(true);
    QHeaderView* header = table->horizontalHeader();
    // The user cannot drag the columns. Check, time and action keep the 32, 116 and 300 px set
    // below, and _sync_name_phone_columns shares out the rest.
    for (int c = 0; c < 5; ++c) header->setSectionResizeMode(c, QHeaderView::Fixed);
    // The check column is 32 px wide, below the style's default minimum.
    header->setMinimumSectionSize(24);
    table->setColumnWidth(_COL_CHECK, 32);
    table->setColumnWidth(_COL_TIME, 116);
    table->setColumnWidth(_COL_ACTION, 300);
    layout->addWidget(table, 1);
    _rest = rest_note::make();
    layout->addWidget(_rest);
    // A page shown for the first time gets its own resize before the table's
    // viewport has its width: the viewport's own resizes re-sync as well.
    table->viewport()->installEventFilter(this);

    // Connected after the widgets have their first values, so that filling the sort box above
    // starts no load.
    connect(table, &QTableWidget::itemChanged, this,
            [this](QTableWidgetItem* item) { guarded("tick", [&] { _on_item_changed(item); }); });
    connect(table, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int col) { guarded("double click", [&] { _on_row_double_click(row, col); }); });
    connect(header, &QHeaderView::sectionResized, this,
            [this](int i, int o, int n) { guarded("section resized", [&] { _on_section_resized(i, o, n); }); });
    // Rows get their buttons only when they come near the view, so each scroll has to make those
    // now missing.
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { guarded("scrolled", [&] { _ensure_action_cells(); }); });
    connect(edit_search, &QLineEdit::textChanged, this,
            [this] { guarded("search", [&] { _on_search_changed(); }); });
    connect(combo_sort, &QComboBox::currentIndexChanged, this,
            [this](int i) { guarded("sort", [&] { _on_sort_changed(i); }); });
    connect(btn_refresh, &QPushButton::clicked, this, [this] { guarded("reload", [&] { _refresh_from_server(); }); });
    connect(btn_new, &QPushButton::clicked, this, [this] { guarded("new", [&] { _host->open_add_customer(); }); });
    if (btn_default_odds)
        connect(btn_default_odds, &QPushButton::clicked, this,
                [this] { guarded("default odds", [&] { _host->open_default_odds(); }); });
    connect(btn_batch_odds, &QPushButton::clicked, this, [this] { guarded("batch odds", [&] { _batch_odds(); }); });
    connect(btn_batch_del, &QPushButton::clicked, this, [this] { guarded("batch delete", [&] { _batch_delete(); }); });
    connect(chk_select_all, &QCheckBox::stateChanged, this,
            [this](int s) { guarded("select all", [&] { _toggle_select_all(s); }); });

    _sync_name_phone_columns();
}

QString _CustomerListPanel::label() const {
    return customer_type == QLatin1String("buyer") ? QStringLiteral("买家") : QStringLiteral("上家");
}

// With async_load the request is queued and the result arrives through the load callbacks. Without
// it the list is read before returning, which blocks the calling thread; an ApiError is shown
// here, any other exception goes on to the caller. force empties the service's cache first.
void _CustomerListPanel::refresh(bool async_load, bool force) {
    ++_local_reads;  // a local read under way is older than this
    if (force) _service->invalidate_cache();
    auto service = _service;
    const QString type = customer_type;
    const QString sort = _sort;
    if (!async_load) {
        // Read now: what a background load still brings would be older.
        _loads.drop_running();
        Json rows;
        int left_out = 0;
        std::optional<customer_service::MirroredList> mirrored;
        try {
            rows = service->list_customers(type, sort, true, &left_out, &mirrored);
        } catch (const ApiError& e) {
            _take_failure(e.message());
            _report_failure(e.message());
            app_message::warning(this, QStringLiteral("加载失败"), e.message());
            return;
        }
        Listing listing = _prepare(std::move(rows), _query(), left_out);
        listing.mirrored = std::move(mirrored);
        _take_source(listing, false);
        _show(listing);
        return;
    }
    // Carries the sort and search text of this moment. If the text changes while the load runs,
    // _show notices and searches the new list again.
    _loads.request({sort, _query()});
}

// Shows the stored list without asking the server. The worker gets copies of the service and the
// settings, and the QPointer covers a panel deleted before the answer comes. A failed read changes
// nothing on screen.
void _CustomerListPanel::refresh_from_local_copy() {
    auto service = _service;
    const QString type = customer_type;
    const QString sort = _sort;
    const QString query = _query();
    // Tells this read from later ones: if read 4 ends after read 5 was started, the counter stands
    // at 5 and the rows of read 4 are dropped. refresh raises the counter too, and so outdates a
    // local read under way.
    const long long n = ++_local_reads;
    QPointer<_CustomerListPanel> self(this);
    api_worker::run_api_task(
        [service, type, sort, query] {
            std::optional<customer_service::MirroredList> mirrored;
            Listing listing = _prepare(service->list_customers(type, sort, false, nullptr, &mirrored), query);
            listing.mirrored = std::move(mirrored);
            return listing;
        },
        [self, n](Listing listing) {
            guarded("local list", [&] {
                // A server load asked meanwhile brings the waiting writes too, and newer rows.
                if (!self || n != self->_local_reads || self->_loads.loading() || self->_loads.has_kept()) return;
                self->_take_source(listing, true);
                self->_show(listing);
            });
        },
        [](std::exception_ptr) {}, this);
}

// The cache is emptied here already, so refresh is called without force.
void _CustomerListPanel::_refresh_from_server() {
    _service->invalidate_cache();
    refresh(true, false);
}

void _CustomerListPanel::_on_sort_changed(int) {
    const QString key = combo_sort->currentData().toString();
    _sort = key.isEmpty() ? QStringLiteral("id_desc") : key;
    refresh();
}

QString _CustomerListPanel::_query() const { return edit_search ? edit_search->text() : QString(); }

void _CustomerListPanel::_on_search_changed() {
    // Before the first listing there is nothing to search: the listing brings the search's rows.
    if (!_all) return;
    // Hands over the pointer, not a copy of the list. The result is shown only if _all is still
    // this same list when the search ends.
    _searches.request({_query(), _all, _left_out});
}

void _CustomerListPanel::_show(Listing& listing) {
    // (The list read last is freed on a worker, whoever lets it go last.)
    const bool relisted = listing.all != _all;
    // The comparison above has to come before this move, which empties listing.all.
    _all = std::move(listing.all);
    // A search still running over the replaced list would bring back rows of the old one.
    if (relisted) _searches.cancel();
    _left_out = listing.left_out;
    _matches = listing.matches;
    _fill(std::move(listing.shown), std::move(listing.texts));
    // Counted after _fill, when _rows holds the new page: 1250 matches with 1000 rows shown leave
    // 250. The min keeps the unsigned difference from wrapping below zero.
    rest_note::show_rest(_rest, _matches - std::min(_matches, _rows.size()));
    // The search changed while the rows were read or searched: its rows follow.
    if (listing.query != _query()) _on_search_changed();
}

// For callers that have rows but no texts; the texts are then made on the calling thread.
void _CustomerListPanel::_fill(Json rows) {
    if (!rows.is_array()) rows = Json::array();
    std::vector<_RowTexts> texts = _row_texts(rows);
    _fill(std::move(rows), std::move(texts));
}

// Brings the table, _rows and _row_names to the same customers in one go, then unticks "全选" and
// updates the batch buttons. All ticks are lost in a refill, since each row gets a new, unticked
// check item.
void _CustomerListPanel::_fill(Json rows, std::vector<_RowTexts> texts) {
    // The rows replaced are at most a page: freed here.
    _rows = rows.is_array() ? std::move(rows) : Json::array();
    // Texts are used by index, so a set of another length cannot belong to these rows and is made
    // again.
    if (texts.size() != _rows.size()) texts = _row_texts(_rows);
    const int n = static_cast<int>(_rows.size());
    // Rebuilt before the table gets its new row count, since binding a row's buttons reads this
    // list.
    _row_names.clear();
    _row_names.reserve(texts.size());
    for (const _RowTexts& t : texts) _row_names.emplace_back(t.id, t.name);
    {
        // Keeps itemChanged quiet during the fill; _on_item_changed would otherwise look through
        // the ticks while the rows are half replaced. One call of _update_batch_buttons below does
        // that work for the whole fill.
        const QSignalBlocker block(table);
        // The rows stay and take the new texts; their action cells stay too and
        // are bound to the row's new customer below (building four buttons a row
        // again is most of a refill's time). What was selected or current was
        // another customer's row.
        table->clearSelection();
        table->setCurrentItem(nullptr);
        table->setRowCount(n);
        // The cells kept are those around the rows in view; the others go.
        const int top = std::max(0, table->rowAt(0));
        // rowAt gives -1 where the rows end above the lower edge of the viewport; keep_to then
        // counts from the last row.
        const int bottom = table->rowAt(std::max(0, table->viewport()->height() - 1));
        const int keep_from = top - _ACTION_CELL_MARGIN;
        const int keep_to = (bottom < 0 ? n - 1 : bottom) + _ACTION_CELL_MARGIN;
        for (int i = 0; i < n; ++i) {
            const _RowTexts& t = texts[static_cast<std::size_t>(i)];
            auto* check = new QTableWidgetItem;
            // Can be ticked but not selected: ItemIsSelectable is left out on purpose of these
            // flags, so the row highlight and the tick stay separate things.
            check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            check->setCheckState(Qt::Unchecked);
            check->setData(Qt::UserRole, t.id);
            // The table takes ownership of the new item and deletes the one it replaces, so no
            // pointer to an item may be kept across a fill.
            table->setItem(i, _COL_CHECK, check);
            auto* name_item = new QTableWidgetItem(t.name_cell);
            name_item->setToolTip(t.name_tip);
            table->setItem(i, _COL_NAME, name_item);
            auto* phone_item = new QTableWidgetItem(t.phone_cell);
            if (!t.phone_tip.isEmpty()) phone_item->setToolTip(t.phone_tip);
            table->setItem(i, _COL_PHONE, phone_item);
            table->setItem(i, _COL_TIME, new QTableWidgetItem(t.time));
            if (QWidget* cell = table->cellWidget(i, _COL_ACTION)) {
                if (i >= keep_from && i <= keep_to)
                    _bind_action_cell(cell, i);
                else
                    table->removeCellWidget(i, _COL_ACTION);
            }
        }
    }
    // Another number of rows can bring or remove the vertical scroll bar, which changes the width
    // left for name and phone.
    _sync_name_phone_columns();
    // The rows in view get their buttons now, the rows around them a turn later.
    _ensure_action_cells(0);
    QTimer::singleShot(0, this, [this] { guarded("action cells", [&] { _ensure_action_cells(); }); });
    {
        // Unticking the box with its signal on would run _toggle_select_all over rows that are
        // unticked already.
        const QSignalBlocker block(chk_select_all);
        chk_select_all->setChecked(false);
    }
    _update_batch_buttons();
    // From here on _report_count may speak; before the first fill it would report a count for a
    // list nobody has read.
    _filled_once = true;
    // A refill of the page not shown (a reload after a write) leaves the status line alone.
    if (_host && _host->_panel_of(_host->_active_type) == this) _report_count();
}

// Counts the whole list, not the page: with 1250 buyers of whom 30 match the search, the line
// reads "买家共 1250 人，搜索到 30 人". A blank search adds no second part, and nothing is reported before
// the first fill.
void _CustomerListPanel::_report_count() const {
    if (!_filled_once || !_host || !_host->on_status) return;
    QString text = label() + QStringLiteral("共 ") + QString::number(_all ? _all->size() : _rows.size()) +
                   QStringLiteral(" 人");
    if (!unicode_text::trim(_query()).isEmpty())
        text += QStringLiteral("，搜索到 ") + QString::number(_matches) + QStringLiteral(" 人");
    if (_left_out > 0)
        text += QStringLiteral("（另有 ") + QString::number(_left_out) + QStringLiteral(" 行无法读取，未显示）");
    // The local copy's count is no fresh load's.
    if (_mirrored)
        text = local_copy_mark::MARK_TEXT + QStringLiteral("：") + text + QStringLiteral("（服务器未能返回，显示 ") +
               _read_at_text(_mirrored->synced_at) + QStringLiteral(" 读取的本地缓存）");
    _host->on_status(text);
}

// A finished load decides the source outright: either the server's list, or a copy standing in for
// it together with the reason. A local read changes the source only when no server list is shown
// and no copy is marked yet. After a load failed with "timeout", a local read marks its rows as a
// copy with that reason and the copy's own time; after a good load it leaves the marks off.
void _CustomerListPanel::_take_source(const Listing& listing, bool local_read) {
    if (!local_read) {
        _mirrored = listing.mirrored;
        _server_list_shown = !listing.mirrored;
        _last_failure = listing.mirrored ? listing.mirrored->why : QString();
    } else if (!_server_list_shown && !_mirrored && listing.mirrored) {
        // The local copy after a load that failed: that failure is why it shows.
        _mirrored = customer_service::MirroredList{_last_failure, listing.mirrored->synced_at};
    }
    _show_source();
}

// Leaves _server_list_shown alone, because the rows on screen did not change. The reason is
// remembered even when no copy is shown, for a local read that may follow.
void _CustomerListPanel::_take_failure(const QString& why) {
    _last_failure = why;
    // The local copy still shown now stands in for this load.
    if (!_mirrored) return;
    _mirrored->why = why;
    _show_source();
}

// _mirrored alone decides, and the mark and the note are both set in either case, so the two
// cannot contradict each other. Call it after each change of _mirrored.
void _CustomerListPanel::_show_source() {
    if (!_mirrored) {
        local_copy_mark::show_note(_mark, QString());
        earlier_copy_note::clear(_copy_note);
        return;
    }
    const QString what = label() + QStringLiteral("列表");
    local_copy_mark::show_note(_mark, QStringLiteral("离线：显示本地缓存的") + what);
    earlier_copy_note::show_failure(_copy_note, _mirrored->why, what, _read_at_text(_mirrored->synced_at));
}

// Silent while the other panel is the active one, since the status line belongs to the page in
// view.
void _CustomerListPanel::_report_failure(const QString& why) const {
    if (!_host || !_host->on_status || _host->_panel_of(_host->_active_type) != this) return;
    _host->on_status(label() + QStringLiteral("列表加载失败：") + why);
}

// Makes the missing button cells for the rows in view and margin rows on either side. With rows 10
// to 30 in view and a margin of 5 it covers 5 to 35, cut to the rows that exist.
void _CustomerListPanel::_ensure_action_cells(int margin) {
    const int n = table->rowCount();
    // A row without an entry in _row_names has no customer to bind, and the unchecked index in
    // _bind_action_cell would read past the end.
    if (n == 0 || n > static_cast<int>(_row_names.size())) return;
    int first = table->rowAt(0);
    int last = table->rowAt(std::max(0, table->viewport()->height() - 1));
    if (first < 0) first = 0;
    if (last < 0) last = n - 1;
    first = std::max(0, first - margin);
    last = std::min(n - 1, last + margin);
    for (int i = first; i <= last; ++i) {
        // A cell that is there was bound by the last fill or by an earlier pass, so it can stay.
        if (table->cellWidget(i, _COL_ACTION)) continue;
        QWidget* cell = _action_cell();
        _bind_action_cell(cell, i);
        // The table owns the cell from here on and deletes it when the row or the cell widget is
        // removed.
        table->setCellWidget(i, _COL_ACTION, cell);
    }
}

// Rebinding changes just these two properties, which the buttons read when clicked; that is what
// lets a cell move to another customer without being rebuilt. The row must lie within _row_names.
void _CustomerListPanel::_bind_action_cell(QWidget* cell, int row) {
    // Bound to the row's customer of the fill that made or kept the row.
    const auto& [id, name] = _row_names[static_cast<std::size_t>(row)];
    cell->setProperty(kCustomerId, id);
    cell->setProperty(kCustomerName, name);
}

// The new cell has no customer yet, so it must go through _bind_action_cell before it is shown.
QWidget* _CustomerListPanel::_action_cell() {
    auto* cell = new QWidget;
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(3);
    const std::pair<QString, QString> specs[] = {{QStringLiteral("查看下单"), QStringLiteral("info")},
                                                 {QStringLiteral("赔率设置"), QStringLiteral("warning")},
                                                 {QStringLiteral("删除"), QStringLiteral("danger")},
                                                 {QStringLiteral("清空记录"), QStringLiteral("warning")}};
    CustomersTab* host = _host;
    using Action = void (*)(_CustomerListPanel*, CustomersTab*, long long, const QString&);
    // In the same order as specs, since the loop below pairs them by index; a button added to one
    // list needs its entry in the other and a higher loop limit. The lambdas capture nothing,
    // which lets them become plain function pointers.
    const Action calls[] = {
        [](_CustomerListPanel*, CustomersTab* h, long long id, const QString& name) { h->open_bets(id, name); },
        [](_CustomerListPanel*, CustomersTab* h, long long id, const QString& name) { h->open_odds(id, name); },
        [](_CustomerListPanel* p, CustomersTab*, long long id, const QString& name) { p->_delete_one(id, name); },
        [](_CustomerListPanel* p, CustomersTab*, long long id, const QString& name) { p->_clear_one(id, name); }};
    for (int i = 0; i < 4; ++i) {
        auto* b = new QPushButton(specs[i].first);
        // Set before the cell enters the table, so that the property is there when the table's
        // sheet is matched against the button.
        b->setProperty(kActionVariant, specs[i].second);
        b->setCursor(Qt::PointingHandCursor);
        b->setAutoDefault(false);
        b->setFixedHeight(22);
        // The customer is read from the cell when clicked: a refill binds kept cells anew.
        connect(b, &QPushButton::clicked, cell, [this, host, cell, call = calls[i]] {
            // Both values are copied out before the action runs, so a refill during the action
            // cannot switch it to another customer.
            const long long id = cell->property(kCustomerId).toLongLong();
            const QString name = cell->property(kCustomerName).toString();
            guarded("row action", [&] { call(this, host, id, name); });
        });
        row->addWidget(b);
    }
    return cell;
}

// Setting the two widths fires sectionResized again; _on_section_resized ignores these two
// columns, and that is what ends the cycle. A viewport without width yet leaves the columns alone.
void _CustomerListPanel::_sync_name_phone_columns() {
    const int vp_w = table->viewport()->width();
    if (vp_w <= 0) return;
    const int fixed = table->columnWidth(_COL_CHECK) + table->columnWidth(_COL_TIME) + table->columnWidth(_COL_ACTION);
    const auto [name_w, phone_w] = _name_phone_widths(vp_w, fixed);
    table->setColumnWidth(_COL_NAME, name_w);
    table->setColumnWidth(_COL_PHONE, phone_w);
}

void _CustomerListPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _sync_name_phone_columns();
}

bool _CustomerListPanel::eventFilter(QObject* watched, QEvent* event) {
    // Handled in passing: the event still goes on to the viewport. A taller viewport uncovers
    // rows, so the buttons are completed as well as the widths.
    if (watched == table->viewport() && event->type() == QEvent::Resize)
        guarded("viewport resized", [&] {
            _sync_name_phone_columns();
            _ensure_action_cells();
        });
    return QWidget::eventFilter(watched, event);
}

void _CustomerListPanel::_on_section_resized(int index, int, int) {
    if (index == _COL_NAME || index == _COL_PHONE) return;
    _sync_name_phone_columns();
}

void _CustomerListPanel::_on_item_changed(QTableWidgetItem* item) {
    if (item && item->column() == _COL_CHECK) _update_batch_buttons();
}

// Returns copies of the whole rows, so a later refill does not change a selection already handed
// out. Customers past the rows shown have no check item and are not included, even after "全选".
nlohmann::ordered_json _CustomerListPanel::_selected_rows() const {
    Json out = Json::array();
    // Row r shows _rows[r]: the fill makes them together.
    const int n = std::min(table->rowCount(), static_cast<int>(_rows.size()));
    for (int r = 0; r < n; ++r) {
        const QTableWidgetItem* check = table->item(r, _COL_CHECK);
        if (!check || check->checkState() != Qt::Checked) continue;
        out.push_back(_rows[static_cast<std::size_t>(r)]);
    }
    return out;
}

// Stops at the first tick found, since the buttons only need to know whether there is one.
void _CustomerListPanel::_update_batch_buttons() {
    bool any = false;
    for (int r = 0; r < table->rowCount() && !any; ++r) {
        const QTableWidgetItem* check = table->item(r, _COL_CHECK);
        any = check && check->checkState() == Qt::Checked;
    }
    btn_batch_odds->setEnabled(any);
    btn_batch_del->setEnabled(any);
}

// Reads the box itself instead of the state passed in, so the rows follow what it shows now. With
// the table's signals blocked the batch buttons are updated once, not once for each row.
void _CustomerListPanel::_toggle_select_all(int) {
    const Qt::CheckState state = chk_select_all->isChecked() ? Qt::Checked : Qt::Unchecked;
    {
        const QSignalBlocker block(table);
        for (int r = 0; r < table->rowCount(); ++r)
            if (QTableWidgetItem* check = table->item(r, _COL_CHECK)) check->setCheckState(state);
    }
    table->viewport()->update();
    _update_batch_buttons();
}

// Both blockers are needed: unticking the box would run _toggle_select_all, and each row unticked
// would run _on_item_changed.
void _CustomerListPanel::_clear_selection() {
    {
        const QSignalBlocker block_table(table);
        const QSignalBlocker block_all(chk_select_all);
        chk_select_all->setChecked(false);
        for (int r = 0; r < table->rowCount(); ++r)
            if (QTableWidgetItem* check = table->item(r, _COL_CHECK)) check->setCheckState(Qt::Unchecked);
    }
    table->viewport()->update();
    _update_batch_buttons();
}

// An empty selection opens nothing, even if the button was still enabled.
void _CustomerListPanel::_batch_odds() {
    const Json picked = _selected_rows();
    if (!picked.empty()) _host->open_odds_batch(picked);
}

void _CustomerListPanel::_batch_delete() {
    const Json picked = _selected_rows();
    if (!picked.empty()) _host->delete_batch(picked);
}

// Adds the panel's own type, which the button cell does not carry but the host asks for.
void _CustomerListPanel::_delete_one(long long id, const QString& name) { _host->delete_one(id, name, customer_type); }

void _CustomerListPanel::_clear_one(long long id, const QString& name) { _host->clear_records(id, name, customer_type); }

void _CustomerListPanel::_on_row_double_click(int row, int column) {
    if (column != _COL_NAME) return;
    // The row number comes from the table while the customer comes from _rows, so it is checked
    // against the latter before the unchecked index.
    if (row < 0 || row >= static_cast<int>(_rows.size())) return;
    const Json& r = _rows[static_cast<std::size_t>(row)];
    _host->open_edit_customer(values::to_int(values::get(r, "id")).value_or(0),
                              values::q(values::text_or_empty(values::get(r, "name"))),
                              values::q(values::text_or_empty(values::get(r, "phone"))), customer_type);
}
