/*
 * Checks how app_paths tells a version folder by its name, finds the install root from the
 * program's real place, and moves local files from the version folder up to that root. The install
 * tests build a small tree on disk, a root holding a version folder with the program in it, and
 * each test adds the launcher or leaves it out. The forced build kind, the program path and the
 * remembered app folder are shared by the process, so they are put back after each test.
 */
#include "app/app_paths.h"

#include "app/version.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

namespace {

struct NameCase {
    const char* label;
    const char* name;
    bool is_version;
};
// googletest finds this by the argument's type and prints the label in place of the raw bytes of
// the struct.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class VersionDirNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(VersionDirNameTest, Matches) {
    EXPECT_EQ(app_paths::is_version_dir_name(QString::fromUtf8(GetParam().name)), GetParam().is_version)
        << GetParam().name;
}

// Two to four dotted numbers make a version name. The whole text must match: "2.3.0\n" is refused,
// although a regular expression ended by a plain $ may let one last newline through.
INSTANTIATE_TEST_SUITE_P(
    Names, VersionDirNameTest,
    ::testing::Values(NameCase{"two_numbers", "2.3", true}, NameCase{"three_numbers", "2.3.0", true},
                      NameCase{"four_numbers", "2.3.0.1", true}, NameCase{"multi_digit", "10.0.1", true},
                      NameCase{"single_number", "2", false}, NameCase{"five_numbers", "1.2.3.4.5", false},
                      NameCase{"letter_before", "v2.3.0", false}, NameCase{"text_after", "2.3.0-beta", false},
                      NameCase{"double_dot", "2..3", false}, NameCase{"trailing_dot", "2.3.", false},
                      NameCase{"leading_dot", ".2.3", false}, NameCase{"trailing_newline", "2.3.0\n", false},
                      NameCase{"space_inside", "2. 3", false}, NameCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.label); });

class InstallRootTest : public ::testing::Test {
protected:
    testsupport::TempDir tmp;
    // The folder name is not ASCII, so every path built here also tries the conversions between
    // QString and the file system.
    fs::path root() const { return tmp.path() / "安装"; }
    fs::path vdir() const { return root() / "2.3.0"; }
    fs::path exe() const { return vdir() / app_paths::from_qstring(version::APP_NAME); }
    // The launcher lies beside the version folder, not in it; SetUp does not write it, so a test
    // that needs it must do so itself.
    fs::path launcher() const { return root() / app_paths::from_qstring(version::launcher_file_name()); }
    void SetUp() override {
        // The program file has to exist, since the link test below resolves real paths.
        write_file(exe(), "program");
        app_paths::set_frozen_for_tests(true);
        app_paths::set_program_path_for_tests(exe());
    }
    void TearDown() override {
        app_paths::set_frozen_for_tests(std::nullopt);
        app_paths::set_program_path_for_tests(std::nullopt);
        // The next test has another temporary folder, so an answer remembered from this one would
        // point at a folder already deleted.
        app_paths::reset_app_dir_cache_for_tests();
    }
};

TEST_F(InstallRootTest, VersionFolderWithLauncherBesideItGivesTheParent) {
    write_file(launcher(), "launcher");
    EXPECT_EQ(app_paths::packaged_install_root(exe()), root());
    EXPECT_EQ(app_paths::app_dir(), root());
    EXPECT_EQ(app_paths::bundle_dir(), vdir());
}

TEST_F(InstallRootTest, WithoutLauncherTheProgramFolderIsTheRoot) {
    EXPECT_EQ(app_paths::app_dir(), vdir());
    EXPECT_EQ(app_paths::bundle_dir(), vdir());
}

TEST_F(InstallRootTest, FolderNamedLikeTheLauncherDoesNotCount) {
    // The name is right but it is a folder: the launcher must be a file to count, so the version
    // folder stays the root.
    fs::create_directories(launcher());
    EXPECT_EQ(app_paths::app_dir(), vdir());
}

// Both conditions are needed: the launcher is there, but "bin" is no version name, so the parent
// is not taken.
TEST_F(InstallRootTest, NonVersionFolderIsItsOwnRootEvenWithLauncher) {
    const fs::path other = root() / "bin";
    write_file(other / "prog", "p");
    write_file(launcher(), "launcher");
    EXPECT_EQ(app_paths::packaged_install_root(other / "prog"), other);
}

TEST_F(InstallRootTest, LinkedFolderIsJudgedByTheRealFolder) {
    write_file(launcher(), "launcher");
    const fs::path link = tmp.path() / "link_dir";
    fs::create_directory_symlink(vdir(), link);
    // The link's own parent is the temporary folder; the expected root is the parent of the folder
    // the link leads to.
    EXPECT_EQ(app_paths::packaged_install_root(link / app_paths::from_qstring(version::APP_NAME)), root());
    // A link named like a version folder pointing at a plain folder is not one.
    const fs::path plain = tmp.path() / "plain";
    write_file(plain / "prog", "p");
    // A launcher beside the link makes the trap complete: judged by the name 9.9.9 alone, the
    // temporary folder would be taken as the root.
    write_file(tmp.path() / app_paths::from_qstring(version::launcher_file_name()), "l");
    const fs::path vlink = tmp.path() / "9.9.9";
    fs::create_directory_symlink(plain, vlink);
    EXPECT_EQ(app_paths::packaged_install_root(vlink / "prog"), plain);
}

TEST_F(InstallRootTest, MigrationMovesOnlyWhatTheRootLacks) {
    write_file(launcher(), "launcher");
    write_file(vdir() / "config.json", "from version");
    write_file(vdir() / "startup_error.log", "old log");
    // The log now exists in both places; the root's copy wins and the version folder's copy stays
    // where it is, so neither text is lost.
    write_file(root() / "startup_error.log", "root log");
    app_paths::migrate_packaged_local_files();
    EXPECT_EQ(read_file(root() / "config.json"), "from version");
    EXPECT_FALSE(fs::exists(vdir() / "config.json"));
    EXPECT_EQ(read_file(root() / "startup_error.log"), "root log");
    EXPECT_EQ(read_file(vdir() / "startup_error.log"), "old log");
}

TEST_F(InstallRootTest, MigrationDoesNothingInTheDevelopmentBuildOrWithoutVersionFolder) {
    write_file(vdir() / "config.json", "x");
    app_paths::migrate_packaged_local_files();  // no launcher: root == bundle
    EXPECT_TRUE(fs::exists(vdir() / "config.json"));
    // The layout is now one that the test above migrates; what differs is the development build.
    write_file(launcher(), "launcher");
    app_paths::set_frozen_for_tests(false);
    app_paths::migrate_packaged_local_files();
    EXPECT_TRUE(fs::exists(vdir() / "config.json"));
    EXPECT_FALSE(fs::exists(root() / "config.json"));
}

TEST(DevelopmentBuild, AppAndBundleDirAreTheProjectFolder) {
    testsupport::ScopedAppDir dir;
    EXPECT_FALSE(app_paths::is_frozen());
    EXPECT_EQ(app_paths::app_dir(), dir.path());
    EXPECT_EQ(app_paths::bundle_dir(), dir.path());
    EXPECT_EQ(app_paths::APP_DIR(), dir.path());
}

}  // namespace
