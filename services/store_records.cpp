#include "services/store_records.h"

#include "platform/file_ops.h"
#include "services/store_journal.h"

#include <QDateTime>
#include <QtGlobal>

#include <deque>
#include <memory>
#include <mutex>

namespace store_records {

namespace fs = std::filesystem;

namespace {

struct State {
    fs::path path;
    std::uint64_t generation = 0;  // the open it belongs to
    std::unique_ptr<file_ops::SyncedFile> file;
    // The frames written since the file was last cut, in order; the file
    // holds them and nothing else, but for a torn write after them.
    std::deque<std::pair<std::uint64_t, std::string>> frames;
    // The last record that is not on disk (not written, or written before an
    // image named this store): until a seal holds it, only a seal is durable.
    std::optional<std::uint64_t> last_unwritten;
    std::string why_unwritten;
    std::uint64_t sealed_upto = 0;   // the last record an image on disk holds
    std::uint64_t renamed_upto = 0;  // the same of an image put in place, perhaps not for good
    // The file at the path was left as this open found it, unused: it may
    // hold records no image has, and is kept aside before one is written anew.
    bool left_in_place = false;
};

std::mutex g_disk_mu;   // held through every step that waits on the disk
std::mutex g_state_mu;  // guards g_state; held for no sync
State g_state;
std::function<void(std::string_view)> g_fault;

void fault(std::string_view stage) {
    if (g_fault) g_fault(stage);
}

std::string utc_stamp() {
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toStdString();
}

// Under the state lock.
void close_to_records(std::uint64_t seq, const std::string& why) {
    if (!g_state.last_unwritten) g_state.why_unwritten = why;
    g_state.last_unwritten = std::max(seq, g_state.last_unwritten.value_or(0));
}

std::uint64_t last_seq_locked() { return g_state.frames.empty() ? 0 : g_state.frames.back().first; }

bool is_link(const fs::path& p) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(p, ec));
}

// Under the disk lock: the file written anew with the frames from `from` on,
// in place of the old one. The frames appended meanwhile go in too, under
// the state lock, which is held for no sync. The new file is open for
// records after it, or none is (the store seals instead).
void rewrite_locked(std::size_t skip_index, bool skip) {
    std::string keep;
    std::size_t taken = 0;
    fs::path target;
    {
        std::lock_guard s(g_state_mu);
        target = g_state.path;
        for (std::size_t i = 0; i < g_state.frames.size(); ++i)
            if (!skip || i != skip_index) keep += g_state.frames[i].second;
        taken = g_state.frames.size();
    }
    const fs::path tmp = target.string() + ".tmp";
    file_ops::SyncedFile out(tmp);
    out.write_all(keep);
    out.sync();
    std::lock_guard s(g_state_mu);
    for (std::size_t i = taken; i < g_state.frames.size(); ++i) out.write_all(g_state.frames[i].second);
    out.close();
    if (skip) g_state.frames.erase(g_state.frames.begin() + static_cast<std::ptrdiff_t>(skip_index));
    // Closed before the replace: Windows replaces no file that is open.
    g_state.file.reset();
    file_ops::replace_durably(tmp, target);
    try {
        fault("reopen");
        g_state.file = std::make_unique<file_ops::SyncedFile>(target, true, true);
    } catch (const std::exception& e) {
        close_to_records(last_seq_locked(), e.what());
        qWarning("local store: the records file could not be opened again: %s", e.what());
    }
    // What came in after the snapshot is synced by its own caller's sync,
    // which syncs this file: the snapshot's part is on disk already.
}

}  // namespace

fs::path keep_aside(const fs::path& p, const char* what, bool copy) {
    fs::path to;
    for (int n = 0;; ++n) {
        to = p.string() + "." + what + "-" + utc_stamp() + (n ? "-" + std::to_string(n) : "");
        if (!fs::exists(fs::symlink_status(to))) break;
    }
    fault("aside");
    if (copy)
        fs::copy_file(p, to);
    else
        fs::rename(p, to);
    // A copy a power cut may take back is no copy kept.
    file_ops::name_durably(to);
    return to;
}

Found read_at_open(const fs::path& path, std::string_view key) {
    Found out;
    std::error_code ec;
    const auto st = fs::symlink_status(path, ec);
    if (!fs::exists(st)) return out;
    out.had_file = true;
    auto move_aside = [&](const char* what, const std::string& why) {
        out.usable = false;
        out.damaged_parts = std::max(out.damaged_parts, 1);
        out.log.push_back("records file not used (" + why + ")");
        try {
            out.kept_aside.push_back(keep_aside(path, what, false));
        } catch (const std::exception& e) {
            out.log.push_back(std::string("records file could not be moved aside: ") + e.what());
        }
    };
    // A link is never followed: an open would read, and cut, its target.
    if (fs::is_symlink(st)) {
        move_aside("link", "a link");
        return out;
    }
    std::string bytes;
    try {
        if (!fs::is_regular_file(st)) throw std::runtime_error("not a file");
        fault("read");
        bytes = file_ops::read_whole_file(path, "cannot read the store's records");
    } catch (const std::exception& e) {
        move_aside("unreadable", e.what());
        return out;
    }
    store_journal::Parsed parsed = store_journal::parse(key, bytes);
    out.records = std::move(parsed.records);
    out.damaged_parts = parsed.damaged_parts;
    out.log = std::move(parsed.dropped);
    if (parsed.damaged_parts == 0) return out;
    // A copy first; only then does the damage leave the file, so that the
    // next open has nothing to keep again.
    try {
        out.kept_aside.push_back(keep_aside(path, "damaged", true));
    } catch (const std::exception& e) {
        out.log.push_back(std::string("no copy of the damaged records file: ") + e.what());
        out.usable = false;  // left as it is: the next open reads it again
        return out;
    }
    try {
        std::string whole;
        for (const auto& [at, len] : parsed.frames) whole.append(bytes, at, len);
        const fs::path tmp = path.string() + ".tmp";
        {
            file_ops::SyncedFile f(tmp);
            f.write_all(whole);
            f.sync();
            f.close();
        }
        file_ops::replace_durably(tmp, path);
    } catch (const std::exception& e) {
        out.log.push_back(std::string("the damage could not leave the records file: ") + e.what());
        out.usable = false;
    }
    return out;
}

void start(const fs::path& path, std::uint64_t generation, bool usable, std::uint64_t seq_now,
           const std::optional<std::string>& closed_why) {
    std::lock_guard d(g_disk_mu);
    std::lock_guard s(g_state_mu);
    g_state = State{};
    g_state.path = path;
    g_state.generation = generation;
    g_state.sealed_upto = seq_now;
    if (closed_why) close_to_records(seq_now, *closed_why);
    try {
        if (is_link(path)) throw std::runtime_error("the records path is a link");
        // A file not usable stays as it is until a seal writes one anew.
        if (usable || !fs::exists(fs::symlink_status(path))) {
            // Named durably before any record in it counts as kept.
            g_state.file = file_ops::open_named_durably(path, true, true);
            // An earlier run's records that no image holds yet (its last seal
            // failed, or this open's): they are the file's first bytes, and
            // every cut and rewrite keeps them until a seal holds them.
            std::string held = file_ops::read_whole_file(path, "cannot read the store's records");
            if (!held.empty()) g_state.frames.emplace_back(seq_now, std::move(held));
        } else {
            g_state.left_in_place = true;
        }
    } catch (const std::exception& e) {
        g_state.file.reset();
        g_state.frames.clear();
        close_to_records(seq_now, e.what());
    }
    if (!g_state.file) close_to_records(seq_now, "记录文件无法打开");
}

void stop(bool clean) {
    std::lock_guard d(g_disk_mu);
    std::lock_guard s(g_state_mu);
    if (clean && g_state.frames.empty() && !g_state.last_unwritten && !g_state.path.empty()) {
        g_state.file.reset();
        std::error_code ec;
        if (!is_link(g_state.path)) fs::remove(g_state.path, ec);
    }
    g_state = State{};
}

fs::path path() {
    std::lock_guard s(g_state_mu);
    return g_state.path;
}

void append(std::uint64_t seq, std::string frame) {
    std::lock_guard s(g_state_mu);
    if (g_state.last_unwritten || !g_state.file || frame.empty()) {
        close_to_records(seq, frame.empty()          ? std::string("记录无法封存")
                              : g_state.file         ? g_state.why_unwritten
                                                     : std::string("记录文件未打开"));
        return;
    }
    try {
        fault("append");
        g_state.file->write_all(frame);
        g_state.frames.emplace_back(seq, std::move(frame));
    } catch (const std::exception& e) {
        // A part of the frame may be on disk: nothing after it could be read back.
        close_to_records(seq, e.what());
    }
}

bool sync(std::uint64_t generation, std::string* why) {
    std::lock_guard d(g_disk_mu);
    file_ops::SyncedFile* file = nullptr;
    {
        std::lock_guard s(g_state_mu);
        if (g_state.generation != generation || g_state.last_unwritten || !g_state.file) {
            if (why) *why = g_state.why_unwritten.empty() ? std::string("记录文件未打开") : g_state.why_unwritten;
            return false;
        }
        file = g_state.file.get();  // replaced only under the disk lock, which this holds
    }
    try {
        fault("sync");
        file->sync();
        fault("synced");
        return true;
    } catch (const std::exception& e) {
        std::lock_guard s(g_state_mu);
        // What is on the file now may never reach the disk, whatever a later sync says.
        if (g_state.generation == generation) close_to_records(last_seq_locked(), e.what());
        if (why) *why = e.what();
        return false;
    }
}

bool takes_records() {
    std::lock_guard s(g_state_mu);
    return g_state.file && !g_state.last_unwritten;
}

ImageHolds image_holds(std::uint64_t generation, std::uint64_t seq) {
    std::lock_guard s(g_state_mu);
    if (g_state.generation != generation) return ImageHolds::perhaps;
    if (seq == 0) return ImageHolds::no;
    if (seq <= g_state.sealed_upto) return ImageHolds::yes;
    if (seq <= g_state.renamed_upto) return ImageHolds::perhaps;
    return ImageHolds::no;
}

void after_rename(std::uint64_t generation, std::uint64_t upto) {
    std::lock_guard s(g_state_mu);
    if (g_state.generation == generation) g_state.renamed_upto = std::max(g_state.renamed_upto, upto);
}

TakenBack take_back(std::uint64_t generation, std::uint64_t seq) {
    std::lock_guard d(g_disk_mu);
    std::unique_lock s(g_state_mu);
    if (seq == 0) return TakenBack::never_written;
    if (g_state.generation != generation) return TakenBack::unsure;
    if (seq <= g_state.sealed_upto) return TakenBack::sealed;
    std::size_t index = g_state.frames.size();
    std::uint64_t before = 0;  // the bytes of the frames before it
    for (std::size_t i = 0; i < g_state.frames.size(); ++i) {
        if (g_state.frames[i].first == seq) {
            index = i;
            break;
        }
        before += g_state.frames[i].second.size();
    }
    if (index == g_state.frames.size()) return TakenBack::never_written;
    // Nothing after it may be read as a record until a seal holds the rest.
    close_to_records(last_seq_locked(), g_state.why_unwritten.empty() ? "写入已撤回" : g_state.why_unwritten);
    try {
        fault("cut");
        if (index + 1 == g_state.frames.size() && g_state.file) {
            // The last one: cut at its start (a torn write after it goes too).
            g_state.file->truncate_to(before);
            g_state.frames.pop_back();
            file_ops::SyncedFile* file = g_state.file.get();
            s.unlock();
            file->sync();
            fault("synced");
        } else {
            s.unlock();
            rewrite_locked(index, true);
            fault("synced");
        }
        return TakenBack::cut;
    } catch (const std::exception& e) {
        qWarning("local store: a refused write could not be cut out of the records file: %s", e.what());
        return TakenBack::unsure;
    }
}

void after_seal(std::uint64_t generation, std::uint64_t upto) {
    std::lock_guard d(g_disk_mu);
    std::unique_lock s(g_state_mu);
    if (g_state.generation != generation || g_state.path.empty()) return;
    g_state.sealed_upto = std::max(g_state.sealed_upto, upto);
    g_state.renamed_upto = std::max(g_state.renamed_upto, upto);
    while (!g_state.frames.empty() && g_state.frames.front().first <= upto) g_state.frames.pop_front();
    const bool covered = !g_state.last_unwritten || *g_state.last_unwritten <= upto;
    try {
        fault("cut");
        if (g_state.frames.empty() && g_state.file) {
            g_state.file->truncate_to(0);
            file_ops::SyncedFile* file = g_state.file.get();
            s.unlock();
            file->sync();
            fault("synced");
        } else {
            // Not empty, or not open (its file was unusable): written anew;
            // one left unused is kept aside first, never written over.
            const bool aside = g_state.left_in_place;
            const fs::path at = g_state.path;
            s.unlock();
            std::error_code ec;
            if (aside && fs::exists(fs::symlink_status(at, ec))) keep_aside(at, "unused", false);
            if (aside) {
                std::lock_guard relock(g_state_mu);
                g_state.left_in_place = false;
            }
            rewrite_locked(0, false);
            fault("synced");
        }
        s.lock();
        if (covered && g_state.file) {
            g_state.last_unwritten.reset();
            g_state.why_unwritten.clear();
        }
    } catch (const std::exception& e) {
        if (!s.owns_lock()) s.lock();
        // The file may hold a half; records go to it no more until a seal mends it.
        close_to_records(std::max(upto, last_seq_locked()), e.what());
        qWarning("local store: the records file could not be cut after a seal: %s", e.what());
    }
}

void set_fault_hook(std::function<void(std::string_view)> hook) { g_fault = std::move(hook); }

}  // namespace store_records
