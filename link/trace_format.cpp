/*
 * Turns port results, times and bytes into the exact words of the trace format; the trace reader
 * matches open and rate results against the same names.
 */
#include "link/trace_format.h"

#include <cstdio>

namespace zelvo {

std::string_view openResultName(PortOpenError error) {
    switch (error) {
    case PortOpenError::Ok:
        return TraceWord::Ok;
    case PortOpenError::NotFound:
        return "not found";
    case PortOpenError::PermissionDenied:
        return "permission denied";
    case PortOpenError::Busy:
        return "busy";
    case PortOpenError::CannotOpen:
        return "cannot open";
    case PortOpenError::CannotReadSettings:
        return "cannot read settings";
    case PortOpenError::CannotApplySettings:
        return "cannot apply settings";
    }
    return "unknown";
}

std::string traceTime(std::int64_t micros) {
    char text[32];
    // The padding to six digits keeps the places of the fraction: 12000345 gives 12.000345, where
    // a plain number would give 12.345.
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(micros / 1000000),
                  static_cast<long long>(micros % 1000000));
    return text;
}

std::string traceByte(std::uint8_t byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(byte));
    return text;
}

} // namespace zelvo
