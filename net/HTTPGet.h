#pragma once

#include <QObject>
#include <chrono>
#include <memory>
#include <string>

#include "net/DownloadRequest.h"
#include "net/HTTPGetEvents.h"

class THTTPGetThread;
namespace platform {
class TCallTarget;
}

// Downloads one URL at a time on a worker thread; raises its events on the main thread.
class THTTPGet final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(THTTPGet)

public:
    explicit THTTPGet(QObject* owner);
    // Stops a running download without waiting for it; no event or handler is called afterwards.
    ~THTTPGet() override;

    std::string AcceptTypes = "*/*";
    std::string Agent = "Mendrix HTTPGet";
    bool BinaryData = false;
    std::string URL;
    bool UseCache = false;
    std::string FileName;
    std::string UserName;
    std::string Password;
    std::string PostQuery;
    std::string Referer;
    bool WaitThread = false;

    TOnProgressEvent OnProgress;  // Sender is the worker
    TOnRetryEvent OnRetry;        // Sender is the worker; only for requests with a retry policy
    TOnDoneFileEvent OnDoneFile;
    TOnDoneStringEvent OnDoneString;
    TNotifyEvent OnError;

    // Starts `request`, with its style taken from the properties above, which then name its URL
    // (and, to a file, its FileName); ignored while a download runs. With WaitThread on, returns
    // only after the completion event has run. Throws std::runtime_error("Thread creation
    // error: ...") when no thread can be started. The completion event is OnDoneFile for a file,
    // OnDoneString for memory and for a head (with an empty string), OnError for a failure.
    void Download(net::TDownloadRequest request);
    // Download of URL into FileName, or into memory, with the default time-outs, no size limit and
    // no digest.
    void DownloadFile();
    void DownloadString();
    // Asks the running download to stop and marks it failed; returns at once.
    void Cancel();

    // The worker's completion handler: raises the completion event. Not for users of the component.
    void ThreadTerminated(QObject* Sender);

    // The running worker (null while idle), and the outcome of the last finished download: in the
    // completion event, of that download. OnError's handler finds why in Result().Reason.
    THTTPGetThread* Thread() const { return FThread; }
    const net::TDownloadResult& Result() const { return *FResult; }
    bool Success() const { return FResult->Success; }

    // Waits, at most `limit`, until every worker of the process has ended; true if none is left.
    // Runs by itself when the application object is destroyed, so a program need not call it.
    static bool WaitForWorkers(std::chrono::milliseconds limit = std::chrono::seconds(2));

private:
    net::TRequestStyle RequestStyle() const;
    void Start(net::TDownloadRequest request);
    void RaiseCompletionEvent(const net::TDownloadRequest& request, const net::TDownloadResult& result);

    THTTPGetThread* FThread = nullptr;
    // Shared with the completion event under way: its handler may destroy the component and
    // still read the string it was given.
    std::shared_ptr<const net::TDownloadResult> FResult = std::make_shared<const net::TDownloadResult>();
    // Calls handed to the main thread are made on this; invalidated when the component goes.
    std::shared_ptr<platform::TCallTarget> callTarget_;
};
