// The release that a signature's trusted comment states: "kv-release V", read as updaters read it.

#include <gtest/gtest.h>

#include "verify/ReleaseComment.h"

namespace {

TEST(ReleaseCommentTest, TheVersionIsTheWordAfterKvRelease) {
    // An empty version and no version are different answers. The first means that the comment
    // begins with the release word but gives no version after it; the second that it states no
    // release at all. Exactly one blank ends the word, so a second blank makes the version empty,
    // and a tab does not separate words.
    const struct {
        std::string comment;
        std::optional<std::string> version;
    } cases[] = {
        {"kv-release 1.1", "1.1"},
        {"kv-release 1.2 by-hash", "1.2"},  // later words are for later facts
        {"kv-release 1.2 by-hash more words", "1.2"},
        {"kv-release", ""},  // the word stands, its version does not
        {"kv-release ", ""},
        {"kv-release  1.3", ""},
        {"timestamp:1700000000\tfile:kv_files.sha256\thashed", std::nullopt},
        {"", std::nullopt},
        {"kv-releases 1.1", std::nullopt},
        {"kv-release\t1.1", std::nullopt},
        {"release kv-release 1.1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        // Compares optionals, so an empty string where nullopt is expected fails.
        EXPECT_EQ(verify::ReleaseVersion(c.comment), c.version);
    }
}

TEST(ReleaseCommentTest, WhatIsWrittenReadsBack) {
    // "1.10" would lose its last zero if it were ever read as a number.
    EXPECT_EQ(verify::ReleaseComment("1.10"), "kv-release 1.10");
    EXPECT_EQ(verify::ReleaseVersion(verify::ReleaseComment("1.10")), "1.10");
    // Without the second argument no layout word is written, so the comment must not claim one.
    EXPECT_FALSE(verify::ReleaseStates(verify::ReleaseComment("1.10"), verify::kByHashWord));
    EXPECT_EQ(verify::ReleaseComment("1.10", true), "kv-release 1.10 by-hash");
    EXPECT_EQ(verify::ReleaseVersion(verify::ReleaseComment("1.10", true)), "1.10");
    EXPECT_TRUE(verify::ReleaseStates(verify::ReleaseComment("1.10", true), verify::kByHashWord));
}

TEST(ReleaseCommentTest, LayoutWordsFollowTheVersion) {
    // The word counts at any place after the version, but only as a whole word. In "kv-release
    // by-hash" it takes the version's place and so states no layout. A doubled blank is harmless
    // after the version but leaves the version empty when it comes before it.
    const struct {
        std::string comment;
        bool byHash;
    } cases[] = {
        {"kv-release 1.2 by-hash", true},
        {"kv-release 1.2 mirrors by-hash", true},
        {"kv-release 1.2 by-hash later", true},
        {"kv-release 1.2", false},
        {"kv-release by-hash", false},  // the word is the version here
        {"kv-release 1.2 by-hashes", false},
        {"kv-release 1.2 xby-hash", false},
        {"kv-release 1.2  by-hash", true},  // an empty word between is passed over
        {"kv-release  by-hash", false},     // no version
        {"by-hash", false},
        {"timestamp:1700000000 by-hash", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        EXPECT_EQ(verify::ReleaseStates(c.comment, verify::kByHashWord), c.byHash);
    }
}

TEST(ReleaseCommentTest, AVersionIsOneWordOfPrintableBytes) {
    // An empty problem means that the version is acceptable. The second case is UTF-8, whose bytes
    // from 0x80 up are negative where char is signed and must not be taken for control characters.
    // The string with a zero byte needs its length given, or it would end at "1". A tab is
    // reported as a control character, not as a blank.
    const struct {
        std::string version;
        std::string problem;
    } cases[] = {
        {"1.1", ""},
        {"\xC3\xA9t\xC3\xA9", ""},
        {"1.1 beta", "it holds a blank"},
        {" 1.1", "it holds a blank"},
        {"1.1\t", "it holds a control character"},
        {std::string("1\0", 2), "it holds a control character"},
        {"1.1\x7F", "it holds a control character"},
        {"", "it is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(verify::ReleaseVersionProblem(c.version), c.problem);
    }
}

}  // namespace
