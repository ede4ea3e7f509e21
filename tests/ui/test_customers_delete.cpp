// Deleting customers and clearing their records from the customers tab:
// the confirmations, what is sent (straight to the server, or queued while
// a store is open), the reloads, the texts and the notice to the window.
#include "tests/ui/test_customer_fixture.h"

#include "ui/tabs/customers/customer_list_panel.h"
#include "ui/tabs/customers/customers_tab.h"

#include <QTableWidget>
#include <QVBoxLayout>

#include <sqlite3.h>

using namespace testsupport;

namespace {

using Json = nlohmann::ordered_json;

class CustomerRemoval : public CustomerScreensTest {
protected:
    void TearDown() override {
        answers_.reset();
        tab_.reset();
        window_.reset();
        CustomerScreensTest::TearDown();
    }
    CustomersTab& make_tab() {
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        tab_ = std::make_unique<CustomersTab>(status_fn(), nullptr,
                                              [this](const QString& s) { changed_.push_back(s); });
        layout->addWidget(tab_.get());
        window_->resize(1200, 700);
        window_->show();
        drain();
        status_.clear();
        return *tab_;
    }
    // The next blocking panels are answered with these button texts ("" declines).
    void answer(std::initializer_list<const char*> texts) {
        answers_ = std::make_unique<PanelAnswers>();
        for (const char* t : texts) answers_->answers.push_back(QString::fromUtf8(t));
    }
    std::size_t listings() const { return requests_to("customers.php", "GET"); }
    Json batch(const std::vector<long long>& ids) const {
        Json out = Json::array();
        const auto rows = model_.rows();
        for (long long id : ids) out.push_back(rows.count(id) ? rows.at(id) : Json{{"id", id}, {"name", "?"}});
        return out;
    }

    std::unique_ptr<QWidget> window_;
    std::unique_ptr<CustomersTab> tab_;
    std::unique_ptr<PanelAnswers> answers_;
    std::vector<QString> changed_;
};

TEST_F(CustomerRemoval, ADeclinedConfirmationSendsNothing) {
    const long long a = model_.seed("甲");
    CustomersTab& tab = make_tab();
    const std::size_t before = server_.requests().size();
    answer({"取消", "取消", "取消"});
    tab.delete_one(a, QStringLiteral("甲"), QStringLiteral("buyer"));
    tab.delete_batch(batch({a}));
    tab.clear_records(a, QStringLiteral("甲"), QStringLiteral("supplier"));
    drain();
    EXPECT_EQ(answers_->seen, (std::vector<QString>{
                                  QStringLiteral("确认删除\n确定删除买家「甲」？\n如有下单记录将无法删除。"),
                                  QStringLiteral("批量删除\n确定删除以下用户？\n甲\n\n有下单记录的将无法删除。"),
                                  QStringLiteral("清空记录\n确定清空上家「甲」的所有下注与结算记录？\n此操作不可恢复！")}));
    EXPECT_EQ(server_.requests().size(), before);
    EXPECT_TRUE(status_.empty());
    EXPECT_TRUE(changed_.empty());
}

TEST_F(CustomerRemoval, DeletingOneGoesToTheServerAndItsRefusalChangesNothing) {
    const long long a = model_.seed("甲");
    const long long b = model_.seed("乙");
    model_.refuse_delete(b);
    CustomersTab& tab = make_tab();
    answer({"确定", "确定", "确定"});
    // Through the row's own button.
    QPushButton* del = nullptr;
    for (QPushButton* btn : tab.panel_buyer->table->cellWidget(1, 4)->findChildren<QPushButton*>())
        if (btn->text() == QStringLiteral("删除")) del = btn;
    ASSERT_TRUE(del);
    const std::size_t before = listings();
    QTest::mouseClick(del, Qt::LeftButton);
    drain();
    EXPECT_EQ(model_.rows().count(a), 0u);
    EXPECT_EQ(listings(), before + 2);  // both lists
    ASSERT_FALSE(status_.empty());
    EXPECT_EQ(status_.front(), QStringLiteral("已删除买家 甲"));
    EXPECT_TRUE(status_has(QStringLiteral("买家共 1 人")));
    EXPECT_EQ(changed_, (std::vector<QString>{QStringLiteral("customers")}));

    status_.clear();
    tab.delete_one(b, QStringLiteral("乙"), QStringLiteral("buyer"));
    drain();
    EXPECT_TRUE(tip_shown(QStringLiteral("删除失败"), QStringLiteral("该客户已有下单记录，无法删除")));
    EXPECT_EQ(listings(), before + 2);
    EXPECT_TRUE(status_.empty());
    EXPECT_EQ(changed_.size(), 1u);

    // A refusal without a message has the operation's own text.
    server_.reply("DELETE", "customers.php", testdouble::Reply::json({{"success", false}}));
    tab.delete_one(b, QStringLiteral("乙"), QStringLiteral("buyer"));
    drain();
    EXPECT_TRUE(tip_shown(QStringLiteral("删除失败"), QStringLiteral("删除客户失败")));
}

TEST_F(CustomerRemoval, BatchConfirmationsNameEightAndCountTheRest) {
    std::vector<long long> ids;
    for (int i = 1; i <= 9; ++i) ids.push_back(model_.seed("客" + std::to_string(i)));
    CustomersTab& tab = make_tab();
    answer({"取消", "取消"});
    tab.delete_batch(batch(std::vector<long long>(ids.begin(), ids.begin() + 8)));
    tab.delete_batch(batch(ids));
    const QString eight = QStringLiteral("客1、客2、客3、客4、客5、客6、客7、客8");
    EXPECT_EQ(answers_->seen,
              (std::vector<QString>{QStringLiteral("批量删除\n确定删除以下用户？\n") + eight + QStringLiteral("\n\n有下单记录的将无法删除。"),
                                    QStringLiteral("批量删除\n确定删除以下用户？\n") + eight +
                                        QStringLiteral(" 等9人\n\n有下单记录的将无法删除。")}));
}

TEST_F(CustomerRemoval, BatchRefusalsAreCountedAndTheFirstSixListed) {
    std::vector<long long> ids;
    for (int i = 0; i < 12; ++i) ids.push_back(model_.seed("客" + std::to_string(i), i < 6 ? "buyer" : "supplier"));
    for (std::size_t i = 2; i < 12; ++i) model_.refuse_delete(ids[i]);
    CustomersTab& tab = make_tab();
    answer({"确定"});
    const std::size_t before = listings();
    // Records without a type are deleted as the page shown (buyers).
    Json items = batch(ids);
    items[0].erase("customer_type");
    items[1]["customer_type"] = "";
    tab.delete_batch(items);
    drain();
    EXPECT_EQ(model_.rows().count(ids[0]), 0u);
    EXPECT_EQ(model_.rows().count(ids[1]), 0u);
    QStringList six;
    for (int i = 0; i < 6; ++i) six << QStringLiteral("该客户已有下单记录，无法删除");
    EXPECT_TRUE(tip_shown(QStringLiteral("批量删除"), QStringLiteral("成功 2 个，失败 10 个：\n") + six.join(u'\n')));
    EXPECT_EQ(listings(), before + 2);
    EXPECT_EQ(changed_, (std::vector<QString>{QStringLiteral("customers")}));
    for (const QString& s : status_) EXPECT_FALSE(s.startsWith(QStringLiteral("批量删除完成")));
    // The body of each deletion names only the id.
    const auto deletes = server_.requests("customers.php");
    std::size_t n = 0;
    for (const auto& r : deletes)
        if (r.method == "DELETE") {
            ++n;
            EXPECT_EQ(r.json().size(), 1u);
        }
    EXPECT_EQ(n, 12u);
}

TEST_F(CustomerRemoval, AllRefusedStillReloadsAndTells) {
    const long long a = model_.seed("甲");
    model_.refuse_delete(a);
    CustomersTab& tab = make_tab();
    answer({"确定"});
    tab.delete_batch(batch({a}));
    drain();
    EXPECT_TRUE(tip_shown(QStringLiteral("批量删除"), QStringLiteral("成功 0 个，失败 1 个：\n该客户已有下单记录，无法删除")));
    // Both lists were filled again (from the cache, which nothing dropped).
    EXPECT_TRUE(status_has(QStringLiteral("买家共 1 人")));
    EXPECT_FALSE(status_has(QStringLiteral("上家共 0 人")));  // the page not shown keeps quiet
    EXPECT_EQ(changed_.size(), 1u);
}

TEST_F(CustomerRemoval, WithTheStoreOpenDeletionsAreQueuedAndReportedAtOnce) {
    std::vector<long long> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(model_.seed("客" + std::to_string(i)));
    model_.refuse_delete(ids[0]);  // has orders: the server refuses later, through the outbox
    open_store();
    CustomersTab& tab = make_tab();
    answer({"确定", "确定"});
    tab.delete_one(ids[0], QStringLiteral("客0"), QStringLiteral("buyer"));
    drain();
    EXPECT_TRUE(status_has(QStringLiteral("已删除买家 客0")));
    tab.delete_batch(batch({ids[1], ids[2]}));
    drain();
    EXPECT_TRUE(status_has(QStringLiteral("批量删除完成，共 2 人")));
    EXPECT_EQ(requests_to("customers.php", "DELETE"), 0u);
    EXPECT_EQ(model_.rows().size(), 3u);
    const auto queued = queued_in("customer");
    ASSERT_EQ(queued.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(queued[i]["op"], "delete");
        EXPECT_EQ(payload_of(queued[i])["id"], ids[i]);
        EXPECT_EQ(payload_of(queued[i])["customer_type"], "buyer");
    }
    EXPECT_EQ(changed_.size(), 2u);
    // The replay sends them; the refusal stays with the outbox.
    std::vector<QString> outbox_status;
    outbox_worker::set_status_handler([&](const QString& s) { outbox_status.push_back(s); }, nullptr);
    outbox_worker::kick_outbox_async(nullptr);
    ASSERT_TRUE(pump_until([&] { return model_.rows().size() == 1u && requests_to("customers.php", "DELETE") >= 3; }));
    outbox_worker::_reset_for_tests();
    outbox_worker::set_status_handler({}, nullptr);
    EXPECT_EQ(model_.rows().count(ids[0]), 1u);
}

TEST_F(CustomerRemoval, ABatchStoppedByAStoreErrorStillReloadsAndTells) {
    std::vector<long long> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(model_.seed("客" + std::to_string(i)));
    open_store();
    CustomersTab& tab = make_tab();
    {
        std::lock_guard lk(local_store::_lock());
        const std::string sql = "CREATE TEMP TRIGGER delete_full BEFORE INSERT ON outbox WHEN NEW.payload_json LIKE "
                                "'%\"id\":" + std::to_string(ids[1]) + "%' BEGIN SELECT RAISE(ABORT, '磁盘已满'); END;";
        ASSERT_EQ(sqlite3_exec(local_store::_require_conn(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    answer({"确定"});
    const std::size_t before = listings();
    tab.delete_batch(batch(ids));
    drain();
    ASSERT_FALSE(tips_.tips.empty());
    EXPECT_TRUE(tips_.tips.back().startsWith(QStringLiteral("批量删除失败|"))) << tips_.tips.back().toStdString();
    EXPECT_TRUE(tips_.tips.back().contains(QStringLiteral("磁盘已满")));
    // The first one was queued before the error: the lists reload and the screens are told.
    EXPECT_EQ(listings(), before + 2);
    EXPECT_EQ(changed_, (std::vector<QString>{QStringLiteral("customers")}));
    EXPECT_EQ(queued_in("customer").size(), 1u);
}

TEST_F(CustomerRemoval, ClearingSendsTheIdAloneAndShowsTheServersText) {
    const long long a = model_.seed("甲", "supplier");
    CustomersTab& tab = make_tab();
    answer({"确定", "确定", "确定"});
    tab.clear_records(a, QStringLiteral("甲"), QStringLiteral("supplier"));
    drain();
    ASSERT_EQ(model_.clearings().size(), 1u);
    EXPECT_EQ(model_.clearings()[0].scope, "");
    EXPECT_EQ(model_.clearings()[0].date, "");
    const auto req = server_.requests("clear_customer_records.php").back();
    EXPECT_EQ(req.query, "customer_id=" + std::to_string(a));
    EXPECT_EQ(req.body, "customer_id=" + std::to_string(a));
    EXPECT_TRUE(status_has(QStringLiteral("已清空全部记录")));
    EXPECT_TRUE(tip_shown(QStringLiteral("操作成功"), QStringLiteral("已清空全部记录")));
    // The supplier list reloaded behind the buyer page: its count waits for its page.
    EXPECT_FALSE(status_has(QStringLiteral("上家共 1 人")));
    tab.tabs->setCurrentIndex(1);
    EXPECT_EQ(status_.back(), QStringLiteral("上家共 1 人"));
    EXPECT_TRUE(changed_.empty());
    EXPECT_EQ(model_.rows().count(a), 1u);

    model_.fail_clears(1, "清空失败：服务器繁忙");
    tab.clear_records(a, QStringLiteral("甲"), QStringLiteral("supplier"));
    drain();
    EXPECT_TRUE(tip_shown(QStringLiteral("清空失败"), QStringLiteral("清空失败：服务器繁忙")));

    server_.reply("POST", "clear_customer_records.php", testdouble::Reply::ok());
    tab.clear_records(a, QStringLiteral("甲"), QStringLiteral("supplier"));
    drain();
    EXPECT_TRUE(status_has(QStringLiteral("已清空")));
}

}  // namespace
