// The files and the standard output the command writes: every output opened before the
// work and put in place after it, all of them or none, and a write's failure told with
// the system's reason.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace korvasim {

// A stream buffer over a file descriptor that keeps the reason of its first failed write,
// so that the message can say what the system said (a full disk, a vanished folder).
class FdBuffer : public std::streambuf {
public:
    explicit FdBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
    ~FdBuffer() override { sync(); }
    int error() const { return error_; }

protected:
    int_type overflow(int_type c) override {
        if (sync() != 0) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override {
        const char* at = pbase();
        while (at < pptr() && error_ == 0) {
            ssize_t n = ::write(fd_, at, static_cast<size_t>(pptr() - at));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                error_ = n < 0 ? errno : EIO;
                break;
            }
            at += n;
        }
        setp(buffer_, buffer_ + sizeof buffer_);
        return error_ == 0 ? 0 : -1;
    }

private:
    int fd_;
    int error_ = 0;
    char buffer_[1 << 16];
};

class Output;

// The requested outputs, all opened before the work and all put in place after it, or
// none of them.
class Outputs {
public:
    Outputs();
    ~Outputs();
    // Opens each output given (an empty path is one not asked for); a usage error when
    // one cannot be made or two name the same file.
    bool Open(const std::vector<std::pair<std::string, std::string>>& requested);
    // The stream of the output of this option, or null when it was not asked for.
    std::ostream* Stream(const std::string& option);
    // Closes every output and, when all are complete and `keep`, puts them in place;
    // otherwise removes them all.
    bool Finish(bool keep);

private:
    std::vector<std::unique_ptr<Output>> list_;
};

// Standard output goes through this buffer while the command runs (null: none).
void SetStandardOutput(FdBuffer* buffer);
// Standard output was written whole (a full disk or `> /dev/full` is a failure).
bool StandardOutputWritten();

}  // namespace korvasim
