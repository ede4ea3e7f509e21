// Figures of the self-update paths: the first-start pruning walk over a large
// install tree, and the streamed download of a large package (time and how
// much the process grows while it runs).
#include "app/app_paths.h"
#include "services/update_service.h"
#include "tests/support/test_paths.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
namespace us = update_service;

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// On Linux ru_maxrss is in KiB and is the highest value so far: it never falls, so only growth
// beyond the earlier peak shows in a difference.
long peak_rss_kib() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Builds a current tree that the manifest lists in full and an older one that it leaves out, then
// times the steps one by one. With 200 folders of 50 files the manifest gets 1 + 200 * 51 + 2 =
// 10203 lines.
void bench_prune(int folders, int files_per_folder) {
    testsupport::TempDir tmp;
    const fs::path root = tmp.path();
    std::string manifest = "_package_files.txt\r\n";
    for (int f = 0; f < folders; ++f) {
        const std::string dir = "2.3.0/plugins/p" + std::to_string(f);
        fs::create_directories(root / dir);
        manifest += dir + "\r\n";
        for (int i = 0; i < files_per_folder; ++i) {
            const std::string rel = dir + "/Lib" + std::to_string(i) + ".dll";
            testsupport::write_file(root / rel, "x");
            manifest += rel + "\r\n";
        }
        // An old version beside it: everything there is obsolete.
        const std::string old = "2.2.0/plugins/p" + std::to_string(f) + "/old.dll";
        testsupport::write_file(root / old, "o");
    }
    manifest += "2.3.0\r\n2.3.0/plugins\r\n";
    testsupport::write_file(root / "_package_files.txt", manifest);
    // For 200 folders of 50 files this gives 200 * 52 + 4 = 10404, the figure printed below.
    const int entries = folders * (files_per_folder + 2) + 4;

    // Stays on for the timed calls only; nullopt takes the override back before the function ends.
    app_paths::set_frozen_for_tests(true);
    auto t0 = std::chrono::steady_clock::now();
    const auto keys = us::_read_package_rels(root);
    const double read_ms = ms_since(t0);
    t0 = std::chrono::steady_clock::now();
    // Called before any pruning, while the 2.2.0 files are still in place, so the counts in the
    // report come from the untouched tree.
    const auto obsolete = us::obsolete_install_paths(root, *keys, true);
    const double walk_ms = ms_since(t0);
    t0 = std::chrono::steady_clock::now();
    us::prune_leftover_files(root);
    const double prune_ms = ms_since(t0);
    t0 = std::chrono::steady_clock::now();
    // The same call on the same tree once more: it shows what a later start costs after the first
    // one has done its work.
    us::prune_leftover_files(root);
    const double again_ms = ms_since(t0);
    app_paths::set_frozen_for_tests(std::nullopt);
    std::printf("prune: %d entries, manifest of %zu keys read in %.1f ms, walk %.1f ms (%zu files, %zu folders "
                "obsolete), first-start prune %.1f ms, start with marker %.2f ms\n",
                entries, keys->size(), read_ms, walk_ms, obsolete.files.size(), obsolete.folders.size(), prune_ms,
                again_ms);
}

// Port 0 in the zeroed address lets the kernel pick a free port, and getsockname reads back which
// one. The socket is closed again so that the file server can bind that port.
int free_port() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// One probe of the loopback port. Each try uses a new socket and closes it whether the connection
// succeeds or not.
bool can_connect(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// The package is served by a separate process (Python's file server), so that
// the growth of this process is the download's alone.
void bench_download(std::size_t mib) {
    testsupport::TempDir tmp;
    const fs::path served = tmp.path() / "srv";
    fs::create_directories(served);
    {
        // Written in blocks of 1 MiB, so that this process never holds the whole package: that
        // would lift the peak before the measurement and hide the growth of the download.
        std::FILE* f = std::fopen((served / "p.zip").c_str(), "wb");
        std::string block(1048576, 'z');
        for (std::size_t i = 0; i < mib; ++i) std::fwrite(block.data(), 1, block.size(), f);
        std::fclose(f);
    }
    const fs::path temp = tmp.path() / "temp";
    fs::create_directories(temp);
    us::set_temp_root_for_tests(temp);

    const int port = free_port();
    const std::string port_text = std::to_string(port), dir_text = served.string();
    std::vector<std::string> args = {"python3", "-m", "http.server", port_text, "--bind", "127.0.0.1",
                                     "--directory", dir_text};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay alive and unchanged until the
    // spawn; the null pointer ends the list.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The server logs its requests to the error stream; sending both streams to /dev/null keeps
    // them out of the figures.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "python3", &fa, nullptr, argv.data(), environ) != 0) {
        std::printf("download: python3 not available, skipped\n");
        return;
    }
    posix_spawn_file_actions_destroy(&fa);
    // The spawn returns before the server listens, so the port is tried up to 250 times, 20 ms
    // apart: about 5 seconds of pauses at most.
    for (int i = 0; i < 250 && !can_connect(port); ++i) usleep(20000);

    // Taken after the package is written and the server has been waited for, so that the setup is
    // not counted as growth.
    const long rss_before = peak_rss_kib();
    long calls = 0;
    const auto t0 = std::chrono::steady_clock::now();
    std::string outcome = "accepted";
    try {
        us::download_update_package(QString::fromStdString("http://127.0.0.1:" + port_text + "/p.zip"),
                                    QString(64, QLatin1Char('0')), [&](long long, long long) { ++calls; });
    } catch (const std::exception& e) {
        outcome = e.what();  // the digest is wrong on purpose: hashed in full, then removed
    }
    const double ms = ms_since(t0);
    const long rss_after = peak_rss_kib();
    // waitpid follows the signal to reap the child, so the server has ended before the folder it
    // serves is removed with tmp.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    us::set_temp_root_for_tests(std::nullopt);
    // The rate divides by seconds: 256 MiB in 800 ms is 256 / 0.8 = 320 MiB/s.
    std::printf("download: %zu MiB in %.0f ms (%.0f MiB/s with hashing), %ld progress calls, peak RSS grew by %ld KiB "
                "(%s)\n",
                mib, ms, mib / (ms / 1000.0), calls, rss_after - rss_before, outcome.c_str());
}

}  // namespace

int main() {
    bench_download(256);  // first: peak RSS is a high-water mark
    bench_prune(200, 50);
    return 0;
}
