#include "cli/chip_list.h"

#include "common/json_line.h"

namespace zelvo::cli {

std::string chipLine(const ChipEntry& entry) {
    std::string line = entry.name + '\t' + entry.start + '\t' + entry.end + '\t' + entry.bytes;
    for (const std::string& speed : entry.speeds) {
        line += '\t';
        line += speed;
    }
    return line;
}

std::string chipJson(const ChipEntry& entry) {
    std::string clocks;
    for (const std::string& speed : entry.speeds) {
        clocks += (clocks.empty() ? "" : ",") + jsonString(speed);
    }
    return "{\"name\":" + jsonString(entry.name) + ",\"start\":" + jsonString(entry.start) +
           ",\"end\":" + jsonString(entry.end) + ",\"bytes\":" + jsonString(entry.bytes) +
           ",\"clocks\":[" + clocks + "]}";
}

} // namespace zelvo::cli
