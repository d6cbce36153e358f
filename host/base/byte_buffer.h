// ByteBuffer: a growable heap buffer that always keeps four zero bytes after
// its contents, so they read as NUL-terminated narrow or UTF-16 text.
#pragma once
#include <cstddef>
#include <cstdint>

class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(size_t length) { Create(length); }
    ~ByteBuffer() { Free(); }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;

    // length zero bytes (plus the four); false when out of memory.
    bool Create(size_t length);
    // New zeroed allocation of length bytes keeping the common prefix.
    bool Resize(size_t length);
    // Appends the string with its terminator; the length grows by 2 x its
    // character count, so the terminator lies in the spare bytes.
    bool AppendString(const wchar_t* text);
    bool AppendUnit(uint16_t unit);
    bool AppendPair(uint32_t first, uint32_t second);
    void Free();

    unsigned char* Data() const { return data_; }
    size_t Length() const { return length_; }

private:
    bool Grow(size_t extra);
    unsigned char* data_ = nullptr;
    size_t length_ = 0;
};
