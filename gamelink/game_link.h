// The game process link, host side: the shared block and its two events
// (gameside/link_block.h), the nine quix_IO_ script functions over one
// process-wide link, and the watcher that hands the game's results to the
// page.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "gameside/link_block.h"
#include "host/bridge/bridge.h"
#include "host/bridge/delivery.h"
#include "host/bridge/function_list.h"

// One end of the link in the host. In left mode (any mode but 1) it writes
// its process id, creates the left event and starts a watcher that reports
// every result of the game to its sink as (success 1 or 0, text). In mode 1
// it only shares the block: commands are written but signal nothing.
class GameLinkHost {
public:
    static constexpr int kPassiveMode = 1;

    // Creates or opens the mapping (zeroing it when this call created it).
    // False when the mapping cannot be made; nothing is then set up.
    bool Open(int mode, ReportSink report);
    bool IsOpen() const { return block_ != nullptr; }

    // Writes the command (with the activation text first for kActivate) and
    // sets the left event in left mode. Nothing when the link is not open.
    void Send(gamelink::Command command, const char* activation = nullptr);
    void SetSign(const char* text);
    void SetResultInfo(const char* text);
    // "" / 0 when the link is not open.
    std::string Sign() const;
    std::string ResultInfo() const;
    uint32_t RightPid() const;

    // The block itself, for tests.
    gamelink::LinkBlock* Block() const { return block_; }

private:
    gamelink::LinkBlock* block_ = nullptr;
    HANDLE mapping_ = nullptr;
    HANDLE leftEvent_ = nullptr;
};

// The watcher's loop (left mode): opens the right event (retrying once a
// second until the game has made it), then for every signal takes the
// report, resets the event and, for a result, reports it. Never returns.
[[noreturn]] void WatchGameReports(gamelink::LinkBlock* block, const ReportSink& report);

// The link behind the script functions, set up by the first quix_IO_Init.
GameLinkHost& ProcessGameLink();

// Script functions of this family.
extern const FunctionList GameLinkFunctions;
