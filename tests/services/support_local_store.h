// A sandbox for tests that use the local store: app_dir() points at a fresh
// temporary folder and the key protector at a test user there (so nothing is
// written under the real home folder). Closes the store when it goes.
#pragma once

#include "platform/key_protector.h"
#include "tests/support/test_paths.h"

#include <filesystem>
#include <memory>
#include <string>

struct sqlite3;

namespace testsupport {

class StoreSandbox {
public:
    StoreSandbox();
    ~StoreSandbox();
    StoreSandbox(const StoreSandbox&) = delete;
    StoreSandbox& operator=(const StoreSandbox&) = delete;

    const std::filesystem::path& root() const { return app_.path(); }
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

}  // namespace testsupport
