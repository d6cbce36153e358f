// Tabs of the main window: the catalogue tab shows the catalogue window
// over the page, the other two hide it; the finished tab clears its marker.
function fn_tab_select(id) {
    $("#tab_bar .tab").removeClass("on");
    $("#" + id).addClass("on");
    $(".panel").removeClass("on");
    $("#" + $("#" + id).attr("data-panel")).addClass("on");
    var sub = g_str_hwnd_cur + "_sub_win_game_list";
    if (id === "tab_games") {
        if (!$(".dialog.on").length && !$("#self_update_panel").hasClass("on")) {
            var r = GetWindowRect("");
            SetWindowPos(sub, 0, 0x40 | 0x10, r.left + 10, r.top + 100, 930, 540);
            SetForegroundWindow(sub);
        }
    } else {
        SetWindowPos(sub, 0, 0x93, 0, 0, 0, 0);  // hidden without taking the activation (0x10)
    }
    if (id === "tab_done")
        $("#done_marker").removeClass("on");
}

$(function () {
    $("#tab_bar .tab").on("click", function () { fn_tab_select(this.id); });
});
