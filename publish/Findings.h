#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace publish {

enum class TSeverity { Error, Warning };

// One thing the check found: at a list line (0: the list or the folder as a whole), a short code
// that names the rule, and a one-line reason.
struct TFinding {
    TSeverity Severity = TSeverity::Error;
    std::size_t Line = 0;
    std::string Code;
    std::string Reason;
};

class TFindings {
public:
    void Error(std::size_t line, std::string code, std::string reason);
    void Warning(std::size_t line, std::string code, std::string reason);
    // Adds `later`'s findings as if they had been found here after this one's.
    void Append(TFindings&& later);

    // In line order, the whole-list findings last; equal lines keep the order they were found in.
    std::vector<TFinding> Sorted() const;
    std::size_t ErrorCount() const;
    std::size_t WarningCount() const;
    bool Empty() const { return all_.empty(); }

private:
    std::vector<TFinding> all_;
};

// "FILE:LINE: error: reason [code]" per finding ("FILE: ..." for line 0), then a closing summary.
void PrintFindingsText(std::ostream& out, const std::string& file, std::size_t entries,
                       const TFindings& findings);

// The same as one JSON object: {"file", "entries", "errors", "warnings", "findings": [...]}.
void PrintFindingsJson(std::ostream& out, const std::string& file, std::size_t entries,
                       const TFindings& findings);

}  // namespace publish
