// The game's end of the process link (the right side), for games and the
// demo game: opens the shared block, waits for the host's commands, shares
// the sign and result-info texts and reports results. Needs only Windows
// and gameside/link_block.h.
//
//   GameSide side;
//   side.Open();
//   GameSide::Received got;
//   while (side.WaitCommand(&got, INFINITE))
//       if (got.command == gamelink::kRunGame)
//           side.Report(true, 0, "done");
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "gameside/link_block.h"

class GameSide {
public:
    GameSide() = default;
    GameSide(const GameSide&) = delete;
    GameSide& operator=(const GameSide&) = delete;
    ~GameSide();

    // Creates or opens the block (zeroing it when this call created it),
    // writes this process's id and creates the right event. False when the
    // block cannot be mapped.
    bool Open();

    struct Received {
        gamelink::Command command{};
        std::string activation;  // the activation text, for kActivate
    };
    // Waits for the host's next command. False on timeout or when there is
    // no host yet (the host creates the left event; it is looked for again
    // on every call).
    bool WaitCommand(Received* got, DWORD timeoutMs);

    // Reports a result: success is the status byte (1 or 0), code the status
    // code; text is cut to its field at a whole UTF-8 character. Waits (up to
    // waitMs) until the host has taken the previous report, so none is
    // overwritten unread; false when the host did not take it in time (the
    // report is written anyway).
    bool Report(bool success, int32_t code, const std::string& text, DWORD waitMs = 5000);

    void SetSign(const std::string& text);
    void SetResultInfo(const std::string& text);
    std::string Sign() const;
    std::string ResultInfo() const;
    uint32_t LeftPid() const;

    gamelink::LinkBlock* Block() const { return block_; }

private:
    gamelink::LinkBlock* block_ = nullptr;
    HANDLE mapping_ = nullptr;
    HANDLE leftEvent_ = nullptr;
    HANDLE rightEvent_ = nullptr;
};
