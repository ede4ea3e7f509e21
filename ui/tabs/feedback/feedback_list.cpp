/*
 * Fills the ticket list from server replies, keeps it current by polling and opens the ticket the
 * user picks. _load and _poll_list both queue a ListLoad in _list_loads; the reply reaches
 * _on_list_loaded, which sends it to _apply_list or, for a poll, to _apply_live_list. Both rebuild
 * _rows (ticket by id) and _order (server order), take over _group_counts, and only then update
 * the tab titles and the list. Tab 0 is the submit form, so a group's index is its tab index minus
 * one. _refill_list may change the selection, while _repaint_list keeps the open ticket and the
 * scroll position.
 */
#include "ui/tabs/feedback/feedback_dialog.h"

#include "app/values.h"
#include "platform/ffmpeg_log.h"
#include "services/api_client.h"
#include "services/api_error.h"
#include "services/api_worker.h"
#include "services/reply_bounds.h"
#include "services/session.h"
#include "ui/panels/app_message.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/rules/slot_guard.h"
#include "ui/widgets/rest_note.h"
#include "ui/look/styles.h"
#include "ui/tabs/operators/panel_parts.h"
#include "ui/tabs/tutorials/tutorial_dialog.h"
#include "ui/tabs/tutorials/tutorial_video.h"
#include "ui/tabs/tutorials/video_proxy.h"
#include "ui/rules/task_failure.h"

#include <QApplication>
#include <QAudioOutput>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMediaPlayer>
#include <QMimeData>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QVideoWidget>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <tuple>
#include <unordered_set>
#include <system_error>

using namespace feedback_dialog;

// ---- list delegate ------------------------------------------------------------------

void _FeedbackItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QString text = opt.text;
    // With the text emptied, the style draws only background and selection. The text is drawn by
    // hand below, so a selected row keeps its own colour instead of the style's highlighted text
    // colour.
    opt.text = QString();
    opt.state &= ~QStyle::State_HasFocus;
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    QColor color(QStringLiteral("#111827"));
    const QVariant fg = index.data(Qt::ForegroundRole);
    // The role may hold a brush or a plain colour. _make_list_item passes a QColor, which
    // QListWidgetItem stores as a brush; anything else leaves the dark default.
    if (fg.metaType() == QMetaType::fromType<QBrush>()) {
        const QColor c = fg.value<QBrush>().color();
        if (c.isValid()) color = c;
    } else if (fg.metaType() == QMetaType::fromType<QColor>()) {
        const QColor c = fg.value<QColor>();
        if (c.isValid()) color = c;
    }
    QRect rect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
    // Used when the style gives no text area: the row's rectangle, inset 10 pixels on the left and
    // 8 on the right.
    if (!rect.isValid()) rect = opt.rect.adjusted(10, 0, -8, 0);
    painter->save();
    painter->setPen(color);
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, text);
    painter->restore();
}

// ---- list loading and the live poll --------------------------------------------------

void FeedbackDialog::_load(long long select_id) {
    ListLoad load;
    // A ticket to select, asked for by a load this one supersedes, is still selected.
    if (select_id == 0 && _list_loads.kept()) select_id = _list_loads.kept()->select_id;
    // A waiting load is asked before the running one, since it is the newer request. An id passed
    // by the caller beats both.
    if (select_id == 0 && _list_loads.running_params()) select_id = _list_loads.running_params()->select_id;
    load.select_id = select_id;
    _hint->setText(QStringLiteral("正在加载…"));
    _list_loads.request(load);
}

void FeedbackDialog::_on_list_loaded(const ListLoad& load, const ListReply& reply) {
    if (load.poll) {
        // A poll reply that arrives after the window was hidden is dropped.
        if (isVisible()) _apply_live_list(reply.reply);
        return;
    }
    _reveal();
    _apply_list(reply.reply, load.select_id, reply.categories);
}

void FeedbackDialog::_on_list_failed(const ListLoad& load, std::exception_ptr error) {
    // A failed poll stays silent and leaves the rows as they are; only a load the user waits for
    // shows its error.
    if (_closed_by_server(error) || load.poll) return;
    _reveal();
    QString text = error_text(error);
    if (text.isEmpty()) text = QStringLiteral("加载失败");
    _hint->setText(text);
    _form_hint->setText(text);
}

void FeedbackDialog::_apply_list(const Json& payload, long long select_id, CategoryChoicesPtr categories) {
    // The count is clamped before the cast, so a number beyond the int range ends at the nearest
    // limit instead of wrapping.
    _notify_unread(int(std::clamp<long long>(_whole_or(payload, "unread_count"), INT_MIN, INT_MAX)));
    _apply_limits(payload);
    // Choices that came ready with the reply are used as they are; otherwise they are built from
    // the payload.
    if (!categories) categories = _category_choices(values::get(payload, "categories"));
    _show_categories(categories);
    const Json& feedbacks = values::get(payload, "feedbacks");
    _replace_rows(feedbacks.is_array() ? feedbacks : Json::array());
    // Must follow _replace_rows and come before the titles and the list, which compare these
    // totals with the rows held.
    _take_group_counts(payload);
    _update_status_titles();
    if (select_id != 0 && _rows.count(select_id)) {
        // Set before the tab changes, because _refill_list reads this id and clears it.
        _select_after_load = select_id;
        const int target = _status_tab_for(_row_status(_rows[select_id]));
        // Setting a tab bar to the index it already has emits no change signal, so in that case
        // the page is shown and the list refilled directly.
        if (_status_bar->currentIndex() != target) {
            _status_bar->setCurrentIndex(target);
        } else {
            _stack->setCurrentIndex(1);
            _refill_list();
        }
    } else if (_status_bar->currentIndex() > 0) {
        _refill_list();
    }
}

void FeedbackDialog::_apply_limits(const Json& payload) {
    const Json& raw = values::get(payload, "upload_limits");
    const Json limits = raw.is_object() ? raw : Json::object();
    // All three first; a value that is empty or no number keeps the limit.
    auto read = [&](const char* key, int current) -> long long {
        if (!limits.contains(key) || values::is_empty(limits[key])) return current;
        // A value that is no number becomes 0 here, and the checks below take over only values
        // above zero. A limit sent as 0 or -5 therefore leaves the current one in force.
        return _whole(limits[key]).value_or(0);
    };
    const long long image = read("image_max_mb", _image_max_mb);
    const long long video = read("video_max_mb", _video_max_mb);
    const long long files = read("max_files", _max_files);
    if (image > 0) _image_max_mb = int(std::min<long long>(image, INT_MAX));
    if (video > 0) _video_max_mb = int(std::min<long long>(video, INT_MAX));
    if (files > 0) _max_files = int(std::min<long long>(files, INT_MAX));
    _attach_hint->setText(_limit_text());
}

void FeedbackDialog::_replace_rows(const Json& feedbacks) {
    _rows.clear();
    _order.clear();
    for (const Json& row : feedbacks) {
        if (!row.is_object()) continue;
        const long long id = _whole_or(row, "id");
        // Rows without a positive id are skipped. Of two rows with the same id the first one
        // counts, which keeps _order free of duplicates.
        if (id <= 0 || _rows.count(id)) continue;
        _rows[id] = row;
        _order.push_back(id);
    }
}

// Shortens a reply in place before it is applied: rows that could not be shown are dropped, each
// group keeps at most ROWS_SHOWN rows, and long texts are cut. The full number per group is stored
// under _group_counts, so titles and the rest note can still tell the real total.
void FeedbackDialog::_bound_list(Json& reply) {
    if (!reply.is_object()) return;
    auto it = reply.find("feedbacks");
    if (it == reply.end() || !it->is_array()) return;
    std::vector<int> counts(_LIST_GROUPS.size(), 0);
    std::unordered_set<long long> seen;
    Json kept = Json::array();
    for (Json& row : *it) {
        if (!row.is_object()) continue;
        const long long id = _whole_or(row, "id");
        if (id <= 0 || !seen.insert(id).second) continue;
        const int group = _status_tab_for(_row_status(row)) - 1;
        if (group < 0 || group >= int(counts.size())) continue;
        // The count goes up before the row is dropped, so rows past the cap are still counted. If
        // the cap were 100, a group of 130 tickets would keep 100 rows and a count of 130, and
        // _group_rest would then return 30.
        if (std::size_t(counts[group]++) >= reply_bounds::ROWS_SHOWN) continue;
        // An entry shows its category; its tool tip the start of the text (the thread shows it whole).
        reply_bounds::cut_texts(row, {"category_name", "updated_at", "created_at", "status"});
        reply_bounds::cut_texts(row, {"content"}, _CONTENT_MAX);
        // Moving hollows out the old array's rows; that array is replaced as a whole right after
        // the loop.
        kept.push_back(std::move(row));
    }
    *it = std::move(kept);
    reply["_group_counts"] = counts;
}

void FeedbackDialog::_take_group_counts(const Json& payload) {
    // Cleared first, so a payload without counts leaves no totals from an earlier reply.
    // _update_status_titles then counts the rows alone.
    _group_counts.clear();
    const Json& counts = values::get(payload, "_group_counts");
    if (!counts.is_array()) return;
    // A value that is no integer becomes 0 rather than being skipped, because the position in the
    // list is the group index.
    for (const Json& c : counts) _group_counts.push_back(c.is_number_integer() ? c.get<int>() : 0);
}

// Number of a group's tickets that the reply counted but did not bring along. An unknown group or
// a missing total gives 0, and the result never goes below 0.
int FeedbackDialog::_group_rest(int group) const {
    if (group < 0 || group >= int(_group_counts.size())) return 0;
    int kept = 0;
    for (long long id : _order)
        if (auto it = _rows.find(id); it != _rows.end() && _status_tab_for(_row_status(it->second)) - 1 == group) ++kept;
    return std::max(0, _group_counts[std::size_t(group)] - kept);
}

// The change stamp of a ticket: the time of its last update, or of its creation if it was never
// updated. _apply_live_list compares it to notice news.
QString FeedbackDialog::_row_stamp(const Json& row) {
    const QString updated = _json_text(row, "updated_at");
    return updated.isEmpty() ? _json_text(row, "created_at") : updated;
}

void FeedbackDialog::_poll_list() {
    // A load under way or waiting brings the list anyway.
    if (!isVisible() || _list_loads.loading() || _list_loads.has_kept()) return;
    ListLoad poll;
    poll.poll = true;
    _list_loads.request(poll);
}

// Merges a poll reply without disturbing the user: limits, categories and the current tab are left
// alone, and the open ticket is not loaded again.
void FeedbackDialog::_apply_live_list(const Json& payload) {
    _notify_unread(int(std::clamp<long long>(_whole_or(payload, "unread_count"), INT_MIN, INT_MAX)));
    std::map<long long, Json> rows;
    std::vector<long long> order;
    const Json& feedbacks = values::get(payload, "feedbacks");
    if (feedbacks.is_array()) {
        for (const Json& entry : feedbacks) {
            if (!entry.is_object()) continue;
            const long long id = _whole_or(entry, "id");
            if (id <= 0 || rows.count(id)) continue;
            Json row = entry;
            // Read here: stays read until its change stamp moves.
            if (_whole_or(row, "unread") == 1)
                if (auto it = _read_stamp.find(id); it != _read_stamp.end() && it->second == _row_stamp(row))
                    row["unread"] = 0;
            rows[id] = std::move(row);
            order.push_back(id);
        }
    }
    _rows = std::move(rows);
    _order = std::move(order);
    _take_group_counts(payload);
    // The open ticket was closed since it was loaded: its follow-up draft is dropped and the
    // follow-up area shut. _current_closed makes this run once, not at each poll.
    if (auto it = _rows.find(_current_id); it != _rows.end() && _json_text(it->second, "status") == QLatin1String("closed") &&
                                           !_current_closed) {
        _current_closed = true;
        _follow_drafts.erase(_current_id);
        _clear_follow_draft();
        _set_follow_open(false);
    }
    _update_status_titles();
    if (_status_bar->currentIndex() > 0) _repaint_list();
    _paint_detail_unread();
}

// ---- list display --------------------------------------------------------------------

QString FeedbackDialog::_row_status(const Json& row) {
    const QString status = _json_text(row, "status");
    // A missing or unknown status counts as pending, so the ticket still appears in a group.
    return _STATUS_KEYS.contains(status) ? status : QStringLiteral("pending");
}

// Maps a status to its tab, with 1 added for the submit form in front: pending and replied give 1,
// closed gives 2. Anything else falls back to 1.
int FeedbackDialog::_status_tab_for(const QString& status) {
    for (std::size_t i = 0; i < _LIST_GROUPS.size(); ++i)
        if (_LIST_GROUPS[i].statuses.contains(status)) return int(i) + 1;
    return 1;
}

bool FeedbackDialog::_row_unread(const Json& row) { return _whole_or(row, "unread") == 1; }

void FeedbackDialog::_update_status_titles() {
    _status_bar->setTabText(0, QStringLiteral("提交反馈"));
    std::vector<int> counts(_LIST_GROUPS.size(), 0);
    for (long long id : _order) {
        auto it = _rows.find(id);
        if (it == _rows.end()) continue;
        const int group = _status_tab_for(_row_status(it->second)) - 1;
        if (group >= 0 && group < int(counts.size())) ++counts[group];
    }
    // The reply's total wins when rows were held back by the cap; the larger number is shown, so a
    // title never reports fewer tickets than the list holds.
    for (std::size_t i = 0; i < _LIST_GROUPS.size() && i < _group_counts.size(); ++i)
        counts[i] = std::max(counts[i], _group_counts[i]);
    for (std::size_t i = 0; i < _LIST_GROUPS.size(); ++i)
        _status_bar->setTabText(int(i) + 1, _LIST_GROUPS[i].label + QStringLiteral(" (") + QString::number(counts[i]) +
                                                QStringLiteral(")"));
}

QListWidgetItem* FeedbackDialog::_make_list_item(long long fid, const Json& row) const {
    const bool unread = _row_unread(row);
    QString category = _json_text(row, "category_name");
    if (category.isEmpty()) category = QStringLiteral("未分类");
    QString time = _json_text(row, "updated_at");
    if (time.isEmpty()) time = _json_text(row, "created_at");
    auto* item = new QListWidgetItem((unread ? QStringLiteral("● ") : QString()) + category + QStringLiteral("  ") +
                                     _short_time(time));
    // The id travels with the item; _on_pick and _on_item_clicked read it back from this role.
    item->setData(Qt::UserRole, fid);
    // Only the text in front of the attachment marker goes into the tool tip, not the addresses
    // behind it.
    plain_tool_tip::set(item, _split_body(_json_text(row, "content")).first);
    item->setForeground(QColor(unread ? QStringLiteral("#dc2626") : QStringLiteral("#111827")));
    return item;
}

// Rebuilds the list widget for one group in server order. Returns the row of the wanted ticket, or
// -1 if it is not in this group, and the number of entries. The group index must be valid, which
// both callers check first.
std::pair<int, int> FeedbackDialog::_fill_group_list(int group, long long want) {
    _list->clear();
    int chosen = -1, visible = 0;
    for (long long id : _order) {
        auto it = _rows.find(id);
        if (it == _rows.end()) continue;
        if (!_LIST_GROUPS[group].statuses.contains(_row_status(it->second))) continue;
        ++visible;
        _list->addItem(_make_list_item(id, it->second));
        if (want != 0 && want == id) chosen = _list->count() - 1;
    }
    return {chosen, visible};
}

void FeedbackDialog::_refill_list() {
    const int group = _status_bar->currentIndex() - 1;
    if (group < 0 || group >= int(_LIST_GROUPS.size())) return;
    // Read and reset in one step, so the wish to select a ticket holds for one refill only.
    const long long select_id = std::exchange(_select_after_load, 0);
    _list->setUpdatesEnabled(false);
    // Clearing and filling would otherwise report changes of the current item and could start
    // loads or empty the detail side midway.
    _list->blockSignals(true);
    const auto [chosen, visible] = _fill_group_list(group, select_id);
    _list->blockSignals(false);
    _list->setUpdatesEnabled(true);
    _hint->setText(visible == 0 ? QStringLiteral("这个状态下还没有反馈。") : QStringLiteral("红色条目表示有新回复。"));
    rest_note::show_rest(_list_rest, std::size_t(_group_rest(group)));
    // Done after signals are back on, so the selection is announced and can open the ticket.
    // Without a ticket to select, the detail side is emptied.
    if (chosen >= 0)
        _list->setCurrentRow(chosen);
    else
        _show_empty_detail();
}

void FeedbackDialog::_repaint_list() {
    const int group = _status_bar->currentIndex() - 1;
    if (group < 0 || group >= int(_LIST_GROUPS.size())) return;
    const long long current_id = _current_id;
    // Noted before the list is cleared, since clearing resets the scroll bar; put back at the end,
    // after the selection may have moved it.
    const int scroll = _list->verticalScrollBar()->value();
    _list->setUpdatesEnabled(false);
    _list->blockSignals(true);
    const auto [chosen, visible] = _fill_group_list(group, current_id);
    // Unlike in _refill_list, the selection is made while signals are blocked, so a poll does not
    // load the open ticket anew.
    if (chosen >= 0) _list->setCurrentRow(chosen);
    _list->blockSignals(false);
    _list->setUpdatesEnabled(true);
    _hint->setText(visible == 0 ? QStringLiteral("这个状态下还没有反馈。") : QStringLiteral("红色条目表示有新回复。"));
    rest_note::show_rest(_list_rest, std::size_t(_group_rest(group)));
    if (scroll != 0) _list->verticalScrollBar()->setValue(scroll);
}

void FeedbackDialog::_on_pick(QListWidgetItem* current, QListWidgetItem*) {
    // Marks that the selection has just moved. The zero timer lifts the mark when control returns
    // to the event loop; a click reported before then belongs to the same move and must not load
    // the ticket twice.
    _selection_changed = true;
    QTimer::singleShot(0, this, [this] { _clear_selection_changed(); });
    if (!current) {
        _show_empty_detail();
        return;
    }
    const long long fid = current->data(Qt::UserRole).toLongLong();
    if (fid <= 0) return;
    _load_detail(fid);
}

void FeedbackDialog::_clear_selection_changed() { _selection_changed = false; }

// Handles a click on the ticket that is already open, for which the list reports no change of
// selection. It loads again only if the row is marked unread, which is how a new reply found by a
// poll gets shown.
void FeedbackDialog::_on_item_clicked(QListWidgetItem* item) {
    if (_selection_changed) {
        _selection_changed = false;
        return;
    }
    const long long fid = item ? item->data(Qt::UserRole).toLongLong() : 0;
    if (fid <= 0 || fid != _current_id) return;
    if (auto it = _rows.find(fid); it != _rows.end() && _row_unread(it->second)) _load_detail(fid);
}
