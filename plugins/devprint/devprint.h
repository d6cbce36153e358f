// devprint.dll, the machine identity plugin. The host loads it on first use
// of GetDEVPRINT or GetRunTimeState and keeps it for the life of the process.
// Both entry points are exported under these exact, undecorated names.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// A stable, anonymous identity of this machine: 64 lowercase hexadecimal
// digits, the SHA-256 of
//
//     "quorvane-devprint-1\n"
//     "guid=" MachineGuid "\n"          HKLM\SOFTWARE\Microsoft\Cryptography
//                                       (64-bit view), "" when missing
//     "volume=" %08x "\n"               serial number of the volume that
//                                       holds the Windows directory, 0 when
//                                       it cannot be read
//     "cpu=" vendor "," signature "," brand "\n"
//                                       CPUID: vendor string, leaf 1 EAX as
//                                       %08x (family, model, stepping), brand
//                                       string with outer blanks trimmed
//
// (all UTF-8). None of the raw values leaves the plugin. The same on every
// call and every start on one machine (one Wine prefix); another machine
// (another prefix: its own MachineGuid) gives another identity. The string
// belongs to the plugin and stays valid while it is loaded. Never null.
const char* __stdcall GetDEVPRINT(void);

// Whether the named runtime is present: 1 when it is, 0 when it is not or
// the name is unknown or null. Names ignore ASCII case:
//
//   name                        present when
//   vc2010                      msvcr100.dll and msvcp100.dll are in the
//                               system directory
//   vc2012                      msvcr110.dll and msvcp110.dll are
//   vc2013                      msvcr120.dll and msvcp120.dll are
//   vc2015 (= vc2017, vc2019,   vcruntime140.dll and msvcp140.dll are, and
//   vc2022)                     the key (32-bit view) HKLM\SOFTWARE\Microsoft
//                               \VisualStudio\14.0\VC\Runtimes\<arch> has
//                               the DWORD Installed = 1, as the
//                               redistributable writes it
//   directx9                    d3d9.dll and d3dx9_43.dll (the last D3DX 9 of
//                               the DirectX end-user runtime) are
//   dotnet4                     the key HKLM\SOFTWARE\Microsoft\NET Framework
//                               Setup\NDP\v4\Full has the DWORD Install = 1
//
// The plain names ask for the 32-bit runtime (<arch> x86; its system
// directory is SysWOW64 on 64-bit Windows); with the suffix "_x64"
// (vc2015_x64, directx9_x64, ...) they ask for the 64-bit one (<arch> x64;
// System32 seen without redirection), which 32-bit Windows never has.
// dotnet4 has no suffix.
unsigned char __stdcall GetRunTimeState(const char* name);

#ifdef __cplusplus
}
#endif
