// UTF-8 to and from the wide text of Win32 calls, and the system's words for an error.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/windows/SystemMessage.h"
#include "platform/windows/WideText.h"

using platform::SystemMessage;
using platform::Utf8;
using platform::Wide;
using platform::WideExact;

namespace {

TEST(WideText, ValidUtf8ConvertsBothWaysUnchanged) {
    for (const std::string text :
         {"", "kickvale2.exe", "data\\cver.txt", "Spielstände/Über", "キック", "😀"}) {
        EXPECT_EQ(Utf8(Wide(text)), text);
        EXPECT_EQ(WideExact(text), Wide(text)) << text;
    }
    EXPECT_EQ(Wide("Über"), std::wstring(L"\u00dcber"));
    EXPECT_EQ(Wide("😀").size(), 2u);  // a surrogate pair
}

TEST(WideText, InvalidUtf8IsReplacedOrRefused) {
    for (const std::string text : {"\xff", "bad\xc3", "a\xed\xa0\x80z", "\xc0\xaf"}) {
        EXPECT_NE(Wide(text).find(L'\ufffd'), std::wstring::npos) << text;
        EXPECT_TRUE(WideExact(text).empty()) << text;
    }
}

TEST(SystemMessage, ReadsInsideASentence) {
    const std::string message = SystemMessage(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(message.empty());
    EXPECT_NE(message.rfind("error ", 0), 0u) << message;  // the system's own words, not the fallback
    for (const char end : {'.', '\n', '\r', ' '}) EXPECT_NE(message.back(), end) << message;
    EXPECT_EQ(SystemMessage(0x2fffffff), "error 805306367");
}

}  // namespace
