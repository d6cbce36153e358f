// The demo game's end of the link: a console program that opens the link and
// answers the host's commands until it is told to stop.
//
//   activate (text)  result-info becomes "active:<text>"
//   deactivate       result-info becomes "inactive"; with --exit-on-deactivate
//                    the program ends
//   run game         reports a result: status 1, code --code (default 0),
//                    text "ran:<activation text>|<sign text>" (cut to fit)
//
// Options: --code N, --exit-on-deactivate, --runs N (end after N runs),
// --idle-exit S (end after S seconds without a command; default 60),
// --mark FILE (write the program's arguments to FILE, one a line, at start).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gameside/game_side.h"

int main(int argc, char** argv) {
    int code = 0, runs = 0;
    bool exitOnDeactivate = false;
    DWORD idleMs = 60000;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--code") && i + 1 < argc)
            code = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--idle-exit") && i + 1 < argc)
            idleMs = static_cast<DWORD>(std::atoi(argv[++i])) * 1000;
        else if (!std::strcmp(argv[i], "--mark") && i + 1 < argc) {
            if (FILE* mark = std::fopen(argv[++i], "w")) {
                for (int k = 1; k < argc; ++k)
                    std::fprintf(mark, "%s\n", argv[k]);
                std::fclose(mark);
            }
        } else if (!std::strcmp(argv[i], "--exit-on-deactivate"))
            exitOnDeactivate = true;
        else {
            std::fprintf(stderr, "demo game: unknown option %s\n", argv[i]);
            return 2;
        }
    }

    GameSide side;
    if (!side.Open()) {
        std::fprintf(stderr, "demo game: cannot open the link (error %lu)\n", GetLastError());
        return 1;
    }
    std::printf("demo game %lu: link open, host %u\n", GetCurrentProcessId(), side.LeftPid());
    std::fflush(stdout);

    std::string activation;
    int ran = 0;
    GameSide::Received got;
    while (side.WaitCommand(&got, idleMs)) {
        switch (got.command) {
        case gamelink::kActivate:
            activation = got.activation;
            side.SetResultInfo("active:" + activation);
            std::printf("demo game: activate (%zu bytes)\n", activation.size());
            break;
        case gamelink::kDeactivate:
            side.SetResultInfo("inactive");
            std::printf("demo game: deactivate\n");
            if (exitOnDeactivate)
                return 0;
            break;
        case gamelink::kRunGame:
            std::printf("demo game: run\n");
            side.Report(true, code, "ran:" + activation + "|" + side.Sign());
            if (runs > 0 && ++ran >= runs)
                return 0;
            break;
        default:
            std::printf("demo game: unknown command %u\n", static_cast<unsigned>(got.command));
        }
        std::fflush(stdout);
    }
    std::printf("demo game: idle, ending\n");
    return 0;
}
