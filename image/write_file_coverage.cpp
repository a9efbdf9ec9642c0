#include "image/write_file_coverage.h"

#include "chipdef/chip_params.h"
#include "chipdef/flash_walk.h"

#include <algorithm>

namespace zelvo {
namespace {

/// Sorts and joins spans that touch or overlap.
std::vector<AddressSpan> merged(std::vector<AddressSpan> spans) {
    std::sort(spans.begin(), spans.end(),
              [](const AddressSpan& a, const AddressSpan& b) { return a.first < b.first; });
    std::vector<AddressSpan> out;
    for (const AddressSpan& span : spans) {
        if (!out.empty() && span.first <= out.back().end) {
            out.back().end = std::max(out.back().end, span.end);
        } else {
            out.push_back(span);
        }
    }
    return out;
}

} // namespace

std::vector<AddressSpan> flashSpans(std::int32_t startAddress, std::string_view chipName) {
    std::vector<AddressSpan> spans;
    for (const FlashPiece& block : blockWalk(startAddress, chipName)) {
        spans.push_back({block.address, std::uint64_t{block.address} + block.bytes()});
    }
    return merged(std::move(spans));
}

WriteFileCoverage coverageOf(std::string_view fileBytes, const std::vector<AddressSpan>& flash,
                             std::optional<std::uint64_t> binaryAddress) {
    srecord::MemorySource source(fileBytes);
    return coverageOf(source, flash, binaryAddress);
}

WriteFileCoverage coverageOf(srecord::ByteSource& source, const std::vector<AddressSpan>& flash,
                             std::optional<std::uint64_t> binaryAddress) {
    WriteFileCoverage coverage;
    srecord::AnyFormatReader reader(source, binaryAddress);
    coverage.format = reader.format();
    srecord::DataChunk chunk;
    std::vector<AddressSpan> data;
    for (;;) {
        const srecord::DataReader::Step step = reader.next(chunk);
        if (step == srecord::DataReader::Step::Fault) {
            coverage.fault = reader.fault();
            return coverage;
        }
        if (step == srecord::DataReader::Step::End) {
            break;
        }
        const AddressSpan span{chunk.address, chunk.address + chunk.length};
        if (!data.empty() && data.back().end == span.first) {
            data.back().end = span.end; // the usual case: records in address order
        } else {
            data.push_back(span);
        }
    }
    coverage.readable = true;
    coverage.data = merged(std::move(data));
    // Both lists are sorted and disjoint: one pass splits each data span at the flash's edges.
    std::size_t f = 0;
    for (const AddressSpan& span : coverage.data) {
        std::uint64_t at = span.first;
        while (at < span.end) {
            while (f < flash.size() && flash[f].end <= at) {
                ++f;
            }
            if (f < flash.size() && flash[f].first <= at) {
                const std::uint64_t to = std::min(span.end, flash[f].end);
                coverage.bytesInFlash += to - at;
                at = to;
            } else {
                const std::uint64_t to =
                    f < flash.size() ? std::min(span.end, flash[f].first) : span.end;
                coverage.bytesOutside += to - at;
                if (!coverage.outside.empty() && coverage.outside.back().end == at) {
                    coverage.outside.back().end = to;
                } else {
                    coverage.outside.push_back({at, to});
                }
                at = to;
            }
        }
    }
    return coverage;
}

std::string spanListText(const std::vector<AddressSpan>& spans, std::size_t maxShown) {
    std::string text;
    for (std::size_t i = 0; i < spans.size() && i < maxShown; ++i) {
        if (i > 0) {
            text += ", ";
        }
        // S-record addresses have at most 32 bits.
        text += addressText(static_cast<std::uint32_t>(spans[i].first)) + "-" +
                addressText(static_cast<std::uint32_t>(spans[i].end - 1));
    }
    if (spans.size() > maxShown) {
        text += ", ...";
    }
    return text;
}

} // namespace zelvo
