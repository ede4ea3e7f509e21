/*
 * Gives store tests their own identity, direct access to sealed database files, and a model of
 * what a power cut leaves on disk. The sandbox installs a key protector for a chosen identity and
 * undoes the process-wide test settings when it goes. The sealed-file helpers go between an
 * encrypted blob and an in-memory SQLite database. The disk model listens to folder and records
 * syncs through hooks, freezes its picture at the cut, and later rebuilds the roots from it.
 */
#include "tests/services/support_local_store.h"

#include "app/atomic_file.h"
#include "platform/file_ops.h"
#include "services/local_crypto.h"
#include "services/local_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

StoreSandbox::StoreSandbox() {
    identity_.secret_dir = home_.path() / "user-a" / "Tallimer";
    identity_.machine_id = "machine-a";
    identity_.uid = 1000;
    use_identity(identity_);
}

// The store closes while the test's cipher and key protector are still installed, so whatever
// closing does runs under the settings the test used. The fault hook goes first so that it cannot
// fire during the close.
StoreSandbox::~StoreSandbox() {
    atomic_file::set_fault_hook_for_tests(nullptr);
    local_store::close_store();
    local_crypto::set_cipher_name_for_tests("");
    local_crypto::set_key_protector_for_tests(nullptr);
}

// Differs from the sandbox's own identity in secret folder and uid but keeps the machine id. It is
// only returned; a test switches to it through use_identity.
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
    // The spare byte keeps the allocation non-zero even for an empty image, and it is counted in
    // the capacity passed below.
    auto* buf = static_cast<unsigned char*>(sqlite3_malloc64(image.size() + 1));
    std::memcpy(buf, image.data(), image.size());
    // FREEONCLOSE hands the buffer to SQLite, which frees it on close and also when this call
    // fails, so no path here may free it.
    if (sqlite3_deserialize(db, "main", buf, static_cast<sqlite3_int64>(image.size()),
                            static_cast<sqlite3_int64>(image.size() + 1),
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("deserialize");
    }
    sqlite3_stmt* st = nullptr;
    // Stays -1 when the statement does not prepare or gives no row, so the query must yield a
    // non-negative number: a negative one is thrown as a failure too.
    long long v = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        v = sqlite3_column_int64(st, 0);
    // Copied before the finalize and close, because the message belongs to the connection.
    const std::string err = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (v < 0) throw std::runtime_error("query on sealed image failed: " + err);
    return v;
}

// Derives the other paths by cutting suffixes by length: "x.db.enc.journal" gives the image
// "x.db.enc" and then the key "x.key". The suffixes are not checked, so the records path has to
// end in exactly these.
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
    // The serialized copy is ours to free, but only after encryption, which reads it through a
    // view.
    sqlite3_free(bytes);
    atomic_file::write_file_atomic(sealed, blob);
}

PowerCutDisk::PowerCutDisk(std::vector<fs::path> roots, std::function<int(const fs::path&)> folder_fault,
                           std::function<void(std::string_view)> records_stage)
    : roots_(std::move(roots)), folder_fault_(std::move(folder_fault)), records_stage_(std::move(records_stage)) {
    // Absolute, normalized paths serve as map keys and are compared part by part, so every path
    // the hooks see is brought to the same form.
    for (fs::path& r : roots_) r = fs::absolute(r).lexically_normal();
    // What is there now is on disk: every folder as it stands.
    for (const fs::path& r : roots_) {
        // The recursive walk below visits what is inside a root but not the root itself, so its
        // names are taken here.
        flushed_[r] = names_in(r);
        for (auto it = fs::recursive_directory_iterator(r); it != fs::recursive_directory_iterator(); ++it)
            if (it->is_directory() && !it->is_symlink())
                flushed_[fs::absolute(it->path()).lexically_normal()] = names_in(it->path());
    }
    // Records files: what they hold is on disk too.
    for (const fs::path& r : roots_)
        for (const auto& e : fs::recursive_directory_iterator(r))
            if (e.is_regular_file() && e.path().extension() == ".journal")
                synced_[fs::absolute(e.path()).lexically_normal()] = e.file_size();
    local_store::_set_journal_fault_hook_for_tests([this](std::string_view stage) {
        if (records_stage_) records_stage_(stage);
        if (stage != "synced") return;
        // Read before the model's lock: the records' start syncs its folder
        // (this model's lock) while it holds the records' lock, so the
        // records' lock is never taken under the model's.
        const fs::path records = fs::absolute(local_store::_journal_path()).lexically_normal();
        std::error_code ec;
        const auto n = fs::file_size(records, ec);
        std::lock_guard lk(mu_);
        // After the cut a sync no longer counts, so the recorded lengths stay as they were at that
        // moment.
        if (cut_) return;
        synced_[records] = ec ? 0 : n;
    });
    file_ops::set_folder_sync_hook_for_tests([this](const fs::path& dir) {
        // A non-zero result is handed back as the sync's error, and the folder's last flushed
        // names stay as they were, as if the flush had never reached the disk.
        if (const int err = folder_fault_ ? folder_fault_(dir) : 0) return err;
        const fs::path d = fs::absolute(dir).lexically_normal();
        // Folders above the roots are the machine's: their names are not modelled.
        if (!under_roots(d)) return 0;
        Names now = names_in(d);
        std::lock_guard lk(mu_);
        if (!cut_) flushed_[d] = std::move(now);
        return 0;
    });
}

// Both hooks hold a pointer to this object, so they are removed before its members go.
PowerCutDisk::~PowerCutDisk() {
    local_store::_set_journal_fault_hook_for_tests(nullptr);
    file_ops::set_folder_sync_hook_for_tests(nullptr);
}

// Compares whole path components: "/t/ab" is not under "/t/a", while a root counts as under
// itself.
bool PowerCutDisk::under_roots(const fs::path& p) const {
    for (const fs::path& r : roots_)
        if (std::mismatch(r.begin(), r.end(), p.begin(), p.end()).first == r.end()) return true;
    return false;
}

// Takes file contents along with the names, so a folder flush fixes each file's bytes as of that
// moment. Links and special files are left out, and a folder that cannot be opened gives an empty
// map.
PowerCutDisk::Names PowerCutDisk::names_in(const fs::path& dir) const {
    Names out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto st = it->symlink_status(ec);
        if (ec) break;
        Entry e;
        if (fs::is_directory(st)) {
            e.folder = true;
        } else if (fs::is_regular_file(st)) {
            try {
                e.bytes = file_ops::read_whole_file(it->path());
            } catch (const std::exception&) {
                continue;  // gone meanwhile
            }
        } else {
            continue;
        }
        out[it->path().filename().string()] = std::move(e);
    }
    return out;
}

// Under mu_: what `dir`, a folder on disk, holds after the cut.
void PowerCutDisk::take(const fs::path& dir, std::map<fs::path, Entry>& out) const {
    // Starts from the flushed names, so a file created after its folder's last flush is lost even
    // if its own bytes were synced.
    const auto it = flushed_.find(dir);
    if (it == flushed_.end()) return;  // made, never flushed: empty
    for (const auto& [name, entry] : it->second) {
        const fs::path p = dir / name;
        Entry e = entry;
        if (const auto synced = synced_.find(p); !e.folder && synced != synced_.end()) {
            // A records file: its bytes as they are, as far as its last fsync reached.
            try {
                e.bytes = file_ops::read_whole_file(p);
            } catch (const std::exception&) {
            }
            // With 100 bytes in the file and 60 synced, 60 survive; if it has since shrunk to 40,
            // all 40 do. When the read above fails, the bytes from the folder's last flush are
            // trimmed instead.
            e.bytes.resize(std::min<std::uint64_t>(e.bytes.size(), synced->second));
        }
        out[p] = e;
        if (e.folder) take(p, out);
    }
}

// Works out the surviving tree at once, under the same lock the hooks take, so a sync counts
// either wholly before the cut or not at all. The real files are untouched until
// restore_after_cut.
void PowerCutDisk::cut() {
    std::lock_guard lk(mu_);
    cut_ = true;
    left_.clear();
    for (const fs::path& r : roots_) take(r, left_);
}

// Needs an earlier cut(): without one the surviving tree is empty and the roots are simply
// emptied.
void PowerCutDisk::restore_after_cut() {
    std::lock_guard lk(mu_);
    for (const fs::path& r : roots_) {
        // Paths are collected first so that nothing is removed from a folder while it is being
        // iterated.
        std::vector<fs::path> inside;
        for (const auto& e : fs::directory_iterator(r)) inside.push_back(e.path());
        for (const fs::path& p : inside) fs::remove_all(p);
    }
    for (const auto& [p, e] : left_) {  // in path order: a folder before what it holds
        if (e.folder) {
            fs::create_directory(p);
            continue;
        }
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(e.bytes.data(), static_cast<std::streamsize>(e.bytes.size()));
        if (!out) throw std::runtime_error("cannot restore " + p.string());
    }
}

}  // namespace testsupport
