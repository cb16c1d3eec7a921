// An ampersand in a label's text marks an accelerator: hidden, the next character underlined;
// two show one. A file's name in the status text can hold one.

#include <gtest/gtest.h>

#include "app/AcceleratorText.h"
#include "support/QtPrinters.h"

namespace {

struct TMarkupCase {
    const char* text;
    const char* markup;
};

TEST(AcceleratorMarkup, AmpersandsMarkTheNextCharacterAndTwoShowOne) {
    const TMarkupCase cases[] = {
        {"Loading b.txt...", "Loading b.txt..."},
        {"Loading b&c.txt...", "Loading b<u>c</u>.txt..."},
        {"Loading b & c.txt...", "Loading b <u> </u>c.txt..."},
        {"Loading b&&c.txt...", "Loading b&amp;c.txt..."},
        {"&&&x", "&amp;<u>x</u>"},
        {"ends with &", "ends with "},
        {"<b>&<</b>", "&lt;b&gt;<u>&lt;</u>&lt;/b&gt;"},
        {"k\xC3\xA4&\xC3\xB6", "k\xC3\xA4<u>\xC3\xB6</u>"},
        {"&\xF0\x9F\x8E\xAE game", "<u>\xF0\x9F\x8E\xAE</u> game"},  // two UTF-16 code units
    };
    for (const TMarkupCase& c : cases)
        EXPECT_EQ(AcceleratorMarkup(QString::fromUtf8(c.text)), QString::fromUtf8(c.markup)) << c.text;
}

}  // namespace
