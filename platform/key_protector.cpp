#include "platform/key_protector.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "app/version.h"
#include "platform/file_ops.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace key_protector {

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.wipe(); }

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        other.wipe();
    }
    return *this;
}

void SecretBytes::wipe() {
    // The whole buffer: bytes past the end (a shrunk read, the short-string
    // buffer a move leaves behind) may still hold secret bytes. Windows has
    // a wipe of its own, so DPAPI's branch needs no OpenSSL.
#ifdef _WIN32
    SecureZeroMemory(bytes_.data(), bytes_.capacity());
#else
    OPENSSL_cleanse(bytes_.data(), bytes_.capacity());
#endif
    bytes_.clear();
}

// The per-user secret file is the Linux stand-in for DPAPI; Windows uses
// DPAPI itself (key_protector_dpapi.cpp).
#ifndef _WIN32

namespace {

using Kind = KeyProtectorError::Kind;

// Blob: magic, description length (1 byte), description, nonce, ciphertext, tag.
// Everything before the nonce is the associated data.
constexpr std::string_view kMagic = "TKP1";
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;
constexpr std::size_t kSecretLen = 32;
constexpr std::size_t kWrapKeyLen = 32;
constexpr std::string_view kKdfInfo = "Tallimer key protector v1";

struct CipherCtx {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() {
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
    }
    bool ok() const { return cipher && ctx; }
};

fs::path secret_path(const Identity& id) { return id.secret_dir / UserKeyProtector::kSecretFileName; }

SecretBytes derive_wrap_key(const SecretBytes& secret, const Identity& id) {
    const std::string salt = id.machine_id + "\n" + std::to_string(id.uid);
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* kctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    std::string out(kWrapKeyLen, '\0');
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(secret.data()),
                                          secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kKdfInfo.data()), kKdfInfo.size()),
        OSSL_PARAM_construct_end()};
    const bool ok = kctx && EVP_KDF_derive(kctx, reinterpret_cast<unsigned char*>(out.data()), out.size(), params) == 1;
    EVP_KDF_CTX_free(kctx);
    EVP_KDF_free(kdf);
    SecretBytes key(std::move(out));
    if (!ok) throw KeyProtectorError(Kind::Unavailable, "key derivation unavailable");
    return key;
}

// Reads the secret; an empty result when the file does not exist. A secret
// of the wrong length is damaged: every wrap and unwrap with it fails.
SecretBytes read_secret(const fs::path& p, bool* missing, bool* damaged = nullptr) {
    *missing = false;
    if (damaged) *damaged = false;
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            *missing = true;
            return {};
        }
        throw KeyProtectorError(Kind::Unavailable, "cannot read user secret: " + std::string(std::strerror(errno)));
    }
    std::string buf(kSecretLen + 1, '\0');
    std::size_t got = 0;
    while (got < buf.size()) {
        ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            SecretBytes wipe_me(std::move(buf));
            throw KeyProtectorError(Kind::Unavailable, "cannot read user secret: " + std::string(std::strerror(err)));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    buf.resize(got);
    SecretBytes secret(std::move(buf));
    if (secret.size() != kSecretLen) {
        if (damaged) {
            *damaged = true;
            return {};
        }
        throw KeyProtectorError(Kind::Rejected, "user secret is damaged");
    }
    return secret;
}

// Renames a damaged secret to "<name>.damaged-<UTC time>" (nothing is
// deleted), so that the next wrap makes a new one. Blobs wrapped with it were
// lost with its damage; a secret that merely cannot be read now is never
// moved, since a new one would strand every blob the old one wrapped.
void move_damaged_secret_aside(const fs::path& p) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    fs::path to;
    for (int n = 0;; ++n) {
        to = p.string() + ".damaged-" + stamp + (n ? "-" + std::to_string(n) : "");
        if (!fs::exists(fs::symlink_status(to))) break;
    }
    std::error_code ec;
    fs::rename(p, to, ec);
    // Another process may have moved it (and made a new one) first.
    if (ec && fs::exists(fs::symlink_status(p)))
        throw KeyProtectorError(Kind::Unavailable, "cannot move the damaged user secret aside: " + ec.message());
    std::fprintf(stderr, "key protector: damaged user secret moved aside to %s\n", to.c_str());
}

// Creates the secret if there is none. The file appears whole or not at all
// (written aside, then hard-linked into place, which fails if another process
// got there first), and an existing secret is never replaced.
std::string trimmed_first_line(const std::string& s) {
    std::string t = s.substr(0, s.find('\n'));
    while (!t.empty() && (t.back() == '\r' || t.back() == ' ' || t.back() == '\t')) t.pop_back();
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.erase(0, 1);
    return t;
}

std::string first_line_of(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    if (in && std::getline(in, line)) return trimmed_first_line(line);
    return {};
}

std::mutex g_machine_files_mu;
std::vector<fs::path> g_machine_files_for_tests;

std::vector<fs::path> machine_id_files() {
    std::lock_guard lk(g_machine_files_mu);
    if (!g_machine_files_for_tests.empty()) return g_machine_files_for_tests;
    return {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}

void make_private_dir(const fs::path& dir) {
    try {
        file_ops::create_folders_durably(dir, true);
    } catch (const std::exception& e) {
        throw KeyProtectorError(Kind::Failed, std::string("cannot create secret folder: ") + e.what());
    }
}

// Puts `content` at `target` whole or not at all (written aside, then
// hard-linked into place, which fails if another process got there first),
// and named durably: a secret a power cut takes back would strand every blob
// wrapped with it. An existing file is never replaced. False when the write
// or the naming failed.
bool place_file_once(const fs::path& target, std::string_view content) {
    std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    bool ok = true;
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::link(tmpl.c_str(), target.c_str()) != 0 && errno != EEXIST) ok = false;
    ::unlink(tmpl.c_str());
    if (!ok) return false;
    try {
        // Also one another process placed first: it may not be named yet.
        file_ops::name_durably(target);
    } catch (const std::exception& e) {
        // It stays (another process may use it already); its next use names it again.
        std::fprintf(stderr, "key protector: %s\n", e.what());
        return false;
    }
    return true;
}

// The id of a machine that has none of its own: made once per user.
std::string own_machine_id(const fs::path& secret_dir) {
    const fs::path file = secret_dir / Identity::kMachineIdFileName;
    if (std::string kept = first_line_of(file); !kept.empty()) {
        // A placement whose naming failed left it: named now, or no id.
        try {
            file_ops::create_folders_durably(secret_dir, true);
            file_ops::name_durably(file);
        } catch (const std::exception& e) {
            throw KeyProtectorError(Kind::Unavailable, std::string("machine id not kept: ") + e.what());
        }
        return kept;
    }
    unsigned char raw[16];
    if (RAND_bytes(raw, sizeof raw) != 1) throw KeyProtectorError(Kind::Unavailable, "no random bytes");
    static const char* hex = "0123456789abcdef";
    std::string fresh;
    for (unsigned char b : raw) {
        fresh.push_back(hex[b >> 4]);
        fresh.push_back(hex[b & 15]);
    }
    make_private_dir(secret_dir);
    if (!place_file_once(file, fresh + "\n")) throw KeyProtectorError(Kind::Unavailable, "no machine id");
    // Another process may have placed its id first: the file decides.
    std::string kept = first_line_of(file);
    if (kept.empty()) throw KeyProtectorError(Kind::Unavailable, "no machine id");
    return kept;
}

void create_secret_if_missing(const Identity& id) {
    make_private_dir(id.secret_dir);
    std::string fresh(kSecretLen, '\0');
    const bool random_ok =
        RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), static_cast<int>(fresh.size())) == 1;
    SecretBytes guard(std::move(fresh));
    const std::string_view bytes(reinterpret_cast<const char*>(guard.data()), guard.size());
    if (!random_ok || !place_file_once(secret_path(id), bytes))
        throw KeyProtectorError(Kind::Failed, "cannot write user secret");
}

std::string gcm_seal(const SecretBytes& key, std::string_view aad, std::string_view plain) {
    CipherCtx c;
    if (!c.ok()) throw KeyProtectorError(Kind::Failed, "AES-256-GCM unavailable");
    std::string nonce(kNonceLen, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), static_cast<int>(nonce.size())) != 1)
        throw KeyProtectorError(Kind::Failed, "no random bytes");
    std::string out = nonce;
    out.resize(kNonceLen + plain.size() + kTagLen);
    auto* o = reinterpret_cast<unsigned char*>(out.data()) + kNonceLen;
    int len = 0;
    bool ok = EVP_EncryptInit_ex2(c.ctx, c.cipher, key.data(), reinterpret_cast<const unsigned char*>(nonce.data()),
                                  nullptr) == 1 &&
              EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                static_cast<int>(aad.size())) == 1 &&
              EVP_EncryptUpdate(c.ctx, o, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(c.ctx, o + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), o + plain.size()) == 1;
    if (!ok) throw KeyProtectorError(Kind::Failed, "encryption failed");
    return out;
}

SecretBytes gcm_open(const SecretBytes& key, std::string_view aad, std::string_view sealed) {
    CipherCtx c;
    if (!c.ok()) throw KeyProtectorError(Kind::Unavailable, "AES-256-GCM unavailable");
    if (sealed.size() < kNonceLen + kTagLen) throw KeyProtectorError(Kind::Rejected, "blob too short");
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
    const std::size_t n = sealed.size() - kNonceLen - kTagLen;
    const auto* ct = nonce + kNonceLen;
    std::string out(n, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int len = 0;
    bool ok = EVP_DecryptInit_ex2(c.ctx, c.cipher, key.data(), nonce, nullptr) == 1 &&
              EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                static_cast<int>(aad.size())) == 1 &&
              EVP_DecryptUpdate(c.ctx, o, &len, ct, static_cast<int>(n)) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen),
                                  const_cast<unsigned char*>(ct + n)) == 1 &&
              EVP_DecryptFinal_ex(c.ctx, o + len, &len) == 1;
    SecretBytes plain(std::move(out));
    if (!ok) throw KeyProtectorError(Kind::Rejected, "blob does not unwrap for this user and machine");
    return plain;
}

}  // namespace

void Identity::set_machine_id_files_for_tests(std::vector<fs::path> files) {
    std::lock_guard lk(g_machine_files_mu);
    g_machine_files_for_tests = std::move(files);
}

Identity Identity::current() {
    Identity id;
    fs::path data_home;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && fs::path(x).is_absolute()) {
        data_home = x;
    } else {
        std::string home;
        if (const char* h = std::getenv("HOME"); h && *h) home = h;
        if (home.empty()) {
            if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
        }
        if (home.empty()) throw KeyProtectorError(Kind::Unavailable, "no home folder");
        data_home = fs::path(home) / ".local" / "share";
    }
    id.secret_dir = data_home / version::APP_NAME.toStdString();
    for (const fs::path& p : machine_id_files()) {
        id.machine_id = first_line_of(p);
        if (!id.machine_id.empty()) break;
    }
    if (id.machine_id.empty()) id.machine_id = own_machine_id(id.secret_dir);
    id.uid = static_cast<std::uint64_t>(::getuid());
    return id;
}

UserKeyProtector::UserKeyProtector() = default;
UserKeyProtector::UserKeyProtector(Identity identity) : fixed_(true), identity_(std::move(identity)) {}

Identity UserKeyProtector::identity() const { return fixed_ ? identity_ : Identity::current(); }

std::string UserKeyProtector::protect(std::string_view data, std::string_view description) {
    Identity id;
    try {
        id = identity();
    } catch (const KeyProtectorError& e) {
        throw KeyProtectorError(Kind::Failed, e.what());
    }
    if (description.size() > 255) throw KeyProtectorError(Kind::Failed, "description too long");
    bool missing = false;
    bool damaged = false;
    SecretBytes secret;
    try {
        secret = read_secret(secret_path(id), &missing, &damaged);
        if (damaged) {
            move_damaged_secret_aside(secret_path(id));
            secret = read_secret(secret_path(id), &missing);
        }
        if (missing) {
            create_secret_if_missing(id);
            secret = read_secret(secret_path(id), &missing);
            if (missing) throw KeyProtectorError(Kind::Failed, "user secret vanished");
        }
        // Nothing is wrapped with a secret a power cut may take back (its
        // placement's naming may have failed, here or in another run).
        make_private_dir(id.secret_dir);
        try {
            file_ops::name_durably(secret_path(id));
        } catch (const std::exception& e) {
            throw KeyProtectorError(Kind::Failed, std::string("user secret not kept: ") + e.what());
        }
    } catch (const KeyProtectorError& e) {
        throw KeyProtectorError(Kind::Failed, e.what());
    }
    SecretBytes wrap = derive_wrap_key(secret, id);
    std::string header(kMagic);
    header.push_back(static_cast<char>(description.size()));
    header.append(description);
    return header + gcm_seal(wrap, header, data);
}

SecretBytes UserKeyProtector::unprotect(std::string_view blob) {
    if (blob.size() < kMagic.size() + 1 || blob.substr(0, kMagic.size()) != kMagic)
        throw KeyProtectorError(Kind::Rejected, "not a protected blob");
    const std::size_t desc_len = static_cast<unsigned char>(blob[kMagic.size()]);
    const std::size_t header_len = kMagic.size() + 1 + desc_len;
    if (blob.size() < header_len + kNonceLen + kTagLen) throw KeyProtectorError(Kind::Rejected, "blob too short");
    const Identity id = identity();
    bool missing = false;
    bool damaged = false;
    SecretBytes secret = read_secret(secret_path(id), &missing, &damaged);
    if (damaged) {
        // Nothing it wrapped can be opened any more.
        move_damaged_secret_aside(secret_path(id));
        throw KeyProtectorError(Kind::Rejected, "user secret was damaged: the blob cannot be unwrapped");
    }
    if (missing) throw KeyProtectorError(Kind::Rejected, "no user secret: the blob belongs to another user or machine");
    SecretBytes wrap = derive_wrap_key(secret, id);
    return gcm_open(wrap, blob.substr(0, header_len), blob.substr(header_len));
}

#endif  // !_WIN32

std::shared_ptr<KeyProtector> default_protector() {
#ifdef _WIN32
    static std::shared_ptr<KeyProtector> p = std::make_shared<DpapiKeyProtector>();
#else
    static std::shared_ptr<KeyProtector> p = std::make_shared<UserKeyProtector>();
#endif
    return p;
}

}  // namespace key_protector
