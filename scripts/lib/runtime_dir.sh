# shellcheck shell=bash
# Sourced by run.sh and sound-setup.sh, so that the sound server they start and Velmora meet in
# the same folder.
#   ensure_runtime_dir   exports XDG_RUNTIME_DIR (when unset, /run/user/UID, as a login gives
#                        it), making the folder with mode 700 when it is missing. Fails, and
#                        leaves XDG_RUNTIME_DIR as it was, when the folder cannot be made or is
#                        not the user's own.

ensure_runtime_dir() {
    local dir=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}
    if [[ ! -e "$dir" ]]; then
        mkdir -p "$(dirname "$dir")" 2>/dev/null
        mkdir -m 700 "$dir" 2>/dev/null
    fi
    [[ -d "$dir" && -O "$dir" ]] || return 1
    export XDG_RUNTIME_DIR=$dir
}
