#include "net/HTTPGetThread.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "net/NetTimeouts.h"
#include "platform/MainThreadCall.h"

namespace {

std::atomic<int> liveWorkers{0};

std::string Lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && Lowered(text.substr(0, prefix.size())) == prefix;
}

std::string Trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// The URL handed to libcurl: http or https only (an address without a scheme is http), and the
// bytes that cannot stand in a request line percent-encoded after the host. Everything else is
// sent as it stands. Empty when the scheme is not one we fetch.
std::string RequestURL(const std::string& url) {
    std::string rest = url;
    std::string scheme = "http";
    const auto sep = url.find("://");
    // Only a scheme stands before "://"; one found later (inside a query, say) is part of the path.
    if (sep != std::string::npos && sep > 0 && url.find_first_of("/?#") > sep) {
        scheme = Lowered(url.substr(0, sep));
        rest = url.substr(sep + 3);
    }
    if (scheme != "http" && scheme != "https") return {};
    const auto hostEnd = std::min(rest.find_first_of("/?#"), rest.size());
    std::string out = scheme + "://" + rest.substr(0, hostEnd);
    static const char hex[] = "0123456789ABCDEF";
    for (std::size_t i = hostEnd; i < rest.size(); ++i) {
        const auto b = static_cast<unsigned char>(rest[i]);
        if (b <= 0x20 || b >= 0x7F) {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0x0F];
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

void DeleteFileQuietly(const std::string& path) {
    if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace

TSplitURL SplitURL(const std::string& url) {
    std::string rest = StartsWithNoCase(url, "http://") ? url.substr(7) : url;
    const auto slash = rest.find('/');
    if (slash == std::string::npos) return {"", rest};
    return {rest.substr(0, slash), rest.substr(slash)};
}

// One libcurl transfer of a worker, with everything it opens. Runs on the worker's thread only.
class TTransfer final {
public:
    explicit TTransfer(THTTPGetThread& w) : w_(w), timeouts_(net::CurrentNetTimeouts()) {}
    ~TTransfer() { CloseHandles(); }
    TTransfer(const TTransfer&) = delete;
    TTransfer& operator=(const TTransfer&) = delete;

    // Runs the download; true on success. Otherwise Reason() says why.
    bool Run();
    const std::string& Reason() const { return reason_; }

private:
    bool Fail(std::string reason) {
        if (reason_.empty()) reason_ = std::move(reason);
        return false;
    }
    bool Setup(const std::string& url);
    bool HeadersComplete();
    bool OpenTarget();
    bool StoreChunk(const char* data, std::size_t size);
    bool FlushPending();
    bool FinishTarget();
    void CloseHandles();

    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
    static int OnXferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    THTTPGetThread& w_;
    const net::TNetTimeouts timeouts_;
    CURL* curl_ = nullptr;
    curl_slist* headers_ = nullptr;
    // libcurl's own words for a failure name the host, the port, the time-out ... where
    // curl_easy_strerror only gives the category.
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    std::string reason_;

    std::optional<std::string> lengthText_;  // Content-Length of the latest response, as sent
    bool headersDone_ = false;
    bool lengthKnown_ = false;
    std::chrono::steady_clock::time_point lastData_;

    static constexpr std::size_t kWriteBuffer = std::size_t{64} * 1024;
    int fd_ = -1;
    std::vector<char> pending_;  // stored chunks not yet written to the temporary file
    std::string tempName_;
    bool targetExisted_ = false;
    mode_t targetMode_ = 0;
};

bool TTransfer::Run() {
    // A name the old platform could not hold fails before anything is opened or sent.
    if (w_.FToFile && w_.FFileName.size() > THTTPGetThread::kMaxFileName) return Fail("file name too long");
    const std::string url = RequestURL(w_.FURL);
    if (url.empty()) return Fail("unsupported scheme");
    if (!Setup(url)) return false;

    lastData_ = std::chrono::steady_clock::now();
    const CURLcode rc = curl_easy_perform(curl_);
    if (rc != CURLE_OK) {
        if (w_.Terminated()) return Fail("stopped");
        return Fail(errorBuffer_[0] != '\0' ? errorBuffer_ : curl_easy_strerror(rc));
    }
    if (!headersDone_ && !HeadersComplete()) return false;  // a response without a body

    if (w_.FToFile) {
        if (w_.FTotalRead != w_.FFileSize)
            return Fail("received " + std::to_string(w_.FTotalRead) + " of " + std::to_string(w_.FFileSize) +
                        " bytes");
        return FinishTarget();
    }
    if (w_.FTotalRead == 0) return Fail("empty body");
    return true;
}

bool TTransfer::Setup(const std::string& url) {
    curl_ = curl_easy_init();
    if (curl_ == nullptr) return Fail("cannot initialise libcurl");
    // Signals cannot be used safely from a worker thread of a multi-threaded program; libcurl then
    // resolves names in a thread of its own and writes to sockets with MSG_NOSIGNAL.
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, 5L);
    // Names are sent as they stand: no removal of "." and ".." segments.
    curl_easy_setopt(curl_, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, static_cast<long>(THTTPGetThread::kChunkSize));
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.Connect.count()));

    if (!w_.FAcceptTypes.empty()) {
        headers_ = curl_slist_append(headers_, ("Accept: " + w_.FAcceptTypes).c_str());
    } else {
        headers_ = curl_slist_append(headers_, "Accept:");  // removes libcurl's default
    }
    if (!w_.FAgent.empty()) {
        curl_easy_setopt(curl_, CURLOPT_USERAGENT, w_.FAgent.c_str());
    } else {
        headers_ = curl_slist_append(headers_, "User-Agent:");
    }
    if (!w_.FReferer.empty()) curl_easy_setopt(curl_, CURLOPT_REFERER, w_.FReferer.c_str());
    if (!w_.FUseCache) {
        headers_ = curl_slist_append(headers_, "Pragma: no-cache");
        headers_ = curl_slist_append(headers_, "Cache-Control: no-cache");
    }
    if (!w_.FUserName.empty()) {
        curl_easy_setopt(curl_, CURLOPT_USERNAME, w_.FUserName.c_str());
        curl_easy_setopt(curl_, CURLOPT_PASSWORD, w_.FPassword.c_str());
    }
    if (!w_.FPostQuery.empty()) {
        headers_ = curl_slist_append(headers_, "Content-Type: application/x-www-form-urlencoded");
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(w_.FPostQuery.size()));
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, w_.FPostQuery.data());
    }
    if (headers_ == nullptr) return Fail("out of memory");
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);

    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &TTransfer::OnHeader);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &TTransfer::OnBody);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
    // Called at least about once a second even while nothing arrives: the stop request and the
    // no-data time-out are checked there.
    curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &TTransfer::OnXferInfo);
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
    return true;
}

std::size_t TTransfer::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<TTransfer*>(self);
    const std::string_view line(data, size * count);
    t.lastData_ = std::chrono::steady_clock::now();
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
        t.lengthText_.reset();  // a new response (after a redirect or an interim one) starts afresh
    } else if (line.size() >= 15 && Lowered(std::string(line.substr(0, 15))) == "content-length:") {
        t.lengthText_ = Trimmed(line.substr(15));
    }
    return line.size();
}

// The headers of the final response have arrived: judge the status and the length, and open the target.
bool TTransfer::HeadersComplete() {
    headersDone_ = true;
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return Fail("HTTP status " + std::to_string(status));
    if (!lengthText_) {
        if (w_.FBinaryData) return Fail("no Content-Length");
    } else {
        const std::string& text = *lengthText_;
        std::int32_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size() || text.empty())
            return Fail("invalid Content-Length \"" + text + "\"");
        w_.FFileSize = value;
        lengthKnown_ = true;
    }
    w_.FTotalRead = 0;
    if (!w_.FToFile) {
        w_.FStringResult.clear();
        return true;
    }
    return OpenTarget();
}

// Writes go to a temporary file in the target's folder, renamed over the target only on success,
// so that a failed or stopped download leaves the target exactly as it was.
bool TTransfer::OpenTarget() {
    const std::string& target = w_.FFileName;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Fail("target is a folder: " + target);
        // Write bits as well as access(): root may write to anything, but a read-only file stays so.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(target.c_str(), W_OK) != 0)
            return Fail("target is read-only: " + target);
        targetExisted_ = true;
        targetMode_ = st.st_mode & 07777;
    }
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        tempName_ =
            folder + ".kvdownload-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
        fd_ = ::open(tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        const int err = errno;
        tempName_.clear();
        return Fail("cannot create a file beside " + target + ": " + std::strerror(err));
    }
    if (targetExisted_) ::fchmod(fd_, targetMode_);
    return true;
}

std::size_t TTransfer::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<TTransfer*>(self);
    const std::size_t total = size * count;
    t.lastData_ = std::chrono::steady_clock::now();
    if (!t.headersDone_ && !t.HeadersComplete()) return 0;
    // libcurl treats the buffer size as a wish; chunks larger than ours are split.
    for (std::size_t done = 0; done < total;) {
        const std::size_t piece = std::min(total - done, THTTPGetThread::kChunkSize);
        if (!t.StoreChunk(data + done, piece)) return 0;
        done += piece;
    }
    return total;
}

bool TTransfer::StoreChunk(const char* data, std::size_t size) {
    if (w_.Terminated()) return Fail("stopped");
    const auto n = static_cast<std::int32_t>(size);
    // Nothing past the announced length is stored; to a file, no length means an empty body.
    if ((lengthKnown_ || w_.FToFile) && n > w_.FFileSize - w_.FTotalRead)
        return Fail("body longer than the announced " + std::to_string(w_.FFileSize) + " bytes");
    if (!lengthKnown_ && !w_.FToFile && n > THTTPGetThread::kMemoryCap - w_.FTotalRead)
        return Fail("body over " + std::to_string(THTTPGetThread::kMemoryCap) + " bytes without a length");

    w_.FBytesRead = n;
    if (w_.FToFile) {
        // Chunks gather in a buffer before they reach the temporary file: one system call per chunk
        // would cost as much as the transfer itself. Nobody sees that file before it is complete.
        if (pending_.size() + size > kWriteBuffer && !FlushPending()) return false;
        pending_.insert(pending_.end(), data, data + size);
    } else {
        try {
            w_.FStringResult.append(data, size);
        } catch (const std::bad_alloc&) {
            return Fail("out of memory");
        }
    }
    w_.FTotalRead += n;

    if (!w_.FProgress) return true;
    try {
        if (platform::CallOnMainThread(w_.target_, [this] { w_.ReportProgress(); }) ==
            platform::TCallOutcome::TargetGone)
            return Fail("stopped");
    } catch (const std::exception& e) {
        return Fail(std::string("progress handler failed: ") + e.what());
    } catch (...) {
        return Fail("progress handler failed");
    }
    return true;
}

int TTransfer::OnXferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<TTransfer*>(self);
    if (t.w_.Terminated()) return t.Fail("stopped"), 1;
    if (std::chrono::steady_clock::now() - t.lastData_ > t.timeouts_.NoData)
        return t.Fail("no data for " + std::to_string(t.timeouts_.NoData.count()) + " ms"), 1;
    return 0;
}

bool TTransfer::FlushPending() {
    for (std::size_t written = 0; written < pending_.size();) {
        const ssize_t r = ::write(fd_, pending_.data() + written, pending_.size() - written);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return Fail(std::string("cannot write ") + tempName_ + ": " + std::strerror(errno));
        written += static_cast<std::size_t>(r);
    }
    pending_.clear();
    return true;
}

bool TTransfer::FinishTarget() {
    if (fd_ < 0 && !OpenTarget()) return false;
    if (!FlushPending()) return false;
    // Flushed before the rename, so that a crash cannot leave an empty file in the target's place.
    if (::fdatasync(fd_) != 0 && errno != EINVAL)
        return Fail(std::string("cannot flush ") + tempName_ + ": " + std::strerror(errno));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Fail(std::string("cannot close ") + tempName_ + ": " + std::strerror(errno));
    if (::rename(tempName_.c_str(), w_.FFileName.c_str()) != 0)
        return Fail("cannot replace " + w_.FFileName + ": " + std::strerror(errno));
    tempName_.clear();
    return true;
}

// Closes whatever is still open and removes a temporary file that did not become the target.
void TTransfer::CloseHandles() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    DeleteFileQuietly(tempName_);
    tempName_.clear();
    if (curl_ != nullptr) curl_easy_cleanup(curl_);
    curl_ = nullptr;
    curl_slist_free_all(headers_);
    headers_ = nullptr;
}

THTTPGetThread::THTTPGetThread(std::string AcceptTypes, std::string Agent, std::string URL,
                               std::string FileName, std::string UserName, std::string Password,
                               std::string PostQuery, std::string Referer, bool BinaryData, bool UseCache,
                               TOnProgressEvent Progress, bool ToFile)
    : FAcceptTypes(std::move(AcceptTypes)),
      FAgent(std::move(Agent)),
      FURL(std::move(URL)),
      FFileName(std::move(FileName)),
      FUserName(std::move(UserName)),
      FPassword(std::move(Password)),
      FPostQuery(std::move(PostQuery)),
      FReferer(std::move(Referer)),
      FBinaryData(BinaryData),
      FUseCache(UseCache),
      FToFile(ToFile),
      FProgress(std::move(Progress)) {
    // The worker deletes itself on its own thread; with no thread affinity that is allowed.
    moveToThread(nullptr);
}

THTTPGetThread::~THTTPGetThread() = default;

void THTTPGetThread::Start(std::shared_ptr<platform::TCallTarget> target) {
    target_ = std::move(target);
    liveWorkers.fetch_add(1);
    try {
        std::thread([this] { ThreadMain(); }).detach();
    } catch (const std::system_error& e) {
        liveWorkers.fetch_sub(1);
        throw std::runtime_error(std::string("Thread creation error: ") + e.what());
    }
}

void THTTPGetThread::ThreadMain() {
    if (!Terminated()) {
        Execute();
    } else {
        std::fprintf(stderr, "kickvale-updater: download of %s failed: stopped before it began\n",
                     FURL.c_str());
    }
    try {
        platform::CallOnMainThread(target_, [this] {
            if (OnTerminate) OnTerminate(this);
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kickvale-updater: a download's completion handler failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "kickvale-updater: a download's completion handler failed\n");
    }
    delete this;
    // The very last step: a waiting WaitForAll may let the process end right after it.
    liveWorkers.fetch_sub(1);
}

void THTTPGetThread::Execute() {
    bool ok = false;
    std::string reason;
    {
        TTransfer transfer(*this);
        try {
            ok = transfer.Run();
            reason = transfer.Reason();
        } catch (const std::exception& e) {
            reason = e.what();
        }
    }  // everything closed, a failed download's temporary file removed
    FResult.store(ok);
    if (!ok)
        std::fprintf(stderr, "kickvale-updater: download of %s failed: %s\n", FURL.c_str(), reason.c_str());
}

void THTTPGetThread::ReportProgress() {
    FProgress(this, FFileSize, FTotalRead);
}

bool THTTPGetThread::WaitForAll(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (int n = liveWorkers.load(); n > 0; n = liveWorkers.load()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        // Polled: an atomic wait has no time limit.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
