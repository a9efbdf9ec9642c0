/*
 * Formats a board's record as JSON text ended by a newline, and separately appends a ready line to
 * a file.
 */
#include "messages/json_line.h"
#include "ops/board_record.h"
#include <cstdio>
namespace zelvo {
std::string recordLine(const BoardRecord& r) {
    JsonLine l;
    l.field("time", r.time)
        .field("port", r.port)
        .field("device", r.device)
        .field("chip", r.chip)
        .field("result", r.result);
    // A record without an id still carries the key, with null.
    if (r.id)
        l.field("id", *r.id);
    else
        l.nullField("id");
    l.field("message", r.message)
        .field("seconds", r.seconds, 3)
        .field("image_sha256", r.imageSha256)
        .field("write_file", r.writeFile);
    // The steps become one string: step "erase" with result "ok" and id 12 adds "erase=ok/12 ",
    // trailing space included.
    std::string steps;
    for (auto& s : r.steps)
        steps += s.step + "=" + s.result + "/" + (s.id ? std::to_string(*s.id) : "null") + " ";
    l.field("steps", steps);
    return l.str() + "\n";
}
std::string appendRecordLine(const std::string& path, const std::string& line) {
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (!f)
        return "cannot open";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
    return {};
}
} // namespace zelvo
