/*
 * Finds this machine's id and turns an id into a hex SHA-256 digest, with one implementation for
 * Windows and one for other systems. Both hash the same byte sequence, so equal ids give equal
 * digests on either. On Windows a failed lookup gives an empty string; elsewhere it can throw
 * KeyProtectorError.
 */
#include "platform/machine_id.h"

#ifdef _WIN32
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <vector>
#else
#include "platform/key_protector.h"

#include <openssl/evp.h>
#endif

#include <array>

namespace machine_code {
namespace {

// High nibble first: the byte 0x3a becomes "3a", and a 32-byte digest becomes 64 characters.
std::string hex(const unsigned char* md, std::size_t len) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (std::size_t i = 0; i < len; ++i) {
        out.push_back(digits[md[i] >> 4]);
        out.push_back(digits[md[i] & 0xf]);
    }
    return out;
}

}  // namespace

#ifdef _WIN32

// The system's own SHA-256 (CNG): the Windows branch needs no OpenSSL.
std::string hashed_id(std::string_view machine_id) {
    // Without this, every machine lacking an id would share the hash of the bare label.
    if (machine_id.empty()) return {};
    std::string input(kHashLabel);
    input.push_back('\0');
    input.append(machine_id);
    std::array<unsigned char, 32> md{};
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return {};
    BCRYPT_HASH_HANDLE h = nullptr;
    // After a failure the later steps are skipped, but the cleanup still runs; h stays null if no
    // hash was created.
    bool ok = BCRYPT_SUCCESS(BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0));
    ok = ok && BCRYPT_SUCCESS(BCryptHashData(h, reinterpret_cast<PUCHAR>(input.data()), ULONG(input.size()), 0));
    ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(h, md.data(), ULONG(md.size()), 0));
    if (h) BCryptDestroyHash(h);
    BCryptCloseAlgorithmProvider(alg, 0);
    return ok ? hex(md.data(), md.size()) : std::string();
}

std::string system_machine_id() {
    // The 64-bit view: a 32-bit process would otherwise read a redirected key.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                      &key) != ERROR_SUCCESS)
        return {};
    DWORD type = 0, size = 0;
    std::wstring value;
    if (RegQueryValueExW(key, L"MachineGuid", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
        size >= sizeof(wchar_t)) {
        // A registry string may be stored without its terminator, so one zeroed element is added:
        // 74 bytes give 38 elements. The assign below stops at the first NUL.
        std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, L'\0');
        if (RegQueryValueExW(key, L"MachineGuid", nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) ==
            ERROR_SUCCESS)
            value.assign(buf.data());
    }
    RegCloseKey(key);
    if (value.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, value.data(), int(value.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, value.data(), int(value.size()), out.data(), n, nullptr, nullptr);
    return out;
}

#else

std::string hashed_id(std::string_view machine_id) {
    if (machine_id.empty()) return {};
    std::string input(kHashLabel);
    input.push_back('\0');
    input.append(machine_id);
    // Sized for the largest digest; len tells how many bytes were written, and only those are
    // converted.
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    if (EVP_Digest(input.data(), input.size(), md.data(), &len, EVP_sha256(), nullptr) != 1) return {};
    return hex(md.data(), len);
}

// May create and keep an id file when the system has none.
std::string system_machine_id() { return key_protector::Identity::current().machine_id; }

#endif

}  // namespace machine_code
