#include "platform/host_name.h"

#include <unistd.h>

namespace zelvo {

std::string hostName() {
    // A name that does not fit (Linux allows 64 bytes) may come back cut without its end mark,
    // which the last byte set here supplies.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    name[sizeof name - 1] = '\0';
    return name;
}

} // namespace zelvo
