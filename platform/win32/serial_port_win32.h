#pragma once
// The Win32 serial port over a given set of Win32 calls (for tests); makeSystemSerialPort()
// gives it over the real ones.

#include "platform/serial_port.h"
#include "platform/win32/comm_api.h"

#include <chrono>
#include <memory>
#include <string>

namespace zelvo::win32 {

/// The port's read and write time-outs: a request may take kPerByte per byte plus kConstant in
/// all, and a read ends once bytes have come and the line has then been quiet for
/// kReadInterval. A one-byte read on a silent line returns after about 200 ms.
inline constexpr std::chrono::milliseconds kReadInterval{100};
inline constexpr std::chrono::milliseconds kPerByte{100};
inline constexpr std::chrono::milliseconds kConstant{100};

/// The name CreateFileA takes for a port: COMn in the device namespace (\\.\COMn, the only form
/// that reaches COM10 and beyond); any other device as it is.
std::string portFileName(const std::string& device);

/// A serial port that makes its calls through `api`, which must outlive it.
std::unique_ptr<SerialPort> makeSerialPortOver(CommApi& api);

} // namespace zelvo::win32
