/*
 * Checks the wrapping of a key for one user on one machine, and the identity it is bound to. An
 * Identity joins a secret folder, a machine id and a uid; UserKeyProtector keeps a 32-byte secret
 * file in that folder, made on the first wrap, and needs the same three to unwrap. The failure
 * kinds matter as much as success: Rejected for a blob that cannot be opened with what is there,
 * Unavailable when the secret cannot be read now, Failed for a wrap that could not be done. Later
 * tests cover where the machine id comes from, its hash, and the wiping of SecretBytes.
 */
#include "platform/key_protector.h"
#include "platform/file_ops.h"
#include "platform/machine_code.h"

#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using key_protector::Identity;
using key_protector::KeyProtectorError;
using key_protector::UserKeyProtector;
using Kind = KeyProtectorError::Kind;

namespace {

class KeyProtectorTest : public ::testing::Test {
protected:
    // Only puts the values together and makes nothing on disk. Users differ by folder under the
    // same home, so one test can hold several of them side by side.
    Identity id(const std::string& user, const std::string& machine, std::uint64_t uid) const {
        return Identity{home.path() / user / "Tallimer", machine, uid};
    }
    Identity alice() const { return id("alice", "machine-1", 1000); }

    testsupport::TempDir home;
    const std::string key = std::string("0123456789abcdef0123456789ABCDEF");
};

// Gives the kind of the error an unwrap ends with. If it succeeds, the failure is recorded here
// and Failed is returned, which no caller expects, so the caller's own check fails too.
Kind unprotect_failure(UserKeyProtector& p, const std::string& blob) {
    try {
        p.unprotect(blob);
    } catch (const KeyProtectorError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "unprotect succeeded";
    return Kind::Failed;
}

}  // namespace

TEST_F(KeyProtectorTest, WrapsAndUnwrapsForTheSameUserAndMachine) {
    UserKeyProtector p(alice());
    const std::string a = p.protect(key, "BrindleLocalKey");
    const std::string b = p.protect(key, "BrindleLocalKey");
    EXPECT_NE(a, b) << "every wrap takes a fresh nonce";
    EXPECT_EQ(a.find(key), std::string::npos) << "the key must not stand in the blob";
    EXPECT_NE(a.find("BrindleLocalKey"), std::string::npos) << "the description is kept, as DPAPI keeps it";
    // Another protector object (a later run of the program) unwraps both.
    UserKeyProtector later(alice());
    EXPECT_EQ(later.unprotect(a).view(), key);
    EXPECT_EQ(later.unprotect(b).view(), key);
}

TEST_F(KeyProtectorTest, SecretFileIsPrivateAndNeverReplaced) {
    UserKeyProtector p(alice());
    const std::string blob = p.protect(key, "d");
    const fs::path secret = alice().secret_dir / UserKeyProtector::kSecretFileName;
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::file_size(secret), 32u);
    ASSERT_EQ(::stat(alice().secret_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The second wrap finds a secret in place and must use it as it is: other bytes would make
    // every earlier blob unreadable, which the unwrap of the first blob confirms.
    const std::string before = testsupport::read_file(secret);
    p.protect(key, "d");
    EXPECT_EQ(testsupport::read_file(secret), before);
    EXPECT_EQ(p.unprotect(blob).view(), key);
    // No stray temporary file is left in the folder.
    int files = 0;
    // Counts every entry of the folder, so a leftover of any name, not only a temporary file,
    // breaks this.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(alice().secret_dir)) ++files;
    EXPECT_EQ(files, 1);
}

TEST_F(KeyProtectorTest, AnotherUserOrMachineCannotUnwrap) {
    UserKeyProtector p(alice());
    const std::string blob = p.protect(key, "BrindleLocalKey");
    // The secret of the same user copied to another machine must not help either.
    fs::create_directories(home.path() / "copied" / "Tallimer");
    fs::copy_file(alice().secret_dir / UserKeyProtector::kSecretFileName,
                  home.path() / "copied" / "Tallimer" / UserKeyProtector::kSecretFileName);
    struct Case {
        const char* name;
        Identity who;
    };
    // Against alice's folder, machine-1 and 1000, the second row changes only the uid and the
    // third only the machine, so each must take part in the wrapping by itself. The last row has
    // the right secret bytes and the right uid, and still fails on the machine.
    const Case cases[] = {
        {"other user with a secret of their own", id("bob", "machine-1", 1001)},
        {"same home, other uid", Identity{alice().secret_dir, "machine-1", 1001}},
        {"same user, other machine", Identity{alice().secret_dir, "machine-2", 1000}},
        {"secret copied to another machine", Identity{home.path() / "copied" / "Tallimer", "machine-2", 1000}},
    };
    // Without this wrap bob would have no secret at all, and the first row would be rejected for
    // that reason instead of for the wrong secret.
    UserKeyProtector bob_setup(id("bob", "machine-1", 1001));
    bob_setup.protect("x", "d");  // bob has a secret of his own
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserKeyProtector other(c.who);
        EXPECT_EQ(unprotect_failure(other, blob), Kind::Rejected);
    }
}

TEST_F(KeyProtectorTest, UnwrapWithoutAnySecretFailsAndCreatesNone) {
    UserKeyProtector p(alice());
    const std::string blob = p.protect(key, "d");
    UserKeyProtector carol(id("carol", "machine-1", 1002));
    EXPECT_EQ(unprotect_failure(carol, blob), Kind::Rejected);
    // A secret made during an unwrap could not open the blob in hand, so a failed unwrap leaves no
    // file behind.
    EXPECT_FALSE(fs::exists(id("carol", "machine-1", 1002).secret_dir / UserKeyProtector::kSecretFileName));
}

// Flips the lowest bit of each byte in turn, so the readable description is covered as well as the
// wrapped key: it may be seen but not changed. Cut and lengthened blobs follow, and all must end
// as Rejected, not as Unavailable or as altered key bytes.
TEST_F(KeyProtectorTest, AnyDamageIsRejectedNeverWrongBytes) {
    UserKeyProtector p(alice());
    const std::string blob = p.protect(key, "BrindleLocalKey");
    for (std::size_t i = 0; i < blob.size(); ++i) {
        std::string bad = blob;
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        SCOPED_TRACE("flipped byte " + std::to_string(i));
        EXPECT_EQ(unprotect_failure(p, bad), Kind::Rejected);
    }
    for (std::size_t n : {std::size_t{0}, std::size_t{3}, std::size_t{5}, blob.size() / 2, blob.size() - 1}) {
        SCOPED_TRACE("truncated to " + std::to_string(n));
        EXPECT_EQ(unprotect_failure(p, blob.substr(0, n)), Kind::Rejected);
    }
    EXPECT_EQ(unprotect_failure(p, blob + "x"), Kind::Rejected);
}

// Lists the secrets that were moved aside. rfind with position 0 matches only at the start of the
// name, and what follows the prefix is free; the order is that of the directory.
std::vector<fs::path> damaged_copies(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(std::string(UserKeyProtector::kSecretFileName) + ".damaged-", 0) == 0)
            out.push_back(e.path());
    return out;
}

TEST_F(KeyProtectorTest, DamagedSecretIsMovedAsideAndANewOneMade) {
    const fs::path secret = alice().secret_dir / UserKeyProtector::kSecretFileName;
    // A secret is valid only at exactly 32 bytes: the first row has 9, the second 33, one too
    // many.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {{"truncated", "too short"}, {"too long", std::string(33, 'x')}, {"empty", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserKeyProtector p(alice());
        // Wraps with a good secret first. The same protector then has to reject this blob once the
        // file is damaged, which also shows that it reads the file again and does not keep the
        // secret from the first call.
        const std::string old_blob = p.protect(key, "d");
        // Clears the damaged copy of the round before as well, so that exactly one is found below.
        fs::remove_all(alice().secret_dir);
        testsupport::write_file(secret, c.bytes);

        // What the damaged secret wrapped is lost; the unwrap says so and
        // keeps the damaged file aside, unchanged.
        EXPECT_EQ(unprotect_failure(p, old_blob), Kind::Rejected);
        const auto aside = damaged_copies(alice().secret_dir);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(testsupport::read_file(aside[0]), c.bytes);
        // The next wrap makes a new secret and works from then on.
        const std::string blob = p.protect(key, "d");
        EXPECT_EQ(fs::file_size(secret), 32u);
        EXPECT_EQ(UserKeyProtector(alice()).unprotect(blob).view(), key);
    }
    // A wrap that meets the damage first heals it the same way.
    fs::remove_all(alice().secret_dir);
    testsupport::write_file(secret, "bad");
    UserKeyProtector p(alice());
    // The inner wrap runs first: it moves the bad file aside and makes a new secret, which the
    // unwrap then reads.
    EXPECT_EQ(p.unprotect(p.protect(key, "d")).view(), key);
    EXPECT_EQ(damaged_copies(alice().secret_dir).size(), 1u);
}

TEST_F(KeyProtectorTest, SecretThatCannotBeReadIsNeverReplaced) {
    // A folder where the secret should be reads as an I/O error: a new secret
    // would strand every blob the old one wrapped, so the calls fail.
    const fs::path secret = alice().secret_dir / UserKeyProtector::kSecretFileName;
    UserKeyProtector p(alice());
    const std::string blob = p.protect(key, "d");
    fs::remove(secret);
    // A folder under the secret's name cannot be read as a file by any user, whereas permission
    // bits would not stop root.
    fs::create_directories(secret);
    try {
        p.protect(key, "d");
        FAIL() << "wrap without a readable secret succeeded";
    } catch (const KeyProtectorError& e) {
        EXPECT_EQ(e.kind(), Kind::Failed);
    }
    // Not Rejected: the blob may still be good once the secret can be read again, so a caller must
    // be able to tell this from a blob that is lost.
    EXPECT_EQ(unprotect_failure(p, blob), Kind::Unavailable);
    EXPECT_TRUE(fs::is_directory(secret));
    // Moving aside is for a secret that was read and found to have the wrong size, not for one
    // that could not be read.
    EXPECT_TRUE(damaged_copies(alice().secret_dir).empty());
}

// Calls the unwrap alone, with no failed wrap before it that could have changed the folder.
TEST_F(KeyProtectorTest, UnreadableSecretIsUnavailableNotRejected) {
    UserKeyProtector p(alice());
    const std::string blob = p.protect(key, "d");
    const fs::path secret = alice().secret_dir / UserKeyProtector::kSecretFileName;
    fs::remove(secret);
    fs::create_directory(secret);  // reading it fails with an I/O error, for root too
    EXPECT_EQ(unprotect_failure(p, blob), Kind::Unavailable);
}

// A plain file stands where a parent folder is needed, so the folder cannot be made, whatever
// rights the test runs with.
TEST_F(KeyProtectorTest, WrapFailsWhenTheSecretFolderCannotBeMade) {
    testsupport::write_file(home.path() / "file", "x");
    UserKeyProtector p(Identity{home.path() / "file" / "Tallimer", "m", 1});
    try {
        p.protect(key, "d");
        FAIL() << "wrap succeeded";
    } catch (const KeyProtectorError& e) {
        EXPECT_EQ(e.kind(), Kind::Failed);
    }
}

// Each folder the secret's name hangs on (the secret folder, the user's folder
// above it, the home) flushed after what it names was made; a flush that fails
// fails the wrap, and the next wrap flushes it again before it wraps.
TEST_F(KeyProtectorTest, NoWrapUntilTheSecretAndItsFoldersAreNamedDurably) {
    const fs::path base = fs::absolute(home.path()).lexically_normal();
    // The word serves twice: it picks the folder whose flush fails, and as the user name it gives
    // each round a fresh folder with no secret yet.
    for (const char* user : {"secret-folder", "user-folder", "home"}) {
        SCOPED_TRACE(user);
        const Identity who = id(user, "m", 1000);
        const fs::path dir = fs::absolute(who.secret_dir).lexically_normal();
        // For the user "home" the secret folder is home/Tallimer below the test's base: dir is
        // that folder, its parent is the user's folder, and base is the folder above both.
        const fs::path fails = std::string_view(user) == "secret-folder" ? dir
                               : std::string_view(user) == "user-folder" ? dir.parent_path()
                                                                         : base;
        std::vector<fs::path> flushed;
        bool failed = false;
        file_ops::set_folder_sync_hook_for_tests([&](const fs::path& d) {
            flushed.push_back(fs::absolute(d).lexically_normal());
            // Fails only the first flush of the chosen folder, so that the second wrap can go
            // through. Paths are made absolute and normal first, because they are compared part by
            // part.
            if (flushed.back() == fails && !failed) {
                failed = true;
                return EIO;
            }
            return 0;
        });
        UserKeyProtector p(who);
        try {
            p.protect(key, "d");
            ADD_FAILURE() << "wrapped with a secret whose name may not survive a power cut";
        } catch (const KeyProtectorError& e) {
            EXPECT_EQ(e.kind(), Kind::Failed);
        }
        EXPECT_TRUE(failed);
        // From here the list holds only the flushes of the second wrap, which must not take the
        // folders that exist by now as already named.
        flushed.clear();
        std::string blob;
        EXPECT_NO_THROW(blob = p.protect(key, "d"));
        file_ops::set_folder_sync_hook_for_tests(nullptr);
        EXPECT_NE(std::find(flushed.begin(), flushed.end(), fails), flushed.end()) << "flushed again";
        EXPECT_NE(std::find(flushed.begin(), flushed.end(), dir), flushed.end()) << "the secret's own name";
        // A fresh protector has to find the secret on disk, so the blob was not wrapped with one
        // that was never kept.
        EXPECT_EQ(UserKeyProtector(who).unprotect(blob).view(), key);
    }
}

// Eight protectors race to make the first secret, with only the folder in common. A thread that
// wrapped with its own secret after losing the race would give a blob that the one on disk cannot
// open. The vector has its full size before the threads start, so each writes its own element
// without moving the others.
TEST_F(KeyProtectorTest, ConcurrentFirstWrapsAgreeOnOneSecret) {
    std::vector<std::string> blobs(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < blobs.size(); ++i)
        threads.emplace_back([&, i] {
            UserKeyProtector p(alice());
            blobs[i] = p.protect(key, "d");
        });
    for (auto& t : threads) t.join();
    UserKeyProtector p(alice());
    for (const auto& b : blobs) EXPECT_EQ(p.unprotect(b).view(), key);
}

TEST_F(KeyProtectorTest, CurrentIdentityFollowsXdgDataHome) {
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied because the setenv calls below may invalidate the pointer; after them old only tells
    // whether the variable was set.
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    const Identity cur = Identity::current();
    EXPECT_EQ(cur.secret_dir.parent_path(), home.path());
    EXPECT_FALSE(cur.machine_id.empty());
    EXPECT_EQ(cur.uid, static_cast<std::uint64_t>(::getuid()));
    ::setenv("XDG_DATA_HOME", "relative/path", 1);  // not absolute: ignored
    EXPECT_NE(Identity::current().secret_dir.parent_path(), fs::path("relative/path"));
    if (old)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

// XDG_DATA_HOME and the machine-id files pointed at a test folder for one test.
class MachineIdTest : public KeyProtectorTest {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
        // Kept apart from the text, so that a variable set to an empty value is restored as set
        // and not removed.
        had_ = std::getenv("XDG_DATA_HOME") != nullptr;
        ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    }
    // Runs before the fixture's members are destroyed, so the override is gone before the home
    // folder it points into.
    void TearDown() override {
        Identity::set_machine_id_files_for_tests({});
        if (had_)
            ::setenv("XDG_DATA_HOME", saved_.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        // The stream is a temporary, closed at the end of this statement, so the text is in the
        // file before anyone reads it.
        std::ofstream(p) << text;
    }
    std::string saved_;
    bool had_ = false;
};

// The missing file and the one with only a line end are passed over. Of the third, only the first
// line counts, without the blanks and the tab around it, which leaves abc123. With a system id
// found, no id file of the program's own may appear.
TEST_F(MachineIdTest, SystemIdIsTakenFromTheFirstFileThatHasOne) {
    write(home.path() / "etc-empty", "\n");
    write(home.path() / "dbus", "  abc123\t\nrest\n");
    Identity::set_machine_id_files_for_tests({home.path() / "missing", home.path() / "etc-empty", home.path() / "dbus"});
    const Identity cur = Identity::current();
    EXPECT_EQ(cur.machine_id, "abc123");
    EXPECT_FALSE(fs::exists(cur.secret_dir / Identity::kMachineIdFileName));
}

// The only file listed is missing, so the first calls race to make an id. All eight must return
// the same one: an id that differed between runs would change the identity and make the keys
// wrapped before unreadable.
TEST_F(MachineIdTest, WithoutASystemIdOneIsMadeOnceAndKeptSoStoresStayReadable) {
    Identity::set_machine_id_files_for_tests({home.path() / "missing"});
    std::vector<std::string> ids(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ids.size(); ++i)
        threads.emplace_back([&, i] { ids[i] = Identity::current().machine_id; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
    EXPECT_EQ(ids[0].size(), 32u);

    const Identity cur = Identity::current();
    EXPECT_EQ(cur.machine_id, ids[0]);
    struct stat st {};
    ASSERT_EQ(::stat((cur.secret_dir / Identity::kMachineIdFileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A key wrapped now unwraps after a "restart" (a fresh protector).
    const std::string blob = UserKeyProtector().protect(key, "d");
    // Two separate protectors take their identity afresh, so this works only if the made id was
    // read back from its file.
    EXPECT_EQ(UserKeyProtector().unprotect(blob).view(), key);
}

// The identifier of this computer: the same vectors as the Windows build's
// test, made by another program.
TEST_F(MachineIdTest, IdentifierIsTheLabelledHashOfTheSystemId) {
    struct Case {
        std::string id, hash;
    } const cases[] = {
        {"a", "c6a69332956fcf74f0e76924f2ff3c158e9c5830a955969b27b4f63804f6a497"},
        {"4c4c4544-0042-3510-8051-b4c04f4e3332", "af90dd64c89fcf39a4ed841187f3b67768962d13d1db1a87de1baf1642b5f412"},
        {"\xe6\x9c\xba\xe5\x99\xa8", "f1e8dd5fb2b67d335aa8649bdd836939174de57ee19ab93294dd717b385eee9f"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(machine_code::hash_machine_id(c.id).toStdString(), c.hash) << c.id;

    // The line end must be taken off before hashing, or the result would differ from the expected
    // hash of the bare id.
    write(home.path() / "etc", "4c4c4544-0042-3510-8051-b4c04f4e3332\n");
    Identity::set_machine_id_files_for_tests({home.path() / "etc"});
    EXPECT_EQ(machine_code::system_machine_id(), "4c4c4544-0042-3510-8051-b4c04f4e3332");
    // Row 1 of the table holds the same id as the file just written, so moving rows means changing
    // this index.
    EXPECT_EQ(machine_code::current().toStdString(), cases[1].hash);
}

TEST(SecretBytes, WipesOnMoveAndClear) {
    key_protector::SecretBytes a(std::string(40, 'k'));
    key_protector::SecretBytes b(std::move(a));
    // A moved-from std::string is only promised to be valid, not empty, so being empty here is a
    // promise of SecretBytes itself.
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.size(), 40u);
    b.wipe();
    EXPECT_TRUE(b.empty());
}

TEST(SecretBytes, AMovedShortSecretLeavesNothingInTheOldBuffer) {
    // Short texts live inside the object: a move copies them and only marks
    // the old one empty, so the old bytes stay unless they are wiped.
    key_protector::SecretBytes a(std::string("k3y!"));
    // Points into the object a, which is still in scope when the bytes are read at the end.
    const char* old = a.view().data();
    key_protector::SecretBytes b(std::move(a));
    EXPECT_EQ(b.view(), "k3y!");
    // Guards the read below: if the text did not sit inside a, old could point into storage that b
    // has taken over, and the test stops before reading it. The next line then takes four bytes by
    // length, since zeros would end a C string at once.
    ASSERT_EQ(old, a.view().data()) << "the short text sat inside the object";
    EXPECT_EQ(std::string(old, 4), std::string(4, '\0'));
}
