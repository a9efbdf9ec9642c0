#pragma once
// The numbered texts shown to the user, in English and Japanese (UTF-8).

#include "messages/severity.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace zelvo {

/// Message numbers used by name in the code.
namespace msg {
inline constexpr int DownloadError = 201;
inline constexpr int Timeout = 203;
inline constexpr int RetryError = 204;
inline constexpr int CannotOpenPort = 206;
inline constexpr int CannotOpenDownloadFile = 207;
inline constexpr int CannotGetFileSize = 209;
inline constexpr int CannotReadPortSettings = 210;
inline constexpr int CannotChangePortSettings = 211;
inline constexpr int CommunicationError = 212;
inline constexpr int CannotResync = 213;
inline constexpr int BlankCheckError = 215;
inline constexpr int PortWriteError = 216;
inline constexpr int PortReadError = 218;
inline constexpr int FileAccessError = 220;
inline constexpr int TryDownloadAgain = 227;
// Our additions: refusals that protect against inconsistent input before anything is sent.
inline constexpr int ChipDefinitionMismatch = 230;
inline constexpr int CopyRangeInvalid = 231;
inline constexpr int LoaderTooLong = 232;
inline constexpr int NoRateForClock = 233;
inline constexpr int NoDataForFlash = 234;
inline constexpr int DataOutsideFlash = 235;
inline constexpr int ChipValueOutOfRange = 236;
inline constexpr int FatalAppendix = 280;
inline constexpr int FatalInOperationAppendix = 281;
inline constexpr int EraseName = 301;
inline constexpr int BlankCheckName = 302;
inline constexpr int WriteVerifyName = 303;
inline constexpr int ReadName = 304;
inline constexpr int CompareName = 305;
inline constexpr int AllName = 306;
inline constexpr int DownloadName = 307;
inline constexpr int CopyName = 308;
inline constexpr int SetWriteFile = 401;
inline constexpr int BatchFailed = 402;
inline constexpr int WrongWriteFile = 403;
inline constexpr int CannotOpenReadFile = 404;
inline constexpr int MakingBinaryFile = 502;
inline constexpr int ComparingFileSize = 503;
inline constexpr int ComparingFileContents = 504;
inline constexpr int Erasing = 510;
inline constexpr int BlankChecking = 511;
inline constexpr int WritingVerifying = 513;
inline constexpr int Reading = 514;
inline constexpr int Downloading = 516;
inline constexpr int Copying = 517;
inline constexpr int VersionMenuEntry = 101;
inline constexpr int RecordFileMenuEntry = 102;
// Detail lines and notes, formatted with values (formatText).
inline constexpr int DataOutsideFlashNote = 601;
inline constexpr int WriteFileDataDetail = 602;
inline constexpr int ChipValueDetail = 603;
inline constexpr int WriteFileChangedDetail = 604;
inline constexpr int CannotReplaceImageDetail = 605;
inline constexpr int ImageLengthDetail = 606;
inline constexpr int ConverterSaysDetail = 607;
inline constexpr int NotRegularFileDetail = 608;
inline constexpr int NoDataRecordsDetail = 609;
inline constexpr int KeptDataDetail = 610;
inline constexpr int KeptDataUnchangedDetail = 611;
inline constexpr int SharedImageChangedDetail = 612;
inline constexpr int RecordingToNote = 613;
inline constexpr int RecordingEndedNote = 614;
inline constexpr int RecordFailedNote = 615;
/// The detail of 235: how much of the Write File lies outside the flash, and where.
inline constexpr int DataOutsideFlashDetail = 616;
/// The command line's hint after 235: the option that writes such a file all the same.
inline constexpr int AllowOutsideHint = 617;
/// The image was made in the run's own folder: the write file's folder could not take it.
inline constexpr int ImageInRunFolderNote = 618;
// Hints after a failure: what the line showed and where to look first.
inline constexpr int BootCausesHint = 620;
inline constexpr int LoaderCheckCausesHint = 621;
inline constexpr int NoByteFact = 622;
inline constexpr int OtherRateFact = 623;
inline constexpr int LoaderStatusFact = 624;
inline constexpr int OtherStepAnswerFact = 625;
inline constexpr int WrongAnswerFact = 626;
inline constexpr int SyncStepName = 627;
inline constexpr int LoadFrameStepName = 628;
inline constexpr int SwitchFrameStepName = 629;
inline constexpr int CheckByteStepName = 630;
inline constexpr int LoaderSilentHint = 631;
inline constexpr int LoaderBusyHint = 632;
inline constexpr int RefusedBlockHint = 633;
inline constexpr int CannotCreateFileDetail = 634;
inline constexpr int PortPermissionHint = 635;
inline constexpr int PortBusyHint = 636;
inline constexpr int PortNotFoundHint = 637;
inline constexpr int PortUnpluggedHint = 638;
/// A Compare NG's detail: the first differing address and how many bytes differ.
inline constexpr int CompareDifferenceDetail = 640;
/// Copy: the reads of a piece that never agreed.
inline constexpr int ReadsDisagreeDetail = 660;
/// A block refused on a flash just found blank.
inline constexpr int RefusedBlankBlockHint = 661;
// A raw binary write file (zelvo-cli --offset): why it gives no image.
inline constexpr int EmptyBinaryDetail = 662;
inline constexpr int BinaryPastAddressSpaceDetail = 663;
inline constexpr int CannotReadFileDetail = 664;
/// The hint after 103 for a write file without the mark of any format it may have.
inline constexpr int RawBinaryHint = 665;
// The window program's --help.
inline constexpr int WindowUsage = 680;
inline constexpr int WindowToolkitOptions = 681;
// Reset and boot-mode control through DTR and RTS.
inline constexpr int LineSequenceDetail = 650;
inline constexpr int LineSequenceUnknownItem = 651;
inline constexpr int LineSequenceBadLevel = 652;
inline constexpr int LineSequenceBadWait = 653;
inline constexpr int NoModemLinesNote = 654;
// A USB adapter whose latency timer stays long.
inline constexpr int SlowAdapterNote = 655;
// The COM list's tool tips: what a COMn entry stands for.
inline constexpr int ComPortMissingNote = 690;
inline constexpr int ComPortSerialDetail = 691;
} // namespace msg

/// The text of entry `id` in `language`; the empty text for a number without an entry.
std::string_view catalogueText(int id, Language language);

/// The text of entry `id` with %1, %2, ... replaced by `values` in order (a missing value gives
/// nothing).
std::string formatText(int id, Language language, std::initializer_list<std::string> values);

/// The language of the user interface: Japanese for a Japanese locale, English otherwise.
Language userInterfaceLanguage();

struct ComposedMessage {
    std::string text;
    MessageIcon icon = MessageIcon::Information;
};

/// The box text of a report: prefix by severity, catalogue text, outcome, fatal appendix, and a
/// detail line when `detail` is not empty.
ComposedMessage composeMessage(int id, Severity severity, Outcome outcome, Language language,
                               const std::string& detail = {});

} // namespace zelvo
