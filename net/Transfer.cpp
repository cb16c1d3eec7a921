#include "net/Transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>

#include "net/CurlOptions.h"
#include "net/DiskSpace.h"
#include "net/FileDigest.h"
#include "net/PartialDownload.h"
#include "net/ResponseHead.h"
#include "net/RetryRules.h"
#include "net/URL.h"
#include "platform/SaveFile.h"
#include "verify/Sha256.h"

namespace net {
namespace {

constexpr long kReceiveBufferSize = 64L * 1024;
// A server or proxy that keeps the connection alive never closes it after a whole body; the
// download ends when this much silence has followed the body's last announced byte. Bytes past
// the length that come with the response arrive well within it and still fail the download.
constexpr std::chrono::milliseconds kQuietAfterBody{250};
// Longest wait for the network between two looks at the stop request and the time-outs: short, so
// that a program that closes during a download ends without waiting for its worker to notice.
constexpr std::chrono::milliseconds kLongestPoll{100};
// A resumable download records how much of it is on the disk after each such stretch, so that a
// power cut costs at most this much of it again.
constexpr std::int64_t kCheckpointBytes = std::int64_t{4} * 1024 * 1024;

// libcurl reads up to this many buffers in a row before it looks at the cap again, and the last
// such run of a transfer is never waited for: with full buffers, a 16 MiB file at 2 MiB/s came in
// 6.3 s. A capped download reads in pieces small enough that a run is a quarter second of the cap,
// down to libcurl's least buffer.
constexpr std::int64_t kReadsInARun = 100;

long ReceiveBufferSize(const TDownloadRequest& request) {
    constexpr long kSmallestBuffer = 1024;
    const std::int64_t cap = request.MaxBytesPerSecond;
    if (cap <= 0) return kReceiveBufferSize;
    return static_cast<long>(
        std::clamp<std::int64_t>(cap / 4 / kReadsInARun, kSmallestBuffer, kReceiveBufferSize));
}

// The least speed a download must keep. A player's cap below it would fail every download, and
// after a run of reads libcurl holds a capped one back for seconds: the check is then left to the
// no-data time-out.
long LowSpeedLimit(const TDownloadRequest& request) {
    const std::int64_t cap = request.MaxBytesPerSecond;
    return cap > 0 && cap < request.Timeouts.MinSpeed ? 0L : request.Timeouts.MinSpeed;
}

// How long a download may receive nothing: a capped one also waits while libcurl holds it back
// after a run of reads, which is our silence, not the server's.
std::chrono::milliseconds NoDataAllowance(const TDownloadRequest& request) {
    const std::int64_t cap = request.MaxBytesPerSecond;
    if (cap <= 0) return request.Timeouts.NoData;
    return request.Timeouts.NoData +
           std::chrono::milliseconds(kReadsInARun * ReceiveBufferSize(request) * 1000 / cap);
}

// One libcurl transfer of a request, with everything it opens. Runs on the worker's thread only.
class TTransfer final {
public:
    // `mayResume`: a resumable download may go on from bytes an earlier try kept; otherwise it
    // drops them and starts from the first byte.
    TTransfer(const TDownloadRequest& request, TTransferHost& host, bool mayResume)
        : request_(request), host_(host), mayResume_(mayResume) {}
    ~TTransfer() { CloseHandles(); }
    TTransfer(const TTransfer&) = delete;
    TTransfer& operator=(const TTransfer&) = delete;

    // Runs the download; true on success. Otherwise Reason() says why, and Failure() what kind.
    bool Run();
    const std::string& Reason() const { return reason_; }
    TFailure Failure() const { return failure_; }
    // What the server asked for in Retry-After, when it did.
    std::optional<std::chrono::milliseconds> ServerWait() const { return serverWait_; }
    std::int64_t FileSize() const { return fileSize_; }
    bool LengthKnown() const { return lengthKnown_; }
    std::string TakeBody() { return std::move(body_); }
    // Whether a failed try left more bytes kept than it found: the address it asked holds them.
    bool KeptMore() const { return record_ && !committed_ && bodyBytesThisTry_ > 0; }

private:
    bool Fail(std::string reason, TFailure kind = TFailure::Final) {
        if (reason_.empty()) {
            reason_ = std::move(reason);
            failure_ = kind;
        }
        return false;
    }
    bool ToFile() const { return request_.Target == TTarget::File; }
    bool HeadOnly() const { return request_.Target == TTarget::Head; }
    bool Setup(const std::string& url);
    void SetStyle();
    void SetCallbacks();
    CURLcode Perform();
    std::chrono::milliseconds NextPoll() const;
    bool FinishBody();
    bool IsFinalResponse() const;
    bool HeadersComplete();
    bool RefuseStatus(long status);
    bool AcceptLength();
    bool AcceptRest();
    bool StartHash();
    void PrepareResume();
    std::string ExpectedHex() const {
        return request_.ExpectedSHA256 ? verify::Sha256DigestHex(*request_.ExpectedSHA256) : std::string();
    }
    bool OpenTarget();
    bool CheckRoom();
    bool FailWrite();
    bool RecordKeptBytes();
    void DropKeptBytes();
    bool Checkpoint();
    bool StoreChunk(const char* data, std::size_t size);
    bool Fits(std::int64_t size);
    bool Keep(const char* data, std::size_t size);
    bool Report(std::string_view chunk);
    void NoteIfBodyComplete() {
        if (lengthKnown_ && totalRead_ == fileSize_) bodyCompleteAt_ = std::chrono::steady_clock::now();
    }
    bool CheckDigest();
    std::optional<verify::TSha256Digest> DigestOnDisk();
    bool SameAddressAsKept() const { return record_ && record_->URL == url_; }
    bool FinishTarget();
    void CloseHandles();

    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
    static int OnXferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    const TDownloadRequest& request_;
    TTransferHost& host_;
    const bool mayResume_;
    std::string url_;
    CURL* curl_ = nullptr;
    curl_slist* headers_ = nullptr;
    // libcurl's own words for a failure name the host, the port, the time-out ... where
    // curl_easy_strerror only gives the category.
    char errorBuffer_[CURL_ERROR_SIZE] = {};

    std::string reason_;
    TFailure failure_ = TFailure::Final;
    std::optional<std::chrono::milliseconds> serverWait_;

    TResponseHead head_;  // of the latest response
    bool headersDone_ = false;
    bool lengthKnown_ = false;
    std::int64_t fileSize_ = 0;   // the announced Content-Length, 0 when there was none
    std::int64_t totalRead_ = 0;  // body bytes stored so far
    std::string body_;            // to memory: the body so far
    // When the last byte of the announced length arrived; none until then.
    std::optional<std::chrono::steady_clock::time_point> bodyCompleteAt_;
    std::chrono::steady_clock::time_point lastData_;
    std::optional<platform::TSaveFile> target_;
    // Of the body received so far, when a digest is expected of a body kept in memory; a file's is
    // read back from the disk at the end.
    std::unique_ptr<verify::TSha256> hash_;

    // A resumable download's bytes beside the target, and what its record says of them.
    std::optional<TPartialDownload> partial_;
    std::optional<TPartialRecord> record_;  // written: the bytes are being kept
    std::int64_t resumeFrom_ = 0;           // asked for the rest from here; 0: the whole body
    std::int64_t nextCheckpoint_ = 0;
    std::int64_t bodyBytesThisTry_ = 0;
    bool resumed_ = false;  // this try's body is the rest of kept bytes
    bool committed_ = false;
};

bool TTransfer::Run() {
    if (ToFile() && request_.FileName.size() > kMaxFileName) return Fail("file name too long");
    url_ = RequestURL(request_.URL);
    if (url_.empty()) return Fail("unsupported scheme");
    if (ToFile() && request_.Resumable) {
        partial_.emplace(request_.FileName);
        PrepareResume();
    }
    if (!Setup(url_)) return false;

    lastData_ = std::chrono::steady_clock::now();
    const CURLcode rc = Perform();
    if (rc != CURLE_OK) {
        if (host_.Stopped()) return Fail("stopped");
        return Fail(errorBuffer_[0] != '\0' ? errorBuffer_ : curl_easy_strerror(rc),
                    IsPassingNetworkFailure(rc) ? TFailure::Passing : TFailure::Final);
    }
    if (!headersDone_ && !HeadersComplete()) return false;  // a response without a body
    return HeadOnly() || FinishBody();
}

// The body ran to the end of the connection, so one that ends short of or runs past its announced
// length shows here (or, running past, already while it was stored).
bool TTransfer::FinishBody() {
    // A body that ends short is a connection cut before its end.
    if ((lengthKnown_ || ToFile()) && totalRead_ != fileSize_)
        return Fail("received " + std::to_string(totalRead_) + " of " + std::to_string(fileSize_) + " bytes",
                    TFailure::Passing);
    if (!CheckDigest()) return false;
    if (ToFile()) return FinishTarget();
    if (totalRead_ == 0) return Fail("empty body");
    return true;
}

// Drives the transfer until libcurl ends it, or until the whole announced body has been followed
// by kQuietAfterBody of silence on a connection that stays open.
CURLcode TTransfer::Perform() {
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) return Fail("cannot initialise libcurl"), CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    if (const CURLMcode added = curl_multi_add_handle(multi, curl_); added != CURLM_OK) {
        curl_multi_cleanup(multi);
        return Fail(curl_multi_strerror(added)), CURLE_FAILED_INIT;
    }
    for (int running = 1; running > 0;) {
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc == CURLM_OK && running > 0) {
            if (bodyCompleteAt_ && std::chrono::steady_clock::now() - *bodyCompleteAt_ >= kQuietAfterBody)
                break;
            mc = curl_multi_poll(multi, nullptr, 0, static_cast<int>(NextPoll().count()), nullptr);
        }
        if (mc != CURLM_OK) {
            Fail(curl_multi_strerror(mc));
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
    }
    curl_multi_remove_handle(multi, curl_);
    curl_multi_cleanup(multi);
    return result;
}

std::chrono::milliseconds TTransfer::NextPoll() const {
    if (!bodyCompleteAt_) return kLongestPoll;
    const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - *bodyCompleteAt_);
    return std::clamp(kQuietAfterBody - quiet, std::chrono::milliseconds(1), kLongestPoll);
}

bool TTransfer::Setup(const std::string& url) {
    curl_ = curl_easy_init();
    if (curl_ == nullptr) return Fail("cannot initialise libcurl");
    SetSharedOptions(curl_, url, errorBuffer_);
    curl_easy_setopt(curl_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    // An HTTP/1.0 answer ends with its connection. libcurl would stop at the announced length and
    // drop the rest unseen; we read to the end so that a body that runs past its length fails.
    curl_easy_setopt(curl_, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    // A proxy's answer to CONNECT is no answer of the server's.
    curl_easy_setopt(curl_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // The socket is read in large pieces, which are then stored and reported chunk by chunk: one
    // system call per chunk would cost more than the chunk's whole hand-over.
    // A capped download reads in smaller ones, so that the cap holds (see ReceiveBufferSize).
    curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, ReceiveBufferSize(request_));
    const TNetTimeouts& timeouts = request_.Timeouts;
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.Connect.count()));
    // A server that drips a byte now and then never trips the no-data time-out.
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, LowSpeedLimit(request_));
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.MinSpeedTime.count()));
    // Set on every try, so that a retry, a resume or the next mirror keeps the player's cap.
    curl_easy_setopt(curl_, CURLOPT_MAX_RECV_SPEED_LARGE,
                     static_cast<curl_off_t>(request_.MaxBytesPerSecond));
    SetStyle();
    if (resumeFrom_ > 0) {
        headers_ = curl_slist_append(headers_, ("Range: bytes=" + std::to_string(resumeFrom_) + "-").c_str());
        // Another address's validator means nothing here: bytes kept from it are resumed only when
        // the whole file's digest decides.
        if (!record_->Validator.empty() && SameAddressAsKept())
            headers_ = curl_slist_append(headers_, ("If-Range: " + record_->Validator).c_str());
    }
    if (headers_ == nullptr) return Fail("out of memory");
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    SetCallbacks();
    return true;
}

// The request line and headers the style asks for; a HEAD carries no form, so PostQuery goes
// with a body's request only.
void TTransfer::SetStyle() {
    const TRequestStyle& style = request_.Style;
    if (!style.AcceptTypes.empty()) {
        headers_ = curl_slist_append(headers_, ("Accept: " + style.AcceptTypes).c_str());
    } else {
        headers_ = curl_slist_append(headers_, "Accept:");  // removes libcurl's default
    }
    if (!style.Agent.empty()) {
        curl_easy_setopt(curl_, CURLOPT_USERAGENT, style.Agent.c_str());
    } else {
        headers_ = curl_slist_append(headers_, "User-Agent:");
    }
    if (!style.Referer.empty()) curl_easy_setopt(curl_, CURLOPT_REFERER, style.Referer.c_str());
    if (!style.UseCache) {
        headers_ = curl_slist_append(headers_, "Pragma: no-cache");
        headers_ = curl_slist_append(headers_, "Cache-Control: no-cache");
    }
    if (!style.UserName.empty()) {
        curl_easy_setopt(curl_, CURLOPT_USERNAME, style.UserName.c_str());
        curl_easy_setopt(curl_, CURLOPT_PASSWORD, style.Password.c_str());
    }
    if (HeadOnly()) {
        curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
    } else if (!style.PostQuery.empty()) {
        headers_ = curl_slist_append(headers_, "Content-Type: application/x-www-form-urlencoded");
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(style.PostQuery.size()));
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, style.PostQuery.data());
    }
}

void TTransfer::SetCallbacks() {
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &TTransfer::OnHeader);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &TTransfer::OnBody);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
    // Called at each look at the connection (kLongestPoll) even while nothing arrives: the stop
    // request and the no-data time-out are checked there.
    curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &TTransfer::OnXferInfo);
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
}

std::size_t TTransfer::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<TTransfer*>(self);
    const std::string_view line(data, size * count);
    t.lastData_ = std::chrono::steady_clock::now();
    t.head_.AddLine(line);
    // The final response is judged as soon as its head ends, not with its first body byte: an
    // empty body on a connection left open brings none.
    const bool headEnds = line == "\r\n" || line == "\n";
    if (headEnds && !t.headersDone_ && t.IsFinalResponse() && !t.HeadersComplete()) return 0;
    return size * count;
}

// Informational answers and redirects, which libcurl follows, are not the final response.
bool TTransfer::IsFinalResponse() const {
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && (status < 300 || status >= 400);
}

// The headers of the final response have arrived: judge the status and the length, and open the target.
bool TTransfer::HeadersComplete() {
    headersDone_ = true;
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (resumeFrom_ > 0 && status == 206) return AcceptRest();
    if (resumeFrom_ > 0 && status == 416)
        return Fail("the kept bytes are past the file's end", TFailure::RestartWhole);
    // A 200 to a resumed request is the whole file, changed since or from a server that does not
    // resume: it replaces what was kept.
    resumeFrom_ = 0;
    if (!RefuseStatus(status) || !AcceptLength()) return false;
    totalRead_ = 0;
    NoteIfBodyComplete();
    if (HeadOnly()) return true;
    if (!StartHash()) return false;
    if (!ToFile()) {
        body_.clear();
        return true;
    }
    return OpenTarget();
}

// A status that is not the file: one that may pass is tried again, after the server's wait if it names one.
bool TTransfer::RefuseStatus(long status) {
    std::string refusal = head_.Refusal(status);
    if (refusal.empty()) return true;
    if (!IsPassingStatus(status)) return Fail(std::move(refusal));
    serverWait_ = net::ServerWait(head_.RetryAfter(), std::time(nullptr));
    return Fail(std::move(refusal), TFailure::Passing);
}

// The rest of a kept body: it must start exactly where the kept bytes end and belong to a file of
// the same length and version; anything else starts the file over. A server that ignores If-Range
// sends the rest of a replaced file, which only its validator tells apart.
bool TTransfer::AcceptRest() {
    if (std::string refusal = head_.BodyRefusal(); !refusal.empty()) return Fail(std::move(refusal));
    if (SameAddressAsKept() && !record_->Validator.empty() && !head_.Carries(record_->Validator))
        return Fail("the server sent the rest of another version of the file (validator \"" +
                        head_.Validator() + "\", kept \"" + record_->Validator + "\")",
                    TFailure::RestartWhole);
    const std::int64_t total = record_->Total;
    const std::optional<TContentRange> range = ParseContentRange(head_.ContentRange());
    const std::optional<std::int64_t> length = head_.LengthText()
                                                   ? ParseLength(*head_.LengthText())
                                                   : std::optional<std::int64_t>(total - resumeFrom_);
    if (!range || range->First != resumeFrom_ || range->Last != total - 1 || range->Total != total ||
        length != total - resumeFrom_)
        return Fail("the server sent \"" + head_.ContentRange() + "\" for the bytes from " +
                        std::to_string(resumeFrom_) + " of " + std::to_string(total),
                    TFailure::RestartWhole);
    if (request_.SizeLimit > 0 && total > request_.SizeLimit)
        return Fail("announced " + std::to_string(total) + " bytes, over the limit of " +
                    std::to_string(request_.SizeLimit));
    fileSize_ = total;
    lengthKnown_ = true;
    totalRead_ = resumeFrom_;
    resumed_ = true;
    NoteIfBodyComplete();
    return OpenTarget();
}

bool TTransfer::StartHash() {
    if (!request_.ExpectedSHA256 || ToFile()) return true;
    try {
        hash_ = std::make_unique<verify::TSha256>();
    } catch (const std::bad_alloc&) {
        return Fail("out of memory");
    }
    return true;
}

// A length, when there is one, must be a number within the request's limit; a binary download needs
// one, but a head alone, which only asks, learns that the size is not known.
bool TTransfer::AcceptLength() {
    if (!head_.LengthText()) return HeadOnly() || !request_.Style.BinaryData || Fail("no Content-Length");
    const auto length = ParseLength(*head_.LengthText());
    if (!length) return Fail("invalid Content-Length \"" + *head_.LengthText() + "\"");
    if (request_.SizeLimit > 0 && *length > request_.SizeLimit)
        return Fail("announced " + std::to_string(*length) + " bytes, over the limit of " +
                    std::to_string(request_.SizeLimit));
    fileSize_ = *length;
    lengthKnown_ = true;
    return true;
}

// Writes go to a file beside the target, which replaces it only on success, so that a failed or
// stopped download leaves the target exactly as it was.
bool TTransfer::OpenTarget() {
    if (!CheckRoom()) return false;
    platform::TSaveFile::TOptions options;
    if (partial_ && RecordKeptBytes()) {
        options.KeptName = partial_->DataName();
        options.KeepFrom = totalRead_;
        nextCheckpoint_ = totalRead_ + kCheckpointBytes;
    } else if (resumeFrom_ > 0) {
        return Fail("cannot record the kept bytes of " + request_.FileName, TFailure::RestartWhole);
    }
    target_.emplace(request_.FileName, options);
    if (target_->Open()) return true;
    DropKeptBytes();
    return FailWrite();
}

// Before anything of the body is written: the rest of the file must fit on the disk, or the download
// ends at once rather than fill it, and what it kept goes. What the partial download holds past the
// bytes it goes on from is cut off as it is opened, so it counts as free.
bool TTransfer::CheckRoom() {
    std::optional<std::uint64_t> free = FreeSpaceFor(request_, request_.FileName);
    const std::optional<std::int64_t> held = partial_ ? partial_->DataSize() : std::nullopt;
    if (free && held && *held > totalRead_) *free += static_cast<std::uint64_t>(*held - totalRead_);
    const std::string refusal =
        RoomRefusal(request_.FileName, lengthKnown_ ? std::optional<std::uint64_t>(fileSize_) : std::nullopt,
                    static_cast<std::uint64_t>(totalRead_), free);
    if (refusal.empty()) return true;
    DropKeptBytes();
    return Fail(refusal, TFailure::NoRoom);
}

// Opening, writing or flushing the file beside the target failed. A full disk ends the download at
// once, and what it kept of the file goes, so that the disk is not left full: the file then needs all
// of its bytes, against the space that is free once they are gone.
bool TTransfer::FailWrite() {
    if (!target_->DiskFull()) return Fail(target_->Error());
    target_->Discard();
    DropKeptBytes();
    return Fail(NoRoomReason(request_.FileName, static_cast<std::uint64_t>(fileSize_),
                             FreeSpaceFor(request_, request_.FileName)),
                TFailure::NoRoom);
}

// A resumable download keeps its bytes when they can be told apart from another file's later: by
// the server's validator, or by the whole file's digest. The record comes first, and says no more
// than what is on the disk already. False when the bytes are not to be kept.
bool TTransfer::RecordKeptBytes() {
    TPartialRecord record;
    if (resumeFrom_ > 0) {
        record = *record_;
        if (!SameAddressAsKept()) {  // resumed, by the digest's leave, from another address
            record.URL = url_;
            record.Validator = head_.Validator();
        }
    } else {
        record = {url_, fileSize_, head_.Validator(), ExpectedHex(), 0};
    }
    record.Kept = totalRead_;
    if ((record.Validator.empty() && record.ExpectedSHA256.empty()) || !partial_->WriteRecord(record)) {
        DropKeptBytes();
        return false;
    }
    record_ = record;
    return true;
}

void TTransfer::DropKeptBytes() {
    if (partial_) partial_->Remove();
    partial_.reset();
    record_.reset();
}

// What an earlier try kept, if it belongs to this download: the same expected digest, and
// something that tells the rest apart. A checked file goes on from all its kept bytes, got from any
// of its addresses (a wrong one shows in the digest); an unchecked one from those recorded as on the
// disk, and only at the address that sent them, whose validator vouches for the rest. Bytes that
// another download (a second updater on the same installation) is writing are left to it.
void TTransfer::PrepareResume() {
    if (!partial_->Claim()) {
        partial_.reset();
        return;
    }
    const std::optional<TPartialRecord> record = partial_->ReadRecord();
    const std::optional<std::int64_t> size = partial_->DataSize();
    const std::string expected = ExpectedHex();
    const bool sameBytes = expected.empty() ? record && record->URL == url_ && !record->Validator.empty()
                                            : record && record->ExpectedSHA256 == expected;
    if (!mayResume_ || !size || !sameBytes || record->ExpectedSHA256 != expected) {
        partial_->Forget();
        return;
    }
    const std::int64_t from = expected.empty() ? std::min(*size, record->Kept) : *size;
    if (from <= 0 || from >= record->Total) {
        partial_->Forget();
        return;
    }
    record_ = record;
    resumeFrom_ = from;
}

std::size_t TTransfer::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<TTransfer*>(self);
    const std::size_t total = size * count;
    t.lastData_ = std::chrono::steady_clock::now();
    if (!t.headersDone_ && !t.HeadersComplete()) return 0;
    // libcurl treats the buffer size as a wish; chunks larger than ours are split.
    for (std::size_t done = 0; done < total;) {
        const std::size_t piece = std::min(total - done, kChunkSize);
        if (!t.StoreChunk(data + done, piece)) return 0;
        done += piece;
    }
    return total;
}

bool TTransfer::StoreChunk(const char* data, std::size_t size) {
    if (host_.Stopped()) return Fail("stopped");
    const auto n = static_cast<std::int64_t>(size);
    if (!Fits(n) || !Keep(data, size)) return false;
    totalRead_ += n;
    bodyBytesThisTry_ += n;
    NoteIfBodyComplete();
    if (record_ && totalRead_ >= nextCheckpoint_ && totalRead_ < fileSize_ && !Checkpoint()) return false;
    return Report(std::string_view(data, size));
}

// The kept bytes so far are on the disk, and the record says so.
bool TTransfer::Checkpoint() {
    nextCheckpoint_ = totalRead_ + kCheckpointBytes;
    if (!target_->Sync()) return FailWrite();
    record_->Kept = totalRead_;
    partial_->WriteRecord(*record_);  // when it cannot be written, an older one says less, not wrong
    return true;
}

// Nothing past the announced length is stored; to a file, no length means an empty body.
bool TTransfer::Fits(std::int64_t size) {
    if ((lengthKnown_ || ToFile()) && size > fileSize_ - totalRead_)
        return Fail("body longer than the announced " + std::to_string(fileSize_) + " bytes");
    const std::int64_t limit = request_.SizeLimit > 0 ? request_.SizeLimit : kMemoryCap;
    if (!lengthKnown_ && !ToFile() && size > limit - totalRead_)
        return Fail("body over " + std::to_string(limit) + " bytes without a length");
    return true;
}

bool TTransfer::Keep(const char* data, std::size_t size) {
    if (ToFile()) return target_->Write(data, size) || FailWrite();
    try {
        body_.append(data, size);
    } catch (const std::bad_alloc&) {
        return Fail("out of memory");
    }
    return true;
}

// Hashing is done while the main thread reports the chunk, so that it adds no time of its own.
bool TTransfer::Report(std::string_view chunk) {
    const auto hash = [this, &chunk] { hash_->Update(chunk.data(), chunk.size()); };  // small: no allocation
    try {
        if (host_.ReportProgress(fileSize_, totalRead_, hash_ ? std::function<void()>(hash) : nullptr) ==
            TProgressHandOver::TargetGone)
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
    if (t.host_.Stopped()) return t.Fail("stopped"), 1;
    const std::chrono::milliseconds noData = NoDataAllowance(t.request_);
    if (std::chrono::steady_clock::now() - t.lastData_ > noData)
        return t.Fail("no data for " + std::to_string(noData.count()) + " ms", TFailure::Passing), 1;
    return 0;
}

// The whole body has arrived: it must be the bytes expected, before it replaces anything. A file's
// are read back from the disk, so that what is checked is what becomes the target.
bool TTransfer::CheckDigest() {
    if (!request_.ExpectedSHA256) return true;
    std::optional<verify::TSha256Digest> actual;
    if (ToFile()) {
        actual = DigestOnDisk();
        if (!actual) return false;
    } else {
        actual = hash_->Final();
        hash_.reset();
    }
    if (*actual == *request_.ExpectedSHA256) return true;
    if (target_) target_->Discard();
    DropKeptBytes();
    return Fail("SHA-256 mismatch: the body's is " + verify::Sha256DigestHex(*actual) + ", the expected " +
                    verify::Sha256DigestHex(*request_.ExpectedSHA256),
                resumed_ ? TFailure::RestartWhole : TFailure::Final);
}

std::optional<verify::TSha256Digest> TTransfer::DigestOnDisk() {
    if (!target_ && !OpenTarget()) return std::nullopt;  // an empty body opens its file only now
    if (!target_->Sync()) return FailWrite(), std::nullopt;
    const auto stopped = [this] { return host_.Stopped(); };
    const std::optional<TFileDigest> digest = FileSha256(target_->TemporaryName(), stopped);
    if (host_.Stopped()) return Fail("stopped"), std::nullopt;
    if (!digest) return Fail("cannot read back " + target_->TemporaryName()), std::nullopt;
    if (digest->Size == fileSize_) return digest->SHA256;
    // Bytes that another process wrote: the file is fetched whole, once more.
    const std::string found = std::to_string(digest->Size);
    target_->Discard();
    DropKeptBytes();
    return Fail("the file on the disk holds " + found + " bytes, not the " + std::to_string(fileSize_) +
                    " received",
                TFailure::RestartWhole),
           std::nullopt;
}

bool TTransfer::FinishTarget() {
    if (!target_ && !OpenTarget()) return false;
    if (!target_->Commit()) {
        DropKeptBytes();  // the commit removed them
        return FailWrite();
    }
    committed_ = true;
    DropKeptBytes();  // the record of bytes that are now the target
    return true;
}

// Closes whatever is still open and removes a temporary file that did not become the target; a
// kept one stays, with a record of what of it is on the disk.
void TTransfer::CloseHandles() {
    if (record_ && target_ && !committed_) Checkpoint();
    if (partial_ && !record_) partial_->Remove();  // claimed, but nothing of it is kept
    target_.reset();
    if (curl_ != nullptr) curl_easy_cleanup(curl_);
    curl_ = nullptr;
    curl_slist_free_all(headers_);
    headers_ = nullptr;
}

}  // namespace

TTryResult RunTry(const TDownloadRequest& request, TTransferHost& host, bool mayResume) {
    TTransfer transfer(request, host, mayResume);
    if (transfer.Run()) {
        TDownloadResult result{true, {}, transfer.FileSize(), transfer.TakeBody()};
        result.SizeUnknown = request.Target == TTarget::Head && !transfer.LengthKnown();
        return {std::move(result), TFailure::Final, std::nullopt, false};
    }
    return {{false, transfer.Reason(), transfer.FileSize(), {}},
            transfer.Failure(),
            transfer.ServerWait(),
            transfer.KeptMore()};
}

}  // namespace net
