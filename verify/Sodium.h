#pragma once

#include <stdexcept>
#include <string>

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

// Standard base64 (with padding) of `bytes`, and back; decoding accepts nothing but one canonical
// encoding and throws EVerifyError naming `what` otherwise.
std::string Base64(const std::string& bytes);
std::string FromBase64(const std::string& text, const std::string& what);

}  // namespace verify
