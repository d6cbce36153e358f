// The handlers of every family, declared for the function table. Each family
// adds one include here for its own header.
#pragma once
#include "host/startup.h"
#include "pack/resource_pack.h"
#include "windows/web_window.h"
#include "windows/window_functions.h"
#include "windows/hit_test.h"
#include "windows/tray_icon.h"
#include "shared/script_callbacks.h"
#include "transfer/bittorrent.h"
#include "transfer/http_download.h"
#include "transfer/zip_extract.h"
#include "transfer/archive_plugin.h"
