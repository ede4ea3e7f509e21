/*
 * Lists a folder, picks one avutil DLL by name, loads it and calls its log level setter. The
 * choice works on names alone and is built on every platform; the loading is Windows only.
 */
#include "platform/ffmpeg_library.h"

#include <algorithm>
#include <cwctype>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace ffmpeg_log {
namespace {

std::wstring lower(const std::wstring& s) {
    std::wstring out = s;
    for (auto& c : out) c = wchar_t(std::towlower(std::wint_t(c)));
    return out;
}

// 11 is the length of "avutil-" plus ".dll"; the check also keeps size() - 4 from wrapping around
// on short names.
bool is_avutil_dll(const std::wstring& name) {
    const std::wstring l = lower(name);
    return l.size() >= 11 && l.rfind(L"avutil-", 0) == 0 && l.compare(l.size() - 4, 4, L".dll") == 0;
}

}  // namespace

std::wstring pick_avutil_dll(const std::vector<std::wstring>& file_names) {
    std::vector<std::wstring> matching;
    for (const auto& n : file_names)
        if (is_avutil_dll(n)) matching.push_back(n);
    if (matching.empty()) return {};
    std::stable_sort(matching.begin(), matching.end(),
                     [](const std::wstring& a, const std::wstring& b) { return lower(a) < lower(b); });
    return matching.back();
}

#ifdef _WIN32

bool quiet_avutil_in(const std::filesystem::path& folder) {
    std::vector<std::wstring> names;
    std::error_code ec;
    // Errors go to ec instead of being thrown: a folder that cannot be opened yields no names, and
    // a listing cut short is still picked from.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) names.push_back(it->path().filename().wstring());
    const std::wstring name = pick_avutil_dll(names);
    if (name.empty()) return false;
    // The handle is kept open on purpose, because the level set below lives inside the loaded
    // library.
    HMODULE lib = LoadLibraryW((folder / name).c_str());
    if (!lib) return false;
    using SetLevel = void (*)(int);
    auto fn = reinterpret_cast<SetLevel>(reinterpret_cast<void*>(GetProcAddress(lib, "av_log_set_level")));
    if (!fn) return false;
    fn(kAvLogError);
    return true;
}

#endif

}  // namespace ffmpeg_log
