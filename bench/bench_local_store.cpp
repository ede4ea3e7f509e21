// Flush and open of large store images, next to the raw AES-256-GCM speed of
// this machine measured in the same run on a buffer of the same size.
//   bench_local_store [sizes in MB...]   (default: 1 20 100)
#include "app/atomic_file.h"
#include "platform/key_protector.h"
#include "services/local_crypto.h"
#include "services/local_store.h"
#include "tests/support/test_paths.h"

#include <QCoreApplication>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_of(const std::function<void()>& fn) {
    const auto t0 = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median_of(int runs, const std::function<void()>& fn) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) t.push_back(seconds_of(fn));
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Plain EVP AES-256-GCM over `in` (no allocation inside the timing).
double raw_gcm_seconds(const std::string& in, std::string& out, bool decrypt) {
    unsigned char key[32], iv[12], tag[16] = {};
    RAND_bytes(key, sizeof key);
    RAND_bytes(iv, sizeof iv);
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const double s = median_of(3, [&] {
        int len = 0;
        auto* o = reinterpret_cast<unsigned char*>(out.data());
        const auto* i = reinterpret_cast<const unsigned char*>(in.data());
        if (decrypt) {
            EVP_DecryptInit_ex2(ctx, c, key, iv, nullptr);
            EVP_DecryptUpdate(ctx, o, &len, i, static_cast<int>(in.size()));
        } else {
            EVP_EncryptInit_ex2(ctx, c, key, iv, nullptr);
            EVP_EncryptUpdate(ctx, o, &len, i, static_cast<int>(in.size()));
            EVP_EncryptFinal_ex(ctx, o + len, &len);
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
        }
    });
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
    return s;
}

std::string filler(std::size_t n) {
    std::string s(n, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(n));
    static const char hex[] = "0123456789abcdef";
    for (auto& ch : s) ch = hex[static_cast<unsigned char>(ch) & 15];
    return s;
}

double ms(double s) { return s * 1000.0; }
double mb_per_s(std::size_t bytes, double s) { return s > 0 ? bytes / 1e6 / s : 0; }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1, 20, 100};

    testsupport::ScopedAppDir dir;
    local_crypto::set_key_protector_for_tests(std::make_shared<key_protector::UserKeyProtector>(
        key_protector::Identity{dir.path() / "secret", "bench-machine", 1}));

    std::printf("%8s %10s | %9s %9s %9s %9s | %9s %9s | %7s %7s | %9s %9s\n", "size_MB", "image_MB", "flush_ms",
                "seal_ms", "write_ms", "rawgcm_ms", "open_ms", "rawdec_ms", "f/gcm", "f/(s+w)", "flush_MB/s",
                "gcm_MB/s");
    for (int mb : sizes) {
        const QString scope = QStringLiteral("bench_%1").arg(mb);
        local_store::open_store(scope);
        const std::string chunk = filler(1 << 20);
        for (int i = 0; i < mb; ++i) local_store::put_cache_blob("bets_list:" + std::to_string(i), chunk);
        local_store::flush_store();

        // The image as the flush sees it.
        sqlite3_int64 size = 0;
        unsigned char* img = sqlite3_serialize(local_store::_require_conn(), "main", &size, 0);
        const std::string image(reinterpret_cast<const char*>(img), static_cast<std::size_t>(size));
        sqlite3_free(img);

        const double flush = median_of(3, [] {
            local_store::meta_set("bench", "x");  // dirty: the flush must seal and write
            local_store::flush_store();
        });
        std::string sealed;
        const double seal = median_of(3, [&] { sealed = local_crypto::encrypt_blob(std::string(32, 'k'), image); });
        const fs::path side = dir.path() / "local_data" / "bench_write.bin";
        const double write = median_of(3, [&] { atomic_file::write_file_atomic(side, sealed); });
        std::string out(image.size() + 16, '\0');
        const double raw = raw_gcm_seconds(image, out, false);
        const double rawdec = raw_gcm_seconds(image, out, true);
        fs::remove(side);

        const double open = median_of(3, [&] {
            local_store::close_store();
            local_store::open_store(scope);
        });
        std::printf("%8d %10.1f | %9.1f %9.1f %9.1f %9.1f | %9.1f %9.1f | %7.1f %7.2f | %9.0f %9.0f\n", mb,
                    image.size() / 1e6, ms(flush), ms(seal), ms(write), ms(raw), ms(open), ms(rawdec), flush / raw,
                    flush / (seal + write), mb_per_s(image.size(), flush), mb_per_s(image.size(), raw));
        std::fflush(stdout);
        local_store::close_store();
        local_store::wipe_store(scope);
    }
    std::printf("flush = serialise + seal + write tmp + fsync + rename + fsync folder (median of 3).\n"
                "seal = encrypt_blob alone; write = durable write alone; rawgcm = EVP AES-256-GCM encrypt alone.\n"
                "open = close + open (unwrap key, read, decrypt, deserialise, schema check).\n");
    return 0;
}
