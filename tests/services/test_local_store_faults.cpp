// What a crash or a failing disk during a flush leaves behind: always the old
// or the new whole sealed file, and a store that stays dirty until a flush
// succeeds. And flushes beside other store calls: the lock is not held
// through sealing and writing, writes go one at a time, newest last.
#include "services/local_store.h"

#include "app/atomic_file.h"
#include "services/repository.h"
#include "tests/services/support_event_wait.h"
#include "tests/services/support_local_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using local_store::Json;

namespace {

class FlushFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        local_store::open_store(scope);
        local_store::outbox_enqueue("old", "bet", "submit", Json{{"n", 1}});
        local_store::flush_store();
        old_bytes = testsupport::read_file(sealed());
        local_store::outbox_enqueue("new", "bet", "submit", Json{{"n", 2}});
        ASSERT_TRUE(local_store::is_dirty());
    }

    fs::path sealed() const { return local_store::_paths_for_scope(scope).first; }
    fs::path keyfile() const { return local_store::_paths_for_scope(scope).second; }
    fs::path tmp() const { return fs::path(sealed().string() + ".tmp"); }
    long long entries_in(const fs::path& file) const {
        return testsupport::count_in_sealed(file, keyfile(), "SELECT COUNT(*) FROM outbox");
    }
    void expect_old_file_whole_and_store_dirty() {
        EXPECT_EQ(testsupport::read_file(sealed()), old_bytes);
        EXPECT_EQ(entries_in(sealed()), 1);
        EXPECT_TRUE(local_store::is_dirty());
        EXPECT_TRUE(local_store::is_open());
    }
    void expect_next_flush_seals_everything() {
        atomic_file::set_fault_hook_for_tests(nullptr);
        local_store::flush_store();
        EXPECT_FALSE(local_store::is_dirty());
        EXPECT_EQ(entries_in(sealed()), 2);
        EXPECT_FALSE(fs::exists(tmp()));
    }

    testsupport::StoreSandbox sandbox;
    const QString scope = QStringLiteral("7_15");
    std::string old_bytes;
};

// Runs `fn` in a child process and returns the signal that ended it (0 if none).
template <class Fn>
int signal_of_child(Fn fn) {
    pid_t pid = ::fork();
    if (pid == 0) {
        try {
            fn();
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace

TEST_F(FlushFaultTest, ProcessKilledDuringTheFlushLeavesTheOldFileWhole) {
    for (const char* stage : {"write", "fsync", "rename"}) {
        SCOPED_TRACE(stage);
        const int sig = signal_of_child([stage] {
            atomic_file::set_fault_hook_for_tests([stage](std::string_view s, const fs::path&) {
                if (s == stage) ::raise(SIGKILL);
            });
            local_store::flush_store();
        });
        ASSERT_EQ(sig, SIGKILL);
        expect_old_file_whole_and_store_dirty();
        if (std::string_view(stage) == "rename") {
            // Killed between the temporary write and the rename: the new image
            // was whole in the temporary file, the sealed file untouched.
            ASSERT_TRUE(fs::exists(tmp()));
            EXPECT_EQ(entries_in(tmp()), 2);
        }
    }
    // The next open after such a crash reads the old file.
    const fs::path copy = sandbox.root() / "after_crash.db.enc";
    fs::copy_file(sealed(), copy);
    EXPECT_EQ(entries_in(copy), 1);
    expect_next_flush_seals_everything();
}

TEST_F(FlushFaultTest, InjectedFailureAtAnyStepKeepsTheStoreDirty) {
    for (const char* stage : {"write", "fsync", "rename"}) {
        SCOPED_TRACE(stage);
        atomic_file::set_fault_hook_for_tests([stage](std::string_view s, const fs::path&) {
            if (s == stage)
                throw fs::filesystem_error("disk full", std::error_code(ENOSPC, std::generic_category()));
        });
        EXPECT_THROW(local_store::flush_store(), fs::filesystem_error);
        expect_old_file_whole_and_store_dirty();
        EXPECT_FALSE(fs::exists(tmp()));
    }
    expect_next_flush_seals_everything();
}

TEST_F(FlushFaultTest, FullDiskPartWayThroughTheWrite) {
    // Enough data that the new image cannot be written under the file-size limit.
    local_store::put_cache_blob("bets_list:big", std::string(2 << 20, 'x'));
    struct rlimit old_limit {};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 256 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    try {
        local_store::flush_store();
    } catch (const fs::filesystem_error& e) {
        error = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_NE(error, "") << "the flush reported success on a full disk";
    expect_old_file_whole_and_store_dirty();
    EXPECT_FALSE(fs::exists(tmp()));
    expect_next_flush_seals_everything();
}

TEST_F(FlushFaultTest, UnwritableLocalData) {
    if (::geteuid() == 0) {
        // Permissions do not stop root: block the temporary name instead.
        fs::create_directory(tmp());
        EXPECT_THROW(local_store::flush_store(), fs::filesystem_error);
        expect_old_file_whole_and_store_dirty();
        fs::remove(tmp());
    } else {
        fs::permissions(sandbox.local_data(), fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
        EXPECT_THROW(local_store::flush_store(), fs::filesystem_error);
        fs::permissions(sandbox.local_data(), fs::perms::owner_all, fs::perm_options::replace);
        expect_old_file_whole_and_store_dirty();
    }
    expect_next_flush_seals_everything();
}

TEST(KeyFileFault, CrashWhileTheKeyFileIsWrittenLeavesNoHalfKeyFile) {
    testsupport::StoreSandbox sandbox;
    const auto [db, key] = local_store::_paths_for_scope(QStringLiteral("fresh"));
    const int sig = signal_of_child([] {
        atomic_file::set_fault_hook_for_tests([](std::string_view s, const fs::path& target) {
            if (s == "rename" && target.extension() == ".key") ::raise(SIGKILL);
        });
        local_store::open_store(QStringLiteral("fresh"));
    });
    ASSERT_EQ(sig, SIGKILL);
    EXPECT_FALSE(fs::exists(key));
    const auto rec = local_store::open_store(QStringLiteral("fresh"));
    EXPECT_FALSE(rec.has_value());
    local_store::outbox_enqueue("k", "bet", "submit", Json::object());
    local_store::close_store();
    EXPECT_EQ(testsupport::count_in_sealed(db, key, "SELECT COUNT(*) FROM outbox"), 1);
}

// A flush held in its durable write (the test's hook waits there), on a
// thread of its own; `release` lets it go on.
class HeldFlush {
public:
    HeldFlush() {
        atomic_file::set_fault_hook_for_tests([this](std::string_view s, const fs::path& target) {
            if (s != "write" || target.extension() == ".key") return;
            std::unique_lock lk(mu_);
            ++held_;
            cv_.notify_all();
            cv_.wait(lk, [this] { return released_; });
        });
    }
    ~HeldFlush() {
        release();
        for (auto& t : threads_) t.join();
        atomic_file::set_fault_hook_for_tests(nullptr);
    }
    // Starts a flush; true once `n` flushes in all are held in their write.
    void start() {
        threads_.emplace_back([this] {
            try {
                local_store::flush_store();
            } catch (...) {
                failed_ = true;
            }
            ++finished_;
        });
    }
    bool wait_held(int n) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return held_ >= n; });
    }
    void release() {
        std::lock_guard lk(mu_);
        released_ = true;
        cv_.notify_all();
    }
    void join() {
        for (auto& t : threads_) t.join();
        threads_.clear();
    }
    int held() {
        std::lock_guard lk(mu_);
        return held_;
    }
    std::atomic<int> finished_{0};
    std::atomic<bool> failed_{false};

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int held_ = 0;
    bool released_ = false;
    std::vector<std::thread> threads_;
};

TEST_F(FlushFaultTest, AFlushSealsAndWritesWithoutTheStoreLockAndAChangeMeanwhileStaysDirty) {
    HeldFlush held;
    held.start();
    ASSERT_TRUE(held.wait_held(1));
    // The store answers and takes a change while the image is being written.
    auto call = std::async(std::launch::async, [] {
        local_store::outbox_enqueue("during", "bet", "submit", Json{{"n", 3}});
        return local_store::outbox_count_pending();
    });
    ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "waited for the flush's write";
    EXPECT_EQ(call.get(), 3);
    EXPECT_TRUE(local_store::is_dirty());
    held.release();
    held.join();
    EXPECT_FALSE(held.failed_);
    // The image of the moment the flush took it; the later change waits for the next flush.
    EXPECT_EQ(entries_in(sealed()), 2);
    EXPECT_TRUE(local_store::is_dirty());
    local_store::flush_store();
    EXPECT_EQ(entries_in(sealed()), 3);
    EXPECT_FALSE(local_store::is_dirty());
}

TEST_F(FlushFaultTest, FlushesWriteOneAtATimeAndReturnOnlyOnceWhatTheySawIsOnDisk) {
    HeldFlush held;
    held.start();
    ASSERT_TRUE(held.wait_held(1));
    local_store::outbox_enqueue("second", "bet", "submit", Json{{"n", 3}});
    // A second flush takes the newer image and waits for the first write to end.
    held.start();
    ASSERT_TRUE(testsupport::pump_until([] { return !local_store::is_dirty(); }));
    EXPECT_EQ(held.held(), 1);
    // A third finds nothing new, yet returns only once both are written.
    auto third = std::async(std::launch::async, [] { local_store::flush_store(); });
    EXPECT_EQ(third.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    held.release();
    ASSERT_EQ(third.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    third.get();
    EXPECT_EQ(entries_in(sealed()), 3);
    EXPECT_EQ(held.held(), 2);
    held.join();
    EXPECT_FALSE(held.failed_);
    EXPECT_FALSE(local_store::is_dirty());
    EXPECT_FALSE(fs::exists(tmp()));
}

TEST_F(FlushFaultTest, AFailedWriteOfAnImageWithNothingNewerKeepsTheStoreDirtyForTheFlushThatWaits) {
    std::atomic<bool> fail{true};
    std::mutex mu;
    std::condition_variable cv;
    bool in_write = false, go = false;
    atomic_file::set_fault_hook_for_tests([&](std::string_view s, const fs::path&) {
        if (s != "write" || !fail.exchange(false)) return;
        std::unique_lock lk(mu);
        in_write = true;
        cv.notify_all();
        cv.wait(lk, [&] { return go; });
        throw fs::filesystem_error("disk full", std::error_code(ENOSPC, std::generic_category()));
    });
    auto first = std::async(std::launch::async, [] { local_store::flush_store(); });
    {
        std::unique_lock lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return in_write; }));
    }
    EXPECT_FALSE(local_store::is_dirty());  // its image is taken
    auto second = std::async(std::launch::async, [] { local_store::flush_store(); });
    {
        std::lock_guard lk(mu);
        go = true;
        cv.notify_all();
    }
    EXPECT_THROW(first.get(), fs::filesystem_error);
    // The waiting flush found the store dirty again and wrote it.
    second.get();
    atomic_file::set_fault_hook_for_tests(nullptr);
    EXPECT_EQ(entries_in(sealed()), 2);
    EXPECT_FALSE(local_store::is_dirty());
}

TEST_F(FlushFaultTest, CloseWaitsForAFlushStillWritingAndTheNextOpenHasEverything) {
    HeldFlush held;
    held.start();
    ASSERT_TRUE(held.wait_held(1));
    local_store::outbox_enqueue("late", "bet", "submit", Json{{"n", 3}});
    auto closing = std::async(std::launch::async, [] { local_store::close_store(); });
    EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    held.release();
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    held.join();
    EXPECT_EQ(entries_in(sealed()), 3);
    local_store::open_store(scope);
    EXPECT_EQ(local_store::outbox_count_pending(), 3);
}

// Two seals on a disk that refuses the first one's image: the second flush is
// called while the first writes, in each order their steps can meet; it is a
// flush of its own, or the one a queued write falls back to when its record
// cannot be synced. A flush that returns normally has the store as it stood
// at its call on disk.
TEST_F(FlushFaultTest, AFlushThatReturnsBesideAFailingSealLeavesTheStoreOfItsCallOnDisk) {
    // When the first seal's failure lands, seen from the second flush.
    enum class Lands { BeforeTheCall, AsItFindsTheStoreClean, WhileItWaits };
    struct Case {
        bool for_a_record;
        Lands lands;
    };
    std::vector<Case> cases;
    for (bool for_a_record : {false, true})
        for (Lands lands : {Lands::BeforeTheCall, Lands::AsItFindsTheStoreClean, Lands::WhileItWaits})
            cases.push_back({for_a_record, lands});
    int n = 0;
    for (const Case& k : cases) {
        const bool for_a_record = k.for_a_record;
        const Lands lands = k.lands;
        SCOPED_TRACE(std::string(for_a_record ? "a queued write's " : "a flush ") +
                     std::to_string(static_cast<int>(lands)));
        if (!local_store::is_dirty())
            local_store::outbox_enqueue("more" + std::to_string(++n), "bet", "submit", Json{{"n", 4}});
        if (for_a_record)
            local_store::_set_journal_fault_hook_for_tests([](std::string_view stage) {
                if (stage == "sync")
                    throw fs::filesystem_error("I/O error", std::error_code(EIO, std::generic_category()));
            });
        const long long at_call = local_store::outbox_count_pending();
        std::mutex mu;
        std::condition_variable cv;
        bool in_write = false, go = false, first_done = false, found_clean = false;
        std::thread::id first_id;
        atomic_file::set_fault_hook_for_tests([&](std::string_view s, const fs::path& target) {
            if (s != "write" || target.extension() != ".enc") return;
            std::unique_lock lk(mu);
            if (std::this_thread::get_id() != first_id) return;
            in_write = true;
            cv.notify_all();
            cv.wait(lk, [&] { return go; });
            throw fs::filesystem_error("disk full", std::error_code(ENOSPC, std::generic_category()));
        });
        local_store::_set_seal_step_hook_for_tests([&](const char* step) {
            if (std::string_view(step) != "clean") return;
            std::unique_lock lk(mu);
            if (std::this_thread::get_id() == first_id) return;
            found_clean = true;
            cv.notify_all();
            if (lands == Lands::AsItFindsTheStoreClean) cv.wait(lk, [&] { return first_done; });
        });
        std::thread first;
        {
            std::unique_lock lk(mu);
            first = std::thread([&] {
                try {
                    local_store::flush_store();
                    ADD_FAILURE() << "the refused image was taken as written";
                } catch (const fs::filesystem_error&) {
                }
                std::lock_guard l(mu);
                first_done = true;
                cv.notify_all();
            });
            first_id = first.get_id();
            ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return in_write; }));
        }
        EXPECT_FALSE(local_store::is_dirty()) << "the first seal took its image";
        auto release_first = [&] {
            std::lock_guard lk(mu);
            go = true;
            cv.notify_all();
        };
        if (lands == Lands::BeforeTheCall) {
            release_first();
            std::unique_lock lk(mu);
            ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return first_done; }));
        }
        auto second = std::async(std::launch::async, [for_a_record] {
            if (for_a_record)
                local_store::make_outbox_durable();
            else
                local_store::flush_store();
        });
        if (lands != Lands::BeforeTheCall) {
            {
                std::unique_lock lk(mu);
                ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return found_clean; }));
            }
            if (lands == Lands::WhileItWaits) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release_first();
        }
        ASSERT_EQ(second.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_NO_THROW(second.get());
        first.join();
        atomic_file::set_fault_hook_for_tests(nullptr);
        local_store::_set_seal_step_hook_for_tests(nullptr);
        local_store::_set_journal_fault_hook_for_tests(nullptr);
        EXPECT_EQ(entries_in(sealed()), at_call) << "the flush returned with the store of its call not on disk";
        EXPECT_FALSE(local_store::is_dirty());
    }
}

// A queued write or a cancel whose record cannot be synced falls back to a
// seal; the clerk logs out meanwhile, and the close's own seal is refused or
// not. The step is told done only when the close sealed the store whole, and
// is then what the disk holds after a power cut.
TEST_F(FlushFaultTest, AStepWhoseStoreClosesBeforeItsSealIsToldDoneOnlyWhenTheCloseSealedIt) {
    enum class Step { Order, Cancel };
    int n = 0;
    for (const Step step : {Step::Order, Step::Cancel})
        for (const bool close_seals : {false, true}) {
            SCOPED_TRACE(std::string(step == Step::Order ? "an order, " : "a cancel, ") +
                         (close_seals ? "the close seals the store" : "the close's image is refused"));
            const std::string key = "late-" + std::to_string(++n);
            long long entry = 0;
            if (step == Step::Cancel) entry = local_store::outbox_enqueue(key, "bet", "submit", Json{{"n", 5}});
            std::mutex mu;
            std::condition_variable cv;
            bool close_writes = false;
            atomic_file::set_fault_hook_for_tests([&](std::string_view s, const fs::path& target) {
                if (s != "write" || target.extension() != ".enc") return;
                {
                    std::lock_guard lk(mu);
                    close_writes = true;
                }
                cv.notify_all();
                if (!close_seals)
                    throw fs::filesystem_error("disk full", std::error_code(ENOSPC, std::generic_category()));
            });
            bool told = false;
            {
                std::thread closer;
                testsupport::PowerCutDisk disk({sandbox.root(), sandbox.home()}, {}, [&](std::string_view stage) {
                    if (stage != "sync" || closer.joinable()) return;
                    closer = std::thread([] { local_store::close_store(); });
                    std::unique_lock lk(mu);
                    cv.wait(lk, [&] { return close_writes; });
                    throw fs::filesystem_error("I/O error", std::error_code(EIO, std::generic_category()));
                });
                try {
                    if (step == Step::Order)
                        local_store::outbox_enqueue(key, "bet", "submit", Json{{"n", 5}});
                    else
                        repository::cancel_pending_bet_outbox(entry);
                    told = true;
                } catch (const std::exception&) {
                }
                ASSERT_TRUE(closer.joinable()) << "no record was synced";
                closer.join();
                disk.cut();
                atomic_file::set_fault_hook_for_tests(nullptr);
                disk.restore_after_cut();
            }
            local_store::open_store(scope);
            int found = 0;
            for (const Json& e : local_store::outbox_list_domain("bet"))
                if (e.value("idempotency_key", std::string()) == key) ++found;
            EXPECT_EQ(told, close_seals) << "told done with neither its record nor an image on disk";
            if (told) EXPECT_EQ(found, step == Step::Order ? 1 : 0) << "told done, undone by the power cut";
        }
}
