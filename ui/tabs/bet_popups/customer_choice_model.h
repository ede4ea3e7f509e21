// The customers a combo box offers, for lists of any length. The entries are
// made on the worker that read the customers (a label cut to what the box
// shows, the whole label as its plain tool tip), so the GUI thread only
// swaps them in: filling a box with 100,000 customers is one model reset.
// Row 0 is "请选择用户" (no data); entries added later (a bet's own customer
// missing from the list) follow the list. The box that shows the model uses
// uniform item sizes and no size-to-contents policy (customer_choice::setup_box,
// over ui/widgets/list_popup_box.h), else it would measure every entry.
//
//   worker:  auto choices = customer_choice::make_choices(customers_json);
//   GUI:     model->set_choices(choices); box->setCurrentIndex(model->row_of(id));
#pragma once

#include <QAbstractListModel>
#include <QString>

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

class QComboBox;

namespace customer_choice {

using Json = nlohmann::ordered_json;

struct Choice {
    long long id = 0;
    QString label;
    // The whole label when `label` is cut, else empty.
    QString tip;
};
using Choices = std::vector<Choice>;

inline const QString PLACEHOLDER = QStringLiteral("请选择用户");

// "[上家] name" for a supplier, "[买家] name" for anyone else, the name cut
// to reply_bounds::CELL_CHARS. Any thread.
Choice make(long long id, bool supplier, const QString& name);
// One entry per customer record, in order (id 0 for a record without a
// readable id). Any thread.
std::shared_ptr<const Choices> make_choices(const Json& customers);

// The look of the list of a customer box, and the shared policy of a box of
// any length (`list_popup_box::apply`). Call it after the box's own style
// sheet is set (it adds to it).
void setup_box(QComboBox* box);

}  // namespace customer_choice

class CustomerChoiceModel : public QAbstractListModel {
public:
    explicit CustomerChoiceModel(QObject* parent = nullptr);
    ~CustomerChoiceModel() override;

    // Replaces the list (and drops the entries added to it).
    void set_choices(std::shared_ptr<const customer_choice::Choices> choices);
    // Appends an entry after the list; returns its row.
    int add(customer_choice::Choice choice);
    // The first row whose entry has `id`, or -1.
    int row_of(long long id) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    const customer_choice::Choice* at(int row) const;
    std::shared_ptr<const customer_choice::Choices> _choices;
    customer_choice::Choices _added;
};
