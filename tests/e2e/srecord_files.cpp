#include "tests/e2e/srecord_files.h"

#include <cstdio>
#include <random>

namespace zelvo::test {

std::vector<AddressRange> flashLayout(const std::string& chip) {
    if (chip == "ZV1064") {
        return {{0xFF0000, 0x1000000}};
    }
    if (chip == "EXAMPLE16" || chip == "ZV1128") {
        return {{0xFE0000, 0x1000000}};
    }
    if (chip == "ZV1256") {
        return {{0xFC0000, 0x1000000}};
    }
    if (chip == "QK7010") {
        return {{0xFC8000, 0xFE0000}, {0xFE8000, 0x1000000}};
    }
    if (chip == "QK7020") {
        return {{0xF90000, 0xFC0000}, {0xFD0000, 0x1000000}};
    }
    return {};
}

Program makeProgram(const std::vector<AddressRange>& layout, unsigned seed) {
    std::mt19937 random(seed);
    Program program;
    const auto fill = [&](std::uint32_t from, std::uint32_t count) {
        for (std::uint32_t a = from; a < from + count; ++a) {
            program[a] = static_cast<std::uint8_t>(random());
        }
    };
    for (const AddressRange& r : layout) {
        fill(r.first, 700);     // the first block and part of the second
        fill(r.end - 300, 300); // the end of the range
        fill((r.first + r.end) / 2 & ~0xFFFU, 2048);
        program[r.first + 0x1000 + 511] = 0x5A; // a block whose only data byte is its last
        for (int i = 0; i < 40; ++i) {
            program[r.first + static_cast<std::uint32_t>(random() % (r.end - r.first))] =
                static_cast<std::uint8_t>(random());
        }
    }
    return program;
}

std::string toSRecords(const Program& program) {
    const auto record = [](int type, std::uint32_t address, const std::vector<std::uint8_t>& data) {
        std::vector<std::uint8_t> body;
        body.push_back(static_cast<std::uint8_t>(data.size() + (type == 0 ? 3 : 4)));
        if (type != 0) {
            body.push_back(static_cast<std::uint8_t>(address >> 16));
        }
        body.push_back(static_cast<std::uint8_t>(address >> 8));
        body.push_back(static_cast<std::uint8_t>(address));
        body.insert(body.end(), data.begin(), data.end());
        unsigned sum = 0;
        std::string line = "S" + std::to_string(type);
        char hex[3];
        for (std::uint8_t b : body) {
            std::snprintf(hex, sizeof hex, "%02X", b);
            line += hex;
            sum += b;
        }
        std::snprintf(hex, sizeof hex, "%02X", (~sum) & 0xFF);
        return line + hex + "\r\n";
    };
    std::string text = record(0, 0, {'t', 'e', 's', 't'});
    auto it = program.begin();
    while (it != program.end()) {
        const std::uint32_t start = it->first;
        std::vector<std::uint8_t> data;
        while (it != program.end() && it->first == start + data.size() && data.size() < 32) {
            data.push_back(it->second);
            ++it;
        }
        text += record(2, start, data);
    }
    return text + record(8, 0, {});
}

std::string toImage(const Program& program, const std::vector<AddressRange>& layout) {
    std::string image;
    for (const AddressRange& r : layout) {
        for (std::uint32_t a = r.first; a < r.end; ++a) {
            const auto it = program.find(a);
            image += static_cast<char>(it == program.end() ? 0xFF : it->second);
        }
    }
    return image;
}

long long imageOffset(const std::vector<AddressRange>& layout, std::uint32_t address) {
    long long offset = 0;
    for (const AddressRange& r : layout) {
        if (address >= r.first && address < r.end) {
            return offset + (address - r.first);
        }
        offset += r.end - r.first;
    }
    return -1;
}

} // namespace zelvo::test
