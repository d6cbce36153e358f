// unzip and un7z over the archive corpus of make_corpus.py (QV_CORPUS), held
// to what the reference extractors (bsdtar, 7zz, unar) made of each archive
// in the same run:
//   - a finished report only where the references accepted the archive,
//     and then over exactly their tree (every file's bytes; its path where
//     the path needs no mapping; the Windows names the case names);
//   - otherwise no file that differs from its entry (a failed entry leaves
//     no file);
//   - only the closing reports carry c == t;
//   - the archives every sound extractor takes, these functions take too.
// Run under a Chinese system locale (OEM code page 936), as the box's users
// run it: ZIP names without the UTF-8 flag must read as Windows shows them.
#include <gtest/gtest.h>

#include <windows.h>

#include <bcrypt.h>
#include <json/json.h>

#include <map>
#include <string>
#include <vector>

#include "host/base/process_state.h"
#include "host/base/text.h"
#include "host/base/worker.h"
#include "report_window.h"
#include "test_support.h"
#include "transfer/archive_plugin.h"
#include "transfer/zip_extract.h"

namespace {

std::string Sha256(const std::string& data) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[32] = {};
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0) {
        if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
            BCryptHashData(hash, (PUCHAR)data.data(), (ULONG)data.size(), 0);
            BCryptFinishHash(hash, digest, sizeof digest, 0);
            BCryptDestroyHash(hash);
        }
        BCryptCloseAlgorithmProvider(algorithm, 0);
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Every file below root: relative path ("\" between parts) -> SHA-256.
void Tree(const std::wstring& root, const std::wstring& below, std::map<std::wstring, std::string>& tree) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((root + below + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            Tree(root, below + name + L"\\", tree);
        else
            tree[below + name] = Sha256(ReadWhole(root + below + name));
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

std::wstring Backslashed(std::string path) {
    for (char& ch : path)
        if (ch == '/')
            ch = '\\';
    return Utf16(path);
}

struct Outcome {
    bool finished = false;
    std::vector<Report> reports;
};

class Corpus : public ::testing::Test {
protected:
    void SetUp() override {
        std::string corpus = Env("QV_CORPUS");
        ASSERT_FALSE(corpus.empty()) << "run through run.sh --corpus";
        root = Widen(corpus);
        std::string text = ReadWhole(root + L"manifest.json");
        Json::CharReaderBuilder builder;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &manifest, &errors)) << errors;
        folder = ScratchFolder(L"corpus");
        // The host loads plugins from its program's plugins folder only: the
        // build folder, two above this program's.
        wchar_t self[MAX_PATH] = {}, top[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        GetFullPathNameW((std::wstring(self) + L"\\..\\..\\..").c_str(), MAX_PATH, top, nullptr);
        SetProgramDirectory(top);
    }

    // Runs one extraction to its end (the worker gone).
    Outcome Run(const std::string& function, const std::wstring& archive, const std::wstring& destination) {
        window.Reports().clear();
        bool started = function == "unzip"
                           ? StartUnzip(archive.c_str(), L"", destination.c_str(), window.Sink(1))
                           : StartUn7z(archive.c_str(), L"", L"", destination.c_str(), 300, window.Sink(2));
        EXPECT_TRUE(started);
        window.PumpUntil([] { return WaitForWorkers(0); }, 60000);
        window.Pump(50);
        Outcome o;
        o.reports = window.Reports();
        const std::vector<Report>& r = o.reports;
        if (function == "unzip") {
            // c == t (t > 0) only in the last report, which ends a complete
            // extraction.
            o.finished = !r.empty() && r.back().Number(0) == r.back().Number(1) && r.back().Number(1) > 0;
            for (size_t i = 0; i + 1 < r.size(); ++i)
                EXPECT_NE(r[i].Number(0), r[i].Number(1)) << "report " << i << " of " << r.size();
        } else {
            o.finished = r.size() >= 2 && r.back().Number(1) == -4;
            for (size_t i = 0; i + 2 < r.size(); ++i)
                EXPECT_NE(r[i].Number(2), r[i].Number(3)) << "report " << i << " of " << r.size();
            for (const Report& each : r)
                if (each.Number(1) < 0 && each.Number(1) != -4) {
                    EXPECT_FALSE(each.values[0].text.empty());
                    EXPECT_NE(each.Number(2), each.Number(3));
                }
        }
        return o;
    }

    std::wstring root, folder;
    Json::Value manifest;
    ReportWindow window;
};

TEST_F(Corpus, EveryArchiveEndsAsTheReferencesSayAndLeavesOnlyExactFiles) {
    ASSERT_GT(manifest.size(), 20u);
    const bool oem936 = GetOEMCP() == 936;
    EXPECT_TRUE(oem936) << "run under LC_ALL=zh_CN.UTF-8 (OEM code page 936)";
    int n = 0;
    for (const Json::Value& c : manifest) {
        const std::string name = c["archive"].asString();
        const std::string verdict = c["verdict"].asString();
        // The reference tree: content hashes as a multiset, paths where
        // plain, and the Windows names the case asks for.
        std::multiset<std::string> contents;
        std::map<std::wstring, std::string> byPath;
        for (const Json::Value& f : c["tree"]) {
            contents.insert(f["sha256"].asString());
            if (f["path"].isString())
                byPath[Backslashed(f["path"].asString())] = f["sha256"].asString();
        }
        for (const char* key : {"any", "oem936"}) {
            if (std::string(key) == "oem936" && !oem936)
                continue;
            const Json::Value& names = c["names"][key];
            for (const std::string& path : names.getMemberNames())
                byPath[Backslashed(path)] = names[path].asString();
        }
        for (const Json::Value& fn : c["functions"]) {
            const std::string function = fn.asString();
            SCOPED_TRACE(function + " " + name + " (references: " + verdict + ")");
            std::wstring out = folder + std::to_wstring(++n) + L"\\";
            Outcome o = Run(function, root + L"corpus\\" + Utf16(name), out);
            std::map<std::wstring, std::string> got;
            Tree(out, L"", got);
            bool must = false;
            for (const Json::Value& m : c["must_finish"])
                must = must || m.asString() == function;
            std::string last;
            for (const Report& r : o.reports)
                for (const ReportValue& v : r.values)
                    if (v.kind == CallbackValue::Kind::Text && !v.text.empty())
                        last = Utf8(v.text);
            if (must) {
                EXPECT_TRUE(o.finished)
                    << "a sound archive every reference extracts did not finish: " << last;
            }
            if (verdict != "accepted") {
                EXPECT_FALSE(o.finished) << "finished where the references refused or disagreed";
            }
            for (const auto& [path, sha] : got) {
                auto expected = byPath.find(path);
                if (expected != byPath.end())
                    EXPECT_EQ(sha, expected->second) << "wrong bytes: " << Utf8(path);
                else
                    EXPECT_TRUE(contents.count(sha)) << "a file no entry holds: " << Utf8(path);
            }
            if (o.finished) {
                std::multiset<std::string> ours;
                for (const auto& [path, sha] : got)
                    ours.insert(sha);
                EXPECT_TRUE(ours == contents) << got.size() << " files, the references " << contents.size();
                for (const auto& [path, sha] : byPath)
                    EXPECT_TRUE(got.count(path)) << "missing: " << Utf8(path);
            } else if (function == "unzip" && !o.reports.empty()) {
                // A failure or a skipped entry says why.
                bool said = false;
                for (const Report& r : o.reports)
                    said = said || (r.values.size() >= 3 && !r.values[2].text.empty());
                EXPECT_TRUE(said);
            }
        }
    }
}

}  // namespace
