#include "services/ui_io.h"

#include "app/atomic_file.h"
#include "services/api_worker.h"
#include "services/local_store.h"
#include "tests/services/support_event_wait.h"
#include "tests/services/support_local_store.h"

#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::pump_for;
using testsupport::pump_until;

namespace {

class FlushAsyncTest : public ::testing::Test {
protected:
    void TearDown() override {
        atomic_file::set_fault_hook_for_tests(nullptr);
        EXPECT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
        local_store::close_store();
    }
    fs::path sealed() const { return local_store::_paths_for_scope(scope).first; }

    testsupport::StoreSandbox sandbox;
    const QString scope = QStringLiteral("9_5");
};

}  // namespace

TEST_F(FlushAsyncTest, WithoutAStoreNothingIsWrittenAndDoneIsCalled) {
    int done = 0;
    ui_io::flush_local_store_async(nullptr, [&] { ++done; });
    ASSERT_TRUE(pump_until([&] { return done == 1; }));
    EXPECT_FALSE(fs::exists(sealed()));
    pump_for(20ms);
    EXPECT_EQ(done, 1);
}

TEST_F(FlushAsyncTest, OpenStoreIsSealedInTheBackground) {
    local_store::open_store(scope);
    local_store::outbox_enqueue("k1", "bet", "submit", local_store::Json{{"n", 1}});
    ASSERT_TRUE(local_store::is_dirty());
    int done = 0;
    ui_io::flush_local_store_async(nullptr, [&] { ++done; });
    ASSERT_TRUE(pump_until([&] { return done == 1; }));
    EXPECT_TRUE(fs::exists(sealed()));
    EXPECT_FALSE(local_store::is_dirty());
    EXPECT_EQ(testsupport::count_in_sealed(sealed(), local_store::_paths_for_scope(scope).second,
                                           "SELECT COUNT(*) FROM outbox"),
              1);
}

TEST_F(FlushAsyncTest, FailedFlushStillCallsDoneAndReportsNothing) {
    local_store::open_store(scope);
    local_store::outbox_enqueue("k1", "bet", "submit", local_store::Json{{"n", 1}});
    atomic_file::set_fault_hook_for_tests([](std::string_view stage, const fs::path&) {
        if (stage == "rename") throw fs::filesystem_error("disk full", std::make_error_code(std::errc::no_space_on_device));
    });
    int done = 0;
    ::testing::internal::CaptureStderr();
    ui_io::flush_local_store_async(nullptr, [&] { ++done; });
    ASSERT_TRUE(pump_until([&] { return done == 1; }));
    pump_until([] { return api_worker::live_worker_count() == 0; });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(local_store::is_dirty()) << "the flush did fail";
}

TEST_F(FlushAsyncTest, GoneOwnerGetsNoCallButTheFlushCompletes) {
    local_store::open_store(scope);
    local_store::outbox_enqueue("k1", "bet", "submit", local_store::Json{{"n", 1}});
    std::atomic<bool> wrote{false};
    atomic_file::set_fault_hook_for_tests([&](std::string_view stage, const fs::path&) {
        if (stage == "write") std::this_thread::sleep_for(150ms);
        if (stage == "rename") wrote = true;
    });
    int done = 0;
    auto* owner = new QObject;
    ui_io::flush_local_store_async(owner, [&] { ++done; });
    delete owner;
    ASSERT_TRUE(pump_until([] { return api_worker::live_worker_count() == 0; }));
    EXPECT_TRUE(wrote.load());
    EXPECT_TRUE(fs::exists(sealed()));
    EXPECT_EQ(done, 0);
}
