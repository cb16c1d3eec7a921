#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <new>

#include "verify/Sha256.h"

// Windows' own SHA-256 (CNG), which uses the CPU's SHA instructions where it has them: nothing to
// ship, and as fast as libcrypto's on Linux.
namespace verify {
namespace {

BCRYPT_ALG_HANDLE Sha256Provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        return BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0) >= 0 ? handle
                                                                                              : nullptr;
    }();
    return provider;
}

}  // namespace

struct TSha256::TContext {
    BCRYPT_HASH_HANDLE Hash = nullptr;
    ~TContext() {
        if (Hash != nullptr) BCryptDestroyHash(Hash);
    }
};

TSha256::TSha256() : context_(std::make_unique<TContext>()) {
    const BCRYPT_ALG_HANDLE provider = Sha256Provider();
    // The hash object's memory is the system's to manage when none is given.
    if (provider == nullptr || BCryptCreateHash(provider, &context_->Hash, nullptr, 0, nullptr, 0, 0) < 0)
        throw std::bad_alloc();
}

TSha256::~TSha256() = default;

void TSha256::Update(const char* data, std::size_t size) {
    // A ULONG at a time: a single call could not take more than 4 GiB.
    constexpr std::size_t kMaxPiece = 0x40000000;
    while (size > 0) {
        const std::size_t piece = size < kMaxPiece ? size : kMaxPiece;
        BCryptHashData(context_->Hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data)),
                       static_cast<ULONG>(piece), 0);
        data += piece;
        size -= piece;
    }
}

TSha256Digest TSha256::Final() {
    TSha256Digest digest{};
    BCryptFinishHash(context_->Hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    return digest;
}

}  // namespace verify
