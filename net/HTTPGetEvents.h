#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "net/DownloadRequest.h"

class QObject;

// Handlers of the download component's events. Sender is the object that raises the event.
using TNotifyEvent = std::function<void(QObject* Sender)>;
using TOnProgressEvent = std::function<void(QObject* Sender, std::int64_t TotalSize, std::int64_t Readed)>;
using TOnDoneFileEvent =
    std::function<void(QObject* Sender, const std::string& FileName, std::int64_t FileSize)>;
using TOnDoneStringEvent = std::function<void(QObject* Sender, const std::string& Result)>;
// A try of the download failed; the notice tells why, and where and when the next starts.
using TOnRetryEvent = std::function<void(QObject* Sender, const net::TRetryNotice& Notice)>;
