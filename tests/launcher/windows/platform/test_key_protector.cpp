// The Windows key protector: DPAPI round trips of the store's data key, and
// a damaged key file refused with the local store's own message.
#include "platform/key_protector.h"
#include "services/local_crypto.h"

#include <windows.h>
#include <dpapi.h>

#include <gtest/gtest.h>

namespace {

using key_protector::KeyProtectorError;
using local_crypto::LocalCryptoError;

const std::string kKey = std::string("\x00\x01key-bytes\xff\xfe", 13) + std::string(19, '\x7f');

// The description DPAPI keeps in the blob.
std::wstring description_of(const std::string& blob) {
    DATA_BLOB in{DWORD(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    DATA_BLOB out{0, nullptr};
    LPWSTR descr = nullptr;
    if (!CryptUnprotectData(&in, &descr, nullptr, nullptr, nullptr, 0, &out)) return L"<refused>";
    std::wstring d = descr ? descr : L"";
    LocalFree(descr);
    LocalFree(out.pbData);
    return d;
}

TEST(DpapiKeyProtector, WrapsAndUnwrapsForThisUser) {
    const std::string blob = local_crypto::_dpapi_protect(kKey);
    EXPECT_EQ(blob.find(kKey), std::string::npos) << "the key is not in the blob as it is";
    EXPECT_EQ(description_of(blob), L"BrindleLocalKey");
    EXPECT_EQ(local_crypto::_dpapi_unprotect(blob).view(), kKey);
    // Each wrap is new; both unwrap.
    const std::string again = local_crypto::_dpapi_protect(kKey);
    EXPECT_NE(again, blob);
    EXPECT_EQ(local_crypto::_dpapi_unprotect(again).view(), kKey);
    // The protector of the process is the DPAPI one.
    auto p = key_protector::default_protector();
    EXPECT_EQ(p->unprotect(p->protect("x", "d")).view(), "x");
}

TEST(DpapiKeyProtector, DamagedKeyFilesAreRefusedWithTheStoresMessage) {
    const std::string blob = local_crypto::_dpapi_protect(kKey);
    // A byte of the encrypted key (wine checks the signature over that part
    // only, not over the header and the description as Windows does).
    ASSERT_GT(blob.size(), 64u);
    std::string flipped = blob;
    flipped[flipped.size() - 40] ^= 0x40;
    std::string last = blob;
    last.back() ^= 0x01;
    struct Case {
        const char* name;
        std::string bytes;
    } const cases[] = {
        {"empty", ""},
        {"cut in half", blob.substr(0, blob.size() / 2)},
        {"a byte of the encrypted key changed", flipped},
        {"last byte changed", last},
        {"not a blob at all", std::string(blob.size(), 'A')},
    };
    for (const auto& c : cases) {
        try {
            local_crypto::_dpapi_unprotect(c.bytes);
            ADD_FAILURE() << c.name << ": unwrapped";
        } catch (const LocalCryptoError& e) {
            EXPECT_STREQ(e.what(), local_crypto::kMsgUnprotectFailed) << c.name;
            EXPECT_EQ(e.reason(), LocalCryptoError::Reason::key_unreadable) << c.name;
            try {
                std::rethrow_exception(e.cause());
            } catch (const KeyProtectorError& k) {
                EXPECT_EQ(k.kind(), KeyProtectorError::Kind::Rejected) << c.name;
            } catch (...) {
                ADD_FAILURE() << c.name << ": another cause";
            }
        }
    }
}

}  // namespace
