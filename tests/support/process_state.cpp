#include "process_state.h"

#include <string>

#include "temp_home.h"

bool has_ended(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The state follows the command name, which is in parentheses and may hold anything.
    auto state = stat.rfind(") ");
    return stat.empty() || (state != std::string::npos && stat.compare(state + 2, 1, "Z") == 0);
}
