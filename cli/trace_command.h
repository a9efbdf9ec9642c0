#pragma once
// zelvo-cli trace FILE: a trace written by --trace, decoded (link/trace_reader.h), printed as the
// exchange a person reads: a heading, one row per decoded line with its time and step in aligned
// columns, and at the end the first point where it went wrong and the damaged lines.

#include "link/trace_reader.h"

#include <cstdio>
#include <string>
#include <vector>

namespace zelvo::cli {

/// The decoded trace as `trace FILE` prints it: a heading, the lines with their columns aligned,
/// and at the end the first point where it went wrong and the damaged lines.
std::string formatTrace(const std::string& path, const DecodedTrace& trace);

/// Prints every trace of `paths` on `out`. A path that names no file but whose numbered files
/// exist (FILE-1, FILE-2, ... as several boards write them) stands for those. 0 when every
/// file could be read as a trace (whatever it holds), 1 when one could not, with the reason
/// on `err`.
int showTraces(const std::vector<std::string>& paths, std::FILE* out, std::FILE* err);

} // namespace zelvo::cli
