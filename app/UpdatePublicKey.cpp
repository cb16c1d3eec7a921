#include "app/UpdatePublicKey.h"

#ifdef KV_UPDATE_KEY_SET_BY_TESTS

namespace {

std::string& KeyForTests() {
    static std::string key;
    return key;
}

}  // namespace

void SetUpdatePublicKeyForTests(std::string key) {
    KeyForTests() = std::move(key);
}

std::string UpdatePublicKey() {
    return KeyForTests();
}

#else

// Fixed when the program is built: nothing at run time can change whom the updater trusts.
std::string UpdatePublicKey() {
    return KV_UPDATE_PUBLIC_KEY;
}

#endif
