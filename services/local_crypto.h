// The two on-disk formats of the local store: the data key of a scope, kept
// wrapped by the platform's key protector, and the sealed store file (the
// whole database image under AES-256-GCM). Stateless; any thread.
#pragma once

#include "platform/call_stack.h"
#include "platform/key_protector.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace local_crypto {

using key_protector::SecretBytes;

inline constexpr std::string_view _MAGIC = "LZDB1";
inline constexpr std::size_t _NONCE_LEN = 12;
inline constexpr std::size_t _KEY_LEN = 32;
inline constexpr std::size_t _TAG_LEN = 16;

// The error of the local store's own failures. `cause()` holds the lower-level
// failure it replaces, if any.
class LocalCryptoError : public std::runtime_error, public call_stack::Traced {
public:
    // What the failure says about the files on disk; the store uses it to tell
    // a pair that can never be read from one that cannot be read right now.
    enum class Reason {
        other,
        key_unreadable,   // the key file does not unwrap here, or has the wrong length
        data_unreadable,  // the sealed file is not ours or does not open under the key
    };

    explicit LocalCryptoError(const std::string& message, std::exception_ptr cause = nullptr,
                              Reason reason = Reason::other)
        : std::runtime_error(message), cause_(std::move(cause)), reason_(reason) {}

    std::exception_ptr cause() const { return cause_; }
    Reason reason() const { return reason_; }
    // True when the files that failed will fail the same way on every try.
    bool unreadable() const { return reason_ != Reason::other; }

private:
    std::exception_ptr cause_;
    Reason reason_;
};

// Messages, in the order the operations check them.
inline constexpr const char* kMsgProtectFailed = "DPAPI 封装密钥失败";
inline constexpr const char* kMsgUnprotectFailed = "DPAPI 解包密钥失败（可能换用户/机器）";
inline constexpr const char* kMsgKeyLength = "本地密钥长度无效";
inline constexpr const char* kMsgEncryptKey = "加密密钥无效";
inline constexpr const char* kMsgDecryptKey = "解密密钥无效";
inline constexpr const char* kMsgBadFormat = "本地库文件格式无效或未加密";
inline constexpr const char* kMsgDecryptFailed = "本地库解密失败（密钥不匹配或文件损坏）";
inline constexpr const char* kMsgNoCipher =
    "本机缺少加密组件（OpenSSL 的 AES-256-GCM），无法使用加密的本地库。请安装后重试：sudo apt-get install libssl3";

// The data key of the scope whose key file is `key_path`: unwrapped from the
// file, or made (32 random bytes) and written when there is no file yet.
// An existing file is never rewritten. File errors pass through unchanged.
SecretBytes load_or_create_data_key(const std::filesystem::path& key_path);

// magic + nonce + ciphertext + tag, with the magic as associated data.
std::string encrypt_blob(std::string_view key, std::string_view plaintext);
// The plaintext; never a partial one.
SecretBytes decrypt_blob(std::string_view key, std::string_view blob);
// The same into `out`, which holds plaintext_size(blob) bytes (and is wiped
// when the blob does not open). Spares a copy of a large image.
std::size_t plaintext_size(std::string_view blob);
void decrypt_blob_into(std::string_view key, std::string_view blob, unsigned char* out);

// Wrapping through the key protector; failures become LocalCryptoError.
std::string _dpapi_protect(std::string_view data);
SecretBytes _dpapi_unprotect(std::string_view blob);

// Test seams: another protector (nullptr restores the user's), and another
// cipher name to fetch (empty restores AES-256-GCM) to see a missing cipher.
void set_key_protector_for_tests(std::shared_ptr<key_protector::KeyProtector> protector);
void set_cipher_name_for_tests(const std::string& name);

}  // namespace local_crypto
