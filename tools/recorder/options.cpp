#include "options.h"

#include "json_text.h"

namespace korvarec {

const char kUsage[] =
    "usage: korva-record [--interval MS] [--seconds S] [--laptop NAME] [--quiet] OUTPUT.json\n"
    "\n"
    "Records what the KORVA agent observes on this machine (windows on the screen grid,\n"
    "the processes it would track and their GPU use, the power line, the active scheme,\n"
    "the console session, the driver's scale, the tuning values, the battery), and what\n"
    "drives the laptop's draw (the processor time of the system, of those processes and\n"
    "of the agent itself, the processors' clock, and a few times a minute how long the\n"
    "calls the agent makes take here) into a file that korva-sim replays. Reads only;\n"
    "needs no administrator rights.\n"
    "\n"
    "  --interval MS  one reading every MS milliseconds (10 to 3600000); default: the\n"
    "                 agent's sampling interval on this machine\n"
    "  --seconds S    stop after S seconds (1 to 2592000); default: until Ctrl+C\n"
    "  --laptop NAME  which laptop this is (1 to 64 characters); default: a hash of this\n"
    "                 machine's installation id, so that its recordings are told apart\n"
    "                 from another laptop's\n"
    "  --quiet        no progress on standard error\n";

namespace {

// A whole number within [min, max], digits only.
bool Whole(const std::wstring& text, unsigned long long min, unsigned long long max,
           unsigned long long& value) {
    if (text.empty() || text.size() > 12) {
        return false;
    }
    value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned long long>(c - L'0');
    }
    return value >= min && value <= max;
}

}  // namespace

bool ParseOptions(const std::vector<std::wstring>& args, Options& options, bool& help,
                  std::string& error) {
    help = false;
    options.output.clear();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& a = args[i];
        if (a == L"-h" || a == L"--help") {
            help = true;
            return true;
        }
        if (a == L"--quiet" || a == L"-q") {
            options.quiet = true;
            continue;
        }
        if (a == L"--laptop") {
            if (i + 1 >= args.size()) {
                error = "--laptop: a value must follow";
                return false;
            }
            const std::wstring& v = args[++i];
            bool printable = !v.empty() && v.size() <= 64;
            for (wchar_t c : v) {
                printable = printable && c >= 0x20 && c != 0x7F;
            }
            if (!printable) {
                error = "--laptop " + Utf8(v) + ": expected a name of 1 to 64 printable characters";
                return false;
            }
            options.laptop = Utf8(v);
            continue;
        }
        if (a == L"--interval" || a == L"--seconds") {
            if (i + 1 >= args.size()) {
                error = Utf8(a) + ": a value must follow";
                return false;
            }
            const std::wstring& v = args[++i];
            unsigned long long n = 0;
            if (a == L"--interval") {
                if (!Whole(v, 10, 3600000, n)) {
                    error = "--interval " + Utf8(v) +
                            ": expected a whole number of milliseconds from 10 to 3600000";
                    return false;
                }
                options.intervalMs = static_cast<DWORD>(n);
            } else {
                if (!Whole(v, 1, 30ull * 24 * 3600, n)) {
                    error = "--seconds " + Utf8(v) +
                            ": expected a whole number of seconds from 1 to 2592000";
                    return false;
                }
                options.seconds = static_cast<double>(n);
            }
            continue;
        }
        if (a.size() > 1 && a[0] == L'-') {
            error = Utf8(a) + ": unknown option";
            return false;
        }
        if (!options.output.empty()) {
            error = Utf8(a) + ": only one output file may be given (already " +
                    Utf8(options.output) + ")";
            return false;
        }
        options.output = a;
    }
    if (options.output.empty()) {
        error = "the output file is missing";
        return false;
    }
    return true;
}

}  // namespace korvarec
