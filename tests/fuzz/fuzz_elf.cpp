// Fuzzes the ELF reader with arbitrary files, trapping when a chunk breaks the reader's promises:
// never empty, inside the 24-bit address space, no two sharing an address, nothing after a fault
// or the end.

#include "image/elf_reader.h"

#include <cstdint>
#include <iterator>
#include <map>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using zelvo::srecord::DataReader;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    zelvo::srecord::MemorySource source(text);
    zelvo::srecord::ElfReader reader(source);
    std::map<std::uint64_t, std::uint64_t> taken; // first address -> last address
    zelvo::srecord::DataChunk chunk;
    DataReader::Step step;
    std::uint64_t sum = 0;
    while ((step = reader.next(chunk)) == DataReader::Step::Data) {
        if (chunk.length == 0 || chunk.data == nullptr || chunk.line != 0) {
            __builtin_trap();
        }
        const std::uint64_t last = chunk.address + chunk.length - 1;
        if (last < chunk.address || last > zelvo::srecord::kLastAddress24) {
            __builtin_trap();
        }
        const auto after = taken.upper_bound(chunk.address);
        if ((after != taken.end() && after->first <= last) ||
            (after != taken.begin() && std::prev(after)->second >= chunk.address)) {
            __builtin_trap();
        }
        taken[chunk.address] = last;
        for (std::size_t i = 0; i < chunk.length; ++i) {
            sum += chunk.data[i]; // every byte handed out must be readable
        }
    }
    if (step == DataReader::Step::Fault) {
        const auto& fault = reader.fault();
        if (!taken.empty() || fault.format != zelvo::srecord::FileFormat::Elf || fault.line != 0) {
            __builtin_trap();
        }
    }
    if (reader.next(chunk) != step) {
        __builtin_trap();
    }
    volatile std::uint64_t sink = sum;
    (void)sink;
    return 0;
}
