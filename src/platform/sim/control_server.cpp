#include "platform/sim/control_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <future>

#include "platform/sim/sim_world.h"
#include "support/line_buffer.h"
#include "runtime/sim_runtime.h"

namespace zelto {

namespace {
// A request line (a whole world for `set`) stays well below this.
constexpr size_t kMaxRequestLine = 8 << 20;
// A client that leaves its replies unread this long is dropped.
constexpr int kSendTimeoutSeconds = 5;
} // namespace

struct ControlServer::Client {
    int fd;
    LineBuffer lines{kMaxRequestLine};
};

ControlServer::ControlServer(SimPlatform& sim, Hooks hooks) : sim_(sim), hooks_(std::move(hooks)) {
    sim_.world->setTraceSink([this](const Json& line) {
        const std::string text = dumpJson(line);
        std::lock_guard lock(clientsMu_);
        for (auto& client : clients_) writeLine(client->fd, text);
    });
}

ControlServer::~ControlServer() { stop(); }

bool ControlServer::start(const std::string& path, std::string* error) {
    auto fail = [&](std::string why) {
        if (error) *error = "control socket " + path + ": " + why;
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
        return false;
    };
    sockaddr_un addr{};
    if (path.size() >= sizeof(addr.sun_path)) return fail("path too long");
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return fail(std::string("socket: ") + std::strerror(errno));

    // Only a stale socket (one nobody listens on) is replaced; anything else
    // at the path is left alone.
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return fail("something that is not a socket is in the way");
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0) ::close(probe);
        if (live) return fail("another process is listening there");
        ::unlink(path.c_str());
    }
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail(std::strerror(errno));
    // Owner only, whatever the umask; peers are checked at accept as well.
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0 || ::listen(listenFd_, 8) != 0) {
        std::string why = std::strerror(errno);
        ::unlink(path.c_str());
        return fail(why);
    }
    path_ = path;
    boundDevice_ = st.st_dev;
    boundInode_ = st.st_ino;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void ControlServer::removeSocketFile() const {
    if (path_.empty()) return;
    // Not when another helper has bound the path since.
    struct stat st{};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == boundDevice_ && st.st_ino == boundInode_)
        ::unlink(path_.c_str());
}

void ControlServer::stop() {
    if (stopping_.exchange(true)) return;
    sim_.world->setTraceSink(nullptr);
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    removeSocketFile();
}

// One thread serves every connected client: requests are answered one at a
// time, each client's in its own order, and a client that sends nothing
// holds up no one.
void ControlServer::serve() {
    std::vector<pollfd> polled;
    while (!stopping_) {
        polled.assign(1, pollfd{listenFd_, POLLIN, 0});
        for (auto& client : clients_) polled.push_back({client->fd, POLLIN, 0});
        int r = ::poll(polled.data(), polled.size(), 200);
        if (r <= 0) continue;
        std::vector<Client*> gone;
        for (size_t i = 1; i < polled.size(); ++i)
            if (polled[i].revents && !serveClient(*clients_[i - 1])) gone.push_back(clients_[i - 1].get());
        for (auto* client : gone) dropClient(client);
        if (polled[0].revents & POLLIN) acceptClient();
    }
    std::lock_guard lock(clientsMu_);
    for (auto& client : clients_) ::close(client->fd);
    clients_.clear();
}

void ControlServer::acceptClient() {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // Only the user the helper runs as may drive the simulation.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
        ::close(fd);
        return;
    }
    timeval timeout{kSendTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    auto client = std::make_unique<Client>();
    client->fd = fd;
    std::lock_guard lock(clientsMu_);
    clients_.push_back(std::move(client));
}

void ControlServer::dropClient(Client* client) {
    std::lock_guard lock(clientsMu_);
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (it->get() != client) continue;
        ::close(client->fd);
        clients_.erase(it);
        return;
    }
}

// Reads what the client sent and answers every whole request in it. False
// when the client is gone or stopped reading its replies.
bool ControlServer::serveClient(Client& client) {
    char chunk[65536];
    ssize_t n = ::read(client.fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    client.lines.append(chunk, size_t(n));
    while (auto line = client.lines.next()) {
        if (stopping_) return false;
        Json reply;
        if (line->tooLong) {
            reply = {{"ok", false}, {"error", "request line too long"}};
        } else if (line->text.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        } else if (auto request = parseJson(line->text); !request || !request->is_object()) {
            reply = {{"ok", false}, {"error", "request must be a JSON object"}};
        } else {
            reply = handle(*request);
            if (request->contains("id")) reply["id"] = (*request)["id"];
        }
        std::lock_guard lock(clientsMu_);
        if (!writeLine(client.fd, dumpJson(reply))) return false;
    }
    return true;
}

// Called with clientsMu_ held, so that lines never interleave.
bool ControlServer::writeLine(int fd, const std::string& line) {
    std::string data = line + "\n";
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

Json ControlServer::clocks() const {
    const Clock& c = sim_.runtime->clock();
    return {{"wall", c.wall()}, {"host", c.host()}, {"boot", c.boot()}};
}

// Runs fn where the main queue's work runs: on the driver between tasks with
// the virtual clock, as a main-queue task with the real one.
Json ControlServer::onMain(const std::function<Json()>& fn) {
    std::promise<Json> result;
    auto future = result.get_future();
    auto run = [&] {
        try {
            result.set_value(fn());
        } catch (const std::exception& e) {
            result.set_value({{"ok", false}, {"error", e.what()}});
        }
    };
    if (sim_.simRuntime)
        sim_.simRuntime->runOnDriver(run);
    else
        sim_.runtime->main().post(run);
    return future.get();
}

// Waits until the input is drained, no work is runnable and stdout is flushed.
void ControlServer::settle() {
    auto quiet = [&] { return !hooks_.inputQuiet || hooks_.inputQuiet(); };
    if (sim_.simRuntime) {
        // Calm twice in a row: a line just read is not yet a posted command.
        onMain([&] {
            int calm = 0;
            while (calm < 2) {
                sim_.simRuntime->runUntilIdle();
                calm = quiet() && sim_.simRuntime->idle() ? calm + 1 : 0;
                if (calm < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return Json();
        });
    } else {
        int calm = 0;
        while (calm < 3) {
            calm = quiet() && sim_.runtime->idle() ? calm + 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    if (hooks_.flushOutput) hooks_.flushOutput();
}

Json ControlServer::handle(const Json& request) {
    auto op = jsonString(request, "op");
    if (!op) return {{"ok", false}, {"error", "missing op"}};
    SimWorld& world = *sim_.world;
    if (*op == "sync") {
        settle();
        return {{"ok", true}};
    }
    if (*op == "now") {
        Json reply = clocks();
        reply["ok"] = true;
        return reply;
    }
    if (*op == "advance") {
        if (!sim_.simRuntime) return {{"ok", false}, {"error", "advance needs ZELTO_SIM_CLOCK=virtual"}};
        auto seconds = jsonNumber(request, "seconds");
        if (!seconds || !std::isfinite(*seconds) || *seconds < 0)
            return {{"ok", false}, {"error", "seconds must be a non-negative number"}};
        settle();
        onMain([&] {
            sim_.simRuntime->advance(*seconds);
            return Json();
        });
        settle();
        Json reply = clocks();
        reply["ok"] = true;
        return reply;
    }
    if (*op == "world") {
        Json w = onMain([&] { return world.dump(); });
        return {{"ok", true}, {"world", w}};
    }
    if (*op == "set") {
        Json sections = request;
        sections.erase("op");
        sections.erase("id");
        Json error = onMain([&] {
            auto e = world.apply(sections);
            return e ? Json(*e) : Json();
        });
        if (error.is_string()) return {{"ok", false}, {"error", error}};
        settle();
        return {{"ok", true}};
    }
    if (world.hasOperation(*op)) {
        Json reply = onMain([&] {
            auto result = world.runOperation(*op, request);
            if (result.error) return Json{{"ok", false}, {"error", *result.error}};
            Json out = result.fields.is_object() ? result.fields : Json::object();
            out["ok"] = true;
            return out;
        });
        if (reply.value("ok", false)) settle();
        return reply;
    }
    return {{"ok", false}, {"error", "unknown op: " + *op}};
}

} // namespace zelto
