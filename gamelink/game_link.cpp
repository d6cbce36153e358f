// The game process link, host side. The block is shared with another
// process without a lock: every field is read or written whole at the moment
// the events say it is ready, and texts are never read past their fields.
#include "gamelink/game_link.h"

#include "host/base/text.h"
#include "host/base/worker.h"

using gamelink::LinkBlock;

bool GameLinkHost::Open(int mode, ReportSink report) {
    if (block_)
        return true;
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LinkBlock),
                                        gamelink::kMappingName);
    if (!mapping)
        return false;
    bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    auto* block =
        static_cast<LinkBlock*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LinkBlock)));
    if (!block) {
        CloseHandle(mapping);
        return false;
    }
    if (!existed)
        ZeroMemory(block, sizeof(LinkBlock));
    mapping_ = mapping;
    block_ = block;
    if (mode == kPassiveMode)
        return true;

    block_->leftPid = GetCurrentProcessId();
    leftEvent_ = CreateEventW(nullptr, TRUE, FALSE, gamelink::kLeftEventName);
    StartWorker([block, report = std::move(report)] { WatchGameReports(block, report); });
    return true;
}

void GameLinkHost::Send(gamelink::Command command, const char* activation) {
    if (!block_)
        return;
    if (command == gamelink::kActivate)
        gamelink::StoreText(block_->activation, sizeof block_->activation, activation);
    MemoryBarrier();
    block_->command = command;
    if (leftEvent_)
        SetEvent(leftEvent_);
}

void GameLinkHost::SetSign(const char* text) {
    if (block_)
        gamelink::StoreText(block_->sign, sizeof block_->sign, text);
}

void GameLinkHost::SetResultInfo(const char* text) {
    if (block_)
        gamelink::StoreText(block_->resultInfo, sizeof block_->resultInfo, text);
}

std::string GameLinkHost::Sign() const {
    return block_ ? gamelink::LoadText(block_->sign, sizeof block_->sign) : std::string();
}

std::string GameLinkHost::ResultInfo() const {
    return block_ ? gamelink::LoadText(block_->resultInfo, sizeof block_->resultInfo) : std::string();
}

uint32_t GameLinkHost::RightPid() const { return block_ ? block_->rightPid : 0; }

void WatchGameReports(LinkBlock* block, const ReportSink& report) {
    HANDLE rightEvent = nullptr;
    for (;;) {
        rightEvent = OpenEventW(EVENT_ALL_ACCESS, FALSE, gamelink::kRightEventName);
        Sleep(1000);
        if (rightEvent)
            break;
    }
    for (;;) {
        if (WaitForSingleObject(rightEvent, INFINITE) != WAIT_OBJECT_0) {
            Sleep(1000);
            continue;
        }
        // Take the report, then reset: a game that waits for the reset
        // before writing its next report can never overwrite one that has
        // not been read, and a report written while the page's callback
        // runs signals again instead of being lost.
        MemoryBarrier();
        uint32_t kind = block->reportKind;
        bool success = block->reportStatus == 1 && block->reportCode == 0;
        std::string text = gamelink::LoadText(block->reportText, sizeof block->reportText);
        ResetEvent(rightEvent);
        if (kind == gamelink::kReportResult)
            report({(int32_t)(success ? 1 : 0), Utf16(text)});
    }
}

GameLinkHost& ProcessGameLink() {
    static GameLinkHost link;
    return link;
}

// quix_IO_Init(callback, mode): sets up the link once per process; a later
// call does nothing. The callback receives (1 or 0, text) per result.
static jsValue WKE_CALL js_quix_IO_Init(jsExecState es) {
    GameLinkHost& link = ProcessGameLink();
    if (!link.IsOpen())
        link.Open(ArgInt(es, 1), CallbackSink(CallingWindowHandle(es), Arg(es, 0)));
    return ResultUndefined();
}

static jsValue WKE_CALL js_quix_IO_Active(jsExecState es) {
    ProcessGameLink().Send(gamelink::kActivate, ArgNarrow(es, 0));
    return ResultUndefined();
}

static jsValue WKE_CALL js_quix_IO_DeActive(jsExecState) {
    ProcessGameLink().Send(gamelink::kDeactivate);
    return ResultUndefined();
}

static jsValue WKE_CALL js_quix_IO_RunGame(jsExecState) {
    ProcessGameLink().Send(gamelink::kRunGame);
    return ResultUndefined();
}

// Texts longer than their fields are cut at a whole UTF-8 character.
static jsValue WKE_CALL js_quix_IO_SetSign(jsExecState es) {
    ProcessGameLink().SetSign(ArgNarrow(es, 0));
    return ResultUndefined();
}

static jsValue WKE_CALL js_quix_IO_GetSign(jsExecState es) {
    return ResultNarrow(es, ProcessGameLink().Sign().c_str());
}

static jsValue WKE_CALL js_quix_IO_SetResultInfo(jsExecState es) {
    ProcessGameLink().SetResultInfo(ArgNarrow(es, 0));
    return ResultUndefined();
}

static jsValue WKE_CALL js_quix_IO_GetResultInfo(jsExecState es) {
    return ResultNarrow(es, ProcessGameLink().ResultInfo().c_str());
}

static jsValue WKE_CALL js_quix_IO_GetPIDRight(jsExecState) {
    return ResultUnsigned(ProcessGameLink().RightPid());
}

static const BoundFunction kFunctions[] = {
    {"quix_IO_Init", 2, js_quix_IO_Init},
    {"quix_IO_Active", 1, js_quix_IO_Active},
    {"quix_IO_DeActive", 1, js_quix_IO_DeActive},
    {"quix_IO_RunGame", 0, js_quix_IO_RunGame},
    {"quix_IO_SetSign", 1, js_quix_IO_SetSign},
    {"quix_IO_GetSign", 0, js_quix_IO_GetSign},
    {"quix_IO_GetResultInfo", 0, js_quix_IO_GetResultInfo},
    {"quix_IO_SetResultInfo", 1, js_quix_IO_SetResultInfo},
    {"quix_IO_GetPIDRight", 0, js_quix_IO_GetPIDRight},
};
const FunctionList GameLinkFunctions = kFunctions;
