#include "shell/launcher_main.h"

int main(int argc, char** argv) { return shell::LauncherMain(argc, argv); }
