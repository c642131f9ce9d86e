/*
 * Checks the file helpers and the stored user defaults against real files. Tests on the fixture
 * work in a temporary folder and look at the result by another route, such as a directory listing,
 * lstat() or a second UserDefaults on the same file. The umask and XDG_DATA_HOME belong to the
 * whole process, so the tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/temp_dir.h"
#include "support/files.h"
#include "support/user_defaults.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;

class TempDir : public ::testing::Test {
protected:
    test::TempDir folder;
    // Initialised from `folder`, so it must stay declared after it.
    const fs::path dir = folder.path();
};

TEST_F(TempDir, AtomicWriteReplacesAndLeavesNoTemporaries) {
    auto file = dir / "a.json";
    ASSERT_TRUE(writeFileAtomically(file, "one"));
    ASSERT_TRUE(writeFileAtomically(file, "two", true));
    EXPECT_EQ(readFile(file), "two");
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir)) {
        (void)e;
        ++entries;
    }
    // A temporary file left beside the target would make this 2.
    EXPECT_EQ(entries, 1);
}

TEST_F(TempDir, AtomicWriteIntoMissingDirectoryFailsCleanly) {
    std::string error;
    // The missing parent is not created: the write fails and says why.
    EXPECT_FALSE(writeFileAtomically(dir / "missing" / "a", "x", false, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(readFile(dir / "missing" / "a"));
}

// Reads the mode of the path itself, not of a link's target. The mask drops the file type but
// keeps the setuid, setgid and sticky bits, so a stray one would show up in the comparison. If
// lstat() fails the result is 0, which matches no expected mode.
mode_t modeOf(const fs::path& path) {
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST_F(TempDir, PrivateDirectoriesAreOwnerOnlyWhateverTheUmask) {
    // With no umask, a directory made with default permissions is open to everybody, so 0700 can
    // only come from the function itself.
    mode_t saved = ::umask(0);
    fs::create_directory(dir / "open"); // as an older version left it: 0777
    std::error_code ec;
    EXPECT_TRUE(createPrivateDirectories(dir / "open", ec)) << ec.message();
    // Three levels are made in one call, and each is checked below, not just the last.
    EXPECT_TRUE(createPrivateDirectories(dir / "new" / "Meetings" / "M-1", ec)) << ec.message();
    ::umask(saved);
    EXPECT_EQ(modeOf(dir / "open"), 0700u);
    EXPECT_EQ(modeOf(dir / "new"), 0700u);
    EXPECT_EQ(modeOf(dir / "new" / "Meetings"), 0700u);
    EXPECT_EQ(modeOf(dir / "new" / "Meetings" / "M-1"), 0700u);

    writeFileAtomically(dir / "file", "x");
    EXPECT_FALSE(createPrivateDirectories(dir / "file", ec));
    EXPECT_EQ(ec, std::errc::not_a_directory);
    EXPECT_FALSE(createPrivateDirectories(dir / "file" / "below", ec));
    EXPECT_TRUE(ec);
}

// An open folder is found where it was moved to; one deleted is nowhere,
// even where another of its name stands.
TEST_F(TempDir, AnOpenFolderIsFoundWhereverItWent) {
    // The space in the name must come back as it is, not escaped.
    const fs::path at = dir / "a b", moved = dir / "moved";
    fs::create_directories(at);
    // The descriptor stays with this directory through the rename, whatever its name becomes.
    const int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(currentPath(fd), at);
    fs::rename(at, moved);
    EXPECT_EQ(currentPath(fd), moved);
    fs::remove(moved);
    fs::create_directories(moved);
    EXPECT_EQ(currentPath(fd), std::nullopt);
    ::close(fd);
}

TEST_F(TempDir, UserDefaultsPersistAcrossInstances) {
    auto file = dir / "cfg" / "defaults.json";
    {
        UserDefaults d(file);
        EXPECT_FALSE(d.value("k"));
        d.set("k", true);
        d.set("s", "text");
        d.set("gone", 1);
        d.remove("gone");
    }
    UserDefaults again(file);
    EXPECT_EQ(again.boolValue("k"), true);
    EXPECT_EQ(again.stringValue("s"), "text");
    EXPECT_FALSE(again.value("gone"));
    // A value of another kind is not converted: text read as a bool gives nothing.
    EXPECT_FALSE(again.boolValue("s"));
}

TEST_F(TempDir, UserDefaultsIgnoreACorruptFile) {
    auto file = dir / "defaults.json";
    ASSERT_TRUE(writeFileAtomically(file, "{not json"));
    UserDefaults d(file);
    EXPECT_FALSE(d.value("k"));
    // A file that can't be parsed must not block later writes; a fresh instance then reads the new
    // value.
    d.set("k", 1);
    EXPECT_EQ(UserDefaults(file).value("k"), Json(1));
}

TEST(Folders, DataDirectoryFollowsXdg) {
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied because the setenv() below may invalidate the pointer that getenv() returned.
    std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
    EXPECT_EQ(defaultDataDirectory(), fs::path("/tmp/xdg-data/Zelto"));
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(defaultDataDirectory(), homeDirectory() / ".local/share/Zelto");
    if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

} // namespace
} // namespace zelto
