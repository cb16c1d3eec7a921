#pragma once

// DRAFT PUBLIC INTERFACE — the download helper owns this file and may complete it; the
// members below are what the rest of the program uses.

#include <QObject>

#include <string>

#include "net/HTTPGetEvents.h"

class THTTPGetThread;

// Downloads one URL at a time on a worker thread; raises its events on the main thread.
class THTTPGet final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(THTTPGet)

public:
    explicit THTTPGet(QObject* owner);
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

    TOnProgressEvent OnProgress;
    TOnDoneFileEvent OnDoneFile;
    TOnDoneStringEvent OnDoneString;
    TNotifyEvent OnError;

    void DownloadFile();
    void DownloadString();
    void Cancel();
};
