/*
 * Builds and reads the argument packs passed between script functions, worker threads and host
 * windows. A job starts in CreateJob, takes its inputs through the Append methods and goes to
 * StartWorker; NewReport derives a reply from it, which DeliverReport sends to the window. Each
 * append grows the array by one through Resize, so item references taken earlier die with the old
 * array. Only the reference count is atomic: the items have no lock, so threads must not change
 * them at the same time.
 */
#include "argpack.h"

#include <new>

ArgPack* ArgPack::Create() {
    ArgPack* pack = new (std::nothrow) ArgPack();
    if (!pack)
        return nullptr;
    VariantInit(&pack->spare_);
    pack->AddRef();
    return pack;
}

ArgPack::~ArgPack() {
    for (uint32_t i = 0; i < count_; ++i)
        VariantClear(&items_[i]);
    delete[] items_;
    VariantClear(&spare_);
}

void ArgPack::AddRef() { InterlockedIncrement(&refs_); }

void ArgPack::Release() {
    if (InterlockedDecrement(&refs_) == 0)
        delete this;
}

const VARIANT& ArgPack::Item(uint32_t index) const {
    return index < count_ ? items_[index] : spare_;
}

// Writing beyond the count lands in spare_, the one VARIANT that all such indexes share, and
// leaves the count unchanged.
VARIANT& ArgPack::Item(uint32_t index) {
    return index < count_ ? items_[index] : spare_;
}

bool ArgPack::Resize(uint32_t n) {
    if (n == 0 && items_)
        return true;
    // At least one slot is allocated even for n = 0, so items_ is non-null after the first
    // success.
    VARIANT* grown = new (std::nothrow) VARIANT[n ? n : 1];
    if (!grown)
        return false;
    for (uint32_t i = 0; i < (n ? n : 1); ++i)
        VariantInit(&grown[i]);
    uint32_t keep = n < count_ ? n : count_;
    // VariantCopy duplicates strings, so the old items can be cleared below without harming the
    // new ones.
    for (uint32_t i = 0; i < keep; ++i)
        VariantCopy(&grown[i], &items_[i]);
    for (uint32_t i = 0; i < count_; ++i)
        VariantClear(&items_[i]);
    delete[] items_;
    items_ = grown;
    count_ = n;
    return true;
}

VARIANT* ArgPack::Append() {
    if (!Resize(count_ + 1))
        return nullptr;
    return &items_[count_ - 1];
}

bool ArgPack::AppendString(const wchar_t* s) {
    VARIANT* v = Append();
    if (!v)
        return false;
    v->vt = VT_BSTR;
    // A null s is stored as a VT_BSTR with a null pointer and counts as success; a failed string
    // allocation returns false.
    v->bstrVal = s ? SysAllocString(s) : nullptr;
    return !s || v->bstrVal;
}

bool ArgPack::AppendInt(int32_t value) {
    VARIANT* v = Append();
    if (!v)
        return false;
    v->vt = VT_INT;
    v->intVal = value;
    return true;
}

bool ArgPack::AppendUInt64(uint64_t value) {
    VARIANT* v = Append();
    if (!v)
        return false;
    v->vt = VT_UI8;
    v->ullVal = value;
    return true;
}

bool ArgPack::AppendDouble(double value) {
    VARIANT* v = Append();
    if (!v)
        return false;
    v->vt = VT_R8;
    v->dblVal = value;
    return true;
}

const wchar_t* ArgPack::String(uint32_t index) const {
    const VARIANT& v = Item(index);
    return v.vt == VT_BSTR ? v.bstrVal : nullptr;
}

uint64_t ArgPack::UInt64(uint32_t index) const {
    const VARIANT& v = Item(index);
    switch (v.vt) {
    case VT_UI8: return v.ullVal;
    case VT_I8: return (uint64_t)v.llVal;
    // The sign is extended first: intVal -1 reads as 0xFFFFFFFFFFFFFFFF.
    case VT_INT: return (uint64_t)(int64_t)v.intVal;
    default: return 0;
    }
}

double ArgPack::Double(uint32_t index) const {
    const VARIANT& v = Item(index);
    switch (v.vt) {
    case VT_R8: return v.dblVal;
    case VT_INT: return v.intVal;
    default: return 0;
    }
}

ArgPack* ArgPack::CreateJob(uint64_t window, uint64_t callback) {
    ArgPack* pack = Create();
    if (!pack)
        return nullptr;
    if (!pack->AppendUInt64(window) || !pack->AppendUInt64(callback)) {
        pack->Release();
        return nullptr;
    }
    return pack;
}

ArgPack* ArgPack::NewReport() const {
    return CreateJob(UInt64(0), UInt64(1));
}

void DeliverReport(ArgPack* report, UINT message) {
    if (!report)
        return;
    HWND window = report->Window();
    // SendMessage to a window that no longer exists delivers nothing; the
    // pack would then never be released by a window procedure.
    if (!window || !IsWindow(window) ||
        !SendMessageTimeoutW(window, message, (WPARAM)report, 0, SMTO_BLOCK, INFINITE, nullptr))
        report->Release();
}

bool StartWorker(ArgPack* start, DWORD (WINAPI* worker)(void* pack)) {
    HANDLE thread = CreateThread(nullptr, 0, (LPTHREAD_START_ROUTINE)worker, start, 0, nullptr);
    if (!thread) {
        // The thread never ran, so the reference it would have owned is dropped here.
        start->Release();
        return false;
    }
    CloseHandle(thread);
    return true;
}
