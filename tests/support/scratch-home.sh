# Sourced by the test wrappers that start a D-Bus session or the real window (POSIX sh).
#
# scratch_home DIR: makes a home, XDG data, config and cache folders and a private runtime folder
# below DIR, and exports them with NO_AT_BRIDGE=1. Called before any D-Bus session starts: the
# services it starts (the accessibility bus, dconf, a keyring) read them when they start, so a
# test run writes nothing into the user's home.
scratch_home() {
    mkdir -p "$1/home" "$1/data" "$1/config" "$1/cache" "$1/runtime"
    chmod 700 "$1/runtime"
    export HOME="$1/home" XDG_DATA_HOME="$1/data" XDG_CONFIG_HOME="$1/config" XDG_CACHE_HOME="$1/cache" \
        XDG_RUNTIME_DIR="$1/runtime" NO_AT_BRIDGE=1
}

# remove_at_exit DIR: DIR goes when the script ends, also on a hang-up, an interrupt or a TERM.
# A helper process of the window or a bus service can still be writing there for a moment
# after the command ends: the removal is tried again, and a folder left in /tmp fails nothing.
remove_at_exit() {
    scratch_to_remove="$1"
    trap 'for _ in 1 2 3 4 5 6 7 8 9 10; do rm -rf "$scratch_to_remove" 2>/dev/null && break; sleep 0.5; done; true' EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
}
