#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace verify {

// A file that cannot be read as the format it claims, or that fails its check. The message says
// which check failed, in words for a log line.
class EVerifyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Initialises libsodium once per process; any thread may call it. Throws EVerifyError when the
// library cannot start (no random source).
void EnsureSodium();

// Overwrites the bytes with zeros in a way the compiler cannot leave out: for passwords and keys
// before their memory goes back.
void Wipe(std::string& secret);

// Clears a secret text when the scope ends, however it ends.
struct TWiped {
    std::string Text;
    TWiped() = default;
    explicit TWiped(std::string text) : Text(std::move(text)) {}
    TWiped(const TWiped&) = delete;
    TWiped& operator=(const TWiped&) = delete;
    ~TWiped() { Wipe(Text); }
};

// Standard base64 (with padding) of `bytes`, and back; decoding accepts nothing but one canonical
// encoding and throws EVerifyError naming `what` otherwise.
std::string Base64(const std::string& bytes);
std::string FromBase64(const std::string& text, const std::string& what);

}  // namespace verify
