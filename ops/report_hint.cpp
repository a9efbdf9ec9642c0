#include "ops/report_hint.h"

#include "image/data_reader.h"
#include "link/boot_rom.h"
#include "link/loader_protocol.h"
#include "ops/flash_session.h"
#include "platform/files.h"
#include "platform/text.h"

namespace zelvo {
namespace {

std::string stepName(ExchangeStep step, Language language) {
    switch (step) {
    case ExchangeStep::Sync:
        return std::string(catalogueText(msg::SyncStepName, language));
    case ExchangeStep::LoadFrame:
        return std::string(catalogueText(msg::LoadFrameStepName, language));
    case ExchangeStep::SwitchFrame:
        return std::string(catalogueText(msg::SwitchFrameStepName, language));
    default:
        return std::string(catalogueText(msg::CheckByteStepName, language));
    }
}

/// A status digit as the loader means it, with its value: '2' (0x32).
std::string byteText(std::uint8_t byte) {
    if (byte >= '0' && byte <= '9') {
        return std::string("'") + static_cast<char>(byte) + "' (0x" + hexText(byte, 2) + ")";
    }
    return "0x" + hexText(byte, 2);
}

/// The bytes that came, the first few of them: "0x00 0x00 0xFF", "... (12)" after the rest.
std::string bytesText(const ExchangeSummary& seen) {
    std::string text;
    for (std::uint8_t byte : seen.kept()) {
        text += (text.empty() ? "0x" : " 0x") + hexText(byte, 2);
    }
    if (seen.received > seen.kept().size()) {
        text += " ... (" + std::to_string(seen.received) + ")";
    }
    return text;
}

/// What the chip did in the failed wait of a download step.
std::string bootFact(const ExchangeSummary& seen, Language language) {
    const std::string step = stepName(seen.step, language);
    const std::string rate = std::to_string(seen.rate);
    if (seen.received == 0) {
        return formatText(msg::NoByteFact, language, {step});
    }
    // 0x00 is never an answer and 0xFF is the wait's own time-out: a line that brings only
    // these carries bytes sent at another rate (or noise), never a reply.
    if (!seen.firstNonZero || *seen.firstNonZero == SerialLink::WaitTimedOut) {
        return formatText(msg::OtherRateFact, language, {bytesText(seen), step, rate});
    }
    const std::uint8_t answer = *seen.firstNonZero;
    if (const ExchangeStep other = BootRom::stepAnsweredBy(answer);
        other != ExchangeStep::None && answer != BootRom::expectedReply(seen.step)) {
        return formatText(msg::OtherStepAnswerFact, language,
                          {step, byteText(answer), stepName(other, language)});
    }
    // The first answer at a rate tells whether the two sides agree on it; after an answer at
    // the same rate a wrong byte is the chip's own.
    if (seen.step == ExchangeStep::Sync && LoaderStatus::IsLoaderStatus(answer)) {
        return formatText(msg::LoaderStatusFact, language, {step, byteText(answer)});
    }
    if ((seen.step == ExchangeStep::Sync || seen.step == ExchangeStep::CheckByte) &&
        !LoaderStatus::IsLoaderStatus(answer)) {
        return formatText(msg::OtherRateFact, language, {bytesText(seen), step, rate});
    }
    return formatText(msg::WrongAnswerFact, language, {step, byteText(answer)});
}

std::string downloadHint(const FlashSession& session, const ExchangeSummary& seen) {
    const Language language = session.language();
    const std::string& clock = session.selection().clockText;
    const std::string& device = session.link().lastDevice();
    const std::string rate = std::to_string(seen.rate);
    const std::string causes =
        seen.step == ExchangeStep::CheckByte
            ? formatText(msg::LoaderCheckCausesHint, language,
                         {rate, clock, session.LoaderPath, device})
            : formatText(msg::BootCausesHint, language, {clock, rate, device});
    // Japanese sentences follow each other without a blank.
    return bootFact(seen, language) + (language == Language::Japanese ? "" : " ") + causes;
}

std::string portOpenHint(PortOpenError error, const std::string& device, Language language) {
    switch (error) {
    case PortOpenError::PermissionDenied:
        return std::string(catalogueText(msg::PortPermissionHint, language));
    case PortOpenError::Busy:
        return formatText(msg::PortBusyHint, language, {device});
    case PortOpenError::NotFound:
        return formatText(msg::PortNotFoundHint, language, {device});
    default:
        return {};
    }
}

/// After a write file was refused: the way to program one that is raw binary, when it has the
/// mark of no format the converter reads.
std::string writeFileHint(const FlashSession& session) {
    const ImageRequest request = imageRequestFor(session.config(), session.selection());
    if (request.binaryAddress || request.writeFile.empty()) {
        return {};
    }
    const std::string path = request.writeFilePath();
    const auto info = lookUpFile(path);
    if (!info || !info->isRegular) {
        return {};
    }
    srecord::FileSource file(path);
    std::string start(srecord::kFormatSniffBytes, '\0');
    const std::ptrdiff_t got = file.isOpen() ? file.read(start.data(), start.size()) : -1;
    if (got <= 0 ||
        srecord::hasFormatMark(std::string_view(start.data(), static_cast<std::size_t>(got)))) {
        return {};
    }
    return std::string(catalogueText(msg::RawBinaryHint, session.language()));
}

} // namespace

std::string reportHint(const FlashSession& session, int id) {
    const Language language = session.language();
    const SerialLink& link = session.link();
    const ExchangeSummary& seen = link.lastExchange();
    switch (id) {
    case msg::CannotOpenPort:
        return portOpenHint(link.lastOpenError(), link.lastDevice(), language);
    case msg::PortWriteError:
    case msg::PortReadError:
        return formatText(msg::PortUnpluggedHint, language, {link.lastDevice()});
    case msg::Timeout:
    case msg::DownloadError:
        if (seen.step == ExchangeStep::LoaderStatus) {
            // Erase or Blank Check: the loader ran a moment ago.
            return seen.busy > 0
                       ? formatText(msg::LoaderBusyHint, language, {std::to_string(seen.busy)})
                       : std::string(catalogueText(msg::LoaderSilentHint, language));
        }
        if (seen.step == ExchangeStep::None) {
            return {};
        }
        return downloadHint(session, seen);
    case msg::CommunicationError:
        // Only a block refused on all its attempts ends so; the last frame sent was its Write.
        if (seen.lastFrame[LoaderFrame::Opcode] == static_cast<std::uint8_t>(LoaderOpcode::Write)) {
            const auto address =
                static_cast<std::int32_t>((seen.lastFrame[LoaderFrame::Bank] << 16) |
                                          (seen.lastFrame[LoaderFrame::OffsetHigh] << 8));
            // After a blank check passed, old data is not the cause.
            return session.writeStartedOnBlankFlash()
                       ? formatText(msg::RefusedBlankBlockHint, language,
                                    {addressText(address), session.selection().clockText.empty()
                                                               ? std::string("-")
                                                               : session.selection().clockText})
                       : formatText(msg::RefusedBlockHint, language, {addressText(address)});
        }
        return {};
    case msg::WrongWriteFile:
        return writeFileHint(session);
    default:
        return {};
    }
}

} // namespace zelvo
