/*
 * Answers "GET tutorials.php" from state that the test sets, and builds real PNG files byte by
 * byte for the pictures. The setters and the request handler share the rows, the refusal and the
 * two queues under mu_; the handler picks a reply and a delay there and returns both in one Reply.
 * A picture goes from png_bytes() through zlib_stored() and chunk(), then is registered as a fixed
 * reply.
 */
#include "tests/support/fake_tutorials_model.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace testdouble {
namespace {

// Big-endian, as PNG lengths, sizes and checksums need it: 258 goes out as 00 00 01 02.
void put32(std::string& out, std::uint32_t v) {
    for (int shift : {24, 16, 8, 0}) out.push_back(char((v >> shift) & 0xff));
}

// The CRC-32 that PNG uses, one table lookup per byte; the table is built once, at the first call.
std::uint32_t crc32_of(const std::string& s) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) c = table[(c ^ b) & 0xff] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// A zlib stream of stored (uncompressed) blocks.
std::string zlib_stored(const std::string& raw) {
    std::string z("\x78\x01", 2);
    std::size_t off = 0;
    // A do loop, so that empty input still yields one block marked as last, without which the
    // stream would have no end.
    do {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - off);
        const bool last = off + n == raw.size();
        z.push_back(char(last ? 1 : 0));
        // The length is 16 bits, low byte first, followed by its complement: 5 gives 05 00 fa ff.
        z.push_back(char(n & 0xff));
        z.push_back(char(n >> 8));
        z.push_back(char(~n & 0xff));
        z.push_back(char((~n >> 8) & 0xff));
        z.append(raw, off, n);
        off += n;
    } while (off < raw.size());
    // Adler-32 of the raw bytes, not of the blocks: "a" gives a = 98 and b = 98, stored as 00 62
    // 00 62.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);
    return z;
}

void chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, std::uint32_t(data.size()));
    // The checksum covers the type and the data, but not the length.
    const std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, crc32_of(body));
}

}  // namespace

// Written by hand so that the double needs no Qt: a grey RGB picture.
std::string png_bytes(int width, int height) {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put32(ihdr, std::uint32_t(width));
    put32(ihdr, std::uint32_t(height));
    // The explicit length keeps the zero bytes, at which a plain literal would end.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    chunk(out, "IHDR", ihdr);
    std::string raw;
    raw.reserve(std::size_t(height) * (std::size_t(width) * 3 + 1));
    for (int y = 0; y < height; ++y) {
        // Each row starts with filter type 0 (none), hence the + 1 in the reserve: 2 × 2 pixels
        // make 14 bytes.
        raw.push_back('\0');
        for (int x = 0; x < width; ++x) {
            raw.push_back(char(0x60 + (x * 97 / std::max(1, width))));
            raw.push_back(char(0x80));
            raw.push_back(char(0x40 + (y * 97 / std::max(1, height))));
        }
    }
    chunk(out, "IDAT", zlib_stored(raw));
    chunk(out, "IEND", "");
    return out;
}

FakeTutorialsModel::FakeTutorialsModel(FakeServer& server) : server_(server) {
    gate_.on(server_, "GET", "tutorials.php", [this](const RecordedRequest&) {
        std::unique_lock lk(mu_);
        std::optional<std::chrono::milliseconds> delay;
        if (!delays_.empty()) {
            delay = delays_.front();
            delays_.pop_front();
        }
        Reply r;
        if (!scripted_.empty()) {
            r = scripted_.front();
            scripted_.pop_front();
        } else if (refusal_ == Refusal::ByCode) {
            r = Reply::fail("教程功能已关闭", "FEATURE_DISABLED", 403);
        } else if (refusal_ == Refusal::ByText) {
            r = Reply::fail("新手教程未开启");
        } else {
            r = Reply::ok(Json{{"tutorials", rows_}});
        }
        // The delay travels in the reply instead of being slept here, where mu_ is held; without
        // one, a scripted reply keeps its own.
        if (delay) r.delay_before_headers = *delay;
        return r;
    });
}

void FakeTutorialsModel::set_tutorials(Json rows) {
    std::lock_guard lk(mu_);
    rows_ = std::move(rows);
}

void FakeTutorialsModel::set_refusal(Refusal r) {
    std::lock_guard lk(mu_);
    refusal_ = r;
}

void FakeTutorialsModel::script_next(Reply reply) {
    std::lock_guard lk(mu_);
    scripted_.push_back(std::move(reply));
}

void FakeTutorialsModel::delay_next(std::chrono::milliseconds d) {
    std::lock_guard lk(mu_);
    delays_.push_back(d);
}

void FakeTutorialsModel::add_picture(const std::string& name, int width, int height) {
    const std::string bytes = png_bytes(width, height);
    server_.reply("GET", picture_path(name), Reply::raw(200, bytes, "image/png"));
}

void FakeTutorialsModel::add_picture_status(const std::string& name, int status, std::chrono::milliseconds delay) {
    Reply r = Reply::raw(status, status == 200 ? "not a picture" : "missing", "text/plain");
    r.delay_before_headers = delay;
    server_.reply("GET", picture_path(name), r);
}

std::size_t FakeTutorialsModel::list_requests() const { return server_.request_count("tutorials.php"); }

std::size_t FakeTutorialsModel::picture_requests(const std::string& name) const {
    return server_.request_count(picture_path(name));
}

}  // namespace testdouble
