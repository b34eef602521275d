#include "TerminalFace.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "ProgressLine.h"
#include "StopSignals.h"
#include "Table.h"
#include "TableError.h"

namespace kvd::copytool {

namespace {

constexpr auto kRedraw = std::chrono::milliseconds(200);

void printLine(FILE* stream, const std::string& text) {
    std::fprintf(stream, "%s\n", text.c_str());
    std::fflush(stream);
}

}  // namespace

void TerminalFace::message(const std::string& text) {
    printLine(m_messagesToStderr ? stderr : stdout, text);
}

void TerminalFace::error(const std::string& text) {
    printLine(stderr, text);
}

void TerminalFace::note(const std::string& text) {
    std::fprintf(stderr, "kvdcopy: %s\n", text.c_str());
}

// The stamp comes after the files are copied and recorded: a record held elsewhere must not read
// as a failed copy.
void TerminalFace::editSettings(tables::Table& settings) {
    try {
        settings.edit();
    } catch (const tables::TableError& e) {
        throw tables::TableError(std::string(e.what()) +
                                 ": the files were copied and recorded; only the last copy date "
                                 "(LASTCOPY) was not stamped");
    }
}

void TerminalFace::follow(extract::CopyJob& job) {
    m_followed.started = true;
    {
        const FollowedJob followed(job);
        if (m_progressBar) drawProgress(job);
        // Without a bar this is where the run blocks; it stays inside the scope so stop signals
        // still reach the job.
        job.wait();
    }
    m_followed.copied = job.wait().copied.size();
}

void TerminalFace::drawProgress(extract::CopyJob& job) {
    const auto start = std::chrono::steady_clock::now();
    while (!job.finished()) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        const extract::CopyProgress progress = job.progress();
        if (progress.filesTotal > 0) {  // the job has measured the files
            // The carriage return and erase code overwrite the previous bar, leaving no tail when
            // the new text is shorter.
            std::fprintf(stderr, "\r%s\033[K", progressLine(progress, elapsed.count()).c_str());
            std::fflush(stderr);
        }
        // A job that ends during this sleep is noticed up to 200 ms later.
        std::this_thread::sleep_for(kRedraw);
    }
    std::fprintf(stderr, "\r\033[K");  // the bar goes; the messages that follow tell the result
    std::fflush(stderr);
}

}  // namespace kvd::copytool
