// A tiny program for the batch tests: it appends what it was started with to a record file, so
// that a test can see which copy of it ran, where, with which environment and which arguments.
//
// The record file is named by ZELVO_ARGV_RECORD (default "argv.record" in the current folder).
// Each start appends NUL-terminated fields: "exe=<own path>", "cwd=<current folder>",
// "stdout=<device:inode>" and "stderr=<device:inode>" of its standard output and error,
// "env=<NAME=VALUE>" for every variable, "arg=<argument>" for argv[1] on, and "end". The exit
// status is ZELVO_RECORDER_EXIT (default 0).

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

void field(std::FILE* out, const std::string& name, const char* value) {
    std::fputs(name.c_str(), out);
    std::fputc('=', out);
    std::fputs(value, out);
    std::fputc('\0', out);
}

std::string fileId(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return "closed";
    }
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

} // namespace

int main(int argc, char** argv) {
    const char* recordName = std::getenv("ZELVO_ARGV_RECORD");
    std::FILE* out = std::fopen(recordName != nullptr ? recordName : "argv.record", "ab");
    if (out == nullptr) {
        return 125;
    }
    char buffer[PATH_MAX + 1] = {};
    const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    buffer[n > 0 ? n : 0] = '\0';
    field(out, "exe", buffer);
    char cwd[PATH_MAX + 1] = {};
    field(out, "cwd", ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "");
    field(out, "stdout", fileId(STDOUT_FILENO).c_str());
    field(out, "stderr", fileId(STDERR_FILENO).c_str());
    for (char** entry = environ; *entry != nullptr; ++entry) {
        field(out, "env", *entry);
    }
    for (int i = 1; i < argc; ++i) {
        field(out, "arg", argv[i]);
    }
    std::fputs("end", out);
    std::fputc('\0', out);
    std::fclose(out);
    const char* status = std::getenv("ZELVO_RECORDER_EXIT");
    return status != nullptr ? std::atoi(status) : 0;
}
