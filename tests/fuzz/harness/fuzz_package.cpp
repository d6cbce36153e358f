// The update package reader (gzip, ustar with pax headers): the check pass
// that reads every entry and refuses what must not be written.
#include <string>

#include "plugins/rivenpatch/package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string package(reinterpret_cast<const char*>(data), size), problem;
    CheckPackage(package, problem);
    return 0;
}
