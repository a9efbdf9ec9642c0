#include "image/intel_hex_reader.h"

namespace zelvo::srecord {

IntelHexReader::IntelHexReader(ByteSource& source) : source_(source) {
    fault_.format = FileFormat::IntelHex;
    fault_.kind = FaultKind::NoRecords;
}

DataReader::Step IntelHexReader::next(DataChunk&) {
    return Step::Fault; // being written
}

} // namespace zelvo::srecord
