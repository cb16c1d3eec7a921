/*
 * Runs SplitURL over a table of addresses, one test for each row, and compares the server and path
 * it returns with the row's two expected strings.
 */
#include <gtest/gtest.h>

#include "net/URL.h"

namespace {

struct TSplitCase {
    const char* url;
    const char* server;
    const char* path;
};

// Test names and failure messages show the case by its description.
void PrintTo(const TSplitCase& c, std::ostream* out) {
    *out << c.url;
}

class SplitURLTest : public ::testing::TestWithParam<TSplitCase> {};

TEST_P(SplitURLTest, SplitsIntoServerAndPath) {
    const TSplitCase& c = GetParam();
    const TSplitURL parts = SplitURL(c.url);
    EXPECT_EQ(parts.Server, c.server);
    EXPECT_EQ(parts.Path, c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, SplitURLTest,
    ::testing::Values(TSplitCase{"http://host.example/kv2/kv_files.dat", "host.example", "/kv2/kv_files.dat"},
                      TSplitCase{"HTTP://Host.Example/A", "Host.Example", "/A"},
                      TSplitCase{"host.example/a/b", "host.example", "/a/b"},
                      // Another scheme is not recognised: it stays in the server name.
                      TSplitCase{"https://host.example/x", "https:", "//host.example/x"},
                      TSplitCase{"http://host.example:8080/x", "host.example:8080", "/x"},
                      TSplitCase{"http://host.example", "", "host.example"},
                      TSplitCase{"http://h/", "h", "/"}, TSplitCase{"", "", ""}));

}  // namespace
