// The sysfs port list, run on a fake sysfs and /dev tree laid out like a real one.
#include "platform/serial_port_list.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zelvo {
namespace {

namespace fs = std::filesystem;

/// One port as a line, so a failing comparison shows every field.
std::string describe(const SerialPortInfo& p) {
    // Empty fields keep their separators, so a default SerialPortInfo comes out as " |  | : |  |
    // | ", the text the not-found check compares with.
    return p.device + " | " + p.stableName + " | " + p.vendorId + ":" + p.productId + " | " +
           p.serialNumber + " | " + p.manufacturer + " | " + p.product;
}

// Builds the two trees below one temporary directory. GoogleTest makes a new fixture object for
// each test, so no test sees another's ports.
class FakeSystem : public ::testing::Test {
protected:
    fs::path sys() const { return tmp.path() / "sys"; }
    fs::path dev() const { return tmp.path() / "dev"; }

    void attribute(const std::string& dir, const std::string& name, const std::string& value) {
        // The newline is there because sysfs ends its attributes with one; the expected texts have
        // none, so the reader has to strip it.
        tmp.write("sys/devices/" + dir + "/" + name, value + "\n");
    }
    void usbDevice(const std::string& dir, const std::string& vendor, const std::string& product,
                   const std::string& serial, const std::string& manufacturer,
                   const std::string& productName) {
        attribute(dir, "idVendor", vendor);
        attribute(dir, "idProduct", product);
        // Without a serial number the file is absent, not empty, as for a USB device that reports
        // none.
        if (!serial.empty()) {
            attribute(dir, "serial", serial);
        }
        attribute(dir, "manufacturer", manufacturer);
        attribute(dir, "product", productName);
    }
    /// A tty class entry at devices/`ttyDir`/tty/`name`, its `device` link pointing at
    /// devices/`ttyDir` (or none when `ttyDir` is the virtual folder), and a node in /dev.
    void tty(const std::string& name, const std::string& ttyDir, bool withDevice = true,
             bool withNode = true) {
        const fs::path entry = sys() / "devices" / ttyDir / "tty" / name;
        fs::create_directories(entry);
        if (withDevice) {
            // A relative link is resolved from the directory that holds it, here the entry itself,
            // so two steps up through tty/ lead to devices/ttyDir.
            fs::create_directory_symlink("../..", entry / "device");
        }
        fs::create_directories(sys() / "class" / "tty");
        // Resolved from sys/class/tty, where ../../devices is sys/devices.
        fs::create_directory_symlink(fs::path("../../devices") / ttyDir / "tty" / name,
                                     sys() / "class" / "tty" / name);
        if (withNode) {
            tmp.write("dev/" + name, "");
        }
    }
    void byId(const std::string& link, const std::string& target) {
        fs::create_directories(dev() / "serial" / "by-id");
        fs::create_symlink(target, dev() / "serial" / "by-id" / link);
    }

    test::TempDir tmp;
};

TEST_F(FakeSystem, ListsRealPortsWithTheirUsbDetailsInNaturalOrder) {
    const std::string hub = "pci0000:00/0000:00:14.0/usb1";
    attribute(hub, "idVendor", "1d6b"); // the root hub: never the answer for a port below it
    attribute(hub, "idProduct", "0002");
    usbDevice(hub + "/1-2", "0403", "6001", "A10KZP45", "FTDI", "FT232R USB UART");
    // The tty's device is two levels below the USB device that holds the attributes (1-2, then
    // 1-2:1.0, then ttyUSB0). The ttyACM0 entry below is one level down, so the search upwards
    // can't count on a fixed depth.
    tty("ttyUSB0", hub + "/1-2/1-2:1.0/ttyUSB0");
    usbDevice(hub + "/1-3", "2341", "0043", "", "Arduino (www.arduino.cc)", "Uno");
    tty("ttyACM0", hub + "/1-3/1-3:1.0");
    usbDevice(hub + "/1-4", "067b", "2303", "", "Prolific", "Dual Port");
    // Made before ttyUSB2 and expected after it: text order would put 10 ahead of 2. Both ports
    // sit below 1-4 and so share its details.
    tty("ttyUSB10", hub + "/1-4/1-4:1.1/ttyUSB10");
    tty("ttyUSB2", hub + "/1-4/1-4:1.0/ttyUSB2");
    tty("ttyS0", "pnp0/00:04");
    attribute("pnp0/00:04/tty/ttyS0", "type", "4"); // a 16550A
    tty("ttyS1", "platform/serial8250");
    attribute("platform/serial8250/tty/ttyS1", "type", "0"); // reserved, no chip
    tty("tty0", "virtual", false);                           // a console: no device
    usbDevice(hub + "/1-5", "10c4", "ea60", "0001", "Silicon Labs", "CP2102");
    // Has full USB details but must be left out of the list, since there is no node to open.
    tty("ttyUSB7", hub + "/1-5/1-5:1.0/ttyUSB7", true, false); // no node in /dev
    // From dev/serial/by-id, ../../ leads back to dev, so the link resolves to the node that tty()
    // wrote.
    byId("usb-FTDI_FT232R_USB_UART_A10KZP45-if00-port0", "../../ttyUSB0");
    byId("usb-Arduino_Uno-if00", "../../ttyACM0");
    byId("usb-gone-if00-port0", "../../ttyUSB9"); // dangling

    std::vector<std::string> listed;
    for (const SerialPortInfo& port : listSerialPortsIn(sys(), dev())) {
        listed.push_back(describe(port));
    }

    const std::string d = dev().string() + "/";
    // The stable name is the link's own path, not its target. ttyS0 has no USB device above it, so
    // its USB fields are empty, but it is still listed.
    const std::vector<std::string> expected = {
        d + "ttyACM0 | " + d + "serial/by-id/usb-Arduino_Uno-if00 | 2341:0043 |  | " +
            "Arduino (www.arduino.cc) | Uno",
        d + "ttyS0 |  | : |  |  | ",
        d + "ttyUSB0 | " + d + "serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZP45-if00-port0" +
            " | 0403:6001 | A10KZP45 | FTDI | FT232R USB UART",
        d + "ttyUSB2 |  | 067b:2303 |  | Prolific | Dual Port",
        d + "ttyUSB10 |  | 067b:2303 |  | Prolific | Dual Port",
    };
    EXPECT_EQ(listed, expected);
}

TEST_F(FakeSystem, APortIsFoundByItsDeviceItsStableNameOrAnyLinkToIt) {
    const std::string hub = "pci0000:00/0000:00:14.0/usb1";
    usbDevice(hub + "/1-2", "0403", "6001", "A10KZP45", "FTDI", "FT232R USB UART");
    tty("ttyUSB0", hub + "/1-2/1-2:1.0/ttyUSB0");
    // Gets no USB attributes and no by-id link, yet must still be listed and found by its device
    // path.
    tty("ttyUSB1", hub + "/1-3/1-3:1.0/ttyUSB1");
    byId("usb-FTDI_FT232R_USB_UART_A10KZP45-if00-port0", "../../ttyUSB0");
    // An absolute link outside the fake /dev, so it can be matched just by following it to its
    // target.
    fs::create_symlink(dev() / "ttyUSB0", tmp.path() / "board-3");
    const std::vector<SerialPortInfo> ports = listSerialPortsIn(sys(), dev());
    const std::string byIdName =
        (dev() / "serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZP45-if00-port0").string();
    // The last name passes through dev/serial, a directory that byId() has created; without it the
    // path would not resolve.
    for (const fs::path& name : {dev() / "ttyUSB0", fs::path(byIdName), tmp.path() / "board-3",
                                 dev() / "serial" / ".." / "ttyUSB0"}) {
        SCOPED_TRACE(name.string());
        const SerialPortInfo found = findPort(name.string(), ports);
        EXPECT_EQ(found.device, (dev() / "ttyUSB0").string());
        EXPECT_EQ(found.stableName, byIdName);
        EXPECT_EQ(found.serialNumber, "A10KZP45");
    }
    EXPECT_EQ(findPort((dev() / "ttyUSB1").string(), ports).device, (dev() / "ttyUSB1").string());
    // None of these names a listed port: the first two were never created and the last is empty.
    // Each must give a default SerialPortInfo, not an error.
    for (const fs::path& name : {dev() / "ttyUSB7", tmp.path() / "dangling", fs::path("")}) {
        const SerialPortInfo none = findPort(name.string(), ports);
        EXPECT_EQ(describe(none), " |  | : |  |  | ") << name;
    }
}

TEST_F(FakeSystem, NoSysfsMeansNoPorts) {
    EXPECT_TRUE(listSerialPortsIn(sys(), dev()).empty());
    // The first check had no tree at all; this one has a class directory with no entries.
    fs::create_directories(sys() / "class" / "tty");
    EXPECT_TRUE(listSerialPortsIn(sys(), dev()).empty());
}

TEST(SerialPortList, ThisMachinesPortsAllHaveDeviceNodes) {
    // Runs on the real system, so a machine without serial ports passes with nothing checked.
    for (const SerialPortInfo& port : listSerialPorts()) {
        SCOPED_TRACE(port.device);
        // With start position 0, rfind() can match at index 0 alone, which makes this a test for
        // the prefix.
        EXPECT_EQ(port.device.rfind("/dev/", 0), 0u);
        EXPECT_TRUE(fs::exists(port.device));
    }
}

} // namespace
} // namespace zelvo
