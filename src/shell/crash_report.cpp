#include "shell/crash_report.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace shell::crash_report {

namespace {

constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int MAX_FRAMES = 64;

// Only what may run inside a signal handler from here on: write(2), no allocation, no stdio.
void write_text(const char* text) {
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void write_number(std::uintptr_t value, unsigned base) {
    char digits[2 + sizeof value * 2 + 1];
    char* end = digits + sizeof digits - 1;
    char* at = end;
    *at = '\0';
    do {
        *--at = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    if (base == 16) {
        *--at = 'x';
        *--at = '0';
    }
    write_text(at);
}

void on_fatal_signal(int signal, siginfo_t* info, void*) {
    write_text("Kestrova : arrêt sur le signal ");
    write_number(static_cast<std::uintptr_t>(signal), 10);
    if (signal != SIGABRT) {
        write_text(" (adresse ");
        write_number(reinterpret_cast<std::uintptr_t>(info->si_addr), 16);
        write_text(")");
    }
    write_text(", pile d'appels :\n");
    void* frames[MAX_FRAMES];
    int count = backtrace(frames, MAX_FRAMES);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    // Raised again with the default action, the signal ends the process as it would have. The
    // default is set here rather than left to SA_RESETHAND: a handler installed later (the
    // JavaScript engine's) may be the one the system called, calling this one in turn.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signal);
    pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
    raise(signal);
    _exit(128 + signal);
}

}  // namespace

void install() {
    // The first backtrace() loads the unwinder, which must not happen inside the handler.
    void* warm_up[1];
    backtrace(warm_up, 1);
    // A stack of its own, so that a main thread that overflowed its stack is reported too.
    static char alternate_stack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : FATAL_SIGNALS) sigaction(signal, &action, nullptr);
}

}  // namespace shell::crash_report
