#include "services/store_journal.h"

#include "services/local_crypto.h"

namespace store_journal {

namespace fs = std::filesystem;

fs::path path_for(const fs::path& sealed) { return fs::path(sealed.string() + ".journal"); }

std::string frame(std::string_view key, const Json& record) {
    const std::string blob = local_crypto::encrypt_blob(key, record.dump());
    const auto n = static_cast<std::uint32_t>(blob.size());
    std::string out;
    out.reserve(kHeaderLen + blob.size());
    out.append(kFrameMagic);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    out.append(blob);
    return out;
}

Parsed parse(std::string_view key, std::string_view bytes) {
    Parsed out;
    std::size_t at = 0;
    int number = 0;
    while (at < bytes.size()) {
        ++number;
        const std::size_t left = bytes.size() - at;
        if (left < kHeaderLen || bytes.substr(at, kFrameMagic.size()) != kFrameMagic) {
            out.dropped.push_back("第 " + std::to_string(number) + " 条记录不完整（" + std::to_string(left) +
                                  " 字节），已丢弃");
            break;
        }
        std::uint32_t n = 0;
        for (int i = 0; i < 4; ++i)
            n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 4 + i])) << (8 * i);
        if (n > kMaxRecordLen || n > left - kHeaderLen) {
            out.dropped.push_back("第 " + std::to_string(number) + " 条记录不完整（" + std::to_string(left) +
                                  " 字节），已丢弃");
            break;
        }
        const std::string_view blob = bytes.substr(at + kHeaderLen, n);
        at += kHeaderLen + n;
        out.whole_end = at;
        try {
            const auto text = local_crypto::decrypt_blob(key, blob);
            Json record = Json::parse(text.view());
            if (!record.is_object()) throw std::runtime_error("not a record");
            out.records.push_back(std::move(record));
        } catch (const std::exception&) {
            out.damaged_inside = true;
            out.dropped.push_back("第 " + std::to_string(number) + " 条记录校验失败，已丢弃");
        }
    }
    return out;
}

}  // namespace store_journal
