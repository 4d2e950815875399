// Storage hotplug: USB and block storage found, mounted, shared and
// released (init/storage.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The file-system type a line of the disk analysis (disktype) names:
// "vfat", "ext2" (also for Ext3), "xfs", "udf" or "iso9660"; nullopt for a
// line without "file system" or with another type (Ext4 among them).
// A line with "file system" is also printed on standard error.
std::optional<std::string> detect_fs_type(std::string_view line);
// Finds the device (every USB disk when device is null) and mounts its
// file systems.
void attach_storage(const char *device);
// Mounts one file system on the mount point of label; the mount command's
// status (0 on success).
int mount_storage(const char *device, const char *fs_type, const char *label);
// Unmounts the device (or the one mount point) and restarts the sharing.
void detach_storage(const char *device);
// A USB storage host is present for the device name.
bool usb_storage_attached(const char *name);
