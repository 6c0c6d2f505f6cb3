@ EXC_RETURN 0xFFFFFFF1 (to Handler mode from Thread's frame): a HardFault (badret.h).
#define BAD_RETURN      0xFFFFFFF1
#define NESTED          0
#include "badret.h"
