// Reading CONFIG.RA and MODEM.RA into the system configuration images.
#pragma once

namespace tamix {

struct DoorSession;

void read_config(DoorSession& session);

}  // namespace tamix
