// termios backend: written with the serial link.
#include "platform/serial_port.h"

namespace zelvo {
namespace {
class PendingSerialPort final : public SerialPort {
public:
    PortOpenError open(const std::string&, std::uint32_t) override {
        return PortOpenError::CannotOpen;
    }
    void close() override {}
    bool isOpen() const override { return false; }
    bool write(const std::uint8_t*, std::size_t) override { return false; }
    PortReadResult read(std::uint8_t*, std::size_t) override { return {}; }
};
} // namespace
std::unique_ptr<SerialPort> makeSystemSerialPort() {
    return std::make_unique<PendingSerialPort>();
}
} // namespace zelvo
