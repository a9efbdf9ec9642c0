#pragma once
// How a port number (the COM list's index + 1, or COMn on the command line) becomes a device.

#include <string>

namespace zelvo {

/// The n of "COMn" (the letters in any case, n >= 1), or 0 for any other text.
int comPortNumber(const std::string& text);
/// The device for COMn: the environment variable ZELVO_COMn when set and not empty, otherwise
/// defaultPortDevice; empty for n < 1.
std::string portDevice(int portNumber);
/// The platform's own device for COMn (n >= 1), whatever ZELVO_COMn says (documented in the
/// README): on Windows COMn itself; elsewhere the n-1st USB serial adapter or USB modem-class
/// device, or else the n-1st on-board UART.
std::string defaultPortDevice(int portNumber);

/// Accepts "COMn" (any letter case) or a device path; gives the device path, or empty when the
/// text is neither.
std::string resolvePortArgument(const std::string& text);

/// Whether two devices that resolvePortArgument gave name the same port, so that one run does
/// not open a port twice: on Windows the names in any letter case (the system's own names are
/// not case-sensitive, and \\.\COM5 and \\.\com5 are one port); on POSIX systems the same
/// path, or two paths of one device (a link and its target).
bool samePortDevice(const std::string& a, const std::string& b);

} // namespace zelvo
