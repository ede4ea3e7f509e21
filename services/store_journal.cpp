/*
 * Packs records into sealed frames and reads them back out of a file's bytes, which the caller
 * reads and writes. parse walks the bytes with record_at, which accepts a frame only when it fits,
 * opens under the key and holds a JSON object; where none does, it searches for the next place
 * that has one and reports the gap.
 */
#include "services/store_journal.h"

#include "services/local_crypto.h"

#include <optional>

namespace store_journal {

namespace fs = std::filesystem;

fs::path path_for(const fs::path& sealed) { return fs::path(sealed.string() + ".journal"); }

std::string frame(std::string_view key, const Json& record) {
    const std::string blob = local_crypto::encrypt_blob(key, record.dump());
    const auto n = static_cast<std::uint32_t>(blob.size());
    std::string out;
    out.reserve(kHeaderLen + blob.size());
    out.append(kFrameMagic);
    // Byte by byte, so the order does not depend on the machine: a blob of 300 bytes (0x012C)
    // gives 2C 01 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    out.append(blob);
    return out;
}

namespace {

// Needs kHeaderLen bytes from `at` on; record_at checks that first.
std::uint32_t length_at(std::string_view bytes, std::size_t at) {
    std::uint32_t n = 0;
    // Where char is signed, a byte such as 0xAC would without the unsigned step set all the higher
    // bits.
    for (int i = 0; i < 4; ++i)
        n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 4 + i])) << (8 * i);
    return n;
}

// The record of a whole frame at `at`, if one starts there and opens.
std::optional<Json> record_at(std::string_view key, std::string_view bytes, std::size_t at, std::size_t& len) {
    const std::size_t left = bytes.size() - at;
    if (left < kHeaderLen || bytes.substr(at, kFrameMagic.size()) != kFrameMagic) return std::nullopt;
    const std::uint32_t n = length_at(bytes, at);
    // The subtraction cannot wrap, as `left` is at least kHeaderLen by now.
    if (n > kMaxRecordLen || n > left - kHeaderLen) return std::nullopt;
    try {
        const auto text = local_crypto::decrypt_blob(key, bytes.substr(at + kHeaderLen, n));
        Json record = Json::parse(text.view());
        if (!record.is_object()) return std::nullopt;
        len = kHeaderLen + n;
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

Parsed parse(std::string_view key, std::string_view bytes) {
    Parsed out;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t len = 0;
        if (auto record = record_at(key, bytes, at, len)) {
            out.records.push_back(std::move(*record));
            out.frames.emplace_back(at, len);
            at += len;
            continue;
        }
        // No whole record here: on to the next magic that starts one.
        const std::size_t bad = at;
        // One past the bad start, so the search always advances. A chance "TJR1" inside a blob is
        // passed over unless a record opens there.
        std::size_t next = bytes.find(kFrameMagic, at + 1);
        while (next != std::string_view::npos && !record_at(key, bytes, next, len))
            next = bytes.find(kFrameMagic, next + 1);
        const std::size_t end = next == std::string_view::npos ? bytes.size() : next;
        ++out.damaged_parts;
        // Set anew for each stretch; one that reaches the end also ends the loop. A good frame of
        // 100 bytes and 30 stray ones give "torn end of 30 bytes at offset 100".
        out.torn_end = next == std::string_view::npos;
        out.dropped.push_back(std::string(out.torn_end ? "torn end" : "damaged stretch") + " of " +
                              std::to_string(end - bad) + " bytes at offset " + std::to_string(bad));
        at = end;
    }
    return out;
}

}  // namespace store_journal
