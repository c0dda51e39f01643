#include "agent/observe/gpu.h"

#include "agent/core/app.h"

void CKORVAApp::OpenDriver() {}

DWORD CKORVAApp::QueryDriverScale() {
    return 0;
}

void SampleGpuUsage() {}
