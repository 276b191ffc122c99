/*
 * Marks the first startup phase, then runs the program on the system platform.
 */
#include "Program.h"
#include "StartupPhases.h"

int main(int argc, char** argv) {
    kelvaro::phases::Mark("main");
    return kelvaro::RunProgram(argc, argv, kelvaro::SystemPlatform());
}
