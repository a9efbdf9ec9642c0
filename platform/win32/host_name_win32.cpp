#include "platform/host_name.h"

#include <windows.h>

namespace zelvo {
namespace {

std::string computerName(COMPUTER_NAME_FORMAT format) {
    char name[256] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameExA(format, name, &size) || size >= sizeof name) {
        return {};
    }
    return std::string(name, size);
}

} // namespace

std::string hostName() {
    std::string name = computerName(ComputerNameDnsHostname);
    return name.empty() ? computerName(ComputerNameNetBIOS) : name;
}

} // namespace zelvo
