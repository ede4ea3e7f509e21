#include "services/local_crypto.h"

#include "app/atomic_file.h"
#include "tests/services/support_local_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using local_crypto::LocalCryptoError;

namespace {

const std::string kKey(32, '\x11');
const std::string kOtherKey(32, '\x22');

// The message of the LocalCryptoError that `fn` raises ("" when none).
template <class Fn>
std::string crypto_error(Fn fn) {
    try {
        fn();
    } catch (const LocalCryptoError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(SealedBlob, LayoutIsMagicNonceCiphertextTag) {
    const std::string plain = "SQLite image bytes \x01\x02 with 中文";
    const std::string blob = local_crypto::encrypt_blob(kKey, plain);
    ASSERT_EQ(blob.size(), 33 + plain.size());
    EXPECT_EQ(blob.substr(0, 5), "LZDB1");
    EXPECT_EQ(blob.find("SQLite image"), std::string::npos);
    EXPECT_EQ(local_crypto::decrypt_blob(kKey, blob).view(), plain);
}

TEST(SealedBlob, SameTextTwiceGivesTwoBlobsThatBothOpen) {
    const std::string a = local_crypto::encrypt_blob(kKey, "same");
    const std::string b = local_crypto::encrypt_blob(kKey, "same");
    EXPECT_NE(a.substr(5, 12), b.substr(5, 12)) << "fresh nonce per seal";
    EXPECT_NE(a, b);
    EXPECT_EQ(local_crypto::decrypt_blob(kKey, a).view(), "same");
    EXPECT_EQ(local_crypto::decrypt_blob(kKey, b).view(), "same");
}

TEST(SealedBlob, EmptyPlaintextGivesA33ByteBlob) {
    const std::string blob = local_crypto::encrypt_blob(kKey, "");
    EXPECT_EQ(blob.size(), 33u);
    EXPECT_TRUE(local_crypto::decrypt_blob(kKey, blob).empty());
}

TEST(SealedBlob, EveryDamageOrWrongKeyFailsWithTheRightMessage) {
    const std::string blob = local_crypto::encrypt_blob(kKey, "the whole store image");
    std::string sqlite_file = std::string("SQLite format 3\0", 16) + std::string(84, '\0');
    struct Case {
        std::string name;
        std::string key;
        std::string blob;
        const char* message;
    };
    std::vector<Case> cases = {
        {"wrong key", kOtherKey, blob, local_crypto::kMsgDecryptFailed},
        {"0 bytes", kKey, "", local_crypto::kMsgBadFormat},
        {"plain SQLite file", kKey, sqlite_file, local_crypto::kMsgBadFormat},
        {"magic only, 32 bytes", kKey, "LZDB1" + std::string(27, '\0'), local_crypto::kMsgDecryptFailed},
        {"magic alone", kKey, "LZDB1", local_crypto::kMsgDecryptFailed},
        {"tag cut off by one byte", kKey, blob.substr(0, blob.size() - 1), local_crypto::kMsgDecryptFailed},
        {"byte appended", kKey, blob + "x", local_crypto::kMsgDecryptFailed},
        {"16-byte key", std::string(16, 'k'), blob, local_crypto::kMsgDecryptKey},
        {"48-byte key", std::string(48, 'k'), blob, local_crypto::kMsgDecryptKey},
        {"short key on a foreign file: the key is checked first", std::string(16, 'k'), sqlite_file,
         local_crypto::kMsgDecryptKey},
    };
    for (std::size_t i = 0; i < blob.size(); ++i) {
        std::string bad = blob;
        bad[i] = static_cast<char>(bad[i] ^ 0x80);
        cases.push_back({"flipped byte " + std::to_string(i), kKey, bad,
                         i < 5 ? local_crypto::kMsgBadFormat : local_crypto::kMsgDecryptFailed});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(crypto_error([&] { local_crypto::decrypt_blob(c.key, c.blob); }), c.message);
    }
}

TEST(SealedBlob, DecryptionFailureCarriesTheCipherFailureAndWipesOutput) {
    const std::string blob = local_crypto::encrypt_blob(kKey, "secret rows");
    std::string out(local_crypto::plaintext_size(blob), 'x');
    try {
        local_crypto::decrypt_blob_into(kOtherKey, blob, reinterpret_cast<unsigned char*>(out.data()));
        FAIL() << "opened under the wrong key";
    } catch (const LocalCryptoError& e) {
        EXPECT_TRUE(e.cause() != nullptr);
        EXPECT_EQ(e.reason(), LocalCryptoError::Reason::data_unreadable);
    }
    EXPECT_EQ(out, std::string(out.size(), '\0')) << "no partial plaintext is left";
}

TEST(SealedBlob, SealingRefusesABadKeyBeforeAnythingElse) {
    for (std::size_t n : {0u, 16u, 31u, 33u, 48u}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(crypto_error([&] { local_crypto::encrypt_blob(std::string(n, 'k'), "x"); }),
                  local_crypto::kMsgEncryptKey);
    }
}

TEST(SealedBlob, MissingCipherIsReportedWithTheInstallCommand) {
    local_crypto::set_cipher_name_for_tests("NO-SUCH-CIPHER");
    const std::string blob = "LZDB1" + std::string(40, '\0');
    const std::string seal = crypto_error([&] { local_crypto::encrypt_blob(kKey, "x"); });
    const std::string unseal = crypto_error([&] { local_crypto::decrypt_blob(kKey, blob); });
    // Checks that come before the cipher still win.
    const std::string bad_key = crypto_error([&] { local_crypto::encrypt_blob("short", "x"); });
    const std::string bad_magic = crypto_error([&] { local_crypto::decrypt_blob(kKey, "nope"); });
    local_crypto::set_cipher_name_for_tests("");
    EXPECT_EQ(seal, local_crypto::kMsgNoCipher);
    EXPECT_EQ(unseal, local_crypto::kMsgNoCipher);
    EXPECT_NE(seal.find("apt-get install"), std::string::npos);
    EXPECT_EQ(bad_key, local_crypto::kMsgEncryptKey);
    EXPECT_EQ(bad_magic, local_crypto::kMsgBadFormat);
}

class DataKeyTest : public ::testing::Test {
protected:
    testsupport::StoreSandbox sandbox;
    fs::path key_path() const { return sandbox.root() / "nested" / "folder" / "cache_x.key"; }
};

TEST_F(DataKeyTest, FirstCallMakesFolderAndPrivateFileLaterCallsReadIt) {
    const auto first = local_crypto::load_or_create_data_key(key_path());
    ASSERT_EQ(first.size(), 32u);
    ASSERT_TRUE(fs::is_regular_file(key_path()));
    struct stat st {};
    ASSERT_EQ(::stat(key_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string wrapped = testsupport::read_file(key_path());
    EXPECT_EQ(wrapped.find(std::string(first.view())), std::string::npos) << "key file holds the key in clear";
    const auto second = local_crypto::load_or_create_data_key(key_path());
    EXPECT_EQ(second.view(), first.view());
    EXPECT_EQ(testsupport::read_file(key_path()), wrapped) << "an existing key file is never rewritten";
    EXPECT_FALSE(fs::exists(key_path().string() + ".tmp"));
}

TEST_F(DataKeyTest, KeysOfTwoScopesDiffer) {
    const auto a = local_crypto::load_or_create_data_key(sandbox.root() / "a.key");
    const auto b = local_crypto::load_or_create_data_key(sandbox.root() / "b.key");
    EXPECT_NE(a.view(), b.view());
}

TEST_F(DataKeyTest, KeyFileOfAnotherUserOrMachineFailsAndStaysUnchanged) {
    local_crypto::load_or_create_data_key(key_path());
    const std::string wrapped = testsupport::read_file(key_path());
    for (const auto& who : {sandbox.other_user(), sandbox.other_machine()}) {
        sandbox.use_identity(who);
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::string msg;
            LocalCryptoError::Reason reason = LocalCryptoError::Reason::other;
            try {
                local_crypto::load_or_create_data_key(key_path());
            } catch (const LocalCryptoError& e) {
                msg = e.what();
                reason = e.reason();
            }
            EXPECT_EQ(msg, local_crypto::kMsgUnprotectFailed);
            EXPECT_EQ(reason, LocalCryptoError::Reason::key_unreadable);
            EXPECT_EQ(testsupport::read_file(key_path()), wrapped);
        }
    }
}

TEST_F(DataKeyTest, KeyFileThatUnwrapsToTheWrongLengthFails) {
    for (std::size_t n : {16u, 31u, 33u, 64u}) {
        SCOPED_TRACE(n);
        testsupport::write_file(key_path(), local_crypto::_dpapi_protect(std::string(n, 'k')));
        const std::string before = testsupport::read_file(key_path());
        EXPECT_EQ(crypto_error([&] { local_crypto::load_or_create_data_key(key_path()); }), local_crypto::kMsgKeyLength);
        EXPECT_EQ(testsupport::read_file(key_path()), before);
    }
}

TEST_F(DataKeyTest, FailedWrapWritesNoKeyFile) {
    testsupport::write_file(sandbox.root() / "not-a-folder", "x");
    sandbox.use_identity(key_protector::Identity{sandbox.root() / "not-a-folder" / "secret", "m", 1});
    EXPECT_EQ(crypto_error([&] { local_crypto::load_or_create_data_key(key_path()); }), local_crypto::kMsgProtectFailed);
    EXPECT_FALSE(fs::exists(key_path()));
}

TEST_F(DataKeyTest, FailedKeyFileWriteIsTheFileErrorAndLeavesNoFile) {
    atomic_file::set_fault_hook_for_tests([](std::string_view stage, const fs::path&) {
        if (stage == "rename")
            throw fs::filesystem_error("disk full", std::error_code(ENOSPC, std::generic_category()));
    });
    EXPECT_THROW(local_crypto::load_or_create_data_key(key_path()), fs::filesystem_error);
    atomic_file::set_fault_hook_for_tests(nullptr);
    EXPECT_FALSE(fs::exists(key_path()));
    EXPECT_FALSE(fs::exists(key_path().string() + ".tmp"));
}
