#include "tests/services/support_local_store.h"

#include "app/atomic_file.h"
#include "services/local_crypto.h"
#include "services/local_store.h"

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

StoreSandbox::StoreSandbox() {
    identity_.secret_dir = home_.path() / "user-a" / "Tallimer";
    identity_.machine_id = "machine-a";
    identity_.uid = 1000;
    use_identity(identity_);
}

StoreSandbox::~StoreSandbox() {
    atomic_file::set_fault_hook_for_tests(nullptr);
    local_store::close_store();
    local_crypto::set_cipher_name_for_tests("");
    local_crypto::set_key_protector_for_tests(nullptr);
}

key_protector::Identity StoreSandbox::other_user() const {
    key_protector::Identity id = identity_;
    id.secret_dir = home_.path() / "user-b" / "Tallimer";
    id.uid = 1001;
    return id;
}

key_protector::Identity StoreSandbox::other_machine() const {
    key_protector::Identity id = identity_;
    id.machine_id = "machine-b";
    return id;
}

void StoreSandbox::use_identity(const key_protector::Identity& id) {
    local_crypto::set_key_protector_for_tests(std::make_shared<key_protector::UserKeyProtector>(id));
}

long long count_in_sealed(const fs::path& sealed, const fs::path& key_file, const std::string& sql) {
    const key_protector::SecretBytes key = local_crypto::load_or_create_data_key(key_file);
    const std::string blob = read_file(sealed);
    const key_protector::SecretBytes image = local_crypto::decrypt_blob(key.view(), blob);
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
    auto* buf = static_cast<unsigned char*>(sqlite3_malloc64(image.size() + 1));
    std::memcpy(buf, image.data(), image.size());
    if (sqlite3_deserialize(db, "main", buf, static_cast<sqlite3_int64>(image.size()),
                            static_cast<sqlite3_int64>(image.size() + 1),
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("deserialize");
    }
    sqlite3_stmt* st = nullptr;
    long long v = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        v = sqlite3_column_int64(st, 0);
    const std::string err = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (v < 0) throw std::runtime_error("query on sealed image failed: " + err);
    return v;
}

StoreFiles open_store_files() {
    StoreFiles f;
    f.records = local_store::_journal_path();
    const std::string records = f.records.string();
    f.image = fs::path(records.substr(0, records.size() - std::string(".journal").size()));
    const std::string image = f.image.string();
    f.key = fs::path(image.substr(0, image.size() - std::string(".db.enc").size()) + ".key");
    return f;
}

void write_sealed(sqlite3* db, const fs::path& sealed, const fs::path& key_file) {
    sqlite3_int64 size = 0;
    unsigned char* bytes = sqlite3_serialize(db, "main", &size, 0);
    if (!bytes) throw std::runtime_error("sqlite serialize");
    const key_protector::SecretBytes key = local_crypto::load_or_create_data_key(key_file);
    const std::string blob = local_crypto::encrypt_blob(key.view(), std::string_view(reinterpret_cast<char*>(bytes), size));
    sqlite3_free(bytes);
    atomic_file::write_file_atomic(sealed, blob);
}

}  // namespace testsupport
