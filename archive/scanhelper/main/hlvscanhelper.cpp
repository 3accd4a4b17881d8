// HalvoScanHelper: the archive's scanner helper (sbsanehelper.h). Started
// by the archive with "devices" or "scan <arguments>"; not meant to be run
// by hand.
#include <string>
#include <vector>

#include "sbsanehelper.h"

int main(int argc, char** argv) {
    return halvo::RunScanHelper(std::vector<std::string>(argv + 1, argv + argc));
}
