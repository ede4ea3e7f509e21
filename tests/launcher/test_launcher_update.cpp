// An update from the test double's package restarts the installation
// through the Linux launcher the package ships: the new launcher at the
// install root starts the new version folder's program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zip.h>

#include <QCryptographicHash>
#include <cstdlib>
#include <filesystem>

#include "app/app_paths.h"
#include "app/version.h"
#include "services/update_service.h"
#include "tests/launcher/support_launcher.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_paths.h"

namespace fs = std::filesystem;
namespace us = update_service;
using namespace std::chrono_literals;
using testsupport::read_file;
using testsupport::write_file;

namespace {

const std::string kName = version::APP_NAME.toStdString();
const std::string kVersion = version::APP_VERSION.toStdString();

struct Entry {
    std::string name, data;
};

void make_zip(const fs::path& out, const std::vector<Entry>& entries) {
    int err = 0;
    zip_t* z = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& e : entries) {
        zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
        ASSERT_NE(src, nullptr);
        const zip_int64_t idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(idx, 0) << e.name;
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX, 0100755u << 16);
    }
    ASSERT_EQ(zip_close(z), 0);
}

std::string program(const std::string& marker) {
    return "#!/bin/sh\nprintf '%s\\0%s\\0' '" + marker +
           "' \"$(pwd -P)\" > \"$STAND_IN_OUT.tmp\" && mv \"$STAND_IN_OUT.tmp\" \"$STAND_IN_OUT\"\n";
}

class LauncherUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        us::set_temp_root_for_tests(temp_.path());
        app_paths::set_frozen_for_tests(true);
        // The old program has ended already: the script need not wait.
        us::set_script_parent_pid_for_tests(0);
        setenv("STAND_IN_OUT", out().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("STAND_IN_OUT");
        us::set_script_parent_pid_for_tests(std::nullopt);
        us::set_temp_root_for_tests(std::nullopt);
        app_paths::set_frozen_for_tests(std::nullopt);
        app_paths::set_program_path_for_tests(std::nullopt);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
    fs::path out() const { return temp_.path() / "started.out"; }

    testsupport::TempDir temp_, installs_;
    testdouble::FakeServer server_;
};

TEST_F(LauncherUpdate, AppliedPackageStartsTheNewProgramThroughTheLauncher) {
    const fs::path root = installs_.path() / "install";
    fs::create_directories(root / "2.2.0");
    launchertest::place_file(TALLIMER_LAUNCHER_POSIX, root / kName);
    write_file(root / "2.2.0" / kName, program("old"));
    app_paths::set_program_path_for_tests(root / "2.2.0" / kName);

    const fs::path zip = temp_.path() / "release.zip";
    make_zip(zip, {{"Release/" + kName, read_file(TALLIMER_LAUNCHER_POSIX)},
                   {"Release/" + kVersion + "/" + kName, program("new")},
                   {"Release/_package_files.txt",
                    "_package_files.txt\r\n" + kVersion + "\r\n" + kVersion + "/" + kName + "\r\n" + kName + "\r\n"}});
    const std::string bytes = read_file(zip);
    server_.reply("GET", "/dl/release.zip", testdouble::Reply::raw(200, bytes, "application/zip"));
    QCryptographicHash digest(QCryptographicHash::Sha256);
    digest.addData(QByteArray::fromStdString(bytes));
    const us::Json info = {{"has_update", true},
                           {"download_url", server_.base_url() + "/dl/release.zip"},
                           {"file_sha256", digest.result().toHex().toStdString()}};

    us::perform_update(info);

    ASSERT_TRUE(launchertest::wait_for_file(out(), 15s)) << "nothing was started";
    const auto rec = launchertest::split_at_zeros(read_file(out()));
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_EQ(rec[0], "new");
    EXPECT_EQ(rec[1], fs::canonical(root / kVersion).string()) << "the new version folder is the working folder";
}

}  // namespace
