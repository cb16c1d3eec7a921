#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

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
    // A body larger than this, announced or received, fails the download; 0 for no limit.
    std::int64_t SizeLimit = 0;
    // When set (64 lowercase hex digits), the body's SHA-256 must be this, or the download fails
    // and the target stays as it was. Computed as the chunks are stored. Empty: no check.
    std::string ExpectedSHA256;

    TOnProgressEvent OnProgress;  // Sender is the worker
    TOnDoneFileEvent OnDoneFile;
    TOnDoneStringEvent OnDoneString;
    TNotifyEvent OnError;

    // Start a download of URL into FileName, or into memory; ignored while one runs. With
    // WaitThread on, return only after the completion event has run. Throw
    // std::runtime_error("Thread creation error: ...") when no thread can be started.
    void DownloadFile();
    void DownloadString();
    // Asks the running download to stop and marks it failed; returns at once.
    void Cancel();

    // The worker's completion handler: raises the completion event. Not for users of the component.
    void ThreadTerminated(QObject* Sender);

    // The running worker (null while idle), and the outcome of the last finished download.
    THTTPGetThread* Thread() const { return FThread; }
    bool Success() const { return FSuccess; }

    // Waits, at most `limit`, until every worker of the process has ended; true if none is left.
    // Runs by itself when the application object is destroyed, so a program need not call it.
    static bool WaitForWorkers(std::chrono::milliseconds limit = std::chrono::seconds(2));

private:
    enum class TTarget { File, Memory };
    void Start(TTarget target);

    THTTPGetThread* FThread = nullptr;
    bool FSuccess = false;
    // Calls handed to the main thread are made on this; invalidated when the component goes.
    std::shared_ptr<platform::TCallTarget> callTarget_;
};
