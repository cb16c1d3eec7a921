// What a response's head says of its body: its length, and the validator that lets a later request
// ask for the rest of the same bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>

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

}  // namespace
