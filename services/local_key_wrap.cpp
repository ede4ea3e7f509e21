// The data key's wrapping through the platform's key protector, apart from
// the cipher so that it builds without OpenSSL (the Windows test build runs
// it on DPAPI under wine).
#include "services/local_crypto.h"

#include <mutex>

namespace local_crypto {
namespace {

using Reason = LocalCryptoError::Reason;

constexpr const char* kDescription = "BrindleLocalKey";

std::mutex g_protector_mu;
std::shared_ptr<key_protector::KeyProtector> g_protector;

std::shared_ptr<key_protector::KeyProtector> protector() {
    std::lock_guard lk(g_protector_mu);
    return g_protector ? g_protector : key_protector::default_protector();
}

}  // namespace

void set_key_protector_for_tests(std::shared_ptr<key_protector::KeyProtector> p) {
    std::lock_guard lk(g_protector_mu);
    g_protector = std::move(p);
}

std::string _dpapi_protect(std::string_view data) {
    try {
        return protector()->protect(data, kDescription);
    } catch (const key_protector::KeyProtectorError&) {
        throw LocalCryptoError(kMsgProtectFailed, std::current_exception());
    }
}

SecretBytes _dpapi_unprotect(std::string_view blob) {
    try {
        return protector()->unprotect(blob);
    } catch (const key_protector::KeyProtectorError& e) {
        // A wrap that cannot be checked right now says nothing about the file.
        const Reason r = e.kind() == key_protector::KeyProtectorError::Kind::Unavailable ? Reason::other
                                                                                          : Reason::key_unreadable;
        throw LocalCryptoError(kMsgUnprotectFailed, std::current_exception(), r);
    }
}

}  // namespace local_crypto
