/*
 * Names the French reason for a web-process death in log lines and in the text shown instead of
 * the page, and keeps ReloadLimit's sliding record of recent reloads.
 */
#include "shell/web_process.h"

#include <fmt/format.h>

namespace shell::web_process {

namespace {

std::string_view reason_words(Reason reason) {
    switch (reason) {
        case Reason::crashed: return "plantage";
        case Reason::exceeded_memory_limit: return "limite de mémoire dépassée";
        case Reason::terminated_by_api: return "arrêt demandé par le programme";
    }
    // Reached only for a value outside the three named cases, since the switch has no default.
    return "cause inconnue";
}

}  // namespace

bool ReloadLimit::allow(Clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= RELOAD_PERIOD) recent_.pop_front();
    // Example: reloads at 0 s, 20 s and 40 s; a death at 50 s finds three and is refused without
    // being recorded, while one at 61 s first drops the 0 s entry and is allowed.
    if (recent_.size() >= static_cast<std::size_t>(MAX_RELOADS)) return false;
    recent_.push_back(now);
    return true;
}

std::string reload_log_line(Reason reason) {
    return fmt::format("Processus web de la fenêtre arrêté ({}) : la page est rechargée.", reason_words(reason));
}

std::string stopped_log_line(Reason reason) {
    return fmt::format(
        "Processus web de la fenêtre arrêté ({}) : déjà {} rechargements en moins d'une minute, la page "
        "n'est plus rechargée.",
        reason_words(reason), MAX_RELOADS);
}

std::string stopped_text(Reason reason) {
    return fmt::format(
        "L'affichage de Kestrova s'est arrêté trop souvent ({}).\n"
        "Quittez puis relancez Kestrova pour retrouver votre bibliothèque.",
        reason_words(reason));
}

}  // namespace shell::web_process
