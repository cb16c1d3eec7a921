// kv-publish's rules on the values of a list, one value a line as a list holds them: what each
// rule lets through is stated plainly here, and the folder forms and the version order keep
// their laws (one canonical form, parents up to the top, a consistent order).
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "net/URL.h"
#include "publish/common/NameRules.h"

namespace {

bool Has(std::string_view text, std::string_view bytes) {
    return text.find_first_of(bytes) != std::string_view::npos;
}

void CheckUrl(std::string_view name) {
    // Refused: what names no file, reaches a subfolder, starts a query or is decoded by the server.
    const bool reaches = !name.empty() && name != "." && name != ".." && !Has(name, "/\\?%");
    KV_REQUIRE(publish::UrlProblem(name).empty() == reaches);
    if (!reaches) return;
    // The request line then holds the name as printable ASCII, with no fragment to drop.
    const std::string base = "http://h/";
    const std::string request = net::RequestURL(base + std::string(name));
    KV_REQUIRE(request.compare(0, base.size(), base) == 0);
    KV_REQUIRE(std::all_of(request.begin(), request.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b > 0x20 && b < 0x7F && b != '#';
    }));
}

void CheckStrayBytes(std::string_view value) {
    const auto control = [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\t') || b == 0x7F;
    };
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const bool clean = value.find("\xEF\xBB\xBF") == std::string_view::npos &&
                       std::none_of(value.begin(), value.end(), control) &&
                       (value.empty() || (!blank(value.front()) && !blank(value.back())));
    KV_REQUIRE(publish::StrayByteProblem(value).empty() == clean);

    const bool printable = std::all_of(value.begin(), value.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b > 0x20 && b < 0x7F;
    });
    KV_REQUIRE(publish::VersionStrayByteProblem(value).empty() == printable);
}

void CheckFolders(std::string_view folder, std::string_view name) {
    const std::string canonical = publish::CanonicalFolder(folder);
    KV_REQUIRE(publish::CanonicalFolder(canonical) == canonical);
    KV_REQUIRE(canonical.empty() || canonical.back() == '/');
    KV_REQUIRE(canonical.find('\\') == std::string::npos && canonical.find("//") == std::string::npos &&
               canonical.compare(0, 1, "/") != 0);
    for (const std::string_view component : fuzz::Pieces(canonical, '/')) KV_REQUIRE(component != ".");

    // Each parent drops the last component, down to the top after as many steps as there are.
    std::string current = canonical;
    const auto levels = static_cast<std::size_t>(std::count(canonical.begin(), canonical.end(), '/'));
    for (std::size_t step = 0; step < levels; ++step) {
        const std::string parent = publish::ParentFolder(current);
        KV_REQUIRE(publish::CanonicalFolder(parent) == parent);
        KV_REQUIRE(parent.size() < current.size() && current.compare(0, parent.size(), parent) == 0);
        KV_REQUIRE(std::count(current.begin() + static_cast<std::ptrdiff_t>(parent.size()), current.end(),
                              '/') == 1);
        current = parent;
    }
    KV_REQUIRE(current.empty() && publish::ParentFolder("").empty());

    // A file's folder is the canonical form of what stands before its name.
    const std::string ofPath = publish::FolderOfPath(folder);
    KV_REQUIRE(publish::CanonicalFolder(ofPath) == ofPath);
    if (!Has(name, "/\\")) {
        KV_REQUIRE(publish::FolderOfPath(canonical + std::string(name)) == canonical);
        KV_REQUIRE(publish::FolderOfPath(std::string(folder) + "/" + std::string(name)) == canonical);
    }
}

int Sign(int value) {
    return (value > 0) - (value < 0);
}

bool HasDigit(std::string_view text) {
    return Has(text, "0123456789");
}

void CheckOrder(std::string_view a, std::string_view b, std::string_view c) {
    const int ab = Sign(publish::CompareAsRead(a, b));
    const int bc = Sign(publish::CompareAsRead(b, c));
    const int ac = Sign(publish::CompareAsRead(a, c));
    KV_REQUIRE(publish::CompareAsRead(a, a) == 0);
    KV_REQUIRE(Sign(publish::CompareAsRead(b, a)) == -ab);
    if (ab <= 0 && bc <= 0) KV_REQUIRE(ac <= 0);
    if (ab == 0 && bc == 0) KV_REQUIRE(ac == 0);
    // Without digits it is the plain byte order.
    if (!HasDigit(a) && !HasDigit(b)) KV_REQUIRE(ab == Sign(a.compare(b)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> values = fuzz::Pieces(fuzz::AsText(data, size), '\n');
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string_view value = values[i];
        const std::string_view next = values[(i + 1) % values.size()];
        CheckUrl(value);
        CheckStrayBytes(value);
        CheckFolders(value, next);
        CheckOrder(value, next, values[(i + 2) % values.size()]);
    }
    return 0;
}
