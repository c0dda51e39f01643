#include "cli/outputs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <iostream>

namespace korvasim {

// A file the command writes. A regular file is written under a temporary name beside
// it and renamed only when every output of the run is complete, so that a failure
// leaves no half file and an earlier file of that name whole; a device or a pipe
// (/dev/stdout) is written to as it goes. Opening is the check that the folder exists
// and takes files, made before any work.
class Output {
public:
    Output(std::string option, std::string path)
        : option_(std::move(option)), path_(std::move(path)) {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { Discard(); }

    // The system's reason when the file cannot be made.
    std::string Open() {
        namespace fs = std::filesystem;
        struct stat st {};
        if (::stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return Refused("a folder, not a file");
        }
        if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
            return fd_ < 0 ? Refused(std::strerror(errno)) : Ready();
        }
        fs::path folder = fs::path(path_).parent_path();
        if (folder.empty()) {
            folder = ".";
        }
        if (::stat(folder.c_str(), &st) != 0) {
            return Refused("folder " + folder.string() + ": " + std::strerror(errno));
        }
        if (!S_ISDIR(st.st_mode)) {
            return Refused(folder.string() + " is not a folder");
        }
        std::string name = path_ + ".partial-XXXXXX";
        fd_ = ::mkstemp(name.data());
        if (fd_ < 0) {
            return Refused(std::strerror(errno));
        }
        temporary_ = name;
        // mkstemp makes the file for its owner only; the result gets the usual mode.
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd_, 0666 & ~mask);
        return Ready();
    }

    std::ostream& Stream() { return *stream_; }
    const std::string& Path() const { return path_; }
    const std::string& Option() const { return option_; }

    // Everything is written; the reason when it was not.
    std::string Close() {
        stream_->flush();
        int error = buffer_->error();
        stream_.reset();
        buffer_.reset();
        if (error == 0 && !temporary_.empty() && ::fsync(fd_) != 0 && errno != EINVAL) {
            error = errno;
        }
        if (::close(fd_) != 0 && error == 0) {
            error = errno;
        }
        fd_ = -1;
        return error ? Refused(std::strerror(error)) : "";
    }

    // Puts the complete file in place.
    std::string Commit() {
        if (temporary_.empty()) {
            return "";
        }
        if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
            return Refused(std::strerror(errno));
        }
        temporary_.clear();
        // The rename is the folder's change: on the disk only once the folder is, so that
        // a machine that stops now does not come back without the file (a sweep's piece
        // that its engine counts as done).
        std::filesystem::path folder = std::filesystem::path(path_).parent_path();
        const int dir =
            ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return "";
    }

    void Discard() {
        stream_.reset();
        buffer_.reset();
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (!temporary_.empty()) {
            ::unlink(temporary_.c_str());
            temporary_.clear();
        }
    }

private:
    std::string Ready() {
        buffer_ = std::make_unique<FdBuffer>(fd_);
        stream_ = std::make_unique<std::ostream>(buffer_.get());
        return "";
    }
    std::string Refused(const std::string& why) const {
        return option_ + " " + path_ + ": cannot be written (" + why + ")";
    }

    std::string option_;
    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    std::unique_ptr<FdBuffer> buffer_;
    std::unique_ptr<std::ostream> stream_;
};

namespace {

// Two options naming one file would leave only the last one's; a device (/dev/null)
// takes both.
bool Same(const std::string& a, const std::string& b) {
    struct stat st {};
    if (::stat(b.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        return false;
    }
    std::error_code ec1, ec2;
    auto pa = std::filesystem::weakly_canonical(a, ec1);
    auto pb = std::filesystem::weakly_canonical(b, ec2);
    return ec1 || ec2 ? a == b : pa == pb;
}

// Standard output through a buffer that keeps the system's reason for a failed write.
FdBuffer* g_standardOutput = nullptr;

}  // namespace

Outputs::Outputs() = default;
Outputs::~Outputs() = default;

bool Outputs::Open(const std::vector<std::pair<std::string, std::string>>& requested) {
    for (const auto& [option, path] : requested) {
        if (path.empty()) {
            continue;
        }
        for (const auto& o : list_) {
            if (Same(o->Path(), path)) {
                std::cerr << "korva-sim: " << option << " " << path
                          << ": already written by another option\n";
                return false;
            }
        }
        list_.push_back(std::make_unique<Output>(option, path));
        std::string error = list_.back()->Open();
        if (!error.empty()) {
            std::cerr << "korva-sim: " << error << "\n";
            return false;
        }
    }
    return true;
}
std::ostream* Outputs::Stream(const std::string& option) {
    for (const auto& o : list_) {
        if (o->Option() == option) {
            return &o->Stream();
        }
    }
    return nullptr;
}
bool Outputs::Finish(bool keep) {
    bool ok = true;
    for (const auto& o : list_) {
        std::string error = o->Close();
        if (!error.empty()) {
            std::cerr << "korva-sim: " << error << "\n";
            ok = false;
        }
    }
    std::string written;
    for (const auto& o : list_) {
        std::string error = ok && keep ? o->Commit() : "";
        if (!error.empty()) {
            std::cerr << "korva-sim: " << error << "\n";
            ok = false;
        } else if (ok && keep) {
            written += (written.empty() ? "" : ", ") + o->Path();
        }
        o->Discard();
    }
    if (!ok && !list_.empty()) {
        std::cerr << "korva-sim: "
                  << (written.empty() ? "no output file was written"
                                      : "only " + written + " written")
                  << "\n";
    }
    return ok;
}

void SetStandardOutput(FdBuffer* buffer) {
    g_standardOutput = buffer;
}

bool StandardOutputWritten() {
    std::cout.flush();
    int error = g_standardOutput ? g_standardOutput->error() : 0;
    if (std::cout && error == 0) {
        return true;
    }
    std::cerr << "korva-sim: standard output: cannot be written ("
              << (error ? std::strerror(error) : "a write failed") << ")\n";
    return false;
}

}  // namespace korvasim
