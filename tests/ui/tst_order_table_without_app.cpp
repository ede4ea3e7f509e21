// What the order-table toolkit and the preview answer before the
// application object exists (module set-up of other screens runs that early).
#include "ui/tabs/bet_entry/bet_preview_html.h"
#include "ui/order_table/order_table.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>

class OrderTableWithoutApp : public QObject {
    Q_OBJECT
private slots:
    void lotteryColumnFallsBackToSeventyTwo() {
        QVERIFY(QCoreApplication::instance() == nullptr);
        QCOMPARE(order_table::lottery_type_column_width(), 72);
        QCOMPARE(order_table::action_column_width(), 70);
    }
    void previewNeedsNoApplication() {
        const QString page = bet_preview_html::build_single_bet_preview_html(
            QStringLiteral("A1"), nlohmann::ordered_json::array({"x"}),
            nlohmann::ordered_json::array({{{"total", 5}}}));
        QVERIFY(page.contains(QStringLiteral("¥5.00")));
    }
};

QTEST_APPLESS_MAIN(OrderTableWithoutApp)
#include "tst_order_table_without_app.moc"
