/* The loopback device's UID: the one identity the driver publishes and the
   plug-in looks for. Shared by both deliverables; C and C++ alike. */
#ifndef ZYK_LOOPBACK_DEVICE_UID_H
#define ZYK_LOOPBACK_DEVICE_UID_H

#define ZYK_LOOPBACK_DEVICE_UID "com.drennwiltome.quorvelin.loopback8ch.device"

#ifdef __cplusplus
inline constexpr char kZykLoopbackDeviceUid[] = ZYK_LOOPBACK_DEVICE_UID;
#endif

#endif
