#include "agent/observe/adapters.h"

BOOL BindKernelThunks() {
    return TRUE;
}

BOOL EnumerateAdapters(std::vector<AdapterInfo>& adapters) {
    adapters.clear();
    adapters.push_back({{1, 0}, 1});
    return TRUE;
}
