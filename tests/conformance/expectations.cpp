#include "conformance/expectations.h"

namespace conformance {

void RunExpectations(Checks& c, const Environment& env) {
    ExpectRegistry(c);
    ExpectKeyLifetime(c);
    ExpectFormatting(c);
    ExpectNamedMutex(c);
    ExpectSessions(c);
    ExpectWindowsAndMessages(c);
    ExpectTimers(c);
    ExpectWindowFromPoint(c);
    ExpectProcessSnapshots(c);
    ExpectProcessors(c);
    ExpectShellAndWaits(c, env);
    ExpectFiles(c);
    ExpectDeviceInterfaces(c);
    ExpectCom(c, env);
}

}  // namespace conformance
