// Opening a web address for the user: in the default browser, or failing
// that with the desktop's own opener. Tests put their own opener in place.
#pragma once

#include <QString>

namespace link_opener {

class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    // Asks the default web browser to open `address`; true when the request
    // was accepted.
    virtual bool open_in_browser(const QString& address) const = 0;
    // Second way, used when the browser refused: the desktop's opener for
    // the address (Windows: the shell's association, started without a
    // console). True when it was started.
    virtual bool open_with_system(const QString& address) const = 0;
};

// Only http and https addresses are opened; anything else would hand a
// local file or program to the desktop.
bool _is_web_address(const QString& address);

// Linux: the browser through Qt's URL opener; there is no second way (Qt's
// opener already is the desktop's), so that one always answers false.
const LinkOpener& system_opener();
// The opener in use: the system's, or the one a test put in place.
const LinkOpener& current_opener();
// Test seam: `opener` (not owned) answers until reset with nullptr.
void set_opener_for_tests(const LinkOpener* opener);

}  // namespace link_opener
