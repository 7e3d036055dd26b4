/*
 * Tests the working-file helpers. One helper writes a file with mode 0600 that replaces whatever
 * held the name, and refuses names that are not plain. Others remove files, read whole files, and
 * tell which entry names are reserved. A fixture moves the process into a fresh temporary folder
 * for each test and back again afterwards, so the relative names used here land in that folder.
 * The reserved-name test is a plain TEST and needs no folder.
 */
#include "platform/WorkingFiles.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {
namespace {

namespace fs = std::filesystem;

class WorkingFilesTest : public ::testing::Test {
protected:
    // The old directory is saved before moving, so TearDown can return there even when a test
    // fails part way.
    void SetUp() override {
        saved_ = fs::current_path();
        fs::current_path(folder_.path());
    }
    void TearDown() override { fs::current_path(saved_); }

    // lstat reports a symbolic link's own mode, not its target's. The mask keeps the permission
    // and special bits only. A missing name gives 0, which no test expects, so a missing file
    // fails the mode check.
    static mode_t modeOf(const std::string& name) {
        struct stat info {};
        return ::lstat(name.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }

    // Declared before saved_ and constructed before SetUp runs, so the folder exists when the
    // process moves into it.
    test::TempDir folder_;
    fs::path saved_;
};

TEST_F(WorkingFilesTest, NewFileIsPrivateAndWhole) {
    // Zero bytes and 0xff are included, so a write that stopped at a zero or mangled high bytes
    // would show in the read-back.
    const std::vector<uint8_t> data = {0, 1, 2, 0xff, 0};
    std::string error;
    ASSERT_TRUE(writePrivateFile("A.BIN", data, error)) << error;
    EXPECT_EQ(modeOf("A.BIN"), 0600u);
    EXPECT_EQ(folder_.read("A.BIN"), std::string("\0\1\2\xff\0", 5));
    // An empty payload must still create the file, with nothing in it.
    ASSERT_TRUE(writePrivateFile("EMPTY", {}, error));
    EXPECT_EQ(folder_.read("EMPTY"), "");
}

// What stands in the name's place goes first; its mode and contents are not kept.
TEST_F(WorkingFilesTest, AnExistingFileOrLinkIsReplaced) {
    // The old file has mode 0644 and is longer than the new data. A write that reused it would
    // keep that mode or leave trailing bytes.
    folder_.write("OLD.DLD", "old and longer contents", 0644);
    // A link to a file outside the folder. Afterwards the name must be a regular file of its own,
    // which shows the write did not go through the link.
    ASSERT_EQ(::symlink("/etc/hostname", "LINK.DLD"), 0);
    const std::vector<uint8_t> data = {'n', 'e', 'w'};
    std::string error;
    ASSERT_TRUE(writePrivateFile("OLD.DLD", data, error)) << error;
    ASSERT_TRUE(writePrivateFile("LINK.DLD", data, error)) << error;
    for (const char* name : {"OLD.DLD", "LINK.DLD"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(modeOf(name), 0600u);
        // symlink_status does not follow links, so this fails if LINK.DLD is still a link.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
        EXPECT_EQ(folder_.read(name), "new");
    }
}

TEST_F(WorkingFilesTest, RefusedNamesAndFailedCreation) {
    // A directory in the name's place makes creation fail; the expected error is the system's text
    // for that failure.
    ASSERT_EQ(::mkdir("A.DIR", 0700), 0);
    const struct Case {
        const char* name;
        const char* error;
    } cases[] = {
        {"A.DIR", "Is a directory"},
        {"../OUT.BIN", "The name is not a plain file name."},
        {"/tmp/OUT.BIN", "The name is not a plain file name."},
        {"", "The name is not a plain file name."},
        {"..", "The name is not a plain file name."},
        {"NO/SUCH", "The name is not a plain file name."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        // Each refused name is given a one-byte payload, so a write that slipped through would
        // leave a file behind.
        EXPECT_FALSE(writePrivateFile(c.name, std::vector<uint8_t>{1}, error));
        EXPECT_EQ(error, c.error);
    }
    // Confirms that "../OUT.BIN" wrote nothing into the parent of the test folder.
    EXPECT_FALSE(fs::exists(fs::path(folder_.path()).parent_path() / "OUT.BIN"));
}

TEST_F(WorkingFilesTest, RemoveFileIgnoresWhatIsNotThere) {
    folder_.write("GONE", "x");
    // Removing a name that is already gone still counts as success.
    EXPECT_TRUE(removeFile("GONE"));
    EXPECT_FALSE(folder_.exists("GONE"));
    EXPECT_TRUE(removeFile("GONE"));
}

TEST_F(WorkingFilesTest, ReadWholeFileTakesEveryByte) {
    // The data starts with a zero byte and is 200002 bytes long. A read that stopped at a zero, or
    // after a first chunk, would not match.
    const std::string bytes = std::string("\0\x1c", 2) + std::string(200000, '\xfe');
    folder_.write("KVP.pkg", bytes);
    // The vector starts non-empty. The successful read must replace its contents, and the failed
    // read below must leave it empty.
    std::vector<uint8_t> data = {9};
    std::string error;
    ASSERT_TRUE(readWholeFile("KVP.pkg", data, error)) << error;
    EXPECT_TRUE(std::string(data.begin(), data.end()) == bytes);
    EXPECT_TRUE(fileExists("KVP.pkg"));
    EXPECT_FALSE(fileExists("NONE.pkg"));
    EXPECT_FALSE(readWholeFile("NONE.pkg", data, error));
    // A failed read reports the system's error text for the missing file.
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_TRUE(data.empty());
}

// Only the exact names are reserved: names that merely begin like them are files like any other.
TEST(WorkingFiles, OnlyOwnFileAndDeviceNamesAreReserved) {
    // These are reserved: the loader's own file names and device names. Device names match in any
    // case and with any extension, as "con.txt" and "Com1.a.b" show.
    for (const char* name : {"KorvaneFieldLoaderCfg112.dat", "KVP400SILENTD41.PKG", "CON", "con.txt", "LPT9", "Com1.a.b"})
        EXPECT_NE(reservedEntryNameReason(name), "") << name;
    // Near misses are not reserved: longer or shorter device names, out-of-range numbers, and an
    // extra extension or a different number on the loader's own names.
    for (const char* name : {"EvoloadSerial.dld", "CONFIG.DAT", "CONSOLE", "NULL", "AUX1", "COM10", "COM0", "LPT", "XCON",
                             "KVP400SILENTD41.pkg.old", "KorvaneFieldLoaderCfg111.dat"})
        EXPECT_EQ(reservedEntryNameReason(name), "") << name;
}

}  // namespace
}  // namespace korvane
