#pragma once

#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <utility>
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

// After this many findings of one rule, the rest are counted, not kept: a list with a slip on every
// line gives a report that can be read, in memory that does not grow with the list.
inline constexpr std::size_t kShownPerRule = 100;

class TFindings {
public:
    void Error(std::size_t line, std::string code, std::string reason);
    void Warning(std::size_t line, std::string code, std::string reason);
    // Adds `later`'s findings as if they had been found here after this one's.
    void Append(TFindings&& later);

    // The findings kept, in line order, the whole-list findings last; equal lines keep the order
    // they were found in. Then, for each rule with more than kShownPerRule, one whole-list finding
    // that counts the rest.
    std::vector<TFinding> Sorted() const;
    // Every finding, kept or counted.
    std::size_t ErrorCount() const { return errors_; }
    std::size_t WarningCount() const { return warnings_; }
    bool Empty() const { return errors_ + warnings_ == 0; }

private:
    void Add(TFinding finding);

    std::vector<TFinding> kept_;
    std::map<std::pair<std::string, TSeverity>, std::size_t> perRule_;  // found, kept or not
    std::size_t errors_ = 0;
    std::size_t warnings_ = 0;
};

// "FILE:LINE: error: reason [code]" per finding ("FILE: ..." for line 0), then a closing summary.
void PrintFindingsText(std::ostream& out, const std::string& file, std::size_t entries,
                       const TFindings& findings);

// The same as one JSON object: {"file", "entries", "errors", "warnings", "findings": [...]}.
void PrintFindingsJson(std::ostream& out, const std::string& file, std::size_t entries,
                       const TFindings& findings);

}  // namespace publish
