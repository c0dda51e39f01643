/* Test double of the KORVA kernel driver for the agent under Wine: a minimal kernel-mode
 * driver that creates the device \\.\KORVA and answers its one control code with the
 * scale the test sets. Wine runs kernel drivers in its 64-bit device host, so one 64-bit
 * build serves the agents of both bitnesses. Test code: never shipped.
 *
 * The test installs it as a kernel service and sets the scale as the REG_DWORD "Scale"
 * under the service's key, subkey Parameters. Every request reads the value again, so the
 * test can change it while the agent runs; without it the request fails, as a driver
 * that cannot measure would, and the agent takes the scale as 0. */
#include <ddk/wdm.h>

#define KORVA_SCALE_CODE 0x222804u

static WCHAR g_parametersBuffer[512];
static UNICODE_STRING g_parameters;
static UNICODE_STRING g_deviceName = RTL_CONSTANT_STRING(L"\\Device\\KORVA");
static UNICODE_STRING g_linkName = RTL_CONSTANT_STRING(L"\\DosDevices\\KORVA");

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

static NTSTATUS NTAPI DispatchControl(DEVICE_OBJECT* device, IRP* irp) {
    (void)device;
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.DeviceIoControl.IoControlCode != KORVA_SCALE_CODE) {
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
    if (stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(ULONG)) {
        return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    }
    ULONG scale = 0;
    NTSTATUS status = ReadScale(&scale);
    if (!NT_SUCCESS(status)) {
        return Complete(irp, STATUS_DEVICE_NOT_READY, 0);
    }
    /* Buffered transfer: the reply goes through the system buffer. */
    RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, &scale, sizeof scale);
    return Complete(irp, STATUS_SUCCESS, sizeof scale);
}

static void NTAPI Unload(DRIVER_OBJECT* driver) {
    IoDeleteSymbolicLink(&g_linkName);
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
    status = IoCreateSymbolicLink(&g_linkName, &g_deviceName);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchOpenClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchOpenClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    driver->DriverUnload = Unload;
    return STATUS_SUCCESS;
}
