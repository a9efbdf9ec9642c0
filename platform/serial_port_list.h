#pragma once
// The serial devices on this machine, for the port list and for hints about which port to use.

#include <filesystem>
#include <string>
#include <vector>

namespace zelvo {

struct SerialPortInfo {
    std::string device;     ///< the path to open, e.g. /dev/ttyUSB0; on Windows COM5
    std::string stableName; ///< a name that survives replugging (/dev/serial/by-id/...), or empty
    // From the USB device the port belongs to; all empty for other ports.
    std::string vendorId;  ///< four hex digits, as the device reports them
    std::string productId; ///< four hex digits
    std::string serialNumber;
    std::string manufacturer;
    std::string product; ///< on Windows the device's friendly name, for every port that has one
};

/// The serial devices present now, in natural order of their device names (ttyUSB2 before
/// ttyUSB10, COM2 before COM10). Empty where the system offers no way to enumerate them.
std::vector<SerialPortInfo> listSerialPorts();

/// The entry of listSerialPorts() for `device` (see findPort); all fields empty when the port is
/// not in the list.
SerialPortInfo describePort(const std::string& device);

/// The entry of `ports` whose device or stable name is `device`: on POSIX after following the
/// symbolic links of both (a /dev/serial/by-id name finds its /dev/ttyUSBn); on Windows the COM
/// name in any letter case, also written as \\.\COMn. All fields empty when none is.
SerialPortInfo findPort(const std::string& device, const std::vector<SerialPortInfo>& ports);

/// What listSerialPorts() does, on a sysfs tree at `sysRoot` with device nodes under `devRoot`
/// (normally "/sys" and "/dev"); lets a test run it on a fake tree. Empty on Windows, which has
/// no such tree.
std::vector<SerialPortInfo> listSerialPortsIn(const std::filesystem::path& sysRoot,
                                              const std::filesystem::path& devRoot);

} // namespace zelvo
