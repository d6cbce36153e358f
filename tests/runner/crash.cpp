// Crashes after printing the pass marker's text not at the end: the runner
// must still fail it, whatever exit code Wine reports.
#include <cstdio>
int main() {
    std::printf("starting\n");
    std::fflush(stdout);
    volatile int* p = nullptr;
    *p = 1;
    std::printf("QV-TEST-PASSED\n");
    return 0;
}
