/*
 * Gives tests throwaway folders and whole-file reads and writes. Both folder classes take theirs
 * from make_temp and delete it on destruction. ScopedAppDir also sets overrides in app_paths,
 * which its destructor clears rather than restores, so scopes must not nest.
 */
#include "tests/support/test_paths.h"

#include "app/app_paths.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>

namespace fs = std::filesystem;

namespace testsupport {
namespace {
fs::path make_temp() {
    std::string tmpl = (fs::temp_directory_path() / "tallimer_test_XXXXXX").string();
    // Replaces the X's inside tmpl itself, so tmpl names the created folder afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return fs::canonical(tmpl);
}
}  // namespace

TempDir::TempDir() : dir_(make_temp()) {}
TempDir::~TempDir() {
    std::error_code ec;
    // Removing entries needs write and search permission on the folder, which a test may have
    // taken away.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
}

ScopedAppDir::ScopedAppDir() : dir_(make_temp()) {
    app_paths::set_frozen_for_tests(false);
    app_paths::set_project_dir_for_tests(dir_);
    app_paths::reset_app_dir_cache_for_tests();
}

ScopedAppDir::~ScopedAppDir() {
    app_paths::set_project_dir_for_tests(std::nullopt);
    app_paths::set_frozen_for_tests(std::nullopt);
    app_paths::reset_app_dir_cache_for_tests();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::stringstream ss;
    // An empty file sets failbit on ss here, yet str() still returns "".
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace testsupport
