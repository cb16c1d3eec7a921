// The program's surface: verbs, usage errors, help, and the check's two output forms.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>

#include "PublishTestSupport.h"
#include "core/FileList.h"
#include "support/Files.h"

using publishtest::ListText;
using publishtest::RunKvPublish;

namespace {

TEST(PublishCommandLineTest, UsageErrorsExitWithTwoAndAShortMessage) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"publish"},
        {"check"},
        {"check", "a", "b"},
        {"check", "--no-such-option", "a"},
        {"plan", "server"},
        {"plan", "--installed", "1.0"},
        {"release", "r", "--server", "s"},
        {"release", "r", "--version", "1.0"},
        {"release", "--version", "1.0", "--server", "s"},
        {"release", "r", "--version", "1.0", "--server", "s", "--password-file", "p"},
        {"release", "r", "--version", "1.0", "--server", "s", "--secret-key", ""},
        {"prune", "s"},
        {"prune", "--keep", "2"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const publishtest::TRun run = RunKvPublish(arguments);
        EXPECT_EQ(run.Code, 2);
        EXPECT_EQ(run.Err.rfind("kv-publish: ", 0), 0u) << run.Err;
        EXPECT_LE(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
        EXPECT_EQ(run.Out, "");
    }
}

TEST(PublishCommandLineTest, AnEmptyFolderArgumentIsRefusedNotTakenForTheRoot) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"check", ""},
                                               {"plan", "", "--installed", "1.0"},
                                               {"release", "", "--version", "1.0", "--server", "s"}}) {
        SCOPED_TRACE(arguments[0]);
        const publishtest::TRun run = RunKvPublish(arguments);
        EXPECT_EQ(run.Code, 2);
        EXPECT_NE(run.Err.find(" is empty"), std::string::npos) << run.Err;
        EXPECT_EQ(run.Err.find("/kv_files.dat"), std::string::npos) << run.Err;
    }
}

TEST(PublishCommandLineTest, EveryCommandHasHelp) {
    for (const std::string verb : {"release", "check", "plan", "keygen", "sign", "prune"}) {
        const publishtest::TRun run = RunKvPublish({verb, "--help"});
        EXPECT_EQ(run.Code, 0);
        EXPECT_EQ(run.Out.rfind("Usage: kv-publish " + verb + " ", 0), 0u) << run.Out;
        EXPECT_NE(run.Out.find("Exit codes:"), std::string::npos);
    }
    const publishtest::TRun overview = RunKvPublish({"--help"});
    EXPECT_EQ(overview.Code, 0);
    for (const std::string verb : {"release", "check", "plan", "keygen", "sign", "prune"})
        EXPECT_NE(overview.Out.find("  " + verb + " "), std::string::npos);
}

TEST(PublishCommandLineTest, VersionInPlaceOfACommand) {
    const publishtest::TRun run = RunKvPublish({"--version"});
    EXPECT_EQ(run.Code, 0);
    EXPECT_EQ(run.Out, "kv-publish " KV_PROJECT_VERSION "\n");
    EXPECT_EQ(run.Err, "");
    // After a command it stays that command's option: release's new version.
    const publishtest::TRun release = RunKvPublish({"release", "--version"});
    EXPECT_EQ(release.Code, 2);
    EXPECT_EQ(release.Out, "");
}

TEST(PublishCommandLineTest, MessagesQuoteOnlyTheStartOfLongInput) {
    publishtest::TScratch scratch;
    const std::string release = scratch.Path("release");
    const std::string hugeLine(6'000'000, '9');
    publishtest::WriteTree(release, {{"data/cver.txt", hugeLine + "\r\n"}, {"kickvale2.exe", "MZ"}});
    const publishtest::TRun refused =
        RunKvPublish({"release", release, "--version", "1.0", "--server", scratch.Path("server")});
    EXPECT_EQ(refused.Code, 1);
    EXPECT_LT(refused.Out.size() + refused.Err.size(), 1000u);
    EXPECT_NE((refused.Out + refused.Err).find("9999\"... (6,000,000 bytes)"), std::string::npos)
        << refused.Out << refused.Err;

    const std::string server = scratch.Path("check");
    testsupport::WriteFile(server + "/kv_files.dat", ListText({{"1.0", hugeLine.substr(0, 100'000) + "?", ""},
                                                               {"1.0", "cver.txt", "data/"}}));
    publishtest::WriteTree(server, {{"cver.txt", "1.0\r\n"}, {"kickvale2.exe", "MZ"}});
    const publishtest::TRun checked = RunKvPublish({"check", server});
    EXPECT_EQ(checked.Code, 1);
    EXPECT_LT(checked.Out.size(), 2000u);
    EXPECT_NE(checked.Out.find("9999\"... (100,001 bytes)"), std::string::npos) << checked.Out;
}

TEST(PublishCommandLineTest, AListLinkedToAFileOutsideItsFolderIsNotRead) {
    publishtest::TScratch scratch;
    const std::string server = scratch.Path("server");
    const std::string secret = "root:x:0:0:root:/root:/bin/bash\nsecret line\nmore:secret\n";
    testsupport::WriteFile(scratch.Path("passwd"), secret);
    publishtest::WriteTree(server,
                           {{"cver.txt", "1.0\r\n"}, {"kickvale2.exe", "MZ"}, {"kickvale2.zip", "PK"}});
    const std::string noLinks = publishtest::WhyNoLinksIn(server);
    if (!noLinks.empty()) GTEST_SKIP() << "no symbolic links here: " << noLinks;
    publishtest::MakeLink(scratch.Path("passwd"), server + "/kv_files.dat");
    publishtest::WriteTree(scratch.Path("release"), {{"data/cver.txt", "2.0\r\n"}, {"kickvale2.exe", "MZ"}});
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"check", server},
             {"plan", server, "--installed", "0.9"},
             {"release", scratch.Path("release"), "--version", "2.0", "--server", server, "--dry-run"}}) {
        SCOPED_TRACE(arguments[0]);
        const publishtest::TRun run = RunKvPublish(arguments);
        EXPECT_EQ(run.Code, 2);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err, "kv-publish: " + server + "/kv_files.dat: a link to " + scratch.Path("passwd") +
                               ", outside the list's folder: not read as a list\n");
    }
    // A link within the folder is the list.
    testsupport::WriteFile(server + "/kv_files-1.0.dat", ListText({{"1.0", "cver.txt", "data/"}}));
    std::filesystem::remove(server + "/kv_files.dat");
    publishtest::MakeLink("kv_files-1.0.dat", server + "/kv_files.dat");
    const publishtest::TRun linked = RunKvPublish({"check", server});
    EXPECT_EQ(linked.Code, 0) << linked.Out << linked.Err;
}

class PublishCheckOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Line 1: a name that does not survive as a URL (error); line 4: a file empty on the
        // server (warning).
        testsupport::WriteFile(
            server + "/kv_files.dat",
            ListText({{"1.1", "a?.pak", ""}, {"1.1", "zero.pak", ""}, {"1.1", "cver.txt", "data/"}}));
        testsupport::WriteFile(server + "/zero.pak", "");
        testsupport::WriteFile(server + "/cver.txt", "1.1\r\n");
        testsupport::WriteFile(server + "/kickvale2.exe", "MZ");
        testsupport::WriteFile(server + "/kickvale2.zip", "PK");
    }
    publishtest::TScratch scratch;
    const std::string server = scratch.Path("server");
    const std::string list = server + "/kv_files.dat";
};

TEST_F(PublishCheckOutputTest, TextGivesOneLinePerFindingThenASummary) {
    const publishtest::TRun run = RunKvPublish({"check", server});
    EXPECT_EQ(run.Code, 1);
    EXPECT_EQ(run.Out,
              list +
                  ":2: error: name \"a?.pak\" does not survive as a URL: \"?\" starts a query, so the "
                  "server looks for \"a\" [url]\n" +
                  list + ":5: warning: \"zero.pak\" is empty on the server [empty]\n" + list +
                  ": 3 entries, 1 error, 1 warning\n");
    EXPECT_EQ(run.Err, "");
}

TEST_F(PublishCheckOutputTest, JsonGivesTheSameFindings) {
    const publishtest::TRun text = RunKvPublish({"check", server});
    const publishtest::TRun json = RunKvPublish({"check", "--json", server});
    EXPECT_EQ(json.Code, text.Code);
    QJsonParseError error{};
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(json.Out), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.Out;
    EXPECT_EQ(root["file"].toString().toStdString(), list);
    EXPECT_EQ(root["entries"].toInt(), 3);
    EXPECT_EQ(root["errors"].toInt(), 1);
    EXPECT_EQ(root["warnings"].toInt(), 1);
    const QJsonArray findings = root["findings"].toArray();
    ASSERT_EQ(findings.size(), 2);
    // Each JSON finding, put in the text form, is the text output's line.
    for (const auto& value : findings) {
        const QJsonObject f = value.toObject();
        const std::string line =
            f["file"].toString().toStdString() + ":" + std::to_string(f["line"].toInt()) + ": " +
            f["severity"].toString().toStdString() + ": " + f["reason"].toString().toStdString() + " [" +
            f["code"].toString().toStdString() + "]\n";
        EXPECT_NE(text.Out.find(line), std::string::npos) << line;
    }
}

TEST_F(PublishCheckOutputTest, CleanFolderExitsWithZero) {
    testsupport::WriteFile(list, ListText({{"1.1", "cver.txt", "data/"}}));
    testsupport::WriteFile(server + "/cver.txt", "1.1\n");
    const publishtest::TRun run = RunKvPublish({"check", server});
    EXPECT_EQ(run.Code, 0) << run.Out;
    EXPECT_EQ(run.Out, list + ": 1 entry, 0 errors, 0 warnings\n");
}

TEST_F(PublishCheckOutputTest, AListOverTheUpdatersLimitIsRefusedUnread) {
    // Sparse: its start is the list of the fixture, and the rest reads as zero bytes.
    std::filesystem::resize_file(list, kFileListSizeLimit + 1);
    const publishtest::TRun run = RunKvPublish({"check", server});
    EXPECT_EQ(run.Code, 1);
    EXPECT_EQ(run.Out, list + ": error: the list is larger than the " + std::to_string(kFileListSizeLimit) +
                           " bytes the updater reads [list]\n" + list + ": 0 entries, 1 error, 0 warnings\n");
}

TEST_F(PublishCheckOutputTest, ManyFindingsOfOneRuleAreCountedNotAllShown) {
    // 1,000 entries of three empty lines: an empty-version warning each.
    std::string blankLines;
    for (int i = 0; i < 3000; ++i) blankLines += "\r\n";
    testsupport::WriteFile(list, blankLines);
    const publishtest::TRun text = RunKvPublish({"check", server});
    EXPECT_EQ(text.Code, 1);
    EXPECT_EQ(std::count(text.Out.begin(), text.Out.end(), '\n'), 100 + 2) << text.Out;
    const std::string end = list +
                            ": warning: 900 more findings of this rule are not shown (1,000 in all) "
                            "[empty-version]\n" +
                            list + ": 1,000 entries, 0 errors, 1,000 warnings\n";
    ASSERT_GE(text.Out.size(), end.size());
    EXPECT_EQ(text.Out.substr(text.Out.size() - end.size()), end);

    const publishtest::TRun json = RunKvPublish({"check", "--json", server});
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(json.Out)).object();
    EXPECT_EQ(root["warnings"].toInt(), 1000);
    EXPECT_EQ(root["findings"].toArray().size(), 100 + 1);
}

TEST_F(PublishCheckOutputTest, FolderWithoutAListCannotBeChecked) {
    for (const std::string& where : {scratch.Path("absent"), scratch.Path()}) {
        const publishtest::TRun run = RunKvPublish({"check", where});
        EXPECT_EQ(run.Code, 2);
        EXPECT_EQ(run.Out, "");
        EXPECT_NE(run.Err.find("kv-publish: " + where), std::string::npos) << run.Err;
    }
    const publishtest::TRun ftp = RunKvPublish({"check", "ftp://127.0.0.1/kv/"});
    EXPECT_EQ(ftp.Code, 2);
    EXPECT_NE(ftp.Err.find("http or https"), std::string::npos) << ftp.Err;
}

}  // namespace
