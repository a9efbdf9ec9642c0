// The serial port list from sysfs (Linux). Where there is no /sys/class/tty the list is empty.
//
// A tty entry counts as a serial port when
// - it has a `device` link (virtual consoles, the console alias and pseudo-terminals have none);
// - it is not a placeholder UART: serial_core drivers publish the chip type in the entry's `type`
//   attribute, and type 0 (no chip found) is what the 8250 driver shows for every ttyS line it
//   reserves without hardware behind it;
// - its device node exists under the device root.
// USB details come from the nearest ancestor of the device that carries idVendor and idProduct
// (the USB device itself; the interface and the tty sit below it).
#include "platform/serial_port_list.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <system_error>

namespace zelvo {
namespace {

namespace fs = std::filesystem;

/// The first line of a sysfs attribute without trailing white space; empty when unreadable.
std::string readAttribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())) != 0) {
        line.pop_back();
    }
    return line;
}

bool isPlaceholderUart(const fs::path& classEntry) {
    std::error_code ec;
    const fs::path typeFile = classEntry / "type";
    return fs::exists(typeFile, ec) && readAttribute(typeFile) == "0";
}

/// True when `path` lies inside `root` (both canonical).
bool isInside(const fs::path& path, const fs::path& root) {
    const fs::path relative = path.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

void addUsbDetails(const fs::path& device, const fs::path& sysTop, SerialPortInfo& info) {
    std::error_code ec;
    for (fs::path dir = device; isInside(dir, sysTop) && dir != sysTop; dir = dir.parent_path()) {
        if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec)) {
            info.vendorId = readAttribute(dir / "idVendor");
            info.productId = readAttribute(dir / "idProduct");
            info.serialNumber = readAttribute(dir / "serial");
            info.manufacturer = readAttribute(dir / "manufacturer");
            info.product = readAttribute(dir / "product");
            return;
        }
    }
}

/// The by-id links by the canonical path of the device they point at; the first link in name
/// order wins when several point at one device.
std::map<fs::path, std::string> stableNames(const fs::path& devRoot) {
    std::error_code ec;
    std::vector<fs::path> links;
    fs::directory_iterator it(devRoot / "serial" / "by-id", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        links.push_back(it->path());
    }
    std::sort(links.begin(), links.end());
    std::map<fs::path, std::string> byTarget;
    for (const fs::path& link : links) {
        const fs::path target = fs::canonical(link, ec);
        if (!ec) {
            byTarget.emplace(target, link.string());
        }
    }
    return byTarget;
}

/// Name order with digit runs compared as numbers: ttyUSB2 < ttyUSB10.
bool naturalLess(const std::string& a, const std::string& b) {
    const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && isDigit(a[endA])) {
                ++endA;
            }
            while (endB < b.size() && isDigit(b[endB])) {
                ++endB;
            }
            while (i + 1 < endA && a[i] == '0') {
                ++i;
            }
            while (j + 1 < endB && b[j] == '0') {
                ++j;
            }
            const std::string numberA = a.substr(i, endA - i);
            const std::string numberB = b.substr(j, endB - j);
            if (numberA.size() != numberB.size()) {
                return numberA.size() < numberB.size();
            }
            if (numberA != numberB) {
                return numberA < numberB;
            }
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

} // namespace

std::vector<SerialPortInfo> listSerialPortsIn(const fs::path& sysRoot, const fs::path& devRoot) {
    std::error_code ec;
    const fs::path sysTop = fs::canonical(sysRoot, ec);
    if (ec) {
        return {};
    }
    const auto links = stableNames(devRoot);
    std::vector<std::pair<std::string, SerialPortInfo>> found;
    fs::directory_iterator it(sysTop / "class" / "tty", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& classEntry = it->path();
        std::error_code entryError;
        const fs::path device = fs::canonical(classEntry / "device", entryError);
        if (entryError || isPlaceholderUart(classEntry)) {
            continue;
        }
        const std::string name = classEntry.filename().string();
        const fs::path node = devRoot / name;
        if (!fs::exists(node, entryError)) {
            continue;
        }
        SerialPortInfo info;
        info.device = node.string();
        if (const auto link = links.find(fs::canonical(node, entryError)); link != links.end()) {
            info.stableName = link->second;
        }
        addUsbDetails(device, sysTop, info);
        found.emplace_back(name, std::move(info));
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return naturalLess(a.first, b.first); });
    std::vector<SerialPortInfo> ports;
    ports.reserve(found.size());
    for (auto& entry : found) {
        ports.push_back(std::move(entry.second));
    }
    return ports;
}

std::vector<SerialPortInfo> listSerialPorts() {
    return listSerialPortsIn("/sys", "/dev");
}

SerialPortInfo findPort(const std::string& device, const std::vector<SerialPortInfo>& ports) {
    std::error_code ec;
    const fs::path wanted = fs::canonical(device, ec);
    const auto names = [&](const std::string& candidate) {
        if (candidate.empty()) {
            return false;
        }
        if (candidate == device) {
            return true;
        }
        std::error_code candidateError;
        const fs::path resolved = fs::canonical(candidate, candidateError);
        return !ec && !candidateError && resolved == wanted;
    };
    for (const SerialPortInfo& port : ports) {
        if (names(port.device) || names(port.stableName)) {
            return port;
        }
    }
    return {};
}

SerialPortInfo describePort(const std::string& device) {
    return findPort(device, listSerialPorts());
}

} // namespace zelvo
