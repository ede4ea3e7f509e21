// Entry keys, the obsolete rule, the package manifest and the pruning at start.
#include "services/update_service.h"

#include "app/app_paths.h"
#include "app/atomic_file.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace us = update_service;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Returns a set, so callers compare content without depending on the order in which the service
// walked the folder. `lexically_relative` works on the text of the paths alone, so a symbolic link
// keeps its own name and is not resolved to its target.
std::set<std::string> rels_of(const std::vector<fs::path>& paths, const fs::path& root) {
    std::set<std::string> out;
    for (const auto& p : paths) out.insert(p.lexically_relative(root).generic_string());
    return out;
}

// Keeps the sequence as returned, for results whose order is part of the contract, such as folders
// listed for removal.
std::vector<std::string> ordered_rels(const std::vector<fs::path>& paths, const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.lexically_relative(root).generic_string());
    return out;
}

// Release build with the remove hook and the fault hook reset around each test.
class Prune : public ::testing::Test {
protected:
    void SetUp() override { app_paths::set_frozen_for_tests(true); }
    // The hooks and the release flag outlive a single test, and the hooks set below capture local
    // variables by reference. Clearing them here keeps a later test from calling into a finished
    // one.
    void TearDown() override {
        us::set_prune_remove_hook_for_tests({});
        atomic_file::set_fault_hook_for_tests({});
        app_paths::set_frozen_for_tests(std::nullopt);
    }
    fs::path marker() const { return root() / "_package_prune.txt"; }
    const fs::path& root() const { return tmp.path(); }
    // GoogleTest builds a new fixture object per test, so each test starts with its own directory.
    TempDir tmp;
};

// ---- keys --------------------------------------------------------------------------

TEST(EntryKey, FullCaseFolding) {
    struct Row {
        const char* name;
        QString in;
        QString out;
    };
    const Row rows[] = {
        {"ascii letters fold", QStringLiteral("Qt6Core.DLL"), QStringLiteral("qt6core.dll")},
        {"sharp s folds to ss", QStringLiteral("Straße"), QStringLiteral("strasse")},
        {"capital sharp s folds to ss", QStringLiteral("STRAẞE"), QStringLiteral("strasse")},
        {"ligature expands", QStringLiteral("ﬁle"), QStringLiteral("file")},
        {"dotted capital I keeps its dot", QStringLiteral("İ"), QStringLiteral("i\u0307")},
        {"final sigma folds like sigma", QStringLiteral("ΟΔΟΣ οδος"), QStringLiteral("οδοσ οδοσ")},
        {"chinese stays", QStringLiteral("Tallimer助手"), QStringLiteral("tallimer助手")},
    };
    // The row name is streamed so that a failure tells which folding rule broke.
    for (const auto& r : rows) EXPECT_EQ(us::_casefold(r.in), r.out) << r.name;
}

TEST(EntryKey, RelativeSlashJoinedFolded) {
    const fs::path root = "/opt/app";
    EXPECT_EQ(us::_rel_key(root / "2.3.0" / "Qt6Core.dll", root), QStringLiteral("2.3.0/qt6core.dll"));
    EXPECT_EQ(us::_rel_key(root / "Config.JSON", root), QStringLiteral("config.json"));
    // Appending an empty component gives the path a trailing separator. The key must come out as
    // `a/b` without it, or a folder would get two different keys.
    EXPECT_EQ(us::_rel_key(root / "A" / "B" / "", root), QStringLiteral("a/b"));
}

TEST(EntryKey, PackageKeysListEveryEntryAndTheManifest) {
    TempDir tmp;
    write_file(tmp.path() / "Tallimer助手", "l");
    write_file(tmp.path() / "2.3.0" / "Sub" / "X.dll", "x");
    fs::create_directories(tmp.path() / "Empty");
    // The manifest's own key is expected although no such file was created here, and folders get
    // keys just like files, including the empty one. Without the folder keys, a shipped folder
    // would count as obsolete.
    const us::KeySet expected = {QStringLiteral("_package_files.txt"), QStringLiteral("tallimer助手"),
                                 QStringLiteral("2.3.0"),              QStringLiteral("2.3.0/sub"),
                                 QStringLiteral("2.3.0/sub/x.dll"),    QStringLiteral("empty")};
    EXPECT_EQ(us::package_rel_keys(tmp.path()), expected);
    // A missing directory is not an error: the result is just the manifest key.
    EXPECT_EQ(us::package_rel_keys(tmp.path() / "missing"), us::KeySet{QStringLiteral("_package_files.txt")});
}

// ---- obsolete rule -----------------------------------------------------------------

TEST(ObsoletePaths, ScriptListsTemporaryProgramsAndOrdersFoldersDeepestFirst) {
    TempDir tmp;
    const fs::path r = tmp.path();
    write_file(r / "~ZQK123.EXE", "t");
    write_file(r / "2.2.0" / "a" / "b" / "f.dll", "f");
    write_file(r / "2.2.0" / "z.dll", "z");
    write_file(r / "config.json", "{}");
    write_file(r / "local_data" / "cache_1_2.db.enc", "db");
    write_file(r / "keep.txt", "k");
    fs::create_directories(r / "zz");
    // Keys are given in folded form, as `_rel_key` produces them. `config.json` and `local_data`
    // are deliberately not listed, so their absence from the results below comes from the rule for
    // local names and not from this set.
    const us::KeySet rels = {QStringLiteral("_package_files.txt"), QStringLiteral("keep.txt")};

    const auto script = us::obsolete_install_paths(r, rels, false);
    EXPECT_EQ(rels_of(script.files, r), (std::set<std::string>{"~ZQK123.EXE", "2.2.0/a/b/f.dll", "2.2.0/z.dll"}));
    // A folder can only be removed once it is empty, so children must precede parents:
    // `2.2.0/a/b`, then `2.2.0/a`, then `2.2.0`. `zz` shows that an empty unlisted folder is
    // reported too.
    EXPECT_EQ(ordered_rels(script.folders, r), (std::vector<std::string>{"2.2.0/a/b", "2.2.0/a", "2.2.0", "zz"}));

    const auto prune = us::obsolete_install_paths(r, rels, true);
    // The last argument is the only difference from the call above: with `true`, `~ZQK123.EXE` is
    // left out of the files, with `false` it is reported.
    EXPECT_EQ(rels_of(prune.files, r), (std::set<std::string>{"2.2.0/a/b/f.dll", "2.2.0/z.dll"}));

    // A root that does not exist yields two empty lists and no exception.
    const auto none = us::obsolete_install_paths(r / "missing", rels, false);
    EXPECT_TRUE(none.files.empty());
    EXPECT_TRUE(none.folders.empty());
}

TEST(ObsoletePaths, LinksAreEntriesNeverFollowed) {
    TempDir tmp;
    const fs::path r = tmp.path() / "root";
    const fs::path outside = tmp.path() / "outside";
    write_file(outside / "precious.txt", "p");
    fs::create_directories(r);
    fs::create_directory_symlink(outside, r / "linked");
    const auto obs = us::obsolete_install_paths(r, {QStringLiteral("_package_files.txt")}, false);
    // The link to a folder belongs in `files`, not `folders`: removing it as a file drops the link
    // and leaves the target alone. Had the walk followed it, `linked/precious.txt` would appear
    // here as well.
    EXPECT_EQ(rels_of(obs.files, r), std::set<std::string>{"linked"}) << "only the link itself is an entry";
    EXPECT_TRUE(obs.folders.empty());
}

// ---- manifest ----------------------------------------------------------------------

TEST(Manifest, WrittenSortedByFoldedPathInOwnCase) {
    TempDir tmp;
    const fs::path d = tmp.path();
    write_file(d / "Tallimer助手", "launcher");
    write_file(d / "2.3.0" / "x.dll", "x");
    const fs::path out = us::write_package_manifest(d);
    EXPECT_EQ(out, d / "_package_files.txt");
    // The manifest's own line comes first regardless of sorting; by plain order `_` would land
    // after `2.3.0`. Lines end in CR LF on every platform, and `Tallimer` keeps its capital
    // because folding serves only as the sort key.
    EXPECT_EQ(read_file(out), "_package_files.txt\r\n2.3.0\r\n2.3.0/x.dll\r\nTallimer助手\r\n");
}

TEST(Manifest, OrderCaseAndLeftOutNames) {
    TempDir tmp;
    const fs::path d = tmp.path();
    write_file(d / "a" / "b.txt", "1");
    write_file(d / "a-b", "2");
    write_file(d / "B.txt", "3");
    write_file(d / "config.json", "release's own settings");  // local name at the top: left out
    write_file(d / "Startup_Error.log", "log");                  // folded name matches: left out
    write_file(d / "2.3.0" / "config.json", "shipped");          // a shipped file of that name: listed
    write_file(d / "2.3.0" / "_package_files.txt", "nested");    // the manifest name: left out anywhere
    write_file(d / "_package_files.txt", "stale manifest");
    us::write_package_manifest(d);
    // Sorting compares the whole folded path as one string, not folder by folder. `-` is 0x2D and
    // `/` is 0x2F, so `a-b` falls between `a` and `a/b.txt`. `B.txt` comes last because it sorts
    // as `b.txt`; unfolded, it would precede `a`. The stale manifest's text is replaced, not
    // appended to.
    EXPECT_EQ(read_file(d / "_package_files.txt"),
              "_package_files.txt\r\n2.3.0\r\n2.3.0/config.json\r\na\r\na-b\r\na/b.txt\r\nB.txt\r\n");
}

TEST(Manifest, ReaderAcceptsAnyLineEndCaseAndSeparator) {
    TempDir tmp;
    write_file(tmp.path() / "_package_files.txt",
               "\xEF\xBB\xBF_package_files.txt\r\n2.3.0\\Qt6Core.dll\n  2.3.0/plugins/ \r /A/B/\r\n\r\n   \n");
    // The input mixes a byte order mark, all three line ends, a backslash, outer blanks and outer
    // slashes. For example ` /A/B/` loses its blank, then its slashes, and folds to `a/b`; lines
    // that hold only blanks yield no key.
    const auto keys = us::_read_package_rels(tmp.path());
    ASSERT_TRUE(keys.has_value());
    const us::KeySet expected = {QStringLiteral("_package_files.txt"), QStringLiteral("2.3.0/qt6core.dll"),
                                 QStringLiteral("2.3.0/plugins"), QStringLiteral("a/b")};
    EXPECT_EQ(*keys, expected);
    // No manifest gives an empty optional, not an empty set. The difference matters: with an empty
    // set every unlisted entry would look obsolete.
    EXPECT_FALSE(us::_read_package_rels(tmp.path() / "nothing").has_value());
}

// ---- pruning at start --------------------------------------------------------------

struct PruneCase {
    const char* name;
    std::vector<std::string> files;
    // `nullopt` means the file is not created at all, which is a different case from an empty
    // file. The same holds for `marker`.
    std::optional<std::string> manifest;
    std::optional<std::string> marker;
    std::vector<std::string> gone;
    std::vector<std::string> kept;
    // True when the run must leave a marker holding the current version. When false, an existing
    // marker must stay byte for byte and a missing one must stay missing.
    bool marker_written;
    bool frozen = true;
    // Paths relative to the root whose removal is made to fail, as if the file were in use.
    std::vector<std::string> undeletable = {};
    // Folders created empty, after `files` are written.
    std::vector<std::string> dirs = {};
};

// The smallest manifest: it lists only itself, so every other entry is obsolete unless a rule for
// local names or temporary programs spares it.
const std::string M = "_package_files.txt\r\n";

TEST_F(Prune, Cases) {
    const std::vector<PruneCase> cases = {
        {"development build touches nothing", {"2.2.0/old.dll"}, M, std::nullopt, {}, {"2.2.0/old.dll"}, false, false},
        {"marker of this version with CR LF means done", {"2.2.0/old.dll"}, M, "2.3.0\r\n", {}, {"2.2.0/old.dll"},
         false},
        {"marker surrounded by blanks means done", {"2.2.0/old.dll"}, M, "  2.3.0 \t", {}, {"2.2.0/old.dll"}, false},
        {"marker of an older version prunes again", {"2.2.0/old.dll"}, M, "2.2.9\r\n", {"2.2.0/old.dll", "2.2.0"}, {},
         true},
        {"marker of a longer version is not this one", {"2.2.0/old.dll"}, M, "2.3.0.1", {"2.2.0"}, {}, true},
        {"no manifest deletes nothing and writes no marker", {"2.2.0/old.dll"}, std::nullopt, std::nullopt, {},
         {"2.2.0/old.dll"}, false},
        {"backslash line protects the file", {"2.3.0/Qt6Core.dll"}, M + "2.3.0\r\n2.3.0\\Qt6Core.dll\r\n",
         std::nullopt, {}, {"2.3.0/Qt6Core.dll"}, true},
        {"lower-case line with blanks protects the file", {"2.3.0/Qt6Core.dll"}, M + "2.3.0\r\n  2.3.0/qt6core.dll  \n",
         std::nullopt, {}, {"2.3.0/Qt6Core.dll"}, true},
        {"slash-wrapped upper-case line protects the file", {"2.3.0/Qt6Core.dll"},
         M + "2.3.0\r/2.3.0/QT6CORE.DLL/\r", std::nullopt, {}, {"2.3.0/Qt6Core.dll"}, true},
        {"manifest without its own line still protects itself", {"keep.txt"}, "\r\n   \r\n\nkeep.txt", std::nullopt,
         {}, {"keep.txt", "_package_files.txt"}, true},
        {"local names are protected only at the top",
         {"Config.JSON", "startup_error.log", "2.3.0/config.json"}, M + "2.3.0\r\n", std::nullopt,
         {"2.3.0/config.json", "config.json"}, {"Config.JSON", "startup_error.log", "2.3.0"}, true, true, {},
         {"config.json"}},
        {"local data is never deleted", {"local_data/cache_t_u.db.enc", "local_data/sub/cache_t_u.key"}, M,
         std::nullopt, {}, {"local_data/cache_t_u.db.enc", "local_data/sub/cache_t_u.key"}, true},
        {"a file named like the local data folder is no local data", {"LOCAL_DATA", "2.2.0/local_data"}, M,
         std::nullopt, {"LOCAL_DATA", "2.2.0/local_data", "2.2.0"}, {}, true},
        {"temporary runtime programs survive at any depth", {"~ZQK123.EXE", "2.3.0/~zqkab.exe", "2.3.0/~zqk.txt"},
         M + "2.3.0\r\n", std::nullopt, {"2.3.0/~zqk.txt"}, {"~ZQK123.EXE", "2.3.0/~zqkab.exe"}, true},
        {"old version folder is emptied and removed", {"2.2.0/a/b/f.dll"}, M, std::nullopt,
         {"2.2.0/a/b/f.dll", "2.2.0/a/b", "2.2.0/a", "2.2.0"}, {}, true},
        {"file in use keeps its folders and the marker unwritten", {"2.2.0/a/b/f.dll", "stale.txt"}, M,
         std::nullopt, {"stale.txt"}, {"2.2.0/a/b/f.dll", "2.2.0/a/b", "2.2.0/a", "2.2.0"}, false, true,
         {"2.2.0/a/b/f.dll"}},
        {"listed folder stays but unlisted contents go", {"2.3.0/extra.dll", "2.3.0/x.dll"}, M + "2.3.0\r\n2.3.0/x.dll",
         std::nullopt, {"2.3.0/extra.dll"}, {"2.3.0", "2.3.0/x.dll"}, true},
    };
    for (const PruneCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Shadows the fixture's directory so that no case sees another's files. `root()` and
        // `marker()` still point at the fixture's own directory, hence the paths built from `r` in
        // this loop.
        TempDir tmp;
        const fs::path r = tmp.path();
        for (const auto& f : c.files) write_file(r / f, "content of " + f);
        for (const auto& d : c.dirs) fs::create_directories(r / d);
        if (c.manifest) write_file(r / "_package_files.txt", *c.manifest);
        if (c.marker) write_file(r / "_package_prune.txt", *c.marker);
        std::vector<fs::path> refused;
        for (const auto& u : c.undeletable) refused.push_back(r / u);
        // Installed anew for each case because it refers to this round's `refused`. The hook runs
        // before the deletion, so throwing from it leaves the file in place; the service has to
        // catch that and carry on with the remaining entries.
        us::set_prune_remove_hook_for_tests([&](const fs::path& p, bool) {
            if (std::find(refused.begin(), refused.end(), p) != refused.end())
                throw fs::filesystem_error("in use", p, std::make_error_code(std::errc::text_file_busy));
        });
        // Set in every round, since a row with `false` would otherwise turn the following rows
        // into development builds.
        app_paths::set_frozen_for_tests(c.frozen);

        us::prune_leftover_files(r);

        for (const auto& g : c.gone) EXPECT_FALSE(fs::exists(r / g)) << g << " should be gone";
        for (const auto& k : c.kept) EXPECT_TRUE(fs::exists(r / k)) << k << " should stay";
        const fs::path mk = r / "_package_prune.txt";
        if (c.marker_written) {
            ASSERT_TRUE(fs::exists(mk));
            // The literal must match the version the service reports, here and in the rows above.
            EXPECT_EQ(read_file(mk), "2.3.0\r\n");
        } else if (c.marker) {
            EXPECT_EQ(read_file(mk), *c.marker) << "marker changed";
        } else {
            EXPECT_FALSE(fs::exists(mk)) << "marker written";
        }
    }
}

TEST_F(Prune, FailedDeletionIsRetriedOnTheNextStart) {
    write_file(root() / "2.2.0" / "a" / "b" / "f.dll", "busy");
    write_file(root() / "_package_files.txt", M);
    std::vector<std::string> calls;
    us::set_prune_remove_hook_for_tests([&](const fs::path& p, bool is_dir) {
        calls.push_back((is_dir ? "dir " : "file ") + p.lexically_relative(root()).generic_string());
        // Only files are refused. The folders are still attempted and fail by themselves because
        // they are not empty.
        if (!is_dir) throw fs::filesystem_error("in use", p, std::make_error_code(std::errc::text_file_busy));
    });
    us::prune_leftover_files(root());
    EXPECT_TRUE(fs::exists(root() / "2.2.0" / "a" / "b" / "f.dll"));
    EXPECT_FALSE(fs::exists(marker()));
    // One failed file does not end the run: its parent folders are still tried, deepest first.
    EXPECT_EQ(calls, (std::vector<std::string>{"file 2.2.0/a/b/f.dll", "dir 2.2.0/a/b", "dir 2.2.0/a", "dir 2.2.0"}));

    calls.clear();
    // This hook only records, so the deletions now go through. Nothing but the missing marker
    // makes the second run start over.
    us::set_prune_remove_hook_for_tests([&](const fs::path& p, bool is_dir) {
        calls.push_back((is_dir ? "dir " : "file ") + p.lexically_relative(root()).generic_string());
    });
    us::prune_leftover_files(root());
    EXPECT_FALSE(fs::exists(root() / "2.2.0"));
    EXPECT_EQ(read_file(marker()), "2.3.0\r\n");
    EXPECT_EQ(calls, (std::vector<std::string>{"file 2.2.0/a/b/f.dll", "dir 2.2.0/a/b", "dir 2.2.0/a", "dir 2.2.0"}));

    calls.clear();
    // Unlisted and therefore obsolete, yet it stays: the marker from the second run stops this one
    // before any removal is tried.
    write_file(root() / "late.txt", "appeared after the marker");
    us::prune_leftover_files(root());
    EXPECT_TRUE(calls.empty()) << "a pruned version is not pruned again";
    EXPECT_TRUE(fs::exists(root() / "late.txt"));
}

TEST_F(Prune, FileGoneBeforeItsDeletionCountsAsFailure) {
    write_file(root() / "vanishing.txt", "v");
    write_file(root() / "_package_files.txt", M);
    // Deletes the file just ahead of the service, whose own removal then finds nothing. That
    // counts as a failure, so the marker stays unwritten and the next start checks again.
    us::set_prune_remove_hook_for_tests([](const fs::path& p, bool) { fs::remove(p); });
    us::prune_leftover_files(root());
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(Prune, NotUtf8RaisesBeforeAnythingIsDeleted) {
    write_file(root() / "old.txt", "o");
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so decoding
    // fails. The manifest has to be read in full before the first deletion, or `old.txt` could be
    // lost on the strength of a half-read list.
    write_file(root() / "_package_files.txt", "_package_files.txt\r\n\xC3\x28\r\n");
    EXPECT_THROW(us::prune_leftover_files(root()), std::exception);
    EXPECT_TRUE(fs::exists(root() / "old.txt"));
    EXPECT_FALSE(fs::exists(marker()));

    // With a valid manifest in place, the second exception can only come from the marker, whose
    // bytes 0xFF and 0xFE do not occur in UTF-8.
    write_file(root() / "_package_files.txt", M);
    write_file(marker(), "\xFF\xFE");
    EXPECT_THROW(us::prune_leftover_files(root()), std::exception);
    EXPECT_TRUE(fs::exists(root() / "old.txt"));
}

TEST_F(Prune, MarkerThatCannotBeWrittenIsIgnored) {
    write_file(root() / "old.txt", "o");
    write_file(root() / "_package_files.txt", M);
    atomic_file::set_fault_hook_for_tests([](std::string_view stage, const fs::path& target) {
        // Fails only the marker's write stage, leaving any other atomic write untouched.
        if (stage == "write" && target.filename() == "_package_prune.txt")
            throw fs::filesystem_error("disk full", target, std::make_error_code(std::errc::no_space_on_device));
    });
    EXPECT_NO_THROW(us::prune_leftover_files(root()));
    // The deletions come before the marker and are not undone when it fails. Without a marker, the
    // next start simply prunes again.
    EXPECT_FALSE(fs::exists(root() / "old.txt"));
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(Prune, DefaultRootIsTheInstallRootOfTheRunningProgram) {
    write_file(root() / "Tallimer助手", "launcher");
    write_file(root() / "2.3.0" / "Tallimer助手", "main");
    write_file(root() / "2.2.0" / "old.dll", "old");
    write_file(root() / "_package_files.txt", M + "Tallimer助手\r\n2.3.0\r\n2.3.0/Tallimer助手\r\n");
    // The root is derived from the program's path: the program lies in `2.3.0`, and the folder
    // above that is the one pruned.
    app_paths::set_program_path_for_tests(root() / "2.3.0" / "Tallimer助手");
    us::prune_leftover_files();
    // `TearDown` does not reset this override, so it is cleared here, ahead of the checks.
    app_paths::set_program_path_for_tests(std::nullopt);
    EXPECT_FALSE(fs::exists(root() / "2.2.0"));
    EXPECT_TRUE(fs::exists(root() / "2.3.0" / "Tallimer助手"));
    EXPECT_EQ(read_file(marker()), "2.3.0\r\n");
}

TEST_F(Prune, FreshManifestProtectsEveryShippedFile) {
    // A release copied into place with its manifest: the first start removes
    // only what the release does not ship.
    write_file(root() / "Tallimer助手", "launcher");
    write_file(root() / "2.3.0" / "Tallimer助手", "main");
    write_file(root() / "2.3.0" / "config.json", "shipped defaults");
    write_file(root() / "2.3.0" / "plugins" / "startup_error.log", "shipped");
    fs::create_directories(root() / "2.3.0" / "empty");
    // Written before the next two files exist, so neither is listed. `config.json` then survives
    // as a local name at the top, while `2.2.0` is removed. The nested `config.json` and
    // `startup_error.log` stay only because the manifest lists them.
    us::write_package_manifest(root());
    write_file(root() / "config.json", "user settings");
    write_file(root() / "2.2.0" / "old.dll", "old");

    us::prune_leftover_files(root());
    for (const char* kept : {"Tallimer助手", "2.3.0/Tallimer助手", "2.3.0/config.json",
                             "2.3.0/plugins/startup_error.log", "2.3.0/empty", "config.json", "_package_files.txt"})
        EXPECT_TRUE(fs::exists(root() / kept)) << kept;
    EXPECT_FALSE(fs::exists(root() / "2.2.0"));
}

TEST_F(Prune, LinkedFolderOutsideTheRootIsNeverEntered) {
    TempDir other;
    write_file(other.path() / "precious.txt", "p");
    fs::create_directory_symlink(other.path(), root() / "linked");
    write_file(root() / "_package_files.txt", M);
    us::prune_leftover_files(root());
    EXPECT_TRUE(fs::exists(other.path() / "precious.txt"));
    // `symlink_status` looks at the link itself, whereas `fs::exists` on the plain path would
    // follow it and report on the target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "linked"))) << "the link itself is an obsolete entry";
}

}  // namespace
