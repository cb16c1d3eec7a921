#include "publish/common/HttpSession.h"

#include <curl/curl.h>

#include <QFileDevice>

#include "net/CurlGlobal.h"
#include "net/CurlOptions.h"
#include "net/DownloadRequest.h"
#include "net/URL.h"
#include "publish/common/CannotRun.h"

namespace publish {
namespace {

// The deadline of a request that may fetch up to `bytes` bytes.
std::chrono::milliseconds DeadlineFor(const TRequestDeadline& deadline, std::uint64_t bytes) {
    return deadline.Base + std::chrono::milliseconds(bytes * 1000 / deadline.LeastSpeed);
}

// Failures before the server answered anything: the server, not one file, is out of reach.
bool ServerUnreachable(CURLcode rc) {
    return rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_COULDNT_RESOLVE_HOST ||
           rc == CURLE_COULDNT_CONNECT;
}

// What the callbacks of one transfer share.
struct TTransferState {
    THttpAnswer* Answer = nullptr;
    bool HeadersOnly = false;  // a GET standing in for HEAD: stop at the first body byte
    bool CutAfterHeaders = false;
    QFileDevice* Body = nullptr;
    std::uint64_t Limit = 0;
    bool WriteFailed = false;
};

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* state) {
    static_cast<TTransferState*>(state)->Answer->Head.AddLine(std::string_view(data, size * count));
    return size * count;
}

bool WriteAll(QFileDevice& body, const char* data, std::size_t size) {
    return body.write(data, static_cast<qint64>(size)) == static_cast<qint64>(size);
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* opaque) {
    auto& state = *static_cast<TTransferState*>(opaque);
    const std::size_t total = size * count;
    if (state.HeadersOnly) {
        state.CutAfterHeaders = true;
        return 0;
    }
    THttpAnswer& answer = *state.Answer;
    if (answer.BodyBytes + total > state.Limit) {
        answer.OverLimit = true;
        return 0;
    }
    if (!WriteAll(*state.Body, data, total)) {
        state.WriteFailed = true;
        return 0;
    }
    answer.BodyBytes += total;
    return total;
}

}  // namespace

THttpSession::THttpSession(const TRequestDeadline& deadline) : deadline_(deadline) {
    net::EnsureCurlGlobalInit();
    curl_ = curl_easy_init();
    if (curl_ == nullptr) throw ECannotRun("cannot initialise libcurl");
}

THttpSession::~THttpSession() {
    curl_easy_cleanup(curl_);
}

THttpAnswer THttpSession::Head(const std::string& url) {
    THttpAnswer answer = Perform(url, true, nullptr, 0);
    // Some servers answer HEAD with 405 or 501 while GET works: ask again, reading only the headers.
    if (answer.Status == 405 || answer.Status == 501) answer = Perform(url, false, nullptr, 0);
    return answer;
}

THttpAnswer THttpSession::Get(const std::string& url, QFileDevice& body, std::uint64_t limit) {
    THttpAnswer answer = Perform(url, false, &body, limit);
    // Read back by name: what the file object still buffers must reach the file.
    if (!body.flush()) throw ECannotRun("cannot store " + url + ": " + body.errorString().toStdString());
    return answer;
}

THttpAnswer THttpSession::Perform(const std::string& url, bool headOnly, QFileDevice* body,
                                  std::uint64_t limit) {
    const std::string request = net::RequestURL(url);
    if (request.empty()) throw ECannotRun(url + ": only http and https addresses can be checked");
    THttpAnswer answer;
    TTransferState state{&answer, !headOnly && body == nullptr, false, body, limit, false};
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_reset(curl_);
    net::SetSharedOptions(curl_, request, error);
    curl_easy_setopt(curl_, CURLOPT_NOBODY, headOnly ? 1L : 0L);
    // The updater's patience: a server it would give up on fails the check too.
    const net::TNetTimeouts timeouts{};  // the updater's: the check asks as it does
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.Connect.count()));
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, timeouts.MinSpeed);
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.MinSpeedTime.count()));
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(DeadlineFor(deadline_, body == nullptr ? 0 : limit).count()));
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &state);
    const CURLcode rc = curl_easy_perform(curl_);
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &answer.Status);
    const bool stoppedOnPurpose = rc == CURLE_WRITE_ERROR && (state.CutAfterHeaders || answer.OverLimit);
    if (rc != CURLE_OK && !stoppedOnPurpose) {
        if (state.WriteFailed && body != nullptr)  // only a body being stored can fail to be written
            throw ECannotRun("cannot store " + url + ": " + body->errorString().toStdString());
        const std::string why = error[0] != '\0' ? error : curl_easy_strerror(rc);
        if (ServerUnreachable(rc)) throw ECannotRun(url + ": " + why);
        throw ETransferFailed(url, why);
    }
    return answer;
}

}  // namespace publish
