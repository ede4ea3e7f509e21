// The Windows branch of the identifier of this computer: the registry's
// MachineGuid, hashed with the label exactly as on Linux. The host test
// passes the hash it made of the prefix's MachineGuid with the Linux code;
// neither the id nor its hash is ever printed.
#include "platform/machine_id.h"

#include <gtest/gtest.h>

#include "tests/launcher/windows/platform/wine_main.h"

namespace {

TEST(MachineCode, HashIsTheLinuxOne) {
    // SHA-256 of the label, a NUL and the id, made by another program.
    struct Case {
        std::string id, hash;
    } const cases[] = {
        {"a", "c6a69332956fcf74f0e76924f2ff3c158e9c5830a955969b27b4f63804f6a497"},
        {"4c4c4544-0042-3510-8051-b4c04f4e3332", "af90dd64c89fcf39a4ed841187f3b67768962d13d1db1a87de1baf1642b5f412"},
        {"\xe6\x9c\xba\xe5\x99\xa8", "f1e8dd5fb2b67d335aa8649bdd836939174de57ee19ab93294dd717b385eee9f"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_TRUE(machine_code::hashed_id(c.id) == c.hash) << "case of length " << c.id.size();
}

TEST(MachineCode, SystemIdIsTheRegistrysMachineGuid) {
    const std::wstring expected_w = winemain::arg(0);
    ASSERT_FALSE(expected_w.empty()) << "the host passes the expected hash";
    const std::string expected(expected_w.begin(), expected_w.end());
    const std::string id = machine_code::system_machine_id();
    ASSERT_FALSE(id.empty());
    // Compared without printing either side.
    EXPECT_TRUE(machine_code::hashed_id(id) == expected) << "the hash differs from the host's";
    EXPECT_TRUE(machine_code::hashed_id(machine_code::system_machine_id()) == expected) << "a second read differs";
}

}  // namespace
