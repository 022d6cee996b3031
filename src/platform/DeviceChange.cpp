/*
 * Decides which device-change broadcasts announce a port arriving or leaving.
 */
#include "platform/DeviceChange.h"

namespace Platform {

bool IsPortArrivalOrRemoval(uintptr_t event, uint32_t deviceType) {
  return (event == kDeviceArrival || event == kDeviceRemoveComplete) && deviceType == kDeviceTypePort;
}

}  // namespace Platform
