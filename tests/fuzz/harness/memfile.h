// The fuzzer's input as a file the units can open by name (an anonymous
// in-memory file, named through /proc/self/fd).
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

class MemFile {
public:
    MemFile(const uint8_t* data, size_t size) {
        fd_ = memfd_create("fuzz-input", MFD_CLOEXEC);
        size_t at = 0;
        while (fd_ >= 0 && at < size) {
            ssize_t n = write(fd_, data + at, size - at);
            if (n <= 0)
                break;
            at += (size_t)n;
        }
        char name[64];
        snprintf(name, sizeof name, "/proc/self/fd/%d", fd_);
        for (const char* p = name; *p; ++p)
            path_.push_back((wchar_t)*p);
    }
    ~MemFile() {
        if (fd_ >= 0)
            close(fd_);
    }
    const std::wstring& Path() const { return path_; }

private:
    int fd_ = -1;
    std::wstring path_;
};
