#pragma once
// A stand-in for the Win32 calls of the serial port: it keeps the driver's state (the DCB, the
// time-outs), answers as a test tells it to, and notes every call in order.

#include "platform/win32/comm_api.h"

#include <optional>
#include <string>
#include <vector>

namespace zelvo::test {

class CommApiFake final : public win32::CommApi {
public:
    // ---- how the driver behaves -------------------------------------------------------------
    DWORD createError = 0;       ///< nonzero: CreateFileA fails with it
    bool getStateFails = false;  ///< GetCommState fails
    DWORD refuseToggleWith = 0;  ///< nonzero: SetCommState refuses RTS_CONTROL_TOGGLE with it
    bool setStateFails = false;  ///< every SetCommState fails
    bool timeoutsFail = false;   ///< SetCommTimeouts fails
    DWORD escapeError = 0;       ///< nonzero: EscapeCommFunction fails with it
    bool keepsSevenBits = false; ///< SetCommState succeeds but the driver keeps ByteSize 7
    std::string input;           ///< what the line has sent; ReadFile takes from it
    DWORD readError = 0;         ///< nonzero: ReadFile fails with it
    DWORD clearError = 0;        ///< nonzero: ClearCommError fails with it
    DWORD writeError = 0;        ///< nonzero: WriteFile fails with it
    bool writeTimesOut = false;  ///< WriteFile succeeds having sent nothing
    std::size_t writeTakes = 0;  ///< nonzero: each WriteFile sends at most this many bytes

    // ---- what it saw ------------------------------------------------------------------------
    std::string openedName;
    DWORD openedAccess = 0;
    DWORD openedShareMode = 0xFFFFFFFF;
    DWORD openedDisposition = 0;
    DCB state{};                  ///< the driver's DCB, as GetCommState gives it
    std::vector<DCB> statesAsked; ///< every DCB handed to SetCommState, in order
    std::optional<COMMTIMEOUTS> timeouts;
    std::vector<std::string> calls; ///< "SETRTS", "CLRRTS", "write ab", "flush", "read 3", ...
    std::string written;
    bool closed = false;

    CommApiFake();

    HANDLE createFile(const char* name, DWORD access, DWORD shareMode, DWORD disposition,
                      DWORD flags) override;
    BOOL closeHandle(HANDLE handle) override;
    BOOL getCommState(HANDLE handle, DCB* dcb) override;
    BOOL setCommState(HANDLE handle, DCB* dcb) override;
    BOOL setCommTimeouts(HANDLE handle, COMMTIMEOUTS* value) override;
    BOOL escapeCommFunction(HANDLE handle, DWORD function) override;
    BOOL purgeComm(HANDLE handle, DWORD flags) override;
    BOOL readFile(HANDLE handle, void* buffer, DWORD count, DWORD* got) override;
    BOOL clearCommError(HANDLE handle, DWORD* errors, COMSTAT* status) override;
    BOOL writeFile(HANDLE handle, const void* data, DWORD count, DWORD* sent) override;
    BOOL flushFileBuffers(HANDLE handle) override;
    DWORD lastError() override { return lastError_; }

    /// The handle createFile() gives.
    static HANDLE portHandle() { return reinterpret_cast<HANDLE>(0x1234); }

private:
    BOOL fail(DWORD error);
    /// False (and the call noted as refused) for any handle but the port's.
    bool isPort(HANDLE handle);

    DWORD lastError_ = 0;
};

} // namespace zelvo::test
