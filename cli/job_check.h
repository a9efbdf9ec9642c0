#pragma once
// The image part of `zelvo-cli job --check`: the write file prepared as a run would prepare it,
// with no port and no chip, in a working folder of its own that is removed afterwards.

#include "chipdef/session_selection.h"
#include "image/image_preparer.h"
#include "ops/session_config.h"
#include "run/step.h"

#include <optional>
#include <string>
#include <vector>

namespace zelvo::cli {

struct ImageCheck {
    /// The image a run would program; nullopt when it would be refused.
    std::optional<PreparedImage> image;
    /// What the preparation said, each as its box shows it (the refusal among them).
    std::vector<std::string> said;
};

/// Prepares the image of `selection`'s write file for `steps` (refused as a run refuses it: not
/// fitting the flash unless `allowOutside`, damaged, no data for the flash).
ImageCheck checkImage(const SessionConfig& config, const SessionSelection& selection,
                      const std::vector<Step>& steps, bool allowOutside);

} // namespace zelvo::cli
