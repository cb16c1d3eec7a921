// What a download to file leaves behind, response by response: the outcome, the events and the
// target's content (replaced only on success, otherwise exactly as before).
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "NetTestSupport.h"

using testsupport::TResponse;
using TKind = TEvent::TKind;

namespace {

// One row of the outcome table: what the server sends, the mode of the download and what must come
// of it. Success rows stop at saved and leave the last two members to their defaults; failure rows
// pass an empty saved to reach reason.
struct TOutcomeCase {
    const char* name;
    TResponse response;
    // Decides how a missing length is taken: with true the head is refused with "no
    // Content-Length", with false the download goes on as if 0 bytes were announced.
    bool binaryData;
    bool succeeds;
    std::string saved;         // the target's content after a success
    // Compared on success too, where the empty default demands that no reason is set.
    std::string reason{};      // Result().Reason after a failure
    bool bodyRefused = false;  // fails before any chunk is stored, so no progress is reported
};

// Test names and failure messages show the case by its description.
void PrintTo(const TOutcomeCase& c, std::ostream* out) {
    *out << c.name;
}

// Appends and never replaces, so a Content-Length added here goes out beside the response's own:
// kBody's 5000 plus an added 3000 gives two lengths that disagree.
TResponse WithHeader(TResponse r, std::string name, std::string value) {
    r.Headers.emplace_back(std::move(name), std::move(value));
    return r;
}

// The announced length stays that of the whole body, so ClosedAfter(2500) promises 5000 bytes and
// breaks off halfway.
TResponse ClosedAfter(std::size_t bytes) {
    TResponse r = TResponse::Ok(kBody);
    r.CloseAfter = bytes;
    return r;
}

// Row names become part of the test names, so they must be unique and made of letters, digits and
// underscores only.
std::vector<TOutcomeCase> OutcomeCases() {
    // Two of the lengths below sit on integer limits. 4294972296 is 2^32 + 5000, so a length cut
    // to 32 bits would read 5000, match kBody and pass as complete. 9223372036854775808 is 2^63,
    // one more than a signed 64-bit integer holds.
    return {
        {"WholeBody", TResponse::Ok(kBody), true, true, kBody},
        {"EmptyBody", TResponse::Ok(""), true, true, ""},
        {"OneChunk", TResponse::Ok(PatternBytes(1025)), true, true, PatternBytes(1025)},
        {"NoLengthBinary",
         WithLength(TResponse::Ok(kBody), TResponse::TLength::Omit),
         true,
         false,
         {},
         "no Content-Length",
         true},
        // Without a length only an empty body matches the announced 0 bytes.
        {"NoLengthText",
         WithLength(TResponse::Ok(kBody), TResponse::TLength::Omit),
         false,
         false,
         {},
         "body longer than the announced 0 bytes"},
        {"NoLengthTextEmpty", WithLength(TResponse::Ok(""), TResponse::TLength::Omit), false, true, ""},
        {"LengthNotANumber",
         WithLength(TResponse::Ok(kBody), TResponse::TLength::Custom, "abc"),
         true,
         false,
         {},
         "invalid Content-Length \"abc\"",
         true},
        {"LengthOver63Bits",
         WithLength(TResponse::Ok(kBody), TResponse::TLength::Custom, "9223372036854775808"),
         true,
         false,
         {},
         "invalid Content-Length \"9223372036854775808\"",
         true},
        // Lengths past 4 GiB are lengths like any other: this body ends short of its one.
        {"BodyShorterThanLengthOver32Bits",
         WithLength(TResponse::Ok(kBody), TResponse::TLength::Custom, "4294972296"),
         true,
         false,
         {},
         "received 5000 of 4294972296 bytes"},
        {"BodyShorterThanLength",
         WithLength(TResponse::Ok(kBody), TResponse::TLength::Custom, "6000"),
         true,
         false,
         {},
         "received 5000 of 6000 bytes"},
        {"ClosedMidBody", ClosedAfter(2500), true, false, {}, "received 2500 of 5000 bytes"},
        // Only a 200 whose body is exactly its one length, stored as sent, is the file.
        {"BodyLongerThanLength",
         WithLength(TResponse::Ok(kBody), TResponse::TLength::Custom, "3000"),
         true,
         false,
         {},
         "body longer than the announced 3000 bytes"},
        {"LengthsThatDisagree",
         WithHeader(TResponse::Ok(kBody), "Content-Length", "3000"),
         true,
         false,
         {},
         "Content-Length headers that disagree",
         true},
        {"LengthRepeatedAlike", WithHeader(TResponse::Ok(kBody), "Content-Length", "5000"), true, true,
         kBody},
        {"ContentCodedGzip",
         WithHeader(TResponse::Ok(kBody), "Content-Encoding", "gzip"),
         true,
         false,
         {},
         "content coded as \"gzip\"",
         true},
        {"ContentCodedIdentity", WithHeader(TResponse::Ok(kBody), "Content-Encoding", "identity"), true, true,
         kBody},
        {"PartialContent",
         TResponse::Error(206, kBody.substr(0, 1000)),
         true,
         false,
         {},
         "HTTP status 206",
         true},
        {"NonAuthoritative", TResponse::Error(203, kBody), true, false, {}, "HTTP status 203", true},
        {"NoContent", TResponse::Error(204, ""), true, false, {}, "HTTP status 204", true},
        {"ResetContent", TResponse::Error(205, ""), true, false, {}, "HTTP status 205", true},
        {"NotFound",
         TResponse::Error(404, "<html>no such file</html>"),
         true,
         false,
         {},
         "HTTP status 404",
         true},
        {"ServerError",
         TResponse::Error(500, "<html>broken</html>"),
         true,
         false,
         {},
         "HTTP status 500",
         true},
    };
}

// The parameter pairs a table row with whether the target exists before the download.
class DownloadOutcomeTest : public NetTest,
                            public ::testing::WithParamInterface<std::tuple<TOutcomeCase, bool>> {};

// Runs one response against one state of the target, then checks the result, the events, the file
// and the folder in turn.
TEST_P(DownloadOutcomeTest, TargetReplacedOnlyOnSuccess) {
    const auto& [c, targetExists] = GetParam();
    server.Route("/file.bin", c.response);
    const std::string target = Local("file.bin");
    // Without an old file a failure must leave no file at all, which is a different check from
    // keeping the old content.
    if (targetExists) WriteFile(target, kOld);

    get->BinaryData = c.binaryData;
    // A true return does not mean success, as the failing rows have to pass this line too. The
    // outcome is read from get and the log below.
    ASSERT_TRUE(DownloadTo(Url("file.bin"), target));

    EXPECT_EQ(get->Success(), c.succeeds);
    EXPECT_EQ(get->Result().Reason, c.reason);
    EXPECT_EQ(get->Result().Body, "");  // a file's body is on disk only
    // Stops the test here if nothing was logged, because back() on an empty vector is undefined.
    ASSERT_FALSE(log.Events.empty());
    const TEvent& last = log.Events.back();
    // Exactly one closing event, of either kind. With the Kind checks below, it must also be the
    // last one, so no progress may follow it.
    EXPECT_EQ(log.Count(TKind::DoneFile) + log.Count(TKind::Error), 1);
    EXPECT_EQ(last.Sender, get.get());
    EXPECT_TRUE(last.OnMainThread);
    if (c.succeeds) {
        EXPECT_EQ(last.Kind, TKind::DoneFile);
        // Text depends on the kind of event: the target's path for DoneFile, the reason for Error.
        EXPECT_EQ(last.Text, target);
        EXPECT_EQ(last.FileSize, static_cast<std::int64_t>(c.saved.size()));
        EXPECT_EQ(ReadFile(target), c.saved);
    } else {
        EXPECT_EQ(last.Kind, TKind::Error);
        EXPECT_EQ(last.Text, c.reason);
        // The earlier state is itself the expected one: a failure may neither create the target
        // nor remove it.
        EXPECT_EQ(FileExists(target), targetExists);
        if (targetExists) {
            EXPECT_EQ(ReadFile(target), kOld);
        }
    }
    const auto progress = log.Progress();
    // The total and the bytes received are the same number here, since a file succeeds only when
    // its body matches its length; for the empty body without a length both are 0.
    if (c.succeeds)
        ExpectProgressChunks(progress, static_cast<std::int64_t>(c.saved.size()),
                             static_cast<std::int64_t>(c.saved.size()));
    // Only refused bodies are held to silence. A failure partway, such as 2500 of 5000 bytes, may
    // have reported chunks first, so nothing is asserted about its progress.
    if (c.bodyRefused) {
        EXPECT_TRUE(progress.empty());
    }
    // No temporary file is left behind.
    const std::vector<std::string> expected =
        c.succeeds || targetExists ? std::vector<std::string>{"file.bin"} : std::vector<std::string>{};
    // Compares the whole folder, so a stray file under another name fails too. Only a failure
    // without an earlier target expects an empty folder.
    EXPECT_EQ(FolderEntries(), expected);
}

// Every row runs twice, for example as NotFound_NoTarget and NotFound_OverExisting.
INSTANTIATE_TEST_SUITE_P(Responses, DownloadOutcomeTest,
                         ::testing::Combine(::testing::ValuesIn(OutcomeCases()), ::testing::Bool()),
                         [](const auto& info) {
                             // The conversion to std::string is needed because two C strings
                             // cannot be joined with +.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_OverExisting" : "_NoTarget");
                         });

TEST_F(NetTest, RedirectIsFollowedAndOnlyTheFinalBodyStored) {
    server.Route("/old/file.bin", TResponse::Redirect(302, "/new/file.bin"));
    server.Route("/new/file.bin", TResponse::Ok(kBody));
    ASSERT_TRUE(DownloadTo(Url("old/file.bin"), Local("file.bin")));
    EXPECT_EQ(log.Count(TKind::DoneFile), 1);
    EXPECT_EQ(ReadFile(Local("file.bin")), kBody);
    const auto requests = server.Requests();
    // An ASSERT, since the next line indexes the second request.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Path, "/new/file.bin");
}

TEST_F(NetTest, HashInANameIsPartOfTheName) {
    // A fragment never reaches the server: unencoded, "map#1.dat" would fetch "map".
    QTemporaryDir served;
    ASSERT_TRUE(served.isValid());
    // A decoy: a request cut at the # would find this file and end in success, so only the content
    // and the request target can show the mistake.
    WriteFile(served.filePath("map").toStdString(), "the wrong file");
    WriteFile(served.filePath("map#1.dat").toStdString(), kBody);
    server.ServeFolder("/", served.path().toStdString());
    ASSERT_TRUE(DownloadTo(Url("map#1.dat"), Local("map#1.dat")));
    EXPECT_EQ(log.Events.back().Kind, TKind::DoneFile);
    EXPECT_EQ(ReadFile(Local("map#1.dat")), kBody);
    ASSERT_EQ(server.RequestCount(), 1u);
    // %23 is the encoded #, seen here as the server received it.
    EXPECT_EQ(server.Requests()[0].Target, "/map%231.dat");
}

TEST_F(NetTest, BodyOverTheSizeLimitFailsAndTheTargetStays) {
    const std::string big = PatternBytes(3000);
    TResponse unannounced = TResponse::Ok(big);
    unannounced.Length = TResponse::TLength::Omit;
    server.Route("/announced", TResponse::Ok(big));
    server.Route("/unannounced", unannounced);
    // Exactly 2000 bytes, which shows that the limit itself is still allowed.
    server.Route("/within", TResponse::Ok(big.substr(0, 2000)));
    WriteFile(Local("list"), kOld);
    // The order matters: all cases share the file "list", and "within" replaces its old content,
    // so it must come last. An empty reason marks success.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"announced", "announced 3000 bytes, over the limit of 2000"},
        {"unannounced", "body over 2000 bytes without a length"},
        {"within", ""},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        // Drops the previous case's events, so that back() can only be one from this download.
        log.Events.clear();
        const bool toMemory = path == "unannounced";  // a file needs its length
        net::TDownloadRequest request =
            ShortRequest(Url(path), toMemory ? net::TTarget::Memory : net::TTarget::File, Local("list"));
        request.SizeLimit = 2000;
        get->Download(request);
        ASSERT_TRUE(WaitIdle());
        const bool within = reason.empty();
        EXPECT_EQ(log.Events.back().Kind, within ? TKind::DoneFile : TKind::Error);
        EXPECT_EQ(log.Events.back().Text, within ? Local("list") : reason);
        // Holds for the download to memory as well: it is given the same file name but must not
        // touch the file.
        EXPECT_EQ(ReadFile(Local("list")), within ? big.substr(0, 2000) : kOld);
    }
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"list"});
}

TEST_F(NetTest, TargetThatCannotBeReplacedFailsAndStaysAsItWas) {
    server.Route("/file.bin", TResponse::Ok(kBody));
    const std::string readOnly = Local("readonly.bin");
    // Written while the file still has its default mode, because the next line takes the write
    // permission away.
    WriteFile(readOnly, kOld);
    ::chmod(readOnly.c_str(), 0444);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    const std::string missingFolder = Local("missing/file.bin");

    // Three different obstacles: a read-only file, a folder in the target's place and a parent
    // folder that does not exist.
    for (const std::string& target : {readOnly, Local("folder"), missingFolder}) {
        SCOPED_TRACE(target);
        log.Events.clear();
        ASSERT_TRUE(DownloadTo(Url("file.bin"), target));
        // A single event means that the failure comes without any progress report before it.
        ASSERT_EQ(log.Events.size(), 1u);
        EXPECT_EQ(log.Events[0].Kind, TKind::Error);
        // The wording is left open; there only has to be some reason.
        EXPECT_NE(log.Events[0].Text, "");
    }
    EXPECT_EQ(ReadFile(readOnly), kOld);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(Local("folder"))).isDir());
    // Also shows that the folder "missing" was not created. The extra parentheses keep the macro
    // from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"folder", "readonly.bin"}));
}

TEST_F(NetTest, ReplacedTargetKeepsItsPermissions) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows files have no POSIX permission bits";
#endif
    server.Route("/tool", TResponse::Ok("#!/bin/sh\n"));
    const std::string target = Local("tool");
    WriteFile(target, kOld);
    ::chmod(target.c_str(), 0751);
    ASSERT_TRUE(DownloadTo(Url("tool"), target));
    EXPECT_EQ(ReadFile(target), "#!/bin/sh\n");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits.
    EXPECT_EQ(static_cast<unsigned>(st.st_mode & 07777), 0751u);  // a narrower type on Windows
}

TEST_F(NetTest, RefusedBeforeAnyTraffic) {
    // A name longer than 259 bytes, and schemes other than http and https.
    const std::string longName = Local(std::string(260 - dir.path().size() - 1, 'n'));
    // The limit counts the whole path. The subtracted 1 is the separator: a folder path of 20
    // bytes gets 239 letters, and 20 + 1 + 239 = 260. This check fails if Local joins the parts
    // differently.
    ASSERT_EQ(longName.size(), 260u);
    // The file is really on offer, so a request that slipped through would be answered and
    // counted.
    server.Route("/file.bin", TResponse::Ok(kBody));
    const std::string port = std::to_string(server.Port());
    struct TRefusal {
        std::string url;
        std::string target;
        std::string reason;
    };
    const std::vector<TRefusal> cases = {
        {Url("file.bin"), longName, "file name too long"},
        {"ftp://127.0.0.1:" + port + "/file.bin", Local("a"), "unsupported scheme"},
        {"file://" + Local("a"), Local("b"), "unsupported scheme"},
    };
    for (const auto& [url, target, reason] : cases) {
        SCOPED_TRACE(url);
        log.Events.clear();
        ASSERT_TRUE(DownloadTo(url, target));
        ASSERT_EQ(log.Events.size(), 1u);
        EXPECT_EQ(log.Events[0].Kind, TKind::Error);
        EXPECT_EQ(log.Events[0].Text, reason);
    }
    // Checked after the loop, so it covers all the refusals together.
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_TRUE(FolderEntries().empty());
}

TEST_F(NetTest, NameOf259BytesIsAccepted) {
    server.Route("/file.bin", TResponse::Ok(kBody));
    // One letter fewer than in the refused name, which puts the path right on the limit.
    const std::string name = Local(std::string(259 - dir.path().size() - 1, 'n'));
    ASSERT_EQ(name.size(), 259u);
    ASSERT_TRUE(DownloadTo(Url("file.bin"), name));
    EXPECT_EQ(ReadFile(name), kBody);
}

}  // namespace
