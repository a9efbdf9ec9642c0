#include "platform/win32/comm_api.h"

namespace zelvo::win32 {
namespace {

class SystemCommApi final : public CommApi {
public:
    HANDLE createFile(const char* name, DWORD access, DWORD shareMode, DWORD disposition,
                      DWORD flags) override {
        return CreateFileA(name, access, shareMode, nullptr, disposition, flags, nullptr);
    }
    BOOL closeHandle(HANDLE handle) override { return CloseHandle(handle); }
    BOOL getCommState(HANDLE handle, DCB* dcb) override { return GetCommState(handle, dcb); }
    BOOL setCommState(HANDLE handle, DCB* dcb) override { return SetCommState(handle, dcb); }
    BOOL setCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) override {
        return SetCommTimeouts(handle, timeouts);
    }
    BOOL escapeCommFunction(HANDLE handle, DWORD function) override {
        return EscapeCommFunction(handle, function);
    }
    BOOL purgeComm(HANDLE handle, DWORD flags) override { return PurgeComm(handle, flags); }
    BOOL readFile(HANDLE handle, void* buffer, DWORD count, DWORD* got) override {
        return ReadFile(handle, buffer, count, got, nullptr);
    }
    BOOL clearCommError(HANDLE handle, DWORD* errors, COMSTAT* status) override {
        return ClearCommError(handle, errors, status);
    }
    BOOL writeFile(HANDLE handle, const void* data, DWORD count, DWORD* written) override {
        return WriteFile(handle, data, count, written, nullptr);
    }
    BOOL flushFileBuffers(HANDLE handle) override { return FlushFileBuffers(handle); }
    DWORD lastError() override { return GetLastError(); }
};

} // namespace

CommApi& systemCommApi() {
    static SystemCommApi* api = new SystemCommApi; // never destroyed: usable during exit
    return *api;
}

} // namespace zelvo::win32
