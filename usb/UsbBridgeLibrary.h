// The eight operations of the USB bridge library SiUSBXp.dll that the kit
// uses, and the programs' locked binding to them.
//
// The raw functions below are the library's ABI, one per row of the table of
// operations (device/BridgeOperations.h): Windows imports them by ordinal
// only (the import library is made from that table); the native build binds
// them to the simulated device (native/NativeBinding.cpp).
// The programs never call the raw functions: they call the wrappers in
// namespace UsbBridgeLibrary, each of which holds the LinkLock for exactly
// that one call.
#ifndef KIT_USB_BRIDGE_LIBRARY_H
#define KIT_USB_BRIDGE_LIBRARY_H

#include <stdint.h>

#include "BridgeOperations.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KIT_BRIDGE_RAW(ordinal, Name, Short, scenario, bytes, params, args, ...) uint32_t BRIDGE_CALL Name params;
KIT_BRIDGE_OPERATIONS(KIT_BRIDGE_RAW)
#undef KIT_BRIDGE_RAW

#ifdef __cplusplus
}

// The binding the programs use: enter the LinkLock, make the one call, leave.
namespace UsbBridgeLibrary {
uint32_t CountDevices(uint32_t* count);
uint32_t QueryDeviceString(uint32_t index, char* buffer256, uint32_t option);
uint32_t OpenDevice(uint32_t index, uint32_t* handle);
uint32_t CloseDevice(uint32_t handle);
uint32_t ReadDevice(uint32_t handle, void* buffer, uint32_t count, uint32_t* bytesRead);
uint32_t WriteDevice(uint32_t handle, const void* buffer, uint32_t count, uint32_t* bytesWritten);
uint32_t FlushDevice(uint32_t handle, uint32_t transmit, uint32_t receive);
uint32_t QueryReceiveQueue(uint32_t handle, uint32_t* bytesWaiting, uint32_t* queueStatus);
}  // namespace UsbBridgeLibrary
#endif

#endif
