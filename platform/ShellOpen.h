#pragma once

#include <string>

namespace platform {

// Opens `url` in the user's web browser. Whether that worked is not reported. Only http and
// https links are opened.
void OpenInBrowser(const std::string& url);

}  // namespace platform
