/*
 * Reads one process of a scenario, with its windows and its timed graphics and processor work, and
 * checks it on its own. ReadProcess calls ReadWindow for the windows, then holds them against the
 * process's end. Rules that span several processes, such as an id used twice, are left to the
 * caller. The adapters must be known first, since graphics work names an adapter and node by
 * index.
 */
#include <string>

#include "scenario/json_reader.h"
#include "scenario/read_parts.h"

namespace korvasim {

WindowSpec ReadWindow(const JsonReader& r) {
    r.Keys({"rect", "open", "close", "z"});
    JsonReader rect = r.At("rect");
    auto items = rect.Items();
    if (items.size() != 4) {
        rect.Fail("expected [left, top, right, bottom]");
    }
    WindowSpec w{};
    // In the order of the document's list, so that one loop can fill the four fields.
    int* parts[] = {&w.left, &w.top, &w.right, &w.bottom};
    for (size_t i = 0; i < 4; ++i) {
        *parts[i] = static_cast<int>(items[i].Number(-kMaxScreen, 2 * kMaxScreen));
    }
    // This looks at the whole numbers, after the fractions were cut off: a left of 10.2 and a
    // right of 10.9 both become 10, and the rectangle is refused as empty.
    if (w.right <= w.left || w.bottom <= w.top) {
        rect.Fail("the rectangle is empty (right must exceed left, bottom must exceed top)");
    }
    w.open = r.Has("open") ? r.At("open").Time() : 0;
    w.close = r.Has("close") ? r.At("close").Time() : kForever;
    // Equal times are refused too, so a window is open for some time.
    if (w.close <= w.open) {
        r.At("close").Fail("a window must close after it opens");
    }
    w.z = r.Has("z") ? static_cast<uint32_t>(r.At("z").Whole(0, 1000000)) : 0;
    return w;
}

ProcessSpec ReadProcess(const JsonReader& r, size_t adapterCount,
                        const std::vector<AdapterSpec>& adapters) {
    r.Keys({"pid", "parent", "name", "start", "end", "elevated", "windows", "gpu", "cpu"});
    ProcessSpec p;
    // The range starts at 1, so 0 is no valid id for a process; 0 is what an absent "parent"
    // becomes.
    p.pid = static_cast<uint32_t>(r.At("pid").Whole(1, 0xFFFFFFFFu));
    p.parent = r.Has("parent") ? r.At("parent").U32() : 0;
    p.name = r.Has("name") ? r.At("name").String() : "process" + std::to_string(p.pid) + ".exe";
    p.start = r.Has("start") ? r.At("start").Time() : 0;
    p.end = r.Has("end") ? r.At("end").Time() : kForever;
    if (p.end <= p.start) {
        r.At("end").Fail("a process must end after it starts");
    }
    p.elevated = r.Has("elevated") && r.At("elevated").Bool();
    if (r.Has("windows")) {
        for (const JsonReader& w : r.At("windows").Items()) {
            p.windows.push_back(ReadWindow(w));
            // A window belongs to a running process; one that opens at or after its
            // process's end cannot exist.
            if (p.windows.back().open >= p.end) {
                w.At("open").Fail("a window must open before its process ends");
            }
        }
    }
    if (r.Has("gpu")) {
        for (const JsonReader& g : r.At("gpu").Items()) {
            g.Keys({"at", "adapter", "node", "busy"});
            GpuWork work{};
            work.at = g.Has("at") ? g.At("at").Time() : 0;
            work.adapter = g.Has("adapter") ? g.At("adapter").U32() : 0;
            // This must come before the node's check, which uses the adapter as an index into the
            // list.
            if (work.adapter >= adapterCount) {
                g.At("adapter").Fail("no adapter " + std::to_string(work.adapter) + " (there are " +
                                     std::to_string(adapterCount) + ")");
            }
            work.node = g.Has("node") ? g.At("node").U32() : 0;
            if (work.node >= adapters[work.adapter].nodes) {
                g.At("node").Fail("adapter " + std::to_string(work.adapter) + " has " +
                                  std::to_string(adapters[work.adapter].nodes) + " nodes");
            }
            work.busy = g.At("busy").Number(0, 1);
            p.gpu.push_back(work);
        }
    }
    if (r.Has("cpu")) {
        for (const JsonReader& c : r.At("cpu").Items()) {
            c.Keys({"at", "cores", "kernel"});
            CpuWork work{};
            work.at = c.Has("at") ? c.At("at").Time() : 0;
            work.cores = c.At("cores").Number(0, kMaxProcessors);
            // The kernel part is a share from 0 to 1, not a number of processors, and is 0 when
            // left out.
            work.kernel = c.Has("kernel") ? c.At("kernel").Number(0, 1) : 0;
            p.cpu.push_back(work);
        }
    }
    return p;
}

}  // namespace korvasim
