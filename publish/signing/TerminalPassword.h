#pragma once

#include <string>

namespace publish {

// Asks the terminal for the secret key's password, without echo; only when there is one.
// Throws ECannotRun when there is none.
std::string PasswordFromTerminal();

}  // namespace publish
