#pragma once
// The files that image preparation and Read + Compare leave in the current directory.

#include <array>
#include <string_view>

namespace zelvo {

inline constexpr std::string_view kBatchFile = "batch.bat";
inline constexpr std::string_view kCombinedImageFile = "_w_o_r_k.5";
inline constexpr std::string_view kReadBackFile = "_w_o_r_k.bin";
inline constexpr std::array<std::string_view, 4> kImagePieceFiles = {"_w_o_r_k.1", "_w_o_r_k.2",
                                                                     "_w_o_r_k.3", "_w_o_r_k.4"};

/// All seven, in the order they are deleted.
inline constexpr std::array<std::string_view, 7> kTemporaryFiles = {
    "batch.bat",  "_w_o_r_k.1", "_w_o_r_k.2",  "_w_o_r_k.3",
    "_w_o_r_k.4", "_w_o_r_k.5", "_w_o_r_k.bin"};

/// Deletes the seven temporary files of the current directory; missing ones are no error.
void deleteTemporaryFiles();

} // namespace zelvo
