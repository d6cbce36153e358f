# Sourced by tools/wine-env.sh once WINEPREFIX is chosen: makes the prefix
# read and write Chinese as a Chinese Windows does, for every program the
# box runs under Wine (tests, make run, screenshots).
#
# - Fonts: Wine's dialog and shell faces (Tahoma behind "MS Shell Dlg", the
#   message box, tool tip, balloon and menu fonts) have no CJK glyphs, so
#   message boxes, the tray tip and the folder picker showed boxes. A CJK
#   face (WenQuanYi Micro Hei, Debian's fonts-wqy-microhei) is linked behind
#   them (FontLink\SystemLink: Latin stays in the face, CJK falls back), and
#   the faces Chinese programs ask for by name (宋体, 微软雅黑, …) are
#   substituted by it.
# - Language: Wine's user language follows LC_MESSAGES, so the system's own
#   texts (the message box's 确定/取消/是/否) come in Chinese; the ANSI code
#   page (LC_CTYPE) is left as it was. Only Wine gets it: "wine" and
#   "wine64" on PATH become small wrappers that set it, so the native tools
#   the tests run (objdump, Python, …) keep their own language. tools/setup.sh
#   generates the locale.
#
# The registry part runs once per prefix (a marker value says it is done).

qv_wine_cjk() {
  local face="WenQuanYi Micro Hei" file=wqy-microhei.ttc mark='"QuorvaneCJK"="wqy-1"'
  if locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
    local bin=${QV_CACHE:-$HOME/.cache/quorvane}/wine-zh-bin loader real
    mkdir -p "$bin"
    for loader in wine wine64; do
      real=$(PATH=/usr/lib/wine:/usr/bin:/bin command -v $loader) || continue
      [ "$real" = "$bin/$loader" ] && continue
      printf '#!/bin/sh\n# Wine in Chinese (tools/wine-cjk.sh)\nLC_MESSAGES=zh_CN.UTF-8 exec %s "$@"\n' "$real" > "$bin/$loader.tmp"
      chmod +x "$bin/$loader.tmp" && mv -f "$bin/$loader.tmp" "$bin/$loader"
    done
    case ":$PATH:" in *":$bin:"*) ;; *) PATH=$bin:$PATH ;; esac
  fi
  [ -n "${WINEPREFIX:-}" ] && [ -f "$WINEPREFIX/system.reg" ] || return 0
  grep -qF "$mark" "$WINEPREFIX/system.reg" 2>/dev/null && return 0
  if [ ! -e "/usr/share/fonts/truetype/wqy/$file" ]; then
    echo "wine: $file missing (fonts-wqy-microhei): Chinese shows as boxes in native dialogs" >&2
    return 0
  fi
  local reg
  reg=$(mktemp --suffix=.reg)
  python3 - "$reg" "$face" "$file" <<'PY'
import sys
out, face, file = sys.argv[1:]
def multi(items):
    data = "".join(i + "\0" for i in items) + "\0"
    return "hex(7):" + ",".join("%02x" % b for b in data.encode("utf-16-le"))
link = multi(["%s,%s" % (file, face)])
lines = ["Windows Registry Editor Version 5.00", "",
         r"[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink]"]
for ui in ("Tahoma", "MS Shell Dlg", "MS Shell Dlg 2", "Microsoft Sans Serif", "Segoe UI",
           "Lucida Sans Unicode", "Arial", "Times New Roman", "Courier New"):
    lines.append('"%s"=%s' % (ui, link))
lines += ["", r"[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]"]
for cjk in ("SimSun", "NSimSun", "宋体", "新宋体", "SimHei", "黑体", "Microsoft YaHei",
            "Microsoft YaHei UI", "微软雅黑", "DengXian", "等线"):
    lines.append('"%s"="%s"' % (cjk, face))
lines += ["", r"[HKEY_LOCAL_MACHINE\Software\Quorvane]", '"QuorvaneCJK"="wqy-1"', ""]
with open(out, "w", encoding="utf-16") as f:
    f.write("\r\n".join(lines))
PY
  wine64 regedit /S "Z:${reg//\//\\}" >/dev/null 2>&1 || true
  wineserver -w
  rm -f "$reg"
  grep -qF "$mark" "$WINEPREFIX/system.reg" || echo "wine: the CJK font links were not written to $WINEPREFIX" >&2
}
qv_wine_cjk
