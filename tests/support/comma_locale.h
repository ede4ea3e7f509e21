// A comma-decimal C library locale for the length of a test. The program
// runs under whatever locale the environment names (QCoreApplication calls
// setlocale(LC_ALL, "")), so number texts are tested under one whose
// decimal separator is ",", where printf writes "12,5" and strtod stops at
// the ".".
//
// An installed locale is taken when there is one; otherwise de_DE is built
// once per process with localedef into a temporary folder (about a second;
// it needs the Debian package "locales" for the locale sources).
#pragma once

#include "tests/support/test_paths.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace testsupport {

class ScopedCommaDecimalLocale {
public:
    ScopedCommaDecimalLocale() {
        const char* current = std::setlocale(LC_ALL, nullptr);
        saved_ = current ? current : "C";
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8"})
            if (try_set(name)) return;
        if (!built_locale_dir().empty() && try_set("de_DE.UTF-8")) return;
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
        std::setlocale(LC_ALL, saved_.c_str());
        return false;
    }

    // The folder of a de_DE.UTF-8 built for this process (named in LOCPATH),
    // or empty when it cannot be built here.
    static std::filesystem::path built_locale_dir() {
        static const Built built;
        return built.dir;
    }

    struct Built {
        std::unique_ptr<TempDir> tmp;
        std::filesystem::path dir;
        Built() {
            std::error_code ec;
            if (!std::filesystem::exists("/usr/share/i18n/locales/de_DE", ec)) return;
            tmp = std::make_unique<TempDir>();
            const std::string cmd =
                "localedef -i de_DE -f UTF-8 '" + (tmp->path() / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0) return;
            ::setenv("LOCPATH", tmp->path().c_str(), 1);
            dir = tmp->path();
        }
    };

    std::string saved_;
    std::string name_;
};

}  // namespace testsupport
