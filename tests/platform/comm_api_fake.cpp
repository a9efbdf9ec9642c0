#include "tests/platform/comm_api_fake.h"

#include <algorithm>
#include <cstring>

namespace zelvo::test {

CommApiFake::CommApiFake() {
    // A driver left in a state nothing of ours wants: 7E2, every kind of flow control, DTR and
    // RTS by handshake, NULs dropped, abort on errors. Whatever the port does not set stays so.
    state.DCBlength = sizeof state;
    state.BaudRate = 1200;
    state.ByteSize = 7;
    state.Parity = EVENPARITY;
    state.StopBits = TWOSTOPBITS;
    state.fBinary = FALSE;
    state.fParity = TRUE;
    state.fOutxCtsFlow = TRUE;
    state.fOutxDsrFlow = TRUE;
    state.fDtrControl = DTR_CONTROL_HANDSHAKE;
    state.fDsrSensitivity = TRUE;
    state.fOutX = TRUE;
    state.fInX = TRUE;
    state.fErrorChar = TRUE;
    state.fNull = TRUE;
    state.fRtsControl = RTS_CONTROL_HANDSHAKE;
    state.fAbortOnError = TRUE;
}

BOOL CommApiFake::fail(DWORD error) {
    lastError_ = error;
    return FALSE;
}

// closed starts out false, so the handle counts as open even before createFile. After closeHandle
// it is refused, which turns a second close or a late write into an entry in calls as well as
// ERROR_INVALID_HANDLE.
bool CommApiFake::isPort(HANDLE handle) {
    if (handle == portHandle() && !closed) {
        return true;
    }
    calls.push_back("call on a handle that is not the open port");
    lastError_ = ERROR_INVALID_HANDLE;
    return false;
}

HANDLE CommApiFake::createFile(const char* name, DWORD access, DWORD shareMode, DWORD disposition,
                               DWORD) {
    calls.push_back(std::string("open ") + name);
    openedName = name;
    openedAccess = access;
    openedShareMode = shareMode;
    openedDisposition = disposition;
    if (createError != 0) {
        lastError_ = createError;
        return INVALID_HANDLE_VALUE;
    }
    closed = false;
    return portHandle();
}

BOOL CommApiFake::closeHandle(HANDLE handle) {
    calls.push_back("close");
    if (!isPort(handle)) {
        return FALSE;
    }
    closed = true;
    return TRUE;
}

BOOL CommApiFake::getCommState(HANDLE handle, DCB* dcb) {
    if (!isPort(handle)) {
        return FALSE;
    }
    if (getStateFails) {
        return fail(ERROR_GEN_FAILURE);
    }
    *dcb = state;
    return TRUE;
}

BOOL CommApiFake::setCommState(HANDLE handle, DCB* dcb) {
    if (!isPort(handle)) {
        return FALSE;
    }
    // Kept before the failure checks, so refused requests are in the list too: a refused toggle
    // followed by a try with another RTS mode gives two entries.
    statesAsked.push_back(*dcb);
    if (setStateFails) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (refuseToggleWith != 0 && dcb->fRtsControl == RTS_CONTROL_TOGGLE) {
        return fail(refuseToggleWith);
    }
    state = *dcb;
    // The call succeeds all the same; only a getCommState afterwards shows that 8 bits became 7.
    if (keepsSevenBits) {
        state.ByteSize = 7;
    }
    return TRUE;
}

BOOL CommApiFake::setCommTimeouts(HANDLE handle, COMMTIMEOUTS* value) {
    if (!isPort(handle)) {
        return FALSE;
    }
    if (timeoutsFail) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    timeouts = *value;
    return TRUE;
}

BOOL CommApiFake::escapeCommFunction(HANDLE handle, DWORD function) {
    if (!isPort(handle)) {
        return FALSE;
    }
    const char* name = function == SETRTS   ? "SETRTS"
                       : function == CLRRTS ? "CLRRTS"
                       : function == SETDTR ? "SETDTR"
                       : function == CLRDTR ? "CLRDTR"
                                            : "escape";
    calls.emplace_back(name);
    return escapeError != 0 ? fail(escapeError) : TRUE;
}

BOOL CommApiFake::purgeComm(HANDLE handle, DWORD flags) {
    if (!isPort(handle)) {
        return FALSE;
    }
    std::string call = "purge";
    for (const auto& [flag, text] : {std::pair<DWORD, const char*>{PURGE_RXCLEAR, " rx"},
                                     {PURGE_TXCLEAR, " tx"},
                                     {PURGE_RXABORT, " rx-abort"},
                                     {PURGE_TXABORT, " tx-abort"}}) {
        if ((flags & flag) != 0) {
            call += text;
        }
    }
    calls.push_back(call);
    // Only PURGE_RXCLEAR empties the waiting input; the other flags are noted and change nothing
    // else.
    if ((flags & PURGE_RXCLEAR) != 0) {
        input.clear();
    }
    return TRUE;
}

BOOL CommApiFake::readFile(HANDLE handle, void* buffer, DWORD count, DWORD* got) {
    *got = 0;
    if (!isPort(handle)) {
        return FALSE;
    }
    calls.push_back("read " + std::to_string(count));
    if (readError != 0) {
        return fail(readError);
    }
    // With nothing waiting, n is 0 and the read succeeds without bytes, as a serial read that
    // times out does. With "abcde" waiting and a count of 3, the caller gets "abc" and "de" stays
    // for the next read.
    const auto n = static_cast<DWORD>(std::min<std::size_t>(count, input.size()));
    std::memcpy(buffer, input.data(), n);
    input.erase(0, n);
    *got = n;
    return TRUE;
}

BOOL CommApiFake::clearCommError(HANDLE handle, DWORD* errors, COMSTAT* status) {
    if (!isPort(handle)) {
        return FALSE;
    }
    calls.push_back("clear-error");
    if (clearError != 0) {
        return fail(clearError);
    }
    *errors = 0;
    *status = COMSTAT{};
    status->cbInQue = static_cast<DWORD>(input.size());
    return TRUE;
}

BOOL CommApiFake::writeFile(HANDLE handle, const void* data, DWORD count, DWORD* sent) {
    *sent = 0;
    if (!isPort(handle)) {
        return FALSE;
    }
    const std::string bytes(static_cast<const char*>(data), count);
    calls.push_back("write " + bytes);
    if (writeError != 0) {
        return fail(writeError);
    }
    // The call is noted with all the bytes offered, while written grows only by those taken: with
    // writeTakes 2, offering "abcde" notes "write abcde", adds "ab" and reports 2 sent. A time-out
    // is a success with 0 sent.
    if (!writeTimesOut) {
        const std::size_t taken =
            writeTakes != 0 ? std::min<std::size_t>(writeTakes, count) : count;
        written += bytes.substr(0, taken);
        *sent = static_cast<DWORD>(taken);
    }
    return TRUE;
}

BOOL CommApiFake::flushFileBuffers(HANDLE handle) {
    if (!isPort(handle)) {
        return FALSE;
    }
    calls.emplace_back("flush");
    return TRUE;
}

} // namespace zelvo::test
