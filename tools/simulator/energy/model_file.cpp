/*
 * Turns a power model into JSON text and back. Reading takes the four terms first, then the
 * optional covariance with its degrees of freedom, and finally clears the uncertainty of unknown
 * terms, so that order matters. A malformed entry throws and no partial model is returned. Writing
 * picks each term's form by whether it is known and has a variance.
 */
#include "energy/model_file.h"

#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "scenario/scenario.h"

namespace korvasim {

PowerModel ParsePowerModel(const std::string& text, const std::string& file) {
    auto bad = [&file](const std::string& what) { return std::runtime_error(file + ": " + what); };
    // With exceptions turned off, a syntax error comes back as a discarded value, so it gets the
    // same message as JSON that is not an object.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        throw bad(
            "not a power model (expected a JSON object with base_w, gpu_w, balanced_w, "
            "saving_w)");
    }
    auto finite = [&](const nlohmann::json& v, const std::string& where) {
        if (!v.is_number() || !std::isfinite(v.get<double>())) {
            throw bad(where + ": expected a number");
        }
        return v.get<double>();
    };
    PowerModel m;
    m.unknown = {};
    m.source = "read from " + file;
    for (int k = 0; k < kPowerTerms; ++k) {
        const std::string key = kPowerTermKeys[k];
        if (!j.contains(key)) {
            throw bad("no " + key +
                      " (every term is needed: a number, {\"value\": W, "
                      "\"interval\": W}, or {\"unknown\": \"why\"})");
        }
        const nlohmann::json& t = j[key];
        // A bare number sets no variance. In an object, "unknown" is tested first and so wins over
        // a "value" beside it.
        if (t.is_number()) {
            m.value[k] = finite(t, key);
        } else if (t.is_object() && t.contains("unknown")) {
            if (!t["unknown"].is_string() || t["unknown"].get<std::string>().empty()) {
                throw bad(key + ".unknown: expected the reason, a text");
            }
            m.unknown[static_cast<size_t>(k)] = t["unknown"].get<std::string>();
        } else if (t.is_object() && t.contains("value")) {
            m.value[k] = finite(t["value"], key + ".value");
            if (t.contains("interval")) {
                const double half = finite(t["interval"], key + ".interval");
                if (half < 0) {
                    throw bad(key + ".interval: the half-width of the 95 % interval, not below 0");
                }
                // The variance is the square of the half-width over the normal quantile, so
                // doubling the interval quadruples it. These are provisional: a covariance in the
                // file overwrites the whole matrix below.
                m.covariance(k, k) = (half / kNormal975) * (half / kNormal975);
            }
        } else {
            throw bad(key +
                      ": expected a number, {\"value\": W, \"interval\": W} or "
                      "{\"unknown\": \"why\"}");
        }
    }
    // Either key alone is refused, since the covariance is stored together with the degrees of
    // freedom its intervals depend on.
    if (j.contains("dof") || j.contains("covariance")) {
        if (!j.contains("dof") || !j.contains("covariance")) {
            throw bad("a fitted model has both dof and covariance");
        }
        // The range is checked on the 64-bit value, so the narrowing to int below cannot overflow.
        if (!j["dof"].is_number_integer() || j["dof"].get<int64_t>() < 1 ||
            j["dof"].get<int64_t>() > 100000000) {
            throw bad("dof: expected a whole number from 1");
        }
        m.dof = j["dof"].get<int>();
        const nlohmann::json& c = j["covariance"];
        if (!c.is_array() || c.size() != kPowerTerms) {
            throw bad("covariance: expected 4 rows of 4 numbers");
        }
        for (int r = 0; r < kPowerTerms; ++r) {
            if (!c[r].is_array() || c[r].size() != kPowerTerms) {
                throw bad("covariance: expected 4 rows of 4 numbers");
            }
            for (int col = 0; col < kPowerTerms; ++col) {
                m.covariance(r, col) = finite(c[r][col], "covariance");
            }
        }
        // The symmetry test is approximate, so small rounding differences between mirrored entries
        // pass.
        if (!m.covariance.isApprox(m.covariance.transpose()) ||
            (m.covariance.diagonal().array() < 0).any()) {
            throw bad("covariance: not a covariance (asymmetric or a negative variance)");
        }
    }
    // This runs after both sources of variance, so whatever the file gave for an unknown term, its
    // row and column end up zero.
    for (int k = 0; k < kPowerTerms; ++k) {
        if (!m.Known(k)) {
            m.covariance.row(k).setZero();
            m.covariance.col(k).setZero();
        }
    }
    if (j.contains("source") && j["source"].is_string()) {
        m.source = j["source"].get<std::string>() + ", read from " + file;
    }
    return m;
}

PowerModel ReadPowerModel(const std::string& path) {
    try {
        // Only a failure to read the file is reworded here; parsing errors already name the file
        // and pass through unchanged.
        return ParsePowerModel(ReadInputFile(path), path);
    } catch (const InputFileError& e) {
        throw std::runtime_error(path + ": the power model cannot be read (" + e.what() + ")");
    }
}

std::string PowerModelJson(const PowerModel& m) {
    nlohmann::json j = nlohmann::json::object();
    for (int k = 0; k < kPowerTerms; ++k) {
        if (!m.Known(k)) {
            j[kPowerTermKeys[k]] = {{"unknown", m.unknown[static_cast<size_t>(k)]}};
        } else if (m.covariance(k, k) > 0) {
            // The interval is for readers of the file when a covariance follows, as parsing then
            // takes the variance from the matrix.
            j[kPowerTermKeys[k]] = {{"value", m.value[k]}, {"interval", m.HalfWidth(k)}};
        } else {
            j[kPowerTermKeys[k]] = m.value[k];
        }
    }
    if (m.dof > 0) {
        j["dof"] = m.dof;
        nlohmann::json c = nlohmann::json::array();
        for (int r = 0; r < kPowerTerms; ++r) {
            c.push_back(
                {m.covariance(r, 0), m.covariance(r, 1), m.covariance(r, 2), m.covariance(r, 3)});
        }
        j["covariance"] = c;
    }
    j["source"] = m.source;
    // Invalid UTF-8 in a reason or source is replaced, where the default handler would throw.
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace korvasim
