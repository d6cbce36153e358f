// Machine information: one answer per Handware_Info call from a worker
// thread (system version, code page, processor, memory, width, display and
// media devices, DirectX version, screen modes), and the identity plugin
// devprint.dll behind GetDEVPRINT and GetRunTimeState.
#pragma once
#include <string>
#include <vector>

#include "host/bridge/bridge.h"
#include "host/bridge/delivery.h"
#include "host/bridge/function_list.h"

// Answers the question category ("language", "system", "bit", "cpu",
// "memory", "display", "media", "directx", "resolution"; exact case) with
// one report. Unknown categories, and "cpu" when the processor's registry
// key cannot be opened, report nothing.
void AnswerHardwareQuestion(const std::wstring& category, const ReportSink& report);

// {"<list>":[{"name":"..."},...]} with every name escaped as a JSON string.
std::wstring DeviceListJson(const wchar_t* list, const std::vector<std::wstring>& names);

// A display mode (width, height).
struct ScreenMode {
    int width, height;
    bool operator==(const ScreenMode&) const = default;
};
// Puts mode into modes, kept sorted by width and then height, both
// descending; an exact duplicate is not added again.
void InsertScreenMode(std::vector<ScreenMode>& modes, ScreenMode mode);
// {"resolution":[{"width":W,"height":H},...],"current":[{"width":W,"height":H}]}
std::wstring ResolutionJson(const std::vector<ScreenMode>& modes, ScreenMode current);

// The identity plugin, once loaded: it stays for the life of the process.
extern HMODULE IdentityPluginLibrary;

// Script functions of this family.
extern const FunctionList MachineInfoFunctions;
