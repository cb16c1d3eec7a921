#pragma once

namespace net {

// Initialises libcurl for the whole process, once; safe to call from any thread, but the first
// call must come before any other thread uses libcurl (the component calls it on the main thread
// before it starts a worker). libcurl is never cleaned up: a worker may still be ending at exit.
void EnsureCurlGlobalInit();

}  // namespace net
