// A stand-in for robocopy (wine's is a stub that copies nothing and exits
// 16): copies the source tree over the target as "/E /IS /IT" asks, writes
// its arguments one a line to $ROBOCOPY_LOG, and exits 1 ("files copied")
// or 16 when the source is missing.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

int wmain(int argc, wchar_t** argv) {
    wchar_t log[1024];
    if (GetEnvironmentVariableW(L"ROBOCOPY_LOG", log, 1024)) {
        std::ofstream out(fs::path(log), std::ios::binary | std::ios::app);
        for (int i = 1; i < argc; ++i) {
            const std::u8string a = fs::path(argv[i]).u8string();
            out << std::string(a.begin(), a.end()) << "\n";
        }
    }
    if (argc < 3 || !fs::is_directory(argv[1])) return 16;
    // Entry by entry: fs::copy of a folder fails in this tool chain's library.
    const fs::path from = argv[1], to = argv[2];
    std::error_code ec;
    fs::create_directories(to, ec);
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path target = to / fs::relative(it->path(), from);
        if (it->is_directory())
            fs::create_directories(target, ec);
        else
            fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
        if (ec) break;
    }
    return ec ? 16 : 1;
}
