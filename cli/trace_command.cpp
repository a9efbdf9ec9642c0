#include "cli/trace_command.h"

#include "cli/gang.h"
#include "cli/line_limit.h"
#include "link/trace_format.h"
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace zelvo::cli {

std::string formatTrace(const std::string& path, const DecodedTrace& trace) {
    std::string text = "Trace " + path;
    if (!trace.port.empty()) {
        text += " of " + trace.port;
    }
    text += ", format " + std::to_string(trace.format);
    if (trace.format == 1) {
        text += " (no step lines)";
    } else if (trace.format > kTraceFormat) {
        text += " (newer than this program: read as format " + std::to_string(kTraceFormat) + ")";
    }
    text += "\n";

    std::size_t timeWidth = 4;
    std::size_t stepWidth = 4;
    for (const TraceLine& l : trace.lines) {
        timeWidth = std::max(timeWidth, l.micros < 0 ? 0 : traceTime(l.micros).size());
        stepWidth = std::max(stepWidth, l.step.size());
    }
    const auto row = [&](const std::string& time, const std::string& step,
                         const std::string& what) {
        std::string r(timeWidth > time.size() ? timeWidth - time.size() : 0, ' ');
        r += time + "  " + step;
        r += std::string(stepWidth - std::min(stepWidth, step.size()), ' ');
        return r + "  " + what + "\n";
    };
    text += row("time", "step", "exchange (> to the chip, < from it, = the port, !! went wrong)");
    const TraceLine* first = nullptr;
    std::size_t problems = 0;
    std::vector<std::size_t> damaged;
    for (const TraceLine& l : trace.lines) {
        std::string what = l.text;
        if (l.mark == TraceLine::Mark::Problem) {
            if (what.rfind("!! ", 0) != 0) {
                what = "!! " + what;
            }
            ++problems;
            first = first != nullptr ? first : &l;
        } else if (l.mark == TraceLine::Mark::Damaged) {
            damaged.push_back(l.traceLine);
        }
        text += row(l.micros < 0 ? "-" : traceTime(l.micros), l.step, what);
    }
    text += "\n";
    if (first != nullptr) {
        std::string what = first->text.rfind("!! ", 0) == 0 ? first->text.substr(3) : first->text;
        text += "Went wrong at " +
                (first->micros < 0 ? std::string("-") : traceTime(first->micros)) + " in step " +
                first->step + " (trace line " + std::to_string(first->traceLine) + "): " + what +
                "\n";
        if (problems > 1) {
            text += std::to_string(problems - 1) + " more line" + (problems > 2 ? "s" : "") +
                    " marked !! after it\n";
        }
    } else {
        text += "Nothing went wrong on the line.\n";
    }
    if (!damaged.empty()) {
        text += std::to_string(damaged.size()) + " damaged line" +
                (damaged.size() == 1 ? "" : "s") + " (no trace events):";
        for (std::size_t i = 0; i < damaged.size() && i < 20; ++i) {
            text += " " + std::to_string(damaged[i]);
        }
        text += damaged.size() > 20 ? " ...\n" : "\n";
    }
    return text;
}

int showTraces(const std::vector<std::string>& paths, std::FILE* out, std::FILE* err) {
    int status = 0;
    bool firstShown = true;
    const auto cannotRead = [&](const std::string& file, const std::string& reason) {
        std::fprintf(err, "zelvo-cli: cannot read %s: %s\n", file.c_str(), reason.c_str());
        status = 1;
    };
    for (const std::string& path : paths) {
        std::vector<std::string> files{path};
        if (!lookUpFile(path)) {
            // The traces of several boards: FILE-1, FILE-2, ...
            files.clear();
            for (std::size_t n = 1; n <= kMaxGangPorts; ++n) {
                if (lookUpFile(numberedPath(path, n))) {
                    files.push_back(numberedPath(path, n));
                }
            }
            if (files.empty()) {
                cannotRead(path, std::strerror(ENOENT));
                continue;
            }
        }
        for (const std::string& file : files) {
            const auto info = lookUpFile(file);
            if (info && info->isDirectory) {
                cannotRead(file, std::strerror(EISDIR));
                continue;
            }
            if (info && !info->isRegular) {
                // A FIFO would wait for a writer, a device such as /dev/zero never end.
                cannotRead(file, "not a regular file");
                continue;
            }
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                cannotRead(file, std::strerror(errno != 0 ? errno : ENOENT));
                continue;
            }
            LineLimitedBuffer limited(*in.rdbuf(), kMaxTraceLineBytes);
            std::istream lines(&limited);
            const DecodedTrace trace = decodeTrace(lines);
            if (limited.tooLongLine() != 0) {
                std::fprintf(err,
                             "zelvo-cli: %s: line %s is longer than a trace line can be (%s "
                             "bytes)\n",
                             file.c_str(), std::to_string(limited.tooLongLine()).c_str(),
                             std::to_string(kMaxTraceLineBytes).c_str());
                status = 1;
                continue;
            }
            if (in.bad() || lines.bad()) {
                cannotRead(file, std::strerror(errno));
                continue;
            }
            if (!trace.isTrace) {
                std::fprintf(err, "zelvo-cli: %s is no zelvo-cli trace (its first line: \"%s\")\n",
                             file.c_str(), trace.heading.c_str());
                status = 1;
                continue;
            }
            std::fprintf(out, "%s%s", firstShown ? "" : "\n", formatTrace(file, trace).c_str());
            firstShown = false;
        }
    }
    std::fflush(out);
    return status;
}

} // namespace zelvo::cli
