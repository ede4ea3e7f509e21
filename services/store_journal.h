// The records file of a local store: what the outbox must have on disk
// between two seals of the whole store (an entry queued, claimed, marked,
// settled), each change one small record sealed on its own with the store's
// key and appended beside the sealed file. Making one queued write durable
// then costs that write's record, not the store's size. A whole seal makes
// the records before it redundant; at open the newer ones are applied over
// the image, in order. Stateless; the store holds the file and its lock.
//
// On disk, per record: "TJR1", the sealed blob's length (4 bytes, little
// endian), the sealed blob (local_crypto's format) of the record's JSON text.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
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
    std::vector<Json> records;         // whole and authentic, in file order
    std::vector<std::string> dropped;  // what was left out, one plain line each
    std::uint64_t whole_end = 0;       // the bytes up to the end of the last whole frame
    bool damaged_inside = false;       // a whole frame failed its check (not only a torn tail)
};

// The records of a file's bytes. A frame whose header is not whole or names
// more bytes than follow ends the file (a torn last write); a whole frame
// that does not open under the key, or is no record, is dropped and the
// next one read.
Parsed parse(std::string_view key, std::string_view bytes);

}  // namespace store_journal
