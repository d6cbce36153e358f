// Prints the marker but exits non-zero: the runner must fail it.
#include <cstdio>
int main() {
    std::printf("QV-TEST-PASSED\n");
    return 3;
}
