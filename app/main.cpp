#include "Program.h"

int main(int argc, char** argv) { return kelvaro::RunProgram(argc, argv, kelvaro::SystemPlatform()); }
