// A meeting folder's lock as the C library may leave it: a try interrupted
// by a signal is made again, and a try that worked ends the attempt whatever
// errno was left at.
#include <gtest/gtest.h>

#include <cerrno>

#include "common/flock_shim.h"
#include "common/temp_dir.h"
#include "records/meeting_folder_lock.h"

namespace zelto {
namespace {

TEST(MeetingFolderLock, AnInterruptedTryIsMadeAgainAndOneThatWorkedEndsIt) {
    struct Case {
        const char* name;
        int interrupts, leftErrno, calls;
    } cases[] = {
        {"interrupted once", 1, 0, 2},
        {"interrupted twice", 2, 0, 3},
        {"errno left at EINTR by the success", 0, EINTR, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        test::FlockShim::reset();
        test::FlockShim::interrupt(c.interrupts);
        test::FlockShim::leaveErrno(c.leftErrno);
        {
            MeetingFolderLock lock(folder.path());
            const int calls = test::FlockShim::calls();
            test::FlockShim::reset();
            EXPECT_TRUE(lock.held());
            EXPECT_EQ(calls, c.calls);
            EXPECT_TRUE(MeetingFolderLock(folder.path()).busy()) << "one holder at a time";
        }
        EXPECT_TRUE(MeetingFolderLock(folder.path()).held()) << "let go of";
    }
}

} // namespace
} // namespace zelto
