// The single-instance guard as a named mutex: seen by this process and by others, gone with its holder.
#include <gtest/gtest.h>

#include <string>

#include "WindowsTestSupport.h"
#include "platform/SingleInstance.h"
#include "platform/windows/WideText.h"

using platform::ClaimSingleInstance;
using platform::InstanceClaim;

namespace wintest {

// Runs in the second copy of this program: the claim's result becomes the exit code, 0 for First
// and 1 for any other answer, which the parent gets back from RunThisProgram.
int ClaimChild(const std::string& name) {
    return ClaimSingleInstance(name) == InstanceClaim::First ? 0 : 1;
}

}  // namespace wintest

namespace {

// A name of this run's own, so that runs side by side do not meet.
std::string UniqueName(const std::string& what) {
    return "kv-test-" + what + "-" + std::to_string(::GetCurrentProcessId());
}

// Returns only after the child has ended, so whatever the child claimed is no longer held when the
// caller goes on.
DWORD ClaimInAnotherProcess(const std::string& name) {
    return wintest::RunThisProgram(L"--claim " + platform::Wide(name));
}

TEST(SingleInstanceWindows, SecondClaimInThisProcessSeesTheFirst) {
    const std::string name = UniqueName("same-process");
    EXPECT_EQ(ClaimSingleInstance(name), InstanceClaim::First);
    // The first result was only compared, not stored, and still the second call meets it: the
    // claim lives on in the process, not in the returned value.
    EXPECT_EQ(ClaimSingleInstance(name), InstanceClaim::AnotherRunning);
    EXPECT_EQ(ClaimSingleInstance(UniqueName("other-name")), InstanceClaim::First);
}

TEST(SingleInstanceWindows, ClaimInAnotherProcessSeesThisOne) {
    const std::string name = UniqueName("two-processes");
    EXPECT_EQ(ClaimInAnotherProcess(name), 0u) << "nothing held yet";
    ASSERT_EQ(ClaimSingleInstance(name), InstanceClaim::First) << "the ended process left its claim behind";
    EXPECT_EQ(ClaimInAnotherProcess(name), 1u);
    EXPECT_EQ(ClaimInAnotherProcess(UniqueName("unrelated")), 0u);
}

TEST(SingleInstanceWindows, TestFoldersAreMarkersApart) {
    const std::string name = UniqueName("folders");
    for (const char* folder : {R"(C:\users\test\one)", R"(C:\users\test\two)"}) {
        SCOPED_TRACE(folder);
        platform::SetInstanceMarkerFolderForTests(folder);
        EXPECT_EQ(ClaimSingleInstance(name), InstanceClaim::First);
        EXPECT_EQ(ClaimSingleInstance(name), InstanceClaim::AnotherRunning);
    }
    platform::SetInstanceMarkerFolderForTests({});
    // Both claims per folder were made under that folder's marker, so the plain name is still free
    // here and the first claim on it succeeds.
    EXPECT_EQ(ClaimSingleInstance(name), InstanceClaim::First);
    // The child sets no test folder, so it can meet this claim only under the plain name.
    EXPECT_EQ(ClaimInAnotherProcess(name), 1u) << "without test folders the name alone counts";
}

}  // namespace
