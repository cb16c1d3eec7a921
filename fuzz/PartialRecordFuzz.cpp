// A partial download's record as a damaged disk or another program may leave it beside a target.
// A record that reads must promise no more kept bytes than the file has, and read the same when
// written again.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "net/PartialDownload.h"

namespace {

// The text TPartialDownload::WriteRecord writes for `record`.
std::string RecordText(const net::TPartialRecord& record) {
    return "kickvale partial download 1\nurl " + record.URL + "\ntotal " + std::to_string(record.Total) +
           "\nvalidator " + record.Validator + "\nsha256 " + record.ExpectedSHA256 + "\nkept " +
           std::to_string(record.Kept) + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<net::TPartialRecord> record = net::ParsePartialRecord(text);
    if (!record) return 0;
    KV_REQUIRE(0 <= record->Kept && record->Kept <= record->Total);
    KV_REQUIRE(!record->URL.empty());
    for (const std::string* value : {&record->URL, &record->Validator, &record->ExpectedSHA256})
        KV_REQUIRE(value->find('\n') == std::string::npos);
    // The validator goes into If-Range as it stands: no control byte may end or split that header.
    for (const char c : record->Validator) KV_REQUIRE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);

    const std::optional<net::TPartialRecord> again = net::ParsePartialRecord(RecordText(*record));
    KV_REQUIRE(again && again->URL == record->URL && again->Total == record->Total &&
               again->Validator == record->Validator && again->ExpectedSHA256 == record->ExpectedSHA256 &&
               again->Kept == record->Kept);
    return 0;
}
