#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace verify {

// A SHA-256 digest as bytes: compared as it is, turned into hex only to be shown or written.
using TSha256Digest = std::array<unsigned char, 32>;

// SHA-256 of bytes that arrive piece by piece.
class TSha256 final {
public:
    TSha256();  // throws std::bad_alloc when no hashing context can be had
    ~TSha256();
    TSha256(const TSha256&) = delete;
    TSha256& operator=(const TSha256&) = delete;
    void Update(const char* data, std::size_t size);
    // The digest as 64 lowercase hex digits, as sha256sum prints it. Once only.
    std::string FinalHex();
    TSha256Digest Final();  // once only, instead of FinalHex

private:
    // The hashing library's state: libcrypto's on Linux, the system's (CNG) on Windows.
    struct TContext;
    std::unique_ptr<TContext> context_;
};

std::string Sha256Hex(std::string_view bytes);

// True for 64 lowercase hex digits.
bool IsSha256Hex(std::string_view text);

// The digest that 64 lowercase hex digits spell; none for any other text.
std::optional<TSha256Digest> ParseSha256Hex(std::string_view text);
// 64 lowercase hex digits, as sha256sum prints them.
std::string Sha256DigestHex(const TSha256Digest& digest);

}  // namespace verify
