// A sandbox for tests that use the local store: app_dir() points at a fresh
// temporary folder and the key protector at a test user there (so nothing is
// written under the real home folder). Closes the store when it goes.
#pragma once

#include "platform/key_protector.h"
#include "tests/support/test_paths.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace testsupport {

class StoreSandbox {
public:
    StoreSandbox();
    ~StoreSandbox();
    StoreSandbox(const StoreSandbox&) = delete;
    StoreSandbox& operator=(const StoreSandbox&) = delete;

    const std::filesystem::path& root() const { return app_.path(); }
    // The test user's home: the key protector's secret is made under it.
    const std::filesystem::path& home() const { return home_.path(); }
    std::filesystem::path local_data() const { return app_.path() / "local_data"; }
    // The identity the store's keys are wrapped for.
    const key_protector::Identity& identity() const { return identity_; }
    // Another identity: a user of its own, or the same user on another machine.
    key_protector::Identity other_user() const;
    key_protector::Identity other_machine() const;
    // Makes the store wrap and unwrap keys for `id` from now on.
    void use_identity(const key_protector::Identity& id);

private:
    ScopedAppDir app_;
    TempDir home_;
    key_protector::Identity identity_;
};

// Reads a sealed store file with its key file, as the next open would, and
// runs `sql` (one value) on the image: lets tests look at what is on disk
// without touching the open store.
long long count_in_sealed(const std::filesystem::path& sealed, const std::filesystem::path& key_file,
                          const std::string& sql);

// The open store's files: its records, its sealed image and the image's key.
struct StoreFiles {
    std::filesystem::path records, image, key;
};
StoreFiles open_store_files();

// Writes the database of `db` as the sealed image `sealed`, encrypted with the
// key of `key_file` (made when missing): a store as an earlier version left it.
void write_sealed(sqlite3* db, const std::filesystem::path& sealed, const std::filesystem::path& key_file);

// A power cut as POSIX leaves the disk, over the folders under `roots` (all
// there counts as on disk when it is made): a folder holds the names its last
// successful flush saw, so a file or folder made since is gone with all in
// it; a file holds the bytes it had at that flush, and the open store's
// records file the bytes its last fsync covered. `folder_fault`, when given,
// runs before each folder flush: a non-zero result fails that flush (and it
// counts for nothing). `records_stage` sees each step on the records file.
class PowerCutDisk {
public:
    explicit PowerCutDisk(std::vector<std::filesystem::path> roots,
                          std::function<int(const std::filesystem::path&)> folder_fault = {},
                          std::function<void(std::string_view)> records_stage = {});
    ~PowerCutDisk();
    PowerCutDisk(const PowerCutDisk&) = delete;
    PowerCutDisk& operator=(const PowerCutDisk&) = delete;

    // The power goes now: what is on disk is taken, later flushes count no more.
    void cut();
    // With the store closed: the folders under the roots hold what the cut left.
    void restore_after_cut();

private:
    struct Entry {
        bool folder = false;
        std::string bytes;
    };
    using Names = std::map<std::string, Entry>;
    bool under_roots(const std::filesystem::path& p) const;
    Names names_in(const std::filesystem::path& dir) const;
    void take(const std::filesystem::path& dir, std::map<std::filesystem::path, Entry>& out) const;

    std::vector<std::filesystem::path> roots_;
    std::function<int(const std::filesystem::path&)> folder_fault_;
    std::function<void(std::string_view)> records_stage_;
    mutable std::mutex mu_;
    std::map<std::filesystem::path, Names> flushed_;  // guarded by mu_: each folder at its last flush
    std::map<std::filesystem::path, std::uint64_t> synced_;  // guarded by mu_: records files, to their last fsync
    bool cut_ = false;                                // guarded by mu_
    std::map<std::filesystem::path, Entry> left_;     // guarded by mu_: what the cut left
};

}  // namespace testsupport
