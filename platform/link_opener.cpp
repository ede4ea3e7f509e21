/*
 * Passes http and https addresses to Qt's URL opener and refuses others. current_opener() picks a
 * test's opener if one is set, else the single SystemOpener.
 */
#include "platform/link_opener.h"

#include <QDesktopServices>
#include <QUrl>

namespace link_opener {

namespace {

class SystemOpener : public LinkOpener {
public:
    bool open_in_browser(const QString& address) const override {
        if (!_is_web_address(address)) return false;
        return QDesktopServices::openUrl(QUrl(address.trimmed(), QUrl::TolerantMode));
    }
    bool open_with_system(const QString&) const override { return false; }
};

// Not owned: the object must stay alive until the pointer is reset.
const LinkOpener* g_test_opener = nullptr;

}  // namespace

bool _is_web_address(const QString& address) {
    const QUrl url(address.trimmed(), QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

const LinkOpener& system_opener() {
    static const SystemOpener opener;
    return opener;
}

const LinkOpener& current_opener() { return g_test_opener ? *g_test_opener : system_opener(); }

void set_opener_for_tests(const LinkOpener* opener) { g_test_opener = opener; }

}  // namespace link_opener
