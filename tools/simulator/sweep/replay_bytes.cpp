// A recording as bytes, to hand it to another process of the same program.
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "sweep/replay.h"

namespace korvasim {

namespace {

// The bytes of a recording: plain values in this build's layout, each string and list
// after its length.
class ByteWriter {
public:
    template <class T>
    void Put(const T& value) {
        // Put copies raw memory, so a type that owns storage, such as a string or a vector, must
        // not get here.
        static_assert(std::is_trivially_copyable_v<T>);
        text_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void PutText(const std::string& text) {
        Put<uint64_t>(text.size());
        text_ += text;
    }
    // Moves the buffer out, so it has to be the last call on a writer.
    std::string Take() { return std::move(text_); }

private:
    std::string text_;
};

// Keeps a reference to the bytes, so the string must outlive the reader. Every read advances
// through Take, which keeps at_ from passing the end.
class ByteReader {
public:
    explicit ByteReader(const std::string& bytes) : bytes_(bytes) {}
    template <class T>
    T Get() {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        // Copied rather than read through a cast pointer, since a double after a one-byte flag may
        // sit unaligned.
        std::memcpy(&value, Take(sizeof value), sizeof value);
        return value;
    }
    // A count of items of `each` bytes that the rest can hold.
    size_t Count(size_t each) {
        const uint64_t n = Get<uint64_t>();
        // Dividing what is left avoids the overflow that n * each could have. With 60 bytes left
        // and items of 27, a count of 2 passes and 3 throws, before the caller sizes a vector by
        // it.
        if (each != 0 && n > (bytes_.size() - at_) / each) {
            throw std::runtime_error("a recording's bytes end early");
        }
        return static_cast<size_t>(n);
    }
    std::string GetText() {
        const size_t n = Count(1);
        return std::string(Take(n), n);
    }
    const char* Take(size_t n) {
        if (n > bytes_.size() - at_) {
            throw std::runtime_error("a recording's bytes end early");
        }
        const char* at = bytes_.data() + at_;
        at_ += n;
        return at;
    }
    bool AtEnd() const { return at_ == bytes_.size(); }

private:
    const std::string& bytes_;
    size_t at_ = 0;
};

constexpr uint32_t kRecordingMark = 0x4b565231;  // "KVR1"

}  // namespace

std::string SerializeRecording(const Recording& recording) {
    ByteWriter out;
    out.Put(kRecordingMark);
    out.Put<uint64_t>(recording.observations.size());
    for (const Observation& o : recording.observations) {
        // The whole struct goes out, padding included, which is why the parser counts in
        // sizeof(Observation).
        out.Put(o);
    }
    out.Put<uint64_t>(recording.battery.size());
    for (const Recording::BatteryObserved& b : recording.battery) {
        for (const std::optional<double>* v : {&b.rateW, &b.remainingWh, &b.fullWh}) {
            out.Put<uint8_t>(v->has_value());
            // An absent reading still writes a 0.0, so each entry has the fixed size that
            // ParseRecording passes to Count; the flag alone tells absent from a real zero.
            out.Put<double>(v->value_or(0.0));
        }
    }
    out.Put<int32_t>(recording.startupSwitches);
    out.PutText(recording.fullBecause);
    return out.Take();
}

Recording ParseRecording(const std::string& bytes) {
    ByteReader in(bytes);
    if (in.Get<uint32_t>() != kRecordingMark) {
        throw std::runtime_error("not a recording's bytes");
    }
    // The reads below must follow the order and the widths of the writes in SerializeRecording; a
    // field added there needs its read at the same place here.
    Recording r;
    r.observations.resize(in.Count(sizeof(Observation)));
    for (Observation& o : r.observations) {
        o = in.Get<Observation>();
    }
    r.battery.resize(in.Count(3 * (1 + sizeof(double))));
    for (Recording::BatteryObserved& b : r.battery) {
        for (std::optional<double>* v : {&b.rateW, &b.remainingWh, &b.fullWh}) {
            const bool known = in.Get<uint8_t>() != 0;
            const double value = in.Get<double>();
            *v = known ? std::optional<double>(value) : std::nullopt;
        }
    }
    r.startupSwitches = in.Get<int32_t>();
    r.fullBecause = in.GetText();
    if (!in.AtEnd()) {
        throw std::runtime_error("a recording's bytes go on past its end");
    }
    return r;
}

}  // namespace korvasim
