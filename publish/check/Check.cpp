#include "publish/check/Check.h"

#include <future>

#include "core/FileList.h"
#include "platform/IoError.h"
#include "publish/check/ByHashChecks.h"
#include "publish/check/FolderAccess.h"
#include "publish/check/ListChecks.h"
#include "publish/check/PatchChecks.h"
#include "publish/check/ServedFiles.h"
#include "publish/common/CannotRun.h"
#include "publish/common/ListFile.h"
#include "publish/common/Text.h"
#include "publish/signing/Signing.h"

namespace publish {

TCheckResult CheckFolder(TServerFolder& folder, const TOutput& output, const verify::TPublicKey* trusted) {
    TCheckResult result;
    result.File = folder.ListLocation();
    const TFetchedList list = folder.FetchList();
    if (!list.Problem.empty()) result.Findings.Error(0, "list", "the list is " + list.Problem);
    // A list over the updater's limit is refused whole: over http(s) only its start was fetched, whose
    // findings would mislead, and on this machine reading it all would only cost memory.
    if (list.OverLimit || list.Size > static_cast<std::uint64_t>(kFileListSizeLimit)) return result;
    TListEntries entries;
    try {
        entries = ReadListFile(list.Path);
    } catch (const platform::EInOutError& failure) {
        throw ECannotRun(result.File + ": " + failure.what());
    }
    result.Entries = entries.size();
    // The list's own rules (then, on this machine, who may read the folder's files) and the look at
    // the server's files need nothing of each other, and on a long list each takes a second or
    // more: they run side by side.
    const std::string localFolder = folder.IsRemote() ? std::string() : folder.Location();
    auto listRules = std::async(std::launch::async, [&entries, &localFolder] {
        TFindings findings;
        CheckList(entries, findings);
        if (!localFolder.empty()) CheckReadableByOthers(localFolder, findings);
        return findings;
    });
    TFindings served;
    CheckServedFiles(entries, folder, output, served);
    result.Findings.Append(listRules.get());
    result.Findings.Append(std::move(served));
    CheckSignedFolder(entries, folder, trusted, result.Findings);
    CheckByHash(folder, result.Findings);
    CheckPatches(folder, output, result.Findings);
    return result;
}

int RunCheck(const TCheckOptions& options, const TOutput& output) {
    try {
        std::optional<verify::TPublicKey> trusted;
        if (!options.PublicKey.empty()) trusted = ReadPublicKeyOption(options.PublicKey);
        const auto folder = OpenServerFolder(options.Where, options.Deadline);
        const TCheckResult result = CheckFolder(*folder, output, trusted ? &*trusted : nullptr);
        if (options.Json) {
            PrintFindingsJson(output.Out, result.File, result.Entries, result.Findings);
        } else {
            PrintFindingsText(output.Out, result.File, result.Entries, result.Findings);
        }
        return result.Findings.Empty() ? kExitSuccess : kExitProblems;
    } catch (const ECannotRun& failure) {
        output.Err << "kv-publish: " << WithoutUserinfo(failure.what()) << '\n';
        return kExitCannotRun;
    }
}

}  // namespace publish
