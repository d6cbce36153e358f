// Intrusive reference counting for the engine's tree objects. Objects whose
// count reaches zero are destroyed from a work list, so releasing a deep
// tree never recurses. An object may ask to outlive its last reference
// (releaseLastReference returns false) and come back to the list later.
#pragma once

#include <cstddef>
#include <utility>

namespace wke {

class RefCounted {
public:
    void ref() { ++refs_; }
    void deref();
    int refCount() const { return refs_; }

protected:
    RefCounted() = default;
    virtual ~RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;
    // Called from the work list when the count is zero: true deletes the
    // object. References taken and dropped inside do not queue it again.
    virtual bool releaseLastReference() { return true; }

private:
    int refs_ = 0;
    bool queued_ = false;
    friend struct RefCountedDrain;
};

template <typename T>
class RefPtr {
public:
    RefPtr() = default;
    RefPtr(T* p) : p_(p) {
        if (p_)
            p_->ref();
    }
    RefPtr(const RefPtr& o) : p_(o.p_) {
        if (p_)
            p_->ref();
    }
    RefPtr(RefPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    template <typename U>
    RefPtr(const RefPtr<U>& o) : p_(o.get()) {
        if (p_)
            p_->ref();
    }
    ~RefPtr() {
        if (p_)
            p_->deref();
    }
    RefPtr& operator=(RefPtr o) {
        std::swap(p_, o.p_);
        return *this;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    bool operator==(const RefPtr& o) const { return p_ == o.p_; }

private:
    T* p_ = nullptr;
};

}  // namespace wke
