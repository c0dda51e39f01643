/* Test double of the KORVA kernel driver for the agent under Wine: a minimal kernel-mode
 * driver that creates the device \\.\KORVA and answers its one control code with the
 * scale the test sets. Wine runs kernel drivers in its 64-bit device host, so one 64-bit
 * build serves the agents of both bitnesses. Test code: never shipped.
 *
 * The test installs it as a kernel service and sets the scale as the REG_DWORD "Scale"
 * under the service's key, subkey Parameters. Every request reads the value again, so the
 * test can change it while the agent runs; without it the request fails, as a driver
 * that cannot measure would, and the agent takes the scale as 0.
 *
 * The agent asks for the scale once in every tick in which it works, so the number of
 * requests is the test's clock of the agent's ticks: when the REG_SZ "CountFile" under
 * Parameters names a file (as an NT path), every request writes the count there.
 *
 * A machine without the driver: while the REG_DWORD "Absent" under Parameters is not 0,
 * the device has no name, so that an open of \\.\KORVA fails as on a machine where the
 * driver is not installed. (Wine opens a device whatever its driver answers to the open,
 * so the name itself must go.) The test makes the driver take the value up through a
 * second name, \\.\KORVA-TEST-CONTROL, which stays, with a control code of its own that
 * answers 1 while the device has its name and counts as no request. */
#include <ddk/wdm.h>

/* The device's one control code and its reply, stated here apart from the agent's: an
 * unknown device type, function 0xA01, buffered transfer and any access; no input, and a
 * 4-byte unsigned scale as the output. */
#define KORVA_SCALE_CODE 0x222804u
_Static_assert(KORVA_SCALE_CODE ==
                   CTL_CODE(FILE_DEVICE_UNKNOWN, 0xA01, METHOD_BUFFERED, FILE_ANY_ACCESS),
               "the reply comes back through the system buffer");
typedef ULONG ScaleReply;
/* The test's own code: function 0xA02, otherwise as above. */
#define KORVA_TEST_PRESENCE_CODE 0x222808u
_Static_assert(KORVA_TEST_PRESENCE_CODE ==
                   CTL_CODE(FILE_DEVICE_UNKNOWN, 0xA02, METHOD_BUFFERED, FILE_ANY_ACCESS),
               "the test's code is the device's next function");
_Static_assert(sizeof(ScaleReply) == 4, "the reply is a 4-byte unsigned value");

static WCHAR g_parametersBuffer[512];
static UNICODE_STRING g_parameters;
static UNICODE_STRING g_deviceName = RTL_CONSTANT_STRING(L"\\Device\\KORVA");
static UNICODE_STRING g_linkName = RTL_CONSTANT_STRING(L"\\DosDevices\\KORVA");
static UNICODE_STRING g_controlName = RTL_CONSTANT_STRING(L"\\DosDevices\\KORVA-TEST-CONTROL");
static BOOLEAN g_named = FALSE;

static NTSTATUS ReadScale(ULONG* scale) {
    OBJECT_ATTRIBUTES attributes;
    HANDLE key;
    InitializeObjectAttributes(&attributes, &g_parameters, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               NULL, NULL);
    NTSTATUS status = ZwOpenKey(&key, KEY_QUERY_VALUE, &attributes);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UNICODE_STRING name = RTL_CONSTANT_STRING(L"Scale");
    union {
        KEY_VALUE_PARTIAL_INFORMATION info;
        UCHAR bytes[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(ULONG)];
    } value;
    ULONG length = 0;
    status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, &value, sizeof value, &length);
    ZwClose(key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (value.info.Type != REG_DWORD || value.info.DataLength != sizeof(ULONG)) {
        return STATUS_INVALID_PARAMETER;
    }
    RtlCopyMemory(scale, value.info.Data, sizeof(ULONG));
    return STATUS_SUCCESS;
}

static LONG g_requests;

static NTSTATUS QueryString(HANDLE key, const WCHAR* valueName, WCHAR* out, ULONG outChars) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, valueName);
    union {
        KEY_VALUE_PARTIAL_INFORMATION info;
        UCHAR bytes[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 520 * sizeof(WCHAR)];
    } value;
    ULONG length = 0;
    NTSTATUS status =
        ZwQueryValueKey(key, &name, KeyValuePartialInformation, &value, sizeof value, &length);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG chars = value.info.DataLength / sizeof(WCHAR);
    if (value.info.Type != REG_SZ || chars == 0 || chars > outChars) {
        return STATUS_INVALID_PARAMETER;
    }
    RtlCopyMemory(out, value.info.Data, chars * sizeof(WCHAR));
    out[chars - 1] = 0;
    return STATUS_SUCCESS;
}

static void WriteCount(LONG count) {
    OBJECT_ATTRIBUTES attributes;
    HANDLE key;
    InitializeObjectAttributes(&attributes, &g_parameters, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               NULL, NULL);
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_QUERY_VALUE, &attributes))) {
        return;
    }
    WCHAR path[512];
    NTSTATUS status = QueryString(key, L"CountFile", path, 512);
    ZwClose(key);
    if (!NT_SUCCESS(status)) {
        return;
    }
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL,
                               NULL);
    HANDLE file;
    IO_STATUS_BLOCK io;
    status = ZwCreateFile(&file, GENERIC_WRITE | SYNCHRONIZE, &attributes, &io, NULL,
                          FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, FILE_OVERWRITE_IF,
                          FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, NULL, 0);
    if (!NT_SUCCESS(status)) {
        return;
    }
    char text[16];
    ULONG length = 0;
    char digits[16];
    ULONG n = 0;
    ULONG value = (ULONG)count;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value && n < sizeof digits);
    while (n) {
        text[length++] = digits[--n];
    }
    text[length++] = '\n';
    ZwWriteFile(file, NULL, NULL, NULL, &io, text, length, NULL, NULL);
    ZwClose(file);
}

static NTSTATUS Complete(IRP* irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

static NTSTATUS NTAPI DispatchOpenClose(DEVICE_OBJECT* device, IRP* irp) {
    (void)device;
    return Complete(irp, STATUS_SUCCESS, 0);
}

/* Whether the test has taken the device away: "Absent" present and not 0. */
static BOOLEAN Absent(void) {
    OBJECT_ATTRIBUTES attributes;
    HANDLE key;
    InitializeObjectAttributes(&attributes, &g_parameters, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               NULL, NULL);
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_QUERY_VALUE, &attributes))) {
        return FALSE;
    }
    UNICODE_STRING name = RTL_CONSTANT_STRING(L"Absent");
    union {
        KEY_VALUE_PARTIAL_INFORMATION info;
        UCHAR bytes[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(ULONG)];
    } value;
    ULONG length = 0;
    NTSTATUS status =
        ZwQueryValueKey(key, &name, KeyValuePartialInformation, &value, sizeof value, &length);
    ZwClose(key);
    ULONG absent = 0;
    if (NT_SUCCESS(status) && value.info.Type == REG_DWORD &&
        value.info.DataLength == sizeof(ULONG)) {
        RtlCopyMemory(&absent, value.info.Data, sizeof(ULONG));
    }
    return absent != 0;
}

/* Gives the device its name, or takes it away, as "Absent" says. */
static void FollowPresence(void) {
    BOOLEAN absent = Absent();
    if (absent && g_named) {
        IoDeleteSymbolicLink(&g_linkName);
        g_named = FALSE;
    } else if (!absent && !g_named) {
        g_named = NT_SUCCESS(IoCreateSymbolicLink(&g_linkName, &g_deviceName));
    }
}

static NTSTATUS NTAPI DispatchControl(DEVICE_OBJECT* device, IRP* irp) {
    (void)device;
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.DeviceIoControl.IoControlCode == KORVA_TEST_PRESENCE_CODE) {
        FollowPresence();
        if (stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(ULONG)) {
            return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        }
        ULONG named = g_named ? 1 : 0;
        RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, &named, sizeof named);
        return Complete(irp, STATUS_SUCCESS, sizeof named);
    }
    if (stack->Parameters.DeviceIoControl.IoControlCode != KORVA_SCALE_CODE) {
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
    WriteCount(InterlockedIncrement(&g_requests));
    if (stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(ScaleReply)) {
        return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    }
    ScaleReply scale = 0;
    NTSTATUS status = ReadScale(&scale);
    if (!NT_SUCCESS(status)) {
        return Complete(irp, STATUS_DEVICE_NOT_READY, 0);
    }
    /* Buffered transfer: the reply goes through the system buffer. */
    RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, &scale, sizeof scale);
    return Complete(irp, STATUS_SUCCESS, sizeof scale);
}

static void NTAPI Unload(DRIVER_OBJECT* driver) {
    if (g_named) {
        IoDeleteSymbolicLink(&g_linkName);
    }
    IoDeleteSymbolicLink(&g_controlName);
    IoDeleteDevice(driver->DeviceObject);
}

NTSTATUS NTAPI DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING* registryPath) {
    static const UNICODE_STRING suffix = RTL_CONSTANT_STRING(L"\\Parameters");
    g_parameters.Buffer = g_parametersBuffer;
    g_parameters.Length = 0;
    g_parameters.MaximumLength = sizeof g_parametersBuffer;
    NTSTATUS status = RtlAppendUnicodeStringToString(&g_parameters, registryPath);
    if (NT_SUCCESS(status)) {
        status = RtlAppendUnicodeStringToString(&g_parameters, &suffix);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    DEVICE_OBJECT* device;
    status = IoCreateDevice(driver, 0, &g_deviceName, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = IoCreateSymbolicLink(&g_controlName, &g_deviceName);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    g_named = TRUE;
    status = IoCreateSymbolicLink(&g_linkName, &g_deviceName);
    if (!NT_SUCCESS(status)) {
        IoDeleteSymbolicLink(&g_controlName);
        IoDeleteDevice(device);
        return status;
    }
    FollowPresence();
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchOpenClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchOpenClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    driver->DriverUnload = Unload;
    return STATUS_SUCCESS;
}
