# Sourced by the scripts that run Windows programs: a project-owned Wine
# prefix per architecture, a headless display, and a warm wineserver.
#   qv_wine_up <x86_64|i686>   qv_wine_down
QV_CACHE=${QUORVANE_CACHE:-$HOME/.cache/quorvane}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winemenubuilder.exe=d"}
PATH=$PATH:/usr/lib/wine

qv_display_up() {
  if [ -z "${DISPLAY:-}" ]; then
    local n
    for n in $(seq 90 400); do
      [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
      Xvfb :$n -screen 0 ${QV_XVFB_SCREEN:-1280x800x24} -nolisten tcp >/dev/null 2>&1 &
      QV_XVFB_PID=$!
      export DISPLAY=:$n
      for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
      break
    done
    # Without a display every window creation fails: say so at once.
    [ -n "${DISPLAY:-}" ] || echo "wine: no free display number for Xvfb" >&2
  fi
}

qv_wine_up() {
  local arch=$1
  qv_display_up
  if [ "$arch" = x86_64 ]; then
    export WINEPREFIX=${QV_WINEPREFIX64:-$QV_CACHE/wine64}
    QV_WINE=wine64
  else
    # 32-bit programs run in the same kind of (64-bit, WoW64) prefix through
    # the 32-bit loader under QEMU user emulation.
    export WINEPREFIX=${QV_WINEPREFIX32:-$QV_CACHE/wine64}
    QV_WINE=wine
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine: creating prefix $WINEPREFIX" >&2
    WINEARCH=win64 wine64 wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
  # A crashing test must end, not wait in the crash dialog.
  if ! grep -q '"ShowCrashDialog"=dword:00000000' "$WINEPREFIX/user.reg" 2>/dev/null; then
    wine64 reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
    wineserver -w
  fi
  . "$(dirname "${BASH_SOURCE[0]}")/wine-cjk.sh"  # Chinese fonts and language
  # Pre-start the server and its daemons outside ctest: otherwise every test
  # waits for the daemons that inherit ctest's output pipe.
  wineserver -p
  wine64 cmd /c exit >/dev/null 2>&1 </dev/null || true
}

qv_wine_down() {
  wineserver -k 2>/dev/null || true
  # A display we started goes with us, and so does its name: the next
  # qv_wine_up starts a fresh one instead of pointing at a dead server.
  if [ -n "${QV_XVFB_PID:-}" ]; then
    kill "$QV_XVFB_PID" 2>/dev/null || true
    wait "$QV_XVFB_PID" 2>/dev/null || true
    unset QV_XVFB_PID DISPLAY
  fi
}
