// The tarnlink control as a page and a host meet it: registered by regsvr32
// for the machine and for the user, created by its ProgID, both methods
// called by name through IDispatch and through the vtable, and the control
// plumbing a host relies on. The box's protocol keys are written the way
// the box writes them at start.
#include <gtest/gtest.h>
#include <windows.h>
#include <objsafe.h>
#include <ocidl.h>
#include <olectl.h>

#include <string>
#include <vector>

#include "control/tarnlink.h"
#include "system/registry.h"
#include "tests/support/scratch.h"

namespace {

// Relative to HKEY_CURRENT_USER. The registration test spells out the same text for
// HKEY_LOCAL_MACHINE, so the hive handle alone separates the two scopes.
const wchar_t kUserClasses[] = L"Software\\Classes\\";
// This key and kLibKey are relative to a classes root; the checks put the root's prefix in front
// before they open anything.
const wchar_t kClsidKey[] = L"CLSID\\{7257BCF3-DA18-4661-9253-39E8B0F37724}";
const wchar_t kLibKey[] = L"TypeLib\\{F04B1AC9-6D9B-4982-A905-BDACCBB4900A}";

// Cuts the running program's path at its last backslash, so C:\t\test.exe gives C:\t with no
// trailing separator. DllPath relies on this: the tests need tarnlink.dll next to the test
// program.
std::wstring OwnFolder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring s = path;
    return s.substr(0, s.rfind(L'\\'));
}

std::wstring DllPath() { return OwnFolder() + L"\\tarnlink.dll"; }

// Runs regsvr32 silently and returns its exit code, where 0 means the DLL's entry point succeeded.
// A process that can't be started gives (DWORD)-1, so comparing with 0 catches both kinds of
// failure.
DWORD Regsvr32(const std::wstring& switches) {
    std::wstring command = L"regsvr32.exe /s " + switches + L" \"" + DllPath() + L"\"";
    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi;
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return (DWORD)-1;
    // The callers read the registry right after this returns, so the wait has to last until
    // regsvr32 has exited.
    WaitForSingleObject(pi.hProcess, INFINITE);
    // Starts as a failure, so that an exit code that can't be fetched doesn't read as success.
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

// An empty name stands for a key's default value. The second argument follows the bitness of the
// test build: true when pointers are 8 bytes, false otherwise.
bool ReadString(HKEY root, const std::wstring& subkey, const wchar_t* name, std::wstring* out) {
    return QueryRegistryString(root, sizeof(void*) == 8, subkey.c_str(), name, out);
}

// Opens the key for reading and closes it again; a failure to open, for whatever reason, counts as
// absent.
bool KeyExists(HKEY root, const std::wstring& subkey) {
    HKEY key;
    if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The four values the box writes on every start.
void WriteBoxProtocolKeys(const std::wstring& exe) {
    // The path is stored in lower case whatever the caller passes. C:\Box\quorvanebox.exe ends up
    // in the command value as "c:\box\quorvanebox.exe" - "%1" -, with the quotes included.
    std::wstring lower = exe;
    CharLowerBuffW(lower.data(), (DWORD)lower.size());
    WriteRegistryString(HKEY_CURRENT_USER, L"Software\\Classes\\tarnlink", L"", L"tarnlink");
    WriteRegistryString(HKEY_CURRENT_USER, L"Software\\Classes\\tarnlink", L"URL Protocol", lower.c_str());
    WriteRegistryString(HKEY_CURRENT_USER, L"Software\\Classes\\tarnlink\\DefaultIcon", L"", lower.c_str());
    std::wstring command = L"\"" + lower + L"\" - \"%1\" -";
    WriteRegistryString(HKEY_CURRENT_USER, L"Software\\Classes\\tarnlink\\shell\\open\\command", L"",
                        command.c_str());
}

// Takes the whole key, including a CurVer that a per-user registration put below it, because the
// protocol and the version-independent ProgID share the name.
void RemoveBoxProtocolKeys() { DeleteRegistryTree(HKEY_CURRENT_USER, L"Software\\Classes\\tarnlink"); }

// ASSERT_NE leaves only this helper when the file can't be created; the caller goes on with the
// failure recorded. An existing file is replaced.
void WriteTestFile(const std::wstring& path, const std::string& data) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n;
    WriteFile(f, data.data(), (DWORD)data.size(), &n, nullptr);
    CloseHandle(f);
}

// Doubles each backslash for use inside a JSON string: C:\a becomes C:\\a. Characters are narrowed
// one by one, so the scratch path is expected to be ASCII.
std::string JsonPath(const std::wstring& path) {
    std::string out;
    for (wchar_t c : path) {
        if (c == L'\\')
            out += "\\\\";
        else
            out += (char)c;
    }
    return out;
}

// Enters a single-threaded apartment, which matches the control's registered ThreadingModel of
// Apartment, so calls reach the object directly without a proxy. It must outlive the interface
// pointers used within it.
struct ComApartment {
    ComApartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~ComApartment() { CoUninitialize(); }
};

template <class T>
struct Ptr {
    // Holds one reference, released at the end of the scope. Code that releases early must also
    // set p to null, or the destructor releases a second time.
    T* p = nullptr;
    ~Ptr() {
        if (p)
            p->Release();
    }
    T* operator->() const { return p; }
    // Exposes the slot itself without releasing what it holds, so out() and put() are meant for a
    // Ptr that is still empty.
    void** out() { return (void**)&p; }
    T** put() { return &p; }
};

}  // namespace

// Registration for the user and for the machine, and what each leaves
// behind after unregistration.
TEST(TarnlinkRegistration, UserAndMachineScopes) {
    // Clears both scopes first, so that leftovers of an earlier run can't satisfy a check. The
    // results are ignored because there may be nothing to unregister. With /n and /i:user,
    // regsvr32 skips DllRegisterServer or DllUnregisterServer and calls DllInstall with "user".
    Regsvr32(L"/u");
    Regsvr32(L"/u /n /i:user");
    RemoveBoxProtocolKeys();
    const std::wstring user = kUserClasses, machine = L"Software\\Classes\\";

    // The values a registration writes, relative to a classes root.
    struct Expected {
        std::wstring subkey;
        const wchar_t* name;
        std::wstring value;
    } expected[] = {
        {L"tarnlink.1", L"", L"tarnlink Class"},
        {L"tarnlink.1\\CLSID", L"", L"{7257BCF3-DA18-4661-9253-39E8B0F37724}"},
        {L"tarnlink", L"", L"tarnlink Class"},
        {L"tarnlink\\CurVer", L"", L"tarnlink.1"},
        {kClsidKey, L"", L"tarnlink Class"},
        {std::wstring(kClsidKey) + L"\\ProgID", L"", L"tarnlink.1"},
        {std::wstring(kClsidKey) + L"\\VersionIndependentProgID", L"", L"tarnlink"},
        {std::wstring(kClsidKey) + L"\\InprocServer32", L"", DllPath()},
        {std::wstring(kClsidKey) + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {std::wstring(kClsidKey) + L"\\MiscStatus", L"", L"0"},
        {std::wstring(kClsidKey) + L"\\MiscStatus\\1", L"", L"131473"},
        {kClsidKey, L"AppID", L"{7FD87776-7E35-4BE5-A442-9062E8FDE91D}"},
        {std::wstring(kClsidKey) + L"\\TypeLib", L"", L"{F04B1AC9-6D9B-4982-A905-BDACCBB4900A}"},
        {std::wstring(kClsidKey) + L"\\Version", L"", L"1.0"},
        {std::wstring(kLibKey) + (sizeof(void*) == 8 ? L"\\1.0\\0\\win64" : L"\\1.0\\0\\win32"), L"",
         DllPath()},
        {L"Interface\\{369E9659-5D8D-4E55-AD23-C27D387212FF}\\TypeLib", L"",
         L"{F04B1AC9-6D9B-4982-A905-BDACCBB4900A}"},
    };
    // Serves both scopes with one table, so a per-user and a machine registration must write
    // identical values and differ only in the hive.
    auto check_registered = [&](HKEY root, const std::wstring& classes) {
        for (const Expected& e : expected) {
            std::wstring value;
            EXPECT_TRUE(ReadString(root, classes + e.subkey, e.name, &value)) << e.subkey;
            EXPECT_EQ(value, e.value) << e.subkey;
        }
        // These two keys are markers: their presence is what counts, so no value is compared.
        EXPECT_TRUE(KeyExists(root, classes + kClsidKey + L"\\Programmable"));
        EXPECT_TRUE(KeyExists(root, classes + kClsidKey + L"\\Control"));
    };
    // Looks for tarnlink\CurVer and not for tarnlink itself, because the box's protocol keys live
    // under the same name and may rightly remain. Where the whole key must be gone, the test
    // checks that separately.
    auto check_absent = [&](HKEY root, const std::wstring& classes) {
        for (const wchar_t* key : {kClsidKey, L"tarnlink.1", L"tarnlink\\CurVer", kLibKey,
                                   L"Interface\\{369E9659-5D8D-4E55-AD23-C27D387212FF}",
                                   L"Interface\\{782E63A3-7BD1-4E28-B666-BFAA63C35551}"})
            EXPECT_FALSE(KeyExists(root, classes + key)) << key;
    };

    // Per user: nothing under the machine's classes.
    ASSERT_EQ(Regsvr32(L"/n /i:user"), 0u);
    check_registered(HKEY_CURRENT_USER, user);
    check_absent(HKEY_LOCAL_MACHINE, machine);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, machine + L"tarnlink"));

    // The box starts (its protocol key is also the version-independent
    // ProgID), then the control is unregistered: the box's keys stay.
    WriteBoxProtocolKeys(L"c:\\box\\quorvanebox.exe");
    ASSERT_EQ(Regsvr32(L"/u /n /i:user"), 0u);
    check_absent(HKEY_CURRENT_USER, user);
    std::wstring value;
    // Unregistering had to remove CurVer and the class keys from a tree that also holds the box's
    // values. Deleting all of tarnlink would pass check_absent but fail here.
    EXPECT_TRUE(ReadString(HKEY_CURRENT_USER, user + L"tarnlink", L"URL Protocol", &value));
    EXPECT_EQ(value, L"c:\\box\\quorvanebox.exe");
    EXPECT_TRUE(ReadString(HKEY_CURRENT_USER, user + L"tarnlink\\shell\\open\\command", L"", &value));
    // The box's keys go before the machine-wide part, so that part starts with an empty user hive.
    RemoveBoxProtocolKeys();

    // Machine-wide.
    ASSERT_EQ(Regsvr32(L""), 0u);
    check_registered(HKEY_LOCAL_MACHINE, machine);
    check_absent(HKEY_CURRENT_USER, user);
    ASSERT_EQ(Regsvr32(L"/u"), 0u);
    check_absent(HKEY_LOCAL_MACHINE, machine);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, machine + L"tarnlink"));
}

// Creates the control through its ProgID in each scope, then checks that the ProgID stops
// resolving once that scope is unregistered.
TEST(TarnlinkRegistration, CreatedByProgIdOnlyWhileRegistered) {
    ComApartment com;
    // Wine's COM reads classes from the machine's hive only, so a per-user
    // registration (checked key by key above) is created by ProgID only on
    // Windows.
    bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    for (const wchar_t* scope : {L"", L"/n /i:user"}) {
        SCOPED_TRACE(scope);
        // The machine scope is the empty string, so a first character other than the terminator
        // marks the per-user round.
        if (wine && scope[0])
            continue;
        ASSERT_EQ(Regsvr32(scope), 0u);
        CLSID clsid;
        ASSERT_EQ(CLSIDFromProgID(L"tarnlink.1", &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_tarnlink);
        Ptr<IDispatch> control;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, control.out()), S_OK);
        // The control is still held here and is released at the end of the round; unregistering
        // changes the registry and leaves the loaded DLL alone.
        ASSERT_EQ(Regsvr32(std::wstring(L"/u ") + scope), 0u);
        EXPECT_NE(CLSIDFromProgID(L"tarnlink.1", &clsid), S_OK);
    }
}

// The methods, with the control registered for the machine and created by
// ProgID, as a page's script would.
class TarnlinkMethods : public ::testing::Test {
protected:
    // Runs once for the suite. Registering for the machine lets creation by ProgID work under Wine
    // as well. The tree holds files inside the box, inside its games folder and outside both, so
    // that a refused path can be one that exists.
    static void SetUpTestSuite() {
        ASSERT_EQ(Regsvr32(L""), 0u);
        root_ = qvtest::ScratchDirectory(L"tarnlink");
        // CreateDirectoryW makes one level at a time, so each parent is listed before its
        // children.
        for (const wchar_t* dir : {L"\\box", L"\\box\\data", L"\\games", L"\\games\\g1", L"\\outside"})
            CreateDirectoryW((root_ + dir).c_str(), nullptr);
        WriteTestFile(root_ + L"\\box\\quorvanebox.exe", "MZ");
        WriteTestFile(root_ + L"\\box\\data\\a.txt", "a");
        WriteTestFile(root_ + L"\\games\\g1\\game.exe", "MZ");
        WriteTestFile(root_ + L"\\outside\\secret.txt", "s");
        // After both layers of escaping download_dir reads C:\, a drive root. The win.ini case
        // depends on it: were the root accepted as a box folder, files all over that drive would
        // be answered.
        WriteTestFile(
            root_ + L"\\box\\config.json",
            "{\"ver\":3,\"games_dir\":\"" + JsonPath(root_ + L"\\games") + "\",\"download_dir\":\"C:\\\\\"}");
    }
    static void TearDownTestSuite() {
        RemoveBoxProtocolKeys();
        Regsvr32(L"/u");
        qvtest::RemoveTree(root_);
    }
    // Each test gets a new control. The protocol keys are written after it is created and again
    // for every test, since some tests remove them halfway and expect the living control to
    // notice.
    void SetUp() override {
        CLSID clsid;
        ASSERT_EQ(CLSIDFromProgID(L"tarnlink.1", &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, dispatch_.out()),
                  S_OK);
        ASSERT_EQ(dispatch_->QueryInterface(IID_Itarnlink, vtable_.out()), S_OK);
        WriteBoxProtocolKeys(Exe());
    }
    void TearDown() override { RemoveBoxProtocolKeys(); }

    static std::wstring Exe() { return root_ + L"\\box\\quorvanebox.exe"; }

    // Late binding: the name looked up, then invoked with one string.
    LONG CallByName(const wchar_t* method, const std::wstring& argument) {
        DISPID id = 0;
        LPOLESTR name = (LPOLESTR)method;
        EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        VARIANT arg, result;
        VariantInit(&result);
        arg.vt = VT_BSTR;
        // Allocates by length, so an embedded null character reaches the control. The a.txt, null,
        // x case needs this, as a null-terminated copy would shrink it to the valid a.txt.
        arg.bstrVal = SysAllocStringLen(argument.data(), (UINT)argument.size());
        DISPPARAMS params = {&arg, nullptr, 1, 0};
        HRESULT hr = dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                                       nullptr, nullptr);
        // Frees the BSTR, which still belongs to the caller after Invoke.
        VariantClear(&arg);
        EXPECT_EQ(hr, S_OK) << method;
        EXPECT_EQ(result.vt, VT_I4) << method;
        return result.vt == VT_I4 ? result.lVal : -1;
    }
    // Calls the same two methods through the custom interface. The result starts at -1, so a
    // method that returns S_OK without storing an answer shows up as a mismatch.
    LONG CallVtable(bool file_method, const std::wstring& argument) {
        BSTR text = SysAllocStringLen(argument.data(), (UINT)argument.size());
        LONG result = -1;
        HRESULT hr =
            file_method ? vtable_->IsFileExists(text, &result) : vtable_->CheckURLProtocol(text, &result);
        SysFreeString(text);
        EXPECT_EQ(hr, S_OK);
        return result;
    }
    // Both ways must agree.
    LONG FileExists(const std::wstring& path) {
        // The IDispatch answer is returned and the vtable answer only compared with it, so a
        // disagreement is reported apart from a wrong value.
        LONG by_name = CallByName(L"IsFileExists", path);
        EXPECT_EQ(CallVtable(true, path), by_name) << "vtable and IDispatch disagree";
        return by_name;
    }
    LONG ProtocolInstalled(const std::wstring& name) {
        LONG by_name = CallByName(L"CheckURLProtocol", name);
        EXPECT_EQ(CallVtable(false, name), by_name) << "vtable and IDispatch disagree";
        return by_name;
    }

    static std::wstring root_;
    // Declared before the two interface pointers because members are destroyed in reverse order:
    // the pointers are released first and COM is shut down last.
    ComApartment com_;
    Ptr<IDispatch> dispatch_;
    Ptr<Itarnlink> vtable_;
};
std::wstring TarnlinkMethods::root_;

TEST_F(TarnlinkMethods, DispatchIdsAndNullResults) {
    // The first entry is a spelled-out std::pair so that the list's element type can be deduced.
    // The lower-case third entry must give the same id as the first, as names in IDispatch ignore
    // case.
    for (auto [name, expected] :
         {std::pair{L"IsFileExists", 1}, {L"CheckURLProtocol", 2}, {L"isfileexists", 1}}) {
        DISPID id = 0;
        LPOLESTR n = (LPOLESTR)name;
        EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        EXPECT_EQ(id, expected);
    }
    DISPID id;
    LPOLESTR unknown = (LPOLESTR)L"DeleteFile";
    EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, &unknown, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
    BSTR exe = SysAllocString(Exe().c_str());
    // A null result pointer must not crash either method, but the return values differ:
    // IsFileExists gives S_OK and CheckURLProtocol gives S_FALSE.
    EXPECT_EQ(vtable_->IsFileExists(exe, nullptr), S_OK);
    EXPECT_EQ(vtable_->CheckURLProtocol(exe, nullptr), S_FALSE);
    SysFreeString(exe);
}

// Only plain local paths inside the box's folders are answered; everything
// else reads as "does not exist", whether it exists or not.
TEST_F(TarnlinkMethods, IsFileExistsAnswersOnlyForTheBoxFolders) {
    std::wstring box = root_ + L"\\box";
    // The upper-case and forward-slash spellings name the same file as Exe(), so a plain text
    // comparison with the box's folder would wrongly turn them down.
    std::wstring upper = Exe();
    CharUpperBuffW(upper.data(), (DWORD)upper.size());
    std::wstring slashes = Exe();
    for (wchar_t& c : slashes)
        if (c == L'\\')
            c = L'/';
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    // Paths are judged by where they lead. data\..\data\a.txt stays in the box and gives 1;
    // ..\outside\secret.txt leaves it and gives 0 although the file exists. Folders, relative
    // names, network and device forms, streams, wildcards and embedded nulls give 0 too, several
    // of them built from a file that does exist.
    struct Case {
        std::wstring path;
        LONG expected;
    } cases[] = {
        {Exe(), 1},
        {box + L"\\data\\a.txt", 1},
        {upper, 1},
        {slashes, 1},
        {box + L"\\data\\..\\data\\a.txt", 1},
        {root_ + L"\\games\\g1\\game.exe", 1},  // games_dir of the box's configuration
        {box + L"\\data\\missing.txt", 0},
        {box, 0},
        {box + L"\\data", 0},
        {L"", 0},
        {L"quorvanebox.exe", 0},
        {root_ + L"\\outside\\secret.txt", 0},
        {box + L"\\..\\outside\\secret.txt", 0},
        {std::wstring(windows) + L"\\win.ini",
         0},  // exists, not the box's; the drive root is never a box folder
        {L"\\\\localhost\\c$" + Exe().substr(2), 0},
        {L"\\\\?\\" + Exe(), 0},
        {L"\\\\.\\" + Exe(), 0},
        {Exe() + L":stream", 0},
        {box + L"\\data\\*.txt", 0},
        {box + L"\\data\\a.txt" + std::wstring(1, L'\0') + L"x", 0},
        {box + L"\\nul", 0},
    };
    // The message prints c_str(), which stops at a null character, so a failure of the
    // embedded-null row shows up as plain a.txt.
    for (const Case& c : cases)
        EXPECT_EQ(FileExists(c.path), c.expected) << c.path.c_str();

    // Without the box's registration nothing is answered.
    RemoveBoxProtocolKeys();
    // Exe() gave 1 in the table, and neither the file nor the control has changed since. Only the
    // missing keys can turn the answer to 0.
    EXPECT_EQ(FileExists(Exe()), 0);
    EXPECT_EQ(FileExists(box + L"\\data\\a.txt"), 0);
}

TEST_F(TarnlinkMethods, CheckUrlProtocolNeedsTheKeysAndTheProgram) {
    EXPECT_EQ(ProtocolInstalled(L"tarnlink"), 1);
    EXPECT_EQ(ProtocolInstalled(L"TARNLINK"), 1);
    // The key tarnlink\shell does exist, as parent of the open command, so the 0 shows that a name
    // is not taken as a registry path.
    EXPECT_EQ(ProtocolInstalled(L"tarnlink\\shell"), 0);
    EXPECT_EQ(ProtocolInstalled(L""), 0);

    // The program moved away, and back.
    std::wstring moved = root_ + L"\\box\\moved.exe";
    ASSERT_TRUE(MoveFileW(Exe().c_str(), moved.c_str()));
    EXPECT_EQ(ProtocolInstalled(L"tarnlink"), 0);
    // The files are shared by the whole suite, so the program has to return to its place for the
    // tests that follow.
    ASSERT_TRUE(MoveFileW(moved.c_str(), Exe().c_str()));
    EXPECT_EQ(ProtocolInstalled(L"tarnlink"), 1);

    // Another protocol naming an existing program outside the box; one
    // registered only for the machine; one whose value is not a string.
    wchar_t notepad[MAX_PATH];
    GetSystemDirectoryW(notepad, MAX_PATH);
    wcscat(notepad, L"\\notepad.exe");
    WriteRegistryString(HKEY_CURRENT_USER, L"Software\\Classes\\qvtestother", L"URL Protocol", notepad);
    // The value names the box's own program, which would be accepted in the user's hive. That
    // leaves the hive as the only reason for the 0.
    WriteRegistryString(HKEY_LOCAL_MACHINE, L"Software\\Classes\\qvtestmachine", L"URL Protocol",
                        Exe().c_str());
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\qvtestbinary", 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Stores the bytes of the valid path under the type REG_BINARY, so that only the type differs
    // from an acceptable value. The size is in bytes and leaves out the terminator.
    RegSetValueExW(key, L"URL Protocol", 0, REG_BINARY, (const BYTE*)Exe().c_str(),
                   (DWORD)(Exe().size() * sizeof(wchar_t)));
    RegCloseKey(key);
    EXPECT_EQ(ProtocolInstalled(L"qvtestother"), 0);
    EXPECT_EQ(ProtocolInstalled(L"qvtestmachine"), 0);
    EXPECT_EQ(ProtocolInstalled(L"qvtestbinary"), 0);
    // The fixture's cleanup knows only the tarnlink key, so these three are removed here.
    DeleteRegistryTree(HKEY_CURRENT_USER, L"Software\\Classes\\qvtestother");
    DeleteRegistryTree(HKEY_LOCAL_MACHINE, L"Software\\Classes\\qvtestmachine");
    DeleteRegistryTree(HKEY_CURRENT_USER, L"Software\\Classes\\qvtestbinary");

    RemoveBoxProtocolKeys();
    EXPECT_EQ(ProtocolInstalled(L"tarnlink"), 0);
}

namespace {

// A sink for the events connection point and an outer object for
// aggregation, both counting their references.
struct CountingDispatch : IDispatch {
    // Counts the test's own reference. Release never deletes, because the object lives on the
    // stack, and the count can therefore be read after the control has let go.
    LONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        // A connection point asks a sink for its events interface in Advise; without
        // DIID__ItarnlinkEvents here the subscription would be refused.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__ItarnlinkEvents) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return S_OK;
    }
};

// Plays the controlling unknown: it answers IUnknown itself and hands every other interface to the
// inner object. The inner pointer must be filled by CoCreateInstance before such a request
// arrives.
struct Outer : IUnknown {
    LONG refs = 1;
    IUnknown* inner = nullptr;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown) {
            *out = this;
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(riid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

// A container's site: windowed in-place activation in a host window.
struct Site : IOleClientSite, IOleInPlaceSite {
    HWND host = nullptr;
    // Left, top, right, bottom: an area of 200 by 50 at (10, 20) in the host window.
    RECT rect = {10, 20, 210, 70};
    int activated = 0, deactivated = 0;
    // Both bases derive from IUnknown, so the casts choose which one is meant. IUnknown always
    // goes through IOleClientSite, which keeps the object's identity the same for every caller.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IOleClientSite)
            *out = static_cast<IOleClientSite*>(this);
        else if (riid == IID_IOleInPlaceSite || riid == IID_IOleWindow)
            *out = static_cast<IOleInPlaceSite*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    // Fixed numbers, not a real count: the test owns the site on its stack and detaches it from
    // the control before it goes out of scope.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SaveObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer**) override { return E_NOINTERFACE; }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* out) override {
        *out = host;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    // S_OK allows the activation; S_FALSE here would make the control's in-place verb fail.
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override {
        ++activated;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
    // Offers no frame or document window, and gives the same rectangle as position and clip, so
    // nothing of the control is cut off.
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                               LPRECT pos, LPRECT clip, LPOLEINPLACEFRAMEINFO) override {
        *frame = nullptr;
        *doc = nullptr;
        *pos = *clip = rect;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override {
        ++deactivated;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }
};

}  // namespace

TEST_F(TarnlinkMethods, ControlPlumbing) {
    // Each interface must be offered, and asking it for IUnknown must lead back to the pointer
    // that the control's IDispatch gives. COM compares objects by that pointer.
    for (REFIID iid :
         {IID_IOleControl, IID_IOleObject, IID_IOleInPlaceActiveObject, IID_IOleInPlaceObjectWindowless,
          IID_IOleInPlaceObject, IID_IOleWindow, IID_IViewObjectEx, IID_IViewObject2, IID_IViewObject,
          IID_IQuickActivate, IID_IDataObject, IID_IProvideClassInfo2, IID_IProvideClassInfo,
          IID_IConnectionPointContainer, IID_ISupportErrorInfo, IID_IObjectSafety}) {
        Ptr<IUnknown> p, identity;
        EXPECT_EQ(dispatch_->QueryInterface(iid, p.out()), S_OK);
        if (p.p) {
            p->QueryInterface(IID_IUnknown, identity.out());
            Ptr<IUnknown> mine;
            dispatch_->QueryInterface(IID_IUnknown, mine.out());
            EXPECT_EQ(identity.p, mine.p);
        }
    }

    Ptr<IObjectSafety> safety;
    ASSERT_EQ(dispatch_->QueryInterface(IID_IObjectSafety, safety.out()), S_OK);
    DWORD supported = 0, enabled = 0;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, (DWORD)INTERFACESAFE_FOR_UNTRUSTED_CALLER);
    // The first 1 is the mask of options to change and the second their new state; 1 is
    // INTERFACESAFE_FOR_UNTRUSTED_CALLER, the one supported option. The next read must show it
    // enabled, while the data option is refused with E_FAIL.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 1, 1), S_OK);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(enabled, 1u);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_DATA,
                                                INTERFACESAFE_FOR_UNTRUSTED_DATA),
              E_FAIL);

    Ptr<IOleObject> ole;
    ASSERT_EQ(dispatch_->QueryInterface(IID_IOleObject, ole.out()), S_OK);
    DWORD misc = 0;
    EXPECT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &misc), S_OK);
    // 0x20191 is 131473, the number the registration test expects under MiscStatus\1, where 1 is
    // DVASPECT_CONTENT. A change to one has to be made in the other.
    EXPECT_EQ(misc, 0x20191u);

    Ptr<IProvideClassInfo2> info;
    ASSERT_EQ(dispatch_->QueryInterface(IID_IProvideClassInfo2, info.out()), S_OK);
    GUID events;
    EXPECT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events), S_OK);
    EXPECT_EQ(events, DIID__ItarnlinkEvents);
    Ptr<ITypeInfo> coclass;
    ASSERT_EQ(info->GetClassInfo(coclass.put()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, CLSID_tarnlink);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    // A TYPEATTR belongs to the type info that handed it out and must go back through the same
    // pointer.
    coclass->ReleaseTypeAttr(attr);

    // The events connection point: subscribe and unsubscribe, the sink's
    // references returned.
    Ptr<IConnectionPointContainer> container;
    ASSERT_EQ(dispatch_->QueryInterface(IID_IConnectionPointContainer, container.out()), S_OK);
    Ptr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(DIID__ItarnlinkEvents, point.put()), S_OK);
    Ptr<IConnectionPoint> none;
    EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, none.put()), CONNECT_E_NOCONNECTION);
    CountingDispatch sink;
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
    // How many references the control takes is left open. What counts is that Unadvise gives them
    // all back, which the later check for exactly 1 proves.
    EXPECT_GT(sink.refs, 1);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    // The cookie has been used up, so a second Unadvise has to report that no such connection
    // exists.
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(sink.refs, 1);
    Ptr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.put()), S_OK);
    IConnectionPoint* got[2] = {};
    ULONG fetched = 0;
    // Asks for two and gets one: S_FALSE together with a count of 1 shows that the control has a
    // single connection point.
    EXPECT_EQ(points->Next(2, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    if (got[0])
        got[0]->Release();

    // Windowed in-place activation in a host window, then deactivation.
    Site site;
    // STATIC is a window class of the system, so the host needs no class registration or window
    // procedure of its own.
    site.host = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(site.host, nullptr);
    // The site comes first, because activation calls back into it for permission, the parent
    // window and the position.
    ASSERT_EQ(ole->SetClientSite(&site), S_OK);
    ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, site.host, &site.rect), S_OK);
    Ptr<IOleInPlaceObject> in_place;
    ASSERT_EQ(dispatch_->QueryInterface(IID_IOleInPlaceObject, in_place.out()), S_OK);
    HWND window = nullptr;
    ASSERT_EQ(in_place->GetWindow(&window), S_OK);
    EXPECT_EQ(GetParent(window), site.host);
    // Every bit of the mask must be set; other style bits are not looked at.
    EXPECT_EQ((DWORD)GetWindowLongW(window, GWL_STYLE) & 0x56000000u, 0x56000000u);
    // 105 - 5 is 100 wide and 45 - 5 is 40 high. The client area must have exactly this size, so
    // the control's window has no border.
    RECT moved = {5, 5, 105, 45}, r;
    EXPECT_EQ(in_place->SetObjectRects(&moved, &moved), S_OK);
    GetClientRect(window, &r);
    EXPECT_EQ(r.right, 100);
    EXPECT_EQ(r.bottom, 40);
    EXPECT_EQ(in_place->InPlaceDeactivate(), S_OK);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(site.activated, 1);
    EXPECT_EQ(site.deactivated, 1);
    // The site is destroyed before the control's last reference goes, so the control has to drop
    // its pointer to it here.
    ole->SetClientSite(nullptr);
    DestroyWindow(site.host);
}

TEST_F(TarnlinkMethods, AggregationAndUnloading) {
    Outer outer;
    // An aggregated object must be requested as IUnknown. What comes back is the inner object's
    // own unknown, which doesn't delegate to the outer one and which the outer object must
    // release.
    ASSERT_EQ(
        CoCreateInstance(CLSID_tarnlink, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&outer.inner),
        S_OK);
    Ptr<Itarnlink> through_outer;
    ASSERT_EQ(outer.QueryInterface(IID_Itarnlink, through_outer.out()), S_OK);
    EXPECT_EQ(outer.refs, 2);  // the interface's reference went to the controlling unknown
    LONG result = -1;
    BSTR exe = SysAllocString(Exe().c_str());
    EXPECT_EQ(through_outer->IsFileExists(exe, &result), S_OK);
    EXPECT_EQ(result, 1);
    SysFreeString(exe);
    // Released by hand so the count can be checked at once; the null then keeps the Ptr from
    // releasing again.
    through_outer->Release();
    through_outer.p = nullptr;
    EXPECT_EQ(outer.refs, 1);
    // The inner unknown keeps its own count, so 0 means the aggregated control is destroyed while
    // the outer object still has its 1.
    EXPECT_EQ(outer.inner->Release(), 0u);

    IUnknown* refused = nullptr;
    // The same creation with IID_IDispatch must fail, since an outer object that got any other
    // interface first would have no way to reach the inner unknown.
    EXPECT_EQ(CoCreateInstance(CLSID_tarnlink, &outer, CLSCTX_INPROC_SERVER, IID_IDispatch, (void**)&refused),
              CLASS_E_NOAGGREGATION);

    // Every object gone: the DLL may unload.
    auto can_unload = (HRESULT(STDAPICALLTYPE*)())(void*)GetProcAddress(GetModuleHandleW(L"tarnlink.dll"),
                                                                        "DllCanUnloadNow");
    ASSERT_NE(can_unload, nullptr);
    EXPECT_EQ(can_unload(), S_FALSE);  // this fixture's control is alive
    // Both fixture pointers refer to one control, so both must go before its count reaches zero.
    // They are set to null because the fixture's destructor would otherwise release them again.
    vtable_->Release();
    vtable_.p = nullptr;
    dispatch_->Release();
    dispatch_.p = nullptr;
    EXPECT_EQ(can_unload(), S_OK);
}
