#include "platform/child_process.h"

#include "platform/text.h"

namespace zelvo {

std::vector<std::string> splitSearchPath(std::string_view text, char separator) {
    return splitSkippingEmpty(text, separator);
}

} // namespace zelvo
