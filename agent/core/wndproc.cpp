#include <cstring>

#include "agent/actuate/marker.h"
#include "agent/actuate/power_guids.h"
#include "agent/core/app.h"

LRESULT CALLBACK AgentWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DESTROY:
            KillTimer(hwnd, kSamplingTimerId);
            PostQuitMessage(0);
            return 0;
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_POWERBROADCAST:
            if (wParam == PBT_APMPOWERSTATUSCHANGE || wParam == PBT_APMRESUMEAUTOMATIC) {
                g_pApp->m_OnBattery = ReadOnBattery();
            } else if (wParam == PBT_POWERSETTINGCHANGE && lParam != 0) {
                // The record's value is not read: the notification only says that the
                // active scheme may have changed, and the active scheme decides.
                const auto* setting = reinterpret_cast<const POWERBROADCAST_SETTING*>(lParam);
                GUID changed;
                std::memcpy(&changed, &setting->PowerSetting, sizeof changed);
                if (SameGuid(changed, kMarkerSetting)) {
                    g_pApp->m_OwnSchemeActive = IsOwnSchemeActive();
                }
            }
            break;
        default:
            break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}
