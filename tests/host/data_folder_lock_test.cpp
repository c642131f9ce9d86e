// The data folder's lock on fixture folders: whatever the lock path is, one
// holder at a time, and nothing outside the folder is touched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "common/temp_dir.h"
#include "host/data_folder_lock.h"
#include "support/files.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;
using Outcome = DataFolderLock::Outcome;

struct LockPath {
    const char* name;
    // Puts something at `file` (the lock path); `elsewhere` is outside the folder.
    std::function<void(const fs::path& file, const fs::path& elsewhere)> make;
};

TEST(DataFolderLock, OneHolderAtATimeWhateverTheLockPathIs) {
    const LockPath cases[] = {
        {"nothing", [](const fs::path&, const fs::path&) {}},
        {"a regular file", [](const fs::path& f, const fs::path&) { writeFileAtomically(f, ""); }},
        {"a link to a file elsewhere",
         [](const fs::path& f, const fs::path& e) {
             writeFileAtomically(e, "theirs");
             fs::create_symlink(e, f);
         }},
        {"a dangling link", [](const fs::path& f, const fs::path& e) { fs::create_symlink(e, f); }},
        {"a folder", [](const fs::path& f, const fs::path&) { fs::create_directory(f); }},
        {"a FIFO", [](const fs::path& f, const fs::path&) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        const fs::path data = folder / "data", file = data / "MeetingHelper" / DataFolderLock::fileName;
        const fs::path elsewhere = folder / "elsewhere";
        fs::create_directories(file.parent_path());
        c.make(file, elsewhere);
        const auto before = fs::symlink_status(file).type();
        const auto theirs = readFile(elsewhere);

        auto first = std::make_unique<DataFolderLock>(data);
        EXPECT_EQ(first->tryLock(), Outcome::held);
        EXPECT_EQ(first->tryLock(), Outcome::held) << "held stays held";
        DataFolderLock second(data);
        EXPECT_EQ(second.tryLock(), Outcome::inUse);
        EXPECT_EQ(second.tryLock(), Outcome::inUse);
        first.reset();
        EXPECT_EQ(second.tryLock(), Outcome::held) << "free once the first has gone";
        DataFolderLock third(data);
        EXPECT_EQ(third.tryLock(), Outcome::inUse);

        if (before != fs::file_type::not_found)
            EXPECT_EQ(fs::symlink_status(file).type(), before) << "the lock path is left as it was";
        else
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << "made as a regular file";
        EXPECT_EQ(readFile(elsewhere), theirs) << "nothing is made or changed through a link";
    }
}

// A data folder that cannot be made: no lock, and why.
TEST(DataFolderLock, AFolderThatCannotBeMadeCannotBeLocked) {
    test::TempDir folder;
    writeFileAtomically(folder / "file", "");
    DataFolderLock lock(folder / "file" / "data");
    EXPECT_EQ(lock.tryLock(), Outcome::unavailable);
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(lock.problem(), "Not a directory");
}

} // namespace
} // namespace zelto
