/*
 * Collects what the checks find and prints it as text or JSON. Error and Warning both go through
 * Add, which counts every finding but keeps a limited number per rule. Sorted turns the kept ones
 * and the counts into the list that both printers walk, while their totals come from the counters,
 * so a total can exceed the findings printed.
 */
#include "publish/common/Findings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "publish/common/Text.h"

namespace publish {
namespace {

const char* SeverityName(TSeverity severity) {
    return severity == TSeverity::Error ? "error" : "warning";
}

std::string Counted(std::size_t count, const char* one, const char* many) {
    return Grouped(count) + " " + (count == 1 ? one : many);
}

// What a message may show of `text`: visible bytes, and no credentials of a URL.
std::string ForMessage(const std::string& text) {
    return Shown(WithoutUserinfo(text));
}

QString ToQString(const std::string& text) {
    // Shown() keeps valid UTF-8 only, so nothing is lost here.
    return QString::fromStdString(ForMessage(text));
}

}  // namespace

void TFindings::Error(std::size_t line, std::string code, std::string reason) {
    Add({TSeverity::Error, line, std::move(code), std::move(reason)});
}

void TFindings::Warning(std::size_t line, std::string code, std::string reason) {
    Add({TSeverity::Warning, line, std::move(code), std::move(reason)});
}

void TFindings::Add(TFinding finding) {
    ++(finding.Severity == TSeverity::Error ? errors_ : warnings_);
    // The key holds the severity too, so one code used for errors and for warnings has two
    // separate limits. The 101st finding of a rule raises the counts but is dropped.
    if (++perRule_[{finding.Code, finding.Severity}] <= kShownPerRule) kept_.push_back(std::move(finding));
}

void TFindings::Append(TFindings&& later) {
    // The kept findings go first, through Add, which counts them; the loop below adds only those
    // that `later` had counted without keeping. With 60 of a rule here and 150 there, Add brings
    // 100, making 160 and keeping 40 of them, and the loop adds 50, making 210. Counting first
    // would give 110 and keep none of the later ones. `later` must be another object, since Add
    // grows `kept_`.
    for (TFinding& finding : later.kept_) Add(std::move(finding));
    for (const auto& [rule, found] : later.perRule_) {
        const std::size_t counted = found - std::min(found, kShownPerRule);
        perRule_[rule] += counted;
        (rule.second == TSeverity::Error ? errors_ : warnings_) += counted;
    }
    later = TFindings();
}

std::vector<TFinding> TFindings::Sorted() const {
    std::vector<TFinding> sorted = kept_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const TFinding& a, const TFinding& b) {
        // Line 0 is the whole list: after every line.
        return (a.Line == 0 ? SIZE_MAX : a.Line) < (b.Line == 0 ? SIZE_MAX : b.Line);
    });
    // Added after the sort, so these stay last, in the map's order of code and then severity. For
    // 210 found, the line says 110 more and 210 in all; it is not itself counted in the totals.
    for (const auto& [rule, found] : perRule_)
        if (found > kShownPerRule)
            sorted.push_back({rule.second, 0, rule.first,
                              Grouped(found - kShownPerRule) + " more findings of this rule are not shown (" +
                                  Grouped(found) + " in all)"});
    return sorted;
}

void PrintFindingsText(std::ostream& out, const std::string& file, std::size_t entries,
                       const TFindings& findings) {
    const std::string shownFile = ForMessage(file);
    for (const TFinding& f : findings.Sorted()) {
        out << shownFile;
        if (f.Line != 0) out << ':' << f.Line;
        out << ": " << SeverityName(f.Severity) << ": " << WithoutUserinfo(f.Reason) << " [" << f.Code
            << "]\n";
    }
    out << shownFile << ": " << Counted(entries, "entry", "entries") << ", "
        << Counted(findings.ErrorCount(), "error", "errors") << ", "
        << Counted(findings.WarningCount(), "warning", "warnings") << '\n';
}

void PrintFindingsJson(std::ostream& out, const std::string& file, std::size_t entries,
                       const TFindings& findings) {
    QJsonArray list;
    for (const TFinding& f : findings.Sorted()) {
        QJsonObject item;
        item["file"] = ToQString(file);
        // A finding on the whole list has null here, not 0, so a reader of the JSON cannot take it
        // for a line number.
        item["line"] = f.Line == 0 ? QJsonValue() : QJsonValue(static_cast<qint64>(f.Line));
        item["severity"] = SeverityName(f.Severity);
        item["code"] = ToQString(f.Code);
        item["reason"] = ToQString(f.Reason);
        list.append(item);
    }
    QJsonObject root;
    root["file"] = ToQString(file);
    root["entries"] = static_cast<qint64>(entries);
    root["errors"] = static_cast<qint64>(findings.ErrorCount());
    root["warnings"] = static_cast<qint64>(findings.WarningCount());
    root["findings"] = list;
    out << QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

}  // namespace publish
