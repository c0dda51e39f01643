#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "scenario/scenario.h"

namespace korvasim {

std::string ReadInputFile(const std::string& path) {
    // Without O_NONBLOCK, opening a named pipe waits until some program opens it for
    // writing, which may never happen.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw InputFileError(false, std::strerror(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        throw InputFileError(true, std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        throw InputFileError(true, "a folder, not a file");
    }
    const bool pipe = S_ISFIFO(st.st_mode);
    if (!pipe) {
        // A terminal or another device is read as it comes, as before.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;  // the end; for a pipe, no writer is left (or there never was one)
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p{fd, POLLIN, 0};  // a writer holds the pipe open: wait for its bytes
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) {
                throw InputFileError(true, std::strerror(errno));
            }
        } else if (errno != EINTR) {
            throw InputFileError(true, std::strerror(errno));
        }
    }
    if (pipe && text.empty()) {
        throw InputFileError(true, "a named pipe that nothing wrote to");
    }
    return text;
}

std::string ScenarioText(const std::string& path) {
    try {
        return ReadInputFile(path);
    } catch (const InputFileError& e) {
        throw ScenarioError(path + (e.opened ? ": cannot be read (" : ": cannot be opened (") +
                            e.what() + ")");
    }
}

Scenario LoadScenario(const std::string& path) {
    return ParseScenario(ScenarioText(path), path);
}

std::vector<std::string> ScenarioFiles(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        return {path};
    }
    std::vector<std::string> files;
    fs::directory_iterator entries(path, ec);
    for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
        std::error_code kind;
        if (entries->is_regular_file(kind) && entries->path().extension() == ".json") {
            files.push_back(entries->path().string());
        }
    }
    if (ec) {
        throw ScenarioError(path + ": the folder cannot be read (" + ec.message() + ")");
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        throw ScenarioError(path + ": no scenario (*.json) in this folder");
    }
    return files;
}

}  // namespace korvasim
