// The user's interface language.
#include "sim/kernel_objects.h"
#include "sim/machine.h"
#include "sim/shell_model.h"
#include "win32/locale.h"

using sim::Machine;

namespace sim {

void UserLocale::Offer() {
    // The export is reached through GetProcAddress, which hands back a generic pointer.
    auto fn = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&GetUserDefaultUILanguage));
    Machine::Current().Model<Modules>().Export(L"kernel32.dll", "GetUserDefaultUILanguage", fn);
}

void UserLocale::Withdraw() {
    Machine::Current().Model<Modules>().RemoveExport(L"kernel32.dll", "GetUserDefaultUILanguage");
}

}  // namespace sim

LANGID WINAPI GetUserDefaultUILanguage() {
    SIM_ENTER("GetUserDefaultUILanguage", L"");
    return Machine::Current().Model<sim::UserLocale>().uiLanguage;
}
