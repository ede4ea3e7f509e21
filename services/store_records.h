// The records file of the open local store (the format is store_journal's),
// and what it promises:
//
// - A record goes only to the file an open will read: never through a link,
//   never to a file replaced or unlinked since (a reopen that fails after a
//   rewrite leaves no file, and the store seals whole instead), never to one
//   whose name a power cut may take back (its folder is flushed at start; if
//   that fails, the store seals whole until a seal names it).
// - After a record could not be written or synced, no later record goes to
//   the file until a seal holds them all (one after a gap would mislead an
//   open); `sync` then says the records cannot carry the write.
// - A write taken back after its durable step failed (`take_back`) is cut
//   out of the file and the cut synced, or the caller hears that it may stay;
//   a cut or a rewrite keeps every other record, those the file held at
//   open included, until a seal holds them.
// - An open keeps every whole record: damage is skipped, never the records
//   after it; before anything is dropped a copy of the file is kept aside,
//   and the damage then leaves the file, so the next open copies nothing.
// - No lock of the store is held across a sync: appends take a short state
//   lock only; syncs, cuts and rewrites take the disk lock, and the state
//   lock only for steps that do not wait on the disk.
//
// Lock order: the store lock, then the disk lock, then the state lock; the
// disk lock is never taken under the store lock except at open and close.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace store_records {

using Json = nlohmann::ordered_json;

// What an open found in the file.
struct Found {
    std::vector<Json> records;  // whole and authentic, in file order
    bool had_file = false;      // something was at the path
    bool usable = true;         // the file stays in use (false: moved aside, or unreadable)
    int damaged_parts = 0;      // stretches that held no whole record (a torn end included)
    std::vector<std::string> log;              // technical lines, for the log only
    std::vector<std::filesystem::path> kept_aside;
};

// Reads the file at `path`: a link or a non-file there is moved aside, not
// followed; damage is copied aside first and then leaves the file (which is
// rewritten with its whole records). Never throws.
Found read_at_open(const std::filesystem::path& path, std::string_view key);

// Beside `p`, under a name of its own that no open reads again (copied or renamed).
std::filesystem::path keep_aside(const std::filesystem::path& p, const char* what, bool copy);

// The file of a new open, appended to from record `seq_now` on. `closed_why`:
// records are not yet durable (no image names this store yet), until a seal.
// A file not `usable` is left in place, and kept aside by the seal that
// would write one anew: records no open could take are never written over.
void start(const std::filesystem::path& path, std::uint64_t generation, bool usable, std::uint64_t seq_now,
           const std::optional<std::string>& closed_why);
// The store closed. `clean`: the image alone holds everything, and the file
// holds nothing that it needs: the file is removed.
void stop(bool clean);
std::filesystem::path path();

// Under the store lock: record `seq`'s frame goes to the file (written, not
// synced). Never throws: a frame that cannot be written closes the file to
// records until a seal.
void append(std::uint64_t seq, std::string frame);
// The records so far of open `generation` are on disk: true. False when the
// file cannot carry them (then `why` says why); the caller seals whole.
bool sync(std::uint64_t generation, std::string* why = nullptr);
// Whether a queued write is made durable by its record alone now.
bool takes_records();

// Record `seq` comes out of the file again (its write was refused).
enum class TakenBack {
    never_written,  // it never reached the file
    cut,            // it was on the file, and the cut of it is synced
    sealed,         // an image on disk holds the records up to it: the file need not lose it
    unsure,         // it may stay on the disk
};
TakenBack take_back(std::uint64_t generation, std::uint64_t seq);

// Whether an image put in place holds the records up to `seq`: yes (on disk
// for good), perhaps (put in place, but its folder's flush failed), no. The
// caller keeps images from being written while it asks and acts on it.
enum class ImageHolds { no, perhaps, yes };
ImageHolds image_holds(std::uint64_t generation, std::uint64_t seq);

// An image holding the records up to `upto` was put in place, but may not
// survive a power cut: the file keeps them.
void after_rename(std::uint64_t generation, std::uint64_t upto);
// After an image holding the records up to `upto` is on disk: those leave
// the file (cut, or written anew with the later ones alone).
void after_seal(std::uint64_t generation, std::uint64_t upto);

// Tests: `hook` runs before each step on the file ("read" at open, "aside"
// before a keep_aside, "append", "sync", "cut" after a seal or of a
// taken-back write, "reopen" after a rewrite) and after each sync that succeeded ("synced"); one that throws
// before a step fails it.
void set_fault_hook(std::function<void(std::string_view)> hook);

}  // namespace store_records
