// A scenario document walked with the JSON pointer of the place being read, so that
// every error can name the file, the place and what is wrong.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scenario/scenario.h"

namespace korvasim {

using nlohmann::json;

// A number as a person writes it: 2592000, not 2.592e+06.
inline std::string NumberText(double d) {
    char buf[64];
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", d);
    } else {
        std::snprintf(buf, sizeof buf, "%.15g", d);
    }
    return buf;
}

// Walks the document with the JSON pointer of the place being read, so that every
// error can say where it is.
class JsonReader {
public:
    JsonReader(const json& value, std::string file, std::string path)
        : v_(value), file_(std::move(file)), path_(std::move(path)) {}

    [[noreturn]] void Fail(const std::string& what) const {
        throw ScenarioError(file_ + ": " + (path_.empty() ? "/" : path_) + ": " + what);
    }

    JsonReader At(const std::string& key) const {
        if (!v_.is_object() || !v_.contains(key)) {
            Fail("missing \"" + key + "\"");
        }
        return JsonReader(v_.at(key), file_, path_ + "/" + key);
    }
    JsonReader At(size_t i) const {
        return JsonReader(v_.at(i), file_, path_ + "/" + std::to_string(i));
    }
    bool Has(const std::string& key) const { return v_.contains(key); }
    const json& Value() const { return v_; }

    // Only these keys may appear: a misspelt key is an error, not a silent default.
    void Keys(std::initializer_list<const char*> allowed) const {
        if (!v_.is_object()) {
            Fail("expected an object");
        }
        for (auto it = v_.begin(); it != v_.end(); ++it) {
            if (std::none_of(allowed.begin(), allowed.end(),
                             [&](const char* k) { return it.key() == k; })) {
                std::string list;
                for (const char* k : allowed) {
                    list += std::string(list.empty() ? "" : ", ") + k;
                }
                Fail("unknown key \"" + it.key() + "\" (expected one of: " + list + ")");
            }
        }
    }

    std::vector<JsonReader> Items() const {
        if (!v_.is_array()) {
            Fail("expected an array");
        }
        std::vector<JsonReader> out;
        for (size_t i = 0; i < v_.size(); ++i) {
            out.push_back(At(i));
        }
        return out;
    }

    // `limit` says in words what the range is, when its figures alone do not.
    double Number(double min, double max, const char* limit = "") const {
        if (!v_.is_number()) {
            Fail("expected a number");
        }
        double d = v_.get<double>();
        if (!std::isfinite(d) || d < min || d > max) {
            Fail("expected a number from " + NumberText(min) + " to " + NumberText(max) + limit +
                 ", got " + NumberText(d));
        }
        return d;
    }

    uint64_t Whole(uint64_t min, uint64_t max) const {
        if (!v_.is_number_integer() || (!v_.is_number_unsigned() && v_.get<int64_t>() < 0)) {
            Fail("expected a whole number from " + std::to_string(min) + " to " +
                 std::to_string(max));
        }
        uint64_t n = v_.get<uint64_t>();
        if (n < min || n > max) {
            Fail("expected a whole number from " + std::to_string(min) + " to " +
                 std::to_string(max) + ", got " + std::to_string(n));
        }
        return n;
    }

    uint32_t U32() const { return static_cast<uint32_t>(Whole(0, 0xFFFFFFFFu)); }

    bool Bool() const {
        if (!v_.is_boolean()) {
            Fail("expected true or false");
        }
        return v_.get<bool>();
    }

    std::string String() const {
        if (!v_.is_string()) {
            Fail("expected a string");
        }
        return v_.get<std::string>();
    }

    std::string OneOf(std::initializer_list<const char*> choices) const {
        std::string s = String();
        std::string list;
        for (const char* c : choices) {
            if (s == c) {
                return s;
            }
            list += std::string(list.empty() ? "" : ", ") + c;
        }
        Fail("expected one of " + list + ", got \"" + s + "\"");
    }

    double Time() const { return Number(0, 1e9); }

private:
    const json& v_;
    std::string file_;
    std::string path_;
};

}  // namespace korvasim
