#include "platform/sim/control_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <future>

#include "platform/sim/sim_world.h"
#include "runtime/sim_runtime.h"

namespace zelto {

ControlServer::ControlServer(SimPlatform& sim, Hooks hooks) : sim_(sim), hooks_(std::move(hooks)) {
    sim_.platform.world->setTraceSink([this](const Json& line) {
        int fd = clientFd_.load();
        if (fd >= 0) writeLine(fd, dumpJson(line));
    });
}

ControlServer::~ControlServer() { stop(); }

bool ControlServer::start(const std::string& path, std::string* error) {
    sockaddr_un addr{};
    if (path.size() >= sizeof(addr.sun_path)) {
        if (error) *error = "control socket path too long";
        return false;
    }
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        if (error) *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 4) != 0) {
        if (error) *error = "control socket " + path + ": " + std::strerror(errno);
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    path_ = path;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void ControlServer::stop() {
    if (stopping_.exchange(true)) return;
    sim_.platform.world->setTraceSink(nullptr);
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    if (int fd = clientFd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    if (!path_.empty()) ::unlink(path_.c_str());
}

void ControlServer::serve() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        int r = ::poll(&p, 1, 200);
        if (r <= 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        serveClient(fd);
    }
}

void ControlServer::serveClient(int fd) {
    clientFd_ = fd;
    std::string buffer;
    char chunk[4096];
    while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, 200);
        if (r == 0) continue;
        if (r < 0 && errno == EINTR) continue;
        ssize_t n = r > 0 ? ::read(fd, chunk, sizeof chunk) : -1;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, size_t(n));
        size_t pos;
        while ((pos = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, pos);
            buffer.erase(0, pos + 1);
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            Json reply;
            auto request = parseJson(line);
            if (!request || !request->is_object()) {
                reply = {{"ok", false}, {"error", "request must be a JSON object"}};
            } else {
                reply = handle(*request);
                if (request->contains("id")) reply["id"] = (*request)["id"];
            }
            if (!writeLine(fd, dumpJson(reply))) break;
        }
    }
    clientFd_ = -1;
    ::close(fd);
}

bool ControlServer::writeLine(int fd, const std::string& line) {
    std::lock_guard lock(writeMu_);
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
    SimWorld& world = *sim_.platform.world;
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
