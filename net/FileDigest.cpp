#include "net/FileDigest.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "core/Utf8Path.h"

namespace net {
namespace {

constexpr std::size_t kReadSize = std::size_t{1} << 20;

// Reads up to `length` bytes (all when negative) into `hash`; false on a read failure, a stop or,
// with a length, a file that ends before it. Returns the bytes read in `read`.
bool HashStream(std::ifstream& in, std::int64_t length, verify::TSha256& hash,
                const std::function<bool()>& stopped, std::int64_t& read) {
    std::vector<char> buffer(kReadSize);
    read = 0;
    for (std::int64_t left = length; length < 0 || left > 0;) {
        if (stopped && stopped()) return false;
        const auto want =
            length < 0 ? kReadSize : static_cast<std::size_t>(std::min<std::int64_t>(left, kReadSize));
        in.read(buffer.data(), static_cast<std::streamsize>(want));
        const auto got = static_cast<std::size_t>(in.gcount());
        hash.Update(buffer.data(), got);
        left -= static_cast<std::int64_t>(got);
        read += static_cast<std::int64_t>(got);
        if (got < want) return length < 0 && in.eof() && !in.bad();
    }
    return true;
}

}  // namespace

bool HashFileStart(const std::string& path, std::int64_t length, verify::TSha256& hash) {
    try {
        std::ifstream in(Utf8Path(path), std::ios::binary);
        std::int64_t read = 0;
        return in && HashStream(in, length, hash, {}, read);
    } catch (const std::exception&) {
        return false;  // a name the file system cannot take, or no memory
    }
}

std::optional<TFileDigest> FileSha256(const std::string& path, const std::function<bool()>& stopped) {
    try {
        std::error_code error;
        if (!std::filesystem::is_regular_file(Utf8Path(path), error)) return std::nullopt;
        std::ifstream in(Utf8Path(path), std::ios::binary);
        verify::TSha256 hash;
        TFileDigest result;
        if (!in || !HashStream(in, -1, hash, stopped, result.Size)) return std::nullopt;
        result.SHA256 = hash.Final();
        return result;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace net
