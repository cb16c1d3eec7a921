/*
 * Collects what the rules find and turns it into a report, as text or as one JSON object. Findings
 * are stored in the order they are reported; sorting happens on a copy when a report is printed,
 * so rules may run in any order and Append can join lists filled separately. Both printers take
 * the same sorted copy and the same two counts, so the two forms agree on order and totals.
 */
#include "publish/Findings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <iterator>

#include "publish/Text.h"

namespace publish {
namespace {

const char* SeverityName(TSeverity severity) {
    return severity == TSeverity::Error ? "error" : "warning";
}

// Exactly 1 takes the singular; 0 takes the plural, as in "0 errors".
std::string Counted(std::size_t count, const char* one, const char* many) {
    return Grouped(count) + " " + (count == 1 ? one : many);
}

QString ToQString(const std::string& text) {
    // Shown() keeps valid UTF-8 only, so nothing is lost here.
    return QString::fromStdString(Shown(text));
}

}  // namespace

void TFindings::Error(std::size_t line, std::string code, std::string reason) {
    all_.push_back({TSeverity::Error, line, std::move(code), std::move(reason)});
}

void TFindings::Warning(std::size_t line, std::string code, std::string reason) {
    all_.push_back({TSeverity::Warning, line, std::move(code), std::move(reason)});
}

// Moves the strings out rather than copying them. The moved-from findings would still be counted
// in `later`, so it is cleared and ends up empty.
void TFindings::Append(TFindings&& later) {
    all_.insert(all_.end(), std::make_move_iterator(later.all_.begin()),
                std::make_move_iterator(later.all_.end()));
    later.all_.clear();
}

std::vector<TFinding> TFindings::Sorted() const {
    std::vector<TFinding> sorted = all_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const TFinding& a, const TFinding& b) {
        // Line 0 is the whole list: after every line.
        return (a.Line == 0 ? SIZE_MAX : a.Line) < (b.Line == 0 ? SIZE_MAX : b.Line);
    });
    return sorted;
}

std::size_t TFindings::ErrorCount() const {
    return static_cast<std::size_t>(std::count_if(
        all_.begin(), all_.end(), [](const TFinding& f) { return f.Severity == TSeverity::Error; }));
}

// Whatever is not an error is a warning, which holds while TSeverity has just these two values.
std::size_t TFindings::WarningCount() const {
    return all_.size() - ErrorCount();
}

void PrintFindingsText(std::ostream& out, const std::string& file, std::size_t entries,
                       const TFindings& findings) {
    const std::string shownFile = Shown(file);
    for (const TFinding& f : findings.Sorted()) {
        out << shownFile;
        if (f.Line != 0) out << ':' << f.Line;
        out << ": " << SeverityName(f.Severity) << ": " << f.Reason << " [" << f.Code << "]\n";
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
        // A finding about the whole list has a null line here, so a reader of the JSON cannot take
        // 0 for a real line number. The cast picks one of QJsonValue's number constructors, as
        // none takes std::size_t.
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
