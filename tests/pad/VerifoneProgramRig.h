#pragma once

#include "pad/Bundle.h"
#include "pad/VerifonePad.h"
#include "tests/pad/RbaPadRig.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace korvane::test {

// A download program for these tests: records its arguments and the files of
// its working directory (name, mode, size, contents' checksum) into a new
// folder under $FAKE_DDL_RECORD, then ends after 0.1 s; a run whose
// arguments contain $FAKE_DDL_SLOW never ends by itself.
inline constexpr const char* kFakeProgram = R"SH(#!/bin/sh
n=$(ls "$FAKE_DDL_RECORD" | wc -l)
d=$(printf '%s/run%03d' "$FAKE_DDL_RECORD" "$n")
mkdir "$d.part"
printf '%s\n' "$@" >"$d.part/args"
for f in * .*; do
  [ -f "$f" ] && echo "$f $(stat -c %a "$f") $(wc -c <"$f") $(cksum <"$f" | cut -d' ' -f1)"
done >"$d.part/files"
mv "$d.part" "$d"
if [ -n "$FAKE_DDL_SLOW" ]; then
  case " $* " in *" $FAKE_DDL_SLOW "*) exec sleep 30 ;; esac
fi
sleep 0.1
exit 3
)SH";

inline std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A Verifone pad object on COM 1 whose download program is the fake above,
// first on PATH, run in a working directory of the test's own. The binary
// sets KORVANE_WAIT_SCALE before the timing table is first read.
class VerifoneProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        tools_.write("ddl.exe", kFakeProgram, 0755);
        ::mkdir(record_.c_str(), 0700);
        savedPath_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        ::setenv("PATH", (tools_.path() + ":" + savedPath_).c_str(), 1);
        ::setenv("FAKE_DDL_RECORD", record_.c_str(), 1);
        ::unsetenv("FAKE_DDL_SLOW");
        savedDirectory_ = std::filesystem::current_path();
        std::filesystem::current_path(work_.path());
        rig.port.close();  // the handler closes it before any run
    }
    void TearDown() override {
        std::filesystem::current_path(savedDirectory_);
        ::setenv("PATH", savedPath_.c_str(), 1);
    }

    void unpack(const std::vector<std::pair<std::string, std::string>>& entries) {
        bundle_.clear();
        for (const auto& [name, data] : entries)
            ASSERT_TRUE(appendBundleEntry(bundle_, name, ByteArray(data.begin(), data.end())));
        rig.job.configImage = &bundle_;
        ASSERT_TRUE(rig.pad.unpackBundle()) << rig.pad.LastErrorText();
    }

    std::vector<std::string> runs() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(record_)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> argsOf(const std::string& run) const {
        return linesOf(slurp(record_ + "/" + run + "/args"));
    }
    std::vector<std::string> filesOf(const std::string& run) const {
        return linesOf(slurp(record_ + "/" + run + "/files"));
    }
    std::vector<std::string> leftInWorkingDirectory() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(work_.path()))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    void hideProgram() { ::setenv("PATH", "/nonexistent-korvane-tools", 1); }

    test::TempDir tools_;
    test::TempDir work_;
    test::TempDir records_;
    std::string record_ = records_.file("runs");
    test::PadRig<VerifonePad> rig;

private:
    ByteArray bundle_;
    std::string savedPath_;
    std::filesystem::path savedDirectory_;
};

}  // namespace korvane::test
