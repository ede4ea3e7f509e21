/*
 * Turns customer records into finished labels and serves them to a combo box as one flat run of
 * rows: the placeholder at row 0, the shared read-only list from row 1, then the entries added one
 * at a time. at() maps a row to an entry and row_of() maps an id back to a row, so both must keep
 * to that order. A replaced list is handed to free_on_worker.
 */
#include "ui/tabs/bet_popups/customer_choice_model.h"

#include <QComboBox>

#include <utility>

#include "app/values.h"
#include "services/reply_bounds.h"
#include "ui/rules/free_on_worker.h"
#include "ui/rules/plain_tool_tip.h"
#include "ui/widgets/list_popup_box.h"

namespace customer_choice {

Choice make(long long id, bool supplier, const QString& name) {
    const QString role = supplier ? QStringLiteral("上家") : QStringLiteral("买家");
    Choice c;
    c.id = id;
    c.label = QStringLiteral("[%1] %2").arg(role, reply_bounds::cut_text(name));
    // The tip is set only when the name was cut; data() takes an empty tip as no tool tip.
    if (reply_bounds::longer_than(name)) c.tip = plain_tool_tip::tip_for(QStringLiteral("[%1] %2").arg(role, name));
    return c;
}

std::shared_ptr<const Choices> make_choices(const Json& customers) {
    auto out = std::make_shared<Choices>();
    // A reply that is not an array gives an empty list, not null, so the box still offers the
    // placeholder.
    if (!customers.is_array()) return out;
    out->reserve(customers.size());
    for (const Json& c : customers)
        out->push_back(make(values::int_or(values::get(c, "id"), 0), values::str_or(c, "customer_type") == "supplier",
                            values::q(values::text_or_empty(values::get(c, "name")))));
    return out;
}

void setup_box(QComboBox* box) {
    // The look of its list; the policy of a long list is the shared one.
    box->setStyleSheet(box->styleSheet() +
                       QStringLiteral(" QComboBox QAbstractItemView { background: #ffffff; color: #111827;"
                                      " border: 1px solid #d1d5db; outline: 0;"
                                      " selection-background-color: #dbeafe; selection-color: #111827; }"
                                      " QComboBox QAbstractItemView::item { min-height: 26px; padding: 0 6px; }"));
    list_popup_box::apply(box, 12);
}

}  // namespace customer_choice

using customer_choice::Choice;
using customer_choice::Choices;

CustomerChoiceModel::CustomerChoiceModel(QObject* parent)
    : QAbstractListModel(parent), _choices(std::make_shared<const Choices>()) {}

CustomerChoiceModel::~CustomerChoiceModel() { free_on_worker::let_go(std::move(_choices)); }

void CustomerChoiceModel::set_choices(std::shared_ptr<const Choices> choices) {
    if (!choices) choices = std::make_shared<const Choices>();
    beginResetModel();
    // List and added entries change inside one reset, so a view never sees rows of both states.
    // The old list is let go only after endResetModel. Row numbers taken earlier no longer hold;
    // ask row_of again.
    std::shared_ptr<const Choices> old = std::exchange(_choices, std::move(choices));
    _added.clear();
    endResetModel();
    free_on_worker::let_go(std::move(old));
}

int CustomerChoiceModel::add(Choice choice) {
    // The new row equals the current row count: with 3 listed and 1 added entry, rowCount() is 5
    // and the entry lands on row 5. Views must be told before the vector grows.
    const int row = rowCount();
    beginInsertRows(QModelIndex(), row, row);
    _added.push_back(std::move(choice));
    endInsertRows();
    return row;
}

// A linear search in which the list wins over added entries and the first duplicate wins. With 3
// listed, the first added entry is row 4. Id 0 finds a record without a readable id, not the
// placeholder.
int CustomerChoiceModel::row_of(long long id) const {
    const int listed = static_cast<int>(_choices->size());
    for (int i = 0; i < listed; ++i)
        if ((*_choices)[static_cast<std::size_t>(i)].id == id) return i + 1;
    for (int i = 0; i < static_cast<int>(_added.size()); ++i)
        if (_added[static_cast<std::size_t>(i)].id == id) return listed + 1 + i;
    return -1;
}

int CustomerChoiceModel::rowCount(const QModelIndex& parent) const {
    // A flat list has no children, so a valid parent reports no rows.
    if (parent.isValid()) return 0;
    return 1 + static_cast<int>(_choices->size() + _added.size());
}

const Choice* CustomerChoiceModel::at(int row) const {
    if (row < 1) return nullptr;
    const std::size_t i = static_cast<std::size_t>(row - 1);
    if (i < _choices->size()) return &(*_choices)[i];
    // Here i is at least the list's size, so the unsigned subtraction cannot wrap: with 3 listed,
    // row 4 gives i = 3 and _added[0].
    if (i - _choices->size() < _added.size()) return &_added[i - _choices->size()];
    return nullptr;
}

// Texts of their own: the choices go to a worker once replaced
// (free_on_worker), and the box keeps what it shows past them.
QVariant CustomerChoiceModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() != 0) return {};
    // The placeholder has no id: its UserRole value is an invalid QVariant, which toLongLong()
    // reads as 0.
    if (index.row() == 0) return role == Qt::DisplayRole || role == Qt::EditRole ? QVariant(customer_choice::PLACEHOLDER)
                                                                                  : QVariant();
    const Choice* c = at(index.row());
    if (!c) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return free_on_worker::own_copy(c->label);
        case Qt::UserRole:
            return QVariant::fromValue<qlonglong>(c->id);
        case Qt::ToolTipRole:
            return c->tip.isEmpty() ? QVariant() : QVariant(free_on_worker::own_copy(c->tip));
        default:
            return {};
    }
}
