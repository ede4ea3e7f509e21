// The records file of a local store: what the outbox must have on disk
// between two seals of the whole store (an entry queued, claimed, marked,
// settled), each change one small record sealed on its own with the store's
// key and appended beside the sealed file. Making one queued write durable
// then costs that write's record, not the store's size. A whole seal makes
// the records before it redundant; at open the newer ones are applied over
// the image, in order. Stateless: store_records holds the file and says
// what it promises.
//
// On disk, per record: "TJR1", the sealed blob's length (4 bytes, little
// endian), the sealed blob (local_crypto's format) of the record's JSON text.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace store_journal {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kFrameMagic = "TJR1";
inline constexpr std::size_t kHeaderLen = 8;
// Far above any record; a length beyond it is damage, not a record.
inline constexpr std::uint32_t kMaxRecordLen = 64u << 20;

// "<sealed file>.journal".
std::filesystem::path path_for(const std::filesystem::path& sealed);

// One record as it goes on disk.
std::string frame(std::string_view key, const Json& record);

struct Parsed {
    std::vector<Json> records;  // whole and authentic, in file order
    // Where each of them lies in the bytes (offset, length of the frame).
    std::vector<std::pair<std::size_t, std::size_t>> frames;
    // Stretches of bytes that held no whole record: damage inside, or a torn end.
    int damaged_parts = 0;
    bool torn_end = false;          // the last stretch ran to the end of the bytes
    std::vector<std::string> dropped;  // what was left out, one technical line each (for the log)
};

// The records of a file's bytes. Every frame is sealed on its own, so a
// damaged stretch (a bad magic, an impossible length, a blob that does not
// open under the key or holds no record) is skipped by looking for the next
// magic that starts a frame which opens: every whole record after damage is
// still read.
Parsed parse(std::string_view key, std::string_view bytes);

}  // namespace store_journal
