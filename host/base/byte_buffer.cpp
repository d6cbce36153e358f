/*
 * Keeps a zero-filled heap block that is four bytes longer than the recorded length. Growth goes
 * through Resize, which builds a new block, so pointers from Data() go stale after each append.
 * The append methods note the old length first, grow, then write at that offset.
 */
#include "host/base/byte_buffer.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <utility>

static constexpr size_t kSpare = 4;

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), length_(std::exchange(other.length_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        Free();
        data_ = std::exchange(other.data_, nullptr);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

bool ByteBuffer::Create(size_t length) {
    // The old contents go first, so a failure leaves the buffer empty.
    Free();
    if (length > SIZE_MAX - kSpare)
        return false;
    data_ = static_cast<unsigned char*>(std::calloc(length + kSpare, 1));
    if (!data_)
        return false;
    length_ = length;
    return true;
}

bool ByteBuffer::Resize(size_t length) {
    if (length > SIZE_MAX - kSpare)
        return false;
    unsigned char* fresh = static_cast<unsigned char*>(std::calloc(length + kSpare, 1));
    if (!fresh)
        return false;
    // The old block is freed only after this copy, so a failed allocation above leaves the
    // contents untouched.
    if (data_)
        std::memcpy(fresh, data_, length < length_ ? length : length_);
    std::free(data_);
    data_ = fresh;
    length_ = length;
    return true;
}

bool ByteBuffer::Grow(size_t extra) {
    // length_ never exceeds SIZE_MAX - kSpare, so the subtraction cannot wrap.
    if (extra > SIZE_MAX - kSpare - length_)
        return false;
    return Resize(length_ + extra);
}

bool ByteBuffer::AppendString(const wchar_t* text) {
    if (!text)
        return false;
    size_t count = std::wcslen(text);
    size_t at = length_;
    if (!Grow(count * sizeof(wchar_t)))
        return false;
    // For "ab" the length grows by 4 but 6 bytes are copied.
    std::memcpy(data_ + at, text, (count + 1) * sizeof(wchar_t));
    return true;
}

bool ByteBuffer::AppendUnit(uint16_t unit) {
    size_t at = length_;
    if (!Grow(sizeof(unit)))
        return false;
    std::memcpy(data_ + at, &unit, sizeof(unit));
    return true;
}

bool ByteBuffer::AppendPair(uint32_t first, uint32_t second) {
    size_t at = length_;
    if (!Grow(8))
        return false;
    std::memcpy(data_ + at, &first, 4);
    std::memcpy(data_ + at + 4, &second, 4);
    return true;
}

void ByteBuffer::Free() {
    std::free(data_);
    data_ = nullptr;
    length_ = 0;
}
