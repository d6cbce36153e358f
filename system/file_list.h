// GetFileList: lists a directory tree by a name pattern on a worker thread and
// hands the entries to the calling window with WM_HOST_FILELIST, whose window
// procedure turns them into the page's file-list object.
#pragma once
#include <windows.h>
#include <string>

#include "host/bridge.h"

// One entry of a listing: full path (searched directory + "\" + name), the
// find record of the entry, and the next entry. A list belongs to whoever
// holds its first entry; FileListToScript and FreeFileList free it.
struct FileListEntry {
    std::wstring path;
    WIN32_FIND_DATAW find;
    FileListEntry* next;
};

// Lists root (every "/" read as "\") by pattern: the matches in root first,
// then those of each subdirectory in breadth-first order. Each directory is
// searched once, however many links (junctions, symbolic links) lead to it,
// so a tree with a link loop still ends. Null when nothing matched.
FileListEntry* ListFiles(const wchar_t* root, const wchar_t* pattern);

// The file-list object of a list: properties "0" … "n-1" (each with fp, fa,
// fs, ftc, fta, ftw) and count = n. Frees every entry on the way.
jsValue FileListToScript(jsExecState es, FileListEntry* first);
// Frees a list that will not be delivered.
void FreeFileList(FileListEntry* first);

jsValue WKE_CALL js_GetFileList(jsExecState es);
