@ EXC_RETURN 0xFFFFFFF5 (bits 3:0 reserved): a HardFault (badret.h).
#define BAD_RETURN      0xFFFFFFF5
#define NESTED          0
#include "badret.h"
