# Sourced: the isolated Wine environment of one build tree. Expects WINE_ROOT.
# Everything Wine writes (prefix, home, shell folders) stays under WINE_ROOT.
: "${WINE_ROOT:?}"
export WINEPREFIX="$WINE_ROOT/prefix"
export HOME="$WINE_ROOT/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache" XDG_DESKTOP_DIR="$HOME/Desktop"
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
export WINEDEBUG=-all
# winemenubuilder would turn links into .desktop files; mono and gecko would be offered
# for download when the prefix is made.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d${VARNU_DLLOVERRIDES:+;$VARNU_DLLOVERRIDES}"
unset DISPLAY WAYLAND_DISPLAY
# The display wine-start.sh started for this tree, if any: the host's is never used.
if [ -s "$WINE_ROOT/display" ]; then export DISPLAY=":$(head -n1 "$WINE_ROOT/display")"; fi
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
