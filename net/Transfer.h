#pragma once

#include <string>

class THTTPGetThread;

namespace net {

// Runs one download of `worker` on the calling thread, its worker thread: sends the request,
// judges the response, stores the body chunk by chunk with a progress hand-over after each, and
// replaces the target only when the whole file has arrived. Empty on success, else why it failed.
std::string RunTransfer(THTTPGetThread& worker);

}  // namespace net
