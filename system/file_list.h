// GetFileList: lists a directory tree by a name pattern on a worker thread and
// hands the entries to the calling window, where they become the page's
// file-list object.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

#include "host/bridge/bridge.h"
#include "host/bridge/function_list.h"

// One entry of a listing: full path (searched directory + "\" + name) and
// the find record of the entry.
struct FileListEntry {
    std::wstring path;
    WIN32_FIND_DATAW find;
};
using FileList = std::vector<FileListEntry>;

// Lists root (every "/" read as "\") by pattern: the matches in root first,
// then those of each subdirectory in breadth-first order. Each directory is
// searched once, however many links (junctions, symbolic links) lead to it,
// so a tree with a link loop still ends.
FileList ListFiles(const wchar_t* root, const wchar_t* pattern);

// The file-list object of a list: properties "0" … "n-1" (each with fp, fa,
// fs, ftc, fta, ftw) and count = n.
jsValue FileListToScript(jsExecState es, const FileList& list);

// Script functions of this family.
extern const FunctionList FileListFunctions;
