// Fuzzes the strict S-record reader and the range image builder with arbitrary files.

#include "image/srecord_reader.h"
#include "tools/hxcv/range_image.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // One line on its own, then the whole text as a file converted into a small range.
    zelvo::srecord::SRecord record;
    (void)zelvo::srecord::parseRecordLine(text.substr(0, text.find('\n')), 1, record);

    zelvo::hxcv::RangeImage image(zelvo::hxcv::AddressRange{0xFF0000, 0xFF0FFF});
    zelvo::srecord::MemorySource source(text);
    const auto fault = zelvo::hxcv::readIntoImage(source, image);
    if (fault && fault->kind == zelvo::srecord::FaultKind::ConflictingByte) {
        zelvo::srecord::MemorySource again(text);
        (void)zelvo::hxcv::firstLineDefining(again, fault->address);
    }
    if (image.bytes().size() != 0x1000) {
        __builtin_trap();
    }
    return 0;
}
