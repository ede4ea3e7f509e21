// Wrapping of small secrets (the store's data keys) so that only the same OS
// user on the same machine can unwrap them. On Windows this is DPAPI; the
// Linux implementation binds the wrap to a per-user secret file, the machine
// id and the uid, and authenticates every blob.
#pragma once

#include "platform/call_stack.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#include <string_view>

namespace key_protector {

// Bytes that are wiped when they go away. Move-only so that no stray copy of a
// key is left behind in freed memory.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::string bytes) : bytes_(std::move(bytes)) {}
    SecretBytes(const char* data, std::size_t size) : bytes_(data, size) {}
    ~SecretBytes() { wipe(); }
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    std::string_view view() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(bytes_.data()); }
    void wipe();

private:
    std::string bytes_;
};

class KeyProtectorError : public std::runtime_error, public call_stack::Traced {
public:
    enum class Kind {
        // The wrap cannot be checked right now (the user secret cannot be read,
        // no machine id): the blob itself may be fine.
        Unavailable,
        // The blob does not unwrap for this user and machine, or is damaged.
        Rejected,
        // Wrapping failed.
        Failed,
    };
    KeyProtectorError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class KeyProtector {
public:
    virtual ~KeyProtector() = default;
    // Wraps `data`; `description` is kept in the blob (authenticated, not secret).
    virtual std::string protect(std::string_view data, std::string_view description) = 0;
    virtual SecretBytes unprotect(std::string_view blob) = 0;
};

// Who and where: the folder of the per-user secret, the machine id and the uid.
struct Identity {
    std::filesystem::path secret_dir;
    std::string machine_id;
    std::uint64_t uid = 0;

    // The running user: XDG_DATA_HOME (else ~/.local/share) + the program's
    // folder, /etc/machine-id (else the D-Bus one), getuid(). A system
    // without a machine id (minimal containers) gets one made once and kept
    // beside the secret, so its stores stay readable across restarts.
    // Throws KeyProtectorError when no home exists or that id cannot be made.
    static Identity current();

    static constexpr const char* kMachineIdFileName = "machine.id";
    // Test seam: where the system's machine id is looked for (empty restores
    // the system's files).
    static void set_machine_id_files_for_tests(std::vector<std::filesystem::path> files);
};

// Linux implementation. The secret (32 random bytes) is created on the first
// wrap, mode 0600 in a 0700 folder; losing it makes every blob it wrapped
// unreadable, as losing the Windows profile would. A secret of the wrong
// length (damaged) is renamed aside ("<name>.damaged-<UTC time>") and the next
// wrap makes a new one; a secret that cannot be read for another reason
// (access denied, I/O error) is left as it is and the call fails.
class UserKeyProtector final : public KeyProtector {
public:
    // Uses Identity::current(), looked up at each call.
    UserKeyProtector();
    explicit UserKeyProtector(Identity identity);

    std::string protect(std::string_view data, std::string_view description) override;
    SecretBytes unprotect(std::string_view blob) override;

    static constexpr const char* kSecretFileName = "user_key.secret";

private:
    Identity identity() const;
    bool fixed_ = false;
    Identity identity_;
};

#ifdef _WIN32
// Windows: DPAPI for the current user (CryptProtectData with the
// description, no extra entropy, no prompt, flags 0).
class DpapiKeyProtector final : public KeyProtector {
public:
    std::string protect(std::string_view data, std::string_view description) override;
    SecretBytes unprotect(std::string_view blob) override;
};
#endif

// The process-wide protector for the running user (DPAPI on Windows, a
// UserKeyProtector elsewhere).
std::shared_ptr<KeyProtector> default_protector();

}  // namespace key_protector
