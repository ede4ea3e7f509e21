#include "platform/machine_code.h"

#include "platform/key_protector.h"

#include <openssl/evp.h>

#include <array>
#include <string>

namespace machine_code {

QString hash_machine_id(std::string_view machine_id) {
    if (machine_id.empty()) return {};
    std::string input(kHashLabel);
    input.push_back('\0');
    input.append(machine_id);
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    if (EVP_Digest(input.data(), input.size(), md.data(), &len, EVP_sha256(), nullptr) != 1) return {};
    static const char* hex = "0123456789abcdef";
    QString out;
    out.reserve(int(len) * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out.append(QChar(hex[md[i] >> 4]));
        out.append(QChar(hex[md[i] & 0xf]));
    }
    return out;
}

QString current() {
    try {
        return hash_machine_id(key_protector::Identity::current().machine_id);
    } catch (...) {
        // No home and no system id: the requests then go without one.
        return {};
    }
}

}  // namespace machine_code
