// Whether the SiUSBXp.dll the program loaded is the bridge's library: the
// programs import its operations by ordinal only, so any 32-bit library of
// that name loads, and its functions at those ordinals would be called
// blindly. The bridge's library gives each ordinal of the table of
// operations (device/BridgeOperations.h) its name; this reads the names from
// the export directory of the loaded module. Portable (the module is read as
// bytes), so that the native tests can give it made-up images.
#ifndef KIT_SHELL_BRIDGE_LIBRARY_CHECK_H
#define KIT_SHELL_BRIDGE_LIBRARY_CHECK_H

#include <stdint.h>

// The size of a 32-bit module mapped at `image` as its headers give it, or 0
// when the first `readable` bytes do not hold the headers of one.
uint32_t MappedModuleSize(const uint8_t* image, uint32_t readable);

// True when the module mapped at `image` (`size` bytes, addresses relative
// to `image`) exports each of the eight operations under its name at its
// ordinal, with a function there. Every read stays within `size`.
bool ExportsBridgeOperations(const uint8_t* image, uint32_t size);

#endif
