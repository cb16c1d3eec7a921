// The free space of a folder on Windows, named as the downloads name a file's folder.
#include <gtest/gtest.h>

#include <string>

#include "WindowsTestSupport.h"
#include "platform/FreeSpace.h"
#include "platform/windows/WideText.h"

namespace {

TEST(FreeSpaceWindows, AFolderByAnyOfItsNamesAndNoneForAMissingOne) {
    wintest::TTemporaryFolder folder;
    const std::string root = folder.Path("");
    ULARGE_INTEGER total{};
    ASSERT_TRUE(::GetDiskFreeSpaceExW(platform::Wide(root).c_str(), nullptr, &total, nullptr));
    // The later pass finds the data folder already there; that failed creation is ignored.
    for (const std::string& name : {root, folder.Path("data") + "/", folder.Path("data") + "\\"}) {
        SCOPED_TRACE(name);
        ::CreateDirectoryW(platform::Wide(folder.Path("data")).c_str(), nullptr);
        const auto free = platform::FreeSpace(name);
        ASSERT_TRUE(free.has_value());
        EXPECT_GT(*free, 0u);
        // Other programs may change the free space between two calls, so only the volume's total
        // serves as a firm upper bound.
        EXPECT_LE(*free, total.QuadPart);
    }
    // A missing folder gives no value instead of 0, which would read as a full disk.
    EXPECT_EQ(platform::FreeSpace(folder.Path("missing") + "\\"), std::nullopt);
}

}  // namespace
