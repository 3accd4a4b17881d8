// The database server program hlvsrvr: with a display its window (tray
// icon, sessions, options), without one the headless server.
#include "mainform.h"
#include "orxcomps_runtime.h"
#include "serverservice.h"

int main(int argc, char** argv) {
    halvo::ComponentsRuntime runtime;
    return halvo::RunServerProgram(argc, argv, halvo::RunServerWindow);
}
