// The business-data version in a process without a Qt application object:
// listeners run on the bumping thread before the bump returns.
#include "services/data_cache.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>

#include <thread>

class DataCacheWithoutApp : public QObject {
    Q_OBJECT
private slots:
    void listenersHaveRunWhenTheBumpReturns() {
        QVERIFY(QCoreApplication::instance() == nullptr);
        std::vector<int> calls;
        QObject owner;
        data_cache::on_business_data_changed(&owner, [&] { calls.push_back(1); });
        data_cache::on_business_data_changed(&owner, [&]() {
            calls.push_back(2);
            throw std::runtime_error("ignored");
        });
        data_cache::on_business_data_changed(&owner, [&] { calls.push_back(3); });
        const long long v0 = data_cache::business_data_version();
        data_cache::bump_business_data();
        QCOMPARE(data_cache::business_data_version(), v0 + 1);
        QCOMPARE(calls, (std::vector<int>{1, 2, 3}));
        std::thread worker([] { data_cache::bump_business_data({.wipe_bets_mirror = false}); });
        worker.join();
        QCOMPARE(calls.size(), std::size_t{6});
    }
};

QTEST_APPLESS_MAIN(DataCacheWithoutApp)
#include "tst_data_cache_without_app.moc"
