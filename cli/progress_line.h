// The progress line of a long run on a terminal: "12.3 MB of 45.6 MB,
// 10.2 MB/s  name", drawn on stderr once the run has gone on for a second,
// ten times a second at most, and cleared before any other line is printed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace ombrex::cli {

struct ProgressLine {
    bool shown = false;        // the line may be drawn (a terminal, not -q)
    uint64_t totalBytes = 0;
    double started = 0;
    double drawn = 0;          // when the line was last drawn
    size_t lineLength = 0;     // length of the line on screen, 0 when none
};

// Seconds of a steady clock.
double now();
// "999 B", "12.3 MB".
std::string bytesText(double bytes);
// Starts the clock of a run of total bytes; shown says whether to draw.
void beginProgress(ProgressLine* line, bool shown, uint64_t total);
// Draws done bytes of the total and the name (its last 40 characters).
void drawProgress(ProgressLine* line, const std::string& name, uint64_t done);
// Clears the line from the screen.
void endProgressLine(ProgressLine* line);

}  // namespace ombrex::cli
