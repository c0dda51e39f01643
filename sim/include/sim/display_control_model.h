// The outside COM component DisplayControlServer, as a machine has it installed: one
// backlight record that every object reads and writes, sessions per object, and the
// accounting that lets a test see references and sessions balanced.
//
// Every method of its objects starts like a platform call, with SIM_ENTER and the name
// "IDisplayControl::<method>", so machine.faults can fail it (E_FAIL) or end the calling
// process right before it.
#pragma once

#include <memory>
#include <vector>

#include "platform/display_control.h"
#include "sim/machine.h"

namespace sim {

class DisplayControlServer : public Model {
public:
    DisplayControlServer();
    ~DisplayControlServer() override;

    // Registers the class with COM for these contexts (a local server unless told
    // otherwise), or removes it again: a machine without the component.
    void Install(DWORD contexts = CLSCTX_LOCAL_SERVER);
    void Uninstall();

    // The display's backlight record; it outlives every client.
    BacklightRecord record{};

    // Accounting.
    int created = 0;    // objects handed out
    int reclaimed = 0;  // objects whose client process ended while holding them
    // Outstanding references over all objects; 0 once every client released what it got.
    ULONG References() const;
    int OpenSessions() const;
    // Drops the objects that nobody holds any more. They are kept so that a call through
    // a stale pointer is caught; a run over days drops them between two calls of its
    // client, so that they do not pile up.
    void ForgetReleased();

    void OnProcessExit(Machine& m, DWORD pid) override;

private:
    class Object;
    HRESULT Create(REFIID riid, void** ppv);

    // Objects stay here after their last release, so a call through a stale pointer is
    // reported as misuse instead of touching freed memory.
    std::vector<std::unique_ptr<Object>> objects_;
    DWORD nextSession_ = 0x2001;
};

}  // namespace sim
