// The game process link from script, with the demo game as the other
// process: commands and texts both ways, one callback per result, a game
// that exits and comes back, texts at and beyond their fields' sizes, and
// the reports the host must ignore or grade. The link is process-wide and
// set up once, so the tests run in this order.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "gamelink/game_link.h"
#include "host/base/text.h"
#include "tests/support/js_literal.h"
#include "tests/support/script_host.h"

using gamelink::LinkBlock;
using qvtest::RunScript;

namespace {

struct Game {
    PROCESS_INFORMATION pi{};
    ~Game() { Stop(); }
    bool Start(const std::wstring& options = L"") {
        std::wstring cmd =
            L"\"" + qvtest::TestDirectory() + L"\\quix_demo_game.exe\" --idle-exit 30 " + options;
        STARTUPINFOW si{sizeof si};
        return CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    }
    bool WaitExit(DWORD ms) { return WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0; }
    void Stop() {
        if (!pi.hProcess)
            return;
        if (!WaitExit(0))
            TerminateProcess(pi.hProcess, 1);
        WaitExit(5000);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        pi = {};
    }
};

// Results the page has received, as "ok:text" joined by "\n".
std::wstring Results() { return RunScript(L"results.join('\\n')"); }
int ResultCount() { return std::stoi(RunScript(L"results.length")); }
bool WaitResults(int n, int ms = 15000) {
    return qvtest::PumpUntil([n] { return ResultCount() >= n; }, ms);
}

LinkBlock* Block() { return ProcessGameLink().Block(); }

std::string Repeat(const std::string& unit, size_t times) {
    std::string s;
    for (size_t i = 0; i < times; ++i)
        s += unit;
    return s;
}

}  // namespace

TEST(GameLinkScript, NothingBeforeInit) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    EXPECT_EQ(RunScript(L"quix_IO_GetSign()"), L"");
    EXPECT_EQ(RunScript(L"quix_IO_GetResultInfo()"), L"");
    EXPECT_EQ(RunScript(L"quix_IO_GetPIDRight()"), L"0");
    EXPECT_EQ(RunScript(L"quix_IO_SetSign('x'); quix_IO_Active('y'); quix_IO_RunGame(); quix_IO_DeActive()"),
              L"undefined");
    EXPECT_EQ(Block(), nullptr);
}

TEST(GameLinkScript, InitKeepsAnExistingBlockAndIsDoneOnce) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    // Another process made the block first: its contents stay.
    HANDLE early = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LinkBlock),
                                      gamelink::kMappingName);
    ASSERT_NE(early, nullptr);
    auto* pre = static_cast<LinkBlock*>(MapViewOfFile(early, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LinkBlock)));
    ASSERT_NE(pre, nullptr);
    strcpy(pre->sign, "made before the host");
    pre->rightPid = 4242;

    EXPECT_EQ(RunScript(L"var results = [], second = 0;"
                        L"quix_IO_Init(function(ok, text) { results.push(ok + ':' + text); }, 0)"),
              L"undefined");
    ASSERT_NE(Block(), nullptr);
    EXPECT_EQ(RunScript(L"quix_IO_GetSign()"), L"made before the host");
    EXPECT_EQ(RunScript(L"quix_IO_GetPIDRight()"), L"4242");
    EXPECT_EQ(Block()->leftPid, GetCurrentProcessId());
    // A second Init changes nothing: the first callback keeps the results.
    LinkBlock* first = Block();
    RunScript(L"quix_IO_Init(function(ok, text) { second++; }, 0)");
    EXPECT_EQ(Block(), first);
    Block()->rightPid = 0;
    UnmapViewOfFile(pre);
    CloseHandle(early);
}

TEST(GameLinkScript, CommandsTextsAndOneCallbackPerResult) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    ASSERT_NE(Block(), nullptr);
    Game game;
    ASSERT_TRUE(game.Start());
    ASSERT_TRUE(qvtest::PumpUntil(
        [&] { return RunScript(L"quix_IO_GetPIDRight()") == std::to_wstring(game.pi.dwProcessId); }));

    RunScript(L"quix_IO_Active('\u73a9\u5bb6 player one')");
    ASSERT_TRUE(qvtest::PumpUntil(
        [] { return RunScript(L"quix_IO_GetResultInfo()") == L"active:\u73a9\u5bb6 player one"; }));
    RunScript(L"quix_IO_SetSign('sig-\u00e9')");
    RunScript(L"quix_IO_RunGame()");
    ASSERT_TRUE(WaitResults(1));
    EXPECT_EQ(Results(), L"1:ran:\u73a9\u5bb6 player one|sig-\u00e9");
    RunScript(L"quix_IO_RunGame()");
    ASSERT_TRUE(WaitResults(2));
    qvtest::Pump(300);  // and no third
    EXPECT_EQ(ResultCount(), 2);
    EXPECT_EQ(RunScript(L"second"), L"0");

    RunScript(L"quix_IO_DeActive()");
    ASSERT_TRUE(qvtest::PumpUntil([] { return RunScript(L"quix_IO_GetResultInfo()") == L"inactive"; }));
}

TEST(GameLinkScript, GameExitsAndComesBack) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    RunScript(L"results = []");
    {
        Game game;
        ASSERT_TRUE(game.Start(L"--exit-on-deactivate"));
        ASSERT_TRUE(qvtest::PumpUntil(
            [&] { return RunScript(L"quix_IO_GetPIDRight()") == std::to_wstring(game.pi.dwProcessId); }));
        RunScript(L"quix_IO_Active('first')");
        ASSERT_TRUE(
            qvtest::PumpUntil([] { return RunScript(L"quix_IO_GetResultInfo()") == L"active:first"; }));
        RunScript(L"quix_IO_RunGame()");
        ASSERT_TRUE(WaitResults(1));
        RunScript(L"quix_IO_DeActive()");
        ASSERT_TRUE(game.WaitExit(10000));
    }
    Game again;
    ASSERT_TRUE(again.Start(L"--code 7"));
    ASSERT_TRUE(qvtest::PumpUntil(
        [&] { return RunScript(L"quix_IO_GetPIDRight()") == std::to_wstring(again.pi.dwProcessId); }));
    RunScript(L"quix_IO_Active('second')");
    ASSERT_TRUE(qvtest::PumpUntil([] { return RunScript(L"quix_IO_GetResultInfo()") == L"active:second"; }));
    RunScript(L"quix_IO_RunGame()");
    ASSERT_TRUE(WaitResults(2));
    qvtest::Pump(300);
    // Code 7: a failed result.
    EXPECT_EQ(Results(), L"1:ran:first|sig-\u00e9\n0:ran:second|sig-\u00e9");
}

TEST(GameLinkScript, TextsAreCutToTheirFieldsAtWholeCharacters) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    LinkBlock* block = Block();
    ASSERT_NE(block, nullptr);
    // Guard bytes around the fields must survive every write.
    block->unused1 = 0xA5;
    const std::string cjk = "\xe6\xb8\xb8";  // one character, three bytes
    struct Case {
        const char* what;
        std::string text;
        size_t keptBytes;
    } cases[] = {
        {"fits exactly", std::string(1023, 's'), 1023},
        {"one byte over", std::string(1024, 's'), 1023},
        {"far over", std::string(5000, 's'), 1023},
        {"three-byte characters over", Repeat(cjk, 400), 1023},         // 341 whole characters
        {"a character across the end", "ab" + Repeat(cjk, 341), 1022},  // 2 + 340 * 3
        {"empty", "", 0},
    };
    for (const Case& c : cases) {
        std::wstring wide = Utf16(c.text);
        RunScript(L"quix_IO_SetSign(" + Js(wide) + L")");
        std::string stored = gamelink::LoadText(block->sign, sizeof block->sign);
        EXPECT_EQ(stored, c.text.substr(0, c.keptBytes)) << c.what;
        EXPECT_EQ(RunScript(L"quix_IO_GetSign()"), Utf16(c.text.substr(0, c.keptBytes))) << c.what;
        EXPECT_EQ(block->unused1, 0xA5) << c.what;
    }
    // Result info: 4095 bytes kept, the guard after the block is the view's end.
    RunScript(L"quix_IO_SetResultInfo(" + Js(Utf16(Repeat(cjk, 2000))) + L")");
    EXPECT_EQ(RunScript(L"quix_IO_GetResultInfo()"), Utf16(Repeat(cjk, 1365)));

    // Activation text: 255 bytes reach the game, which echoes it back in a
    // report cut to 303 bytes.
    Game game;
    ASSERT_TRUE(game.Start());
    ASSERT_TRUE(qvtest::PumpUntil(
        [&] { return RunScript(L"quix_IO_GetPIDRight()") == std::to_wstring(game.pi.dwProcessId); }));
    RunScript(L"results = []; quix_IO_SetSign(" + Js(std::wstring(1000, L'z')) + L")");
    RunScript(L"quix_IO_Active(" + Js(std::wstring(300, L'a')) + L")");
    ASSERT_TRUE(qvtest::PumpUntil(
        [] { return RunScript(L"quix_IO_GetResultInfo()") == L"active:" + std::wstring(255, L'a'); }));
    RunScript(L"quix_IO_RunGame()");
    ASSERT_TRUE(WaitResults(1));
    std::wstring expected =
        L"1:" + (L"ran:" + std::wstring(255, L'a') + L"|" + std::wstring(1000, L'z')).substr(0, 303);
    EXPECT_EQ(Results(), expected);
    EXPECT_EQ(block->reportStatus, 1);  // the game's own write
    RunScript(L"quix_IO_DeActive()");
}

// The host as the game would see it, written straight into the block: which
// reports reach the page and how they are graded.
TEST(GameLinkScript, ReportsAreGradedAndOthersIgnored) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    LinkBlock* block = Block();
    ASSERT_NE(block, nullptr);
    HANDLE right = OpenEventW(EVENT_ALL_ACCESS, FALSE, gamelink::kRightEventName);
    ASSERT_NE(right, nullptr);  // the games before made it; the watcher holds it
    struct Case {
        uint32_t kind;
        uint8_t status;
        int32_t code;
        const char* text;
        const wchar_t* delivered;  // null: no callback
    } cases[] = {
        {1, 1, 0, "ok", L"1:ok"},
        {1, 1, 5, "ok", L"0:ok"},
        {1, 0, 0, "failed", L"0:failed"},
        {1, 2, 0, "odd status", L"0:odd status"},
        {0, 1, 0, "kind 0", nullptr},
        {2, 1, 0, "kind 2", nullptr},
        {1, 1, 0, "\xe4\xb8\xad\xe6\x96\x87", L"1:\u4e2d\u6587"},
    };
    for (const Case& c : cases) {
        RunScript(L"results = []");
        block->reportKind = c.kind;
        block->reportStatus = c.status;
        block->reportCode = c.code;
        strcpy(block->reportText, c.text);
        SetEvent(right);
        // The watcher resets the event once it has taken the report.
        ASSERT_TRUE(qvtest::PumpUntil([&] { return WaitForSingleObject(right, 0) == WAIT_TIMEOUT; }, 5000))
            << c.text;
        qvtest::Pump(c.delivered ? 0 : 200);
        if (c.delivered) {
            ASSERT_TRUE(WaitResults(1)) << c.text;
            EXPECT_EQ(Results(), c.delivered);
        } else {
            EXPECT_EQ(ResultCount(), 0) << c.text;
        }
    }
    // A report text without its NUL is read to the field's end only.
    RunScript(L"results = []");
    memset(block->reportText, 'r', sizeof block->reportText);
    memset(block->reportText + sizeof block->reportText, 'X', 16);  // the next field
    block->reportKind = 1;
    SetEvent(right);
    ASSERT_TRUE(WaitResults(1));
    EXPECT_EQ(Results(), L"1:" + std::wstring(304, L'r'));
    CloseHandle(right);
}

// A passive link (mode 1) shares the block but signals nothing.
TEST(GameLinkScript, PassiveModeWritesCommandsWithoutSignalling) {
    HANDLE left = OpenEventW(EVENT_ALL_ACCESS, FALSE, gamelink::kLeftEventName);
    ASSERT_NE(left, nullptr);
    ResetEvent(left);
    GameLinkHost passive;
    ASSERT_TRUE(passive.Open(GameLinkHost::kPassiveMode, [](const CallbackValues&) { return true; }));
    passive.Block()->leftPid = 99;
    passive.Send(gamelink::kRunGame);
    EXPECT_EQ(passive.Block()->command, 3u);
    EXPECT_EQ(passive.Block()->leftPid, 99u);  // mode 1 leaves the id alone
    EXPECT_EQ(WaitForSingleObject(left, 0), (DWORD)WAIT_TIMEOUT);
    passive.SetSign("from the passive end");
    EXPECT_EQ(ProcessGameLink().Sign(), "from the passive end");  // one block
    CloseHandle(left);
}
