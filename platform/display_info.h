// What the start-up scale choice needs to know about the primary display,
// read before any Qt application object exists.
#pragma once

#include <optional>
#include <string>

namespace display_info {

class DisplayInfo {
public:
    virtual ~DisplayInfo() = default;
    // The dots per inch the desktop applies to its interface (96 at 100%),
    // or nullopt when it cannot be read.
    virtual std::optional<long long> applied_dpi() const = 0;
    // Width of the primary screen as a program that is not DPI-aware sees it
    // (physical pixels divided by the applied scale), or nullopt.
    virtual std::optional<long long> primary_width() const = 0;
};

// Windows: the registry value "AppliedDPI" and the primary screen metric.
// Linux: the X display named by DISPLAY (its Xft.dpi setting and the width
// of the primary monitor) when one can be opened; nothing otherwise.
const DisplayInfo& system_display();

// The display in use: the system's, or the one a test put in place.
const DisplayInfo& current_display();
// Test seam: `d` (not owned) answers until reset with nullptr.
void set_display_for_tests(const DisplayInfo* d);

// Registry data of "AppliedDPI" as a whole number: a DWORD unchanged, a text
// holding a decimal whole number (blanks around it allowed) converted.
std::optional<long long> dpi_from_dword(unsigned long value);
std::optional<long long> dpi_from_text(const std::string& text);
// Xft.dpi of the X resources ("96", "144", "120.5"), rounded; nullopt when
// it is not a positive number.
std::optional<long long> dpi_from_xft(const std::string& text);

}  // namespace display_info
