/*
 * Builds the closing report of a run as text. The member functions take figures that are already
 * counted, word them and append finished lines to one shared string stream, and print then sends
 * the whole text to the stream it is given. Lines come out in the order of the calls, so the
 * caller decides the layout of the report and must call print last. formatDuration and percentOf
 * keep no state and supply the times and shares inside those lines.
 */
#include "host/runs/RunSummary.h"

#include "host/output/NumberText.h"
#include "plugin/InProcessCore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace velmar::host {

namespace {

constexpr std::size_t errorsShown = 10;
constexpr std::size_t locationsShown = 5;

// " (a:1, a:2, ...)" for the first few locations of `total` lines.
std::string locationList(const std::vector<GroupingFigures::Location>& locations, std::int64_t total) {
    std::string text;
    // Two limits apply, since the stored list may be shorter than locationsShown and `total` may
    // be larger than both.
    for (std::size_t index = 0; index < locations.size() && index < locationsShown; ++index) {
        const GroupingFigures::Location& location = locations[index];
        text += (index == 0 ? " (" : ", ") + location.source + ":" + std::to_string(location.line);
        if (!location.detail.empty()) text += " " + location.detail;
    }
    if (!locations.empty()) {
        // The dots mean that lines were left out: with 7 lines and 5 stored locations, 7 > 5 gives
        // ", ...)", while 3 lines with 3 locations close with ")". With no location stored the
        // result stays empty, whatever the total.
        text += total > static_cast<std::int64_t>(std::min(locationsShown, locations.size())) ? ", ...)" : ")";
    }
    return text;
}

}  // namespace

void RunSummary::linesAnswered(const GroupingFigures& figures) {
    const std::int64_t answeredEmpty = figures.unparsableLines + figures.notRequestLines;
    lines << "velmar: lines read: " << figures.requests << " (" << figures.groupedRequests() << " grouped, "
          << answeredEmpty << " answered {}: " << figures.unparsableLines << " not JSON, " << figures.notRequestLines
          << " not a request)\n";
}

void RunSummary::read(const char* unit, std::int64_t read, std::int64_t grouped, std::int64_t rejected,
                      std::int64_t spellsRejected) {
    lines << "velmar: " << unit << " read: " << read << " (" << grouped << " grouped, " << rejected << " rejected";
    // The rejected count is in `unit`, often rows, so the spells they belong to are a separate
    // figure; zero, the default, drops the clause.
    if (spellsRejected > 0) lines << " in " << spellsRejected << (spellsRejected == 1 ? " spell" : " spells");
    lines << ")\n";
}

void RunSummary::grouped(const GroupingFigures& figures) {
    lines << "velmar: spells grouped: " << figures.spells << "\n"
          << "velmar: episodes grouped: " << figures.episodes << "\n"
          << "velmar: episodes with HRG " << errorHrg << ": " << figures.errorHrgEpisodes << " ("
          << percentOf(figures.errorHrgEpisodes, figures.episodes) << ")\n";
    // Copied into a vector because the entries have to be ordered by count, while the figures are
    // const and stay as they are.
    std::vector<std::pair<GroupingFigures::ErrorKind, std::int64_t>> errors(figures.errorsByFieldAndMessage.begin(),
                                                                            figures.errorsByFieldAndMessage.end());
    // Stable, so errors with equal counts keep the order in which the figures list them. Sorting
    // must come before the cut to errorsShown, or frequent errors could be lost.
    std::stable_sort(errors.begin(), errors.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (errors.size() > errorsShown) errors.resize(errorsShown);
    lines << "velmar: most frequent grouping errors:" << (errors.empty() ? " none" : "") << "\n";
    for (const auto& [kind, count] : errors) lines << "velmar:   " << count << "  " << errorKindText(kind) << "\n";
    if (figures.unparsableLines > 0) {
        // The full count goes along with the stored locations so that locationList can tell
        // whether some are not shown.
        lines << "velmar: not JSON: " << figures.unparsableLines
              << locationList(figures.firstUnparsable, figures.unparsableLines) << "\n";
    }
    if (figures.notRequestLines > 0) {
        lines << "velmar: not a request: " << figures.notRequestLines
              << locationList(figures.firstNotRequests, figures.notRequestLines) << "\n";
    }
    if (figures.stringifiedValues > 0) {
        lines << "velmar: --stringify: " << withThousands(figures.stringifiedValues)
              << " number and boolean values turned into strings\n";
    }
}

void RunSummary::datesConverted(const DateValueCounts& dates, const DateConversion& conversion) {
    if (const std::int64_t converted = dates.convertedValues(); converted > 0) {
        lines << "velmar: --dates: " << converted << " date values turned into YYYYMMDD (" << conversion.text()
              << ")\n";
    }
}

void RunSummary::written(const std::string& where, const std::string& what) {
    lines << "velmar: written to " << where << ": " << what << "\n";
}

void RunSummary::throughput(std::int64_t count, const char* unit, double seconds, std::size_t threads,
                            const char* note) {
    char rate[32];
    // Formatted as a whole number here because a stream would by default write a large double such
    // as 1234567 as 1.23457e+06. A duration of zero gives a rate of 0 instead of a division by
    // zero.
    std::snprintf(rate, sizeof rate, "%.0f", seconds > 0 ? static_cast<double>(count) / seconds : 0.0);
    // `note` directly follows "/s", so it has to bring its own separator.
    lines << "velmar: throughput: " << rate << " " << unit << "/s" << note << " (" << formatDuration(seconds) << ", "
          << threads << (threads == 1 ? " thread" : " threads") << ")\n";
}

void RunSummary::line(const std::string& text) { lines << "velmar: " << text << "\n"; }

// The gathered text is not cleared, so a second call would print it all again.
void RunSummary::print(std::ostream& out) const { out << lines.str() << std::flush; }

std::string formatDuration(double seconds) {
    char text[48];
    // Rounded before the unit is chosen: 0.9996 s becomes 1000 ms, fails the test below 1000 and
    // is shown as "1.0 s", not "1000 ms".
    const long long milliseconds = std::llround(seconds * 1000);
    if (milliseconds < 1) return "under 1 ms";
    if (milliseconds < 1000) {
        std::snprintf(text, sizeof text, "%lld ms", milliseconds);
    } else if (seconds < 59.95) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else if (const long long whole = std::llround(seconds); whole < 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld min", whole / 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld h", whole / 3600, whole / 60 % 60, whole % 60);
    }
    return text;
}

std::string percentOf(std::int64_t part, std::int64_t whole) {
    char text[32];
    // Computed in floating point, since integer division would turn every share below the whole
    // into 0; 1 of 8 gives "12.50%".
    std::snprintf(text, sizeof text, "%.2f%%",
                  whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
    return text;
}

}  // namespace velmar::host
