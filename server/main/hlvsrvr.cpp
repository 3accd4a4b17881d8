// The database server program hlvsrvr.
#include "orxcomps_runtime.h"
#include "serverservice.h"

int main(int argc, char** argv) {
    halvo::ComponentsRuntime runtime;
    return halvo::RunServerProgram(argc, argv);
}
