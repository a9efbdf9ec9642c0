#include "image/elf_reader.h"

namespace zelvo::srecord {

ElfReader::ElfReader(ByteSource& source) : source_(source) {
    fault_.format = FileFormat::Elf;
    fault_.kind = FaultKind::ElfNoLoadableData;
}

DataReader::Step ElfReader::next(DataChunk&) {
    return Step::Fault; // being written
}

} // namespace zelvo::srecord
