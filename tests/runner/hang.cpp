// Never ends: the runner must kill it at its time limit and fail it.
#include <windows.h>
int main() {
    for (;;)
        Sleep(1000);
}
