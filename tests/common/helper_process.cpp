/*
 * Starts the helper with its standard input and output on pipes and its data, configuration and
 * sockets in a temporary folder. Its output reaches a test straight from the pipe or, with
 * readAlways, through a thread that fills a queue; readLine and drainLines choose by whether that
 * thread exists. Control requests take a separate socket, connected at the first one, and wait for
 * their reply. The destructor kills a helper that wait has not seen exit, then stops the thread,
 * then closes the descriptors.
 */
#include "common/build_paths.h"
#include "common/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/files.h"

namespace zelto::testing {

namespace fs = std::filesystem;

namespace {
double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Reads one line from fd into buffer handling; nothing on EOF or timeout.
std::optional<std::string> readLineFrom(int fd, std::string& buffer, double timeout) {
    double deadline = nowSeconds() + timeout;
    while (true) {
        // Looked at before the time and the descriptor, so a line already buffered is returned
        // even with no time left or after the pipe is closed. From "a\nb" it returns a and keeps b
        // for the next call.
        if (auto pos = buffer.find('\n'); pos != std::string::npos) {
            std::string line = buffer.substr(0, pos);
            buffer.erase(0, pos + 1);
            return line;
        }
        double left = deadline - nowSeconds();
        if (left <= 0 || fd < 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        // Rounded up: with 0.0004 s left the product cuts to 0, and a poll of 0 ms would spin
        // until the deadline.
        int r = ::poll(&p, 1, int(left * 1000) + 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        char chunk[65536];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        buffer.append(chunk, size_t(n));
    }
}
} // namespace

HelperProcess::HelperProcess(Options options) {
    controlPath_ = (dir_ / "control.sock").string();
    std::string scenarioPath;
    if (options.scenario) {
        scenarioPath = (dir_ / "scenario.json").string();
        writeFileAtomically(scenarioPath, *options.scenario);
    }
    int inPipe[2], outPipe[2];
    // Close-on-exec, so that the helper keeps just the copies dup2 makes, which lose the flag.
    // Were it to inherit the write end of its own input, closeStdin would not bring it end of
    // file.
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    // Less than a pipe holds, so this never blocks.
    if (!options.input.empty() && ::write(inPipe[1], options.input.data(), options.input.size()) !=
                                      ssize_t(options.input.size()))
        throw std::runtime_error("write");
    // A private runtime folder of its own: pasted copies of one run never
    // meet another's.
    const fs::path runtimeDir = dir_ / "run";
    fs::create_directories(runtimeDir);
    fs::permissions(runtimeDir, fs::perms::owner_all, fs::perm_options::replace);
    std::map<std::string, std::string> env = {
        {"ZELTO_MEETING_DATA", (dir_ / "data").string()},
        {"XDG_RUNTIME_DIR", runtimeDir.string()},
        {"XDG_CONFIG_HOME", (dir_ / "config").string()},
        {"XDG_DATA_HOME", (dir_ / "xdg-data").string()},
        {"HOME", dir_.path().string()},
    };
    if (options.simulated) env["ZELTO_SIM_CLOCK"] = options.virtualClock ? "virtual" : "real";
    if (options.control && options.simulated) env["ZELTO_SIM_CONTROL"] = controlPath_;
    if (options.scenario) env["ZELTO_SIM_SCENARIO"] = scenarioPath;
    // Last, so that a test's own values replace the ones above.
    for (auto& [k, v] : options.env) env[k] = v;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        if (options.captureStderr) {
            int err = ::open((dir_ / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (err >= 0) ::dup2(err, 2);
        }
        for (auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        // The real platform would show its panels and hear keys on the test run's shared X
        // display, under other tests' clicks: only where a test asks for it.
        if (!options.simulated && !options.env.count("DISPLAY")) ::unsetenv("DISPLAY");
        std::vector<std::string> args = options.launcher;
        args.push_back(build::helper());
        args.insert(args.end(), options.args.begin(), options.args.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    // The child's ends are closed here by now; a copy of the output end left open would keep out_
    // from reaching end of file when the helper exits.
    in_ = inPipe[1];
    out_ = outPipe[0];
    if (options.readAlways) reader_ = std::thread([this] { readAlways(); });
}

void HelperProcess::readAlways() {
    while (!stopReading_) {
        // The short wait is taken without the lock and bounds how late stopReading_ is noticed.
        // outBuffer_ belongs to this thread while it runs.
        auto line = readLineFrom(out_, outBuffer_, 0.05);
        std::lock_guard lock(readMu_);
        if (line)
            read_.push_back(std::move(*line));
        else
            ++emptyReads_;
        // Notified for empty reads too, since drainLines waits for their count.
        readChanged_.notify_all();
    }
}

HelperProcess::~HelperProcess() {
    // A child that wait has reaped is left alone: its pid may belong to another process by now.
    if (!exited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    stopReading_ = true;
    // Joined before out_ is closed, because the thread still polls that descriptor.
    if (reader_.joinable()) reader_.join();
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (ctl_ >= 0) ::close(ctl_);
}

std::string HelperProcess::stderrText() const {
    return readFile(dir_ / "stderr.log").value_or("");
}

void HelperProcess::send(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

void HelperProcess::closeStdin() {
    if (in_ >= 0) ::close(in_);
    // Marks it closed, so that the destructor doesn't close a number that may have been given out
    // again.
    in_ = -1;
}

void HelperProcess::closeStdout() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
}

std::optional<std::string> HelperProcess::readLine(double timeout) {
    if (!reader_.joinable()) return readLineFrom(out_, outBuffer_, timeout);
    std::unique_lock lock(readMu_);
    if (!readChanged_.wait_for(lock, std::chrono::duration<double>(timeout), [this] { return !read_.empty(); }))
        return std::nullopt;
    std::string line = std::move(read_.front());
    read_.pop_front();
    return line;
}

std::vector<Json> HelperProcess::untilReady(double timeout) {
    std::vector<Json> early;
    for (;;) {
        auto line = readLine(timeout);
        if (!line) throw std::runtime_error("no ready");
        auto json = parseJson(*line);
        // A line that doesn't parse as JSON is passed over here, while unread throws on it.
        if (json && json->value("type", "") == "ready") return early;
        if (json) early.push_back(*json);
    }
}

std::vector<std::string> HelperProcess::drainLines() {
    std::vector<std::string> lines;
    if (!reader_.joinable()) {
        while (auto line = readLineFrom(out_, outBuffer_, 0.05)) lines.push_back(*line);
        return lines;
    }
    // Found empty twice from now on: everything written before is read.
    std::unique_lock lock(readMu_);
    const uint64_t from = emptyReads_;
    // Two, because the first may end a read that began before this call and missed later output;
    // the second began after it. With the count at 7 this waits for 9. The thread goes on counting
    // after end of output, so the wait ends then too.
    readChanged_.wait(lock, [&] { return emptyReads_ >= from + 2; });
    lines.assign(std::make_move_iterator(read_.begin()), std::make_move_iterator(read_.end()));
    read_.clear();
    return lines;
}

std::vector<Json> HelperProcess::unread() {
    std::vector<Json> events;
    for (auto& line : drainLines()) {
        auto json = parseJson(line);
        if (!json) throw std::runtime_error("not an event: " + line);
        events.push_back(std::move(*json));
    }
    return events;
}

bool HelperProcess::connectControl() {
    if (ctl_ >= 0) return true;
    // A sanitized helper on a loaded machine can take many seconds to open
    // its socket; give up only well after any real start-up.
    double deadline = nowSeconds() + 30;
    while (nowSeconds() < deadline) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, controlPath_.c_str(), sizeof(addr.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            ctl_ = fd;
            return true;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

Json HelperProcess::control(Json request) {
    if (!connectControl()) throw std::runtime_error("no control socket");
    std::string line = dumpJson(request) + "\n";
    // Without MSG_NOSIGNAL a helper that has gone would end the test program with SIGPIPE instead
    // of an error here.
    if (::send(ctl_, line.data(), line.size(), MSG_NOSIGNAL) < 0) throw std::runtime_error("send");
    while (true) {
        auto reply = readLineFrom(ctl_, ctlBuffer_, 60);
        if (!reply) throw std::runtime_error("no control reply");
        auto json = parseJson(*reply);
        if (!json) throw std::runtime_error("bad control reply: " + *reply);
        // Trace lines share the socket and can come before the reply; they are kept for traces(),
        // and the 60 seconds start again for the next line.
        if (json->value("op", "") == "trace") {
            traces_.push_back(*json);
            continue;
        }
        return *json;
    }
}

void HelperProcess::signal(int sig) { ::kill(pid_, sig); }

int HelperProcess::wait(double timeout) {
    if (exited_) return status_;
    double deadline = nowSeconds() + timeout;
    while (nowSeconds() < deadline) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            // An exit with 3 gives 3, a kill by signal 9 gives -1009; -1 is left for a timeout.
            // The result is kept because a child can be reaped just once.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
            return status_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

std::string hexOf(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, so that bytes from 0x80 up still give indexes of 0 to 15: 0xe2 becomes e2.
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace zelto::testing
