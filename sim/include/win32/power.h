// Power management of the simulated machine: schemes, settings and notifications.
#pragma once

#include "win32/types.h"

#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000
#define DEVICE_NOTIFY_SERVICE_HANDLE 0x00000001

// The record that lParam points to with PBT_POWERSETTINGCHANGE.
struct POWERBROADCAST_SETTING {
    GUID PowerSetting;
    DWORD DataLength;
    UCHAR Data[1];
};

DWORD WINAPI PowerGetActiveScheme(HKEY UserRootPowerKey, GUID** ActivePolicyGuid);
HPOWERNOTIFY WINAPI RegisterPowerSettingNotification(HANDLE hRecipient, LPCGUID PowerSettingGuid,
                                                     DWORD Flags);
BOOL WINAPI UnregisterPowerSettingNotification(HPOWERNOTIFY Handle);
