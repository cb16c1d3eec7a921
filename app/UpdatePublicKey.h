#pragma once

#include <string>

// The publisher's minisign public key (its base64 line, "RW...") that update folders must be
// signed with; empty when the build has none, and the updater then checks no signature.
std::string UpdatePublicKey();

// Only in the tests' build of this library (kv_add_update_url ... KEY_SET_BY_TESTS): the key that
// UpdatePublicKey returns from now on, so that tests can make their key pair as they run.
void SetUpdatePublicKeyForTests(std::string key);
