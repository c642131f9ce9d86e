// The data folder's lock on fixture folders: whatever the lock path is, one
// holder at a time, the folder itself locked, and nothing outside the folder
// is touched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "common/flock_shim.h"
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

// The descriptors this process has open.
size_t openDescriptors() {
    size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

// Whether someone holds an flock on the folder itself.
bool folderIsLocked(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << folder;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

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
        const size_t descriptors = openDescriptors();

        auto first = std::make_unique<DataFolderLock>(data);
        EXPECT_EQ(first->tryLock(), Outcome::held);
        EXPECT_EQ(first->tryLock(), Outcome::held) << "held stays held";
        EXPECT_TRUE(folderIsLocked(data)) << "the folder itself, whatever the lock path is";
        if (before == fs::file_type::fifo) {
            // Nobody reads it: a writer finds no reader, as before the lock.
            const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            EXPECT_EQ(writer, -1) << "the FIFO is not held open";
            if (writer >= 0) ::close(writer);
        }
        auto second = std::make_unique<DataFolderLock>(data);
        EXPECT_EQ(second->tryLock(), Outcome::inUse);
        // A helper waiting for the folder tries many times.
        const size_t waiting = openDescriptors();
        for (int i = 0; i < 20; ++i) EXPECT_EQ(second->tryLock(), Outcome::inUse);
        EXPECT_EQ(openDescriptors(), waiting) << "each try lets go of what it opened";
        first.reset();
        EXPECT_EQ(second->tryLock(), Outcome::held) << "free once the first has gone";
        EXPECT_TRUE(folderIsLocked(data)) << "the folder itself, whatever the lock path is";
        auto third = std::make_unique<DataFolderLock>(data);
        EXPECT_EQ(third->tryLock(), Outcome::inUse);
        second.reset();
        EXPECT_EQ(third->tryLock(), Outcome::held);
        third.reset();
        EXPECT_FALSE(folderIsLocked(data));
        EXPECT_EQ(openDescriptors(), descriptors) << "nothing left open";

        if (before != fs::file_type::not_found)
            EXPECT_EQ(fs::symlink_status(file).type(), before) << "the lock path is left as it was";
        else
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << "made as a regular file";
        EXPECT_EQ(readFile(elsewhere), theirs) << "nothing is made or changed through a link";
    }
}

// The lock path deleted or replaced under its holder: the folder stays held.
TEST(DataFolderLock, ALockPathDeletedOrReplacedUnderItsHolderStillKeepsOneHolder) {
    const LockPath cases[] = {
        {"deleted", [](const fs::path& f, const fs::path&) { fs::remove(f); }},
        {"a link", [](const fs::path& f, const fs::path& e) {
             fs::remove(f);
             fs::create_symlink(e, f);
         }},
        {"a FIFO", [](const fs::path& f, const fs::path&) {
             fs::remove(f);
             ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
         }},
        {"a new regular file", [](const fs::path& f, const fs::path&) {
             fs::remove(f);
             writeFileAtomically(f, "");
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        const fs::path data = folder / "data";
        DataFolderLock first(data);
        ASSERT_EQ(first.tryLock(), Outcome::held);
        c.make(data / "MeetingHelper" / DataFolderLock::fileName, folder / "elsewhere");
        DataFolderLock second(data);
        EXPECT_EQ(second.tryLock(), Outcome::inUse);
        EXPECT_EQ(first.tryLock(), Outcome::held);
    }
}

// Earlier helpers lock the regular lock file alone: either way round, one
// of them waits for the other.
TEST(DataFolderLock, AnEarlierHelperThatLocksOnlyTheFileStillWaitsOrIsWaitedFor) {
    test::TempDir folder;
    const fs::path data = folder / "data", file = data / "MeetingHelper" / DataFolderLock::fileName;
    fs::create_directories(file.parent_path());
    writeFileAtomically(file, "");
    const int earlier = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(earlier, 0);
    ASSERT_EQ(::flock(earlier, LOCK_EX | LOCK_NB), 0);
    DataFolderLock lock(data);
    EXPECT_EQ(lock.tryLock(), Outcome::inUse);
    EXPECT_FALSE(folderIsLocked(data)) << "let go of while it waits";
    ASSERT_EQ(::flock(earlier, LOCK_UN), 0);
    EXPECT_EQ(lock.tryLock(), Outcome::held);
    EXPECT_NE(::flock(earlier, LOCK_EX | LOCK_NB), 0);
    ::close(earlier);
}

// What the C library may do on its own while the lock is taken: a try
// interrupted by a signal is made again, a try that worked ends the attempt
// whatever errno was left at, and a lock file opened for writing is the one
// kept, whatever errno says (EACCES left over: a lock file opened again
// read-only would leave the first open). Both the folder and the file end
// up locked, and nothing stays open once the lock is let go.
TEST(DataFolderLock, WhatTheCLibraryLeavesInErrnoNeitherSpinsNorLeaks) {
    struct Case {
        const char* name;
        int interrupts, leftErrno, calls;
    } cases[] = {
        {"the folder's try interrupted once", 1, 0, 3},
        {"both tries interrupted once", 2, 0, 4},
        {"errno left at EINTR by each success", 0, EINTR, 2},
        {"errno left at EACCES by each success", 0, EACCES, 2},
        {"errno left at EROFS by each success", 0, EROFS, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        const fs::path data = folder / "data", file = data / "MeetingHelper" / DataFolderLock::fileName;
        fs::create_directories(file.parent_path());
        const size_t descriptors = openDescriptors();
        test::FlockShim::reset();
        test::FlockShim::interrupt(c.interrupts);
        test::FlockShim::leaveErrno(c.leftErrno);
        auto lock = std::make_unique<DataFolderLock>(data);
        const Outcome outcome = lock->tryLock();
        const int calls = test::FlockShim::calls();
        test::FlockShim::reset();
        EXPECT_EQ(outcome, Outcome::held);
        EXPECT_EQ(calls, c.calls);
        EXPECT_TRUE(folderIsLocked(data));
        const int other = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "the lock file too";
        ::close(other);
        EXPECT_EQ(openDescriptors(), descriptors + 2) << "the folder and the lock file";
        lock.reset();
        EXPECT_EQ(openDescriptors(), descriptors) << "nothing left open";
        EXPECT_FALSE(folderIsLocked(data));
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
