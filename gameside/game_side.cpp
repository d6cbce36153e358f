/*
 * Carries the game's half of a two-way exchange through one shared block. Commands come in through
 * WaitCommand, paced by the left event, and results go out through Report, paced by the right one.
 * The sign and result-info texts are read and written directly, with no event. Without a mapped
 * block the methods return false, empty text or 0.
 */
#include "gameside/game_side.h"

#include <algorithm>

using gamelink::LinkBlock;

GameSide::~GameSide() {
    if (block_)
        UnmapViewOfFile(block_);
    for (HANDLE h : {mapping_, leftEvent_, rightEvent_})
        if (h)
            CloseHandle(h);
}

bool GameSide::Open() {
    if (block_)
        return true;
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LinkBlock),
                                  gamelink::kMappingName);
    if (!mapping_)
        return false;
    // Creation also succeeds when the mapping already exists; only the last error tells, so it is
    // read before another call can change it.
    bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    block_ = static_cast<LinkBlock*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LinkBlock)));
    if (!block_)
        return false;
    if (!existed)
        ZeroMemory(block_, sizeof(LinkBlock));
    // Manual reset: the signal stays until it is cleared, so Report can poll the event without
    // using it up.
    rightEvent_ = CreateEventW(nullptr, TRUE, FALSE, gamelink::kRightEventName);
    block_->rightPid = GetCurrentProcessId();
    return rightEvent_ != nullptr;
}

bool GameSide::WaitCommand(Received* got, DWORD timeoutMs) {
    if (!block_)
        return false;
    // One clock covers both waits: with a 1000 ms timeout and 300 ms spent finding the event, 700
    // remain for the command. Unsigned subtraction survives a tick count wrap.
    DWORD start = GetTickCount();
    while (!leftEvent_) {
        leftEvent_ = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, gamelink::kLeftEventName);
        if (leftEvent_)
            break;
        DWORD waited = GetTickCount() - start;
        if (timeoutMs != INFINITE && waited >= timeoutMs)
            return false;
        Sleep(timeoutMs == INFINITE ? 100 : std::min<DWORD>(100, timeoutMs - waited));
    }
    DWORD waited = GetTickCount() - start;
    DWORD left = timeoutMs == INFINITE ? INFINITE : (waited >= timeoutMs ? 0 : timeoutMs - waited);
    if (WaitForSingleObject(leftEvent_, left) != WAIT_OBJECT_0)
        return false;
    // Cleared before the block is read, so a command signalled during the read leaves the event
    // set for the next call.
    ResetEvent(leftEvent_);
    MemoryBarrier();
    got->command = static_cast<gamelink::Command>(block_->command);
    got->activation = got->command == gamelink::kActivate
                          ? gamelink::LoadText(block_->activation, sizeof block_->activation)
                          : std::string();
    return true;
}

bool GameSide::Report(bool success, int32_t code, const std::string& text, DWORD waitMs) {
    if (!block_ || !rightEvent_)
        return false;
    // The host resets the event once it has taken a report.
    bool taken = false;
    DWORD start = GetTickCount();
    for (;;) {
        // A zero wait only tests the event; a timeout means it is unset and no report is pending.
        if (WaitForSingleObject(rightEvent_, 0) == WAIT_TIMEOUT) {
            taken = true;
            break;
        }
        if (GetTickCount() - start >= waitMs)
            break;
        Sleep(1);
    }
    block_->reportKind = gamelink::kReportResult;
    block_->reportStatus = success ? 1 : 0;
    block_->reportCode = code;
    gamelink::StoreText(block_->reportText, sizeof block_->reportText, text.c_str());
    MemoryBarrier();
    SetEvent(rightEvent_);
    return taken;
}

void GameSide::SetSign(const std::string& text) {
    if (block_)
        gamelink::StoreText(block_->sign, sizeof block_->sign, text.c_str());
}

void GameSide::SetResultInfo(const std::string& text) {
    if (block_)
        gamelink::StoreText(block_->resultInfo, sizeof block_->resultInfo, text.c_str());
}

std::string GameSide::Sign() const {
    return block_ ? gamelink::LoadText(block_->sign, sizeof block_->sign) : std::string();
}

std::string GameSide::ResultInfo() const {
    return block_ ? gamelink::LoadText(block_->resultInfo, sizeof block_->resultInfo) : std::string();
}

uint32_t GameSide::LeftPid() const { return block_ ? block_->leftPid : 0; }
