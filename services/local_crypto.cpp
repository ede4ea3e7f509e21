/*
 * Seals and opens whole blobs with AES-256-GCM and supplies the 32-byte key they need. A sealed
 * blob is laid out as magic, nonce, ciphertext and tag; decrypt_blob_into checks and undoes that
 * layout, and decrypt_blob wraps it with a buffer of its own. Every seal or unseal builds its own
 * cipher context, so the one piece of shared state is the cipher name, guarded by g_seam_mu.
 * OpenSSL failures surface as LocalCryptoError with the library's error text as cause.
 */
#include "services/local_crypto.h"

#include "app/atomic_file.h"
#include "platform/file_ops.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace local_crypto {
namespace {

using Reason = LocalCryptoError::Reason;

constexpr std::size_t kChunk = std::size_t{1} << 30;  // EVP lengths are int

std::mutex g_seam_mu;
std::string g_cipher_name;

// Reading an error also removes it from OpenSSL's per-thread queue, so the loop empties the queue
// and a later failure does not report these entries again.
std::string openssl_error_text(const char* what) {
    std::string text = what;
    unsigned long e = 0;
    while ((e = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        text += "; ";
        text += buf;
    }
    return text;
}

std::exception_ptr openssl_cause(const char* what) {
    return std::make_exception_ptr(std::runtime_error(openssl_error_text(what)));
}

// The AES-256-GCM primitive, fetched when a seal or unseal needs it.
struct Gcm {
    EVP_CIPHER* cipher = nullptr;
    EVP_CIPHER_CTX* ctx = nullptr;
    Gcm() = default;
    Gcm(const Gcm&) = delete;
    Gcm& operator=(const Gcm&) = delete;
    // Both free functions accept null, so a Gcm whose fetch or context creation failed is released
    // the same way.
    ~Gcm() {
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
    }
};

std::unique_ptr<Gcm> _aesgcm() {
    std::string name;
    {
        // The name is copied under the lock and the fetch runs without it; a name set later
        // affects the next fetch, not a Gcm already made.
        std::lock_guard lk(g_seam_mu);
        name = g_cipher_name.empty() ? "AES-256-GCM" : g_cipher_name;
    }
    auto g = std::make_unique<Gcm>();
    g->cipher = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
    if (g->cipher) g->ctx = EVP_CIPHER_CTX_new();
    if (!g->cipher || !g->ctx) throw LocalCryptoError(kMsgNoCipher, openssl_cause("cannot fetch AES-256-GCM"));
    return g;
}

void random_bytes(unsigned char* out, std::size_t n) {
    if (RAND_bytes(out, static_cast<int>(n)) != 1)
        throw LocalCryptoError("系统随机数不可用", openssl_cause("RAND_bytes failed"));
}

std::string read_whole(const fs::path& p) { return file_ops::read_whole_file(p, "cannot read key file"); }

template <class Fn>
bool update_chunked(EVP_CIPHER_CTX* ctx, Fn update, const unsigned char* in, unsigned char* out, std::size_t n) {
    // Input goes through in parts of at most 1 GiB, so 2.5 GiB takes three calls. With n at 0 no
    // call is made and the result is true, which lets an empty plaintext be sealed.
    std::size_t done = 0;
    while (done < n) {
        const std::size_t part = std::min(kChunk, n - done);
        int len = 0;
        if (update(ctx, out + done, &len, in + done, static_cast<int>(part)) != 1) return false;
        done += static_cast<std::size_t>(len);
    }
    return true;
}

}  // namespace

void set_cipher_name_for_tests(const std::string& name) {
    std::lock_guard lk(g_seam_mu);
    g_cipher_name = name;
}

SecretBytes load_or_create_data_key(const fs::path& key_path) {
    if (key_path.has_parent_path()) fs::create_directories(key_path.parent_path());
    if (fs::is_regular_file(key_path)) {
        const std::string wrapped = read_whole(key_path);
        // A failed unwrap throws out of here, so the code below that makes a key never replaces a
        // file that could not be unwrapped.
        SecretBytes key = _dpapi_unprotect(wrapped);
        if (key.size() != _KEY_LEN) throw LocalCryptoError(kMsgKeyLength, nullptr, Reason::key_unreadable);
        return key;
    }
    std::string fresh(_KEY_LEN, '\0');
    SecretBytes key;
    try {
        random_bytes(reinterpret_cast<unsigned char*>(fresh.data()), fresh.size());
    } catch (...) {
        key = SecretBytes(std::move(fresh));
        throw;
    }
    key = SecretBytes(std::move(fresh));
    // Wrapping comes before any write: if it throws, no key file is left behind and the next call
    // starts afresh.
    const std::string wrapped = _dpapi_protect(key.view());
    // Whole or not at all: a half-written key file would lock the scope for good.
    atomic_file::write_file_atomic(key_path, wrapped, fs::path(key_path.string() + ".tmp"));
    std::error_code ec;
    fs::permissions(key_path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    return key;
}

std::string encrypt_blob(std::string_view key, std::string_view plaintext) {
    if (key.size() != _KEY_LEN) throw LocalCryptoError(kMsgEncryptKey);
    // The nonce must be new for each seal, since GCM loses both secrecy and authenticity when a
    // key and nonce pair repeats.
    unsigned char nonce[_NONCE_LEN];
    random_bytes(nonce, sizeof nonce);
    auto g = _aesgcm();
    std::string out;
    // For 100 bytes of plaintext this is 5 + 12 + 100 + 16 = 133, with the ciphertext at offset 17
    // and the tag at 117.
    out.resize(_MAGIC.size() + _NONCE_LEN + plaintext.size() + _TAG_LEN);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    std::memcpy(o, _MAGIC.data(), _MAGIC.size());
    std::memcpy(o + _MAGIC.size(), nonce, _NONCE_LEN);
    unsigned char* ct = o + _MAGIC.size() + _NONCE_LEN;
    int len = 0;
    // The order is fixed: key and nonce, the magic as associated data (null output), the data,
    // then the final call, after which the tag can be read. The first failure skips the rest.
    bool ok = EVP_EncryptInit_ex2(g->ctx, g->cipher, reinterpret_cast<const unsigned char*>(key.data()), nonce,
                                  nullptr) == 1 &&
              EVP_EncryptUpdate(g->ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(_MAGIC.data()),
                                static_cast<int>(_MAGIC.size())) == 1 &&
              update_chunked(g->ctx, EVP_EncryptUpdate, reinterpret_cast<const unsigned char*>(plaintext.data()), ct,
                             plaintext.size()) &&
              EVP_EncryptFinal_ex(g->ctx, ct + plaintext.size(), &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(g->ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(_TAG_LEN), ct + plaintext.size()) == 1;
    if (!ok) throw LocalCryptoError("本地库加密失败", openssl_cause("AES-256-GCM encryption failed"));
    return out;
}

std::size_t plaintext_size(std::string_view blob) {
    const std::size_t overhead = _MAGIC.size() + _NONCE_LEN + _TAG_LEN;
    // A blob of 133 bytes gives 100; one of 33 or fewer gives 0 instead of wrapping below zero, so
    // callers can size a buffer before the blob is checked.
    return blob.size() >= overhead ? blob.size() - overhead : 0;
}

void decrypt_blob_into(std::string_view key, std::string_view blob, unsigned char* out) {
    if (key.size() != _KEY_LEN) throw LocalCryptoError(kMsgDecryptKey);
    if (blob.size() < _MAGIC.size() || blob.substr(0, _MAGIC.size()) != _MAGIC)
        throw LocalCryptoError(kMsgBadFormat, nullptr, Reason::data_unreadable);
    // Fetched before the length check, so a missing cipher is reported with Reason::other, and the
    // store does not take the files for unreadable.
    auto g = _aesgcm();
    if (blob.size() < _MAGIC.size() + _NONCE_LEN + _TAG_LEN)
        throw LocalCryptoError(kMsgDecryptFailed,
                               std::make_exception_ptr(std::runtime_error("sealed blob shorter than nonce and tag")),
                               Reason::data_unreadable);
    const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
    const unsigned char* nonce = b + _MAGIC.size();
    const unsigned char* ct = nonce + _NONCE_LEN;
    const std::size_t n = plaintext_size(blob);
    int len = 0;
    bool ok = EVP_DecryptInit_ex2(g->ctx, g->cipher, reinterpret_cast<const unsigned char*>(key.data()), nonce,
                                  nullptr) == 1 &&
              EVP_DecryptUpdate(g->ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(_MAGIC.data()),
                                static_cast<int>(_MAGIC.size())) == 1 &&
              update_chunked(g->ctx, EVP_DecryptUpdate, ct, out, n) &&
              EVP_CIPHER_CTX_ctrl(g->ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(_TAG_LEN),
                                  const_cast<unsigned char*>(ct + n)) == 1 &&
              EVP_DecryptFinal_ex(g->ctx, out + n, &len) == 1;
    // Until the final call has verified the tag, out holds unauthenticated plaintext, so a failure
    // at any step wipes it before throwing.
    if (!ok) {
        if (n > 0) OPENSSL_cleanse(out, n);
        throw LocalCryptoError(kMsgDecryptFailed, openssl_cause("AES-256-GCM authentication failed"),
                               Reason::data_unreadable);
    }
}

SecretBytes decrypt_blob(std::string_view key, std::string_view blob) {
    std::string out(plaintext_size(blob), '\0');
    try {
        decrypt_blob_into(key, blob, reinterpret_cast<unsigned char*>(out.data()));
    } catch (...) {
        SecretBytes wipe(std::move(out));
        throw;
    }
    return SecretBytes(std::move(out));
}

}  // namespace local_crypto
