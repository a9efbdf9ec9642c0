#pragma once
// Where a flashing session finds its programs and files, and in which language it speaks.

#include "chipdef/session_selection.h"
#include "image/image_preparer.h"
#include "link/serial_link.h"
#include "messages/catalogue.h"
#include "platform/program_locations.h"

#include <string>
#include <vector>

namespace zelvo {

/// Where a session finds its programs and files.
struct SessionConfig {
    /// Where the session's own working folder is made; ends with the separator.
    std::string programDir;
    /// Where zelvo-batch and hxcv are; empty: programDir.
    std::string toolDir;
    /// Where the loader files are looked up, in order; empty: programDir.
    std::vector<std::string> dataDirs;
    Language language = Language::English;
    /// COMn to device; empty: the platform's default mapping.
    PortNamer portNamer;
    /// Copy takes each piece as read once (the command line's --read-once), instead of reading
    /// it until two reads agree: half the time on the line, and a byte lost or changed on the
    /// way goes into the file unseen.
    bool readOnce = false;
};

/// The configuration of a session of the copy of the program at `where`, speaking `language`,
/// with the platform's mapping of COMn to devices.
SessionConfig sessionConfigFor(const ProgramLocations& where, Language language);

/// What an image preparation for a session of `config` working on `selection` is given: the
/// session's own, and the gang's, which makes the image without a session.
ImageRequest imageRequestFor(const SessionConfig& config, const SessionSelection& selection);

} // namespace zelvo
