// Port names on Windows: COMn is the system's own name, opened in the device namespace, and
// ZELVO_COMn still says otherwise; the port list names ports that way, and a port is found in it
// by any way of writing its name.

#include "platform/port_names.h"
#include "platform/serial_port_list.h"
#include "tests/support/environment.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace zelvo::test {
namespace {

/// Sets a variable for the life of the object, and removes it again.
class Variable {
public:
    Variable(std::string name, const std::string& value) : name_(std::move(name)) {
        setEnvironmentVariable(name_, value);
    }
    ~Variable() { setEnvironmentVariable(name_, std::nullopt); }
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

private:
    std::string name_;
};

TEST(WindowsPortNames, ComNIsTheSystemsOwnName) {
    EXPECT_EQ(portDevice(1), "COM1");
    EXPECT_EQ(portDevice(12), "COM12");
    EXPECT_EQ(portDevice(0), "");
    const Variable chosen("ZELVO_COM3", "\\\\.\\CNCA0");
    EXPECT_EQ(portDevice(3), "\\\\.\\CNCA0");
}

TEST(WindowsPortNames, APortArgumentBecomesADevicePath) {
    const std::pair<const char*, const char*> cases[] = {
        {"COM5", "\\\\.\\COM5"},
        {"com12", "\\\\.\\COM12"},
        {"\\\\.\\COM7", "\\\\.\\COM7"},
        {"\\\\.\\CNCA0", "\\\\.\\CNCA0"},
        {"COM", ""},
        {"COMx", ""},
        {"COM0", ""},
        {"/dev/ttyUSB0", ""},
        {"C:\\port", ""},
        {"\\\\.\\", ""},
    };
    for (const auto& [argument, device] : cases) {
        EXPECT_EQ(resolvePortArgument(argument), device) << argument;
    }
    const Variable elsewhere("ZELVO_COM5", "COM9");
    EXPECT_EQ(resolvePortArgument("COM5"), "\\\\.\\COM9");
    const Variable named("ZELVO_COM6", "\\\\.\\CNCA1");
    EXPECT_EQ(resolvePortArgument("com6"), "\\\\.\\CNCA1");
}

TEST(WindowsPortNames, TwoSpellingsOfOneDeviceAreOnePort) {
    const std::tuple<const char*, const char*, bool> pairs[] = {
        {"\\\\.\\COM5", "\\\\.\\COM5", true},
        {"\\\\.\\COM5", "\\\\.\\com5", true}, // --port COM5 and --port \\.\com5
        {"\\\\.\\CNCA0", "\\\\.\\cnca0", true},
        {"\\\\.\\COM5", "\\\\.\\COM6", false},
        {"\\\\.\\COM5", "\\\\.\\COM50", false},
        {"\\\\.\\CNCA0", "\\\\.\\CNCB0", false},
    };
    for (const auto& [a, b, same] : pairs) {
        EXPECT_EQ(samePortDevice(a, b), same) << a << " and " << b;
    }
}

TEST(WindowsPortList, NamesEveryPortAsTheCommandLineTakesIt) {
    for (const SerialPortInfo& port : listSerialPorts()) {
        EXPECT_NE(resolvePortArgument(port.device), "") << port.device;
    }
    EXPECT_TRUE(listSerialPortsIn("/sys", "/dev").empty());
}

TEST(WindowsPortNames, APortIsFoundInTheListInAnyLetterCaseAndInTheDeviceNamespace) {
    SerialPortInfo com5;
    com5.device = "COM5";
    com5.serialNumber = "A10KZP45";
    SerialPortInfo com12;
    com12.device = "COM12";
    const std::vector<SerialPortInfo> ports = {com5, com12};
    for (const std::string name : {"COM5", "com5", "\\\\.\\COM5", "//./cOm5"}) {
        EXPECT_EQ(findPort(name, ports).serialNumber, "A10KZP45") << name;
    }
    EXPECT_EQ(findPort("\\\\.\\COM12", ports).device, "COM12");
    for (const std::string name : {"COM1", "COM", "", "\\\\.\\"}) {
        EXPECT_EQ(findPort(name, ports).device, "") << name;
    }
}

} // namespace
} // namespace zelvo::test
