# Sourced by the scripts that run Windows programs: a project-owned Wine
# prefix per architecture, a headless display, and a warm wineserver.
#   qv_wine_up <x86_64|i686>   qv_wine_down
#   qv_mode32                  sets QV_MODE32 to native or qemu (once) and
#                              says which on stderr
#   qv_run32 CMD [ARG]...      runs CMD where 32-bit programs run: in a
#                              namespace of its own (tools/ns32) when native,
#                              as it is under QEMU
QV_CACHE=${QUORVANE_CACHE:-$HOME/.cache/quorvane}
QV_TOOLS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winemenubuilder.exe=d"}
PATH=$PATH:/usr/lib/wine

# How 32-bit x86 programs run here: natively when the kernel runs them in a
# user namespace with its own empty binfmt_misc (tools/ns32 --check), else
# through the machine's qemu-i386 handler. QV_NATIVE32=0 forces QEMU.
qv_mode32() {
  if [ -z "${QV_MODE32:-}" ]; then
    local why
    why=$(mktemp)
    QV_MODE32=$("$QV_TOOLS/ns32" --check 2>"$why")
    if [ "$QV_MODE32" = native ]; then
      echo "32-bit: native (kernel's own loader, in a user namespace with an empty binfmt_misc)" >&2
    else
      QV_MODE32=qemu
      echo "32-bit: QEMU user emulation ($(tr '\n' ' ' < "$why" | sed 's/ns32: //g; s/ *$//'))" >&2
    fi
    rm -f "$why"
    export QV_MODE32
  fi
}

qv_run32() {
  qv_mode32
  if [ "$QV_MODE32" = native ] && [ -z "${QV_NS32:-}" ]; then
    "$QV_TOOLS/ns32" "$@"
  else
    "$@"
  fi
}

# A display of our own: Xvfb picks a free number itself (-displayfd), so
# scripts started side by side never race for one.
qv_display_up() {
  if [ -z "${DISPLAY:-}" ]; then
    local f n=
    f=$(mktemp)
    Xvfb -displayfd 3 -screen 0 ${QV_XVFB_SCREEN:-1280x800x24} -nolisten tcp 3>"$f" >/dev/null 2>&1 &
    QV_XVFB_PID=$!
    for _ in $(seq 100); do
      n=$(tr -dc 0-9 < "$f")
      [ -n "$n" ] && [ -e "/tmp/.X11-unix/X$n" ] && break
      kill -0 "$QV_XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
    rm -f "$f"
    if [ -n "$n" ]; then
      export DISPLAY=:$n
    else
      # Without a display every window creation fails: say so at once.
      echo "wine: Xvfb did not start" >&2
      unset QV_XVFB_PID
    fi
  fi
}

qv_wine_up() {
  local arch=$1
  qv_display_up
  if [ "$arch" = x86_64 ]; then
    export WINEPREFIX=${QV_WINEPREFIX64:-$QV_CACHE/wine64}
    QV_WINE=wine64
  else
    # 32-bit programs run in a 64-bit (WoW64) prefix of their own through
    # the 32-bit loader: natively inside tools/ns32 (the prefix is made
    # there), else under QEMU. Each arch has its prefix and wineserver, so
    # the two suites can run side by side.
    qv_mode32
    if [ "$QV_MODE32" = native ]; then
      export WINEPREFIX=${QV_WINEPREFIX32:-$QV_CACHE/wine32}
      [ -n "${QV_NS32:-}" ] || echo "wine: 32-bit programs started outside tools/ns32 go through QEMU" >&2
    else
      export WINEPREFIX=${QV_WINEPREFIX32:-$QV_CACHE/wine32-qemu}
    fi
    QV_WINE=wine
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine: creating prefix $WINEPREFIX" >&2
    WINEARCH=win64 wine64 wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
  # Wine links a new prefix's Desktop, Documents, Downloads, ... to $HOME,
  # so every prefix would share one desktop: the two arches' installer
  # tests, side by side, would race for one shortcut file. Each prefix gets
  # folders of its own.
  local d
  for d in "$WINEPREFIX"/drive_c/users/*/{Desktop,Documents,Downloads,Music,Pictures,Videos,Templates}; do
    if [ -L "$d" ]; then rm -f "$d" && mkdir -p "$d"; fi
  done
  # A crashing test must end, not wait in the crash dialog.
  if ! grep -q '"ShowCrashDialog"=dword:00000000' "$WINEPREFIX/user.reg" 2>/dev/null; then
    wine64 reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
    wineserver -w
  fi
  . "$(dirname "${BASH_SOURCE[0]}")/wine-cjk.sh"  # Chinese fonts and language
  # Pre-start the server and its daemons outside ctest: otherwise every test
  # waits for the daemons that inherit ctest's output pipe.
  # The server's own messages (a dump of what was left at its end) go to
  # the prefix's log, not into the tests' output.
  wineserver -p 2>>"$WINEPREFIX/wineserver.log"
  wine64 cmd /c exit >/dev/null 2>&1 </dev/null || true
  # So does the desktop's process, which the first program with a window
  # would start: it would hold that test's output open until the end.
  wine64 rundll32.exe user32.dll,GetDesktopWindow >/dev/null 2>&1 </dev/null || true
}

qv_wine_down() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k 2>/dev/null || true
  # A display we started goes with us, and so does its name: the next
  # qv_wine_up starts a fresh one instead of pointing at a dead server.
  if [ -n "${QV_XVFB_PID:-}" ]; then
    kill "$QV_XVFB_PID" 2>/dev/null || true
    wait "$QV_XVFB_PID" 2>/dev/null || true
    unset QV_XVFB_PID DISPLAY
  fi
}
