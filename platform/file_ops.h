// The file operations whose durability or naming the operating system
// decides: a file written and flushed to the disk, a replace that survives
// a power cut, a folder's own flush, private temporary folders. Plus the two
// small helpers every layer needs the same way (a whole-file read, an
// absolute path with links resolved). Errors are
// std::filesystem::filesystem_error carrying the OS error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace file_ops {

// A new file opened for writing; closed (not flushed) when dropped.
class SyncedFile {
public:
    // Creates or truncates `path`. `owner_only`: readable and writable by
    // the owner alone (mode 0600 on Linux; on Windows the folder's rights).
    // `append`: an existing file keeps its bytes and every write goes to its end.
    // On Linux a link at `path` is refused, not followed. On Windows the
    // file may be read, and deleted or renamed over, while open.
    explicit SyncedFile(const std::filesystem::path& path, bool owner_only = true, bool append = false);
    ~SyncedFile();
    SyncedFile(const SyncedFile&) = delete;
    SyncedFile& operator=(const SyncedFile&) = delete;

    void write_all(std::string_view bytes);
    // Waits until the bytes are on the disk (fsync / FlushFileBuffers).
    void sync();
    // Cuts the file to `size` bytes; later writes of an appending file go on from there.
    void truncate_to(std::uint64_t size);
    // Closes now, reporting the error a close may bring (a late write error).
    void close();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
#ifdef _WIN32
    void* handle_ = nullptr;
    bool append_ = false;
#else
    int fd_ = -1;
#endif
};

// The replace was made, but its folder could not be flushed: `to` holds the
// new file now, and a power cut may still bring the old one back.
class NotDurable : public std::filesystem::filesystem_error {
public:
    using std::filesystem::filesystem_error::filesystem_error;
};

// Puts `from` in place of `to` in one step (an existing `to` is replaced)
// and makes the change itself durable: rename + folder flush on Linux,
// MoveFileExW with write-through on Windows. Throws NotDurable when the
// rename was made and the folder's flush failed.
void replace_durably(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries (new names, renames) to the disk; the error when
// that could not be done (none on Windows, where the write-through replace
// covers it, nor for a file system that has no flush of folders at all).
std::error_code sync_folder(const std::filesystem::path& dir);

// Makes the name `p` has in its folder durable: the folder is flushed, and
// NotDurable thrown when that fails. Every file or folder the program makes
// and relies on after a power cut is named through this.
void name_durably(const std::filesystem::path& p);

// Creates `dir` and every missing folder above it, each named durably before
// this returns (the folder holding it flushed, the result checked); a folder
// whose naming failed earlier in this run is named again, and so is `dir`
// when it existed already, and every folder above it that this user could
// have made (one in a folder it can write: a run killed before naming it may
// have made it). `owner_only`: folders made are for the owner alone
// (0700 on Linux). Throws filesystem_error (NotDurable for a failed flush).
void create_folders_durably(const std::filesystem::path& dir, bool owner_only = false);

// A SyncedFile whose name is durable on return: created when absent (never
// through a link), then its folder flushed. Throws NotDurable when that
// flush fails (the file is there, but may vanish in a power cut).
std::unique_ptr<SyncedFile> open_named_durably(const std::filesystem::path& path, bool owner_only = true,
                                               bool append = false);

// Tests: `hook` runs before each folder flush; a non-zero result is the
// error that flush then fails with (empty: none).
void set_folder_sync_hook_for_tests(std::function<int(const std::filesystem::path& dir)> hook);

// The whole content of a file. `what` is the text of the error.
std::string read_whole_file(const std::filesystem::path& p, const char* what = "cannot read file");

// Absolute, with links and "." / ".." resolved as far as the path exists.
std::filesystem::path resolved(const std::filesystem::path& p);

// A new folder "<prefix>" + six random characters inside `parent`, that only
// this user may enter.
std::filesystem::path make_private_temp_folder(const std::filesystem::path& parent, std::string_view prefix);

}  // namespace file_ops
