#pragma once
// The hint that follows a report: the likely causes of the failure, in the order a person checks
// them, made from the facts the session's link kept (why the port did not open, what the chip
// sent during the failed wait, the last command frame). Both front ends show it after the box:
// the command line on the next line (and in the JSON message event), the window in the box of a
// port that does not open.

#include <string>

namespace zelvo {

class FlashSession;

/// The hint after report `id` of `session`, in the session's language; empty when there is none.
/// Ask while the report is shown: the facts are those of the link's last open and last wait.
std::string reportHint(const FlashSession& session, int id);

} // namespace zelvo
