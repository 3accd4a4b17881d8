// HalvoDocArchive: the archive program. The whole user session runs inside
// the data module's creation; the program ends when that returns.
#include "orxcomps_runtime.h"
#include "sbdialogs.h"
#include "sbprogram.h"

int main(int argc, char** argv) {
    halvo::TsbApplication application(argc, argv);
    halvo::ComponentsRuntime runtime;
    return halvo::RunArchiveProgram();
}
