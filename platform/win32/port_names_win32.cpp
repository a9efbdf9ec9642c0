// Port numbers to devices on Windows: COMn is the system's own name. It is opened through the
// device namespace (\\.\COMn), the only form that reaches COM10 and beyond.
#include "platform/port_names.h"

#include "platform/text.h"

namespace zelvo {
namespace {

constexpr const char* kDeviceNamespace = "\\\\.\\";

bool inDeviceNamespace(const std::string& text) {
    return text.size() > 4 && text.starts_with(kDeviceNamespace);
}

} // namespace

std::string defaultPortDevice(int portNumber) {
    return "COM" + std::to_string(portNumber);
}

std::string resolvePortArgument(const std::string& text) {
    if (const int number = comPortNumber(text); number >= 1) {
        // The device path: a bare COMn (the default, or what ZELVO_COMn says) in the device
        // namespace, anything else ZELVO_COMn names as it is.
        const std::string device = portDevice(number);
        return comPortNumber(device) >= 1 ? kDeviceNamespace + device : device;
    }
    if (inDeviceNamespace(text)) {
        return text;
    }
    return {};
}

bool samePortDevice(const std::string& a, const std::string& b) {
    // The names decide: a COM port is no file that the file system could compare, and asking it
    // would open the device.
    return equalsIgnoreCase(a, b);
}

} // namespace zelvo
