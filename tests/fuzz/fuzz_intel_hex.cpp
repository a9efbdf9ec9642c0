// Fuzzes the strict Intel HEX reader with arbitrary files and traps on a broken promise of its
// interface: an empty chunk, data past the 24-bit space, a step after the end or a fault.

#include "image/intel_hex_reader.h"
#include "tools/hxcv/fault_text.h"

#include <cstdint>
#include <string_view>

namespace {

void check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using zelvo::srecord::DataReader;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    zelvo::srecord::MemorySource source(text);
    zelvo::srecord::IntelHexReader reader(source);
    zelvo::srecord::DataChunk chunk;
    std::uint64_t lastLine = 0;
    for (;;) {
        const DataReader::Step step = reader.next(chunk);
        if (step == DataReader::Step::Data) {
            check(chunk.length != 0 && chunk.data != nullptr);
            check(chunk.address + chunk.length - 1 <= zelvo::srecord::kLastAddress24);
            // One record a line (under a linear base a record may cross a 64 KiB boundary).
            check(chunk.line > lastLine && chunk.length <= 255);
            lastLine = chunk.line;
            continue;
        }
        const zelvo::srecord::Fault fault = reader.fault();
        if (step == DataReader::Step::Fault) {
            check(fault.format == zelvo::srecord::FileFormat::IntelHex);
            check(fault.line >= 1 && fault.line >= lastLine);
            (void)zelvo::hxcv::faultText(fault, zelvo::hxcv::Language::English);
            (void)zelvo::hxcv::faultText(fault, zelvo::hxcv::Language::Japanese);
        }
        // The reader stays where it stopped.
        for (int i = 0; i < 2; ++i) {
            check(reader.next(chunk) == step);
            check(reader.fault().kind == fault.kind && reader.fault().line == fault.line);
        }
        return 0;
    }
}
