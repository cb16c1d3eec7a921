#include <openssl/evp.h>

#include <new>

#include "verify/Sha256.h"

// libcrypto's SHA-256 uses the CPU's SHA instructions where it has them: several times the speed
// of a portable one, which matters when every downloaded or published byte is hashed.
namespace verify {

struct TSha256::TContext {
    struct TFree {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, TFree> Digest{EVP_MD_CTX_new()};
};

TSha256::TSha256() : context_(std::make_unique<TContext>()) {
    if (!context_->Digest || EVP_DigestInit_ex(context_->Digest.get(), EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

TSha256::~TSha256() = default;

void TSha256::Update(const char* data, std::size_t size) {
    EVP_DigestUpdate(context_->Digest.get(), data, size);
}

TSha256Digest TSha256::Final() {
    TSha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->Digest.get(), digest.data(), &length);
    return digest;
}

}  // namespace verify
