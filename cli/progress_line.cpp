/*
 * Keeps one terminal line redrawn in place with a run's byte count, average rate and current name.
 * beginProgress must come first, since drawing measures time from its clock; endProgressLine
 * erases the line, and a later draw may bring it back.
 */
#include "cli/progress_line.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace ombrex::cli {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string bytesText(double bytes) {
    const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    int unit = 0;
    // Steps are of 1000, not 1024: 12345678 is divided twice and gives "12.3 MB".
    while (bytes >= 1000 && unit < 4) {
        bytes /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

void beginProgress(ProgressLine* line, bool shown, uint64_t total) {
    *line = ProgressLine{};
    line->shown = shown;
    line->totalBytes = total;
    line->started = now();
}

void drawProgress(ProgressLine* line, const std::string& name, uint64_t done) {
    double t = now();
    // The one-second wait also keeps the divisor of the rate below from being zero.
    if (!line->shown || t - line->started < 1.0 || t - line->drawn < 0.1) return;
    line->drawn = t;
    std::string shown = name.size() > 40 ? "..." + name.substr(name.size() - 37) : name;
    std::string text = bytesText(double(done)) + " of " + bytesText(double(line->totalBytes)) + ", " +
                       bytesText(double(done) / (t - line->started)) + "/s  " + shown;
    // Spaces cover what a longer earlier text left: 45 characters after 50 get 5.
    std::fprintf(stderr, "\r%s%*s", text.c_str(),
                 int(line->lineLength > text.size() ? line->lineLength - text.size() : 0), "");
    std::fflush(stderr);
    // The longest length is kept so that clearing reaches every column written.
    line->lineLength = std::max(line->lineLength, text.size());
}

void endProgressLine(ProgressLine* line) {
    if (line->lineLength == 0) return;
    std::fprintf(stderr, "\r%*s\r", int(line->lineLength), "");
    line->lineLength = 0;
}

}  // namespace ombrex::cli
