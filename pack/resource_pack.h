// The resource pack file system: an ordered list of ZIP archives (first of
// all the program file with its appended archive) and directories, with the
// plain file system as the last resort. The web engine reads every page and
// resource through PackOpen/PackClose/PackSize/PackRead/PackSeek.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "host/bridge/engine.h"

struct PackFile;

// Adds a pack path (an archive file, or a directory relative to the program
// directory) at the front of the list when front is 1, else at the back.
void AddResourcePack(const wchar_t* path, int front);
// The current list, front first.
std::vector<std::wstring> ResourcePacks();

// Opens a name (UTF-8, "/" or "\" separated, case-insensitive in archives):
// archives in list order, then the pack directories, then the plain name.
void* WKE_CALL PackOpen(const char* name);
void WKE_CALL PackClose(void* file);
// Uncompressed size of the entry or size of the file (low 32 bits); 0 for null.
size_t WKE_CALL PackSize(void* file);
// Bytes read (0 at the end), a negative reader code on a damaged entry, -1 for null.
int WKE_CALL PackRead(void* file, void* buffer, size_t size);
// Moves to offset from the beginning (origin 0), the current position (1) or
// the end (2). Returns the new position, or -1 (null, bad origin, outside the
// entry or file).
int WKE_CALL PackSeek(void* file, int offset, int origin);
