// What the desktop link opener accepts.
#include "platform/link_opener.h"

#include <gtest/gtest.h>

namespace {

// One row of the address table: the text as a user might pass it, and whether it counts as a web
// address.
struct Case {
    const char* address;
    bool web;
};

TEST(LinkOpener, OnlyHttpAndHttpsAddressesCountAsWebAddresses) {
    const Case cases[] = {
        {"https://www.example.com/path?a=1&b=2", true},
        {"  http://example.com/a b  ", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"mailto:someone@example.com", false},
        {"ftp://example.com/file", false},
        {"http://", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(link_opener::_is_web_address(QString::fromUtf8(c.address)), c.web) << c.address;
}

TEST(LinkOpener, TheSystemOpenerRefusesWhatIsNoWebAddressAndHasNoSecondWay) {
    const auto& opener = link_opener::system_opener();
    EXPECT_FALSE(opener.open_in_browser(QStringLiteral("file:///etc/passwd")));
    EXPECT_FALSE(opener.open_in_browser(QStringLiteral("calc.exe")));
    // Even a proper https address gets false here, so the refusal does not depend on the address.
    EXPECT_FALSE(opener.open_with_system(QStringLiteral("https://example.com")));
}

struct Fake : link_opener::LinkOpener {
    bool open_in_browser(const QString&) const override { return true; }
    bool open_with_system(const QString&) const override { return true; }
};

TEST(LinkOpener, ATestOpenerAnswersUntilReset) {
    Fake fake;
    link_opener::set_opener_for_tests(&fake);
    EXPECT_EQ(&link_opener::current_opener(), &fake);
    // The fake lives on this test's stack, so it must be unset before the test returns. Null
    // brings back the system opener.
    link_opener::set_opener_for_tests(nullptr);
    EXPECT_EQ(&link_opener::current_opener(), &link_opener::system_opener());
}

}  // namespace
