// The Download operation: the loader goes through the boot ROM into the chip's RAM, the line
// switches to the second rate, and the chip's answer there proves the loader runs.

#include "chipdef/profile.h"
#include "image/sha256.h"
#include "link/boot_rom.h"
#include "ops/flash_session.h"
#include "platform/files.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace zelvo {
namespace {

constexpr std::size_t kMaxLoaderBytes = BootRom::LoadFrame::MaxLoaderBytes;
constexpr std::uint8_t kAnswerOk = BootRom::LoaderReply;
constexpr auto kPause = std::chrono::milliseconds(250);

/// The rate at `index` of a list, or 0 when the list has no usable entry there.
std::uint32_t rateAt(const std::vector<std::uint32_t>& rates, int index) {
    return index >= 0 && index < static_cast<int>(rates.size())
               ? rates[static_cast<std::size_t>(index)]
               : 0;
}

/// The catalogue text that says why a sequence was refused.
int refusalText(LineSequenceError::Kind kind) {
    switch (kind) {
    case LineSequenceError::Kind::UnknownItem:
        break;
    case LineSequenceError::Kind::BadLevel:
        return msg::LineSequenceBadLevel;
    case LineSequenceError::Kind::BadWait:
        return msg::LineSequenceBadWait;
    }
    return msg::LineSequenceUnknownItem;
}

} // namespace

bool FlashSession::readLineSequences(const Profile& chipDef, LineSequence& boot,
                                     LineSequence& run) {
    boot.clear();
    run.clear();
    if (!sel_.lineSequences) {
        return true;
    }
    for (const auto& [key, steps] :
         {std::pair<std::string_view, LineSequence*>{kBootSequenceKey, &boot},
          std::pair<std::string_view, LineSequence*>{kRunSequenceKey, &run}}) {
        ParsedLineSequence parsed =
            parseLineSequence(chipDef.value(sel_.chipName, key).value_or(""));
        if (parsed.error) {
            const Language language = config_.language;
            ReportMessage(msg::ChipValueOutOfRange, Severity::Error, Outcome::None,
                          formatText(msg::LineSequenceDetail, language,
                                     {sel_.chipName, std::string(key),
                                      formatText(refusalText(parsed.error->kind), language,
                                                 {parsed.error->item})}));
            boot.clear();
            run.clear();
            return false;
        }
        *steps = std::move(parsed.steps);
    }
    return true;
}

void FlashSession::runLineSequence(const LineSequence& steps) {
    switch (link_.RunLineSequence(steps)) {
    case LineSequenceOutcome::Done:
        break;
    case LineSequenceOutcome::NoModemLines:
        if (!noModemLinesNoted_) {
            noModemLinesNoted_ = true;
            host_.notice(formatText(msg::NoModemLinesNote, config_.language,
                                    {link_.lastDevice(), sel_.chipName}));
        }
        break;
    case LineSequenceOutcome::Failed:
        ReportFatal(msg::CannotChangePortSettings);
    }
}

void FlashSession::resetIntoProgram() {
    if (runSequence_.empty() || !sel_.lineSequences || !link_.IsOpen()) {
        return;
    }
    runLineSequence(runSequence_);
}

int FlashSession::RunDownload(bool fromAuto) {
    if (fromAuto) {
        host_.operationStarted({Operation::Download, true});
    }
    link_.Close();
    flashFoundBlank_ = false; // another chip may be on the line now
    setStatus(msg::Downloading, fromAuto);
    showAndRepaint();
    const bool ok = DownloadLoader() == kAnswerOk;
    if (ok) {
        if (!fromAuto) {
            ReportMessage(msg::DownloadName, Severity::Info, Outcome::Ok);
        }
        host_.loaderStateChanged(true);
        showAndRepaint();
    } else {
        host_.loaderStateChanged(false);
        showAndRepaint();
        link_.Close();
    }
    progress_.SetPosition(0);
    clearStatus();
    return ok ? 0 : 1;
}

std::optional<std::vector<std::uint8_t>> FlashSession::readLoader(const Profile& chipDef) {
    const std::string& chip = sel_.chipName;
    const std::string fileName = chipDef.getString(chip, "DownloadFile", "", kFileNameChars);
    std::string composed = fileName + "-" + sel_.clockText;
    if (composed.size() > kFileNameChars) {
        composed.resize(kFileNameChars);
    }
    const auto inProgramDir = [this](const std::string& name) {
        return isAbsolutePath(name) ? name : findDataFile(name);
    };
    const auto composedInfo = lookUpFile(inProgramDir(composed));
    LoaderPath = inProgramDir(composedInfo && !composedInfo->isDirectory ? composed : fileName);
    downloadedLoader_ = LoaderFile{LoaderPath, {}};

    // Only a plain file is a loader: a FIFO would block the open, a device never end.
    const auto info = lookUpFile(LoaderPath);
    if (!info || !info->isRegular) {
        ReportFatal(msg::CannotOpenDownloadFile);
    }
    std::ifstream file(LoaderPath, std::ios::binary);
    if (!file) {
        ReportFatal(msg::CannotOpenDownloadFile);
    }
    if (info->size > kMaxLoaderBytes) {
        // The length field carries 16 bits: a longer loader would arrive cut or misread.
        ReportMessage(msg::LoaderTooLong, Severity::Error, Outcome::None);
        return std::nullopt;
    }
    // One byte more than fits tells a file that grew since it was looked at.
    std::vector<std::uint8_t> loader(kMaxLoaderBytes + 1);
    file.read(reinterpret_cast<char*>(loader.data()), static_cast<std::streamsize>(loader.size()));
    loader.resize(static_cast<std::size_t>(file.gcount()));
    if (file.bad() || loader.size() > kMaxLoaderBytes) {
        ReportFatal(msg::FileAccessError);
    }
    file.close();
    downloadedLoader_->sha256 =
        sha256Hex(std::string_view(reinterpret_cast<const char*>(loader.data()), loader.size()));
    return loader;
}

bool FlashSession::expectReply(const BootReply& reply, bool tested) {
    // A wrong tested reply ends the download: silence is 203, another byte 201.
    if (tested && !reply.ok()) {
        ReportMessage(reply.timedOut() ? msg::Timeout : msg::DownloadError, Severity::Error,
                      Outcome::None);
        return false;
    }
    return true;
}

std::uint8_t FlashSession::DownloadLoader() {
    runSequence_.clear(); // a sequence of another chip or of a download that failed never runs
    ProgressBar& bar = progress_;
    bar.SetRange(0, 8);
    bar.SetStep(1);

    const std::string chip = sel_.chipName;
    const Profile chipDef = Profile::load(sel_.chipDefPath);
    const bool unchecked = chipDef.getInt(chip, "DownloadOption", 0) != 0;
    const std::vector<std::uint32_t> firstRates =
        parseRateList(chipDef.getString(chip, "Baud", "", kRateListChars));

    waitCursor_.begin();

    std::optional<std::vector<std::uint8_t>> loader = readLoader(chipDef);
    if (!loader) {
        return 0;
    }
    bar.StepIt();

    // A selected clock and both rates must exist before anything goes on the line. A chip
    // without a Clock list has no Speed entry to select, whatever the stored index says.
    const bool clockSelected = sel_.clockIndex >= 0;
    const std::uint32_t firstRate = rateAt(firstRates, sel_.clockIndex);
    const std::string secondRateText = chipDef.getString(chip, "Baud2", "", kRateListChars);
    if (!clockSelected || firstRate == 0 ||
        (!secondRateText.empty() && rateAt(parseRateList(secondRateText), sel_.clockIndex) == 0)) {
        ReportMessage(msg::NoRateForClock, Severity::Error, Outcome::None);
        return 0;
    }
    LineSequence bootSequence;
    if (!readLineSequences(chipDef, bootSequence, runSequence_)) {
        return 0;
    }

    const int portNumber = sel_.portNumber;
    if (const int failure = link_.Open(portNumber, firstRate); failure != 0) {
        link_.Close();
        ReportFatal(failure);
    }
    // An adapter that holds every answer back for its latency timer slows the whole run down
    // many times over, without a fault to show for it: say so once.
    if (const AdapterLatency latency = link_.adapterLatency(); latency.kept && !slowAdapterNoted_) {
        slowAdapterNoted_ = true;
        host_.notice(
            formatText(msg::SlowAdapterNote, config_.language,
                       {link_.lastDevice(), std::to_string(latency.timerMs), latency.file}));
    }
    bar.StepIt();
    // The boot mode before the first byte; the pause then gives the boot ROM its time as it
    // does for a chip put into boot mode by hand.
    runLineSequence(bootSequence);
    clock_.sleep(kPause);
    BootRomExchange bootRom(link_);

    if (!expectReply(bootRom.Sync(), !unchecked)) {
        return 0;
    }
    bar.StepIt();

    const BootReply loaded =
        bootRom.LoadFrame(static_cast<std::uint16_t>(sel_.chip.LoadAddress), *loader);
    loader.reset();
    if (!expectReply(loaded, !unchecked)) {
        return 0;
    }
    bar.StepIt();

    if (!expectReply(bootRom.Sync(), !unchecked)) {
        return 0;
    }
    bar.StepIt();

    if (!expectReply(bootRom.SwitchFrame(), true)) {
        return 0;
    }
    bar.StepIt();

    // Baud2 is read again now: an edit since the start of the download takes effect here.
    const std::string baud2 =
        Profile::load(sel_.chipDefPath).getString(chip, "Baud2", "", kRateListChars);
    const std::uint32_t secondRate =
        baud2.empty() ? firstRate * 2 : rateAt(parseRateList(baud2), sel_.clockIndex);
    clock_.sleep(kPause);
    // After a boot sequence the rate changes in place: the system raises DTR and RTS at every
    // open of the port, which would reset a chip whose reset pin hangs on them, loader and all.
    if (const int failure = bootSequence.empty() ? link_.Open(portNumber, secondRate)
                                                 : link_.ChangeRate(secondRate);
        failure != 0) {
        link_.Close();
        ReportFatal(failure);
    }
    bar.StepIt();
    clock_.sleep(kPause);

    if (!expectReply(bootRom.CheckByte(), true)) {
        return 0;
    }
    bar.StepIt();
    return kAnswerOk;
}

} // namespace zelvo
