// The odds and rebates with which every customer created from now on
// starts. Loaded and saved in the background through the customer service;
// shown only once the defaults have arrived. GUI thread only.
#pragma once

#include "ui/rules/load_queue.h"
#include "ui/panels/floating_panel.h"
#include "ui/tabs/customers/customer_odds_dialog.h"

#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

class QLabel;
namespace customer_service {
class CustomerService;
}

class DefaultCustomerOddsDialog : public FloatingPanel, public customer_odds_dialog::OddsFrame {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    using StatusFn = std::function<void(const QString&)>;

    inline static const QString HINT =
        QStringLiteral("保存后，此后新建的买家/上家将自动使用以下默认赔率与返水（已有客户不受影响）。");
    inline static const QString SAVED_TEXT = QStringLiteral("新建客户默认赔率已保存");

    DefaultCustomerOddsDialog(std::shared_ptr<customer_service::CustomerService> service, StatusFn on_status = {},
                              QWidget* parent = nullptr);

    void open_dialog();

    void _load_and_show();
    // Fills the table in turns (and takes `rest` as the rest); `done` once every row stands.
    void _fill_table(const Json& rows, std::shared_ptr<const Json> rest = {}, std::function<void()> done = {});
    Json _collect_settings() const;
    void _save();

    std::shared_ptr<customer_service::CustomerService> _service;
    StatusFn _on_status;
    QLabel* _lbl_hint = nullptr;
    // The defaults have no parameters: a load is only numbered.
    load_queue::LoadQueue<int, customer_odds_dialog::OddsPage> _loads;

signals:
    void saved();
};
