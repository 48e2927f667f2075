// Kestrova: the game library and emulator launcher. Everything happens in the window.
#include "shell/shell.h"

int main() { return shell::run(); }
