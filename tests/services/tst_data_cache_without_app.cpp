// The business-data version in a process without a Qt application object:
// listeners run on the bumping thread before the bump returns. A plain main,
// not Qt Test's: its watchdog thread ends through Qt's own locks, which the
// thread check does not see, so it would be reported in the threaded runs.
#include "services/data_cache.h"

#include <QCoreApplication>
#include <QObject>

#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
}

}  // namespace

int main() {
    check(QCoreApplication::instance() == nullptr, "no application object");
    std::vector<int> calls;
    {
        QObject owner;
        data_cache::on_business_data_changed(&owner, [&] { calls.push_back(1); });
        data_cache::on_business_data_changed(&owner, [&]() {
            calls.push_back(2);
            throw std::runtime_error("ignored");
        });
        data_cache::on_business_data_changed(&owner, [&] { calls.push_back(3); });
        const long long v0 = data_cache::business_data_version();
        data_cache::bump_business_data();
        check(data_cache::business_data_version() == v0 + 1, "one bump, one version more");
        check(calls == std::vector<int>{1, 2, 3}, "every listener ran, in order, before the bump returned");
        std::thread worker([] { data_cache::bump_business_data({.wipe_bets_mirror = false}); });
        worker.join();
        check(calls.size() == 6, "a bump on another thread ran every listener there");
    }
    if (failures) return 1;
    std::printf("listeners without an application: ok\n");
    return 0;
}
