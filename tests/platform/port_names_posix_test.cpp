// COMn to device paths: the ZELVO_COMn override, the default families and argument parsing.
#include "platform/port_names.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

namespace zelvo {
namespace {

/// Sets (or, with nullopt, removes) an environment variable for one test, then puts it back.
class ScopedEnv {
public:
    // The old value is saved before the new one goes in, and an absent variable leaves saved_
    // empty, which later tells the destructor to remove it.
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        // Copied before set() runs, because setenv() may overwrite or move the text that getenv()
        // points to.
        if (const char* old = std::getenv(name_.c_str())) {
            saved_ = old;
        }
        set(value);
    }
    // Guards go in reverse order of creation, so two on one name would unwind to the value from
    // before the first.
    ~ScopedEnv() { set(saved_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const std::optional<std::string>& value) {
        // An empty string still sets the variable, with no text in it; nullopt removes it.
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    std::string name_;
    std::optional<std::string> saved_;
};

// stat() follows links, so a dangling link counts as missing.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

TEST(PortDevice, TheEnvironmentChoosesTheDevice) {
    ScopedEnv com3("ZELVO_COM3", "/dev/ttyUSB7");
    ScopedEnv com12("ZELVO_COM12", "/dev/serial/by-id/usb-test-if00-port0");
    EXPECT_EQ(portDevice(3), "/dev/ttyUSB7");
    EXPECT_EQ(portDevice(12), "/dev/serial/by-id/usb-test-if00-port0");
    EXPECT_EQ(resolvePortArgument("COM3"), "/dev/ttyUSB7");
    EXPECT_EQ(resolvePortArgument("com12"), "/dev/serial/by-id/usb-test-if00-port0");
    EXPECT_EQ(resolvePortArgument("cOm3"), "/dev/ttyUSB7");
    // The digits are read as a number, so the leading zero still leads to ZELVO_COM3.
    EXPECT_EQ(resolvePortArgument("COM03"), "/dev/ttyUSB7");
    // Only its own number: COM1 is not COM12's variable.
    ScopedEnv com1("ZELVO_COM1", std::nullopt);
    // What COM1 does resolve to depends on the machine's devices, so the test can just rule out
    // the wrong answer.
    EXPECT_NE(portDevice(1), "/dev/serial/by-id/usb-test-if00-port0");
}

TEST(PortDevice, WithoutTheVariableTheOnBoardPortIsTheLastResort) {
    // A number no machine has adapters for: the ttyS line with index n-1.
    constexpr int kNumber = 4242;
    // USB adapters are preferred to ttyS, so one with index 4242 - 1 = 4241 would win and make the
    // expectation below false.
    if (exists("/dev/ttyUSB4241") || exists("/dev/ttyACM4241")) {
        GTEST_SKIP() << "this machine has a device with index 4241";
    }
    // An empty variable must act like a missing one and not yield an empty device path.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        SCOPED_TRACE(value ? "set but empty" : "unset");
        ScopedEnv env("ZELVO_COM4242", value);
        EXPECT_EQ(portDevice(kNumber), "/dev/ttyS4241");
        EXPECT_EQ(resolvePortArgument("COM4242"), "/dev/ttyS4241");
    }
}

TEST(PortDevice, WithoutTheVariableUsbAdaptersComeFirst) {
    // Removed for the test, so that an override in the caller's environment can't decide the
    // result.
    ScopedEnv env("ZELVO_COM1", std::nullopt);
    const std::string device = portDevice(1);
    // The expectation follows the machine: ttyUSB wins over ttyACM, and ttyS0 is the answer even
    // when no such node exists.
    if (exists("/dev/ttyUSB0")) {
        EXPECT_EQ(device, "/dev/ttyUSB0");
    } else if (exists("/dev/ttyACM0")) {
        EXPECT_EQ(device, "/dev/ttyACM0");
    } else {
        EXPECT_EQ(device, "/dev/ttyS0");
    }
}

TEST(PortDevice, NumbersBelowOneHaveNoDevice) {
    // A usable value is set on purpose: number 0 has to be refused in spite of it.
    ScopedEnv env("ZELVO_COM0", "/dev/ttyUSB0");
    EXPECT_EQ(portDevice(0), "");
    EXPECT_EQ(portDevice(-1), "");
}

TEST(ResolvePortArgument, TakesPathsAsTheyAreAndRefusesEverythingElse) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // An empty result means refusal. The accepted paths begin with / or ./, while ttyUSB0 and
    // ../tty are refused although both could name a file.
    const Case cases[] = {
        {"/dev/ttyUSB3", "/dev/ttyUSB3"},
        {"/dev/serial/by-id/usb-x-if00", "/dev/serial/by-id/usb-x-if00"},
        {"./my-tty", "./my-tty"},
        {"COM0", ""},
        {"COM", ""},
        {"COM1x", ""},
        {"COMx", ""},
        {"COM-1", ""},
        {"COM 1", ""},
        {" COM1", ""},
        {"COM1234567890", ""}, // more digits than a port number has
        {"LPT1", ""},
        {"ttyUSB0", ""},
        {"../tty", ""},
        {".", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolvePortArgument(c.text), c.expected) << "for \"" << c.text << '"';
    }
}

TEST(SamePortDevice, IsOnePathOrTwoPathsOfOneDevice) {
    const test::TempDir dir;
    const std::string device = dir.write("ttyUSB0", "");
    const std::string other = dir.write("ttyUSB1", "");
    const std::string link = (dir.path() / "by-id-adapter").string();
    std::filesystem::create_symlink(device, link);
    const std::string missing = (dir.path() / "ttyUSB9").string();
    // Device files too, which the standard library's equivalent() will not compare.
    const std::string nullLink = (dir.path() / "null-link").string();
    std::filesystem::create_symlink("/dev/null", nullLink);
    struct Pair {
        std::string a, b;
        bool same;
    };
    // A missing path equals itself although stat() fails on it, so equal text has to be enough. A
    // device and its link differ in text, so there the file behind each name has to be compared.
    const Pair pairs[] = {
        {device, device, true},
        {device, link, true}, // a stable name and the device it stands for
        {link, device, true},
        {device, other, false},
        {device, (dir.path() / "TTYUSB0").string(), false}, // POSIX names are case-sensitive
        {missing, missing, true},
        {missing, (dir.path() / "ttyUSB8").string(), false},
        {missing, device, false},
        {"/dev/null", nullLink, true},
        {"/dev/null", "/dev/zero", false},
        {"/dev/null", device, false},
    };
    for (const Pair& p : pairs) {
        EXPECT_EQ(samePortDevice(p.a, p.b), p.same) << p.a << " and " << p.b;
    }
}

} // namespace
} // namespace zelvo
