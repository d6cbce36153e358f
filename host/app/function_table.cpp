// The function table joins the lists the families export. A family adds its
// list here once; its handlers stay private to its own files.
#include "host/app/function_table.h"

#include <set>

#include "gamelink/game_client.h"
#include "gamelink/game_link.h"
#include "host/app/startup.h"
#include "pack/pack_functions.h"
#include "shared/environment.h"
#include "shared/file_mapping.h"
#include "shared/key_store.h"
#include "shared/script_callbacks.h"
#include "shared/sync_objects.h"
#include "system/file_list.h"
#include "system/files.h"
#include "system/processes.h"
#include "system/machine_info.h"
#include "system/registry.h"
#include "system/shell.h"
#include "system/version_resources.h"
#include "transfer/archive_plugin.h"
#include "transfer/bittorrent.h"
#include "transfer/http_download.h"
#include "transfer/p2p_updater.h"
#include "transfer/update_signature.h"
#include "transfer/zip_extract.h"
#include "windows/hit_test.h"
#include "windows/ie_window.h"
#include "windows/message_box.h"
#include "windows/tray_icon.h"
#include "windows/web_window.h"
#include "windows/window_functions.h"

// The first call builds the table and later calls return the same vector, so references into it
// stay valid until the process ends. Building on demand, not in a global, matters because the
// lists are defined in other source files, whose initialization order the language leaves open.
const std::vector<BoundFunction>& FunctionTable() {
    static const std::vector<BoundFunction> table = [] {
        const FunctionList families[] = {
            // Host core and resource packs
            CoreFunctions,
            PackFunctions,
            // Web windows
            WebWindowFunctions,
            RenderMappingFunctions,
            WindowFunctions,
            HitTestFunctions,
            TrayIconFunctions,
            MessageBoxFunctions,
            IeWindowFunctions,
            // Shared state and messaging
            ScriptCallbackFunctions,
            SyncObjectFunctions,
            EnvironmentFunctions,
            FileMappingFunctions,
            KeyStoreFunctions,
            // Transfers and archives
            HttpDownloadFunctions,
            ZipExtractFunctions,
            ArchivePluginFunctions,
            BitTorrentFunctions,
            P2PUpdaterFunctions,
            UpdateSignatureFunctions,
            // System services
            FileFunctions,
            FileListFunctions,
            ProcessFunctions,
            RegistryFunctions,
            ShellFunctions,
            VersionResourceFunctions,
            MachineInfoFunctions,
            // Game client and game process link
            GameClientFunctions,
            GameLinkFunctions,
        };
        std::vector<BoundFunction> all;
        // Appending whole lists keeps each family's entries together and in their own order, which
        // is also the order of binding.
        for (FunctionList family : families)
            all.insert(all.end(), family.begin(), family.end());
        return all;
    }();
    return table;
}

// Two sets keep each name to one mention: for A, B, A, A the second A fails to enter seen but
// enters reported, so it is listed; the third fails both. The && must stay in this order, or first
// occurrences would fill reported and nothing would be listed.
std::vector<std::string> DuplicateFunctionNames() {
    std::set<std::string> seen, reported;
    std::vector<std::string> duplicates;
    for (const BoundFunction& f : FunctionTable())
        if (!seen.insert(f.name).second && reported.insert(f.name).second)
            duplicates.push_back(f.name);
    return duplicates;
}

jsNativeFunction FindBoundFunction(const char* name) { return FindHandler(FunctionTable(), name); }

// The engine must be loaded first, since the binding goes through a pointer in Wke that
// UnloadEngine clears. The duplicate check covers the whole table before the first bind, so a
// refusal leaves no half-bound engine; RunHost then shuts down.
bool BindAllFunctions() {
    if (!DuplicateFunctionNames().empty())
        return false;
    for (const BoundFunction& f : FunctionTable())
        Wke.jsBindFunction(f.name, f.handler, f.argCount);
    return true;
}
