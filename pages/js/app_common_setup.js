// Game setup: unpacks the RAR archives of a finished download into the
// install folder and finds the game's executable.
//   fn_callback(value, total, event):
//   "no_rar" (1, 1), "setup_ing" (fraction, 1), "setup_error" (text, 1),
//   "setup_shortcut" (1, 1), "setup_end" (executable, or folder + "\", 1).
function fn_app_setup(path_ori, path_obj, path_run, fn_callback) {
    path_obj = String(path_obj).replace(/\\+$/, "");
    GetFileList(path_ori, "*.rar", function (list) {
        var archives = [];
        for (var i = 0; i < list.count; i++) {
            var fp = list[i].fp;
            // Only the first volume of a "name.partN.rar" set: the plugin
            // finds the others.
            var part = /\.part(\d+)\.rar$/i.exec(fp);
            if (part && parseInt(part[1], 10) > 1)
                continue;
            if ((list[i].fa & 0x10) === 0)
                archives.push(fp);
        }
        if (archives.length === 0) {
            fn_callback(1, 1, "no_rar");
            return;
        }
        var next = function (index) {
            if (index >= archives.length) {
                fn_callback(1, 1, "setup_shortcut");
                GetFileList(path_obj, String(path_run), function (found) {
                    for (var k = 0; k < found.count; k++)
                        if ((found[k].fa & 0x10) === 0) {
                            fn_callback(found[k].fp, 1, "setup_end");
                            return;
                        }
                    fn_callback(path_obj + "\\", 1, "setup_end");
                });
                return;
            }
            var over = false;
            un7z(archives[index], "", "", path_obj + "\\", function (f, r, c, t) {
                if (over)
                    return;
                if (r === -4) {
                    over = true;
                    next(index + 1);
                } else if (r < 0) {
                    // A damaged or unreadable archive ends the setup with the
                    // plugin's text instead of waiting for ever.
                    over = true;
                    fn_callback(String(f || archives[index]), 1, "setup_error");
                } else {
                    fn_callback((index + (t > 0 ? c / t : 0)) / archives.length, 1, "setup_ing");
                }
            }, 500);
        };
        next(0);
    });
}
