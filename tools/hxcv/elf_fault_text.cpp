#include "tools/hxcv/format_fault_text.h"

namespace zelvo::hxcv {

std::optional<std::string> elfFaultText(const Fault&, Language) {
    return std::nullopt; // being written
}

} // namespace zelvo::hxcv
