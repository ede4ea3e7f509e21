// DPAPI, the Windows protector of the store's data keys.
#include "platform/key_protector.h"

#ifdef _WIN32

#include <windows.h>
// windows.h first: dpapi.h needs its types.
#include <dpapi.h>

#include <limits>

namespace key_protector {
namespace {

using Kind = KeyProtectorError::Kind;

// Asks for the length first, then converts into a string of exactly that size. The length is
// passed explicitly, so n counts no terminator. A failed conversion gives an empty string, not an
// error.
std::wstring wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// The output of DPAPI, released with LocalFree however the copy goes.
struct OutBlob {
    DATA_BLOB blob{0, nullptr};
    // Set by unprotect, whose output is the plaintext; protect leaves it false because its output
    // is already encrypted.
    bool wipe = false;
    ~OutBlob() {
        if (!blob.pbData) return;
        if (wipe) SecureZeroMemory(blob.pbData, blob.cbData);
        LocalFree(blob.pbData);
    }
};

// Borrows the buffer of `copy`: the string must outlive the DATA_BLOB and must not be resized
// while it is in use.
DATA_BLOB in_blob(std::string& copy) {
    DATA_BLOB in;
    in.cbData = static_cast<DWORD>(copy.size());
    in.pbData = reinterpret_cast<BYTE*>(copy.data());
    return in;
}

}  // namespace

std::string DpapiKeyProtector::protect(std::string_view data, std::string_view description) {
    // cbData is a 32-bit DWORD, so the cast in in_blob would silently cut a longer size.
    if (data.size() > std::numeric_limits<DWORD>::max()) throw KeyProtectorError(Kind::Failed, "data too long");
    // DPAPI takes a writable buffer: a copy, wiped once the call is over.
    std::string plain(data);
    DATA_BLOB in = in_blob(plain);
    const std::wstring descr = wide(description);
    OutBlob out;
    const BOOL ok = CryptProtectData(&in, descr.c_str(), nullptr, nullptr, nullptr, 0, &out.blob);
    // Done before the result is checked, so the failure path wipes this copy too.
    SecureZeroMemory(plain.data(), plain.capacity());
    if (!ok) throw KeyProtectorError(Kind::Failed, "CryptProtectData failed: " + std::to_string(GetLastError()));
    return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

SecretBytes DpapiKeyProtector::unprotect(std::string_view blob) {
    if (blob.size() > std::numeric_limits<DWORD>::max()) throw KeyProtectorError(Kind::Rejected, "blob too long");
    std::string copy(blob);
    DATA_BLOB in = in_blob(copy);
    OutBlob out;
    // The returned SecretBytes is built before `out` is destroyed, so DPAPI's buffer is zeroed and
    // freed only after the copy.
    out.wipe = true;
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out.blob))
        throw KeyProtectorError(Kind::Rejected, "CryptUnprotectData failed: " + std::to_string(GetLastError()));
    return SecretBytes(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

}  // namespace key_protector

#endif  // _WIN32
