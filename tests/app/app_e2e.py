#!/usr/bin/python3
"""The box end to end under Wine, against the services on loopback.

A state folder and a signing key of its own, free ports; the box runs from a
scratch folder as quorvanebox.exe with its plugins and a data pack that
carries the test's update key. The box program is box_driven.exe: the real
host and pages, plus a remote control (a request file it polls) that runs
script in a named window, so the flows are driven and observed from script,
files, processes, the registry and the services' logs.

  1. self-update: a tampered script, then a tampered package, change
     nothing; then with the first of two sources down, the first start
     (ver 0) installs release 2, restarts through the process page and runs
     the new executable.
  2. a second instance with an id, the URL protocol, the id in the file
     name; download by BitTorrent, seeding, install from a RAR set, start game.
  3. a restart halfway through a download resumes it.
  4. edge cases of the main page and the process page.
"""
import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
FAILURES = []


def log(*a):
    print("app_e2e:", *a, flush=True)


def check(cond, what):
    if cond:
        log("ok:", what)
    else:
        log("FAILED:", what)
        FAILURES.append(what)
    return cond


def wait_for(pred, seconds, step=0.25):
    end = time.time() + seconds
    while time.time() < end:
        try:
            v = pred()
        except Exception:
            v = None
        if v:
            return v
        time.sleep(step)
    return None


def win(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Services:
    def __init__(self, qvs, root):
        self.qvs = qvs
        self.state = os.path.join(root, "services")
        self.key = os.path.join(root, "update.key")
        sys.path.insert(0, os.path.dirname(qvs))

    def run(self, *args, check=True):
        log("qvs", *args[:3])
        r = subprocess.run([self.qvs, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if check and r.returncode != 0:
            log("qvs %s failed:\n%s" % (args[0], r.stdout[-2000:]))
            r.check_returncode()
        return r

    def start(self):
        self.run("demo", "--state", self.state, "--key", self.key)
        self.run("start", "--state", self.state)
        with open(os.path.join(self.state, "services.json")) as f:
            self.info = json.load(f)
        return self.info

    def stop(self):
        self.run("stop", "--state", self.state, check=False)

    def update_dir(self):
        return os.path.join(self.state, "files", "update")

    def publish_update(self, version, folder):
        self.run("publish-update", "--state", self.state, "--key", self.key, version, folder)

    def sign(self, path, version, validity=None):
        from qvservices import signing
        key = signing.load_signing_key(self.key)
        signing.sign_file(key, self.update_dir(), path, version, validity=validity)

    def access_log(self):
        try:
            with open(os.path.join(self.state, "logs", "access.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""


class Box:
    def __init__(self, loader, folder, exe_src, plugins, public_key):
        self.loader = loader
        self.folder = folder
        self.exe = os.path.join(folder, "quorvanebox.exe")
        os.makedirs(os.path.join(folder, "plugins"), exist_ok=True)
        shutil.copy(exe_src, self.exe)
        for name in ("pelicore.dll", "arcx.dll", "7z.dll"):
            shutil.copy(os.path.join(plugins, name), os.path.join(folder, "plugins", name))
        with zipfile.ZipFile(os.path.join(folder, "quorvanebox.data"), "w") as z:
            z.writestr("update_key.pub", public_key)
        self.procs = []

    def start(self, *args, exe=None):
        p = subprocess.Popen([self.loader, exe or self.exe, *args], cwd=self.folder,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             env=dict(os.environ, WINEDEBUG="-all"))
        self.procs.append(p)
        return p

    def request(self, window, script, seconds=20):
        """Runs script in the named window of the running box; its value as
        text, or None when the box does not answer."""
        resp = os.path.join(self.folder, "e2e_response.txt")
        if os.path.exists(resp):
            os.remove(resp)
        tmp = os.path.join(self.folder, "e2e_request.tmp")
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(window + "\n" + script)
        os.replace(tmp, os.path.join(self.folder, "e2e_request.txt"))
        if not wait_for(lambda: os.path.exists(resp), seconds, 0.1):
            req = os.path.join(self.folder, "e2e_request.txt")
            if os.path.exists(req):
                os.remove(req)
            return None
        time.sleep(0.05)
        with open(resp, encoding="utf-8") as f:
            text = f.read()
        os.remove(resp)
        return text[1:] if text.startswith("=") else None

    def main(self, script, seconds=20):
        return self.request("main.html", script, seconds)

    def config(self):
        with open(os.path.join(self.folder, "config.json"), encoding="utf-8-sig") as f:
            return json.load(f)

    def write_config(self, cfg):
        with open(os.path.join(self.folder, "config.json"), "w", encoding="utf-8") as f:
            json.dump(cfg, f, ensure_ascii=False)

    def task(self, key):
        try:
            return self.config().get("download_mession", {}).get(key)
        except (OSError, ValueError):
            return None

    def box_log(self):
        try:
            with open(os.path.join(self.folder, "data", "box.log"), encoding="utf-8-sig") as f:
                return f.read()
        except OSError:
            return ""

    def running(self):
        return self.request("mainProcess.html", "1", 3) == "1"

    def stop(self):
        """Ends the box through its process page, as the tray menu's exit
        does, and waits until it is gone."""
        self.request("mainProcess.html", "PostMessage('mainProcess.html', 0x10, 0, 0); 1", 5)
        for p in self.procs:
            try:
                p.wait(30)
            except subprocess.TimeoutExpired:
                p.kill()
        self.procs = []
        wait_for(lambda: not self.running(), 30)

    def kill(self):
        """Ends whatever box runs from this folder (also one that a restart
        started), message boxes and all."""
        self.request("mainProcess.html", "ExitProcess(0)", 3)
        for p in self.procs:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.procs = []
        wait_for(lambda: not self.running(), 20)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def release_folder(root, exe, plugins):
    os.makedirs(os.path.join(root, "plugins"), exist_ok=True)
    shutil.copy(exe, os.path.join(root, "quorvanebox.exe"))
    for name in ("pelicore.dll", "arcx.dll", "7z.dll"):
        shutil.copy(os.path.join(plugins, name), os.path.join(root, "plugins", name))
    return root


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


# ---- 1. self-update ---------------------------------------------------------

def test_self_update(box, svc, args, base_cfg):
    upd = svc.update_dir()
    script = os.path.join(upd, "selfupdate.js")
    v1 = read(box.exe)

    def unchanged(what):
        check(read(box.exe) == v1, what + ": the executable is unchanged")
        check(not os.path.exists(box.exe[:-4] + ".dll"), what + ": no .dll left")
        check(str(box.config().get("ver", 0)) == "0", what + ": ver stays 0")

    # A tampered script: the only source fails, nothing is installed.
    good = read(script)
    with open(script, "ab") as f:
        f.write(b"\n// changed after signing\n")
    box.write_config(dict(base_cfg, update_urls=[svc.info["update_scripts"][0]]))
    box.start()
    check(wait_for(lambda: "服务器连接失败" in box.box_log(), 90),
          "tampered script: the connection failure is shown")
    check("selfupdate.js refused" in box.box_log() or "source 1 refused" in box.box_log(),
          "tampered script: the refusal is logged")
    box.kill()
    unchanged("tampered script")
    with open(script, "wb") as f:
        f.write(good)

    # A tampered package: the download fails, nothing is installed.
    pkg_dir = os.path.join(upd, "v", "2")
    manifest = json.loads(read(os.path.join(pkg_dir, "FileInfo.json")))
    exe_entry = [e for e in manifest.values() if e["fp"] == "quorvanebox.exe"][0]
    pkg = os.path.join(pkg_dir, "%s.%s" % (exe_entry["crc32"], exe_entry["type"]))
    good_pkg = read(pkg)
    os.remove(pkg)  # a hard link shared with other releases: write a copy
    with open(pkg, "wb") as f:
        f.write(good_pkg[:-1] + bytes([good_pkg[-1] ^ 1]))
    shutil.rmtree(os.path.join(box.folder, "data"), ignore_errors=True)
    box.start()
    check(wait_for(lambda: "自更新下载数据时失败" in box.box_log(), 120),
          "tampered package: the download failure is shown")
    box.kill()
    unchanged("tampered package")
    os.remove(pkg)
    with open(pkg, "wb") as f:
        f.write(good_pkg)
    shutil.rmtree(os.path.join(box.folder, "data"), ignore_errors=True)

    # Two sources, the first down: release 2 is installed and the box runs
    # the new executable after restarting itself.
    dead = "http://127.0.0.1:%d/update/selfupdate.js" % free_port()
    box.write_config(dict(base_cfg, update_urls=[dead, svc.info["update_scripts"][0]]))
    box.start()
    v2 = read(args.box_v2)
    ok = wait_for(lambda: read(box.exe) == v2 and box.request("main.html", "ReadUTF8File('e2e_version.txt')", 3) == "2", 240, 1)
    check(ok, "update: the new executable replaced the old one and runs")
    check(str(box.config().get("ver")) == "2", "update: ver is 2 in config.json")
    check("net_disconnect" not in box.box_log(), "update: a failed first source is not a failure")
    check(re.search(r"update: copy to .* done at try", box.box_log()), "update: the swap is logged")
    temp = os.path.join(box.folder, "data", "SelfUpdate_temp")
    check(not os.path.exists(os.path.join(temp, "2_d")) and not os.path.exists(os.path.join(temp, "2_i")),
          "update: the release's work folders are gone")
    table = json.loads(read(os.path.join(box.folder, "data", "BaseFileInfo.json")).decode("utf-8-sig"))
    check(table.get("quorvanebox.exe", {}).get("crc32") == exe_entry["crc32"],
                "update: the file table holds the new executable's CRC")
    wait_for(lambda: not os.path.exists(box.exe[:-4] + ".dll") or None, 5)
    # After the restart the catalogue tab shows the catalogue over the main
    # window (the X server's stacking order), not the text under it.
    def catalogue_on_top():
        out = subprocess.run(["xwininfo", "-root", "-children"], stdout=subprocess.PIPE, text=True).stdout
        names = re.findall(r'^\s+0x[0-9a-f]+ "([^"]*)"', out, re.M)  # top first
        cat, main_ = "main.html_sub_win_game_list", "8271游戏盒子"
        return cat in names and main_ in names and names.index(cat) < names.index(main_) and x_window(cat)
    check(wait_for(lambda: box.main("$('#self_update_panel').hasClass('on')", 3) == "false" and catalogue_on_top(), 30),
          "first start: the catalogue window is over the main window")
    check(box.main("$('#panel_games .offline').text()") == "正在打开游戏大厅……",
          "first start: no offline text while the catalogue answers")

    # Replays: release 2's script was accepted, so the box keeps 2 as the
    # newest release seen; an older release's script, validly signed, and a
    # script whose signed validity has ended are refused even by a box that
    # lost its installed version.
    check(str(box.config().get("ver_seen")) == "2", "update: the newest release seen is kept beside ver")
    box.kill()
    good, good_sig = read(script), read(script + ".sig")
    cfg = dict(box.config(), ver=0)
    now = int(time.time())
    old_release = good.replace(b'gys_update_version = "2"', b'gys_update_version = "1"').replace(b"/v/2", b"/v/1")
    for what, text, version, validity, reason in [
            ("replayed release-1 script", old_release, "1", (now, now + 86400),
             "version 1 is older than the newest release seen 2"),
            ("expired script", good, "2", (now - 40 * 86400, now - 10 * 86400),
             "the script's signed validity has ended")]:
        with open(script, "wb") as f:
            f.write(text)
        svc.sign("selfupdate.js", version, validity)
        box.write_config(cfg)
        box.start()
        check(wait_for(lambda: reason in box.box_log(), 90), what + ": refused, and the reason logged")
        box.kill()
        check(str(box.config().get("ver", 0)) == "0" and read(box.exe) == v2, what + ": nothing installed")
        check(str(box.config().get("ver_seen")) == "2", what + ": the newest release seen stays 2")
    with open(script, "wb") as f:
        f.write(good)
    with open(script + ".sig", "wb") as f:
        f.write(good_sig)
    box.write_config(dict(cfg, ver="2"))


# ---- 2. downloads, install, start game ----------------------------------------

def finished(box, key):
    t = box.task(key)
    return t and t.get("path_runexe")


def click_catalogue_link(box, gid):
    """Clicks the catalogue's download link of gid with the mouse messages a
    real click sends to the catalogue window."""
    cat = "main.html_sub_win_game_list"
    box.main("fn_close_dialog('#dlg_new'); fn_tab_select('tab_games'); 1")
    where = wait_for(lambda: box.request(cat, "var a = document.querySelector('a[href$=\"-id:%s\"]'); "
                                         "var r = a && a.getBoundingClientRect(); "
                                         "r ? Math.round(r.left + r.width / 2) + ',' + Math.round(r.top + r.height / 2) : ''"
                                         % gid, 5), 30)
    if not where:
        return False
    x, y = (int(v) for v in where.split(","))
    lp = (y << 16) | x
    name = json.dumps(cat)
    return box.main("PostMessage(%s, 0x200, 0, %d); PostMessage(%s, 0x201, 1, %d); "
                    "PostMessage(%s, 0x202, 0, %d); 1" % (name, lp, name, lp, name, lp)) == "1"


def test_downloads(box, svc):
    p = box.start("-", "-id:a1002")
    t0 = time.time()
    try:
        p.wait(30)
        check(True, "second instance exits at once (%.1f s)" % (time.time() - t0))
    except subprocess.TimeoutExpired:
        check(False, "second instance exits at once")
        p.kill()
    box.procs.remove(p)
    check(wait_for(lambda: box.task("gameid_a1002"), 30), "a1002: the task is created")
    t = wait_for(lambda: finished(box, "gameid_a1002"), 240)
    check(t, "a1002: downloaded and installed")
    task = box.task("gameid_a1002") or {}
    check(task.get("path_runexe", "").endswith("\\开始游戏.exe"), "a1002: the starter is 开始游戏.exe")
    path = task.get("path_download", "") + "\\game.torrent"
    state = box.main("BT_torrent_get_status(g_o_torrent_map[%s]).state" % json.dumps(path))
    check(state in ("4", "5"), "a1002: the finished torrent is seeding (state %s)" % state)
    log_ = svc.access_log()
    check("/torrents/" in log_, "a1002: the torrent came from the catalogue service")
    box.main("fn_task_action('gameid_a1002'); 1")
    hwnd = wait_for(lambda: int(box.main("FindWindow('QuorvaneDemoGame', '迷宫探险 2.1.0')") or 0), 30)
    check(hwnd, "a1002: start game opens the game's window")
    if hwnd:
        box.main("PostMessage(%d, 0x10, 0, 0)" % hwnd)

    # A click on a download link of the catalogue: the engine hands the
    # tarnlink URL to the shell, which starts the registered command (a
    # second box with the id inside the URL); a four-volume RAR set.
    check(click_catalogue_link(box, "c2001"), "c2001: the catalogue's link is clicked")
    check(wait_for(lambda: box.task("gameid_c2001"), 60), "c2001 (catalogue link): the task is created")
    check(wait_for(lambda: finished(box, "gameid_c2001"), 240), "c2001 (catalogue link): installed")
    task = box.task("gameid_c2001") or {}
    check(task.get("path_runexe", "").endswith("pixelracer.exe"), "c2001: the game's executable is found")

    # The id in the executable's file name.
    named = os.path.join(box.folder, "quorvanebox_a1001.exe")
    shutil.copy(box.exe, named)
    p = box.start(exe=named)
    try:
        p.wait(30)
    except subprocess.TimeoutExpired:
        p.kill()
    box.procs.remove(p)
    os.remove(named)
    check(wait_for(lambda: finished(box, "gameid_a1001"), 240), "a1001 (file name): installed")

    cmd = box.main("RegQueryString(0x80000001, 64, 'Software\\\\Classes\\\\tarnlink\\\\shell\\\\open\\\\command', '')")
    check(cmd == '"%s" - "%%1" -' % win(box.exe).lower(), "the URL protocol is registered: %s" % cmd)


# ---- 3. restart halfway -------------------------------------------------------

def test_restart(box, svc, root):
    game = os.path.join(root, "biggame")
    os.makedirs(game, exist_ok=True)
    with open(os.path.join(game, "data.bin"), "wb") as f:
        f.write(os.urandom(48 * 1024 * 1024))
    shutil.copy(os.path.join(box.folder, "plugins", "arcx.dll"), os.path.join(game, "big.exe"))
    svc.run("publish-game", "--state", svc.state, "--id", "a1003", "--name", "大型游戏", "--run", "big.exe", game)
    time.sleep(3)  # the seeder picks new torrents up every 2 s
    # A slow link: every new torrent is held to 4 MiB/s by the page's hook.
    box.main("var fn_orig_start = fn_start_torrent; fn_start_torrent = function (key) { fn_orig_start(key); "
             "var h = g_o_torrent_map[fn_torrent_path(key)]; if (h) BT_torrent_set_download_limit(h, 4194304); }; 1")
    box.main("gfn_main_html_autorun_download('a1003|'); 1")
    key = "gameid_a1003"

    def progress():
        # The transfer's progress, once it transfers (not while it checks).
        v = box.main("var h = g_o_torrent_map[fn_torrent_path('%s')]; var st = h && BT_torrent_get_status(h); "
                     "st && st.state >= 3 ? st.progress : -1" % key, 3)
        return float(v) if v not in (None, "undefined") else -1

    check(wait_for(lambda: 0.3 < progress() < 0.9, 120, 0.5), "a1003: the download is halfway")
    before = progress()
    box.stop()
    box.start()
    check(wait_for(lambda: box.running(), 60), "the box starts again")
    box.main("gfn_main_html_autorun_download('a1003|'); 1")  # no second task
    after = wait_for(lambda: progress() if progress() > 0 else None, 60, 0.5)
    check(after is not None and after >= before - 0.05,
          "a1003: resumed at %s after stopping at %.3f" % (after, before))
    cfg = box.config()
    check(list(cfg["download_mession"]).count(key) == 1, "a1003: one task")
    paths = box.main("Object.keys(g_o_torrent_map).filter(function (p) { return p.indexOf('%s') >= 0; }).length" % key)
    check(paths == "1", "a1003: added to the session once")
    check(wait_for(lambda: finished(box, key), 240), "a1003: finished after the restart")


# ---- 4. edge cases --------------------------------------------------------------

def test_edges(box, svc):
    fail = "游戏信息获取失败！或者游戏编号非法！请重新输入后再试！"
    msg = "$('#new_msg').text()"
    cases = [  # (id, expected dialog text)
        ("b5", fail),
        ("A12", fail),  # source 1, number 12: not in the catalogue
        ("a1001", "此游戏正在下载，或者已经下载完毕！"),
    ]
    for gid, want in cases:
        box.main("fn_open_dialog('#dlg_new'); $('#new_id').val('%s'); fn_CreateNewMession('%s'); 1" % (gid, gid))
        got = wait_for(lambda: (lambda t: t if t not in ("正在获取游戏信息……", "") else None)(box.main(msg)), 20)
        check(got == want, "id %s: %s" % (gid, got))
    check("gameinfo.php?from=1&downid=12" in svc.access_log(), "A12 asks for source 1 number 12")
    check(box.main("$('#dlg_new').hasClass('on')") == "true", "a duplicate id keeps the dialog open with its text")
    check(box.main("$('#tab_done').hasClass('on') && $('#row_gameid_a1001').hasClass('found')") == "true",
          "a duplicate id shows the task it already is")
    box.main("fn_close_dialog('#dlg_new'); 1")

    # A download folder without archives.
    box.main("g_o_config.download_mession.gameid_a9 = {name: 'x', img: '', size: '', dlurl: 'x.torrent', "
             "apprunname: '*.exe'}; WriteUTF8File(fn_download_folder('gameid_a9') + '\\\\note.txt', 'x'); "
             "fn_show_row('gameid_a9', true); fn_un7z_game('gameid_a9'); 1")
    row = wait_for(lambda: (lambda t: t if t and "手工" in t else None)(
        box.main("$('#row_gameid_a9 .state').text()")), 20)
    check(row == "尚未支持的安装格式，请手工安装！", "no .rar: %s" % row)
    t = box.main("JSON.stringify(g_o_config.download_mession.gameid_a9)")
    t = json.loads(t) if t else {}
    check(t.get("path_runexe") == t.get("path_rundir") and t.get("path_runexe", "").endswith("gameid_a9"),
          "no .rar: the download folder is what opens")
    box.main("fn_remove_task('gameid_a9'); fn_save_config(); 1")

    # A release with no files: complete at once, installed at once.
    upd = svc.update_dir()
    os.makedirs(os.path.join(upd, "v", "9"), exist_ok=True)
    with open(os.path.join(upd, "v", "9", "FileInfo.json"), "w") as f:
        f.write("{}")
    svc.sign("v/9/FileInfo.json", "9")
    root = svc.info["update_scripts"][0].rsplit("/", 1)[0]
    box.main("var e2e_ev = []; gfn_self_update_start('9', %s, function (e, a) { e2e_ev.push(e); "
             "if (e === 'download_complet') a.install_fn(a.ver, a.url, a.fn_callback); }); 1"
             % json.dumps(root + "/v/9"))
    ev = wait_for(lambda: (lambda t: t if t and "install_complet" in t else None)(box.main("e2e_ev.join()")), 30)
    check(ev == "download_begin,download_process,download_complet,install_process,install_complet",
          "zero-entry manifest: %s" % ev)

    # The tray menu opens at the cursor, kept inside the monitor that holds
    # it (edges inclusive), upwards at the bottom edge.
    box.main("wkeCreateWindow('SNI_menu.html', 0, 0, '', 'SNI_menu.html'); 1")
    monitors = "{0: {left: -1280, top: 0, right: 0, bottom: 1024}, 1: {left: 0, top: 0, right: 1280, bottom: 800}}"
    menu_cases = [  # cursor, menu's top left
        ((10, 10), (10, 10)),
        ((1279, 799), (1182, 731)),
        ((1182, 100), (1182, 100 - 0)),
        ((1181, 731), (1181, 731)),
        ((-5, 1000), (-98, 932)),
        ((0, 10), (-98, 10)),  # on the shared edge: the first monitor holds it
        ((5000, 5), (5000, 5)),  # on no monitor
    ]
    for (cx, cy), (mx, my) in menu_cases:
        got = wait_for(lambda: box.request("SNI_menu.html", "var p = fn_menu_position({x: %d, y: %d}, %s); "
                                           "p.x + ',' + p.y" % (cx, cy, monitors), 5), 10)
        check(got == "%d,%d" % (mx, my), "tray menu at cursor %d,%d: %s" % (cx, cy, got))
    # The menu holds the mouse while it is open: close it, or the next
    # click (anywhere) would only close it.
    box.main("PostMessage('SNI_menu.html', 0x10, 0, 0); 1")
    check(wait_for(lambda: box.request("SNI_menu.html", "1", 2) is None, 10), "tray menu: closed again")
    time.sleep(3)



# ---- 5. the tray menu, the close button and the question, with real input ----
#
# Everything here goes through the X server the box runs on (xdotool: the
# XTEST extension, like a real mouse and keyboard): the tray icon in Wine's
# tray window, the menu's items, the window's close button and the question
# box. Nothing is posted to a window.

def xdo(*args):
    return subprocess.run(["xdotool", *[str(a) for a in args]], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True).stdout


def x_window(name):
    """The top-level X window titled name when it is on screen:
    (left, top, width, height), else None."""
    out = subprocess.run(["xwininfo", "-name", name], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True).stdout
    if "IsViewable" not in out:
        return None
    v = {k: int(re.search(k + r":\s+(-?\d+)", out).group(1))
         for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")}
    return (v["Absolute upper-left X"], v["Absolute upper-left Y"], v["Width"], v["Height"])


def real_click(x, y, button=1, hold=0.1):
    """Moves the pointer to x, y and presses and releases button, holding it
    for hold seconds (a person's click takes about a tenth of a second)."""
    xdo("mousemove", x, y)
    time.sleep(0.2)
    xdo("mousedown", button)
    time.sleep(hold)
    xdo("mouseup", button)


def page_point(box, window, selector):
    """The screen point in the middle of the element selector of a window."""
    v = box.request(window, "var r = document.querySelector(%s).getBoundingClientRect(); var w = GetWindowRect(''); "
                    "Math.round(w.left + r.left + r.width / 2) + ',' + Math.round(w.top + r.top + r.height / 2)"
                    % json.dumps(selector), 5)
    return tuple(int(n) for n in v.split(",")) if v else None


def open_tray_menu(box):
    """A right click on the box's icon in Wine's tray window; the menu's
    window once it is on screen."""
    tray = wait_for(lambda: x_window("Wine System Tray"), 20)
    if not tray:
        log("no tray window on screen")
        return None
    real_click(tray[0] + 10, tray[1] + tray[3] // 2, button=3)
    return wait_for(lambda: x_window("SNI_menu.html"), 10)


def click_menu_item(box, item, hold=0.1):
    if not open_tray_menu(box):
        return False
    where = wait_for(lambda: page_point(box, "SNI_menu.html", "#" + item), 10)
    if not where:
        return False
    real_click(*where, hold=hold)
    return True


def answer_question(box, key):
    """Answers the question box from the keyboard: Return takes the default
    button (是), "n" the 否 button's mnemonic."""
    q = wait_for(lambda: x_window("问题"), 20)
    if not q:
        return False
    # Keys go to the window under the pointer (no window manager) or the
    # focused one (a window manager gives the new box the focus).
    xdo("mousemove", q[0] + 12, q[1] + 8)
    time.sleep(0.3)
    xdo("key", key)
    return wait_for(lambda: not x_window("问题"), 10) is not None


def test_tray(box, svc):
    def main_visible():
        v = box.request("mainProcess.html", "(GetWindowLong('main.html', -16) & 0x10000000) !== 0", 5)
        return {"true": True, "false": False}.get(v)

    def menu_gone():
        return wait_for(lambda: not x_window("SNI_menu.html"), 5) is not None

    check(wait_for(lambda: x_window("8271游戏盒子"), 30), "tray: the main window is on screen")
    # The close button (×) hides the window; the box goes on.
    close = page_point(box, "main.html", "#btn_close")
    check(close is not None, "tray: the close button is found")
    if close:
        real_click(*close)
    check(wait_for(lambda: main_visible() is False and not x_window("8271游戏盒子"), 10),
          "tray: a click on × hides the main window")
    check(box.running(), "tray: the box goes on without its window")

    # "显示主窗口" with a real click.
    check(click_menu_item(box, "item_show") and wait_for(main_visible, 10), "tray: 显示主窗口 (mouse) shows the main window")
    check(menu_gone(), "tray: the menu closes after its item")
    # The × the window was closed with is no longer highlighted: the
    # pointer left it when the window went.
    bg = box.main("getComputedStyle(document.getElementById('btn_close')).backgroundColor")
    check(bg and "224, 67, 75" not in bg, "tray: × has no hover highlight after the window is back (%s)" % bg)

    # A click on another window closes the menu.
    check(open_tray_menu(box) is not None, "tray: a right click on the icon opens the menu")
    main = x_window("8271游戏盒子")
    if main:
        real_click(main[0] + main[2] // 2, main[1] + 20)
    check(menu_gone(), "tray: a click on another window closes the menu")
    # So does a click on the desktop, which no window of the box covers:
    # the menu holds the mouse while it is open.
    check(open_tray_menu(box) is not None, "tray: the menu opens again")
    real_click(1230, 770)
    check(menu_gone(), "tray: a click on the desktop closes the menu")

    # The keyboard: Escape closes the menu; down and Enter take an item. On
    # an X server without a window manager the keys go to the window under
    # the pointer, so the pointer rests on the menu (the tray's tool tip
    # covers the point where the menu opens).
    def over_menu():
        m = x_window("SNI_menu.html")
        if m:
            xdo("mousemove", m[0] + m[2] - 6, m[1] + m[3] // 2 - 4)
            time.sleep(0.3)
        return m
    if open_tray_menu(box) and over_menu():
        xdo("key", "Escape")
    check(menu_gone(), "tray: Escape closes the menu")
    if close:
        real_click(*close)
    wait_for(lambda: main_visible() is False, 10)
    if open_tray_menu(box) and over_menu():
        xdo("key", "Down")
        time.sleep(0.2)
        xdo("key", "Return")
    check(wait_for(main_visible, 10), "tray: 显示主窗口 (keyboard: down, Enter) shows the main window")

    # The same under a window manager (openbox, as a desktop runs one): it
    # decides which window gets the focus, and the menu still closes on a
    # click elsewhere and takes its items from the mouse.
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(2)
        check(wm.poll() is None, "openbox: the window manager runs")
        for what, where in (("the desktop", lambda: (1230, 770)),
                            ("the main window", lambda: (lambda m: (m[0] + m[2] // 2, m[1] + 60))(x_window("8271游戏盒子")))):
            check(open_tray_menu(box) is not None, "openbox: the menu opens (%s)" % what)
            time.sleep(0.5)
            real_click(*where())
            check(menu_gone(), "openbox: a click on %s closes the menu" % what)
        if close:
            real_click(*(page_point(box, "main.html", "#btn_close") or close))
        wait_for(lambda: main_visible() is False, 10)
        check(click_menu_item(box, "item_show") and wait_for(main_visible, 10), "openbox: 显示主窗口 (mouse) shows the main window")
        check(menu_gone(), "openbox: the menu closes after its item")
    finally:
        wm.terminate()
        wm.wait(10)
        time.sleep(1)

    # "退出" with a slow click (the button held for most of a second) asks
    # whether to go on downloading: yes closes the window and the box goes on.
    check(click_menu_item(box, "item_exit", hold=0.8) and answer_question(box, "Return"),
          "tray exit: the question is asked and answered yes")
    check(wait_for(lambda: box.request("main.html", "1", 3) is None, 15), "tray exit, yes: the main window closes")
    check(wait_for(box.running, 10), "tray exit, yes: the box goes on")
    opened = box.box_log().count("main window opened")
    box.request("mainProcess.html", "WriteFileMapping(g_str_autorun_map, '0|'); 1")
    check(wait_for(lambda: box.main("1", 3) == "1", 30), "a pending id opens the main window again")
    # Every opening checks for a self-update: a release an earlier stage
    # published is installed now and the box restarts itself; go on with
    # the box that runs after that.
    wait_for(lambda: box.main("$('#self_update_panel').hasClass('on')", 3) == "false", 60)
    time.sleep(3)
    if "install_complet" in box.box_log().split("main window opened")[-1] or \
            box.box_log().count("main window opened") > opened + 1:
        wait_for(lambda: box.box_log().count("main window opened") > opened + 1 and
                 box.main("$('#self_update_panel').hasClass('on')", 3) == "false", 90)
        time.sleep(3)

    # An identical .dll beside the executable is deleted at close and nothing
    # is started; the close here is the tray menu's exit answered no.
    shutil.copy(box.exe, box.exe[:-4] + ".dll")
    check(click_menu_item(box, "item_exit") and answer_question(box, "n"), "tray exit: asked again, answered no")
    check(wait_for(lambda: not box.running(), 30), "tray exit, no: the box ends")
    box.stop()
    check(not os.path.exists(box.exe[:-4] + ".dll"), "identical .dll: deleted at close")
    time.sleep(3)
    check(not box.running(), "identical .dll: nothing was started")



# ---- 6. the keyboard --------------------------------------------------------------

def keys(box, *names, click=True):
    """Real key presses on the main window. The pointer rests on it (without
    a window manager the keys go to the window under the pointer), and with
    click a press on the status bar gives the window the focus first."""
    m = x_window("8271游戏盒子")
    if m and click:
        real_click(m[0] + 480, m[1] + 625)
    elif m:
        xdo("mousemove", m[0] + 480, m[1] + 625)
        time.sleep(0.3)
    for n in names:
        xdo("key", n)
        time.sleep(0.15)


def test_keys(box, svc):
    box.main("fn_close_dialog('#dlg_new'); fn_close_dialog('#dlg_set'); fn_tab_select('tab_down'); "
             "document.activeElement && document.activeElement.blur && document.activeElement.blur(); 1")
    # Tab walks the controls, each with a ring that shows where it is.
    seen = []
    keys(box)
    for _ in range(4):
        keys(box, "Tab", click=False)
        seen.append(box.main("var a = document.activeElement; (a && a.id || a.className || '') + '|' + "
                             "getComputedStyle(a).boxShadow"))
    check(all(v and not v.startswith("|") for v in seen) and len(set(seen)) == 4,
          "keys: Tab reaches a new control each time: %s" % [v.split("|")[0] for v in seen if v])
    check(all(v and "none" not in v.split("|")[1] and v.split("|")[1] != "" for v in seen),
          "keys: the focused control shows a ring")
    # The new-task dialog: opened by a real click, its field empty and
    # focused; typed id and Enter start the query; Escape closes it.
    box.main("$('#new_id').val('c2001'); 1")
    where = page_point(box, "main.html", "#btn_new")
    if where:
        real_click(*where)
    check(wait_for(lambda: box.main("$('#dlg_new').hasClass('on') && document.activeElement.id === 'new_id' && "
                                    "$('#new_id').val() === ''") == "true", 10),
          "keys: the new-task dialog opens with its field empty and focused")
    keys(box, "a", "1", "0", "0", "1", "Return", click=False)
    got = wait_for(lambda: (lambda t: t if t not in ("正在获取游戏信息……", "", None) else None)(box.main("$('#new_msg').text()")), 20)
    check(got == "此游戏正在下载，或者已经下载完毕！", "keys: typed id and Enter: %s" % got)
    keys(box, "Escape", click=False)
    check(wait_for(lambda: box.main("$('#dlg_new').hasClass('on')") == "false", 5), "keys: Escape closes the dialog")
    # The settings: Enter is OK, Escape cancels.
    box.main("fn_open_settings(); 1")
    check(box.main("document.activeElement.id") == "set_download_dir", "keys: the settings open on the download folder")
    keys(box, "Escape", click=False)
    check(wait_for(lambda: box.main("$('#dlg_set').hasClass('on')") == "false", 5), "keys: Escape closes the settings")


# ---- 7. a bad day: folders changed, services gone and back, wrong input --------

def settings_answer(box, down, games):
    """Fills the settings dialog and presses Enter; the dialog's message."""
    box.main("fn_open_settings(); $('#set_download_dir').val(%s); $('#set_games_dir').val(%s); 1"
             % (json.dumps(down), json.dumps(games)))
    keys(box, "Return")
    time.sleep(0.5)
    return box.main("($('#dlg_set').hasClass('on') ? 'open|' : 'closed|') + $('#set_msg').text()")


def status_of(box, key):
    v = box.main("var h = g_o_torrent_map[fn_torrent_path('%s')]; var st = h && BT_torrent_get_status(h); "
                 "JSON.stringify({st: st ? st.state : -1, p: st ? st.progress : -1, "
                 "text: $('#row_%s .state').text(), eta: $('#row_%s .eta').text(), speed: $('#row_%s .speed').text(), "
                 "scroll: $('#panel_down')[0].scrollWidth > $('#panel_down')[0].clientWidth})" % (key, key, key, key), 5)
    try:
        return json.loads(v)
    except (TypeError, ValueError):
        return {}


def test_badday(box, svc, root):
    cfg0 = box.config()
    # Folders that cannot work are refused with a reason; nothing is saved.
    cases = [  # download folder, what the message says
        ("Q:\\不存在\\下载\\", "磁盘 Q: 不存在"),
        ("Z:\\proc\\quorvane\\下载\\", "无法写入"),
        ("download", "完整的目录"),
        ("C:\\a|b\\", "不能含有"),
    ]
    for down, want in cases:
        got = settings_answer(box, down, cfg0["games_dir"]) or ""
        check(got.startswith("open|") and "下载目录不可用" in got and want in got, "settings %s: %s" % (down, got))
    keys(box, "Escape", click=False)
    check(box.config().get("download_dir") == cfg0["download_dir"], "settings: a refused folder is not saved")

    # The folders change: the tasks keep theirs.
    key = "gameid_a1002"
    before = box.task(key) or {}
    old_down, old_game = before.get("path_download", ""), before.get("path_game", "")
    dl2, games2 = win(os.path.join(root, "dl2")) + "\\", win(os.path.join(root, "games2")) + "\\"
    got = settings_answer(box, dl2, games2)
    check(got == "closed|", "settings: good folders are taken (%s)" % got)
    check(box.config().get("download_dir") == dl2, "settings: the new download folder is saved")
    check(box.main("fn_torrent_path('%s')" % key) == old_down + "\\game.torrent", "folders changed: a1002 keeps its torrent")
    check(box.main("fn_install_folder('%s')" % key) == old_game, "folders changed: a1002 keeps its install folder")

    def unix(p):
        return p[2:].replace("\\", "/") if p.lower().startswith("z:") else p
    check(os.path.isdir(unix(old_down)) and os.path.isdir(unix(old_game)), "a1002: both folders exist")
    box.main("fn_delete_task('%s'); 1" % key)
    q = wait_for(lambda: x_window("询问"), 20)
    if q:
        xdo("mousemove", q[0] + 12, q[1] + 8)
        time.sleep(0.3)
        xdo("key", "y")
    check(wait_for(lambda: not os.path.exists(unix(old_down)) and not os.path.exists(unix(old_game)), 20),
          "folders changed: deleting a1002 removes its own download and install folders")
    # Downloaded again: into the new folders, installed for real.
    box.main("gfn_main_html_autorun_download('a1002|'); 1")
    check(wait_for(lambda: finished(box, key), 240), "a1002 again: downloaded and installed")
    task = box.task(key) or {}
    check(task.get("path_download", "").lower().startswith(dl2.lower()) and
          task.get("path_runexe", "").endswith("\\开始游戏.exe"),
          "a1002 again: in the new folders, the starter found (%s)" % task.get("path_runexe"))

    # Start game twice: one copy.
    n0 = box.box_log().count("start game:")
    box.main("fn_close_dialog('#dlg_new'); fn_task_action('%s'); 1" % key)
    hwnd = wait_for(lambda: int(box.main("FindWindow('QuorvaneDemoGame', '迷宫探险 2.1.0')") or 0), 30)
    check(hwnd, "start game: the game's window")
    box.main("fn_task_action('%s'); 1" % key)
    time.sleep(2)
    check(box.box_log().count("start game:") == n0 + 1, "start game twice: started once")
    check(box.main("$('#row_%s .state').text()" % key) == "游戏正在运行中", "start game twice: the row says it runs")
    if hwnd:
        box.main("PostMessage(%d, 0x10, 0, 0); 1" % hwnd)
    check(wait_for(lambda: box.main("$('#row_%s .state').text()" % key) == "安装完毕，可以运行游戏了", 20),
          "the game ended: the row is ready again")

    # A big game, held to 1 MiB/s, for the rest.
    game = os.path.join(root, "biggame2")
    os.makedirs(game, exist_ok=True)
    with open(os.path.join(game, "data.bin"), "wb") as f:
        f.write(os.urandom(40 * 1024 * 1024))
    shutil.copy(os.path.join(box.folder, "plugins", "arcx.dll"), os.path.join(game, "big.exe"))
    svc.run("publish-game", "--state", svc.state, "--id", "a1004", "--name", "大型游戏二", "--run", "big.exe", game)
    time.sleep(3)
    box.main("var fn_orig_start2 = fn_start_torrent; fn_start_torrent = function (key, fresh) { fn_orig_start2(key, fresh); "
             "var h = g_o_torrent_map[fn_torrent_path(key)]; if (h) BT_torrent_set_download_limit(h, 1048576); }; 1")
    big = "gameid_a1004"
    box.main("gfn_main_html_autorun_download('a1004|'); 1")
    check(wait_for(lambda: status_of(box, big).get("p", -1) > 0.05, 120, 0.5), "a1004: downloading")

    # Paused: the row says so, no speed.
    box.main("fn_task_action('%s'); 1" % big)
    time.sleep(2.5)
    st = status_of(box, big)
    check(st.get("text", "").startswith("已暂停") and st.get("speed") == "", "paused: %s" % st)
    box.main("fn_task_action('%s'); 1" % big)

    # The services stop mid-download: the row says so, without a time left.
    svc.stop()
    st = wait_for(lambda: (lambda v: v if v.get("text", "").startswith("连接中断") else None)(status_of(box, big)), 40, 0.5)
    check(st and st.get("eta") == "" and st.get("speed") == "", "services down: %s" % st)
    check(st and not st.get("scroll"), "services down: no horizontal scroll bar")
    # No service: a valid id is not called invalid; a wrong one still is.
    fail = "游戏信息获取失败！或者游戏编号非法！请重新输入后再试！"
    for gid, want in (("b12", fail), ("a7777", "无法连接游戏服务器，请检查网络连接后再试！"), ("zzz", fail)):
        box.main("fn_open_dialog('#dlg_new'); $('#new_id').val('%s'); fn_CreateNewMession('%s'); 1" % (gid, gid))
        got = wait_for(lambda: (lambda t: t if t not in ("正在获取游戏信息……", "", None) else None)(box.main("$('#new_msg').text()")), 20)
        check(got == want, "services down, id %s: %s" % (gid, got))
    box.main("fn_close_dialog('#dlg_new'); fn_tab_select('tab_down'); 1")

    # A restart while they are down, with the torrent file gone: the fetch
    # fails, the task and its data stay, and it is retried.
    box.stop()
    down_dir = unix((box.task(big) or {}).get("path_download", ""))
    os.remove(os.path.join(down_dir, "game.torrent"))
    box.start()
    check(wait_for(box.running, 60), "restart with the services down: the box starts")
    box.main("fn_tab_select('tab_down'); 1")
    text = wait_for(lambda: (lambda t: t if t and "种子获取失败" in t else None)(box.main("$('#row_%s .state').text()" % big)), 60)
    check(text and "秒后重试" in text, "services down: the failed torrent fetch is retried (%s)" % text)
    check(box.task(big) is not None and os.path.isdir(down_dir) and
          any(not n.startswith("game.torrent") for n in os.listdir(down_dir)),
          "services down: the task and its data are kept")
    check("种子文件数据错误" not in box.box_log(), "services down: no 'torrent data error'")

    # The services come back: the catalogue where it was, the tracker and
    # the seeder on other ports. The fetch succeeds, the download recovers.
    port = int(svc.info["catalogue"].rsplit(":", 1)[1])
    svc.run("start", "--state", svc.state, "--port", str(port))
    with open(os.path.join(svc.state, "services.json")) as f:
        svc.info = json.load(f)
    check(wait_for(lambda: finished(box, big), 300), "services back elsewhere: a1004 finished")

    # Torrent data that is torrent data by its form but refused by the
    # kernel: the task ends, and the data goes only when the user says so.
    bad_dir = os.path.join(svc.state, "files", "torrents")
    with open(os.path.join(bad_dir, "bad.torrent"), "wb") as f:
        f.write(b"d4:infod4:name3:badee")
    bad = "gameid_a9999"
    data = os.path.join(root, "dl2", bad)
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "part.bin"), "wb") as f:
        f.write(b"x" * 1000)
    box.main("g_o_config.download_mession.%s = {name: '坏种子', img: '', size: '', dlurl: %s, apprunname: '*.exe', "
             "path_download: %s}; fn_StartAllDownload(); 1"
             % (bad, json.dumps(svc.info["catalogue"] + "/torrents/bad.torrent"), json.dumps(win(data))))
    q = wait_for(lambda: x_window("错误"), 60)
    check(q and "是否删除已经下载的数据" in box.box_log(), "invalid torrent: the user is asked")
    if q:
        xdo("mousemove", q[0] + 12, q[1] + 8)
        time.sleep(0.3)
        xdo("key", "n")
    check(wait_for(lambda: box.task(bad) is None, 10), "invalid torrent: the task ends")
    check(os.path.exists(os.path.join(data, "part.bin")), "invalid torrent, answered no: the data is kept")

    # Speed limits in the settings reach the torrents (a1004 seeds now).
    cfg = box.config()
    def limits(down, up):
        box.main("fn_open_settings(); $('#set_limit_down').val(%s); $('#set_limit_up').val(%s); 1"
                 % (json.dumps(down), json.dumps(up)))
        keys(box, "Return")
        time.sleep(0.5)
        return box.main("($('#dlg_set').hasClass('on') ? 'open|' : 'closed|') + $('#set_msg').text()")
    got = limits("-5", "0")
    check(got and got.startswith("open|") and "限速" in got, "speed limit -5 refused: %s" % got)
    keys(box, "Escape", click=False)
    check(limits("512", "64") == "closed|", "speed limits 512/64 taken")
    h = "g_o_torrent_map[fn_torrent_path('%s')]" % big
    got = box.main("BT_torrent_get_download_limit(%s) + ',' + BT_torrent_get_upload_limit(%s)" % (h, h))
    check(got == "524288,65536", "speed limits on the seeding torrent: %s" % got)
    check(box.config().get("limit_down_kb") == 512 and box.config().get("limit_up_kb") == 64, "speed limits saved")
    limits("0", "0")
    got = box.main("BT_torrent_get_upload_limit(%s)" % h)
    check(got == "204800", "no upload limit: seeding at 200 KB/s (%s)" % got)


# ---- 8. the download queue ----------------------------------------------------

def publish_big(svc, root, gid, name, mib):
    game = os.path.join(root, "game_" + gid)
    os.makedirs(game, exist_ok=True)
    with open(os.path.join(game, "data.bin"), "wb") as f:
        f.write(os.urandom(mib * 1024 * 1024))
    shutil.copy(os.path.join(HERE, "floor.html"), os.path.join(game, "readme.txt"))
    with open(os.path.join(game, "run.exe"), "wb") as f:
        f.write(b"MZ" + b"\0" * 1022)
    svc.run("publish-game", "--state", svc.state, "--id", gid, "--name", name, "--run", "run.exe", game)


def row_state(box, key):
    v = box.main("JSON.stringify({text: $('#row_%s .state').text(), act: $('#row_%s .act').text(), "
                 "at: $('#list_down li').index($('#row_%s'))})" % (key, key, key), 5)
    try:
        return json.loads(v)
    except (TypeError, ValueError):
        return {}


def card_label(box, gid):
    """The text of the download button on gid's card in the catalogue."""
    return box.request("main.html_sub_win_game_list",
                       "var a = document.querySelector('a.get[href$=\"-id:%s\"]'); a ? a.textContent : ''" % gid, 5)


def test_queue(box, svc, root):
    """One download at a time (the setting), the second waiting; ▲ with the
    mouse moves it first, the other waits; a restart keeps the order;
    "立即下载" and a limit of 2 run both; they finish one after the other."""
    one, two = "gameid_a1011", "gameid_a1012"
    publish_big(svc, root, "a1011", "排队游戏一", 6)
    publish_big(svc, root, "a1012", "排队游戏二", 6)
    time.sleep(3)
    box.main("fn_close_dialog('#dlg_new'); fn_close_dialog('#dlg_set'); 1")
    # The limit from the settings dialog: a wrong number is refused.
    box.main("fn_open_settings(); $('#set_max_down').val('0'); 1")
    keys(box, "Return")
    time.sleep(0.5)
    got = box.main("($('#dlg_set').hasClass('on') ? 'open|' : 'closed|') + $('#set_msg').text()")
    check(got and got.startswith("open|") and "1 到 9" in got, "queue: 0 at once refused: %s" % got)
    box.main("$('#set_max_down').val('1'); $('#set_limit_down').val('150'); 1")
    keys(box, "Return", click=False)
    check(wait_for(lambda: box.config().get("max_downloads") == 1, 5), "queue: one at a time saved")
    box.main("gfn_main_html_autorun_download('a1011|'); 1")
    check(wait_for(lambda: box.task(one), 20), "queue: a1011 added")
    msg = box.main("$('#new_msg').text()") or ""
    check(re.match(r"成功获取游戏信息！需要空间 6\.0 MB，Z: 盘可用 [\d.]+ (GB|MB)$", msg),
          "space: the dialog shows what the game needs and what is free: %s" % msg)
    box.main("gfn_main_html_autorun_download('a1012|'); 1")
    check(wait_for(lambda: box.task(two), 20), "queue: a1012 added")
    box.main("fn_close_dialog('#dlg_new'); fn_tab_select('tab_down'); 1")
    st = wait_for(lambda: (lambda v: v if v.get("text", "").startswith("等待下载") else None)(row_state(box, two)), 10)
    check(st and st.get("act") == "立即下载" and st.get("at") > row_state(box, one).get("at", 99),
          "queue: the second waits behind the first: %s" % st)
    check(wait_for(lambda: row_state(box, one).get("text", "").startswith("正在下载"), 60),
          "queue: the first downloads: %s" % row_state(box, one))
    # The catalogue's cards say what the box holds (its address carries it).
    check(wait_for(lambda: card_label(box, "a1011") == "下载中" and card_label(box, "a1012") == "下载中", 20),
          "catalogue: the downloading games' cards say 下载中 (%s)" % card_label(box, "a1011"))
    # ▲ on the waiting one, with the mouse.
    up = page_point(box, "main.html", "#row_%s .up" % two)
    if up:
        real_click(*up)
    check(wait_for(lambda: row_state(box, one).get("text", "").startswith("等待下载") and
                   row_state(box, two).get("at") == 0, 10),
          "queue: ▲ moves a1012 first, a1011 waits: %s / %s" % (row_state(box, two), row_state(box, one)))
    check(wait_for(lambda: row_state(box, two).get("text", "").startswith("正在"), 60),
          "queue: a1012 runs: %s" % row_state(box, two))
    orders = lambda: ((box.task(one) or {}).get("order"), (box.task(two) or {}).get("order"))
    o = orders()
    check(o[0] is not None and o[1] is not None and o[1] < o[0], "queue: the order is saved: %s" % (o,))
    # A restart keeps the queue.
    box.stop()
    box.start()
    check(wait_for(box.running, 60), "queue: the box starts again")
    box.main("fn_tab_select('tab_down'); 1")
    check(wait_for(lambda: row_state(box, one).get("text", "").startswith("等待下载") and
                   row_state(box, two).get("at") == 0, 30),
          "queue after a restart: a1012 first, a1011 waits: %s" % row_state(box, one))
    # "立即下载" with the mouse: a1011 runs, a1012 waits.
    now = page_point(box, "main.html", "#row_%s .act" % one)
    if now:
        real_click(*now)
    check(wait_for(lambda: row_state(box, two).get("text", "").startswith("等待下载") and
                   not row_state(box, one).get("text", "").startswith("等待下载"), 10),
          "queue: 立即下载 starts a1011, a1012 waits: %s" % row_state(box, two))
    # Two at once, no speed limit: both run and finish.
    box.main("fn_open_settings(); $('#set_max_down').val('2'); $('#set_limit_down').val('0'); 1")
    keys(box, "Return")
    check(wait_for(lambda: not row_state(box, two).get("text", "").startswith("等待下载"), 10),
          "queue: with two at once the waiting one starts")
    check(wait_for(lambda: finished(box, one) and finished(box, two), 240), "queue: both finished")
    check(wait_for(lambda: card_label(box, "a1011") == "已安装" and card_label(box, "a1012") == "已安装", 20),
          "catalogue: the installed games' cards say 已安装 (%s)" % card_label(box, "a1011"))

    # A game bigger than the drive is refused before anything is added.
    listing = os.path.join(root, "huge.json")
    with open(listing, "w", encoding="utf-8") as f:
        json.dump([{"id": "a1013", "name": "巨型游戏", "size": 40 * 2 ** 40, "apprunname": "run.exe",
                    "torrent": "huge.torrent"}], f, ensure_ascii=False)
    svc.run("import", "--state", svc.state, listing)
    where = page_point(box, "main.html", "#btn_new")
    if where:
        real_click(*where)
    wait_for(lambda: box.main("document.activeElement.id") == "new_id", 10)
    keys(box, "a", "1", "0", "1", "3", "Return", click=False)
    got = wait_for(lambda: (lambda t: t if t not in ("正在获取游戏信息……", "", None) else None)(box.main("$('#new_msg').text()")), 20)
    check(got and got.startswith("磁盘空间不足！“巨型游戏”需要 81920.00 GB 空间") and "请在设置中更换目录" in got,
          "space: a game bigger than the drive is refused: %s" % got)
    check(box.task("gameid_a1013") is None, "space: the refused game is not added")
    keys(box, "Escape", click=False)


# ---- 9. a game kept: seeding, uninstall and install again, the window's place ----

def unix(p):
    return p[2:].replace("\\", "/") if p.lower().startswith("z:") else p


def test_manage(box, svc):
    key = "gameid_a1011"
    box.main("fn_close_dialog('#dlg_new'); fn_close_dialog('#dlg_set'); fn_tab_select('tab_done'); 1")
    seeding = lambda: box.main("$('#row_%s .seeding').text()" % key)
    check(wait_for(lambda: (seeding() or "").startswith("做种中"), 30), "seeding: the row says so (%s)" % seeding())
    where = page_point(box, "main.html", "#row_%s .seed" % key)
    if where:
        real_click(*where)
    check(wait_for(lambda: seeding() == "未做种" and (box.task(key) or {}).get("seed_off") is True, 10),
          "seeding: 停止做种 stops it (%s)" % seeding())
    check(box.main("$('#row_%s .seed').text()" % key) == "开始做种", "seeding: the button offers to start again")
    h = "g_o_torrent_map[fn_torrent_path('%s')]" % key
    check(box.main("String(BT_torrent_get_status(%s).num_peers)" % h) == "0", "seeding stopped: no peer connected")
    if where:
        real_click(*where)
    check(wait_for(lambda: (seeding() or "").startswith("做种中") and not (box.task(key) or {}).get("seed_off"), 20),
          "seeding: 开始做种 starts it again (%s)" % seeding())

    # Uninstall keeps the downloaded data; install again from it.
    task = box.task(key) or {}
    game, down = unix(task.get("path_game", "")), unix(task.get("path_download", ""))
    check(os.path.isdir(game) and os.path.isdir(down), "uninstall: both folders there first")
    where = page_point(box, "main.html", "#row_%s .uninstall" % key)
    if where:
        real_click(*where)
    q = wait_for(lambda: x_window("询问"), 20)
    if q:
        xdo("mousemove", q[0] + 12, q[1] + 8)
        time.sleep(0.3)
        xdo("key", "y")
    check(wait_for(lambda: not os.path.exists(game), 20), "uninstall: the installed files are gone")
    check(os.path.isdir(down) and any(n != "game.torrent" for n in os.listdir(down)),
          "uninstall: the downloaded data is kept")
    check(box.main("$('#row_%s .act').text() + '|' + $('#row_%s .state').text()" % (key, key)) ==
          "重新安装|已卸载（下载的数据保留，可重新安装）", "uninstall: the row offers to install again")
    check(wait_for(lambda: card_label(box, "a1011") == "下载", 20), "uninstall: the card no longer says 已安装")
    where = page_point(box, "main.html", "#row_%s .act" % key)
    if where:
        real_click(*where)
    check(wait_for(lambda: finished(box, key) and os.path.isdir(game), 60), "install again: from the kept data")
    check(wait_for(lambda: card_label(box, "a1011") == "已安装", 20), "install again: the card says 已安装")

    # Verify and repair: a byte of the downloaded archive flipped and a game
    # file removed; 校验 hashes the data, fetches the bad piece again and
    # installs the game again from it.
    task = box.task(key) or {}
    down, rundir = unix(task.get("path_download", "")), unix(task.get("path_rundir", ""))
    rars = sorted(n for n in os.listdir(down) if n.lower().endswith(".rar"))
    check(rars and os.path.isfile(os.path.join(rundir, "readme.txt")), "verify: the archive and the game's files are there")
    if rars:
        arc = os.path.join(down, rars[0])
        with open(arc, "r+b") as f:
            f.seek(os.path.getsize(arc) // 2)
            was = f.read(1)
            f.seek(-1, 1)
            f.write(bytes([was[0] ^ 0xFF]))
        os.remove(os.path.join(rundir, "readme.txt"))
        n0 = box.box_log().count(": data checked")
        where = page_point(box, "main.html", "#row_%s .verify" % key)
        if where:
            real_click(*where)
        check(wait_for(lambda: box.box_log().count(": data checked") > n0, 60),
              "verify: the downloaded data is checked")
        check(wait_for(lambda: os.path.isfile(os.path.join(rundir, "readme.txt")) and
                       box.main("$('#row_%s .state').text()" % key) == "安装完毕，可以运行游戏了", 60),
              "verify: the game is installed again, the removed file is back")
        with open(arc, "rb") as f:
            f.seek(os.path.getsize(arc) // 2)
            check(f.read(1) == was, "verify: the archive's byte is repaired")

    # The window's place: dragged by its caption, kept across a restart.
    m = x_window("8271游戏盒子")
    if m:
        xdo("mousemove", m[0] + 300, m[1] + 15)
        time.sleep(0.3)
        xdo("mousedown", 1)
        for i in range(1, 11):
            xdo("mousemove", m[0] + 300 - 10 * i, m[1] + 15 - 5 * i)
            time.sleep(0.05)
        xdo("mouseup", 1)
    moved = wait_for(lambda: (lambda n: n if n and m and n[:2] != m[:2] else None)(x_window("8271游戏盒子")), 10)
    check(moved, "window: dragged to %s from %s" % (moved, m))
    check(wait_for(lambda: box.config().get("window_left") is not None, 10), "window: its place is saved")
    box.stop()
    box.start()
    check(wait_for(box.running, 60), "window: the box starts again")
    again = wait_for(lambda: x_window("8271游戏盒子"), 30)
    check(again and moved and again[:2] == moved[:2], "window: the same place after a restart (%s)" % (again,))


def shoot(path, box=None):
    """The screen into path; cropped to the main window when box is given."""
    tmp = path + ".tmp.png"
    subprocess.run(["import", "-window", "root", tmp], check=True)
    # Window functions give page (CSS) pixels: the screen has device pixels.
    rect = box.main("var r = GetWindowRect(''), s = window.devicePixelRatio || 1; "
                    "[r.left, r.top, r.right, r.bottom].map(function (v) { return Math.round(v * s); }).join()"
                    ) if box else None
    try:
        left, top, right, bottom = (int(v) for v in rect.split(","))
        subprocess.run(["convert", tmp, "-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top),
                        "+repage", "-strip", tmp], check=True)
    except (AttributeError, ValueError):
        pass
    os.replace(tmp, path)


def painted(path):
    """True when the screen shows more than a flat background."""
    out = subprocess.run(["convert", path, "-format", "%k", "info:"], stdout=subprocess.PIPE, text=True)
    try:
        return int(out.stdout.strip() or 0) > 64
    except ValueError:
        return False


def screenshots(box, svc, out, only_main=None):
    """The README's pictures: catalogue, the self-update panel, a running
    download, a queued one, the settings dialog, the tray menu, a message
    box, the tray tip and an installed game's card. only_main: just the main
    window, into that file name (the display-scale pictures)."""
    os.makedirs(out, exist_ok=True)
    wait_for(lambda: box.main("$('#self_update_panel').hasClass('on')") == "false", 120)
    time.sleep(3)
    if only_main:
        path = os.path.join(out, only_main)
        shoot(path, box)
        log("device pixel ratio", box.main("String(window.devicePixelRatio)"), "window",
            box.main("var r = GetWindowRect(''); [r.right - r.left, r.bottom - r.top].join('x')"))
        if not painted(path):
            os.remove(path)
            log("SKIPPED: the engine paints only a background so far; no screenshot written")
        return True
    first = os.path.join(out, "catalogue.png")
    shoot(first, box)
    if not painted(first):
        os.remove(first)
        log("SKIPPED: the engine paints only a background so far; no screenshots written")
        return True
    # The self-update panel as a first start shows it, halfway through.
    box.main("fn_catalogue_visible(false); $('#self_update_panel').addClass('on'); "
             "$('#su_text').text('正在下载自更新数据，请耐心等待……'); $('#su_bar').css('width', '62%'); 1")
    time.sleep(2)
    shoot(os.path.join(out, "update.png"), box)
    box.main("$('#self_update_panel').removeClass('on'); fn_catalogue_visible(true); 1")
    box.main("var fn_orig_start = fn_start_torrent; fn_start_torrent = function (key) { fn_orig_start(key); "
             "var h = g_o_torrent_map[fn_torrent_path(key)]; if (h) BT_torrent_set_download_limit(h, 65536); }; 1")
    box.main("gfn_main_html_autorun_download('c2001|'); 1")
    wait_for(lambda: box.main("$('#row_gameid_c2001 .pct').text()") not in (None, "", "0.00%"), 60)
    time.sleep(4)
    box.main("fn_close_dialog('#dlg_new'); fn_tab_select('tab_down'); 1")
    time.sleep(2)
    shoot(os.path.join(out, "download.png"), box)
    # A queued download: one at a time, a1002 waits behind c2001.
    box.main("g_o_config.max_downloads = 1; fn_save_config(); gfn_main_html_autorun_download('a1002|'); 1")
    wait_for(lambda: (box.main("$('#row_gameid_a1002 .state').text()") or "").startswith("等待下载"), 30)
    box.main("fn_close_dialog('#dlg_new'); fn_tab_select('tab_down'); 1")
    time.sleep(2)
    shoot(os.path.join(out, "queue.png"), box)
    box.main("fn_open_settings(); $('#set_limit_down').val('2048'); $('#set_limit_up').val('256'); 1")
    time.sleep(2)
    shoot(os.path.join(out, "settings.png"), box)
    box.main("fn_settings_close(); wkeCreateWindow('SNI_menu.html', 0, 0, '', 'SNI_menu.html'); 1")
    time.sleep(2)
    shoot(os.path.join(out, "tray_menu.png"), box)
    box.main("PostMessage('SNI_menu.html', 0x10, 0, 0); 1")
    # A native message box (the system's dialog, the prefix's Chinese face
    # and button texts), closed by its own time-out.
    box.main("setTimeout(function () { MessageBoxTimeout('确认删除“像素赛车”已经下载好的数据吗？', '询问', 0x124, 0, 6000); }, 10); 1")
    time.sleep(2.5)
    shoot(os.path.join(out, "message_box.png"), box)
    time.sleep(5)
    # An installed game's card: a1002 goes first, installs, and its card in
    # the catalogue says so.
    box.main("fn_queue_now('gameid_a1002'); 1")
    wait_for(lambda: finished(box, "gameid_a1002"), 240)
    box.main("fn_tab_select('tab_games'); 1")
    wait_for(lambda: card_label(box, "a1002") == "已安装", 30)
    # The "安装完成" balloon goes first (an empty balloon text removes it).
    box.main("ShellNotifyIcon('', {NIM_contrl_code: 1, uFlags: 0x10, szInfo: '', szInfoTitle: ''}); 1")
    time.sleep(3)
    shoot(os.path.join(out, "installed_card.png"), box)
    # The tray icon's tip: the pointer rests on the icon in Wine's tray.
    tray = x_window("Wine System Tray")
    if tray:
        xdo("mousemove", tray[0] + 10, tray[1] + tray[3] // 2)
        time.sleep(2.5)
        tmp = os.path.join(out, "tray_tip.png.tmp.png")
        subprocess.run(["import", "-window", "root", tmp], check=True)
        subprocess.run(["convert", tmp, "-crop", "360x140+0+0", "+repage", "-strip", tmp], check=True)
        os.replace(tmp, os.path.join(out, "tray_tip.png"))
        xdo("mousemove", 640, 790)
    log("screenshots written to", out)
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--loader", required=True)
    ap.add_argument("--box", required=True)
    ap.add_argument("--box-v2", required=True)
    ap.add_argument("--plugins", required=True)
    ap.add_argument("--qvs", required=True)
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--stages", default="update,downloads,restart,edges,keys,queue,manage,badday,tray",
                    help="comma-separated stages to run (all by default)")
    ap.add_argument("--screenshots", metavar="DIR", help="take the README's screenshots instead of testing")
    ap.add_argument("--only-main", metavar="NAME", help="with --screenshots: only the main window, as NAME")
    args = ap.parse_args()
    root = tempfile.mkdtemp(prefix="qvapp.")
    svc = Services(args.qvs, root)
    box = None
    try:
        info = svc.start()
        box = Box(args.loader, os.path.join(root, "box"), args.box, args.plugins, info["update_public_key"])
        svc.publish_update("1", release_folder(os.path.join(root, "r1"), args.box, args.plugins))
        svc.publish_update("2", release_folder(os.path.join(root, "r2"), args.box_v2, args.plugins))
        base_cfg = {"ver": 0, "catalogue_host": info["catalogue"],
                    "download_dir": win(os.path.join(root, "dl")) + "\\",
                    "games_dir": win(os.path.join(root, "games")) + "\\"}
        if args.screenshots:
            box.write_config(dict(base_cfg, ver="2", update_urls=info["update_scripts"]))
            box.start()
            screenshots(box, svc, args.screenshots, args.only_main)
            return
        stages = args.stages.split(",")
        if "update" in stages:
            test_self_update(box, svc, args, base_cfg)
        else:
            box.write_config(dict(base_cfg, ver="2", update_urls=info["update_scripts"]))
        if not box.running():
            box.start()
            wait_for(box.running, 60)
        # The box is current now: no update panel stands in the way.
        check(wait_for(lambda: box.main("$('#self_update_panel').hasClass('on')") == "false", 60),
              "the current box hides the update panel")
        if "downloads" in stages:
            test_downloads(box, svc)
        if "restart" in stages:
            test_restart(box, svc, root)
        if "edges" in stages:
            test_edges(box, svc)
        if "keys" in stages:
            test_keys(box, svc)
        if "queue" in stages:
            test_queue(box, svc, root)
        if "manage" in stages:
            test_manage(box, svc)
        if "badday" in stages:
            test_badday(box, svc, root)
        if "tray" in stages:
            test_tray(box, svc)
    except Exception as e:  # a broken step is a failure, the rest is cleaned up
        import traceback
        traceback.print_exc()
        FAILURES.append("exception: %r" % e)
    finally:
        if box:
            box.kill()
            if FAILURES:
                log("box log:\n" + box.box_log()[-4000:])
        svc.stop()
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)
    if FAILURES:
        log("%d failed:" % len(FAILURES), *FAILURES)
        sys.exit(1)
    print("QV-TEST-PASSED")


if __name__ == "__main__":
    main()
