#include "publish/common/ServerFolder.h"

#include <QTemporaryFile>
#include <cerrno>
#include <cstring>

#include "core/FileList.h"
#include "net/URL.h"
#include "platform/IoError.h"
#include "platform/TextFile.h"
#include "publish/common/CannotRun.h"
#include "publish/common/FileBytes.h"
#include "publish/common/HttpSession.h"
#include "publish/common/LocalFiles.h"
#include "publish/common/Text.h"
#include "verify/Sha256.h"

namespace publish {
namespace {

// A version file is a line: anything longer is not one.
constexpr std::uint64_t kFirstLineLimit = std::uint64_t{64} * 1024;

std::string FirstLineOf(const std::string& path) {
    try {
        platform::TextFileReader reader(path, kFirstLineLimit);
        return reader.ReadLine();
    } catch (const platform::EInOutError&) {
        return {};
    }
}

class TLocalFolder final : public TServerFolder {
public:
    explicit TLocalFolder(const std::string& where) : TServerFolder(WithSlash(where)), lookup_(Location()) {}

    bool IsRemote() const override { return false; }

    TFetchedList FetchList() override {
        if (InfoOf(Location()).Kind != TPathKind::Folder) throw ECannotRun(Location() + ": not a folder");
        const std::string path = ListLocation();
        const TPathInfo info = InfoOf(path);
        if (info.Kind == TPathKind::Missing) throw ECannotRun(path + ": " + std::strerror(ENOENT));
        if (info.Kind == TPathKind::Unknown) throw ECannotRun(path + ": " + info.Error);
        if (info.Kind != TPathKind::File) throw ECannotRun(path + ": not a file");
        TFetchedList list{path, info.Size, {}, false};
        if (list.Size > static_cast<std::uint64_t>(kFileListSizeLimit))
            list.Problem =
                "larger than the " + std::to_string(kFileListSizeLimit) + " bytes the updater reads";
        return list;
    }

    TServedFile Probe(const std::string& name) override {
        const TPathInfo info = lookup_.InfoOf(name);
        if (info.Kind == TPathKind::Missing) return {};
        if (info.Kind == TPathKind::Unknown) return {TServedFile::TState::Unusable, 0, info.Error};
        if (info.Kind != TPathKind::File) return {TServedFile::TState::Unusable, 0, "not a plain file"};
        return {TServedFile::TState::Present, info.Size, {}};
    }

    std::string FirstLine(const std::string& name) override { return FirstLineOf(Location() + name); }

    std::optional<std::string> SmallFile(const std::string& name, std::uint64_t limit) override {
        const std::string path = Location() + name;
        const TPathInfo info = InfoOf(path);
        if (info.Kind != TPathKind::File) return std::nullopt;
        if (info.Size > limit) throw ECannotRun(path + ": larger than " + std::to_string(limit) + " bytes");
        return ReadWholeFile(path);
    }

    std::optional<std::string> Sha256Of(const std::string& name) override {
        const std::string path = Location() + name;
        if (InfoOf(path).Kind != TPathKind::File) return std::nullopt;
        return FileSha256(path);
    }

private:
    TFolderLookup lookup_;
};

class TWebFolder final : public TServerFolder {
public:
    TWebFolder(const std::string& where, const TRequestDeadline& deadline)
        : TServerFolder(WithSlash(where)), session_(deadline) {}

    bool IsRemote() const override { return true; }

    TFetchedList FetchList() override {
        listFile_ = std::make_unique<QTemporaryFile>();
        const std::string path = OpenTemporary(*listFile_);
        const THttpAnswer answer =
            session_.Get(ListLocation(), *listFile_, static_cast<std::uint64_t>(kFileListSizeLimit));
        if (answer.Status == 404 || answer.Status == 410)
            throw ECannotRun(ListLocation() + ": not on the server");
        TFetchedList list{path, answer.BodyBytes, answer.Head.Refusal(answer.Status), answer.OverLimit};
        if (answer.Status != 200) throw ECannotRun(ListLocation() + ": " + list.Problem);
        if (list.Problem.empty() && !answer.Head.LengthText())
            list.Problem = "served without a Content-Length, which the updater requires";
        if (answer.OverLimit)
            list.Problem =
                "larger than the " + std::to_string(kFileListSizeLimit) + " bytes the updater reads";
        return list;
    }

    TServedFile Probe(const std::string& name) override {
        const THttpAnswer answer = session_.Head(Location() + name);
        if (answer.Status == 404 || answer.Status == 410) return {};
        if (std::string refusal = answer.Head.Refusal(answer.Status); !refusal.empty())
            return {TServedFile::TState::Unusable, 0, refusal};
        if (!answer.Head.LengthText())
            return {TServedFile::TState::Unusable, 0, "no Content-Length, which the updater requires"};
        const auto length = net::ParseLength(*answer.Head.LengthText());
        if (!length)
            return {
                TServedFile::TState::Unusable, 0,
                "Content-Length " + Quoted(*answer.Head.LengthText()) + " is not one the updater accepts"};
        return {TServedFile::TState::Present, static_cast<std::uint64_t>(*length), {}};
    }

    std::string FirstLine(const std::string& name) override {
        QTemporaryFile file;
        const std::string path = OpenTemporary(file);
        const THttpAnswer answer = session_.Get(Location() + name, file, kFirstLineLimit);
        if (answer.Status != 200) return {};
        return FirstLineOf(path);
    }

    std::optional<std::string> SmallFile(const std::string& name, std::uint64_t limit) override {
        QTemporaryFile file;
        const std::string path = OpenTemporary(file);
        const THttpAnswer answer = session_.Get(Location() + name, file, limit);
        if (answer.Status == 404 || answer.Status == 410) return std::nullopt;
        if (std::string refusal = answer.Head.Refusal(answer.Status); !refusal.empty())
            throw ECannotRun(Location() + name + ": " + refusal);
        if (answer.OverLimit)
            throw ECannotRun(Location() + name + ": larger than " + std::to_string(limit) + " bytes");
        return ReadWholeFile(path);
    }

    std::optional<std::string> Sha256Of(const std::string&) override { return std::nullopt; }

private:
    static std::string OpenTemporary(QTemporaryFile& file) {
        if (!file.open())
            throw ECannotRun("cannot create a temporary file: " + file.errorString().toStdString());
        return file.fileName().toStdString();
    }

    THttpSession session_;
    std::unique_ptr<QTemporaryFile> listFile_;
};

}  // namespace

TServerFolder::TServerFolder(std::string location) : location_(std::move(location)) {}

std::string TServerFolder::ListLocation() const {
    return location_ + kFileListName;
}

bool LooksLikeUrl(const std::string& where) {
    const auto sep = where.find("://");
    if (sep == std::string::npos || sep == 0) return false;
    for (std::size_t i = 0; i < sep; ++i) {
        const char c = where[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
    }
    return true;
}

std::unique_ptr<TServerFolder> OpenServerFolder(const std::string& where, const TRequestDeadline& deadline) {
    if (!LooksLikeUrl(where)) return std::make_unique<TLocalFolder>(where);
    // The updater's own rule for what it fetches: http and https, in any case.
    if (net::RequestURL(where).empty())
        throw ECannotRun(where + ": only folders and http or https addresses can be read");
    return std::make_unique<TWebFolder>(where, deadline);
}

}  // namespace publish
