#include "platform/linux/linux_app_registry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/linux/linux_audio_hardware.h"
#include "support/files.h"

namespace zelto {

namespace fs = std::filesystem;

namespace {

// Desktop files are read again at most this often (applications get installed).
constexpr std::chrono::seconds kRescanAfter{30};

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
    size_t start = s.find_first_not_of(" \t");
    return start == std::string::npos ? "" : s.substr(start);
}

std::string baseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The program of an Exec line: the first word (quotes group) that is not
// `env` or an assignment.
std::string programOf(const std::string& exec) {
    size_t at = 0;
    while (at < exec.size()) {
        while (at < exec.size() && exec[at] == ' ') ++at;
        std::string word;
        bool quoted = false;
        for (; at < exec.size() && (quoted || exec[at] != ' '); ++at) {
            if (exec[at] == '"') quoted = !quoted;
            else word += exec[at];
        }
        if (word.empty() || word == "env" || word.find('=') != std::string::npos) continue;
        return baseName(word);
    }
    return "";
}

// The XDG data folders. A relative path (or none) counts as unset, so that
// nothing is read relative to the working folder.
std::vector<fs::path> dataDirsFromEnvironment() {
    auto absolute = [](const char* path) { return path && path[0] == '/'; };
    std::vector<fs::path> dirs;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); absolute(xdg))
        dirs.emplace_back(xdg);
    else if (const char* home = std::getenv("HOME"); absolute(home))
        dirs.push_back(fs::path(home) / ".local/share");
    const char* list = std::getenv("XDG_DATA_DIRS");
    std::istringstream parts(list && *list ? list : "/usr/local/share:/usr/share");
    std::string part;
    while (std::getline(parts, part, ':'))
        if (absolute(part.c_str())) dirs.emplace_back(part);
    return dirs;
}

// What other programs write (desktop files, a process's files under /proc)
// is read only up to this size: a larger file is skipped, never kept.
constexpr size_t kMaxOutsideFile = size_t(1) << 20;
// Icons are drawn whole, so one that is larger (or a PNG that decodes to more
// pixels a side) is left out.
constexpr uintmax_t kMaxIconFile = uintmax_t(1) << 20;
constexpr uint32_t kMaxIconSide = 1024;

// A regular file of at most kMaxOutsideFile bytes; nothing for a FIFO, a
// device or a larger file. Links are followed (desktop files often are ones).
std::optional<std::string> readSmall(const fs::path& path) {
    return readStoredFile(path, kMaxOutsideFile, true);
}

bool iconFits(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > kMaxIconFile || ec) return false;
    if (path.extension() != ".png") return true;
    // The PNG header's width and height (big-endian, after the IHDR tag).
    char head[24] = {};
    std::ifstream in(path, std::ios::binary);
    // Not a PNG the drawing would decode anyway.
    if (!in.read(head, sizeof head) || std::string_view(head + 12, 4) != "IHDR") return true;
    auto side = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = (v << 8) | uint8_t(head[at + i]);
        return v;
    };
    return side(16) <= kMaxIconSide && side(20) <= kMaxIconSide;
}

// A process's executable; a replaced one keeps its old name with a mark,
// which is left off.
std::optional<std::string> executableOf(const fs::path& proc, int32_t pid) {
    if (pid <= 0) return std::nullopt;
    std::error_code ec;
    auto target = fs::read_symlink(proc / std::to_string(pid) / "exe", ec);
    if (ec || target.empty()) return std::nullopt;
    auto text = target.string();
    const std::string deleted = " (deleted)";
    if (text.size() > deleted.size() && text.compare(text.size() - deleted.size(), deleted.size(), deleted) == 0)
        text.resize(text.size() - deleted.size());
    return text;
}

// The sandbox a process runs in: its Flatpak application id or snap name.
std::optional<std::string> sandboxOf(const fs::path& proc, int32_t pid) {
    const fs::path dir = proc / std::to_string(pid);
    if (auto info = readSmall(dir / "root/.flatpak-info"))
        if (auto id = LinuxApps::flatpakAppID(*info)) return id;
    if (auto cgroup = readSmall(dir / "cgroup")) return LinuxApps::snapName(*cgroup);
    return std::nullopt;
}

// The parent of a process from its stat (the fourth field, after the command
// name in parentheses, which may hold any character), or 0.
int32_t parentOf(const fs::path& proc, int32_t pid) {
    auto stat = readSmall(proc / std::to_string(pid) / "stat");
    if (!stat) return 0;
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return 0;
    int32_t parent = 0;
    return std::sscanf(stat->c_str() + close + 1, " %*c %d", &parent) == 1 ? parent : 0;
}

} // namespace

namespace LinuxApps {

std::optional<DesktopEntry> parseDesktopEntry(const std::string& text, const std::string& id, const std::string& path) {
    DesktopEntry e;
    e.id = id;
    e.path = path;
    std::istringstream lines(text);
    std::string line, group, type, exec, tryExec;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[') {
            group = line;
            continue;
        }
        if (group != "[Desktop Entry]") continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        auto key = trim(line.substr(0, eq));
        auto value = trim(line.substr(eq + 1));
        // Localised keys (Name[de]) are left to the unlocalised one.
        if (key == "Name") e.name = value;
        else if (key == "Icon") e.icon = value;
        else if (key == "Exec") exec = value;
        else if (key == "TryExec") tryExec = value;
        else if (key == "StartupWMClass") e.wmClass = value;
        else if (key == "Type") type = value;
        else if ((key == "NoDisplay" || key == "Hidden") && value == "true") e.hidden = true;
    }
    if (type != "Application" || e.name.empty()) return std::nullopt;
    e.program = programOf(exec);
    if (e.program.empty()) e.program = baseName(tryExec);
    return e;
}

std::optional<std::string> flatpakAppID(const std::string& text) {
    std::istringstream lines(text);
    std::string line, group;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (!line.empty() && line.front() == '[') group = line;
        else if (group == "[Application]" && line.rfind("name=", 0) == 0 && line.size() > 5) return line.substr(5);
    }
    return std::nullopt;
}

std::optional<std::string> snapName(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        auto at = line.find("/snap.");
        if (at == std::string::npos) continue;
        auto name = line.substr(at + 6);
        auto dot = name.find('.');
        if (dot == std::string::npos || dot == 0) continue;
        return name.substr(0, dot);
    }
    return std::nullopt;
}

std::optional<std::string> launchedDesktopFile(const std::string& environ, int32_t pid) {
    std::map<std::string, std::string> vars;
    size_t start = 0;
    while (start < environ.size()) {
        auto end = environ.find('\0', start);
        if (end == std::string::npos) end = environ.size();
        auto entry = environ.substr(start, end - start);
        auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        start = end + 1;
    }
    auto file = vars.find("GIO_LAUNCHED_DESKTOP_FILE");
    auto launched = vars.find("GIO_LAUNCHED_DESKTOP_FILE_PID");
    // The variables are inherited: a program started from a launched
    // terminal carries the terminal's.
    if (file == vars.end() || launched == vars.end() || launched->second != std::to_string(pid) ||
        file->second.empty())
        return std::nullopt;
    return file->second;
}

int32_t startedBy(const fs::path& proc, int32_t pid) {
    // Shells, and programs that set something up and run another in their
    // place; as they stay when asked to run more than one command.
    static const std::set<std::string> between = {"sh",    "dash",   "bash",   "zsh",     "ksh",    "mksh",
                                                  "ash",   "yash",   "fish",   "busybox", "env",    "nohup",
                                                  "setsid", "stdbuf", "nice",  "ionice",  "timeout", "chrt",
                                                  "taskset", "flock"};
    int32_t at = parentOf(proc, pid);
    for (int depth = 0; depth < 64 && at > 1; ++depth) {
        auto exe = executableOf(proc, at);
        if (!exe || !between.count(baseName(*exe))) return at;
        at = parentOf(proc, at);
    }
    return at;
}

} // namespace LinuxApps

LinuxAppRegistry::LinuxAppRegistry(fs::path proc) : LinuxAppRegistry(std::move(proc), dataDirsFromEnvironment()) {}

LinuxAppRegistry::LinuxAppRegistry(fs::path proc, std::vector<fs::path> dataDirs)
    : proc_(std::move(proc)), dataDirs_(std::move(dataDirs)) {}

std::vector<DesktopEntry> LinuxAppRegistry::entries() const {
    std::lock_guard lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    if (scanned_ && now - *scanned_ < kRescanAfter) return entries_;
    scanned_ = now;
    entries_.clear();
    std::set<std::string> seen;
    // The first data folder that holds an id wins.
    for (auto& dir : dataDirs_) {
        const fs::path apps = dir / "applications";
        std::error_code ec;
        if (!fs::is_directory(apps, ec)) continue;
        for (auto it = fs::recursive_directory_iterator(apps, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().extension() != ".desktop") continue;
            auto relative = it->path().lexically_relative(apps).string();
            for (auto& c : relative)
                if (c == '/') c = '-';
            auto id = relative.substr(0, relative.size() - 8);
            if (!seen.insert(id).second) continue;
            auto text = readSmall(it->path());
            if (!text) continue;
            if (auto entry = LinuxApps::parseDesktopEntry(*text, id, it->path().string()))
                entries_.push_back(std::move(*entry));
        }
    }
    return entries_;
}

std::optional<DesktopEntry> LinuxAppRegistry::find(const std::string& id) const {
    if (id.empty()) return std::nullopt;
    auto all = entries();
    for (auto& e : all)
        if (e.id == id) return e;
    for (auto& e : all)
        if (e.program == id || e.wmClass == id) return e;
    return std::nullopt;
}

std::optional<int32_t> LinuxAppRegistry::responsiblePid(int32_t) const { return std::nullopt; }

std::optional<RunningApp> LinuxAppRegistry::runningApp(int32_t pid) const {
    if (pid <= 0) return std::nullopt;
    const fs::path dir = proc_ / std::to_string(pid);
    std::error_code ec;
    if (!fs::exists(dir, ec)) return std::nullopt;
    std::optional<std::string> id;
    bool sandboxed = false;
    if (auto info = readSmall(dir / "root/.flatpak-info")) id = LinuxApps::flatpakAppID(*info);
    if (!id)
        if (auto cgroup = readSmall(dir / "cgroup")) id = LinuxApps::snapName(*cgroup);
    sandboxed = id.has_value();
    if (!id)
        if (auto environ = readSmall(dir / "environ"))
            if (auto file = LinuxApps::launchedDesktopFile(*environ, pid)) {
                for (auto& e : entries())
                    if (e.path == *file) id = e.id;
                if (!id) {
                    auto name = baseName(*file);
                    if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0) id = name.substr(0, name.size() - 8);
                }
            }
    if (!id)
        if (auto exe = executablePath(pid)) id = baseName(*exe);
    if (!id || id->empty()) return std::nullopt;
    RunningApp app;
    app.pid = pid;
    app.bundleID = *id;
    auto entry = find(*id);
    app.localizedName = entry ? entry->name : *id;
    // Without a desktop file a program is a background process.
    app.activationPolicy = (entry && !entry->hidden) || sandboxed ? ActivationPolicy::regular : ActivationPolicy::prohibited;
    return app;
}

std::optional<std::string> LinuxAppRegistry::executablePath(int32_t pid) const { return executableOf(proc_, pid); }

std::optional<AppBundle> LinuxAppRegistry::bundle(const std::string& path) const {
    for (auto& e : entries())
        if (e.path == path) return AppBundle{path, e.id, std::nullopt, e.name};
    return std::nullopt;
}

std::optional<std::string> LinuxAppRegistry::applicationPath(const std::string& bundleID) const {
    if (auto e = find(bundleID)) return e->path;
    return std::nullopt;
}

std::string LinuxAppRegistry::displayName(const std::string& path) const {
    for (auto& e : entries())
        if (e.path == path) return e.name;
    return baseName(path);
}

std::optional<std::string> LinuxAppRegistry::iconFile(const std::string& path) const {
    std::string icon;
    for (auto& e : entries())
        if (e.path == path) icon = e.icon;
    if (icon.empty()) return std::nullopt;
    if (icon.front() == '/') return iconFits(icon) ? std::optional(icon) : std::nullopt;
    // The hicolor theme every application installs into, largest first.
    static const char* sizes[] = {"scalable", "512x512", "256x256", "128x128", "96x96", "64x64", "48x48", "32x32"};
    for (auto& dir : dataDirs_) {
        for (const char* size : sizes)
            for (const char* ext : {".svg", ".png"}) {
                auto candidate = dir / "icons/hicolor" / size / "apps" / (icon + ext);
                if (iconFits(candidate)) return candidate.string();
            }
        for (const char* ext : {".svg", ".png"}) {
            auto candidate = dir / "pixmaps" / (icon + ext);
            if (iconFits(candidate)) return candidate.string();
        }
    }
    return std::nullopt;
}

ParentProcesses::ParentProcesses(fs::path proc, int32_t parent) : proc_(std::move(proc)), parent_(parent) {
    if (parent_ <= 1) return;
    executable_ = executableOf(proc_, parent_);
    sandbox_ = sandboxOf(proc_, parent_);
    launched_ = launchedAs(parent_);
}

std::optional<std::string> ParentProcesses::launchedAs(int32_t pid) const {
    if (auto sandbox = sandboxOf(proc_, pid)) return "sandbox " + *sandbox;
    if (auto environ = readSmall(proc_ / std::to_string(pid) / "environ"))
        if (auto file = LinuxApps::launchedDesktopFile(*environ, pid)) return "desktop file " + *file;
    return std::nullopt;
}

bool ParentProcesses::owns(int32_t pid) {
    if (parent_ <= 1 || pid <= 1) return false;
    if (pid == parent_) return true;
    if (auto known = known_.find(pid); known != known_.end()) return known->second;
    bool owned = false;
    if (sandbox_ && sandboxOf(proc_, pid) == sandbox_) {
        owned = true;
    } else if (executable_ && executableOf(proc_, pid) == executable_) {
        // Up to the parent, through no application launched in its own name.
        for (int32_t at = pid, depth = 0; depth < 64 && at > 1 && !owned; ++depth) {
            if (auto launched = launchedAs(at); launched && launched != launched_) break;
            at = parentOf(proc_, at);
            owned = at == parent_;
        }
    }
    known_[pid] = owned;
    return owned;
}

bool ParentProcesses::ownsSandbox(const std::string& app) const { return parent_ > 1 && sandbox_ && *sandbox_ == app; }

bool ParentProcesses::ownsClient(int32_t pid, const std::string& identity) {
    return pid >= kFirstSandboxPid ? ownsSandbox(identity) : owns(pid);
}

} // namespace zelto
