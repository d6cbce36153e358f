// The tarnlink control's identifiers and its dual interface, as the type
// library (tarnlink.idl) declares them. Pages reach the two methods by name
// through IDispatch; native callers use the vtable below.
#pragma once
#include <windows.h>
#include <oaidl.h>

// {F04B1AC9-6D9B-4982-A905-BDACCBB4900A}
inline constexpr GUID LIBID_tarnlinkLib = {
    0xF04B1AC9, 0x6D9B, 0x4982, {0xA9, 0x05, 0xBD, 0xAC, 0xCB, 0xB4, 0x90, 0x0A}};
// {369E9659-5D8D-4E55-AD23-C27D387212FF}
inline constexpr IID IID_Itarnlink = {
    0x369E9659, 0x5D8D, 0x4E55, {0xAD, 0x23, 0xC2, 0x7D, 0x38, 0x72, 0x12, 0xFF}};
// {782E63A3-7BD1-4E28-B666-BFAA63C35551}
inline constexpr IID DIID__ItarnlinkEvents = {
    0x782E63A3, 0x7BD1, 0x4E28, {0xB6, 0x66, 0xBF, 0xAA, 0x63, 0xC3, 0x55, 0x51}};
// {7257BCF3-DA18-4661-9253-39E8B0F37724}
inline constexpr CLSID CLSID_tarnlink = {
    0x7257BCF3, 0xDA18, 0x4661, {0x92, 0x53, 0x39, 0xE8, 0xB0, 0xF3, 0x77, 0x24}};
// {7FD87776-7E35-4BE5-A442-9062E8FDE91D}
inline constexpr GUID APPID_tarnlink = {
    0x7FD87776, 0x7E35, 0x4BE5, {0xA4, 0x42, 0x90, 0x62, 0xE8, 0xFD, 0xE9, 0x1D}};

inline constexpr DISPID kDispIdIsFileExists = 1;
inline constexpr DISPID kDispIdCheckURLProtocol = 2;

// Both methods set *result to 1 or 0 and never fail for a missing file, key
// or value. IsFileExists answers only for files inside the box's own folders
// (box_folders.h); CheckURLProtocol reads the protocol's "URL Protocol" value
// under HKEY_CURRENT_USER\Software\Classes and asks IsFileExists about it.
// CheckURLProtocol returns S_FALSE when result is null.
struct Itarnlink : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE IsFileExists(BSTR file_path, LONG* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CheckURLProtocol(BSTR name, LONG* result) = 0;
};
