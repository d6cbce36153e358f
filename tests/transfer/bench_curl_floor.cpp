// The floor for the download benchmark (make bench): one request on the
// same libcurl, with a 1 MiB receive buffer, written straight to the target.
// Prints the wall time in seconds like bench_transfer.
//   bench_curl_floor <url> <target>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include <curl/curl.h>

static size_t Write(char* data, size_t size, size_t count, void* file) {
    DWORD done = 0;
    WriteFile((HANDLE)file, data, (DWORD)(size * count), &done, nullptr);
    return done;
}

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc != 3)
        return 2;
    char url[4096];
    WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, url, sizeof url, nullptr, nullptr);
    LARGE_INTEGER start, end, frequency;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    curl_global_init(CURL_GLOBAL_ALL);
    HANDLE file = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 1048576L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, (void*)file);
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    CloseHandle(file);
    QueryPerformanceCounter(&end);
    std::printf("%s %.3f\n", rc == CURLE_OK ? "ok" : "failed",
                double(end.QuadPart - start.QuadPart) / frequency.QuadPart);
    return rc == CURLE_OK ? 0 : 1;
}
