// A comma-decimal C library locale for the length of a test. The program
// runs under whatever locale the environment names (QCoreApplication calls
// setlocale(LC_ALL, "")), so number texts are tested under one whose
// decimal separator is ",", where printf writes "12,5" and strtod stops at
// the ".".
//
// An installed locale is taken when there is one. Otherwise a locale is made
// once per process in a temporary folder: glibc's own C.UTF-8 (always there,
// package libc-bin) with its decimal point turned into a comma, or, should
// its file layout ever differ, de_DE built with localedef (about a second;
// it needs the locale sources of the Debian package "locales").
#pragma once

#include "tests/support/test_paths.h"

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace testsupport {

class ScopedCommaDecimalLocale {
public:
    ScopedCommaDecimalLocale() {
        const char* current = std::setlocale(LC_ALL, nullptr);
        saved_ = current ? current : "C";
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8"})
            if (try_set(name)) return;
        const Made& made = made_locales();
        if (made.c_copy && try_set_from(made.tmp.path(), "xx_XX.UTF-8")) return;
        if (made.de_de() && try_set_from(made.tmp.path(), "de_DE.UTF-8")) return;
        std::setlocale(LC_ALL, saved_.c_str());
    }
    ~ScopedCommaDecimalLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    ScopedCommaDecimalLocale(const ScopedCommaDecimalLocale&) = delete;
    ScopedCommaDecimalLocale& operator=(const ScopedCommaDecimalLocale&) = delete;

    // Whether a comma-decimal locale is in force.
    bool active() const { return !name_.empty(); }
    const std::string& name() const { return name_; }

private:
    bool try_set(const char* name) {
        if (!std::setlocale(LC_ALL, name)) return false;
        const std::lconv* lc = std::localeconv();
        if (lc && lc->decimal_point && std::string(lc->decimal_point) == ",") {
            name_ = name;
            return true;
        }
        return false;
    }

    // LOCPATH names the folder only for this one call: glibc reads it on
    // every setlocale, and the saved locale must be found again afterwards.
    bool try_set_from(const std::filesystem::path& dir, const char* name) {
        const char* old = std::getenv("LOCPATH");
        const std::optional<std::string> keep = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("LOCPATH", dir.c_str(), 1);
        const bool ok = try_set(name);
        if (keep)
            ::setenv("LOCPATH", keep->c_str(), 1);
        else
            ::unsetenv("LOCPATH");
        return ok;
    }

    struct Made {
        TempDir tmp;
        bool c_copy = comma_copy_of_c_utf8(tmp.path() / "xx_XX.UTF-8");
        // Built on first need only: it takes about a second.
        bool de_de() const {
            static const bool built = [this] {
                std::error_code ec;
                if (!std::filesystem::exists("/usr/share/i18n/locales/de_DE", ec)) return false;
                const std::string cmd =
                    "localedef -i de_DE -f UTF-8 '" + (tmp.path() / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
                return std::system(cmd.c_str()) == 0;
            }();
            return built;
        }
    };

    static const Made& made_locales() {
        static const Made made;
        return made;
    }

    // glibc's C.UTF-8 with "," as its decimal point. LC_NUMERIC is a table of
    // item offsets after a magic word and the item count; item 0 is the
    // decimal point as text, item 3 as a wide character. Anything else than
    // the expected "." in both places leaves the copy unmade.
    static bool comma_copy_of_c_utf8(const std::filesystem::path& target) {
        namespace fs = std::filesystem;
        const fs::path source = "/usr/lib/locale/C.utf8";
        std::error_code ec;
        if (!fs::is_regular_file(source / "LC_NUMERIC", ec)) return false;
        fs::copy(source, target, fs::copy_options::recursive, ec);
        if (ec) return false;
        std::string numeric;
        try {
            numeric = read_file(target / "LC_NUMERIC");
        } catch (...) {
            return false;
        }
        auto u32_at = [&](std::size_t pos) -> std::optional<std::uint32_t> {
            if (pos + 4 > numeric.size()) return std::nullopt;
            std::uint32_t v;
            std::memcpy(&v, numeric.data() + pos, 4);
            return v;
        };
        const auto count = u32_at(4);
        if (!count || *count < 4) return false;
        const auto point = u32_at(8), wide_point = u32_at(8 + 3 * 4);
        if (!point || !wide_point || *point + 2 > numeric.size()) return false;
        if (numeric.compare(*point, 2, std::string(".\0", 2)) != 0 || u32_at(*wide_point) != std::uint32_t{'.'})
            return false;
        numeric[*point] = ',';
        const std::uint32_t comma = ',';
        std::memcpy(numeric.data() + *wide_point, &comma, 4);
        try {
            write_file(target / "LC_NUMERIC", numeric);
        } catch (...) {
            return false;
        }
        return true;
    }

    std::string saved_;
    std::string name_;
};

}  // namespace testsupport
