/*
 * Runs the simulator's control server on a real Unix socket in a temporary directory and talks to
 * it as a client would, with one JSON request and one JSON reply to a line. Replies are matched to
 * requests by the id they echo. The cases cover who may connect, what may already lie at the
 * socket's path, and how one client's unfinished or overlong line affects that client and others.
 * The fixture's start() has to succeed before a client can connect.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "common/temp_dir.h"
#include "platform/sim/control_server.h"
#include "platform/sim/sim_platform.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;

int connectTo(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address is zeroed and one byte is held back, so the path stays null-terminated even when
    // it is cut.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void sendAll(int fd, const std::string& data) {
    for (size_t done = 0; done < data.size();) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE that would end the whole test program.
        auto n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        done += size_t(n);
    }
}

// One line within `seconds` (a failsafe against a hang, not a timing check).
std::optional<std::string> readLine(int fd, double seconds = 30) {
    std::string line;
    char c;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(seconds * 1000)) <= 0) return std::nullopt;
        // Reading one byte at a time leaves the following lines in the socket for the next call,
        // so no buffer has to be kept between calls.
        if (::read(fd, &c, 1) != 1) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

class ControlServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = (dir / "control.sock").string();
        std::string error;
        sim = makeSimPlatform({}, &error);
        ASSERT_TRUE(sim) << error;
    }
    // The server was given a reference to sim and its socket lies in dir, so it goes before both.
    void TearDown() override { server.reset(); }
    bool start(std::string* error = nullptr) {
        // An earlier server is destroyed first, so that repeated starts in one test do not compete
        // for the path.
        server.reset();
        server = std::make_unique<ControlServer>(*sim, ControlServer::Hooks{});
        return server->start(path, error);
    }

    test::TempDir dir;
    std::string path;
    std::unique_ptr<SimPlatform> sim;
    std::unique_ptr<ControlServer> server;
};

TEST_F(ControlServerTest, SocketIsTheOwnersOnlyAndGoesAwayAtStop) {
    // With no umask the 0600 checked below must come from the server itself. The result is kept in
    // a variable so that the mask is restored before an assertion can leave the test.
    mode_t old = ::umask(0);
    bool started = start();
    ::umask(old);
    ASSERT_TRUE(started);
    struct stat st{};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    server->stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

TEST_F(ControlServerTest, ReplacesOnlyAStaleSocket) {
    // A regular file is in the way: an error, and the file stays as it was.
    std::ofstream(path) << "keep me";
    std::string error;
    EXPECT_FALSE(start(&error));
    EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
    std::string kept;
    std::getline(std::ifstream(path), kept);
    EXPECT_EQ(kept, "keep me");
    fs::remove(path);
    // A directory too.
    fs::create_directory(path);
    EXPECT_FALSE(start(&error));
    fs::remove(path);
    // A socket nobody listens on is left over from a run that died: replaced.
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        // bind creates the file and closing the descriptor does not remove it, which leaves a
        // socket that refuses connections.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    ASSERT_TRUE(start(&error)) << error;
    // A live one belongs to another process.
    ControlServer second(*sim, {});
    EXPECT_FALSE(second.start(path, &error));
    EXPECT_NE(error.find("listening"), std::string::npos) << error;
    // The refused second server must have left the first one's socket in place and working.
    int fd = connectTo(path);
    ASSERT_GE(fd, 0);
    sendAll(fd, "{\"op\":\"now\",\"id\":1}\n");
    EXPECT_NE(readLine(fd).value_or("").find("\"id\":1"), std::string::npos);
    ::close(fd);
}

TEST_F(ControlServerTest, AnIdleClientDoesNotHoldUpAnother) {
    ASSERT_TRUE(start());
    int idle = connectTo(path);
    ASSERT_GE(idle, 0);
    sendAll(idle, "{\"op\":\"now\",\"id\":\"half"); // and then nothing
    int busy = connectTo(path);
    ASSERT_GE(busy, 0);
    // Two requests in one write must give two replies in the same order, and an unknown op is
    // still answered under its id.
    sendAll(busy, "{\"op\":\"now\",\"id\":1}\n{\"op\":\"nope\",\"id\":2}\n");
    auto first = readLine(busy), second = readLine(busy);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->find("\"id\":1"), std::string::npos) << *first;
    EXPECT_NE(second->find("\"id\":2"), std::string::npos) << *second;
    // The idle one is still served once it finishes its line.
    sendAll(idle, "\"}\n");
    EXPECT_NE(readLine(idle).value_or("").find("\"id\":\"half\""), std::string::npos);
    ::close(idle);
    ::close(busy);
}

TEST_F(ControlServerTest, OverlongRequestIsRefusedAndTheClientGoesOn) {
    ASSERT_TRUE(start());
    int fd = connectTo(path);
    ASSERT_GE(fd, 0);
    // 9 << 20 is 9,437,184 spaces. They are sent from a second thread because a blocking send
    // could fill the socket's buffer while nobody here reads the replies.
    std::thread writer([&] { sendAll(fd, std::string(9 << 20, ' ') + "\n{\"op\":\"now\",\"id\":7}\n"); });
    auto refused = readLine(fd);
    auto answered = readLine(fd);
    writer.join();
    EXPECT_EQ(refused, R"({"error":"request line too long","ok":false})");
    // The reply to id 7 shows that the rest of the long line was skipped up to its newline and the
    // connection kept.
    EXPECT_NE(answered.value_or("").find("\"id\":7"), std::string::npos);
    ::close(fd);
}

TEST_F(ControlServerTest, AnotherUserIsNotServed) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    ASSERT_TRUE(start());
    // Open the file and its folder to everyone, so that only the peer check stands in the way.
    fs::permissions(dir.path(), fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    pid_t child = ::fork();
    // The child reports by exit code, since a failed assertion in it would not reach the parent.
    // _exit skips the destructors and exit handlers it shares with the parent.
    if (child == 0) {
        if (::setuid(65534) != 0) ::_exit(3);
        int fd = connectTo(path);
        if (fd < 0) ::_exit(4);
        // The array's terminating null is not sent, hence the - 1.
        const char request[] = "{\"op\":\"now\"}\n";
        (void)::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
        char c;
        pollfd p{fd, POLLIN, 0};
        // Closed without a reply: read gives the end (0) or an error.
        bool answered = ::poll(&p, 1, 30000) > 0 && ::read(fd, &c, 1) == 1;
        ::_exit(answered ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: setuid failed, 4: could not connect, 1: was served";
}

} // namespace
} // namespace zelto
