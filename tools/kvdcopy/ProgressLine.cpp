/*
 * Builds one line of text from a snapshot of a copy's progress: bar, files, bytes, rate and time
 * left. Nothing is kept between calls, so the rate is the average since the start.
 */
#include "ProgressLine.h"

#include <algorithm>
#include <cstdio>

#include "ByteText.h"

namespace kvd::copytool {

namespace {

constexpr int kBarWidth = 20;

std::string bar(uint64_t done, uint64_t total) {
    // A total of 0 gives an empty bar instead of a division by zero. The caller passes a total no
    // smaller than done, which keeps filled within 0 to 20; 1 of 3 bytes gives 20 / 3 = 6 marks.
    const int filled = total ? int(done * kBarWidth / total) : 0;
    return "[" + std::string(size_t(filled), '#') + std::string(size_t(kBarWidth - filled), '.') +
           "]";
}

std::string duration(double seconds) {
    // Rounded before it is split, so 59.6 seconds reads 1:00, not 0:60.
    const long total = long(seconds + 0.5);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

}  // namespace

std::string progressLine(const extract::CopyProgress& p, double seconds) {
    // A source that grows while it is copied moves more bytes than were measured: the whole is
    // never shown smaller than what is done.
    const uint64_t total = std::max(p.bytesDone, p.bytesTotal);
    std::string line = bar(p.bytesDone, total);
    line += "  " + std::to_string(p.filesDone) + " of " + std::to_string(p.filesTotal) + " files";
    line += "  " + extract::byteText(p.bytesDone) + " of " + extract::byteText(total);
    // Past this point the rate is a divisor and must not be zero.
    if (p.bytesDone == 0 || seconds <= 0) return line + "  -- /s  -- left";
    const double rate = double(p.bytesDone) / seconds;
    const uint64_t left = total - p.bytesDone;
    return line + "  " + extract::byteText(uint64_t(rate)) + "/s  " +
           duration(double(left) / rate) + " left";
}

}  // namespace kvd::copytool
