// Prints the content security policy the window serves with its entry page, so the browser
// check serves the built page under exactly that policy.
#include <cstdio>

#include "shell/ui_files.h"

int main() {
    std::puts(shell::ui_files::page_policy().c_str());
    return 0;
}
