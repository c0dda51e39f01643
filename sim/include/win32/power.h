// Power management of the simulated machine: schemes, settings and notifications.
#pragma once

#include "win32/types.h"

typedef BYTE BOOLEAN;

#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000
#define DEVICE_NOTIFY_SERVICE_HANDLE 0x00000001

// The record that lParam points to with PBT_POWERSETTINGCHANGE.
struct POWERBROADCAST_SETTING {
    GUID PowerSetting;
    DWORD DataLength;
    UCHAR Data[1];
};

// What PowerEnumerate lists.
enum POWER_DATA_ACCESSOR {
    ACCESS_AC_POWER_SETTING_INDEX = 0,
    ACCESS_DC_POWER_SETTING_INDEX = 1,
    ACCESS_SCHEME = 16,
    ACCESS_SUBGROUP = 17,
    ACCESS_INDIVIDUAL_SETTING = 18,
    ACCESS_ACTIVE_SCHEME = 19,
    ACCESS_CREATE_SCHEME = 20,
};

// The legacy policy record that EnumPwrSchemes hands to its callback. Nothing on this
// machine reads or fills it, so it is declared and never defined: only its address
// travels.
struct POWER_POLICY;
typedef POWER_POLICY* PPOWER_POLICY;

typedef BOOLEAN(CALLBACK* PWRSCHEMESENUMPROC)(UINT uiIndex, DWORD dwName, LPWSTR sName,
                                              DWORD dwDesc, LPWSTR sDesc, PPOWER_POLICY pp,
                                              LPARAM lParam);

DWORD WINAPI PowerGetActiveScheme(HKEY UserRootPowerKey, GUID** ActivePolicyGuid);
DWORD WINAPI PowerSetActiveScheme(HKEY UserRootPowerKey, const GUID* SchemeGuid);
DWORD WINAPI PowerReadDCDefaultIndex(HKEY RootPowerKey, const GUID* SchemePersonalityGuid,
                                     const GUID* SubGroupOfPowerSettingsGuid,
                                     const GUID* PowerSettingGuid, LPDWORD DcDefaultIndex);
DWORD WINAPI PowerReadDCValueIndex(HKEY RootPowerKey, const GUID* SchemeGuid,
                                   const GUID* SubGroupOfPowerSettingsGuid,
                                   const GUID* PowerSettingGuid, LPDWORD DcValueIndex);
DWORD WINAPI PowerWriteDCValueIndex(HKEY RootPowerKey, const GUID* SchemeGuid,
                                    const GUID* SubGroupOfPowerSettingsGuid,
                                    const GUID* PowerSettingGuid, DWORD DcValueIndex);
DWORD WINAPI PowerWriteACValueIndex(HKEY RootPowerKey, const GUID* SchemeGuid,
                                    const GUID* SubGroupOfPowerSettingsGuid,
                                    const GUID* PowerSettingGuid, DWORD AcValueIndex);
DWORD WINAPI PowerEnumerate(HKEY RootPowerKey, const GUID* SchemeGuid,
                            const GUID* SubGroupOfPowerSettingsGuid,
                            POWER_DATA_ACCESSOR AccessFlags, ULONG Index, UCHAR* Buffer,
                            DWORD* BufferSize);
BOOLEAN WINAPI EnumPwrSchemes(PWRSCHEMESENUMPROC lpfn, LPARAM lParam);
HPOWERNOTIFY WINAPI RegisterPowerSettingNotification(HANDLE hRecipient, LPCGUID PowerSettingGuid,
                                                     DWORD Flags);
BOOL WINAPI UnregisterPowerSettingNotification(HPOWERNOTIFY Handle);

// CallNtPowerInformation: what it is asked for, and the battery's state it answers with.
// ProcessorInformation answers one PROCESSOR_POWER_INFORMATION (platform/processor_power.h)
// for each processor.
enum POWER_INFORMATION_LEVEL {
    SystemBatteryState = 5,
    ProcessorInformation = 11,
};

struct SYSTEM_BATTERY_STATE {
    BOOLEAN AcOnLine;
    BOOLEAN BatteryPresent;
    BOOLEAN Charging;
    BOOLEAN Discharging;
    BOOLEAN Spare1[3];
    BYTE Tag;
    DWORD MaxCapacity;        // mWh
    DWORD RemainingCapacity;  // mWh
    DWORD Rate;               // mW, read as a LONG: negative while discharging
    DWORD EstimatedTime;      // seconds
    DWORD DefaultAlert1;      // mWh
    DWORD DefaultAlert2;      // mWh
};
typedef SYSTEM_BATTERY_STATE* PSYSTEM_BATTERY_STATE;

// The rate a battery gives when it cannot tell its rate.
#define BATTERY_UNKNOWN_RATE 0x80000000u

#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#define STATUS_ACCESS_DENIED ((NTSTATUS)0xC0000022L)

NTSTATUS WINAPI CallNtPowerInformation(POWER_INFORMATION_LEVEL InformationLevel, PVOID InputBuffer,
                                       ULONG InputBufferLength, PVOID OutputBuffer,
                                       ULONG OutputBufferLength);
