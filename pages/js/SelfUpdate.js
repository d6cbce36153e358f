// Self-update: keeps the box's own files current from the update service,
// file by file by CRC-32. Every file fetched from the service (the service
// script, the manifest, each package) is used only after its detached
// signature ("<file>.sig") has been checked against the public key shipped
// in the pack ("update_key.pub"), for the path it was requested under, and
// only when it is not older than the installed version; the script also
// only within its signed validity and when it is not older than the newest
// release seen.
var g_str_update_root = "";

function fn_su_dir() {
    var path = GetProcessPath();
    return path.substring(0, path.lastIndexOf("\\"));
}

function fn_su_temp() { return fn_su_dir() + "\\data\\SelfUpdate_temp"; }

function fn_su_public_key() { return String(ReadUTF8File("update_key.pub")).replace(/\s+/g, ""); }

// The path a file was requested under, below the update root.
function fn_su_request_path(url) {
    url = String(url).split("?")[0];
    if (g_str_update_root !== "" && url.indexOf(g_str_update_root) === 0)
        return url.substring(g_str_update_root.length);
    var at = url.indexOf("/update/");
    if (at >= 0)
        return url.substring(at + 8);
    return url.replace(/^[a-z]+:\/\/[^\/]*\//i, "");
}

// Checks a fetched file against its fetched signature. Returns "" when the
// file may be used, else the reason.
function fn_su_verify(file, sig, url) {
    if (typeof UpdateVerifyFile !== "function")
        return "no verifier";
    var r = UpdateVerifyFile(file, sig, fn_su_request_path(url), String(typeof gys_box_ver === "undefined" ? 0 : gys_box_ver),
                             fn_su_public_key());
    if (r && r.ok)
        return "";
    return r && r.error ? String(r.error) : "verification failed";
}

// The service script's check: besides the above, its signed validity must
// not have ended and its release must not be older than the newest one a
// script was accepted for (kept in the configuration as "ver_seen", beside
// "ver"), so an old script cannot be replayed to hold the box back.
function fn_su_verify_script(file, sig, url) {
    if (typeof UpdateVerifyScript !== "function")
        return "no verifier";
    var config = typeof g_o_config === "object" && g_o_config ? g_o_config : {};
    var seen = config.ver_seen === undefined ? "0" : String(config.ver_seen);
    var r = UpdateVerifyScript(file, sig, fn_su_request_path(url),
                               String(typeof gys_box_ver === "undefined" ? 0 : gys_box_ver), seen,
                               fn_su_public_key());
    if (!r || !r.ok)
        return r && r.error ? String(r.error) : "verification failed";
    if (String(r.version) !== "0" && String(r.version) !== seen) {
        config.ver_seen = String(r.version);
        if (typeof fn_save_config === "function")
            fn_save_config();
    }
    return "";
}

function fn_su_forget(path) {
    DeleteFile(path);
    DeleteFile(path + ".json");
}

// A watched download: restarted whenever the received count stood still for
// 3 seconds; on_done(c, t) once, when the count reaches the total.
function fn_su_watched(url, path, on_progress, on_done) {
    var last = -1, got = 0, finished = false;
    var timer = setInterval(function () {
        if (finished)
            return;
        if (got === last)
            curl_http_download(url, path, report, 500);
        last = got;
    }, 3000);
    function report(c, t) {
        if (finished)
            return;
        got = c;
        if (on_progress && t > 0)
            on_progress(c, t);
        if (c === t) {
            finished = true;
            clearInterval(timer);
            on_done(c, t);
        }
    }
    curl_http_download(url, path, report, 500);
}

// Fetches a file and its signature, then checks it. done(ok, total).
function fn_su_fetch_signed(url, path, on_progress, done) {
    var sig = path + ".sig";
    fn_su_forget(sig);
    fn_su_watched(encodeURI(url), path, on_progress, function (c, t) {
        if (t === 0) {
            fn_su_forget(path);
            done(false, 0);
            return;
        }
        fn_su_watched(encodeURI(url + ".sig"), sig, null, function (sc, st) {
            var why = st === 0 ? "no signature" : fn_su_verify(path, sig, url);
            if (why !== "") {
                if (typeof fn_log === "function")
                    fn_log("self-update: " + fn_su_request_path(url) + " refused: " + why);
                fn_su_forget(path);
                fn_su_forget(sig);
                done(false, -1);
                return;
            }
            done(true, t);
        });
    });
}

function gfn_self_update(o_ori, fn_callback) {
    var urls = [];
    for (var i = 1; o_ori && o_ori["url" + i] !== undefined; i++)
        urls.push(String(o_ori["url" + i]));
    var outstanding = urls.length, won = false;
    if (outstanding === 0) {
        fn_callback("net_disconnect");
        return;
    }
    var folder = fn_su_temp() + "\\script";
    for (var n = 0; n < urls.length; n++) {
        (function (n, url) {
            var path = folder + "\\source" + (n + 1) + ".js";
            var sig = path + ".sig";
            fn_su_forget(path);
            fn_su_forget(sig);
            var bust = "?" + Math.random();
            var ok = function (text) {
                if (won)
                    return;
                won = true;
                g_str_update_root = url.split("?")[0].replace(/[^\/]*$/, "");
                try { delete window.gyfn_self_update; } catch (e) { window.gyfn_self_update = undefined; }
                try {
                    (0, eval)(text);
                } catch (e) {
                    if (typeof fn_log === "function")
                        fn_log("self-update: the service script failed: " + e);
                }
                if (typeof window.gyfn_self_update === "function")
                    fn_callback("gyfn_self_update:return_value", window.gyfn_self_update(fn_callback));
                else
                    fn_callback("no_gyfn_self_update");
            };
            var failed = function () {
                if (--outstanding === 0 && !won)
                    fn_callback("net_disconnect");
            };
            curl_http_download(encodeURI(url) + bust, path, function (c, t) {
                if (c !== t)
                    return;
                if (t === 0 || won) {
                    fn_su_forget(path);
                    failed();
                    return;
                }
                curl_http_download(encodeURI(url + ".sig") + bust, sig, function (sc, st) {
                    if (sc !== st)
                        return;
                    var why = st === 0 ? "no signature" : fn_su_verify_script(path, sig, url);
                    var text = why === "" ? ReadUTF8File(path) : "";
                    fn_su_forget(path);
                    fn_su_forget(sig);
                    if (why !== "") {
                        if (typeof fn_log === "function")
                            fn_log("self-update: source " + (n + 1) + " refused: " + why);
                        failed();
                        return;
                    }
                    ok(text);
                }, 100);
            }, 100);
        })(n, urls[n]);
    }
}

function fn_su_read_json(path) {
    var text = ReadUTF8File(path);
    if (text === "")
        return null;
    try {
        var o = JSON.parse(text);
        return o !== null && typeof o === "object" ? o : null;
    } catch (e) {
        return null;
    }
}

function fn_su_count(manifest) {
    var n = 0;
    for (var k in manifest)
        if (manifest.hasOwnProperty(k))
            n++;
    return n;
}

function gfn_self_update_start(ver, url, fn_callback) {
    ver = String(ver);
    url = String(url).replace(/\/+$/, "");
    var dir = fn_su_dir();
    var temp_d = fn_su_temp() + "\\" + ver + "_d";
    var temp_i = fn_su_temp() + "\\" + ver + "_i";
    var table_path = dir + "\\data\\BaseFileInfo.json";
    var table = fn_su_read_json(table_path) || {};
    var exe = GetProcessPath();
    var exe_name = exe.substring(exe.lastIndexOf("\\") + 1);

    function write_table() { WriteUTF8File(table_path, JSON.stringify(table, null, 1)); }
    function known_crc(fp) {
        if (!table[fp]) {
            var p = dir + "\\" + fp;
            table[fp] = { crc32: IsFileExists(p) ? GetFileCRC32(p) : 0 };
        }
        return Number(table[fp].crc32);
    }

    if (IsFileExists(temp_i + "\\yun_FBI.json")) {
        var manifest = fn_su_read_json(temp_i + "\\yun_FBI.json") || {};
        var total = fn_su_count(manifest), done = 0, exe_fp = "";
        var install = function (i) {
            if (i >= total) {
                fn_callback("install_process", 1);
                if (IsFileExists(temp_i + "\\" + exe_name) &&
                    !MoveFileEx(temp_i + "\\" + exe_name, exe.substring(0, exe.lastIndexOf(".")) + ".dll", 1 + 2)) {
                    // No ".dll" to swap in: the table keeps the running
                    // program's CRC, so the next start tries again.
                    if (exe_fp !== "")
                        table[exe_fp] = { crc32: GetFileCRC32(exe), size: GetFileSize(exe) };
                    if (typeof fn_log === "function")
                        fn_log("self-update: the new program could not be put beside the old one");
                }
                write_table();
                setTimeout(function () {
                    DeleteDirectory(fn_su_temp().toLowerCase());
                    fn_callback("install_complet", { ver: ver });
                }, 1000);
                return;
            }
            var e = manifest[String(i)];
            if (!e || typeof e.fp !== "string") {
                fn_callback("yun_FBI_error", i);
                return;
            }
            if (known_crc(e.fp) === Number(e.crc32)) {
                done++;
                fn_callback("install_process", done / total);
                install(i + 1);
                return;
            }
            var target = dir + "\\" + e.fp;
            var folder = target.substring(0, target.lastIndexOf("\\"));
            var unpacked = target;
            if (target.toLowerCase() === exe.toLowerCase()) {
                exe_fp = e.fp;
                folder = temp_i;
                unpacked = temp_i + "\\" + exe_name;
            }
            if (IsFileExists(target) && IsFileBeLock(target) && folder !== temp_i)
                fn_callback("install_process_file_be_locked", e.fp);
            var finished = false;
            unzip(temp_i + "\\" + e.crc32 + "." + e.type, "", folder + "\\", function (c, t) {
                if (finished)
                    return;
                if (t > 0)
                    fn_callback("install_process", (done + c / t) / total);
                if (c !== t)
                    return;
                finished = true;
                // The table records what is on disk: a file that could not
                // be replaced keeps its old CRC and is tried again next time.
                table[e.fp] = { crc32: IsFileExists(unpacked) ? GetFileCRC32(unpacked) : 0, size: Number(e.size) };
                write_table();
                done++;
                fn_callback("install_process", done / total);
                install(i + 1);
            });
        };
        install(0);
        return true;
    }

    fn_callback("download_begin");
    var fetched = [];
    fn_su_fetch_signed(url + "/FileInfo.json", temp_d + "\\yun_FBI.json", null, function (ok) {
        if (!ok) {
            fn_callback("download_failed", "FileInfo.json");
            return;
        }
        var manifest = fn_su_read_json(temp_d + "\\yun_FBI.json");
        if (manifest === null) {
            fn_callback("yun_FBI_error", -1);
            return;
        }
        var total = fn_su_count(manifest), done = 0;
        var fetch = function (i) {
            if (i >= total) {
                fn_callback("download_process", 1);
                WriteUTF8File(temp_i + "\\nullfile", "");
                for (var k = 0; k < fetched.length; k++)
                    MoveFileEx(temp_d + "\\" + fetched[k], temp_i + "\\" + fetched[k], 1 + 2);
                MoveFileEx(temp_d + "\\yun_FBI.json", temp_i + "\\yun_FBI.json", 1 + 2);
                fn_callback("download_complet",
                            { install_fn: gfn_self_update_start, ver: ver, url: url, fn_callback: fn_callback });
                return;
            }
            var e = manifest[String(i)];
            if (!e || typeof e.fp !== "string") {
                fn_callback("yun_FBI_error", i);
                return;
            }
            if (known_crc(e.fp) === Number(e.crc32)) {
                done++;
                fn_callback("download_process", done / total);
                fetch(i + 1);
                return;
            }
            var name = e.crc32 + "." + e.type;
            fn_su_fetch_signed(url + "/" + name, temp_d + "\\" + name, function (c, t) {
                fn_callback("download_process", (done + c / t) / total);
            }, function (ok) {
                if (!ok) {
                    fn_callback("download_failed", name);
                    return;
                }
                fetched.push(name);
                done++;
                fn_callback("download_process", done / total);
                fetch(i + 1);
            });
        };
        fetch(0);
    });
    return false;
}
