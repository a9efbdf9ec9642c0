// The serial port list on Windows: the ports the registry's device map names
// (HARDWARE\DEVICEMAP\SERIALCOMM, where every serial driver enters its ports), with the name,
// maker and USB ids of the device behind each one where SetupAPI knows it.
#include "platform/serial_port_list.h"

#include "platform/text.h"

#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

namespace zelvo {
namespace {

std::vector<std::string> portsInDeviceMap() {
    std::vector<std::string> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return ports;
    }
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD nameLength = sizeof name;
        BYTE data[256];
        DWORD dataLength = sizeof data - 1;
        DWORD type = 0;
        const LONG result =
            RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data, &dataLength);
        if (result == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (result != ERROR_SUCCESS || type != REG_SZ || dataLength == 0) {
            continue;
        }
        data[dataLength] = 0;
        std::string port(reinterpret_cast<const char*>(data));
        while (!port.empty() && port.back() == '\0') {
            port.pop_back();
        }
        if (!port.empty() && std::find(ports.begin(), ports.end(), port) == ports.end()) {
            ports.push_back(std::move(port));
        }
    }
    RegCloseKey(key);
    return ports;
}

std::string deviceProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
    char buffer[1024];
    DWORD type = 0;
    DWORD size = 0;
    if (!SetupDiGetDeviceRegistryPropertyA(devices, &device, property, &type,
                                           reinterpret_cast<BYTE*>(buffer), sizeof buffer - 1,
                                           &size) ||
        (type != REG_SZ && type != REG_MULTI_SZ)) {
        return {};
    }
    buffer[std::min<DWORD>(size, sizeof buffer - 1)] = '\0';
    return buffer; // the first string of a list
}

std::string portNameOf(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    const HKEY key =
        SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) {
        return {};
    }
    char name[256];
    DWORD size = sizeof name - 1;
    DWORD type = 0;
    std::string port;
    if (RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
        name[std::min<DWORD>(size, sizeof name - 1)] = '\0';
        port = name;
    }
    RegCloseKey(key);
    return port;
}

/// The four hex digits after `tag` ("VID_", "PID_") in a hardware or instance id.
std::string idAfter(const std::string& id, const std::string& tag) {
    const std::string upper = upperCase(id);
    const auto at = upper.find(tag);
    if (at == std::string::npos || at + tag.size() + 4 > upper.size()) {
        return {};
    }
    const std::string digits = lowerCase(std::string_view(id).substr(at + tag.size(), 4));
    return std::all_of(digits.begin(), digits.end(),
                       [](unsigned char c) { return std::isxdigit(c) != 0; })
               ? digits
               : std::string();
}

void addUsbDetails(HDEVINFO devices, SP_DEVINFO_DATA& device, SerialPortInfo& info) {
    char instance[512];
    if (!SetupDiGetDeviceInstanceIdA(devices, &device, instance, sizeof instance, nullptr)) {
        return;
    }
    const std::string id(instance);
    info.vendorId = idAfter(id, "VID_");
    info.productId = idAfter(id, "PID_");
    if (info.vendorId.empty()) {
        return;
    }
    // USB\VID_0403&PID_6001\A50285BI: the last part is the serial number when the device has
    // one; Windows makes up a part with '&' in it when it has none.
    const auto slash = id.rfind('\\');
    const std::string last = slash == std::string::npos ? std::string() : id.substr(slash + 1);
    if (!last.empty() && last.find('&') == std::string::npos) {
        info.serialNumber = last;
    }
}

/// What SetupAPI knows of the devices of the class Ports, by port name.
std::map<std::string, SerialPortInfo> describedPorts() {
    std::map<std::string, SerialPortInfo> described;
    const HDEVINFO devices =
        SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) {
        return described;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        const std::string port = portNameOf(devices, device);
        if (port.empty()) {
            continue;
        }
        SerialPortInfo info;
        info.device = port;
        info.product = deviceProperty(devices, device, SPDRP_FRIENDLYNAME);
        info.manufacturer = deviceProperty(devices, device, SPDRP_MFG);
        addUsbDetails(devices, device, info);
        described.emplace(port, std::move(info));
    }
    SetupDiDestroyDeviceInfoList(devices);
    return described;
}

/// "COM5" of "\\.\COM5" (or "//./COM5"), the form that opens ports past COM9.
std::string withoutDevicePrefix(const std::string& name) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (name.size() > 4 && separator(name[0]) && separator(name[1]) && name[2] == '.' &&
        separator(name[3])) {
        return name.substr(4);
    }
    return name;
}

/// COMn by n, then anything else by name.
bool portLess(const std::string& a, const std::string& b) {
    const auto number = [](const std::string& name) -> long {
        if (name.size() < 4 || (name[0] != 'C' && name[0] != 'c') ||
            name.find_first_not_of("0123456789", 3) != std::string::npos) {
            return -1;
        }
        return std::strtol(name.c_str() + 3, nullptr, 10);
    };
    const long na = number(a);
    const long nb = number(b);
    if ((na >= 0) != (nb >= 0)) {
        return na >= 0;
    }
    return na >= 0 && na != nb ? na < nb : a < b;
}

} // namespace

std::vector<SerialPortInfo> listSerialPortsIn(const std::filesystem::path&,
                                              const std::filesystem::path&) {
    return {}; // Windows has no sysfs tree
}

std::vector<SerialPortInfo> listSerialPorts() {
    std::vector<std::string> names = portsInDeviceMap();
    std::sort(names.begin(), names.end(), portLess);
    std::map<std::string, SerialPortInfo> described = describedPorts();
    std::vector<SerialPortInfo> ports;
    for (const std::string& name : names) {
        const auto found = described.find(name);
        if (found != described.end()) {
            ports.push_back(std::move(found->second));
        } else {
            SerialPortInfo info;
            info.device = name;
            ports.push_back(std::move(info));
        }
    }
    return ports;
}

SerialPortInfo findPort(const std::string& device, const std::vector<SerialPortInfo>& ports) {
    const std::string wanted = withoutDevicePrefix(device);
    for (const SerialPortInfo& port : ports) {
        for (const std::string* name : {&port.device, &port.stableName}) {
            if (!name->empty() && equalsIgnoreCase(withoutDevicePrefix(*name), wanted)) {
                return port;
            }
        }
    }
    return {};
}

SerialPortInfo describePort(const std::string& device) {
    return findPort(device, listSerialPorts());
}

} // namespace zelvo
