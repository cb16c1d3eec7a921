// What a response's head says of its body: its length, and the validator that lets a later request
// ask for the rest of the same bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "net/ResponseHead.h"

namespace {

net::TResponseHead HeadOf(std::initializer_list<const char*> lines) {
    net::TResponseHead head;
    head.AddLine("HTTP/1.1 200 OK\r\n");
    for (const char* line : lines) head.AddLine(line);
    return head;
}

TEST(ResponseHead, LengthsAreDigitsAlone) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"0", 0},
        {"12", 12},
        {"9223372036854775807", INT64_MAX},
        {"-0", {}},
        {"-1", {}},
        {"+1", {}},
        {"", {}},
        {" 1", {}},
        {"1 ", {}},
        {"0x10", {}},
        {"9223372036854775808", {}},
    };
    for (const auto& [text, length] : cases) EXPECT_EQ(net::ParseLength(text), length) << text;
}

// A strong ETag; else a Last-Modified at least a second older than the answer's Date; else none.
TEST(ResponseHead, ValidatorsThatStandForExactBytes) {
    const char* const date = "Date: Tue, 14 Nov 2023 22:13:20 GMT\r\n";
    const struct {
        const char* name;
        net::TResponseHead head;
        std::string validator;
    } cases[] = {
        {"strong ETag",
         HeadOf({"ETag: \"v1\"\r\n", "Last-Modified: Tue, 14 Nov 2023 22:00:00 GMT\r\n", date}), "\"v1\""},
        {"older Last-Modified", HeadOf({"Last-Modified: Tue, 14 Nov 2023 22:13:19 GMT\r\n", date}),
         "Tue, 14 Nov 2023 22:13:19 GMT"},
        {"weak ETag, older Last-Modified",
         HeadOf({"ETag: W/\"v1\"\r\n", "Last-Modified: Tue, 14 Nov 2023 22:00:00 GMT\r\n", date}),
         "Tue, 14 Nov 2023 22:00:00 GMT"},
        {"Last-Modified of the same second",
         HeadOf({"Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT\r\n", date}), ""},
        {"Last-Modified without a Date", HeadOf({"Last-Modified: Tue, 14 Nov 2023 22:00:00 GMT\r\n"}), ""},
        {"Last-Modified in quotes", HeadOf({"Last-Modified: \"Tue, 14 Nov 2023 22:00:00 GMT\r\n", date}), ""},
        {"weak ETag alone", HeadOf({"ETag: W/\"v1\"\r\n", date}), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.head.Validator(), c.validator) << c.name;
        // A later answer carries it when it has the same ETag or Last-Modified.
        if (!c.validator.empty()) {
            EXPECT_TRUE(c.head.Carries(c.validator)) << c.name;
        }
    }
    const net::TResponseHead replaced =
        HeadOf({"ETag: \"v2\"\r\n", "Last-Modified: Tue, 14 Nov 2023 22:00:00 GMT\r\n"});
    EXPECT_FALSE(replaced.Carries("\"v1\""));
    EXPECT_TRUE(replaced.Carries("Tue, 14 Nov 2023 22:00:00 GMT"));
    EXPECT_FALSE(replaced.Carries(""));
}

// A validator goes into If-Range as it came: only a well-formed strong ETag or HTTP-date counts,
// and anything else, a control byte above all, is no validator (a malformed ETag is passed by as a
// weak one is).
TEST(ResponseHead, OnlyWellFormedValidatorsCount) {
    using namespace std::string_literals;
    const std::string date = "Tue, 14 Nov 2023 22:13:20 GMT";
    const std::string modified = "Tue, 14 Nov 2023 22:00:00 GMT";
    const struct {
        const char* name;
        std::string etag;          // none when empty
        std::string lastModified;  // none when empty
        std::string validator;
    } cases[] = {
        {"strong ETag", "\"v1\"", "", "\"v1\""},
        {"empty strong ETag", "\"\"", "", "\"\""},
        {"ETag with bytes beyond ASCII", "\"caf\xC3\xA9\"", "", "\"caf\xC3\xA9\""},
        {"ETag of every visible byte but the quote", "\"!#~\"", "", "\"!#~\""},
        {"weak ETag", "W/\"v1\"", "", ""},
        {"ETag with CR", "\"v\r1\"", "", ""},
        {"ETag with LF", "\"v\n1\"", "", ""},
        {"ETag with NUL", "\"v"s + '\0' + "1\"", "", ""},
        {"ETag with DEL", "\"v"s + '\x7F' + "1\"", "", ""},
        {"ETag with TAB", "\"v\t1\"", "", ""},
        {"ETag with a blank", "\"v 1\"", "", ""},
        {"ETag with a quote inside", "\"v\"1\"", "", ""},
        {"unquoted ETag", "v1", "", ""},
        {"one quote", "\"", "", ""},
        {"ETag with CR, Last-Modified", "\"v\r1\"", modified, modified},
        {"Last-Modified", "", modified, modified},
        {"Last-Modified, obsolete RFC 850 form", "", "Tuesday, 14-Nov-23 22:00:00 GMT",
         "Tuesday, 14-Nov-23 22:00:00 GMT"},
        {"Last-Modified, obsolete asctime form", "", "Tue Nov 14 22:00:00 2023", "Tue Nov 14 22:00:00 2023"},
        {"Last-Modified with CR", "", "Tue, 14 Nov 2023 22:00:00\rGMT", ""},
        {"Last-Modified with LF", "", "Tue, 14 Nov 2023\n22:00:00 GMT", ""},
        {"Last-Modified with NUL", "", "Tue, 14 Nov 2023 22:00:00 GMT\0"s, ""},
        {"Last-Modified with DEL", "", "Tue, 14 Nov 2023 22:00:00 GMT\x7F", ""},
        {"Last-Modified with TAB", "", "Tue,\t14 Nov 2023 22:00:00 GMT", ""},
        {"Last-Modified in another zone", "", "Tue, 14 Nov 2023 22:00:00 +0000", ""},
        {"Last-Modified in lower case", "", "tue, 14 nov 2023 22:00:00 GMT", ""},
        {"Last-Modified without the day", "", "14 Nov 2023 22:00:00 GMT", ""},
        {"Last-Modified as a number", "", "1699999200", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        net::TResponseHead head;
        head.AddLine("HTTP/1.1 200 OK\r\n");
        if (!c.etag.empty()) head.AddLine("ETag: " + c.etag + "\r\n");
        if (!c.lastModified.empty()) head.AddLine("Last-Modified: " + c.lastModified + "\r\n");
        head.AddLine("Date: " + date + "\r\n");
        EXPECT_EQ(head.Validator(), c.validator);
        const std::string& given = c.etag.empty() ? c.lastModified : c.etag;
        EXPECT_EQ(net::IsStrongETag(given) || net::IsHttpDate(given), c.validator == given);
    }
}

}  // namespace
