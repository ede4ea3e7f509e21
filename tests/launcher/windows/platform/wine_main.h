// The main of the Windows test programs: the arguments after GoogleTest's
// own, as the host test passed them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace winemain {

const std::vector<std::wstring>& args();
// The argument at `i`, or empty.
std::wstring arg(std::size_t i);

// A folder of its own for one test, below the user's temporary folder
// (removed when dropped).
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

}  // namespace winemain
