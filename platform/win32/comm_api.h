#pragma once
// The Win32 calls the serial port makes, behind an interface so that a test can stand in for
// them and see every DCB and time-out the port asks for (no test under Wine can see the line's
// rate). Each call has the meaning and the result of the Win32 function of its name; lastError()
// is GetLastError() after a call that failed.

#include <windows.h>

namespace zelvo::win32 {

class CommApi {
public:
    virtual ~CommApi() = default;
    virtual HANDLE createFile(const char* name, DWORD access, DWORD shareMode, DWORD disposition,
                              DWORD flags) = 0;
    virtual BOOL closeHandle(HANDLE handle) = 0;
    virtual BOOL getCommState(HANDLE handle, DCB* dcb) = 0;
    virtual BOOL setCommState(HANDLE handle, DCB* dcb) = 0;
    virtual BOOL setCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) = 0;
    virtual BOOL escapeCommFunction(HANDLE handle, DWORD function) = 0;
    virtual BOOL purgeComm(HANDLE handle, DWORD flags) = 0;
    virtual BOOL readFile(HANDLE handle, void* buffer, DWORD count, DWORD* got) = 0;
    /// Gives the device's error flags (and clears them) and its queues, cbInQue the bytes come
    /// in and not yet read.
    virtual BOOL clearCommError(HANDLE handle, DWORD* errors, COMSTAT* status) = 0;
    virtual BOOL writeFile(HANDLE handle, const void* data, DWORD count, DWORD* written) = 0;
    /// Returns once every byte written so far has left the transmitter.
    virtual BOOL flushFileBuffers(HANDLE handle) = 0;
    virtual DWORD lastError() = 0;
};

/// The real calls. Thread-safe; never destroyed.
CommApi& systemCommApi();

} // namespace zelvo::win32
