@ EXC_RETURN 0xFFFFFFF9 (to Thread mode with PendSV still active): a HardFault (badret.h).
#define BAD_RETURN      0xFFFFFFF9
#define NESTED          1
#include "badret.h"
