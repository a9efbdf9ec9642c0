#pragma once
// The files that image preparation and Read + Compare leave in a run's working folder.

#include <array>
#include <string>
#include <string_view>

namespace zelvo {

inline constexpr std::string_view kBatchFile = "batch.bat";
inline constexpr std::string_view kCombinedImageFile = "_w_o_r_k.5";
inline constexpr std::string_view kReadBackFile = "_w_o_r_k.bin";
inline constexpr std::array<std::string_view, 4> kImagePieceFiles = {"_w_o_r_k.1", "_w_o_r_k.2",
                                                                     "_w_o_r_k.3", "_w_o_r_k.4"};

/// The image as the last preparation checked it: what Write + Verify and Read + Compare use, so
/// that another run replacing the image meanwhile changes nothing of this one.
inline constexpr std::string_view kCheckedImageFile = "_w_o_r_k.img";
/// One board's own image: the checked copy with the board's serial number in it, written and
/// compared in place of the copy.
inline constexpr std::string_view kBoardImageFile = "_w_o_r_k.ser";
/// What the converter said during the last image preparation.
inline constexpr std::string_view kConverterOutputFile = "_w_o_r_k.out";
/// The folder that holds the runs' working folders, in the program directory or the user's
/// state folder.
inline constexpr std::string_view kRunsFolder = "runs";
/// The prefix of a run's own working folder: run-PID-XXXXXX.
inline constexpr std::string_view kRunFolderPrefix = "run-";
/// The file in a run's folder whose lock the run holds while it lives.
inline constexpr std::string_view kRunLockFile = "run.lock";

/// The S-record copy of a raw binary write file (zelvo-cli --offset), its image beside it and the
/// image's record.
inline constexpr std::string_view kBinaryCopyFile = "raw-binary.mot";
inline constexpr std::string_view kBinaryCopyImage = "raw-binary.BIN";
inline constexpr std::string_view kBinaryCopyImageRecord = "raw-binary.BIN.sha256";

/// All of them, in the order they are deleted (the lock last).
inline constexpr std::array<std::string_view, 14> kTemporaryFiles = {
    "batch.bat",     "_w_o_r_k.1",     "_w_o_r_k.2",           "_w_o_r_k.3",   "_w_o_r_k.4",
    "_w_o_r_k.5",    "_w_o_r_k.bin",   "_w_o_r_k.out",         "_w_o_r_k.img", kBoardImageFile,
    kBinaryCopyFile, kBinaryCopyImage, kBinaryCopyImageRecord, kRunLockFile};

/// Deletes the temporary files in `folder` (ending with the separator); missing ones are no
/// error.
void deleteTemporaryFiles(const std::string& folder);

} // namespace zelvo
